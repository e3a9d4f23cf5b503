/*
 * Turns the study part of analysed tests into output: extra columns and a JSON member for each
 * test, and a table, CSV and JSON for the pooled conditions. StudyThresholds picks the usable
 * tests and flattens them into one record per run. The Condition functions work at a later stage,
 * on summaries already grouped by study, condition and listener, and only format them. The
 * per-test writers append to a row or object the caller has opened, while the Condition functions
 * build a whole document and return it.
 */
#include "TonvikResultsStudy.h"

#include "TonvikResultsPlot.h"
#include "TonvikResultsText.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

constexpr int Digits = 4;

// A value that formats to empty text becomes "-", so the sentences and brackets of the terminal
// table never have a gap.
std::string Num(double V) {
    const std::string T = FormatReadable(V, Digits);
    return T.empty() ? "-" : T;
}

// Six digits, two more than the terminal table shows.
void JsonNumberOrNull(TResultsJsonWriter& W, const char* Key, double V) {
    W.Key(Key);
    W.Number(V, Digits + 2);
}

// A negative count means the value was not recorded and becomes null; 0 is written as a real
// number.
void JsonCount(TResultsJsonWriter& W, const char* Key, int V) {
    W.Key(Key);
    if (V < 0)
        W.Null();
    else
        W.Integer(V);
}

// The unit is chosen before rounding: 2500 is divided to 2.5 and labelled kHz, while 999 stays in
// Hz. The finite check comes first because NaN would fail the comparison and infinity would pass
// it.
std::string FrequencyText(double Hz) {
    if (!std::isfinite(Hz)) return "-";
    return Hz >= 1000 ? FormatReadable(Hz / 1000, 4) + " kHz" : FormatReadable(Hz, 4) + " Hz";
}

} // namespace

// Writes no row end, since these are columns in the middle of the caller's header. Their number
// and order must match StudyCsvFields.
void StudyCsvHeader(TResultsCsvWriter& W) {
    for (const char* H : {"study", "listener", "condition", "order_place"}) W.Text(H);
}

void StudyCsvFields(TResultsCsvWriter& W, const TStudyRecord& S) {
    if (!S.Present) {
        // One empty field for each name in StudyCsvHeader, so the columns that follow stay aligned
        // for tests outside a study.
        for (int I = 0; I < 4; ++I) W.Empty();
        return;
    }
    W.Text(S.Name);
    for (const int V : {S.Listener, S.Condition, S.OrderPlace})
        if (V < 0)
            W.Empty();
        else
            W.Integer(V);
}

// The key is written even without a study, with null as its value, so readers find the same
// members on every test. The caller must have an object open.
void StudyJsonMember(TResultsJsonWriter& W, const TStudyRecord& S) {
    W.Key("study");
    if (!S.Present) {
        W.Null();
        return;
    }
    W.BeginObject();
    W.Key("name");
    W.String(S.Name);
    JsonCount(W, "listener", S.Listener);
    JsonCount(W, "condition", S.Condition);
    JsonCount(W, "condition_count", S.ConditionCount);
    JsonCount(W, "order_place", S.OrderPlace);
    JsonCount(W, "order_count", S.OrderCount);
    JsonNumberOrNull(W, "frequency_hz", S.FrequencyHz);
    JsonNumberOrNull(W, "bandwidth", S.Bandwidth);
    W.EndObject();
}

// Gives one entry per run in file and test order, so a listener who repeated a condition appears
// several times; nothing is averaged here. P selects which estimator's value becomes the
// threshold.
std::vector<TStudyThreshold> StudyThresholds(const std::vector<TAnalysedFile>& Files, TPrimaryEstimate P) {
    std::vector<TStudyThreshold> Out;
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests) {
            const TTestRecord& R = T.Record;
            // All four conditions must hold: an unfinished run is dropped even if it has an
            // estimate, and so is a completed one without an estimate.
            if (!T.Selected || !T.Estimated || !R.Completed || !R.Study.Present) continue;
            TStudyThreshold S;
            S.Study = R.Study.Name;
            S.Listener = R.Study.Listener;
            S.Condition = R.Study.Condition;
            // Frequency and bandwidth come from the test's own record, not from the copies in its
            // study record.
            S.FrequencyHz = R.FrequencyHz;
            S.Bandwidth = R.Bandwidth;
            // The study's signal name wins; the test's own is the fallback when the study gives
            // none.
            S.Signal = R.Study.Signal.empty() ? R.Signal : R.Study.Signal;
            S.Threshold = PrimaryEstimateOf(T.Report, P).Value;
            Out.push_back(S);
        }
    return Out;
}

