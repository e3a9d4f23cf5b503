/*
 * Turns the names given on the command line into dated files, and the text lines of an event log
 * into tests with threshold estimates. ExpandResultsInputs settles which files a list of names
 * stands for, the date functions read a file's date from its name or else its modification time,
 * and IsResultsFile tells packed results files from plain logs. AnalyseEventLog then builds one
 * TAnalysedFile from a log's lines, and PoolTests makes further fits across several such files.
 * The functions share no state; what one finds reaches the next through its arguments.
 */
#include "TonvikResultsAnalysis.h"

#include "KEP_ResultsStream.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, which bytes above 0x7F give where char is signed.
std::string Lower(std::string S) {
    for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

// The result keeps its dot, so "A.TVK" gives ".tvk", while a name that is nothing but ".log" has
// no extension and gives an empty text.
std::string Extension(const std::string& Path) { return Lower(fs::path(Path).extension().string()); }

// Meant for values from 0: -1 would come out as "0-1", which is why TimeOfDayText tests Second
// before it calls this.
std::string TwoDigits(int V) { return (V < 10 ? "0" : "") + std::to_string(V); }

} // namespace

// Returns a reference into Report, so Report has to outlive its use.
const TThresholdEstimate& PrimaryEstimateOf(const TThresholdReport& Report, TPrimaryEstimate Primary) {
    switch (Primary) {
    case TPrimaryEstimate::peGeometricMean:
        return Report.GeometricMean;
    case TPrimaryEstimate::peReversalMean:
        return Report.ReversalMean;
    case TPrimaryEstimate::peMaximumLikelihood:
        break;
    }
    return Report.MaximumLikelihood;
}

// Reads the numbers between "Test-" and the extension one by one and returns an unknown date at
// the first thing that does not fit. "Test-2026-12-22-14-3-2.TVK" gives the numbers 2026, 12, 22,
// 14, 3 and 2; the first five become the date and the sixth is not stored.
TResultsFileDate ResultsFileNameDate(const std::string& FileName) {
    const std::string Name = fs::path(FileName).filename().string();
    const std::string Ext = Extension(Name);
    // The prefix must match in letter case, the extension need not. Together they guarantee at
    // least nine characters, so End below is never less than 5.
    if (Name.rfind("Test-", 0) != 0 || (Ext != ".tvk" && Ext != ".log")) return {};
    // Y-M-D-h-n, then optionally -k: five or six numbers of at most four digits.
    int Numbers[6] = {};
    int Count = 0;
    // Starts just behind the five characters of "Test-".
    std::size_t I = 5;
    const std::size_t End = Name.size() - Ext.size();
    while (I < End && Count < 6) {
        std::size_t Digits = 0;
        int V = 0;
        // Stopping at five digits keeps V from overflowing on a long run of digits, yet reads one
        // digit more than allowed, so that 12345 is seen as too long below.
        while (I < End && std::isdigit(static_cast<unsigned char>(Name[I])) && Digits < 5) {
            V = V * 10 + (Name[I] - '0');
            ++I;
            ++Digits;
        }
        if (Digits == 0 || Digits > 4) return {};
        Numbers[Count++] = V;
        if (I == End) break;
        if (Name[I] != '-') return {};
        ++I;
        // A hyphen must be followed by another number, so a name ending in "-3-.log" is refused.
        if (I == End) return {};
    }
    // After six numbers the loop ends even if text is left; I != End then refuses a seventh.
    if (I != End || Count < 5) return {};
    TResultsFileDate D;
    D.Year = Numbers[0];
    D.Month = Numbers[1];
    D.Day = Numbers[2];
    D.Hour = Numbers[3];
    D.Minute = Numbers[4];
    // The lower limit of 1000 also refuses a year written with fewer than four digits or with a
    // leading zero.
    if (D.Year < 1000 || D.Month < 1 || D.Month > 12 || D.Day < 1 || D.Day > 31 || D.Hour > 23 ||
        D.Minute > 59)
        return {};
    D.Known = true;
    D.FromName = true;
    return D;
}

