#include "TonvikResultsOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

double ParseReal(const std::string& Option, const std::string& Text, double Low, double High) {
    double Value = 0.0;
    const char* End = Text.data() + Text.size();
    const auto R = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || R.ec != std::errc() || R.ptr != End || !std::isfinite(Value))
        throw EResultsUsage(Option + " needs a number, not \"" + Text + "\"");
    if (Value < Low || Value > High)
        throw EResultsUsage(Option + " must lie between " + std::to_string(Low) + " and " +
                            std::to_string(High));
    return Value;
}

long long ParseWhole(const std::string& Option, const std::string& Text, long long Low, long long High) {
    long long Value = 0;
    const char* End = Text.data() + Text.size();
    const auto R = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || R.ec != std::errc() || R.ptr != End)
        throw EResultsUsage(Option + " needs a whole number, not \"" + Text + "\"");
    if (Value < Low || Value > High)
        throw EResultsUsage(Option + " must lie between " + std::to_string(Low) + " and " +
                            std::to_string(High));
    return Value;
}

std::uint64_t ParseSeed(const std::string& Option, const std::string& Text) {
    std::uint64_t Value = 0;
    const char* End = Text.data() + Text.size();
    const auto R = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || R.ec != std::errc() || R.ptr != End)
        throw EResultsUsage(Option + " needs a whole number from 0, not \"" + Text + "\"");
    return Value;
}

} // namespace

TResultsToolOptions ParseResultsCommandLine(const std::vector<std::string>& Arguments) {
    TResultsToolOptions O;
    bool OptionsEnded = false;
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        const std::string& A = Arguments[I];
        if (OptionsEnded || A.empty() || A[0] != '-' || A == "-") {
            if (A.empty()) throw EResultsUsage("an empty input name");
            O.Inputs.push_back(A);
            continue;
        }
        if (A == "--") {
            OptionsEnded = true;
            continue;
        }
        std::string Name = A;
        std::string Value;
        bool HasInlineValue = false;
        if (const std::size_t Eq = A.find('='); A.rfind("--", 0) == 0 && Eq != std::string::npos) {
            Name = A.substr(0, Eq);
            Value = A.substr(Eq + 1);
            HasInlineValue = true;
        }
        auto Flag = [&](bool& Target) {
            if (HasInlineValue) throw EResultsUsage(Name + " takes no value");
            Target = true;
        };
        auto Next = [&]() -> std::string {
            if (HasInlineValue) return Value;
            if (I + 1 >= Arguments.size()) throw EResultsUsage(Name + " needs a value");
            return Arguments[++I];
        };
        auto NextName = [&]() -> std::string {
            std::string V = Next();
            if (V.empty()) throw EResultsUsage(Name + " needs a file or folder name");
            return V;
        };
        if (Name == "--help" || Name == "-h") {
            Flag(O.Help);
        } else if (Name == "--all") {
            Flag(O.AllTests);
        } else if (Name == "--quiet" || Name == "-q") {
            Flag(O.Quiet);
        } else if (Name == "--csv") {
            O.CsvFile = NextName();
        } else if (Name == "--trials-csv") {
            O.TrialsCsvFile = NextName();
        } else if (Name == "--json") {
            O.JsonFile = NextName();
        } else if (Name == "--plot") {
            O.PlotFolder = NextName();
        } else if (Name == "--settings" || Name == "--password-from-settings") {
            O.SettingsFile = NextName();
        } else if (Name == "--install") {
            O.InstallationFile = NextName();
        } else if (Name == "--fixed-slope") {
            O.Estimate.FitSlope = false;
            O.Estimate.FixedSlope = ParseReal(Name, Next(), 0.01, 100.0);
        } else if (Name == "--lapse") {
            O.Estimate.LapseRate = ParseReal(Name, Next(), 0.0, 0.2);
        } else if (Name == "--bootstrap") {
            O.Estimate.BootstrapRuns = static_cast<int>(ParseWhole(Name, Next(), 0, 100000));
        } else if (Name == "--seed") {
            O.Estimate.Seed = ParseSeed(Name, Next());
        } else if (Name == "--last-trials") {
            O.Estimate.LastTrials = static_cast<int>(ParseWhole(Name, Next(), 1, 1000));
        } else if (Name == "--reversals") {
            O.Estimate.ReversalCount = static_cast<int>(ParseWhole(Name, Next(), 1, 1000));
        } else if (Name == "--primary") {
            const std::string V = Next();
            if (V == "ml")
                O.Primary = TPrimaryEstimate::peMaximumLikelihood;
            else if (V == "geomean")
                O.Primary = TPrimaryEstimate::peGeometricMean;
            else if (V == "reversals")
                O.Primary = TPrimaryEstimate::peReversalMean;
            else
                throw EResultsUsage("--primary takes ml, geomean or reversals, not \"" + V + "\"");
        } else if (Name == "--intervals") {
            const std::string V = Next();
            if (V == "pivot")
                O.Estimate.IntervalMethod = TIntervalMethod::imPivot;
            else if (V == "percentile")
                O.Estimate.IntervalMethod = TIntervalMethod::imPercentile;
            else
                throw EResultsUsage("--intervals takes pivot or percentile, not \"" + V + "\"");
        } else if (Name == "--plot-size") {
            const std::string V = Next();
            const std::size_t X = V.find('x');
            if (X == std::string::npos)
                throw EResultsUsage("--plot-size takes WIDTHxHEIGHT, not \"" + V + "\"");
            O.PlotWidth = static_cast<int>(ParseWhole(Name, V.substr(0, X), 400, 8000));
            O.PlotHeight = static_cast<int>(ParseWhole(Name, V.substr(X + 1), 300, 8000));
        } else {
            throw EResultsUsage("unknown option " + Name);
        }
    }
    if (!O.Help && O.Inputs.empty()) throw EResultsUsage("no results file or folder given");
    return O;
}

