#include "KEP_ResultsStream.h"

#ifndef _WIN32
#include "KEP_ChildPeak.h"
#endif
#include "KEP_DamagedLogs.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformSystem.h"
#include "KEP_ResultsLog.h"
#include "KEP_TestFolder.h"
#include "KEP_Types.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

namespace {

using Lines = std::vector<std::string>;

// What reading one log may add to the resting size of a program: far above the limits' own
// worst case (some MiB of text, its lines and their records), far below a runaway read.
constexpr long MemoryBudgetKiB = 64 * 1024;

// Through the platform's open, so that a name out of ASCII reaches the system as the reader's
// own open passes it on.
void WriteBytes(const std::string& Name, const std::string& Bytes) {
    std::FILE* F = OpenFile(Name, "wb");
    ASSERT_NE(F, nullptr) << Name;
    EXPECT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), F), Bytes.size()) << Name;
    EXPECT_EQ(std::fclose(F), 0) << Name;
}

std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const EKEPError& E) {
        return E.what();
    }
    return "<no error>";
}

const std::string Log = "10:00:00 - Full test started\r\n10:00:01 - Trial 1: Correct (10)\r\nAge: 33\r\n";
const Lines LogLines = {"10:00:00 - Full test started", "10:00:01 - Trial 1: Correct (10)", "Age: 33"};

TEST(ResultsStreamTest, RoundTripAndZlibsOwnMessages) {
    for (const std::string& Text : {std::string(), Log, std::string(3u << 20, 'a')}) {
        const std::string Stream = CompressResultsStream(Text);
        ASSERT_TRUE(HasZlibHeader(Stream));
        EXPECT_EQ(static_cast<unsigned char>(Stream[1]) >> 6, 3) << "level 9";
        EXPECT_EQ(ExpandResultsStream(Stream), Text);
        // Trailing bytes after the stream's end do not matter.
        EXPECT_EQ(ExpandResultsStream(Stream + "junk"), Text);
    }
    const std::string Stream = CompressResultsStream(Log);
    EXPECT_EQ(ErrorOf([&] { ExpandResultsStream(Stream.substr(0, Stream.size() / 2)); }),
              "unexpected end of file");
    EXPECT_EQ(ErrorOf([&] { ExpandResultsStream(""); }), "unexpected end of file");
    EXPECT_EQ(ErrorOf([&] { ExpandResultsStream("not zlib"); }), "incorrect header check");
    std::string Bad = Stream;
    Bad[Bad.size() - 1] ^= 1;
    EXPECT_EQ(ErrorOf([&] { ExpandResultsStream(Bad); }), "incorrect data check");
}

TEST(ResultsStreamTest, ExpansionStopsAtTheSizeLimit) {
    EXPECT_EQ(ErrorOf([&] { ExpandResultsStream(CompressResultsStream(std::string(5000, 'x')), 4096); }),
              "expanded text larger than 4 KiB");
    EXPECT_EQ(ExpandResultsStream(CompressResultsStream(std::string(4096, 'x')), 4096).size(), 4096u);
    EXPECT_EQ(ErrorOf([&] { ExpandResultsStream(DeflateRepeated({}, "\r\n", 3u << 20)); }),
              "expanded text larger than 4 MiB");
}