// The name is tried first because it tells when the test ended, while copying a file can change
// its modification time. A date from the name does not need the file to exist.
TResultsFileDate ResultsFileDate(const std::string& Path) {
    TResultsFileDate D = ResultsFileNameDate(Path);
    if (D.Known) return D;
    struct stat S {};
    if (::stat(Path.c_str(), &S) != 0) return D;
    std::tm T{};
    const std::time_t When = S.st_mtime;
    // localtime_r fills the caller's own T, whereas localtime shares one buffer between threads.
    if (!localtime_r(&When, &T)) return D;
    D.Known = true;
    // std::tm counts years from 1900 and months from 0.
    D.Year = T.tm_year + 1900;
    D.Month = T.tm_mon + 1;
    D.Day = T.tm_mday;
    D.Hour = T.tm_hour;
    D.Minute = T.tm_min;
    D.Second = T.tm_sec;
    return D;
}

std::string DateText(const TResultsFileDate& D) {
    if (!D.Known) return {};
    return std::to_string(D.Year) + "-" + TwoDigits(D.Month) + "-" + TwoDigits(D.Day);
}

std::string TimeOfDayText(const TResultsFileDate& D) {
    if (!D.Known) return {};
    std::string T = TwoDigits(D.Hour) + ":" + TwoDigits(D.Minute);
    if (D.Second >= 0) T += ":" + TwoDigits(D.Second);
    return T;
}

// Hours wrap at midnight: 90061 seconds are 25 h 1 min 1 s and give "01:01:01".
std::string SecondOfDayText(int S) {
    if (S < 0) return {};
    return TwoDigits(S / 3600 % 24) + ":" + TwoDigits(S / 60 % 60) + ":" + TwoDigits(S % 60);
}

// The extension decides without opening the file, so a missing ".tvk" also gives true. A file that
// cannot be opened or holds fewer than two bytes gives false.
bool IsResultsFile(const std::string& Path) {
    if (Extension(Path) == ".tvk") return true;
    std::ifstream In(Path, std::ios::binary);
    std::string Head(2, '\0');
    if (!In.read(Head.data(), 2)) return false;
    return HasZlibHeader(Head);
}

// Keeps the order of Inputs, and a bad input adds an entry with a Problem without stopping the
// rest. Folders are not searched recursively, and an input named twice is listed twice.
std::vector<TResultsInput> ExpandResultsInputs(const std::vector<std::string>& Inputs) {
    std::vector<TResultsInput> Out;
    for (const std::string& In : Inputs) {
        std::error_code Ec;
        const fs::file_status St = fs::status(In, Ec);
        if (Ec || !fs::exists(St)) {
            Out.push_back({In, "Cannot open " + In + ": no such file or folder", {}});
            continue;
        }
        if (!fs::is_directory(St)) {
            // The file is not opened here, so one that exists but cannot be read still gets an
            // empty Problem.
            Out.push_back({In, {}, {}});
            continue;
        }
        std::vector<std::string> Names;
        fs::directory_iterator It(In, Ec), End;
        // increment(Ec) reports failure through Ec instead of throwing. Ec is tested again after
        // the loop, where it tells a broken scan from a finished one; the names found until then
        // are dropped.
        for (; !Ec && It != End; It.increment(Ec)) {
            // A separate error code, so that one entry whose type cannot be read is passed over
            // and does not end the scan.
            std::error_code E2;
            if (!It->is_regular_file(E2)) continue;
            const std::string Ext = Extension(It->path().string());
            if (Ext == ".tvk" || Ext == ".log") Names.push_back(It->path().filename().string());
        }
        if (Ec) {
            Out.push_back({In, "Cannot read folder " + In + ": " + Ec.message(), {}});
            continue;
        }
        // Directory iteration has no defined order; sorting by bytes makes the output repeatable,
        // with capitals before small letters.
        std::sort(Names.begin(), Names.end());
        // All stems are gathered before the main loop because "a.log" sorts before "a.tvk" and
        // would otherwise be met first. Stems are compared in exact letter case.
        std::set<std::string> ResultsStems;
        for (const std::string& N : Names)
            if (Extension(N) == ".tvk") ResultsStems.insert(fs::path(N).stem().string());
        const std::string Folder = In.back() == '/' ? In : In + "/";
        std::size_t Taken = 0;
        for (const std::string& N : Names) {
            const std::string Path = Folder + N;
            if (Extension(N) == ".log" && ResultsStems.count(fs::path(N).stem().string())) {
                // Problem stays empty and only Note is set, so that a skipped expansion does not
                // count as a failure. A log named directly as an input never gets here.
                Out.push_back({Path,
                               {},
                               "skipped " + Path +
                                   ": the result viewer's expansion of a results file "
                                   "in the same folder"});
                continue;
            }
            Out.push_back({Path, {}, {}});
            ++Taken;
        }
        if (Taken == 0 && Names.empty())
            Out.push_back({In, "No results files (*.TVK) or event logs (*.log) in folder " + In, {}});
    }
    return Out;
}