std::string ResultsToolUsage() {
    return R"(Usage: tonvik-results [OPTION]... FILE|FOLDER...

Reads Tonvik results files (*.TVK) and event logs (*.log) and prints, per test, the trials,
the survey answers and three threshold estimates with 68 % and 95 % bootstrap intervals
(all values in dB of the gain difference d):
  geometric mean   of d over the last trials of the test,
  reversal mean    geometric mean of d at the last reversals,
  maximum likelihood  the 79.7 % point of a fitted logistic psychometric function
                   (guess rate 0.5, small fixed lapse rate).
A FOLDER stands for every file in it ending in .TVK or .log (any letter case), in name order;
a .log that is the result viewer's expansion of a results file in the same folder (same name)
is skipped. A results file is also recognised by its content under any other name.

Which tests: completed full tests are summarised with estimates and go into the CSV, JSON and
plot outputs. Training tests, abandoned tests and tests carried over from earlier runs are
listed on standard output, marked and without estimates; --all estimates and exports them too
(the "kind" and "completed" columns tell them apart).

Results files open only for the result viewer's password, as in the program: a password
remembered in the settings file ("Decrypt"/"Password") is used, otherwise it is asked once on
the terminal (not echoed). Without a terminal, or on a wrong password, results files are
skipped and reported; .log files are still read.

Outputs (each written completely or not at all):
  --csv FILE          one row per test
  --trials-csv FILE   one row per trial
  --json FILE         the tests and their trials as JSON (a missing number is null)
  --plot FOLDER       one PNG staircase plot per test, named <input file>-test<N>.png
                      (FILE "-" for --csv, --trials-csv or --json: standard output, which
                      then carries no summary)
  --plot-size WxH     size of the plots in pixels (default 1200x750)
  -q, --quiet         no summary on standard output
CSV: RFC 4180, UTF-8, '.' decimal point, header row. A text field that starts with = + - @,
a tab or CR (for example a typed survey answer) is written with a leading apostrophe so that a
spreadsheet shows it as text instead of running it as a formula.

Files:
  --settings FILE, --password-from-settings FILE
                      the settings file holding the remembered password
                      (default: the program's own settings file)
  --install FILE      the installation settings file holding the password hash
                      (default: the program's TonvikInstall.ini)

Estimates:
  --all               estimate and export every test, not only completed full tests
  --primary ml|geomean|reversals
                      the estimate drawn in the plots (default ml)
  --fixed-slope X     fix the psychometric slope (per unit of ln d) instead of fitting it
  --lapse X           lapse rate of the fit, 0 to 0.2 (default 0.02)
  --bootstrap N       bootstrap runs per test, 0 for none (default 1000)
  --intervals pivot|percentile
                      bootstrap interval form (default pivot: the bootstrap spread of
                      the estimate around the simulated threshold, in log d)
  --seed N            seed of the bootstrap (default 1; equal seeds give equal results)
  --last-trials N     trials of the geometric mean (default 10)
  --reversals N       reversals of the reversal mean (default 4)
  -h, --help          this text

Exit status: 0 when every input was read, 1 when any input failed or was refused, or an output
could not be written, 2 for bad arguments.
)";
}
