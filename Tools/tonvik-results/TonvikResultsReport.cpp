/*
 * Turns analysed tests into the tool's outputs: the summary for people, two CSV tables, a JSON
 * document and the contents of the plots. The functions build their result in memory and return
 * it; writing it out is left to the caller. The outputs share the small helpers for a test's kind,
 * start, end, notes and bound, so a change in one of these shows in several outputs at once.
 * Pooled estimates travel as TAnalysedTest like single tests, and the tables and the JSON pair
 * them with an otherwise empty TAnalysedFile because they belong to no one file.
 */
#include "TonvikResultsReport.h"

#include "TonvikResultsStudy.h"

#include "TonvikResultsCsv.h"
#include "TonvikResultsJson.h"
#include "TonvikResultsStudy.h"
#include "TonvikResultsText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Digits of estimates and intervals in the summary for people (d itself is logged with 4
// significant digits); the tables carry every digit (the shortest text that reads back exactly).
constexpr int EstimateDigits = 4;

// PooledFrom is looked at first: a pooled test also has a Record.Kind, which would otherwise name
// it "full" or "training".
const char* KindWord(const TAnalysedTest& T) {
    if (!T.PooledFrom.empty()) return "pooled";
    return T.Record.Kind == TTestKind::tkFull ? "full" : "training";
}

// The log's word for the answer, in lower case as the tables write it ("correct").
std::string AnswerWord(TTrialAnswer A) {
    std::string Word(TrialAnswerWord(A));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char& Ch : Word) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    return Word;
}

// Prefers the time formatted from the parsed second of the day; when that gives no text, the log's
// own wording is shown instead.
std::string StartTime(const TTestRecord& R) {
    const std::string T = SecondOfDayText(R.StartSecondOfDay);
    return T.empty() ? R.StartTimeText : T;
}

// The end of the test is the results file's moment only for the test the file was written for:
// the last completed full test of the file.
bool EndsAtFileTime(const TAnalysedFile& F, const TAnalysedTest& T) {
    // A date taken from anything but the file's name does not count as the end of a test. Example:
    // with completed full tests 1 and 3 and a training test 4, test 3 ends at the file's time;
    // test 1 does not, since test 3 follows it.
    if (!F.Date.FromName || !T.Record.Completed || T.Record.Kind != TTestKind::tkFull) return false;
    for (const TAnalysedTest& Other : F.Tests)
        if (Other.Index > T.Index && Other.Record.Completed && Other.Record.Kind == TTestKind::tkFull)
            return false;
    return true;
}

// Joins the test's own notes and those of its estimates with "; ", the latter under the estimate's
// name: a note "a" and a maximum likelihood note "b" give "a; maximum likelihood: b". Notes of the
// estimates are taken only from a test that was estimated.
std::string JoinNotes(const TAnalysedTest& T) {
    std::string S;
    for (const std::string& N : T.Notes) S += (S.empty() ? "" : "; ") + N;
    auto Add = [&](const char* Name, const TThresholdEstimate& E) {
        if (!E.Note.empty()) S += (S.empty() ? "" : "; ") + std::string(Name) + ": " + E.Note;
    };
    if (T.Estimated) {
        Add("geometric mean", T.Report.GeometricMean);
        Add("reversal mean", T.Report.ReversalMean);
        Add("maximum likelihood", T.Report.MaximumLikelihood);
        // A slope that was fixed by choice is no remark worth repeating. The comparison is with
        // the exact text, so a new wording of that note must be changed here too, or it turns up
        // in the notes of such tests.
        if (T.Report.SlopeEstimate.Note != "fixed, not fitted") Add("slope", T.Report.SlopeEstimate);
        Add("point", T.Report.AtPoint);
    }
    return S;
}

// An empty text from FormatReadable becomes "-", so a column of the summary is never blank.
std::string Num(double V, int Digits = EstimateDigits) {
    const std::string S = FormatReadable(V, Digits);
    return S.empty() ? "-" : S;
}

// One-sided intervals (every answer alike) end at 0 or at infinity.
std::string IntervalText(const TInterval& I) {
    // An interval with an unknown end, or with an end at the infinity of the wrong side, has
    // nothing to show and becomes "-". An infinite High is a valid open end and reads "inf".
    if (std::isnan(I.Low) || std::isnan(I.High) || I.Low == INFINITY || I.High == -INFINITY) return "-";
    return Num(I.Low) + " .. " + (I.High == INFINITY ? std::string("inf") : Num(I.High));
}

// Left-aligned in Width columns, and at least one space after a text that fills them.
std::string Pad(std::string S, std::size_t Width) {
    // With Width 12, a text of 5 characters gets 7 spaces, and one of 12 or more gets a single
    // space, which shifts the rest of its line instead of running two columns together. The width
    // is counted in bytes.
    S.append(S.size() < Width ? Width - S.size() : 1, ' ');
    return S;
}

