#include "KEP_ResultsStream.h"

#include "KEP_ResultsLog.h"
#include "KEP_Types.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace {

std::string ZlibMessage(const z_stream& S, int Code) {
    if (S.msg) return S.msg;
    const char* Text = zError(Code);
    return Text ? Text : "zlib error";
}

// Frees the zlib state on every way out.
struct TInflater {
    z_stream S{};
    bool Open = false;
    ~TInflater() {
        if (Open) inflateEnd(&S);
    }
};

struct TDeflater {
    z_stream S{};
    bool Open = false;
    ~TDeflater() {
        if (Open) deflateEnd(&S);
    }
};

// zlib counts input in uInt; longer input is handed over in pieces.
void FeedInput(z_stream& S, const char*& Next, std::size_t& Left) {
    if (S.avail_in != 0 || Left == 0) return;
    const std::size_t Piece = std::min<std::size_t>(Left, UINT_MAX);
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Next));
    S.avail_in = static_cast<uInt>(Piece);
    Next += Piece;
    Left -= Piece;
}

} // namespace

std::string CompressResultsStream(const std::string& Text) {
    TDeflater D;
    if (deflateInit(&D.S, Z_BEST_COMPRESSION) != Z_OK) throw EKEPError(ZlibMessage(D.S, Z_STREAM_ERROR));
    D.Open = true;
    const char* Next = Text.data();
    std::size_t Left = Text.size();
    std::string Out;
    unsigned char Chunk[16384];
    int Code = Z_OK;
    do {
        FeedInput(D.S, Next, Left);
        D.S.next_out = Chunk;
        D.S.avail_out = sizeof(Chunk);
        Code = deflate(&D.S, Left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (Code == Z_STREAM_ERROR) throw EKEPError(ZlibMessage(D.S, Code));
        Out.append(reinterpret_cast<char*>(Chunk), sizeof(Chunk) - D.S.avail_out);
    } while (Code != Z_STREAM_END);
    return Out;
}

std::string ExpandResultsStream(const std::string& Stream, std::size_t MaxSize) {
    TInflater I;
    if (inflateInit(&I.S) != Z_OK) throw EKEPError(ZlibMessage(I.S, Z_STREAM_ERROR));
    I.Open = true;
    const char* Next = Stream.data();
    std::size_t Left = Stream.size();
    std::string Out;
    unsigned char Chunk[65536];
    int Code = Z_OK;
    while (Code != Z_STREAM_END) {
        FeedInput(I.S, Next, Left);
        I.S.next_out = Chunk;
        I.S.avail_out = sizeof(Chunk);
        Code = inflate(&I.S, Z_NO_FLUSH);
        if (Code == Z_NEED_DICT) Code = Z_DATA_ERROR;
        if (Code != Z_OK && Code != Z_STREAM_END) {
            // Z_BUF_ERROR with the input used up means the stream stops early.
            if (Code == Z_BUF_ERROR && I.S.avail_in == 0 && Left == 0)
                throw EKEPError("unexpected end of file");
            throw EKEPError(ZlibMessage(I.S, Code));
        }
        const std::size_t Produced = sizeof(Chunk) - I.S.avail_out;
        if (Produced > MaxSize - std::min(MaxSize, Out.size()))
            throw EKEPError("expanded text larger than " + std::to_string(MaxSize >> 20) + " MiB");
        Out.append(reinterpret_cast<char*>(Chunk), Produced);
        if (Code == Z_OK && I.S.avail_in == 0 && Left == 0 && I.S.avail_out != 0)
            throw EKEPError("unexpected end of file");
    }
    return Out;
}

bool HasZlibHeader(const std::string& Bytes) {
    if (Bytes.size() < 2) return false;
    const auto Cmf = static_cast<unsigned char>(Bytes[0]);
    const auto Flg = static_cast<unsigned char>(Bytes[1]);
    return (Cmf & 0x0F) == 8 && (Cmf >> 4) <= 7 && (Flg & 0x20) == 0 && (Cmf * 256 + Flg) % 31 == 0;
}

namespace {

// Text as a person or this program writes it: no NUL, and control characters other than tab,
// line and page breaks and the old end-of-file mark no more than one in a hundred bytes (a log
// touched by hand may carry a stray one; binary data has them everywhere).
bool LooksLikeText(const std::string& Bytes) {
    std::size_t Controls = 0;
    for (const char C : Bytes) {
        const auto U = static_cast<unsigned char>(C);
        if (U == 0) return false;
        if ((U < 0x20 && U != '\t' && U != '\n' && U != '\r' && U != '\f' && U != 0x1A) || U == 0x7F)
            ++Controls;
    }
    return Controls * 100 <= Bytes.size() && (Controls == 0 || Bytes.size() >= 100);
}

void AppendUtf8(std::string& Out, unsigned long Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// UTF-16 after its byte order mark, as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& Bytes, bool BigEndian) {
    std::string Out;
    Out.reserve(Bytes.size());
    auto Unit = [&](std::size_t At) {
        const auto A = static_cast<unsigned char>(Bytes[At]), B = static_cast<unsigned char>(Bytes[At + 1]);
        return BigEndian ? static_cast<unsigned long>(A << 8 | B) : static_cast<unsigned long>(B << 8 | A);
    };
    for (std::size_t At = 2; At + 1 < Bytes.size(); At += 2) {
        unsigned long Code = Unit(At);
        if (Code >= 0xD800 && Code < 0xDC00 && At + 3 < Bytes.size()) {
            const unsigned long Low = Unit(At + 2);
            if (Low >= 0xDC00 && Low < 0xE000) {
                Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
                At += 2;
            } else {
                Code = 0xFFFD;
            }
        } else if (Code >= 0xD800 && Code < 0xE000) {
            Code = 0xFFFD;
        }
        AppendUtf8(Out, Code);
    }
    return Out;
}

std::string ReadWholeFile(const std::string& FileName) {
    struct stat Info {};
    if (::stat(FileName.c_str(), &Info) != 0)
        throw EKEPError("Cannot open " + FileName + ": " + std::strerror(errno));
    if (S_ISDIR(Info.st_mode)) throw EKEPError("Cannot open " + FileName + ": it is a folder");
    std::FILE* F = std::fopen(FileName.c_str(), "rb");
    if (!F) throw EKEPError("Cannot open " + FileName + ": " + std::strerror(errno));
    std::string Bytes;
    char Buffer[65536];
    for (;;) {
        const std::size_t Got = std::fread(Buffer, 1, sizeof(Buffer), F);
        if (Got == 0) break;
        if (Bytes.size() + Got > MaxResultsTextSize) {
            std::fclose(F);
            throw EKEPError(FileName + ": not a Tonvik results file or event log (larger than " +
                            std::to_string(MaxResultsTextSize >> 20) + " MiB)");
        }
        Bytes.append(Buffer, Got);
    }
    const bool Failed = std::ferror(F) != 0;
    const int Err = errno;
    std::fclose(F);
    if (Failed) throw EKEPError("Cannot read " + FileName + ": " + std::strerror(Err));
    return Bytes;
}

bool PrintableAscii(char C) { return C >= 0x20 && C < 0x7F; }

} // namespace

TEventLogFile ReadEventLog(const std::string& FileName) {
    std::string Bytes = ReadWholeFile(FileName);
    TEventLogFile Result;
    if (Bytes.empty()) {
        // The program writes an empty log for an empty ".log", never an empty results file.
        const std::size_t Dot = FileName.find_last_of("./");
        if (Dot != std::string::npos && FileName[Dot] == '.' &&
            (FileName.substr(Dot) == ".TVK" || FileName.substr(Dot) == ".tvk"))
            throw EKEPError(FileName + ": damaged results file (empty)");
        return Result;
    }
    if (HasZlibHeader(Bytes)) {
        try {
            Result.Kind = TEventLogFileKind::lfResultsStream;
            Result.Lines = SplitLogLines(ExpandResultsStream(Bytes));
            return Result;
        } catch (const EKEPError& E) {
            // A plain log can start with two characters that happen to form a zlib header;
            // a real stream has binary bytes right in its header or just after it.
            if (!(PrintableAscii(Bytes[0]) && PrintableAscii(Bytes[1]) && LooksLikeText(Bytes)))
                throw EKEPError(FileName + ": damaged results file (" + E.what() + ")");
        }
    }
    Result.Kind = TEventLogFileKind::lfPlainText;
    if (Bytes.size() >= 2 &&
        ((Bytes[0] == '\xFF' && Bytes[1] == '\xFE') || (Bytes[0] == '\xFE' && Bytes[1] == '\xFF')))
        Bytes = Utf16ToUtf8(Bytes, Bytes[0] == '\xFE');
    else if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        Bytes.erase(0, 3);
    // A journal cut by a power loss can end in a run of zero bytes.
    while (!Bytes.empty() && Bytes.back() == '\0') Bytes.pop_back();
    if (!LooksLikeText(Bytes)) throw EKEPError(FileName + ": not a Tonvik results file or event log");
    Result.Lines = SplitLogLines(Bytes);
    return Result;
}

std::vector<std::string> ReadEventLogFile(const std::string& FileName) {
    return ReadEventLog(FileName).Lines;
}
