/*
 * Feeds event logs, typed in the tests or read from a fixture, to AnalyseEventLog and checks what
 * the report functions make of the TAnalysedFile it returns: plot names, summary text, the tests
 * and trials tables, JSON and drawn plots. It works in memory and does not start the tool. For the
 * exact comparison, CsvRecords splits a table into fields, ReadBack turns a field into a double
 * and ExpectExactly holds that against the value in the analysis, with an empty field standing for
 * a number that does not exist.
 */
#include "TonvikResultsReport.h"

#include "KEP_ResultsStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// PrintableText turns a control character into a visible escape with upper-case hex digits: ESC
// [2J becomes the plain characters \x1B[2J, which a terminal shows and does not act on. Letters
// outside ASCII, such as the two UTF-8 bytes C3 B6, pass through unchanged.
TEST(TonvikResultsReport, TerminalTextCannotCarryControlSequences) {
    struct TCase {
        std::string In, Out;
    };
    // One literal is split in two because a C++ hex escape takes in all hex digits that follow it,
    // so \x9b31 would be read as a single number. The bytes C2 9B are valid UTF-8 for U+009B and
    // get escaped; a lone 9B is not valid UTF-8 and is taken as a Windows-1252 character.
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
    // The false before the options is the all-tests switch. With it off a training test is still
    // analysed and kept in F.Tests, but is not selected for the tables.
    const TAnalysedFile F = AnalyseEventLog("/data/Test-2026-12-22-14-3.TVK", true,
                                            ResultsFileNameDate("Test-2026-12-22-14-3.TVK"), Lines, false, O);
    ASSERT_EQ(F.Tests.size(), 1u);
    // The folder /data/ is dropped and the file's extension kept, so two inputs that differ in
    // extension alone get different plot names.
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
    // The log is joined again with CR LF so that it can be cut at any byte, even between a CR and
    // its LF.
    std::string Text;
    for (const std::string& L : Full) Text += L + "\r\n";
    // A missing or tiny fixture would leave the loop below with next to nothing to cut, and it
    // would pass without testing much.
    ASSERT_GT(Text.size(), 500u);
    TResultsToolOptions O;
    O.AllTests = true;
    // The analysis runs once for each byte of the log, more than 500 times, so the costly
    // bootstrap is switched off.
    O.Estimate.BootstrapRuns = 0;
    // The range includes both ends: Cut 0 is an empty log and Cut equal to the size is the whole
    // one.
    for (std::size_t Cut = 0; Cut <= Text.size(); ++Cut) {
        const TAnalysedFile F = AnalyseEventLog("Test-2026-12-22-4-36-3.TVK", true,
                                                ResultsFileNameDate("Test-2026-12-22-4-36-3.TVK"),
                                                SplitLogLines(Text.substr(0, Cut)), O.AllTests, O.Estimate);
        EXPECT_FALSE(TestSummaryText(F, O).empty());
        const std::string Csv = TestsCsv({F});
        std::size_t Selected = 0;
        for (const TAnalysedTest& T : F.Tests) Selected += T.Selected;
        // One line per selected test plus the header. The count would also be off if a field
        // carried a raw line feed.
        EXPECT_EQ(static_cast<std::size_t>(std::count(Csv.begin(), Csv.end(), '\n')), Selected + 1) << Cut;
        // The result is not looked at; the call is there to show that the trial table can be built
        // from every cut.
        TrialsCsv({F});
        QJsonParseError Error{};
        QJsonDocument::fromJson(QByteArray::fromStdString(ResultsJson({F}, {}, O)), &Error);
        EXPECT_EQ(Error.error, QJsonParseError::NoError) << Cut;
        // Plots are drawn at cuts 0, 37, 74 and so on, a sample that keeps the running time down.
        if (Cut % 37 == 0) {
            for (const TAnalysedTest& T : F.Tests) {
                const QImage Image = RenderStaircasePlot(PlotContentOf(F, T, O.Primary), 400, 300);
                EXPECT_EQ(Image.size(), QSize(400, 300));
            }
        }
    }
}

} // namespace