std::string EstimateLine(const char* Name, const TThresholdEstimate& E) {
    // The widths 26, 12 and 20 are repeated in the heading lines of TestSummaryText and
    // PooledSummaryText; change them together or the columns no longer line up.
    std::string L = "    " + Pad(Name, 26) + Pad(Num(E.Value), 12) + Pad(IntervalText(E.Interval68), 20) +
                    IntervalText(E.Interval95);
    return L + "\n";
}

// Maximum likelihood is also the answer for a value outside the enumeration, as the return after
// the switch catches whatever has no case of its own.
const char* PrimaryName(TPrimaryEstimate P) {
    switch (P) {
    case TPrimaryEstimate::peGeometricMean:
        return "Geometric mean";
    case TPrimaryEstimate::peReversalMean:
        return "Reversal mean";
    case TPrimaryEstimate::peMaximumLikelihood:
        break;
    }
    return "Maximum likelihood";
}

} // namespace

// Makes text from logs and file names fit for a terminal: control characters are written out as
// \xNN, so they can neither move the cursor nor start an escape sequence. Line breaks and tabs are
// control characters as well, which keeps a value on its line. A backslash already in the text
// stays as it is, so the result cannot be turned back with certainty.
std::string PrintableText(const std::string& Text) {
    const std::string U = TextAsUtf8(Text);
    std::string Out;
    char Buf[8];
    for (std::size_t I = 0; I < U.size(); ++I) {
        const auto C = static_cast<unsigned char>(U[I]);
        if (C < 0x20 || C == 0x7F) {
            std::snprintf(Buf, sizeof(Buf), "\\x%02X", C);
            // The controls U+0080 to U+009F take two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F.
            // The pair is written as one code: C2 85 becomes \x85.
            Out += Buf;
        } else if (C == 0xC2 && I + 1 < U.size() && static_cast<unsigned char>(U[I + 1]) >= 0x80 &&
                   static_cast<unsigned char>(U[I + 1]) <= 0x9F) {
            std::snprintf(Buf, sizeof(Buf), "\\x%02X", static_cast<unsigned char>(U[I + 1]));
            Out += Buf;
            // The second byte has been written out with the first and must not be visited again.
            ++I;
        } else {
            Out += static_cast<char>(C);
        }
    }
    return Out;
}

