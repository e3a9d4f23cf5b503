/*
 * Checks results files from naming to reading back. A base name comes from the date and time, an
 * ending and if needed a number are added, and the compressed text is moved to that name once
 * complete. A new file must not replace one that is there: if the name is taken in the meantime,
 * the next number is tried. Expanding goes the other way, to a plain log beside the results, and
 * may replace an older log. Unreadable input must end in an EKEPError, with damaged files read in
 * a child process so that memory use can be measured.
 */
#include "KEP_TonvikResults.h"
#include "KEP_ChildPeak.h"
#include "KEP_DamagedLogs.h"
#include "KEP_TestFiles.h"
#include "KEP_TonvikEventLog.h"
#include "KEP_Types.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

// Takes the month as 1 to 12 and the full year, while std::tm counts months from 0 and years from
// 1900: 2009 and 12 become 109 and 11.
std::tm Moment(int Y, int M, int D, int h, int n) {
    std::tm T{};
    T.tm_year = Y - 1900;
    T.tm_mon = M - 1;
    T.tm_mday = D;
    T.tm_hour = h;
    T.tm_min = n;
    return T;
}

TEST(ResultsTest, FileNamesWithoutLeadingZeros) {
    EXPECT_EQ(ResultsBaseName("/r", Moment(2009, 12, 31, 23, 59)), "/r/Test-2009-12-31-23-59");
    EXPECT_EQ(ResultsBaseName("/r", Moment(2010, 1, 2, 8, 7)), "/r/Test-2010-1-2-8-7");
    EXPECT_EQ(ResultsBaseName("/r", Moment(2009, 3, 7, 9, 5)), "/r/Test-2009-3-7-9-5");
    EXPECT_EQ(ResultsBaseName("/r", Moment(2026, 1, 1, 0, 0)), "/r/Test-2026-1-1-0-0");
}

TEST(ResultsTest, SecondTestInTheSameMinuteGetsASuffix) {
    QTemporaryDir Dir;
    const std::string Base = Dir.path().toStdString() + "/Test-2026-12-22-2-5";
    const std::string First = FreeResultsFileName(Base);
    EXPECT_EQ(First, Base + ".TVK");
    // FreeResultsFileName only looks for a name and reserves nothing, so the file must exist
    // before the next call can give -2.
    WriteResultsFile(First, "first\r\n");
    const std::string Second = FreeResultsFileName(Base);
    EXPECT_EQ(Second, Base + "-2.TVK");
    WriteResultsFile(Second, "second\r\n");
    EXPECT_EQ(FreeResultsFileName(Base), Base + "-3.TVK");
    EXPECT_EQ(ExpandResults(ReadWholeFile(First)), "first\r\n");
    EXPECT_EQ(ExpandResults(ReadWholeFile(Second)), "second\r\n");
}

// Another Tonvik on the same folder, a sync client or a copy makes a file under the name the
// writer chose, after the choice and before the finished file is moved there. Rows: the files
// present before, the names a competitor takes at the moment of the move, the name the results
// must get.
struct TClashCase {
    const char* Name;
    std::vector<std::string> Present;
    std::vector<std::string> Competitors;
    std::string Expected;
};

TEST(ResultsTest, AFileThatAppearsUnderTheChosenNameSurvivesAndTheResultsTakeTheNextNumber) {
    static const char ForeignBytes[] = "another listener's results\0\x78\xda";
    // The explicit length keeps the zero byte inside the text, where a plain C string would end;
    // the 1 taken off is the closing zero of the array.
    const std::string Foreign(ForeignBytes, sizeof ForeignBytes - 1);
    // In the last row the writer first picks the free name without a number. Once that is taken
    // too, .TVK and -2.TVK both exist, so the results get -3.TVK.
    const TClashCase Cases[] = {
        {"first of the minute", {}, {".TVK"}, "-2.TVK"},
        {"second of the minute", {".TVK"}, {"-2.TVK"}, "-3.TVK"},
        {"two competitors in a row", {}, {".TVK", "-2.TVK"}, "-3.TVK"},
        {"a gap below the competitor", {"-2.TVK"}, {".TVK"}, "-3.TVK"},
    };
    for (const TClashCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        QTemporaryDir Dir;
        const std::string Base = Dir.path().toStdString() + "/Test-2026-12-22-2-5";
        for (const std::string& P : C.Present) std::ofstream(Base + P, std::ios::binary) << Foreign;
        std::vector<std::string> Chosen;
        const std::string Name =
            WriteNewResultsFile(Base, "12:00:00 - Trial 1: Correct\r\n", [&](const std::string& N) {
                // Runs with each chosen name just before the move. While competitors are left, the
                // name is filled here, which makes that move fail and the writer choose again.
                Chosen.push_back(N);
                if (Chosen.size() <= C.Competitors.size()) {
                    EXPECT_EQ(N, Base + C.Competitors[Chosen.size() - 1]);
                    std::ofstream(N, std::ios::binary) << Foreign;
                }
            });
        EXPECT_EQ(Name, Base + C.Expected);
        EXPECT_EQ(ExpandResults(ReadWholeFile(Name)), "12:00:00 - Trial 1: Correct\r\n");
        std::vector<std::string> Names;
        for (const auto& E : std::filesystem::directory_iterator(Dir.path().toStdString())) {
            Names.push_back(E.path().string());
            if (E.path().string() != Name) {
                EXPECT_EQ(ReadWholeFile(E.path().string()), Foreign) << E.path();
            }
        }
        // The competitors' files and the results, no temporary file left over.
        EXPECT_EQ(Names.size(), C.Present.size() + C.Competitors.size() + 1);
    }
}

