// tonvik-results: threshold estimates, tables and staircase plots from Tonvik results files and
// event logs. See ResultsToolUsage() for the command line.
#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_ResultsStream.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikViewer.h"
#include "KEP_Types.h"
#include "KEP_Version.h"
#include "TonvikResultsAnalysis.h"
#include "TonvikResultsOptions.h"
#include "TonvikResultsPlot.h"
#include "TonvikResultsPrompt.h"
#include "TonvikResultsReport.h"
#include "TonvikResultsStudy.h"

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <set>
#include <thread>

namespace {

constexpr const char* Program = "tonvik-results";

// Qt's own remarks (the offscreen platform's notes on the environment) mean nothing to the
// user of a command-line tool; only its critical and fatal messages are passed on.
void QtMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    if (Type == QtCriticalMsg || Type == QtFatalMsg)
        std::cerr << Program << ": " << Message.toStdString() << "\n";
}

void Complain(const std::string& Message) { std::cerr << Program << ": " << PrintableText(Message) << "\n"; }

// Access is denied until proven. Refusal says why once ViewerAccess has run; it stays empty if no
// input needs a password.
struct TAccess {
    bool Granted = false;
    std::string Refusal;
};

// Default is called only when no name was given. If it fails, the reason is reported and an empty
// name is returned, so the run goes on.
std::string DefaultFile(const std::string& Given, std::string (*Default)()) {
    if (!Given.empty()) return Given;
    try {
        return Default();
    } catch (const EKEPError& E) {
        Complain(E.what());
        return {};
    }
}

// The viewer's password rule, applied once for the whole run.
TAccess ViewerAccess(const TResultsToolOptions& O) {
    // Three stages: is a password set up at all, does a remembered or entered one fit, and if not,
    // which wording explains the refusal.
    TAccess A;
    const std::string Install = DefaultFile(O.InstallationFile, InstallationSettingsFileName);
    const std::string Settings = DefaultFile(O.SettingsFile, SettingsFileName);
    // Checked before anything is asked, because without a stored hash no entry could be accepted.
    if (TKEPProfile(Install).ReadString("Viewer", "Password Hash", "").empty()) {
        A.Refusal = "no viewer password is set up in " + Install +
                    " ([Viewer] Password Hash), so results files open for nobody";
        return A;
    }
    // Set by the callback below, and read after a refusal to tell a missing terminal, a cancelled
    // prompt and a wrong entry apart.
    TPromptResult Prompt = TPromptResult::prEntered;
    // The callback returns false when nothing was entered. Standard output is flushed first, so
    // that earlier text appears before the prompt.
    A.Granted = CheckViewerPassword(Install, Settings, [&](std::string& Entered) {
        std::cout.flush();
        Prompt = AskPasswordOnTerminal("Enter Password: ", Entered);
        return Prompt == TPromptResult::prEntered;
    });
    if (A.Granted) return A;
    // A remembered password that did not open the viewer is a wrong one: say so first, as asking
    // for another only followed from it.
    const bool Remembered = !TKEPProfile(Settings).ReadString("Decrypt", "Password", "").empty();
    const std::string WrongRemembered =
        "the password remembered in " + Settings + " ([Decrypt] Password) is wrong";
    switch (Prompt) {
    case TPromptResult::prNoTerminal:
        A.Refusal = Remembered ? WrongRemembered + ", and there is no terminal to ask for the right one"
                               : "the viewer password is needed and there is no terminal to ask for it "
                                 "(remember it in the settings file, see --settings)";
        break;
    case TPromptResult::prCancelled:
        A.Refusal =
            Remembered ? WrongRemembered + ", and no password was entered" : "no password was entered";
        break;
    case TPromptResult::prEntered:
        A.Refusal = Remembered ? WrongRemembered + ", and so was the one entered" : "wrong password";
        break;
    }
    return A;
}

// Reports a failed file itself, so callers only have to remember the false result. The flush for
// "-" makes a write error show in the stream's state before it is returned.
bool WriteOutput(const std::string& FileName, const std::string& Content) {
    if (FileName == "-") {
        std::cout << Content << std::flush;
        return static_cast<bool>(std::cout);
    }
    try {
        WriteFileAtomically(FileName, Content);
        return true;
    } catch (const EKEPError& E) {
        Complain(E.what());
        return false;
    }
}