// Lines split while the stream expands: every line ending and every limit, to the byte, whatever
// the size of the pieces the stream expands in.
TEST(ResultsStreamTest, LinesAndLimitsOfAnExpandingStream) {
    const std::string Name = "f.TVK";
    struct Case {
        const char* Row;
        std::string Text;
        Lines Expected;
        std::string Error; // after the name
    };
    const std::string Longest(MaxLogLineLength, 'x');
    std::string MostLines, OneTooMany;
    for (std::size_t I = 0; I < MaxLogLines; ++I) MostLines += "\n";
    OneTooMany = MostLines + "x";
    const std::vector<Case> Cases = {
        {"endings", "a\r\nb\rc\n\r\nd", {"a", "b", "c", "", "d"}, ""},
        {"final ending adds no line", "a\r\n", {"a"}, ""},
        {"lone line end", "\n", {""}, ""},
        {"nothing", "", {}, ""},
        {"longest line", Longest + "\r\n", {Longest}, ""},
        {"line one byte too long",
         Longest + "x\r\n",
         {},
         " expands to a line longer than 16 KiB: not a Tonvik log"},
        {"most lines", MostLines, Lines(MaxLogLines, ""), ""},
        {"one line too many", OneTooMany, {}, " expands to more than 100000 lines: not a Tonvik log"},
        {"a NUL",
         std::string("Age: 3\0 3\r\n", 11),
         {},
         " expands to binary data, not to text: not a Tonvik log"},
    };
    for (const Case& K : Cases) {
        const std::string Stream = CompressResultsStream(K.Text);
        if (K.Error.empty()) {
            EXPECT_EQ(ExpandResultsStreamLines(Stream, Name), K.Expected) << K.Row;
            EXPECT_EQ(SplitLogLines(K.Text), K.Expected) << K.Row; // the same rule as for plain text
        } else {
            EXPECT_EQ(ErrorOf([&] { ExpandResultsStreamLines(Stream, Name); }), Name + K.Error) << K.Row;
        }
    }
    // A CR LF across the boundary of two pieces of the expansion (64 KiB each) is one line end.
    for (std::size_t Pad = 65533; Pad <= 65537; ++Pad) {
        const std::string Text = std::string(Pad, '\n') + "\r\nz\r\n";
        const Lines Got = ExpandResultsStreamLines(CompressResultsStream(Text), Name);
        ASSERT_EQ(Got.size(), Pad + 2) << Pad;
        EXPECT_EQ(Got.back(), "z") << Pad;
        EXPECT_EQ(Got, SplitLogLines(Text)) << Pad;
    }
    EXPECT_EQ(ErrorOf([&] { SplitLogText(std::string(MaxLogTextSize + 1, '\n'), "Temp.log"); }),
              "Temp.log holds more than 4 MiB of text: not a Tonvik log");
}

class DamagedLogFileTest : public ::testing::TestWithParam<TDamagedLog> {};

// Each damaged file is read or refused in words naming it, in a child process whose memory may
// rise by no more than the budget over where it started.
TEST_P(DamagedLogFileTest, IsReadOrRefusedInWordsWithBoundedMemory) {
    const TDamagedLog& Row = GetParam();
    TTestFolder Dir;
    const std::string Name = Dir.Path() + "/" + Row.Name;
    WriteBytes(Name, Row.Make());
    const auto Read = [&] {
        try {
            const TEventLogFile F = ReadEventLog(Name);
            const TEventLogContents C = ParseEventLog(F.Lines);
            return "read " + std::to_string(F.Lines.size()) + " lines, " + std::to_string(C.Tests.size()) +
                   " tests";
        } catch (const EKEPError& E) {
            return "refused: " + std::string(E.what());
        }
    };
#ifdef _WIN32
    // No child process to measure in there: the file is read here, its memory not measured.
    struct {
        bool Measured = true;
        std::string Text;
        long RiseKiB = 0;
    } P;
    P.Text = Read();
    const bool MemoryMeasured = false;
#else
    const TChildPeak P = MeasureInChild(Read);
    const bool MemoryMeasured = KEP_MEMORY_FIGURES_MEANINGFUL;
#endif
    ASSERT_TRUE(P.Measured) << P.Text;
    if (*Row.ReaderError) {
        EXPECT_EQ(P.Text, "refused: " + Name + Row.ReaderError);
    } else {
        EXPECT_EQ(P.Text.substr(0, P.Text.find(" lines")), "read " + std::to_string(Row.ReaderLines))
            << P.Text;
    }
    if (MemoryMeasured) {
        EXPECT_LT(P.RiseKiB, MemoryBudgetKiB) << P.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedLogFileTest, ::testing::ValuesIn(DamagedLogs()),
                         [](const auto& Info) { return DamagedLogRowName(Info.param.Name); });

std::string Utf16(const std::string& Ascii, bool BigEndian) {
    std::string Out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char C : Ascii) {
        Out += BigEndian ? '\0' : C;
        Out += BigEndian ? C : '\0';
    }
    return Out;
}

