// Damaged and hostile event logs, made at run time, for the tests and the benchmark of the log
// readers: small files that expand without end, endless lines, cut and foreign streams, and logs
// of far more valid-looking lines than a real one holds. The big expansions are deflated from a
// repeated pattern piece by piece, so neither the text nor much of its stream is ever held.
//
// Each row says what the general reader (ReadEventLog, the results tool) and the result viewer
// (a results stream only) make of the file: read (the number of lines), or refused with a text
// that follows the file's name.
#pragma once

#include <zlib.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Head, then Pattern Count times, then Tail, as one zlib stream (level 1: the big rows stay
// quick to make; the reader takes any level).
inline std::string DeflateRepeated(const std::string& Head, const std::string& Pattern, std::size_t Count,
                                   const std::string& Tail = {}) {
    z_stream S{};
    if (deflateInit(&S, 1) != Z_OK) throw std::runtime_error("deflateInit");
    std::string Out;
    char Chunk[1 << 16];
    auto Push = [&](const std::string& Piece, int Flush) {
        S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Piece.data()));
        S.avail_in = static_cast<uInt>(Piece.size());
        int Code = Z_OK;
        do {
            S.next_out = reinterpret_cast<Bytef*>(Chunk);
            S.avail_out = sizeof Chunk;
            Code = deflate(&S, Flush);
            Out.append(Chunk, sizeof Chunk - S.avail_out);
        } while (S.avail_in > 0 || S.avail_out == 0 || (Flush == Z_FINISH && Code != Z_STREAM_END));
    };
    Push(Head, Z_NO_FLUSH);
    // The pattern in blocks of about a MiB, fed as often as needed.
    const std::size_t PerBlock =
        Pattern.empty() ? 0 : std::max<std::size_t>(1, (std::size_t{1} << 20) / Pattern.size());
    std::string Block;
    for (std::size_t I = 0; I < PerBlock; ++I) Block += Pattern;
    std::size_t Left = Pattern.empty() ? 0 : Count;
    while (Left >= PerBlock && PerBlock > 0) {
        Push(Block, Z_NO_FLUSH);
        Left -= PerBlock;
    }
    std::string Rest;
    for (std::size_t I = 0; I < Left; ++I) Rest += Pattern;
    Push(Rest + Tail, Z_FINISH);
    deflateEnd(&S);
    return Out;
}

inline std::string DeflateText(const std::string& Text) { return DeflateRepeated(Text, {}, 0); }

// The shape of a real results file: a full test of 20 trials and the survey (23 lines).
inline std::string RealLogText() {
    std::string T = "10:00:00 - Full test started\r\n";
    double D = 10;
    for (int I = 1; I <= 20; ++I) {
        const bool Right = I % 4 != 0;
        T += "10:00:" + std::to_string(10 + I) + " - Trial " + std::to_string(I) + ": " +
             (Right ? "Correct" : "Wrong") + " (" + std::to_string(D).substr(0, 5) + ")\r\n";
        D *= Right ? 0.75 : 3.1;
    }
    return T + "Age: 33\r\nSetup: HD 600, open\r\n";
}

struct TDamagedLog {
    const char* Name;                  // file name (also the row's name, without extension)
    std::function<std::string()> Make; // the file's bytes
    // The general reader: empty when it reads the file, else the text after the file's name.
    const char* ReaderError;
    std::size_t ReaderLines; // lines read when ReaderError is empty
    // The viewer: empty when it writes the ".log"; otherwise its whole message, where "@" stands
    // for the file's name.
    const char* ViewerError;
};

inline void PrintTo(const TDamagedLog& Row, std::ostream* Out) { *Out << Row.Name; }