bool WritePlots(const std::vector<TAnalysedFile>& Files, const TResultsToolOptions& O) {
    std::error_code Ec;
    // An existing folder is no error here; the second test catches a path that is there but isn't
    // a folder.
    std::filesystem::create_directories(O.PlotFolder, Ec);
    if (Ec || !std::filesystem::is_directory(O.PlotFolder)) {
        Complain("Cannot create folder " + O.PlotFolder + (Ec ? ": " + Ec.message() : std::string()));
        return false;
    }
    bool Ok = true;
    // Names taken in this run. Two inputs can lead to the same plot name, and the later plot would
    // overwrite the earlier one.
    std::set<std::string> Used;
    const std::string Extension = std::string(".") + PlotExtension(O.PlotFormat);
    // Takes a function rather than the finished document, so that an EKEPError while drawing is
    // caught here as well. It costs this one plot, and the others are still written.
    auto Save = [&](const std::string& Base, const std::function<std::string()>& Make) {
        std::string Name = Base;
        // The number goes before the extension: a second "a.png" becomes "a-2.png", a third
        // "a-3.png". Base must therefore end in Extension.
        for (int K = 2; Used.count(Name); ++K)
            Name = Base.substr(0, Base.size() - Extension.size()) + "-" + std::to_string(K) + Extension;
        Used.insert(Name);
        const std::string Path = (std::filesystem::path(O.PlotFolder) / Name).string();
        try {
            SavePlotFile(Make(), Path);
        } catch (const EKEPError& E) {
            // The path is put in front only if the message doesn't already contain it.
            Complain(std::string(E.what()).find(Path) == std::string::npos
                         ? "Cannot write " + Path + ": " + E.what()
                         : E.what());
            Ok = false;
        }
    };
    int Estimated = 0;
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests) {
            if (!T.Selected) continue;
            // Adds 1 for each selected test with an estimate, as true counts as 1.
            Estimated += T.Estimated;
            Save(PlotFileName(F, T, O.PlotFormat), [&] {
                return StaircasePlotDocument(PlotContentOf(F, T, O.Primary, O.Estimate.LapseRate),
                                             O.PlotWidth, O.PlotHeight, O.PlotFormat);
            });
        }
    // A group plot compares tests, so it needs at least two estimates.
    if (Estimated > 1)
        Save("group" + Extension, [&] {
            return GroupPlotDocument(GroupPlotContentOf(Files, O.Primary), O.PlotWidth, O.PlotHeight,
                                     O.PlotFormat);
        });
    return Ok;
}

// The per-condition outputs of studies (--by-condition, --condition-csv, --condition-json) and,
// with --plot, one study plot per study.
bool WriteStudyOutputs(const std::vector<TAnalysedFile>& Files, const TResultsToolOptions& O) {
    const std::vector<TStudyThreshold> Runs = StudyThresholds(Files, O.Primary);
    const bool Tables = O.ByCondition || !O.ConditionCsvFile.empty() || !O.ConditionJsonFile.empty();
    // Leaves before the summary and its bootstrap when nothing would use them. Requested tables
    // are produced even without a single study run, whereas plots alone need one.
    if (!Tables && (O.PlotFolder.empty() || Runs.empty())) return true;
    const std::vector<TStudySummary> Studies =
        SummariseStudies(Runs, O.Estimate.BootstrapRuns, O.Estimate.Seed);
    bool Ok = true;
    if (O.ByCondition) std::cout << ConditionTableText(Studies) << std::flush;
    // Each output is tried whatever happened to the one before; a failure only changes the result.
    if (!O.ConditionCsvFile.empty() && !WriteOutput(O.ConditionCsvFile, ConditionCsv(Studies))) Ok = false;
    if (!O.ConditionJsonFile.empty() && !WriteOutput(O.ConditionJsonFile, ConditionJson(Studies))) Ok = false;
    // If the folder couldn't be made, WritePlots has already said so, and the plots are skipped
    // without a complaint for each study.
    if (!O.PlotFolder.empty() && std::filesystem::is_directory(O.PlotFolder))
        for (const TStudySummary& S : Studies) try {
                SavePlotFile(
                    StudyPlotDocument(S, O.PlotWidth, O.PlotHeight, O.PlotFormat),
                    (std::filesystem::path(O.PlotFolder) / StudyPlotFileName(S, O.PlotFormat)).string());
            } catch (const EKEPError& E) {
                Complain(E.what());
                Ok = false;
            }
    return Ok;
}

// An empty name means the option wasn't given, which isn't an error. A named file must exist, so
// that a typing mistake doesn't silently lead to other settings.
bool NamedFileMissing(const std::string& Option, const std::string& File) {
    if (File.empty() || FileExists(File)) return false;
    std::cerr << Program << ": " << Option << " " << PrintableText(File) << ": no such file\n";
    return true;
}

} // namespace

