/*
 * Checks how tests that belong to a study are summarised per condition, first on thresholds made
 * up in memory, then in the test tables and JSON, and last through the built programs. In the full
 * run tonvik-simulate writes event logs from a study file, tonvik-results reads them back, and its
 * medians are held against those the simulator printed and the thresholds it was given. The
 * program runs share a temporary folder and must come in that order, since each tool run reads the
 * logs of the simulation.
 */
#include "TonvikResultsStudy.h"

#include "KEP_ResultsStudyAnalysis.h"
#include "TonvikResultsReport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds one run's result. The frequency follows from the condition number, so condition 2 stands
// at 2000 Hz and a mix-up of conditions shows in the summary. A NaN threshold stands for a run
// without an estimate.
TStudyThreshold StudyRun(const std::string& Study, int Listener, int Condition, double Threshold) {
    TStudyThreshold T;
    T.Study = Study;
    T.Listener = Listener;
    T.Condition = Condition;
    T.FrequencyHz = 1000.0 * Condition;
    T.Bandwidth = 1;
    T.Signal = "Pink Noise";
    T.Threshold = Threshold;
    return T;
}

// Condition 1 of study A has the thresholds 1, 2 and 8, so the median is 2. In condition 2
// listener 2 counts once with sqrt(1 * 4) = 2, which leaves 1, 2, 4 and 8 and a median of sqrt(2 *
// 4), about 2.83.
TEST(StudySummaryTest, MediansOverListenersWithRepetitionsAndGaps) {
    const std::vector<TStudyThreshold> Runs = {
        StudyRun("A", 1, 1, 1.0), StudyRun("A", 2, 1, 8.0), StudyRun("A", 3, 1, 2.0),
        // Listener 2 ran condition 2 twice: the geometric mean (2) stands for both runs.
        StudyRun("A", 1, 2, 1.0), StudyRun("A", 2, 2, 1.0), StudyRun("A", 2, 2, 4.0),
        StudyRun("A", 3, 2, 4.0), StudyRun("A", 4, 2, 8.0),
        StudyRun("A", 5, 2, std::nan("")), // no estimate: left out
        StudyRun("B", 7, 1, 3.0)};
    const std::vector<TStudySummary> S = SummariseStudies(Runs, 400, 1);
    ASSERT_EQ(S.size(), 2u);
    // The sizes are asserted before the references below are bound to the elements. S must outlive
    // C1 and C2.
    ASSERT_EQ(S[0].Conditions.size(), 2u);
    const TConditionSummary &C1 = S[0].Conditions[0], &C2 = S[0].Conditions[1];
    EXPECT_DOUBLE_EQ(C1.Median, 2.0);
    // Five usable runs give four listeners: the repeated run is merged and listener 5 does not
    // appear.
    ASSERT_EQ(C2.Listeners.size(), 4u);
    EXPECT_DOUBLE_EQ(C2.Listeners[1].Threshold, 2.0);
    EXPECT_EQ(C2.Listeners[1].Runs, 2);
    EXPECT_DOUBLE_EQ(C2.Median, std::sqrt(2.0 * 4.0)) << "even count: geometric mean of the middle two";
    // Counts the run of listener 5, whose threshold is NaN.
    EXPECT_EQ(S[0].LeftOut, 1);
    EXPECT_EQ(C2.FrequencyHz, 2000);
    // The intervals must be nested around the median: the 95 % limits lie at or outside the 68 %
    // limits.
    for (const TConditionSummary* C : {&C1, &C2}) {
        EXPECT_LE(C->Interval95.Low, C->Interval68.Low);
        EXPECT_LE(C->Interval68.Low, C->Median);
        EXPECT_GE(C->Interval68.High, C->Median);
        EXPECT_GE(C->Interval95.High, C->Interval68.High);
        // In both conditions the listeners reach from 1 to 8, so the same two limits serve for
        // both passes of the loop.
        EXPECT_GE(C->Interval95.Low, C->Listeners.front().Threshold * 0 + 1.0)
            << "within the listeners' range";
        EXPECT_LE(C->Interval95.High, 8.0);
        EXPECT_LT(C->Interval95.Low, C->Interval95.High);
    }
    // With one listener there is no spread to judge from, so the interval is NaN while the median
    // is that listener's own threshold, 3.
    EXPECT_TRUE(std::isnan(S[1].Conditions[0].Interval95.Low)) << "one listener gives no interval";
    EXPECT_DOUBLE_EQ(S[1].Conditions[0].Median, 3.0);
    // The same seed gives the same intervals.
    EXPECT_EQ(SummariseStudies(Runs, 400, 1)[0].Conditions[1].Interval95.Low, C2.Interval95.Low);
}