namespace {

// RFC 4180 records with quoted fields, enough to read the tool's own tables back.
std::vector<std::vector<std::string>> CsvRecords(const std::string& Text) {
    // Starting with one empty record keeps Rows.back() valid for the first field.
    std::vector<std::vector<std::string>> Rows(1);
    std::string Field;
    bool Quoted = false;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (Quoted) {
            // Inside quotes a doubled quote stands for one quote character, so "a""b" reads as
            // a"b. This case has to come before the plain closing quote, which would otherwise end
            // the field too early.
            if (C == '"' && I + 1 < Text.size() && Text[I + 1] == '"')
                Field += '"', ++I;
            else if (C == '"')
                Quoted = false;
            else
                Field += C;
        } else if (C == '"') {
            Quoted = true;
        } else if (C == ',') {
            Rows.back().push_back(Field), Field.clear();
        } else if (C == '\r') {
            // CR ends the field and the record and opens the next one. The LF after it is skipped
            // unseen, so the reader relies on CR LF line ends.
            Rows.back().push_back(Field), Field.clear();
            Rows.emplace_back();
            ++I; // LF
        } else {
            Field += C;
        }
    }
    // The final CR LF has opened a record that never gets a field. A text without that line end
    // would lose its last record here.
    Rows.pop_back(); // after the last CR LF
    return Rows;
}

// Reads with from_chars, which ignores the locale, and demands that the whole field is used up, so
// "1.5x" fails. An empty field becomes NaN, the reader's sign for no value.
double ReadBack(const std::string& Field) {
    if (Field.empty()) return std::nan("");
    double V = 0;
    const auto R = std::from_chars(Field.data(), Field.data() + Field.size(), V);
    EXPECT_TRUE(R.ec == std::errc() && R.ptr == Field.data() + Field.size()) << Field;
    return V;
}

// NaN does not equal itself, so a missing value needs its own branch. An infinite value is
// expected to be missing in the output as well.
void ExpectExactly(double Written, double Expected, const std::string& What) {
    if (std::isnan(Expected) || std::isinf(Expected))
        EXPECT_TRUE(std::isnan(Written)) << What << ": " << Written; // empty field or null
    else
        EXPECT_EQ(Written, Expected) << What;
}