std::string ConditionTableText(const std::vector<TStudySummary>& Studies) {
    std::string S;
    if (Studies.empty()) return "No completed study test among the inputs.\n";
    for (const TStudySummary& Study : Studies) {
        S += "Study: " + Study.Study + "\n";
        for (const TConditionSummary& C : Study.Conditions) {
            S += "  Condition " + std::to_string(C.Condition) + ": " + FrequencyText(C.FrequencyHz) +
                 ", bandwidth " + Num(C.Bandwidth) + ", " +
                 (C.Signal.empty() ? "signal not logged" : C.Signal) + "\n";
            for (const TConditionListener& L : C.Listeners) {
                S += "    listener " + std::to_string(L.Listener) + ": " + Num(L.Threshold) + " dB";
                // With a single run the threshold is that run's own value, so the note on
                // averaging is left out.
                if (L.Runs > 1) S += " (geometric mean of " + std::to_string(L.Runs) + " runs)";
                S += "\n";
            }
            S += "    median of " + std::to_string(C.Listeners.size()) + " listener" +
                 (C.Listeners.size() == 1 ? "" : "s") + ": " + Num(C.Median) + " dB";
            // This one end decides for both intervals, so all four ends must be set or unset
            // together.
            if (std::isfinite(C.Interval95.Low))
                S += "  68 % [" + Num(C.Interval68.Low) + ", " + Num(C.Interval68.High) + "]  95 % [" +
                     Num(C.Interval95.Low) + ", " + Num(C.Interval95.High) + "]";
            else
                S += "  (no interval: fewer than two listeners)";
            S += "\n";
        }
        if (Study.LeftOut > 0)
            S += "  " + std::to_string(Study.LeftOut) + " run(s) left out: no threshold could be estimated\n";
    }
    return S;
}

// Two kinds of row share one table, told apart by the "row" column: one per listener, then one
// "median" row closing each condition. Both must fill all 14 columns: 6 from Head, then 3 values
// and 5 empties for a listener, or 2 empties, 5 numbers and the listener count for the median.
std::string ConditionCsv(const std::vector<TStudySummary>& Studies) {
    TResultsCsvWriter W;
    for (const char* H : {"study", "condition", "frequency_hz", "bandwidth", "signal", "row", "listener",
                          "runs", "threshold_db", "low68", "high68", "low95", "high95", "listeners"})
        W.Text(H);
    W.EndRow();
    for (const TStudySummary& Study : Studies)
        for (const TConditionSummary& C : Study.Conditions) {
            // Writes the six leading fields and leaves the row open; the caller adds the other
            // eight and ends it.
            const auto Head = [&](const char* Row) {
                W.Text(Study.Study);
                W.Integer(C.Condition);
                W.Number(C.FrequencyHz);
                W.Number(C.Bandwidth);
                W.Text(C.Signal);
                W.Text(Row);
            };
            for (const TConditionListener& L : C.Listeners) {
                Head("listener");
                W.Integer(L.Listener);
                W.Integer(L.Runs);
                W.Number(L.Threshold);
                for (int I = 0; I < 5; ++I) W.Empty();
                W.EndRow();
            }
            Head("median");
            W.Empty();
            W.Empty();
            W.Number(C.Median);
            W.Number(C.Interval68.Low);
            W.Number(C.Interval68.High);
            W.Number(C.Interval95.Low);
            W.Number(C.Interval95.High);
            W.Integer(static_cast<long long>(C.Listeners.size()));
            W.EndRow();
        }
    return W.Result();
}

// Nests studies, conditions and listeners, so the median and intervals stand once on the
// condition, with no "row" marker as in the CSV. Each Key must be followed by exactly one value,
// and each Begin needs its End at the same level. No studies gives an empty array.
std::string ConditionJson(const std::vector<TStudySummary>& Studies) {
    TResultsJsonWriter W;
    W.BeginObject();
    W.Key("studies");
    W.BeginArray();
    for (const TStudySummary& Study : Studies) {
        W.BeginObject();
        W.Key("name");
        W.String(Study.Study);
        W.Key("left_out");
        W.Integer(Study.LeftOut);
        W.Key("conditions");
        W.BeginArray();
        for (const TConditionSummary& C : Study.Conditions) {
            W.BeginObject();
            W.Key("condition");
            W.Integer(C.Condition);
            JsonNumberOrNull(W, "frequency_hz", C.FrequencyHz);
            JsonNumberOrNull(W, "bandwidth", C.Bandwidth);
            W.Key("signal");
            W.String(C.Signal);
            W.Key("listeners");
            W.BeginArray();
            for (const TConditionListener& L : C.Listeners) {
                W.BeginObject();
                W.Key("listener");
                W.Integer(L.Listener);
                W.Key("runs");
                W.Integer(L.Runs);
                JsonNumberOrNull(W, "threshold_db", L.Threshold);
                W.EndObject();
            }
            W.EndArray();
            JsonNumberOrNull(W, "median_db", C.Median);
            JsonNumberOrNull(W, "low68", C.Interval68.Low);
            JsonNumberOrNull(W, "high68", C.Interval68.High);
            JsonNumberOrNull(W, "low95", C.Interval95.Low);
            JsonNumberOrNull(W, "high95", C.Interval95.High);
            W.EndObject();
        }
        W.EndArray();
        W.EndObject();
    }
    W.EndArray();
    W.EndObject();
    return W.Result() + "\n";
}

std::string StudyPlotFileName(const TStudySummary& Study, TPlotFormat Format) {
    std::string Name = "study-";
    // Works byte by byte with explicit ASCII ranges, so the result does not depend on the locale.
    // "A b/1" becomes "study-A_b_1", and a UTF-8 letter of two bytes becomes two underscores.
    for (const char C : Study.Study)
        Name += ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
                 C == '_')
                    ? C
                    : '_';
    return Name + "." + PlotExtension(Format);
}