TEST(StudyColumnsTest, TestTablesCarryTheStudyOfEachTest) {
    // The first test carries a study line that sets its length to 2 trials, so it counts as
    // completed after two. The second has no study line and stops after one trial, so its study
    // fields must be empty and it is not complete. The log also mixes a decimal comma into the
    // trial lines.
    const std::vector<std::string> Log = {
        "10:00:00 - Full test started",
        "10:00:00 - Study: Pitch; Listener: 4; Condition: 2 of 3; Order place: 3 of 3; Frequency: 4 kHz; "
        "Bandwidth: 1; Trials: 2; Start: 10; Signal: Pink Noise",
        "10:00:01 - Trial 1: Correct (10)",
        "10:00:02 - Trial 2: Correct (7,5)",
        "10:01:00 - Full test started",
        "10:01:01 - Trial 1: Correct (10)",
    };
    TEstimateOptions O;
    O.BootstrapRuns = 0;
    // The true selects all tests; the second one is incomplete and is wanted in the table as well.
    std::vector<TAnalysedFile> Files = {AnalyseEventLog("s.log", false, {}, Log, true, O)};
    // Columns by name, so the test holds wherever the study columns stand.
    std::vector<std::vector<std::string>> Rows;
    std::istringstream In(TestsCsv(Files));
    // Lines are split at LF and the CR is taken off afterwards, which works as long as no quoted
    // field holds a line break.
    for (std::string L; std::getline(In, L);) {
        if (!L.empty() && L.back() == '\r') L.pop_back();
        std::vector<std::string> Fields(1);
        bool Quoted = false;
        for (std::size_t I = 0; I < L.size(); ++I) {
            if (L[I] == '"' && Quoted && I + 1 < L.size() && L[I + 1] == '"')
                Fields.back() += L[++I];
            else if (L[I] == '"')
                Quoted = !Quoted;
            else if (L[I] == ',' && !Quoted)
                Fields.emplace_back();
            else
                Fields.back() += L[I];
        }
        Rows.push_back(Fields);
    }
    ASSERT_EQ(Rows.size(), 3u);
    const auto Column = [&](const std::string& Name) {
        const auto It = std::find(Rows[0].begin(), Rows[0].end(), Name);
        EXPECT_NE(It, Rows[0].end()) << Name;
        return static_cast<std::size_t>(It - Rows[0].begin());
    };
    for (const auto& R : Rows) ASSERT_EQ(R.size(), Rows[0].size()) << "every row has every column";
    // The four study columns must stand side by side in this order, wherever the group begins.
    EXPECT_EQ(Column("listener"), Column("study") + 1);
    EXPECT_EQ(Column("condition"), Column("study") + 2);
    EXPECT_EQ(Column("order_place"), Column("study") + 3);
    // Each entry holds a column name, then the value for the first test and the value for the
    // second.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> Expected = {
        {"study", {"Pitch", ""}},   {"listener", {"4", ""}}, {"condition", {"2", ""}},
        {"order_place", {"3", ""}}, {"trials", {"2", "1"}},  {"completed", {"yes", "no"}}};
    for (const auto& [Name, Values] : Expected) {
        EXPECT_EQ(Rows[1][Column(Name)], Values.first) << Name;
        EXPECT_EQ(Rows[2][Column(Name)], Values.second) << Name;
    }
    TResultsToolOptions Options;
    const std::string Json = ResultsJson(Files, {}, Options);
    // The first test has a study object, with 4 kHz written as 4000, and the test without a study
    // has null in its place. The search text includes the line break, so it depends on indented
    // JSON.
    EXPECT_NE(Json.find("\"study\": {\n"), std::string::npos);
    EXPECT_NE(Json.find("\"order_place\": 3"), std::string::npos);
    EXPECT_NE(Json.find("\"frequency_hz\": 4000"), std::string::npos);
    EXPECT_NE(Json.find("\"study\": null"), std::string::npos);
}