// One block per file: its heading, the log's notes, then the tests in their stored order. Tests
// that were not selected are not left out but shrink to one bracketed line, so the reader sees
// that they exist.
std::string TestSummaryText(const TAnalysedFile& F, const TResultsToolOptions& O) {
    std::string S = "== " + PrintableText(F.Path) + " (" + (F.Results ? "results file" : "event log");
    if (F.Date.Known)
        S += std::string(F.Date.FromName ? ", written " : ", modified ") + DateText(F.Date) + " " +
             TimeOfDayText(F.Date);
    S += ")\n";
    if (F.Tests.empty()) S += "  no test in this log\n";
    // The parser's remarks on the log as a whole (abandoned tests, lines it could not place).
    constexpr std::size_t ShownNotes = 3;
    // Of five notes, three are shown and the line after the loop counts the other 2. The JSON
    // document carries them all.
    for (std::size_t I = 0; I < F.LogNotes.size() && I < ShownNotes; ++I)
        S += "  Log note: " + PrintableText(F.LogNotes[I]) + "\n";
    if (F.LogNotes.size() > ShownNotes)
        S += "  (" + std::to_string(F.LogNotes.size() - ShownNotes) + " more log notes)\n";
    for (const TAnalysedTest& T : F.Tests) {
        const TTestRecord& R = T.Record;
        std::string Head = "Test " + std::to_string(T.Index) + ": " +
                           (R.Kind == TTestKind::tkFull ? "full test" : "training");
        Head += R.Kind == TTestKind::tkFull ? (R.Completed ? ", completed" : ", not completed") : "";
        if (R.CarriedOver) Head += ", carried over or abandoned";
        const std::string Start = StartTime(R);
        if (!Start.empty()) Head += ", started " + PrintableText(Start);
        if (EndsAtFileTime(F, T)) Head += ", ended " + DateText(F.Date) + " " + TimeOfDayText(F.Date);
        // A percentage that is not finite is read as "no answers". The value is used before the
        // check of Selected, so the report's percentage must be filled in for unselected tests
        // too.
        const std::string Correct = std::isfinite(T.Report.PercentCorrect)
                                        ? Num(T.Report.PercentCorrect, 3) + " % correct"
                                        : "no answers";
        if (!T.Selected) {
            S += "  [" + Head + ": " + std::to_string(R.Trials.size()) + " trials, " + Correct +
                 "; not estimated, --all includes it]\n";
            continue;
        }
        S += "  " + Head + "\n";
        if (R.Survey.Present)
            S += "    Listener:  setup " +
                 (R.Survey.Setup.empty() ? std::string("-") : "\"" + PrintableText(R.Survey.Setup) + "\"") +
                 ", gender " + (R.Survey.Gender.empty() ? "-" : PrintableText(R.Survey.Gender)) + ", age " +
                 (R.Survey.Age.empty() ? "-" : PrintableText(R.Survey.Age)) + "\n";
        else
            S += "    Listener:  no survey\n";
        S += "    Signal:    " + (R.Signal.empty() ? std::string("-") : PrintableText(R.Signal)) + "\n";
        S += "    Trials:    " + std::to_string(R.Trials.size()) + " (" + std::to_string(T.Report.Answered) +
             " answered, " + std::to_string(T.Report.Skipped) + " skipped), " +
             std::to_string(T.Report.CorrectCount) + " correct (" +
             (std::isfinite(T.Report.PercentCorrect) ? Num(T.Report.PercentCorrect, 3) + " %"
                                                     : std::string("-")) +
             " of the answered)\n";
        // The entries of ReversalTrials count from 0 and are printed plus 1: entries 4 and 7
        // appear as "at trials 5, 8".
        S += "    Reversals: " + std::to_string(T.Report.ReversalTrials.size());
        if (!T.Report.ReversalTrials.empty()) {
            S += ", at trials";
            for (std::size_t I = 0; I < T.Report.ReversalTrials.size(); ++I)
                S += (I ? ", " : " ") + std::to_string(T.Report.ReversalTrials[I] + 1);
        }
        S += "\n";
        S += "    " + Pad("Estimates (dB)", 26) + Pad("value", 12) + Pad("68 % interval", 20) +
             "95 % interval\n";
        // The label carries the number set in the options, so the line tells how many trials the
        // mean was asked to cover. The temporary string behind c_str() lives until the whole
        // statement is done, which is long enough for the call.
        S += EstimateLine(("geometric mean, last " + std::to_string(O.Estimate.LastTrials)).c_str(),
                          T.Report.GeometricMean);
        S += EstimateLine(("reversal mean, last " + std::to_string(O.Estimate.ReversalCount)).c_str(),
                          T.Report.ReversalMean);
        S += EstimateLine("maximum likelihood", T.Report.MaximumLikelihood);
        // A probability that is NaN means no point was asked for, and the line is left out.
        if (!std::isnan(T.Report.PointProbability))
            S +=
                EstimateLine(("at P(correct) = " + Num(T.Report.PointProbability)).c_str(), T.Report.AtPoint);
        // The slope is printed apart from the table because it is not in dB. Its intervals are
        // added only when the lower 95 % end is finite.
        S += std::string("    Slope:     ") + Num(T.Report.Slope, 3) + " per unit of ln d" +
             (O.Estimate.FitSlope ? " (fitted" : " (fixed");
        if (std::isfinite(T.Report.SlopeEstimate.Interval95.Low))
            S += "; 68 %: " + IntervalText(T.Report.SlopeEstimate.Interval68) +
                 ", 95 %: " + IntervalText(T.Report.SlopeEstimate.Interval95);
        S += ")\n";
        const std::string Notes = JoinNotes(T);
        if (!Notes.empty()) S += "    Notes:     " + PrintableText(Notes) + "\n";
    }
    return S;
}

// Like TestSummaryText but for pooled tests, which have no file, listener or start time to show;
// the first note stands in the heading instead.
std::string PooledSummaryText(const std::vector<TAnalysedTest>& Pooled, const TResultsToolOptions& O) {
    std::string S;
    for (const TAnalysedTest& T : Pooled) {
        // front() needs at least one note: whoever builds a pooled test must give it one, and put
        // the text meant for this heading first.
        S += "== Pooled estimate " + std::to_string(T.Index) + ": " + PrintableText(T.Notes.front()) + "\n";
        S += "    Trials:    " + std::to_string(T.Record.Trials.size()) + " (" +
             std::to_string(T.Report.Answered) + " answered), " + std::to_string(T.Report.CorrectCount) +
             " correct\n";
        S += "    " + Pad("Estimates (dB)", 26) + Pad("value", 12) + Pad("68 % interval", 20) +
             "95 % interval\n";
        S += EstimateLine("geometric mean", T.Report.GeometricMean);
        S += EstimateLine("reversal mean", T.Report.ReversalMean);
        S += EstimateLine("maximum likelihood", T.Report.MaximumLikelihood);
        if (!std::isnan(T.Report.PointProbability))
            S +=
                EstimateLine(("at P(correct) = " + Num(T.Report.PointProbability)).c_str(), T.Report.AtPoint);
        S += EstimateLine(O.Estimate.FitSlope ? "slope (fitted)" : "slope (fixed)", T.Report.SlopeEstimate);
    }
    return S;
}

