/*
 * Checks how results files are found, dated, recognised and analysed. Dates are read from file
 * names alone, while the folder and content tests write small files into a temporary folder of
 * their own. The last test passes log lines straight to AnalyseEventLog, so it needs no file.
 * Problems with an input are expected as data in the returned entries, not as exceptions.
 */
#include "TonvikResultsAnalysis.h"

#include "KEP_ResultsStream.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(TonvikResultsAnalysis, DateFromTheResultsFileName) {
    struct TCase {
        std::string Name;
        bool Known;
        int Year, Month, Day, Hour, Minute;
    };
    // A name needs five numbers after "Test-"; a sixth is accepted but leaves the date unchanged,
    // and four or seven are refused. Values are checked for range too, so month 13 and hour 24
    // give no date.
    const std::vector<TCase> Cases = {
        {"/data/Test-2009-12-31-23-59.TVK", true, 2009, 12, 31, 23, 59},
        {"Test-2010-1-2-8-7.TVK", true, 2010, 1, 2, 8, 7},
        {"Test-2010-1-2-8-7-2.TVK", true, 2010, 1, 2, 8, 7},
        {"Test-2010-1-2-8-7-13.tvk", true, 2010, 1, 2, 8, 7},
        {"Test-2026-12-22-0-0.log", true, 2026, 12, 22, 0, 0},
        {"Test-2026-13-22-0-0.TVK", false, 0, 0, 0, 0, 0},
        {"Test-2026-12-22-24-0.TVK", false, 0, 0, 0, 0, 0},
        {"Test-2026-12-22-1.TVK", false, 0, 0, 0, 0, 0},
        {"Test-2026-12-22-1-2-3-4.TVK", false, 0, 0, 0, 0, 0},
        {"Test-2026-12-22-1-2-.TVK", false, 0, 0, 0, 0, 0},
        {"Test-2026-12-22-1-x.TVK", false, 0, 0, 0, 0, 0},
        {"Test-99999-1-1-1-1.TVK", false, 0, 0, 0, 0, 0},
        {"Test-2026-12-22-1-2.txt", false, 0, 0, 0, 0, 0},
        {"MyTest-2026-12-22-1-2.TVK", false, 0, 0, 0, 0, 0},
        {"Test-.TVK", false, 0, 0, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        const TResultsFileDate D = ResultsFileNameDate(C.Name);
        EXPECT_EQ(D.Known, C.Known) << C.Name;
        // For a refused name only Known is checked; the other date fields are left open.
        if (!C.Known) continue;
        EXPECT_TRUE(D.FromName);
        EXPECT_EQ(D.Year, C.Year) << C.Name;
        EXPECT_EQ(D.Month, C.Month) << C.Name;
        EXPECT_EQ(D.Day, C.Day) << C.Name;
        EXPECT_EQ(D.Hour, C.Hour) << C.Name;
        EXPECT_EQ(D.Minute, C.Minute) << C.Name;
    }
    TResultsFileDate D = ResultsFileNameDate("Test-2010-1-2-8-7.TVK");
    EXPECT_EQ(DateText(D), "2010-01-02");
    EXPECT_EQ(TimeOfDayText(D), "08:07");
    // The sum is 47109 seconds, which must split back into 13 h, 5 min and 9 s.
    EXPECT_EQ(SecondOfDayText(13 * 3600 + 5 * 60 + 9), "13:05:09");
    // A negative second gives empty text instead of a time.
    EXPECT_EQ(SecondOfDayText(-1), "");
}

// Binary mode keeps CR LF and compressed bytes exactly as given. The temporary stream closes at
// the end of the statement, so the file is complete when Touch returns.
void Touch(const std::string& Name, const std::string& Bytes = "x") {
    std::ofstream(Name, std::ios::binary) << Bytes;
}

