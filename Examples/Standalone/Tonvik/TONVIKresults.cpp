/*
 * Names, packs and unpacks test results. Text goes through CompressResults into a zlib stream that
 * WriteResultsFile stores, and ExpandResultsFileToLog takes the reverse path through ExpandResults
 * to a readable log beside the results file. Failures surface as EKEPError, so callers need no
 * zlib codes.
 */
#include "TONVIKresults.h"

#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_Types.h"
#include "TONVIKeventlog.h"

#include <fstream>
#include <sstream>
#include <zlib.h>

// tm_year counts from 1900 and tm_mon from 0. Numbers are not padded: 5 March 2024, 9:07 gives
// "Test-2024-3-5-9-7". Tests ending in the same minute share a base name, which
// FreeResultsFileName tells apart.
std::string ResultsBaseName(const std::string& Folder, const std::tm& Moment) {
    return Folder + "/Test-" + std::to_string(Moment.tm_year + 1900) + "-" +
           std::to_string(Moment.tm_mon + 1) + "-" + std::to_string(Moment.tm_mday) + "-" +
           std::to_string(Moment.tm_hour) + "-" + std::to_string(Moment.tm_min);
}

// The first name has no number; if it is taken, "-2", "-3" and so on are tried.
std::string FreeResultsFileName(const std::string& BaseName) {
    std::string Name = BaseName + ".TVK";
    for (int Suffix = 2; FileExists(Name); ++Suffix) Name = BaseName + "-" + std::to_string(Suffix) + ".TVK";
    return Name;
}

namespace {
std::string ZlibMessage(const z_stream& S, int Code) {
    if (S.msg) return S.msg;
    const char* Text = zError(Code);
    return Text ? Text : "zlib error";
}
} // namespace

std::string CompressResults(const std::string& Text) {
    z_stream S{};
    if (deflateInit(&S, Z_BEST_COMPRESSION) != Z_OK) throw EKEPError(ZlibMessage(S, Z_STREAM_ERROR));
    std::string Out;
    unsigned char Chunk[16384];
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
    S.avail_in = static_cast<uInt>(Text.size());
    int Code = Z_OK;
    // All input is handed over at once, so Z_FINISH returns Z_OK only while output is still
    // pending. 40000 compressed bytes take three passes: 16384, 16384 and 7232.
    do {
        S.next_out = Chunk;
        S.avail_out = sizeof(Chunk);
        Code = deflate(&S, Z_FINISH);
        if (Code == Z_STREAM_ERROR) {
            deflateEnd(&S);
            throw EKEPError(ZlibMessage(S, Code));
        }
        Out.append(reinterpret_cast<char*>(Chunk), sizeof(Chunk) - S.avail_out);
    } while (Code != Z_STREAM_END);
    deflateEnd(&S);
    return Out;
}

std::string ExpandResults(const std::string& Stream) {
    z_stream S{};
    if (inflateInit(&S) != Z_OK) throw EKEPError(ZlibMessage(S, Z_STREAM_ERROR));
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Stream.data()));
    S.avail_in = static_cast<uInt>(Stream.size());
    std::string Out;
    unsigned char Chunk[16384];
    int Code = Z_OK;
    while (Code != Z_STREAM_END) {
        S.next_out = Chunk;
        S.avail_out = sizeof(Chunk);
        Code = inflate(&S, Z_NO_FLUSH);
        // No dictionary is ever supplied, so a stream that asks for one counts as damaged.
        if (Code == Z_NEED_DICT) Code = Z_DATA_ERROR;
        if (Code != Z_OK && Code != Z_STREAM_END) {
            // Z_BUF_ERROR with input used up means the stream stops early.
            const std::string Message =
                (Code == Z_BUF_ERROR && S.avail_in == 0) ? "unexpected end of file" : ZlibMessage(S, Code);
            inflateEnd(&S);
            throw EKEPError(Message);
        }
        Out.append(reinterpret_cast<char*>(Chunk), sizeof(Chunk) - S.avail_out);
        // Unused output room with no input left means truncation. A full chunk may still have
        // output pending, so the loop then goes round again.
        if (Code == Z_OK && S.avail_in == 0 && S.avail_out != 0) {
            inflateEnd(&S);
            throw EKEPError("unexpected end of file");
        }
    }
    inflateEnd(&S);
    return Out;
}

// Compression runs before the write starts, so if it throws, FileName is untouched.
void WriteResultsFile(const std::string& FileName, const std::string& Text) {
    WriteFileAtomically(FileName, CompressResults(Text));
}

std::string ExpandResultsFileToLog(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    if (!In) throw EKEPError("Cannot open " + FileName);
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    const std::vector<std::string> Lines = TTonvikEventLog::SplitLines(ExpandResults(Buffer.str()));
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\r\n";
    const std::string LogName = ChangeFileExt(FileName, ".log");
    WriteFileAtomically(LogName, Text);
    return LogName;
}