namespace {

// Writes five fields in the order of the header's groups, such as ml_db, ml_low68, ml_high68,
// ml_low95, ml_high95. A sixth field here would shift the columns after it for every estimate.
void CsvEstimate(TResultsCsvWriter& W, const TThresholdEstimate& E) {
    W.Number(E.Value);
    W.Number(E.Interval68.Low);
    W.Number(E.Interval68.High);
    W.Number(E.Interval95.Low);
    W.Number(E.Interval95.High);
}

// "upper" when the estimate is an upper bound (every answer right), "lower" for a lower bound.
std::string BoundWord(const TThresholdEstimate& E) {
    // The bound is recognised by words in the estimate's note. Every answer right puts the
    // threshold below the tested range, so the value is an upper bound. If the wording of the note
    // changes where it is made, the bound disappears from the CSV table, the JSON document and the
    // plots without any error.
    if (E.Note.find("below the tested range") != std::string::npos) return "upper";
    if (E.Note.find("above the tested range") != std::string::npos) return "lower";
    return {};
}

// Fills the six columns from program_version to crossfade_ms. Present is not asked: a test without
// a program record still writes its six fields, because a row must keep its full number of
// columns.
void CsvProgram(TResultsCsvWriter& W, const TProgramRecord& P) {
    W.Text(P.Version);
    W.Text(P.Driver);
    W.Number(P.SampleRateHz);
    W.Text(P.Output);
    W.Number(P.VolumeDb);
    W.Number(P.CrossfadeMs);
}

// The fields must come in exactly the order of the header in TestsCsv; nothing here checks it. A
// new column needs its name there and its field here at the same place.
void CsvTestRow(TResultsCsvWriter& W, const TAnalysedFile& F, const TAnalysedTest& T) {
    const TTestRecord& R = T.Record;
    W.Text(F.Path);
    W.Integer(T.Index);
    W.Text(KindWord(T));
    W.Bool(R.Completed);
    W.Bool(R.CarriedOver);
    W.Text(DateText(F.Date));
    W.Text(StartTime(R));
    W.Text(EndsAtFileTime(F, T) ? TimeOfDayText(F.Date) : std::string());
    W.Text(R.Survey.Setup);
    W.Text(R.Survey.Gender);
    W.Text(R.Survey.Age);
    W.Text(R.Signal);
    CsvProgram(W, R.Program);
    // The study's fields follow crossfade_ms directly, which is where TestsCsv puts their
    // headings.
    StudyCsvFields(W, R.Study);
    W.Integer(static_cast<long long>(R.Trials.size()));
    W.Integer(T.Report.Answered);
    W.Integer(T.Report.Skipped);
    W.Integer(T.Report.CorrectCount);
    W.Number(T.Report.PercentCorrect);
    CsvEstimate(W, T.Report.GeometricMean);
    CsvEstimate(W, T.Report.ReversalMean);
    CsvEstimate(W, T.Report.MaximumLikelihood);
    // This is the ml_bound column and speaks of the maximum likelihood estimate alone; the two
    // means have no such column.
    W.Text(BoundWord(T.Report.MaximumLikelihood));
    CsvEstimate(W, T.Report.SlopeEstimate);
    W.Number(T.Report.PointProbability);
    CsvEstimate(W, T.Report.AtPoint);
    W.Number(T.Report.LogLikelihood);
    W.Integer(static_cast<long long>(T.Report.ReversalTrials.size()));
    W.Text(JoinNotes(T));
    W.EndRow();
}

} // namespace

// One row per selected test, files in the order given, then one row per pooled estimate.
std::string TestsCsv(const std::vector<TAnalysedFile>& Files, const std::vector<TAnalysedTest>& Pooled) {
    TResultsCsvWriter W;
    for (const char* H : {"file",
                          "test",
                          "kind",
                          "completed",
                          "carried_over",
                          "date",
                          "start_time",
                          "end_time",
                          "setup",
                          "gender",
                          "age",
                          "signal",
                          "program_version",
                          "driver",
                          "sample_rate_hz",
                          "output",
                          "volume_db",
                          "crossfade_ms",
                          "trials",
                          "answered",
                          "skipped",
                          "correct",
                          "percent_correct",
                          "geomean_db",
                          "geomean_low68",
                          "geomean_high68",
                          "geomean_low95",
                          "geomean_high95",
                          "revmean_db",
                          "revmean_low68",
                          "revmean_high68",
                          "revmean_low95",
                          "revmean_high95",
                          "ml_db",
                          "ml_low68",
                          "ml_high68",
                          "ml_low95",
                          "ml_high95",
                          "ml_bound",
                          "slope",
                          "slope_low68",
                          "slope_high68",
                          "slope_low95",
                          "slope_high95",
                          "point_p",
                          "point_db",
                          "point_low68",
                          "point_high68",
                          "point_low95",
                          "point_high95",
                          "log_likelihood",
                          "reversals",
                          "notes"}) {
        W.Text(H);
        // The study's headings are slipped in after this column to match CsvTestRow. The
        // string_view makes this a comparison of the text; comparing the two pointers would not be
        // reliable.
        if (std::string_view(H) == "crossfade_ms") StudyCsvHeader(W);
    }
    W.EndRow();
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests)
            if (T.Selected) CsvTestRow(W, F, T);
    // Pooled rows need some file for the columns read from it. This one has no date and no tests,
    // and its path puts "pooled" in the file column.
    TAnalysedFile PooledFile;
    PooledFile.Path = "pooled";
    for (const TAnalysedTest& T : Pooled) CsvTestRow(W, PooledFile, T);
    return W.Result();
}