TEST(TonvikResultsAnalysis, FoldersStandForTheirResultsFilesInNameOrder) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const std::string R = Dir.path().toStdString();
    for (const char* N : {"b.TVK", "a.log", "c.tvk", "b.log", "readme.txt", "Temp.LOG"}) Touch(R + "/" + N);
    // A folder whose name ends like a results file must not be listed as one.
    std::filesystem::create_directory(R + "/sub.log");
    std::filesystem::create_directory(R + "/empty");
    const std::vector<TResultsInput> In =
        ExpandResultsInputs({R, R + "/readme.txt", R + "/missing.TVK", R + "/empty"});
    // Five files come from R itself, and the other three inputs give one entry each. The check is
    // an ASSERT because the lines below index up to In[7].
    ASSERT_EQ(In.size(), 8u);
    // The order is by character code, so capitals come first: "Temp.LOG" precedes "a.log", and
    // "b.TVK" precedes "b.log".
    const std::vector<std::string> Paths = {R + "/Temp.LOG", R + "/a.log", R + "/b.TVK", R + "/b.log",
                                            R + "/c.tvk"};
    for (std::size_t I = 0; I < Paths.size(); ++I) {
        EXPECT_EQ(In[I].Path, Paths[I]);
        EXPECT_TRUE(In[I].Problem.empty()) << In[I].Problem;
    }
    EXPECT_FALSE(In[3].Note.empty()); // b.log beside b.TVK: the viewer's expansion
    EXPECT_TRUE(In[2].Note.empty());
    EXPECT_EQ(In[5].Path, R + "/readme.txt"); // named files stand for themselves
    EXPECT_TRUE(In[5].Problem.empty());
    // A missing file and a folder without results files keep their place in the list, each with a
    // Problem that names it.
    EXPECT_NE(In[6].Problem.find("missing.TVK"), std::string::npos);
    EXPECT_NE(In[7].Problem.find("empty"), std::string::npos);
}

TEST(TonvikResultsAnalysis, ResultsFilesAreKnownByNameOrContent) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const std::string R = Dir.path().toStdString();
    // Both .log files hold the same text, so only the compressed form of the second can make the
    // difference below.
    Touch(R + "/plain.log", "14:00:00 - Full test started\r\n");
    Touch(R + "/stream.log", CompressResultsStream("14:00:00 - Full test started\r\n"));
    Touch(R + "/empty.TVK", "");
    Touch(R + "/x.dat", "x");
    EXPECT_FALSE(IsResultsFile(R + "/plain.log"));
    EXPECT_TRUE(IsResultsFile(R + "/stream.log"));
    // The name is enough here: the file has no bytes that could identify it.
    EXPECT_TRUE(IsResultsFile(R + "/empty.TVK"));
    EXPECT_FALSE(IsResultsFile(R + "/x.dat"));
    EXPECT_FALSE(IsResultsFile(R + "/missing.log"));
}

TEST(TonvikResultsAnalysis, OnlyCompletedFullTestsAreSelectedUnlessAllAreAsked) {
    // The training test has one right and one wrong answer, which gives the 50 percent expected
    // below.
    std::vector<std::string> Lines = {"13:00:00 - training test started", "13:00:01 - Trial 1: Correct (10)",
                                      "13:00:02 - Trial 2: Wrong (7.5)", "13:10:00 - Full test started"};
    double D = 10;
    for (int I = 1; I <= 20; ++I) {
        // The added zero keeps the seconds at two digits, so the times run from 13:10:01 to
        // 13:10:20.
        Lines.push_back("13:10:" + std::string(I < 10 ? "0" : "") + std::to_string(I) + " - Trial " +
                        std::to_string(I) + ": Correct (" + std::to_string(D) + ")");
        D *= CorrectFactor;
    }
    TEstimateOptions O;
    // No interval bounds are compared here, so a few bootstrap runs are enough.
    O.BootstrapRuns = 20;
    const TAnalysedFile F = AnalyseEventLog("x.log", false, {}, Lines, false, O);
    ASSERT_EQ(F.Tests.size(), 2u);
    EXPECT_FALSE(F.Tests[0].Selected);
    EXPECT_FALSE(F.Tests[0].Estimated);
    EXPECT_EQ(F.Tests[0].Report.Answered, 2);
    EXPECT_DOUBLE_EQ(F.Tests[0].Report.PercentCorrect, 50.0);
    // There is one flag for each trial; the second is set because the answers turn from right to
    // wrong there.
    EXPECT_EQ(F.Tests[0].Reversal, (std::vector<bool>{false, true}));
    EXPECT_TRUE(F.Tests[1].Selected);
    EXPECT_TRUE(F.Tests[1].Estimated);
    // Index counts from 1 and includes the training test, although that one is not selected.
    EXPECT_EQ(F.Tests[1].Index, 2);
    EXPECT_TRUE(F.Tests[1].Report.GeometricMean.Valid());
    // The same lines with the fifth argument true: now the training test is selected and estimated
    // as well.
    const TAnalysedFile All = AnalyseEventLog("x.log", false, {}, Lines, true, O);
    EXPECT_TRUE(All.Tests[0].Selected);
    EXPECT_TRUE(All.Tests[0].Estimated);
}

} // namespace