// Every number of every table reads back to the very double the analysis computed.
TEST(TonvikResultsReport, TablesCarryEveryDigit) {
    std::vector<std::string> Lines = {"14:00:00 - Full test started",
                                      "14:00:01 - Program: Tonvik 0.2.0; Volume: -12.3456789 dB"};
    // d as typed with many digits (a hand-made log): the trial tables keep them all.
    double D = 10.0 / 3.0;
    const std::string Pattern = "cccwccccwcccscwccwcc";
    for (std::size_t I = 0; I < Pattern.size(); ++I) {
        const char* Word = Pattern[I] == 'c' ? "Correct" : Pattern[I] == 'w' ? "Wrong" : "Skipped";
        char Text[40];
        // Seventeen significant digits are enough for any double to survive the way to text and
        // back.
        std::snprintf(Text, sizeof Text, "%.17g", D);
        Lines.push_back("14:00:" + std::to_string(10 + I) + " - Trial " + std::to_string(I + 1) + ": " +
                        Word + " (" + Text + ")");
        // Starting from 10/3, three correct answers give 2.5, 1.875 and 1.40625, and the wrong
        // fourth answer lifts d to about 4.36.
        D *= Pattern[I] == 'c' ? 0.75 : Pattern[I] == 'w' ? 3.1 : 1.6;
    }
    TResultsToolOptions O;
    O.Estimate.BootstrapRuns = 60;
    O.Estimate.PointProbability = 0.75;
    const TAnalysedFile F = AnalyseEventLog("x.log", false, {}, Lines, false, O.Estimate);
    ASSERT_EQ(F.Tests.size(), 1u);
    const TAnalysedTest& T = F.Tests[0];
    const TThresholdReport& R = T.Report;
    // Without a valid fit and a finite slope limit many comparisons below would shrink to empty
    // against empty and prove little.
    ASSERT_TRUE(R.MaximumLikelihood.Valid());
    ASSERT_TRUE(std::isfinite(R.SlopeEstimate.Interval95.High));

    struct TColumn {
        std::string Name;
        double Value;
    };
    std::vector<TColumn> Columns = {{"percent_correct", R.PercentCorrect},
                                    {"slope", R.SlopeEstimate.Value},
                                    {"point_p", 0.75},
                                    {"log_likelihood", R.LogLikelihood},
                                    {"volume_db", -12.3456789}};
    const std::pair<const char*, const TThresholdEstimate*> Estimates[] = {{"geomean", &R.GeometricMean},
                                                                           {"revmean", &R.ReversalMean},
                                                                           {"ml", &R.MaximumLikelihood},
                                                                           {"point", &R.AtPoint}};
    // Each prefix yields five column names, for example ml_db, ml_low68, ml_high68, ml_low95 and
    // ml_high95.
    for (const auto& [Prefix, E] : Estimates) {
        const std::string P = Prefix;
        Columns.push_back({P + "_db", E->Value});
        Columns.push_back({P + "_low68", E->Interval68.Low});
        Columns.push_back({P + "_high68", E->Interval68.High});
        Columns.push_back({P + "_low95", E->Interval95.Low});
        Columns.push_back({P + "_high95", E->Interval95.High});
    }
    // Two of the four slope limits are compared in the CSV; the JSON loop further down covers all
    // four.
    Columns.push_back({"slope_low68", R.SlopeEstimate.Interval68.Low});
    Columns.push_back({"slope_high95", R.SlopeEstimate.Interval95.High});

    const auto Tests = CsvRecords(TestsCsv({F}));
    ASSERT_EQ(Tests.size(), 2u);
    // Looks a field up by its header name, so the order of columns is free. An unknown name is
    // recorded as a failure and gives an empty field.
    auto At = [&](const std::vector<std::vector<std::string>>& Rows, std::size_t Row,
                  const std::string& Name) {
        const auto It = std::find(Rows[0].begin(), Rows[0].end(), Name);
        EXPECT_NE(It, Rows[0].end()) << Name;
        return It == Rows[0].end() ? std::string()
                                   : Rows[Row][static_cast<std::size_t>(It - Rows[0].begin())];
    };
    for (const TColumn& C : Columns) ExpectExactly(ReadBack(At(Tests, 1, C.Name)), C.Value, C.Name);

    const auto Trials = CsvRecords(TrialsCsv({F}));
    ASSERT_EQ(Trials.size(), Pattern.size() + 1);
    for (std::size_t I = 0; I < Pattern.size(); ++I)
        ExpectExactly(ReadBack(At(Trials, I + 1, "d_db")), T.Record.Trials[I].Difference, "d_db");

    const QJsonObject JTest = QJsonDocument::fromJson(QByteArray::fromStdString(ResultsJson({F}, {}, O)))
                                  .object()["files"]
                                  .toArray()[0]
                                  .toObject()["tests"]
                                  .toArray()[0]
                                  .toObject();
    const QJsonObject Es = JTest["estimates"].toObject();
    // A null stands for no value. A key that is absent altogether is undefined, not null, and
    // reads as 0, so it does not pass for a missing number.
    auto Json = [](const QJsonValue& V) { return V.isNull() ? std::nan("") : V.toDouble(); };
    const std::pair<const char*, const TThresholdEstimate*> JsonEstimates[] = {
        {"geometric_mean", &R.GeometricMean},
        {"reversal_mean", &R.ReversalMean},
        {"maximum_likelihood", &R.MaximumLikelihood},
        {"at_point", &R.AtPoint},
        {"slope", &R.SlopeEstimate}};
    for (const auto& [Name, E] : JsonEstimates) {
        const QJsonObject J = Es[Name].toObject();
        // An entry with a plain "value" key is read from there, the others from "value_db".
        ExpectExactly(Json(J[J.contains("value") ? "value" : "value_db"]), E->Value, Name);
        ExpectExactly(Json(J["low68"]), E->Interval68.Low, Name);
        ExpectExactly(Json(J["high68"]), E->Interval68.High, Name);
        ExpectExactly(Json(J["low95"]), E->Interval95.Low, Name);
        ExpectExactly(Json(J["high95"]), E->Interval95.High, Name);
    }
    ExpectExactly(Json(JTest["percent_correct"]), R.PercentCorrect, "percent_correct");
    ExpectExactly(Json(JTest["program"].toObject()["volume_db"]), -12.3456789, "volume_db");
    const QJsonArray List = JTest["trial_list"].toArray();
    // The lengths must agree before the loop uses the JSON index on the analysed trials.
    ASSERT_EQ(List.size(), static_cast<qsizetype>(Pattern.size()));
    for (qsizetype I = 0; I < List.size(); ++I)
        ExpectExactly(Json(List[I].toObject()["d_db"]),
                      T.Record.Trials[static_cast<std::size_t>(I)].Difference, "trial_list d_db");
}

} // namespace