// The whole way: simulated listeners run a study file, their event logs go through the log
// reader and the per-condition analysis, and the medians come out as the simulation had them
// and near the thresholds it was given.
TEST(StudyToolsTest, SimulatedStudyLogsGiveBackTheConditionThresholds) {
    QTemporaryDir Dir;
    const std::string Root = Dir.path().toStdString();
    // The stream is a temporary that closes at the end of the statement, so the study file is
    // complete on disk before the simulator starts.
    std::ofstream(Root + "/s.tvstudy")
        << "[Study]\nName=Two\nOrder=Balanced\n"
           "[Condition 1]\nSignal=Pink Noise\nFrequency=250\nBandwidth=1\nTrials=40\n"
           "[Condition 2]\nSignal=Pink Noise\nFrequency=8000\nBandwidth=1\nTrials=40\n";
    // The same thresholds as in the --thresholds argument below, keyed by condition number.
    const std::map<int, double> Table = {{1, 4.0}, {2, 0.5}};
    QProcess Simulate;
    Simulate.start(TONVIK_SIMULATE_BINARY, {"--study", QString::fromStdString(Root + "/s.tvstudy"),
                                            "--listeners", "12", "--thresholds", "4,0.5", "--runs", "1",
                                            "--jobs", "1", "--logs", QString::fromStdString(Root + "/logs")});
    ASSERT_TRUE(Simulate.waitForFinished(60000));
    ASSERT_EQ(Simulate.exitCode(), 0) << Simulate.readAllStandardError().toStdString();
    std::map<int, double> Simulated;
    std::istringstream SimOut(Simulate.readAllStandardOutput().toStdString());
    for (std::string L; std::getline(SimOut, L);) {
        int C = 0;
        double M = 0;
        // A result of 2 means that both the condition and its median were read; other lines of the
        // simulator's output do not match and are passed over.
        if (std::sscanf(L.c_str(), "  condition %d: median %lf dB", &C, &M) == 2) Simulated[C] = M;
    }
    ASSERT_EQ(Simulated.size(), 2u);

    QProcess Results;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // The run draws plots, and the offscreen platform lets Qt do so without a display.
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    Results.setProcessEnvironment(Env);
    Results.start(TONVIK_RESULTS_BINARY,
                  {"--condition-csv", "-", "--bootstrap", "200", "--plot",
                   QString::fromStdString(Root + "/plots"), QString::fromStdString(Root + "/logs")});
    ASSERT_TRUE(Results.waitForFinished(120000));
    ASSERT_EQ(Results.exitCode(), 0) << Results.readAllStandardError().toStdString();
    std::istringstream Csv(Results.readAllStandardOutput().toStdString());
    std::map<int, double> Medians;
    std::map<int, int> Listeners;
    // The table mixes rows of different kinds: field 1 is the condition, field 5 says whether the
    // row is a listener or a median, and field 8 holds the median. The length checks come first so
    // that a shorter line is not indexed past its end.
    for (std::string L; std::getline(Csv, L);) {
        std::vector<std::string> F;
        std::istringstream Fields(L);
        for (std::string X; std::getline(Fields, X, ',');) F.push_back(X);
        if (F.size() >= 9 && F[5] == "listener") ++Listeners[std::stoi(F[1])];
        if (F.size() >= 14 && F[5] == "median") Medians[std::stoi(F[1])] = std::stod(F[8]);
    }
    // The logs hold d to 4 significant digits, the simulation's own estimates had every digit.
    constexpr double LoggedDigitsTolerance = 0.01; // relative
    // Twelve listeners of 40 trials: the median lies within a factor 1.6 of the truth.
    constexpr double MedianFactor = 1.6;
    for (const auto& [Condition, Threshold] : Table) {
        // A condition without listener rows gives 0 here, because the map's operator[] creates the
        // entry.
        EXPECT_EQ(Listeners[Condition], 12);
        ASSERT_TRUE(Medians.count(Condition)) << Condition;
        EXPECT_NEAR(Medians[Condition], Simulated[Condition], LoggedDigitsTolerance * Simulated[Condition]);
        // For a true threshold of 4 the median must lie between 2.5 and 6.4, for 0.5 between
        // 0.3125 and 0.8.
        EXPECT_LT(Medians[Condition], Threshold * MedianFactor) << Condition;
        EXPECT_GT(Medians[Condition], Threshold / MedianFactor) << Condition;
    }
    // The plot is named after the study's Name entry, not after the study file.
    EXPECT_TRUE(std::ifstream(Root + "/plots/study-Two.png").good());
    // The study plot follows the plots' format.
    QProcess Svg;
    Svg.setProcessEnvironment(Env);
    Svg.start(TONVIK_RESULTS_BINARY,
              {"-q", "--bootstrap", "0", "--plot-format", "svg", "--plot",
               QString::fromStdString(Root + "/svg"), QString::fromStdString(Root + "/logs")});
    ASSERT_TRUE(Svg.waitForFinished(120000));
    EXPECT_EQ(Svg.exitCode(), 0) << Svg.readAllStandardError().toStdString();
    std::stringstream Drawing;
    // The temporary stream lives until the statement ends, long enough for the copy. If the file
    // is missing nothing is copied and both searches below fail.
    Drawing << std::ifstream(Root + "/svg/study-Two.svg").rdbuf();
    EXPECT_NE(Drawing.str().find("<svg"), std::string::npos);
    EXPECT_NE(Drawing.str().find("Study: Two"), std::string::npos);
}

} // namespace