// Pooled tests are not taken here, since their trials already stand in the rows of the tests they
// came from.
std::string TrialsCsv(const std::vector<TAnalysedFile>& Files) {
    TResultsCsvWriter W;
    // Long form: one row per trial, the test's identifiers repeated on every row.
    for (const char* H : {"file", "test", "kind", "date", "setup", "gender", "age", "signal", "trial",
                          "answer", "correct", "d_db", "time", "reversal"})
        W.Text(H);
    W.EndRow();
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests) {
            if (!T.Selected) continue;
            // Reversal is read with the trial's index, so it must hold an entry for each trial of
            // the record.
            for (std::size_t I = 0; I < T.Record.Trials.size(); ++I) {
                const TTrialRecord& Tr = T.Record.Trials[I];
                W.Text(F.Path);
                W.Integer(T.Index);
                W.Text(KindWord(T));
                W.Text(DateText(F.Date));
                W.Text(T.Record.Survey.Setup);
                W.Text(T.Record.Survey.Gender);
                W.Text(T.Record.Survey.Age);
                W.Text(T.Record.Signal);
                W.Integer(Tr.Number);
                W.Text(AnswerWord(Tr.Answer));
                // A skipped trial leaves "correct" empty rather than 0, so the mean of the column
                // is the proportion right of the answered trials: 3 right, 1 wrong and 1 skipped
                // give 3 / 4 = 0.75, not 3 / 5.
                if (Tr.Answer == TTrialAnswer::taSkipped)
                    W.Empty();
                else
                    W.Integer(Tr.Answer == TTrialAnswer::taCorrect ? 1 : 0);
                W.Number(Tr.Difference);
                const std::string Time = SecondOfDayText(Tr.SecondOfDay);
                W.Text(Time.empty() ? Tr.TimeText : Time);
                W.Bool(T.Reversal[I]);
                W.EndRow();
            }
        }
    return W.Result();
}