// A plain log of the same minute is kept as well: the new one takes the next number, uncompressed.
TEST(ResultsTest, ANewLogBesideOneOfTheSameMinuteTakesTheNextNumber) {
    QTemporaryDir Dir;
    const std::string Base = Dir.path().toStdString() + "/Test-2026-12-22-2-5";
    std::ofstream(Base + ".log", std::ios::binary) << "the earlier log\r\n";
    EXPECT_EQ(WriteNewNumberedFile(Base, ".log", "the later log\r\n"), Base + "-2.log");
    EXPECT_EQ(ReadWholeFile(Base + ".log"), "the earlier log\r\n");
    EXPECT_EQ(ReadWholeFile(Base + "-2.log"), "the later log\r\n");
}

TEST(ResultsTest, WritingToANameThatIsTakenLeavesTheFileAndNoTemporaryFile) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Test-2026-12-22-2-5.TVK";
    std::ofstream(Name, std::ios::binary) << "older results";
    try {
        // WriteResultsFile takes the name as given and does not look for another, so a taken name
        // is an error here, not a new number.
        WriteResultsFile(Name, "newer\r\n");
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_EQ(std::string(E.what()), "Cannot write " + Name + ": File exists");
    }
    EXPECT_EQ(ReadWholeFile(Name), "older results");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.path().toStdString()),
                            std::filesystem::directory_iterator()),
              1);
}

// Two writers finishing tests in the same minute at the same time: every test gets a file of its
// own and none is replaced.
TEST(ResultsThreads, WritersOnOneFolderNeverReplaceEachOthersFiles) {
    constexpr int Writers = 4;
    constexpr int FilesEach = 25;
    QTemporaryDir Dir;
    const std::string Base = Dir.path().toStdString() + "/Test-2026-12-22-2-5";
    std::vector<std::thread> Threads;
    // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
    // is needed as long as the outer one is not resized.
    std::vector<std::vector<std::string>> Names(Writers);
    for (int W = 0; W < Writers; ++W)
        Threads.emplace_back([&, W] {
            for (int I = 0; I < FilesEach; ++I)
                Names[W].push_back(WriteNewResultsFile(Base, "writer " + std::to_string(W) + " test " +
                                                                 std::to_string(I) + "\r\n"));
        });
    for (std::thread& T : Threads) T.join();
    // A name given out twice would fall together in the set, so 4 * 25 = 100 distinct names prove
    // that none was.
    std::set<std::string> Distinct;
    for (int W = 0; W < Writers; ++W)
        for (int I = 0; I < FilesEach; ++I) {
            const std::string& N = Names[W][static_cast<std::size_t>(I)];
            Distinct.insert(N);
            EXPECT_EQ(ExpandResults(ReadWholeFile(N)),
                      "writer " + std::to_string(W) + " test " + std::to_string(I) + "\r\n");
        }
    EXPECT_EQ(Distinct.size(), static_cast<std::size_t>(Writers * FilesEach));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.path().toStdString()),
                            std::filesystem::directory_iterator()),
              Writers * FilesEach);
}

TEST(ResultsTest, StreamIsZlibLevel9AndExpandsBack) {
    std::string Text;
    for (int i = 0; i < 2000; ++i)
        Text += "12:00:" + std::to_string(i % 60) + " - Trial " + std::to_string(i) + ": Correct (7.5)\r\n";
    const std::string Stream = CompressResults(Text);
    ASSERT_GE(Stream.size(), 6u);
    const auto Cmf = static_cast<unsigned char>(Stream[0]), Flg = static_cast<unsigned char>(Stream[1]);
    EXPECT_EQ(Cmf, 0x78);   // deflate, 32 KiB window
    EXPECT_EQ(Flg >> 6, 3); // FLEVEL 3: maximum compression
    // zlib chooses the low bits of the second byte so that both bytes, read as one big-endian
    // number, divide by 31: 0x78DA is 30938 = 31 * 998.
    EXPECT_EQ((Cmf * 256 + Flg) % 31, 0);
    // Independent check with zlib's one-shot call.
    std::string Plain(Text.size(), '\0');
    // Goes in as the room in Plain and comes back as the length written; Plain has exactly the
    // size of Text, so a longer result would not give Z_OK.
    uLongf Length = static_cast<uLongf>(Plain.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Plain.data()), &Length,
                         reinterpret_cast<const Bytef*>(Stream.data()), static_cast<uLong>(Stream.size())),
              Z_OK);
    EXPECT_EQ(Plain, Text);
    EXPECT_EQ(ExpandResults(Stream), Text);
    EXPECT_EQ(ExpandResults(CompressResults("")), "");
}