// Every test of the log gets an entry, whether selected or not, so T.Index names the same test
// with and without AllTests.
TAnalysedFile AnalyseEventLog(const std::string& Path, bool Results, const TResultsFileDate& Date,
                              const std::vector<std::string>& Lines, bool AllTests,
                              const TEstimateOptions& Options) {
    TAnalysedFile F;
    F.Path = Path;
    F.Results = Results;
    F.Date = Date;
    TEventLogContents Contents = ParseEventLog(Lines);
    F.LogNotes = std::move(Contents.Notes);
    F.TextLines = Contents.TextLines;
    F.RecognisedLines = Contents.RecognisedLines;
    int Index = 0;
    for (TTestRecord& Record : Contents.Tests) {
        TAnalysedTest T;
        T.Index = ++Index;
        // Record is moved from here on; everything below has to read T.Record.
        T.Record = std::move(Record);
        const std::vector<TStaircaseTrial> Staircase = StaircaseTrials(T.Record);
        const bool Completed = T.Record.Kind == TTestKind::tkFull && T.Record.Completed;
        T.Selected = Completed || (AllTests && !T.Record.Trials.empty());
        TEstimateOptions Use = Options;
        if (!T.Selected) Use.BootstrapRuns = 0;
        // A test of exactly 1000 trials is still estimated. A longer one can stay Selected, but
        // with Estimated false.
        const bool TooLong = Staircase.size() > MaxEstimatedTrials;
        if (T.Selected && TooLong)
            T.Notes.push_back("not estimated: " + std::to_string(Staircase.size()) +
                              " trials, more than the " + std::to_string(MaxEstimatedTrials) +
                              " an estimate is made for");
        if (T.Selected && !TooLong) {
            T.Report = EstimateThreshold(Staircase, Use);
            T.Estimated = true;
        } else {
            // Counts and reversals only; the point estimates of an unselected test are not shown.
            T.Report.ReversalTrials = FindReversals(Staircase);
            // Skipped trials count neither as answered nor as wrong: 20 trials with 2 skipped and
            // 15 correct give 18 answered and 83.3 percent.
            for (const TStaircaseTrial& S : Staircase) {
                if (S.Answer == TTrialAnswer::taSkipped) {
                    ++T.Report.Skipped;
                    continue;
                }
                ++T.Report.Answered;
                if (S.Answer == TTrialAnswer::taCorrect) ++T.Report.CorrectCount;
            }
            if (T.Report.Answered > 0)
                T.Report.PercentCorrect = 100.0 * T.Report.CorrectCount / T.Report.Answered;
        }
        T.Reversal.assign(T.Record.Trials.size(), false);
        // ReversalTrials holds positions in Staircase. They fit Record.Trials only when both have
        // the same length; otherwise no trial is marked.
        if (Staircase.size() == T.Record.Trials.size())
            for (int R : T.Report.ReversalTrials)
                if (R >= 0 && static_cast<std::size_t>(R) < T.Reversal.size())
                    T.Reversal[static_cast<std::size_t>(R)] = true;
        if (T.Record.Kind == TTestKind::tkTraining) T.Notes.push_back("training");
        if (T.Record.CarriedOver)
            T.Notes.push_back(
                "before the last test of the log: carried over from an earlier run or abandoned");
        if (T.Record.Kind == TTestKind::tkFull && !T.Record.Completed)
            T.Notes.push_back("incomplete: " + std::to_string(T.Record.Trials.size()) + " of " +
                              std::to_string(FullTestTrials) + " trials");
        F.Tests.push_back(std::move(T));
    }
    return F;
}