namespace {

// Writes one estimate as a member of the object that is open in W. ValueKey is there for the
// slope, which is not in dB and so cannot go under "value_db".
void JsonEstimate(TResultsJsonWriter& W, const char* Name, const TThresholdEstimate& E,
                  const char* ValueKey = "value_db") {
    W.Key(Name);
    W.BeginObject();
    W.Key(ValueKey);
    W.Number(E.Value);
    W.Key("low68");
    W.Number(E.Interval68.Low);
    W.Key("high68");
    W.Number(E.Interval68.High);
    W.Key("low95");
    W.Number(E.Interval95.Low);
    W.Key("high95");
    W.Number(E.Interval95.High);
    // One-sided intervals: 0 below, and an open end above that JSON cannot write as a number.
    W.Key("open_above");
    // An end that is NaN, so no interval at all, compares unequal and gives false; the flag is
    // true for an open interval alone.
    W.Bool(E.Interval95.High == INFINITY);
    const std::string Bound = BoundWord(E);
    W.Key("bound");
    if (Bound.empty())
        W.Null();
    else
        W.String(Bound);
    W.Key("note");
    W.String(E.Note);
    W.EndObject();
}

// A test without a program record gets null here, unlike the CSV row, which has to keep its
// columns.
void JsonProgram(TResultsJsonWriter& W, const TProgramRecord& P) {
    W.Key("program");
    if (!P.Present) {
        W.Null();
        return;
    }
    W.BeginObject();
    W.Key("program");
    W.String(P.Program);
    W.Key("version");
    W.String(P.Version);
    W.Key("driver");
    W.String(P.Driver);
    W.Key("sample_rate_hz");
    W.Number(P.SampleRateHz);
    W.Key("output");
    W.String(P.Output);
    W.Key("volume_db");
    W.Number(P.VolumeDb);
    W.Key("crossfade_ms");
    W.Number(P.CrossfadeMs);
    W.Key("items");
    // The record's further items get an object of their own, so a key among them cannot clash with
    // the fixed keys above.
    W.BeginObject();
    for (const auto& [Key, Value] : P.Items) {
        W.Key(Key);
        W.String(Value);
    }
    W.EndObject();
    W.EndObject();
}

// An empty text becomes null, so a reader has one way to test for a missing value. A field that
// was recorded as empty can no longer be told from one that was not recorded.
void JsonText(TResultsJsonWriter& W, const char* Key, const std::string& Value) {
    W.Key(Key);
    if (Value.empty())
        W.Null();
    else
        W.String(Value);
}

// Writes one test as an object, single or pooled. Of the file it uses just the date and the list
// of tests, so a default TAnalysedFile is enough for a pooled test. There are two ways out, and
// each must close the object.
void JsonTest(TResultsJsonWriter& W, const TAnalysedFile& F, const TAnalysedTest& T) {
    const TTestRecord& R = T.Record;
    W.BeginObject();
    W.Key("test");
    W.Integer(T.Index);
    W.Key("kind");
    W.String(KindWord(T));
    W.Key("completed");
    W.Bool(R.Completed);
    W.Key("carried_over");
    W.Bool(R.CarriedOver);
    JsonText(W, "date", DateText(F.Date));
    JsonText(W, "start_time", StartTime(R));
    JsonText(W, "end_time", EndsAtFileTime(F, T) ? TimeOfDayText(F.Date) : std::string());
    W.Key("survey");
    if (!R.Survey.Present) {
        W.Null();
    } else {
        W.BeginObject();
        JsonText(W, "setup", R.Survey.Setup);
        JsonText(W, "gender", R.Survey.Gender);
        JsonText(W, "age", R.Survey.Age);
        W.EndObject();
    }
    JsonText(W, "signal", R.Signal);
    JsonProgram(W, R.Program);
    StudyJsonMember(W, R.Study);
    W.Key("trials");
    W.Integer(static_cast<long long>(R.Trials.size()));
    W.Key("answered");
    W.Integer(T.Report.Answered);
    W.Key("skipped");
    W.Integer(T.Report.Skipped);
    W.Key("correct");
    W.Integer(T.Report.CorrectCount);
    W.Key("percent_correct");
    W.Number(T.Report.PercentCorrect);
    W.Key("estimates");
    W.BeginObject();
    JsonEstimate(W, "geometric_mean", T.Report.GeometricMean);
    JsonEstimate(W, "reversal_mean", T.Report.ReversalMean);
    JsonEstimate(W, "maximum_likelihood", T.Report.MaximumLikelihood);
    JsonEstimate(W, "slope", T.Report.SlopeEstimate, "value");
    // Without a requested point both members are left out. The CSV table keeps the matching
    // columns in any case.
    if (!std::isnan(T.Report.PointProbability)) {
        JsonEstimate(W, "at_point", T.Report.AtPoint);
        W.Key("point_p");
        W.Number(T.Report.PointProbability);
    }
    W.EndObject();
    W.Key("log_likelihood");
    W.Number(T.Report.LogLikelihood);
    // This is the slope the report works with, as a bare number; the entry of the same name under
    // "estimates" has the intervals and the note.
    W.Key("slope");
    W.Number(T.Report.Slope);
    W.Key("reversal_trials");
    W.BeginArray();
    // These are positions in the trial list counted from 1, as in the summary: an entry 0 becomes
    // 1. The member "trial" in trial_list is the trial's recorded number.
    for (int Rv : T.Report.ReversalTrials) W.Integer(Rv + 1);
    W.EndArray();
    W.Key("notes");
    W.BeginArray();
    for (const std::string& N : T.Notes) W.String(N);
    W.EndArray();
    if (!T.PooledFrom.empty()) { // the pooled tests' trials are in their own entries
        W.Key("pooled_from");
        W.BeginArray();
        for (const std::string& Name : T.PooledFrom) W.String(Name);
        W.EndArray();
        // Closes the test's object here because the return passes by the EndObject at the end.
        W.EndObject();
        return;
    }
    W.Key("trial_list");
    W.BeginArray();
    for (std::size_t I = 0; I < R.Trials.size(); ++I) {
        const TTrialRecord& Tr = R.Trials[I];
        W.BeginObject();
        W.Key("trial");
        W.Integer(Tr.Number);
        W.Key("answer");
        W.String(AnswerWord(Tr.Answer));
        W.Key("d_db");
        W.Number(Tr.Difference);
        const std::string Time = SecondOfDayText(Tr.SecondOfDay);
        JsonText(W, "time", Time.empty() ? Tr.TimeText : Time);
        W.Key("reversal");
        W.Bool(T.Reversal[I]);
        W.EndObject();
    }
    W.EndArray();
    W.EndObject();
}

} // namespace