// A whole PNG picture: 8 x 8 red pixels.
std::string Png() {
    static const char Bytes[] =
        "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x08"
        "\x00\x00\x00\x08\x08\x02\x00\x00\x00\x4B\x6D\x29\xDC\x00\x00\x00\x11\x49\x44\x41"
        "\x54\x78\xDA\x63\xF8\xCF\xC0\x80\x15\x31\x0C\x2D\x09\x00\x28\xFF\x3F\xC1\xCE\x77"
        "\xC8\x4F\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";
    return std::string(Bytes, sizeof Bytes - 1);
}

// Every kind of file a user can hand over, decided by content.
TEST(ResultsStreamTest, FilesOfEveryKind) {
    TTestFolder Dir;
    const std::string Root = Dir.Path();
    const std::string Stream = CompressResultsStream(Log);
    std::mt19937 Random(7);
    std::string Noise(4000, '\0');
    for (char& C : Noise) C = static_cast<char>(Random());
    Noise[0] = 'Q'; // not by chance a zlib header

    struct Case {
        std::string Name;
        std::string Bytes;
        TEventLogFileKind Kind;
        Lines Expected;
        std::string Error; // after the file's name; empty: no error
    };
    const std::vector<Case> Cases = {
        {"Test-2026-1-1-1-1.TVK", Stream, TEventLogFileKind::lfResultsStream, LogLines, ""},
        {"expanded.log", Log, TEventLogFileKind::lfPlainText, LogLines, ""},
        // Names from a listener's folders, in UTF-8.
        {"Ergebnisse Jürgen Øster-東京.TVK", Stream, TEventLogFileKind::lfResultsStream, LogLines, ""},
        {"Hörtest 🎧.log", Log, TEventLogFileKind::lfPlainText, LogLines, ""},
        {"zlib-named.log", Stream, TEventLogFileKind::lfResultsStream, LogLines, ""},
        {"text-named.TVK", Log, TEventLogFileKind::lfPlainText, LogLines, ""},
        {"bom.log", "\xEF\xBB\xBF" + Log, TEventLogFileKind::lfPlainText, LogLines, ""},
        {"utf16le.log", Utf16(Log, false), TEventLogFileKind::lfPlainText, LogLines, ""},
        {"utf16be.log", Utf16(Log, true), TEventLogFileKind::lfPlainText, LogLines, ""},
        {"journal.log", Log + std::string(4096, '\0'), TEventLogFileKind::lfPlainText, LogLines, ""},
        {"empty.log", "", TEventLogFileKind::lfPlainText, {}, ""},
        {"notes.txt", "Shopping list\nmilk\n", TEventLogFileKind::lfPlainText, {"Shopping list", "milk"}, ""},
        // Two characters that form a valid zlib header, then text.
        {"x-caret.log",
         "x^ starts like zlib\r\n",
         TEventLogFileKind::lfPlainText,
         {"x^ starts like zlib"},
         ""},
        {"cut.TVK",
         Stream.substr(0, Stream.size() - 9),
         {},
         {},
         ": damaged results file (unexpected end of file)"},
        {"header-only.TVK", Stream.substr(0, 2), {}, {}, ": damaged results file (unexpected end of file)"},
        {"bad-data.TVK", Stream.substr(0, 2) + Noise, {}, {}, ": damaged results file ("},
        {"empty.TVK", "", {}, {}, ": damaged results file (empty)"},
        {"picture.TVK", Png(), {}, {}, ": not a Tonvik results file or event log"},
        {"noise.TVK", Noise, {}, {}, ": not a Tonvik results file or event log"},
        {"nul-inside.log",
         std::string("10:00:00 - Full\0 test started\r\n", 31),
         {},
         {},
         ": not a Tonvik results file or event log"},
    };
    for (const Case& K : Cases) {
        const std::string Name = Root + "/" + K.Name;
        WriteBytes(Name, K.Bytes);
        if (K.Error.empty()) {
            TEventLogFile F;
            ASSERT_NO_THROW(F = ReadEventLog(Name)) << K.Name;
            EXPECT_EQ(F.Kind, K.Kind) << K.Name;
            EXPECT_EQ(F.Lines, K.Expected) << K.Name;
            EXPECT_EQ(ReadEventLogFile(Name), K.Expected) << K.Name;
        } else {
            const std::string E = ErrorOf([&] { ReadEventLog(Name); });
            EXPECT_EQ(E.substr(0, Name.size() + K.Error.size()), Name + K.Error) << K.Name;
        }
    }
    EXPECT_EQ(ErrorOf([&] { ReadEventLog(Root + "/missing.TVK"); }),
              "Cannot open " + Root + "/missing.TVK: No such file or directory");
    EXPECT_EQ(ErrorOf([&] { ReadEventLog(Root); }), "Cannot open " + Root + ": it is a folder");
    const std::string Locked = Root + "/locked.log";
    WriteBytes(Locked, Log);
    std::filesystem::permissions(Locked, std::filesystem::perms::none);
    if (FilePermissionsBindThisProcess()) {
        EXPECT_EQ(ErrorOf([&] { ReadEventLog(Locked); }), "Cannot open " + Locked + ": Permission denied");
    }
}

