#include "KEP_TonvikResults.h"
#include "KEP_TestFiles.h"
#include "KEP_Types.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <zlib.h>

namespace {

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
    WriteResultsFile(First, "first\r\n");
    const std::string Second = FreeResultsFileName(Base);
    EXPECT_EQ(Second, Base + "-2.TVK");
    WriteResultsFile(Second, "second\r\n");
    EXPECT_EQ(FreeResultsFileName(Base), Base + "-3.TVK");
    EXPECT_EQ(ExpandResults(ReadWholeFile(First)), "first\r\n");
    EXPECT_EQ(ExpandResults(ReadWholeFile(Second)), "second\r\n");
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
    EXPECT_EQ((Cmf * 256 + Flg) % 31, 0);
    // Independent check with zlib's one-shot call.
    std::string Plain(Text.size(), '\0');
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
    std::ofstream(Name, std::ios::binary) << "this is not zlib";
    try {
        ExpandResultsFileToLog(Name);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_STREQ(E.what(), "incorrect header check");
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.path().toStdString() + "/Bad.log"));
}

TEST(ResultsTest, TruncatedAndCorruptedStreamsAtEveryOffsetFailCleanly) {
    const std::string Text =
        "12:00:00 - Full test started\r\n12:00:01 - Trial 1: Correct (10)\r\nAge: 33\r\n";
    const std::string Stream = CompressResults(Text);
    for (std::size_t Cut = 0; Cut < Stream.size(); ++Cut) {
        EXPECT_THROW(ExpandResults(Stream.substr(0, Cut)), EKEPError) << Cut;
    }
    int Detected = 0;
    for (std::size_t At = 0; At < Stream.size(); ++At) {
        std::string Bad = Stream;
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
    std::ofstream(Dir.path().toStdString() + "/Test-2026-12-22-2-5.log") << "old content";
    const std::string Log = ExpandResultsFileToLog(Name);
    EXPECT_EQ(Log, Dir.path().toStdString() + "/Test-2026-12-22-2-5.log");
    EXPECT_EQ(ReadWholeFile(Log), "a\r\nb\r\n");
}

} // namespace