TEST(ResultsTest, InvalidStreamsRaiseZlibsMessageAndWriteNoLog) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Bad.TVK";
    // The first two bytes, 't' and 'h', make 0x7468 = 29800, which leaves 9 when divided by 31, so
    // zlib stops at the header.
    std::ofstream(Name, std::ios::binary) << "this is not zlib";
    try {
        ExpandResultsFileToLog(Name);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_STREQ(E.what(), "incorrect header check");
    }
    // Expansion must succeed before the log is opened, or a failed one could leave an empty file.
    EXPECT_FALSE(std::filesystem::exists(Dir.path().toStdString() + "/Bad.log"));
}

TEST(ResultsTest, TruncatedAndCorruptedStreamsAtEveryOffsetFailCleanly) {
    const std::string Text =
        "12:00:00 - Full test started\r\n12:00:01 - Trial 1: Correct (10)\r\nAge: 33\r\n";
    const std::string Stream = CompressResults(Text);
    // Cut 0 is the empty stream, which must fail too; the loop stops short of the full length,
    // which is valid.
    for (std::size_t Cut = 0; Cut < Stream.size(); ++Cut) {
        EXPECT_THROW(ExpandResults(Stream.substr(0, Cut)), EKEPError) << Cut;
    }
    int Detected = 0;
    for (std::size_t At = 0; At < Stream.size(); ++At) {
        std::string Bad = Stream;
        // Xor with 0x55 flips four bits, so the byte always changes; each offset starts from a
        // fresh copy.
        Bad[At] = static_cast<char>(Bad[At] ^ 0x55);
        try {
            const std::string Out = ExpandResults(Bad);
            EXPECT_NE(Out, "") << At; // defined result: whatever decodes, no crash
        } catch (const EKEPError& E) {
            EXPECT_STRNE(E.what(), "") << At;
            ++Detected;
        }
    }
    // The Adler-32 trailer catches every corruption of the payload that still decodes.
    EXPECT_EQ(Detected, static_cast<int>(Stream.size()));
}

TEST(ResultsTest, ViewerWritesTheLinesBesideTheResultsFile) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Test-2026-12-22-2-5.TVK";
    WriteResultsFile(Name, "a\r\nb\r\n");
    // Longer than the 6 bytes that follow it, so a log that was overwritten without being cut
    // would show its old tail.
    std::ofstream(Dir.path().toStdString() + "/Test-2026-12-22-2-5.log") << "old content";
    const std::string Log = ExpandResultsFileToLog(Name);
    EXPECT_EQ(Log, Dir.path().toStdString() + "/Test-2026-12-22-2-5.log");
    EXPECT_EQ(ReadWholeFile(Log), "a\r\nb\r\n");
}

class DamagedResultsViewer : public ::testing::TestWithParam<TDamagedLog> {};

// The viewer's read of each damaged file, in a child process: it writes the ".log" with every
// line, or it refuses with the row's message and writes nothing, and its memory rises by no
// more than the budget.
TEST_P(DamagedResultsViewer, WritesTheLogOrRefusesInWordsWithBoundedMemory) {
    const TDamagedLog& Row = GetParam();
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/" + Row.Name;
    std::ofstream(Name, std::ios::binary) << Row.Make();
    // Replaces the last ending, so a .TVK row gets a .log beside it and a row that already ends in
    // .log gives its own name.
    const std::string LogName = Name.substr(0, Name.rfind('.')) + ".log";
    const bool ReadsAsPlainLog = LogName == Name; // a ".log" row: the viewer would replace it
    // Whatever happens in the child comes back as one text, with a prefix that tells success from
    // refusal; an error is caught there since it cannot be thrown across processes.
    const TChildPeak P = MeasureInChild([&] {
        try {
            return "wrote " + ExpandResultsFileToLog(Name);
        } catch (const EKEPError& E) {
            return "refused: " + std::string(E.what());
        }
    });
    ASSERT_TRUE(P.Measured) << P.Text;
    if (*Row.ViewerError) {
        EXPECT_EQ(P.Text, "refused: " + ViewerMessage(Row, Name));
        // For a .log row the input file itself has this name, so it exists in any case.
        if (!ReadsAsPlainLog) {
            EXPECT_FALSE(std::filesystem::exists(LogName));
        }
    } else {
        EXPECT_EQ(P.Text, "wrote " + LogName);
        EXPECT_EQ(TTonvikEventLog::SplitLines(ReadWholeFile(LogName)).size(), Row.ReaderLines);
    }
    // 64 * 1024 KiB is 64 MiB, compared only where the build says that memory figures mean
    // something.
    constexpr long BudgetKiB = 64 * 1024;
    if (KEP_MEMORY_FIGURES_MEANINGFUL) {
        EXPECT_LT(P.RiseKiB, BudgetKiB) << P.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedResultsViewer, ::testing::ValuesIn(DamagedLogs()),
                         [](const auto& Info) { return DamagedLogRowName(Info.param.Name); });

} // namespace