// Gathers the tests into groups by key, in the order in which each key first appears, then fits
// each group of two or more.
std::vector<TAnalysedTest> PoolTests(const std::vector<TAnalysedFile>& Files, TPoolMode Mode,
                                     const TEstimateOptions& Options) {
    if (Mode == TPoolMode::pmNone) return {};
    struct TGroup {
        TAnalysedTest Pooled;
        std::vector<std::vector<TStaircaseTrial>> Staircases;
    };
    std::vector<TGroup> Groups;
    // Maps a key to a position in Groups, not to a pointer, because emplace_back may move the
    // groups.
    std::map<std::string, std::size_t> Index;
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests) {
            const TTestRecord& R = T.Record;
            // Tests the record itself and not T.Selected, so AllTests does not bring training or
            // abandoned tests into a pool.
            if (R.Kind != TTestKind::tkFull || !R.Completed || R.Trials.empty()) continue;
            // With pmAll all tests share one key. Otherwise the control character between the
            // parts keeps "ab" and "c" apart from "a" and "bc".
            const std::string Key = Mode == TPoolMode::pmAll ? std::string()
                                                             : R.Survey.Setup + '\x1f' + R.Survey.Gender +
                                                                   '\x1f' + R.Survey.Age + '\x1f' + R.Signal;
            // Groups.size() is the position a new group is about to get; for a known key emplace
            // leaves the stored position alone.
            auto [It, New] = Index.emplace(Key, Groups.size());
            if (New) {
                Groups.emplace_back();
                TTestRecord& P = Groups.back().Pooled.Record;
                P.Kind = TTestKind::tkFull;
                P.Completed = true;
                // With pmAll the survey and signal keep their initial values, since the pooled
                // tests may differ in them.
                if (Mode == TPoolMode::pmListener) {
                    P.Survey = R.Survey;
                    P.Signal = R.Signal;
                    P.SignalFromLog = R.SignalFromLog;
                }
            }
            TGroup& G = Groups[It->second];
            G.Pooled.PooledFrom.push_back(F.Path + ", test " + std::to_string(T.Index));
            // The trials are joined into one list for the record, while the staircases stay
            // separate, so that the fit knows where each begins.
            G.Pooled.Record.Trials.insert(G.Pooled.Record.Trials.end(), R.Trials.begin(), R.Trials.end());
            G.Staircases.push_back(StaircaseTrials(R));
        }
    std::vector<TAnalysedTest> Out;
    for (TGroup& G : Groups) {
        if (G.Staircases.size() < 2) continue;
        TAnalysedTest& T = G.Pooled;
        // Counted from Out, so groups left out for having one test leave no gap in the numbers.
        T.Index = static_cast<int>(Out.size()) + 1;
        T.Selected = T.Estimated = true;
        T.Report = EstimatePooledThreshold(G.Staircases, Options);
        T.Reversal.assign(T.Record.Trials.size(), false);
        // R refers into G.Pooled, so the text has to be finished before T is moved into Out.
        const TTestRecord& R = T.Record;
        std::string What = "pooled " + std::to_string(G.Staircases.size()) + " completed full tests ";
        if (Mode == TPoolMode::pmAll)
            What += "of all inputs";
        else
            What += "of one listener (setup \"" + R.Survey.Setup + "\", gender \"" + R.Survey.Gender +
                    "\", age \"" + R.Survey.Age + "\", signal \"" + R.Signal + "\")";
        What += "; the bootstrap reruns each staircase with its own start and length";
        T.Notes.push_back(What);
        Out.push_back(std::move(T));
    }
    return Out;
}
