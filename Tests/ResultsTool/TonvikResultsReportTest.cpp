#include "TonvikResultsReport.h"

#include "KEP_ResultsStream.h"

#include <QJsonDocument>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(TonvikResultsReport, TerminalTextCannotCarryControlSequences) {
    struct TCase {
        std::string In, Out;
    };
    const std::vector<TCase> Cases = {
        {"HD600", "HD600"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"a\rb\nc\td", "a\\x0Db\\x0Ac\\x09d"},
        {"\x7f", "\\x7F"},
        {"\xc2\x9b"
         "31m",
         "\\x9B31m"},             // C1 control sequence introducer
        {"\x9b", "\xe2\x80\xba"}, // Windows-1252 byte, shown as its character
        {"Kopfh\xc3\xb6rer", "Kopfh\xc3\xb6rer"},
    };
    for (const TCase& C : Cases) EXPECT_EQ(PrintableText(C.In), C.Out) << C.In;
}

TEST(TonvikResultsReport, PlotNamesAndTestsOutsideTheSelectionStayOut) {
    std::vector<std::string> Lines = {"13:00:00 - training test started", "13:00:01 - Trial 1: Correct (10)"};
    TEstimateOptions O;
    O.BootstrapRuns = 0;
    const TAnalysedFile F = AnalyseEventLog("/data/Test-2026-12-22-14-3.TVK", true,
                                            ResultsFileNameDate("Test-2026-12-22-14-3.TVK"), Lines, false, O);
    ASSERT_EQ(F.Tests.size(), 1u);
    EXPECT_EQ(PlotFileName(F, F.Tests[0]), "Test-2026-12-22-14-3.TVK-test1.png");
    // Header only: the training test is listed in the summary, not tabulated.
    const std::string Csv = TestsCsv({F});
    EXPECT_EQ(std::count(Csv.begin(), Csv.end(), '\n'), 1);
    EXPECT_NE(TestSummaryText(F, TResultsToolOptions{}).find("[Test 1: training"), std::string::npos);
}

} // namespace

namespace {

// Every prefix of a real log (a test cut anywhere: mid-trial, mid-survey, before any trial)
// goes through every output without a fault, and the outputs stay well-formed.
TEST(TonvikResultsReport, EveryCutOfARealLogGivesWellFormedOutputs) {
    const std::vector<std::string> Full =
        ReadEventLogFile(std::string(KEP_TEST_FIXTURES) + "/Results/Test-2026-12-22-4-36-3.TVK");
    std::string Text;
    for (const std::string& L : Full) Text += L + "\r\n";
    ASSERT_GT(Text.size(), 500u);
    TResultsToolOptions O;
    O.AllTests = true;
    O.Estimate.BootstrapRuns = 0;
    for (std::size_t Cut = 0; Cut <= Text.size(); ++Cut) {
        const TAnalysedFile F = AnalyseEventLog("Test-2026-12-22-4-36-3.TVK", true,
                                                ResultsFileNameDate("Test-2026-12-22-4-36-3.TVK"),
                                                SplitLogLines(Text.substr(0, Cut)), O.AllTests, O.Estimate);
        EXPECT_FALSE(TestSummaryText(F, O).empty());
        const std::string Csv = TestsCsv({F});
        std::size_t Selected = 0;
        for (const TAnalysedTest& T : F.Tests) Selected += T.Selected;
        EXPECT_EQ(static_cast<std::size_t>(std::count(Csv.begin(), Csv.end(), '\n')), Selected + 1) << Cut;
        TrialsCsv({F});
        QJsonParseError Error{};
        QJsonDocument::fromJson(QByteArray::fromStdString(ResultsJson({F}, {}, O)), &Error);
        EXPECT_EQ(Error.error, QJsonParseError::NoError) << Cut;
        if (Cut % 37 == 0) {
            for (const TAnalysedTest& T : F.Tests) {
                const QImage Image = RenderStaircasePlot(PlotContentOf(F, T, O.Primary), 400, 300);
                EXPECT_EQ(Image.size(), QSize(400, 300));
            }
        }
    }
}

} // namespace