namespace {

// Each case must end with status 2 and a message that starts with the program's name and says what
// is wrong.
TEST(StudyToolsTest, SimulationRefusesWhatDoesNotFitTheStudy) {
    QTemporaryDir Dir;
    const QString Study = Dir.path() + "/s.tvstudy";
    std::ofstream(Study.toStdString())
        << "[Study]\nName=S\n[Condition 1]\nSignal=Pink Noise\nFrequency=250\n"
           "Bandwidth=1\n[Condition 2]\nSignal=Pink Noise\nFrequency=500\nBandwidth=1\n";
    // The study has two conditions, so three thresholds cannot be matched to them. The other cases
    // cover a negative threshold, no listeners, an absent study file and an option that is not
    // accepted together with a study.
    const struct {
        QStringList Arguments;
        std::string MessagePart;
    } Cases[] = {
        {{"--study", Study, "--thresholds", "1,2,3"}, "3 values for 2 conditions"},
        {{"--study", Study, "--thresholds", "1,-2"}, "above 0"},
        {{"--study", Study, "--listeners", "0"}, "out of range"},
        {{"--study", Dir.path() + "/none.tvstudy"}, "the file does not exist"},
        {{"--study", Study, "--trials", "20"}, "unknown option '--trials'"},
    };
    for (const auto& C : Cases) {
        QProcess P;
        P.start(TONVIK_SIMULATE_BINARY, C.Arguments);
        ASSERT_TRUE(P.waitForFinished(30000));
        EXPECT_EQ(P.exitCode(), 2) << C.MessagePart;
        const std::string Err = P.readAllStandardError().toStdString();
        EXPECT_NE(Err.find("tonvik-simulate: "), std::string::npos) << Err;
        EXPECT_NE(Err.find(C.MessagePart), std::string::npos) << Err;
    }
}

} // namespace