namespace {

// Returns 0 when everything worked, 1 when any input or output failed and 2 when the command line
// was unusable. A failed input doesn't stop the others.
int Run(int argc, char** argv) {
    if (KEPAnswerVersionRequest(argc, argv, "tonvik-results")) return 0;
    TResultsToolOptions O;
    try {
        O = ParseResultsCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EResultsUsage& E) {
        std::cerr << Program << ": " << PrintableText(E.what()) << "\nTry '" << Program << " --help'.\n";
        return 2;
    }
    if (O.Help) {
        std::cout << ResultsToolUsage();
        return 0;
    }
    // The second file isn't checked if the first is missing, so one message appears at a time.
    if (NamedFileMissing("--settings", O.SettingsFile) || NamedFileMissing("--install", O.InstallationFile))
        return 2;

    // Only images are drawn: no display is needed or used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before the application object is created, so that remarks made during its start
    // are filtered too.
    qInstallMessageHandler(QtMessages);
    // Qt gets only the program's name, which keeps it from interpreting this tool's options.
    // QGuiApplication refers to both variables for its whole life, so they must be declared before
    // it.
    int QtArgc = 1;
    char* QtArgv[] = {argv[0], nullptr};
    QGuiApplication App(QtArgc, QtArgv);

    bool Failed = false;
    std::vector<TResultsFailure> Failures;
    // The single path for a failed input: the message is printed, kept for the JSON output and
    // reflected in the exit status.
    auto Fail = [&](const std::string& Path, const std::string& Message) {
        Complain(Message);
        Failures.push_back({Path, Message});
        Failed = true;
    };

    // A table written to standard output replaces the summary there.
    const bool Quiet = O.Quiet || O.CsvFile == "-" || O.TrialsCsvFile == "-" || O.JsonFile == "-" ||
                       O.ConditionCsvFile == "-" || O.ConditionJsonFile == "-";
    const std::vector<TResultsInput> Inputs = ExpandResultsInputs(O.Inputs);
    // The password is needed only if at least one usable input is a results file; a run on event
    // logs alone never asks.
    bool AnyResults = false;
    for (const TResultsInput& In : Inputs)
        if (In.Problem.empty() && In.Note.empty() && IsResultsFile(In.Path)) AnyResults = true;
    TAccess Access;
    if (AnyResults) {
        Access = ViewerAccess(O);
        // States the reason once for the whole run; each skipped file is then also recorded as a
        // failure in the reading loop.
        if (!Access.Granted) Complain("results files (.TVK) are skipped: " + Access.Refusal);
    }

    // Reading is sequential, so the messages on damaged files come in the inputs' order; the
    // bootstrap of each file's tests is the expensive part and runs on every core.
    struct TRead {
        std::string Path;
        bool Results = false;
        std::vector<std::string> Lines;
    };
    std::vector<TRead> Reads;
    for (const TResultsInput& In : Inputs) {
        if (!In.Problem.empty()) {
            Fail(In.Path, In.Problem);
            continue;
        }
        // A note is only passed on: the input is left out, but the exit status stays as it is.
        if (!In.Note.empty()) {
            Complain(In.Note);
            continue;
        }
        const bool Results = IsResultsFile(In.Path);
        if (Results && !Access.Granted) {
            Fail(In.Path, In.Path + ": not opened, " + Access.Refusal);
            continue;
        }
        try {
            Reads.push_back({In.Path, Results, ReadEventLogFile(In.Path)});
        } catch (const EKEPError& E) {
            Fail(In.Path, E.what());
        } catch (const std::exception&) {
            Fail(In.Path,
                 In.Path + ": could not be read (an internal error of " + std::string(Program) + ")");
        }
    }
    // One slot for each file, allocated before the threads start. Each worker writes only to the
    // slot of the index it drew, so no lock is needed as long as neither vector is resized.
    std::vector<TAnalysedFile> Analysed(Reads.size());
    std::vector<std::string> Errors(Reads.size());
    std::atomic<std::size_t> Next{0};
    auto Work = [&] {
        // The atomic increment gives every index to exactly one worker. Drawing the next one when
        // ready also evens out long and short files.
        for (std::size_t I = Next++; I < Reads.size(); I = Next++) {
            // An exception leaving a thread's function would end the program, so each is turned
            // into text here and reported later by the main thread.
            try {
                Analysed[I] = AnalyseEventLog(Reads[I].Path, Reads[I].Results, ResultsFileDate(Reads[I].Path),
                                              Reads[I].Lines, O.AllTests, O.Estimate);
            } catch (const EKEPError& E) {
                Errors[I] = Reads[I].Path + ": " + E.what();
            } catch (const std::bad_alloc&) {
                Errors[I] = Reads[I].Path + ": not enough memory to analyse it";
            } catch (const std::exception&) {
                Errors[I] = Reads[I].Path + ": could not be analysed (an internal error of " +
                            std::string(Program) + ")";
            }
        }
    };
    {
        // No more workers than files, and at least one core is assumed because
        // hardware_concurrency() may return 0. Three files on eight cores give three workers.
        const std::size_t Workers =
            std::min<std::size_t>(Reads.size(), std::max(1U, std::thread::hardware_concurrency()));
        std::vector<std::jthread> Pool;
        // Starts at 1 because the main thread is a worker as well. With no files no thread is
        // started and Work returns at once.
        for (std::size_t W = 1; W < Workers; ++W) Pool.emplace_back(Work);
        Work();
    }

    // The pool's destructor has joined all threads by now, so the results can be read. Going by
    // index restores the order of the inputs, whichever file was finished first.
    std::vector<TAnalysedFile> Files;
    for (std::size_t I = 0; I < Reads.size(); ++I) {
        if (!Errors[I].empty()) {
            Fail(Reads[I].Path, Errors[I]);
            continue;
        }
        TAnalysedFile& F = Analysed[I];
        // Text without one recognised line means another kind of file. An empty file, or a log in
        // which no test was run, passes and simply adds no tests.
        if (F.Tests.empty() && F.TextLines > 0 && F.RecognisedLines == 0) {
            Fail(F.Path, F.Path + ": not a Tonvik event log (no line of it was recognised)");
            continue;
        }
        if (!Quiet) std::cout << TestSummaryText(F, O) << std::flush;
        // F is empty after the move, so the summary has to be printed before it.
        Files.push_back(std::move(F));
    }

    // The remark on intervals is printed only if some test has an estimate and the pivot method
    // was used.
    bool AnyEstimated = false;
    for (const TAnalysedFile& F : Files)
        for (const TAnalysedTest& T : F.Tests) AnyEstimated = AnyEstimated || T.Estimated;
    if (!Quiet && AnyEstimated && O.Estimate.IntervalMethod == TIntervalMethod::imPivot)
        std::cout << "Intervals are for the listener's threshold (the d answered right 79.7 % of the time)\n"
                     "and allow for each estimator's own bias, so a biased estimate (the geometric and\n"
                     "reversal means read high) can lie outside its own interval.\n"
                  << std::flush;

    // Called in every mode, as the CSV and JSON outputs below take the result in any case.
    const std::vector<TAnalysedTest> Pooled = PoolTests(Files, O.Pool, O.Estimate);
    if (O.Pool != TPoolMode::pmNone) {
        if (Pooled.empty())
            Complain("--pool: no listener (or set of inputs) with two or more completed full tests");
        if (!Quiet) std::cout << PooledSummaryText(Pooled, O) << std::flush;
    }
    // The outputs are independent: each one asked for is tried, and any failure makes the final
    // status 1.
    if (!O.CsvFile.empty() && !WriteOutput(O.CsvFile, TestsCsv(Files, Pooled))) Failed = true;
    if (!O.TrialsCsvFile.empty() && !WriteOutput(O.TrialsCsvFile, TrialsCsv(Files))) Failed = true;
    // Failures holds the inputs that failed; an output that can't be written isn't listed there,
    // only complained about.
    if (!O.JsonFile.empty() && !WriteOutput(O.JsonFile, ResultsJson(Files, Failures, O, Pooled)))
        Failed = true;
    // Comes before the study outputs, which put their plots into the folder created here.
    if (!O.PlotFolder.empty() && !WritePlots(Files, O)) Failed = true;
    if (!WriteStudyOutputs(Files, O)) Failed = true;
    return Failed ? 1 : 0;
}

} // namespace

// Whatever escapes is said in words (a library's own text names types, not what happened) and
// ends the run with a failure status.
int main(int argc, char** argv) {
    // Run deals with the errors of single files itself, so what arrives here has ended the whole
    // run.
    try {
        return Run(argc, argv);
    } catch (const EKEPError& E) {
        Complain(E.what());
    } catch (const std::bad_alloc&) {
        Complain("not enough memory to go on");
    } catch (...) {
        Complain("stopped by an internal error");
    }
    // Reached only through the handlers: the same status as for a partial failure, and distinct
    // from the 2 of a wrong command line.
    return 1;
}