inline std::vector<TDamagedLog> DamagedLogs() {
    const std::string Real = RealLogText();
    const std::string Stream = DeflateText(Real);
    return {
        // The real shape, as a results file and as a plain log: both read.
        {"real.TVK", [=] { return Stream; }, "", 23, ""},
        {"real.log", [=] { return Real; }, "", 23, "incorrect header check"},
        // 200 MiB of empty lines in a stream of about 200 KB.
        {"empty-lines.TVK", [] { return DeflateRepeated({}, "\r\n", std::size_t{100} << 20); },
         " expands to more than 100000 lines: not a Tonvik log", 0,
         "@ expands to more than 100000 lines: not a Tonvik log"},
        // One line of 50 MiB.
        {"one-line.TVK", [] { return DeflateRepeated("10:00:00 - Setup: ", "x", std::size_t{50} << 20); },
         " expands to a line longer than 16 KiB: not a Tonvik log", 0,
         "@ expands to a line longer than 16 KiB: not a Tonvik log"},
        // 64 MiB of long lines that pass every line limit.
        {"long-lines.TVK",
         [] { return DeflateRepeated({}, "Setup: " + std::string(8000, 's') + "\r\n", 8192); },
         " expands to more than 4 MiB: not a Tonvik log", 0,
         "@ expands to more than 4 MiB: not a Tonvik log"},
        // A million valid-looking lines.
        {"many-lines.TVK", [] { return DeflateRepeated({}, "10:00:01 - Selection: A\r\n", 1000000); },
         " expands to more than 100000 lines: not a Tonvik log", 0,
         "@ expands to more than 100000 lines: not a Tonvik log"},
        // Just under the limits: 99,999 starts of a test (read; the last tests are kept) and one
        // study test of 99,998 trials that the log calls complete.
        {"many-tests.TVK", [] { return DeflateRepeated({}, "Full test started\r\n", 99999); }, "", 99999, ""},
        {"endless-study.TVK",
         [] {
             std::string Trials;
             for (int I = 1; I <= 99998; ++I) Trials += "Trial " + std::to_string(I) + ": Wrong (1)\r\n";
             return DeflateText("Full test started\r\nStudy: Endless; Trials: 99998\r\n" + Trials);
         },
         "", 100000, ""},
        // A program line of thousands of items, within the line limit.
        {"wide-program-line.TVK",
         [] {
             std::string Items;
             for (int I = 0; I < 1500; ++I) Items += "k" + std::to_string(I) + ":v;";
             return DeflateText("Full test started\r\nProgram: Tonvik 9; " + Items + "\r\n");
         },
         "", 2, ""},
        // Cut in half, a broken header check, valid zlib of binary junk, nothing at all.
        {"truncated.TVK", [=] { return Stream.substr(0, Stream.size() / 2); },
         ": damaged results file (unexpected end of file)", 0, "unexpected end of file"},
        {"wrong-header.TVK",
         [=] {
             std::string S = Stream;
             S[1] = static_cast<char>(S[1] ^ 0x01);
             return S;
         },
         ": not a Tonvik results file or event log", 0, "incorrect header check"},
        {"binary-junk.TVK",
         [] {
             std::mt19937 Random(5);
             std::string Junk(1 << 16, '\0');
             for (char& C : Junk) C = static_cast<char>(Random());
             return DeflateText(Junk);
         },
         " expands to binary data, not to text: not a Tonvik log", 0,
         "@ expands to binary data, not to text: not a Tonvik log"},
        {"empty.TVK", [] { return std::string(); }, ": damaged results file (empty)", 0,
         "unexpected end of file"},
        // A plain file larger than any log (9 MiB of log lines).
        {"huge-plain.log",
         [] {
             std::string T;
             while (T.size() < (std::size_t{9} << 20)) T += "10:00:01 - Selection: B\r\n";
             return T;
         },
         " is larger than 8 MiB: not a Tonvik log", 0, "@ is larger than 8 MiB: not a Tonvik log"},
    };
}

// A row's file name as a test name (letters, digits, underscores).
inline std::string DamagedLogRowName(const std::string& File) {
    std::string Out;
    for (const char C : File) Out += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
    return Out;
}

// "@" in a row's viewer message replaced by the file's name.
inline std::string ViewerMessage(const TDamagedLog& Row, const std::string& FileName) {
    std::string M = Row.ViewerError;
    const std::size_t At = M.find('@');
    if (At != std::string::npos) M.replace(At, 1, FileName);
    return M;
}