// The document holds the options, the files with their selected tests, the pooled estimates and
// the files that failed. The options are written along so a reader can see which settings, seed
// and number of bootstrap runs lie behind the estimates.
std::string ResultsJson(const std::vector<TAnalysedFile>& Files, const std::vector<TResultsFailure>& Failures,
                        const TResultsToolOptions& O, const std::vector<TAnalysedTest>& Pooled) {
    TResultsJsonWriter W;
    W.BeginObject();
    W.Key("options");
    W.BeginObject();
    W.Key("all_tests");
    W.Bool(O.AllTests);
    W.Key("last_trials");
    W.Integer(O.Estimate.LastTrials);
    W.Key("reversal_count");
    W.Integer(O.Estimate.ReversalCount);
    W.Key("lapse_rate");
    W.Number(O.Estimate.LapseRate);
    W.Key("fit_slope");
    W.Bool(O.Estimate.FitSlope);
    W.Key("fixed_slope");
    W.Number(O.Estimate.FixedSlope);
    W.Key("bootstrap_runs");
    W.Integer(O.Estimate.BootstrapRuns);
    W.Key("interval_method");
    W.String(O.Estimate.IntervalMethod == TIntervalMethod::imPivot ? "pivot" : "percentile");
    W.Key("seed");
    W.Integer(static_cast<long long>(O.Estimate.Seed));
    W.Key("point_p");
    W.Number(O.Estimate.PointProbability);
    W.Key("pool");
    W.String(O.Pool == TPoolMode::pmNone ? "none" : O.Pool == TPoolMode::pmAll ? "all" : "listener");
    W.EndObject();
    W.Key("files");
    W.BeginArray();
    // A file appears even when none of its tests was selected; its "tests" is then an empty array.
    for (const TAnalysedFile& F : Files) {
        W.BeginObject();
        W.Key("file");
        W.String(F.Path);
        W.Key("type");
        W.String(F.Results ? "results" : "log");
        JsonText(W, "date", DateText(F.Date));
        W.Key("log_notes");
        W.BeginArray();
        for (const std::string& N : F.LogNotes) W.String(N);
        W.EndArray();
        W.Key("tests");
        W.BeginArray();
        for (const TAnalysedTest& T : F.Tests)
            if (T.Selected) JsonTest(W, F, T);
        W.EndArray();
        W.EndObject();
    }
    W.EndArray();
    W.Key("pooled");
    W.BeginArray();
    // JsonTest never writes the path, so unlike in TestsCsv the file needs no name.
    TAnalysedFile PooledFile;
    for (const TAnalysedTest& T : Pooled) JsonTest(W, PooledFile, T);
    W.EndArray();
    W.Key("failures");
    W.BeginArray();
    for (const TResultsFailure& Fl : Failures) {
        W.BeginObject();
        W.Key("file");
        W.String(Fl.Path);
        W.Key("message");
        W.String(Fl.Message);
        W.EndObject();
    }
    W.EndArray();
    W.EndObject();
    return W.Result();
}

namespace {

// The listener and the signal in words: "HD 600, open; Male, 33; Pink noise".
std::string ListenerAndSignal(const TTestRecord& R) {
    std::string S;
    auto Add = [&](const std::string& Part, const char* Separator) {
        // An empty part adds neither text nor separator, so no "; " is left hanging at the start
        // or in the middle.
        if (!Part.empty()) S += (S.empty() ? "" : Separator) + Part;
    };
    Add(R.Survey.Setup, "; ");
    std::string Who = R.Survey.Gender;
    // The word "age" is put in only when there is no gender before it: "Male, 33" but "age 33".
    if (!R.Survey.Age.empty()) Who += (Who.empty() ? "age " : ", ") + R.Survey.Age;
    Add(Who, "; ");
    // This has to come before the signal is added. Afterwards S would no longer be empty, and a
    // test without survey would be titled by its signal alone.
    if (S.empty()) S = "listener without survey";
    Add(R.Signal.empty() ? std::string() : std::filesystem::path(R.Signal).filename().string(), "; ");
    return S;
}

// Copies the numbers as they are, not finite ones included, since the plot leaves out a line or
// band for those. The bound word becomes the sign the plot expects: "upper" gives 1, "lower" gives
// -1.
TPlotEstimate PlotEstimateOf(const TThresholdEstimate& E, const char* Label) {
    TPlotEstimate P;
    P.Label = Label;
    P.Value = E.Value;
    P.Low68 = E.Interval68.Low;
    P.High68 = E.Interval68.High;
    P.Low95 = E.Interval95.Low;
    P.High95 = E.Interval95.High;
    const std::string Bound = BoundWord(E);
    P.Bound = Bound == "upper" ? 1 : Bound == "lower" ? -1 : 0;
    return P;
}

} // namespace