// Every cut of a results file is refused with the file's name; none crashes or passes as text.
TEST(ResultsStreamTest, EveryCutOfAResultsFileIsRefused) {
    TTestFolder Dir;
    const std::string Name = Dir.Path() + "/Test-2026-1-1-1-1.TVK";
    std::string Text;
    for (int I = 1; I <= 20; ++I)
        Text += "10:00:0" + std::to_string(I % 10) + " - Trial " + std::to_string(I) + ": Correct (1)\r\n";
    const std::string Stream = CompressResultsStream(Text);
    // (A single byte "x" is a text file as much as a cut stream.)
    for (std::size_t Cut = 2; Cut < Stream.size(); ++Cut) {
        WriteBytes(Name, Stream.substr(0, Cut));
        const std::string E = ErrorOf([&] { ReadEventLog(Name); });
        EXPECT_EQ(E.rfind(Name + ": ", 0), 0u) << Cut << " " << E;
    }
}

// Random damage to results files and logs the program wrote: each read either gives lines, which
// then parse, or an EKEPError that names the file; nothing else escapes.
TEST(ResultsStreamTest, RandomlyDamagedFilesGiveLinesOrANamedError) {
    TTestFolder Dir;
    const std::string Name = Dir.Path() + "/Test-2026-1-1-1-1.TVK";
    const std::string Folder = std::string(KEP_TEST_FIXTURES) + "/Results/";
    std::vector<std::string> Sources;
    for (const char* F : {"Test-2026-12-22-4-36-3.TVK", "training-only.log"}) {
        std::ifstream In(Folder + F, std::ios::binary);
        Sources.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
        ASSERT_GT(Sources.back().size(), 100u) << F;
    }
    std::mt19937 Random(99);
    int Read = 0, Refused = 0;
    for (int Round = 0; Round < 2000; ++Round) {
        std::string Bytes = Sources[static_cast<std::size_t>(Round % 2)];
        const int Edits = 1 + static_cast<int>(Random() % 4);
        for (int E = 0; E < Edits && !Bytes.empty(); ++E) {
            const std::size_t At = Random() % Bytes.size();
            switch (Random() % 3) {
            case 0:
                Bytes[At] = static_cast<char>(Random());
                break;
            case 1:
                Bytes.resize(At);
                break;
            default:
                Bytes.insert(At, 1, static_cast<char>(Random()));
                break;
            }
        }
        WriteBytes(Name, Bytes);
        try {
            const TEventLogFile F = ReadEventLog(Name);
            const TEventLogContents C = ParseEventLog(F.Lines);
            for (const TTestRecord& T : C.Tests) ASSERT_LT(T.EndLine, F.Lines.size());
            ++Read;
        } catch (const EKEPError& E) {
            ASSERT_EQ(std::string(E.what()).rfind(Name + ": ", 0), 0u) << E.what();
            ++Refused;
        }
    }
    // Both outcomes occur: damage to the stream is refused, most damage to the text is read.
    EXPECT_GT(Read, 500);
    EXPECT_GT(Refused, 500);
}

} // namespace