// Gathers what the plot of one test shows. The trials are always passed on, while the estimate and
// the fitted curve need an estimated test. LapseRate must be the rate the fit was made with, or
// the curve drawn is not the one that was fitted.
TPlotContent PlotContentOf(const TAnalysedFile& F, const TAnalysedTest& T, TPrimaryEstimate Primary,
                           double LapseRate) {
    TPlotContent C;
    const TTestRecord& R = T.Record;
    // The title names the test as a reader of a paper would: who listened to what, and when.
    C.Title = ListenerAndSignal(R);
    if (F.Date.Known) C.Title += "; " + DateText(F.Date);
    const std::string Start = StartTime(R);
    if (!Start.empty()) C.Title += " " + Start;
    std::string Sub = std::filesystem::path(F.Path).filename().string() + ", test " +
                      std::to_string(T.Index) + " (" +
                      (R.Kind == TTestKind::tkFull ? (R.Completed ? "full test" : "full test, not completed")
                                                   : "training") +
                      ")";
    if (R.Program.Present)
        Sub += "   " + R.Program.Program + (R.Program.Driver.empty() ? "" : ", " + R.Program.Driver);
    const TThresholdEstimate& E = PrimaryEstimateOf(T.Report, Primary);
    // Without a valid estimate the caption stays empty and the plot has no second line.
    if (T.Estimated && E.Valid()) {
        std::string Est = std::string(PrimaryName(Primary)) + " " + Num(E.Value) + " dB";
        // Only the lower end is tested, so an interval open above still appears, with "inf" as its
        // upper end.
        if (std::isfinite(E.Interval95.Low))
            Est += " (68 %: " + IntervalText(E.Interval68) + ", 95 %: " + IntervalText(E.Interval95) + ")";
        if (std::isfinite(T.Report.Slope)) Est += ", slope " + Num(T.Report.Slope, 3);
        C.Caption = Est;
    }
    C.Subtitle = Sub;
    for (std::size_t I = 0; I < R.Trials.size(); ++I)
        C.Trials.push_back({R.Trials[I].Number, R.Trials[I].Answer, R.Trials[I].Difference, T.Reversal[I]});
    if (T.Estimated) {
        C.Estimate = PlotEstimateOf(E, PrimaryName(Primary));
        // Only the maximum likelihood estimate is drawn as a bound. A mean is a mean of tested
        // values and stays an ordinary line, whatever its note says.
        if (Primary != TPrimaryEstimate::peMaximumLikelihood) C.Estimate.Bound = 0;
        // The curve uses the maximum likelihood threshold even when a mean is the primary
        // estimate, because the slope belongs to that fit. The line in the left panel and the
        // curve's threshold may therefore differ.
        if (T.Report.MaximumLikelihood.Valid() && std::isfinite(T.Report.Slope)) {
            C.Fit.Present = true;
            C.Fit.Threshold = T.Report.MaximumLikelihood.Value;
            C.Fit.Slope = T.Report.Slope;
            C.Fit.LapseRate = LapseRate;
        }
    }
    return C;
}

// Takes the selected and estimated tests of all files; pooled estimates are not among them. The
// entries stay in file order here, as the sorting is done when the plot is painted.
TGroupPlotContent GroupPlotContentOf(const std::vector<TAnalysedFile>& Files, TPrimaryEstimate Primary) {
    TGroupPlotContent G;
    G.Title = std::string(PrimaryName(Primary)) + " of every test, sorted";
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests) {
            if (!T.Selected || !T.Estimated) continue;
            TGroupEntry E;
            // File name and test number are added because one listener may have taken several
            // tests with the same signal, which would otherwise share a label.
            E.Label = ListenerAndSignal(T.Record) + " (" + std::filesystem::path(F.Path).filename().string() +
                      ", " + std::to_string(T.Index) + ")";
            E.Estimate = PlotEstimateOf(PrimaryEstimateOf(T.Report, Primary), PrimaryName(Primary));
            if (Primary != TPrimaryEstimate::peMaximumLikelihood) E.Estimate.Bound = 0;
            G.Entries.push_back(E);
        }
    // Counted after the loop, so tests passed over above are not in the number.
    G.Subtitle = std::to_string(G.Entries.size()) +
                 " tests; dots: estimates, thick bars: 68 %, thin bars: 95 % "
                 "intervals; arrows: bounds (every answer alike); dashed: the median";
    return G;
}

// The file's own extension stays in the name: test 2 of "a.txt" as PNG gives "a.txt-test2.png".
// Thus "a.txt" and "a.log" do not end up with the same plot name. The directory is dropped.
std::string PlotFileName(const TAnalysedFile& F, const TAnalysedTest& T, TPlotFormat Format) {
    return std::filesystem::path(F.Path).filename().string() + "-test" + std::to_string(T.Index) + "." +
           PlotExtension(Format);
}
