/*
 * Turns the argument list into a TResultsToolOptions, or throws EResultsUsage with a message
 * naming what is wrong. One pass over the arguments sorts inputs from options, and small helpers
 * fetch each option's value and check its form and range. Rules that involve several options are
 * checked after the pass, when their order no longer matters. The usage text at the end describes
 * the same options and is kept by hand.
 */
#include "TonvikResultsOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// from_chars ignores the locale, so the decimal point is '.' everywhere, and it accepts neither
// leading spaces nor a plus sign. Low and High are themselves allowed.
double ParseReal(const std::string& Option, const std::string& Text, double Low, double High) {
    double Value = 0.0;
    const char* End = Text.data() + Text.size();
    const auto R = std::from_chars(Text.data(), End, Value);
    // R.ptr != End refuses text left over after the number, as in "1.5x". The isfinite test is
    // needed because from_chars also reads "inf" and "nan".
    if (Text.empty() || R.ec != std::errc() || R.ptr != End || !std::isfinite(Value))
        throw EResultsUsage(Option + " needs a number, not \"" + Text + "\"");
    if (Value < Low || Value > High)
        throw EResultsUsage(Option + " must lie between " + std::to_string(Low) + " and " +
                            std::to_string(High));
    return Value;
}

// Callers cast the result to int, which is sound only because the High they pass fits an int.
// "12.5" is refused, as reading stops at the point.
long long ParseWhole(const std::string& Option, const std::string& Text, long long Low, long long High) {
    long long Value = 0;
    const char* End = Text.data() + Text.size();
    const auto R = std::from_chars(Text.data(), End, Value);
    // A number too large for long long sets R.ec and gets this message, not the one about the
    // range.
    if (Text.empty() || R.ec != std::errc() || R.ptr != End)
        throw EResultsUsage(Option + " needs a whole number, not \"" + Text + "\"");
    if (Value < Low || Value > High)
        throw EResultsUsage(Option + " must lie between " + std::to_string(Low) + " and " +
                            std::to_string(High));
    return Value;
}

// Reading into an unsigned type makes from_chars refuse a minus sign, so "-1" is an error and does
// not wrap to a huge seed. Every 64-bit value is allowed, so there is no range test.
std::uint64_t ParseSeed(const std::string& Option, const std::string& Text) {
    std::uint64_t Value = 0;
    const char* End = Text.data() + Text.size();
    const auto R = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || R.ec != std::errc() || R.ptr != End)
        throw EResultsUsage(Option + " needs a whole number from 0, not \"" + Text + "\"");
    return Value;
}

} // namespace

// Arguments must not hold the program's name, since reading starts at element 0. When an option
// with a value is repeated, the last one wins. --help does not end the pass, so a mistake after it
// is still reported.
TResultsToolOptions ParseResultsCommandLine(const std::vector<std::string>& Arguments) {
    TResultsToolOptions O;
    bool OptionsEnded = false;
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        const std::string& A = Arguments[I];
        // A lone "-" counts as an input, and so does everything after "--". Empty names are caught
        // here too, so the code below can rely on a text that starts with '-'.
        if (OptionsEnded || A.empty() || A[0] != '-' || A == "-") {
            if (A.empty()) throw EResultsUsage("an empty input name");
            O.Inputs.push_back(A);
            continue;
        }
        // Only the first "--" is dropped; a second one is taken as an input name by the test
        // above.
        if (A == "--") {
            OptionsEnded = true;
            continue;
        }
        std::string Name = A;
        std::string Value;
        bool HasInlineValue = false;
        // Splits long options at the first '=' only: "--csv=a=b.csv" gives the name "--csv" and
        // the value "a=b.csv". A short option is left whole, so "-q=1" ends as an unknown option.
        if (const std::size_t Eq = A.find('='); A.rfind("--", 0) == 0 && Eq != std::string::npos) {
            Name = A.substr(0, Eq);
            Value = A.substr(Eq + 1);
            HasInlineValue = true;
        }
        // Refuses an inline value, so that "--all=no" is an error and does not switch the option
        // on.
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
            // Catches "--csv=" and an empty following argument, which Next passes on as they are.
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
        } else if (Name == "--by-condition") {
            Flag(O.ByCondition);
        } else if (Name == "--condition-csv") {
            O.ConditionCsvFile = NextName();
        } else if (Name == "--condition-json") {
            O.ConditionJsonFile = NextName();
        } else if (Name == "--plot") {
            O.PlotFolder = NextName();
        } else if (Name == "--settings" || Name == "--password-from-settings") {
            // Both spellings set the same field, so the later of the two counts.
            O.SettingsFile = NextName();
        } else if (Name == "--install") {
            O.InstallationFile = NextName();
        } else if (Name == "--fixed-slope") {
            // The two fields belong together: the given slope is stored and fitting it is switched
            // off.
            O.Estimate.FitSlope = false;
            O.Estimate.FixedSlope = ParseReal(Name, Next(), 0.01, 100.0);
        } else if (Name == "--lapse") {
            // The lapse rate also lowers the upper limit of --point, which is checked after the
            // loop.
            O.Estimate.LapseRate = ParseReal(Name, Next(), 0.0, 0.2);
        } else if (Name == "--bootstrap") {
            // 0 is allowed and asks for no bootstrap; the upper limit keeps the cast to int exact.
            O.Estimate.BootstrapRuns = static_cast<int>(ParseWhole(Name, Next(), 0, 100000));
        } else if (Name == "--seed") {
            O.Estimate.Seed = ParseSeed(Name, Next());
        } else if (Name == "--last-trials") {
            O.Estimate.LastTrials = static_cast<int>(ParseWhole(Name, Next(), 1, 1000));
        } else if (Name == "--reversals") {
            O.Estimate.ReversalCount = static_cast<int>(ParseWhole(Name, Next(), 1, 1000));
        } else if (Name == "--primary") {
            // The value must match exactly, in small letters; the other options with fixed words
            // work alike.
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
        } else if (Name == "--point") {
            // Only a rough range, ends included. The exact upper limit depends on --lapse, which
            // may still follow.
            O.Estimate.PointProbability = ParseReal(Name, Next(), 0.5, 1.0);
        } else if (Name == "--pool") {
            // The value is optional, so the next argument is taken only if it is exactly
            // "listener" or "all"; in "--pool results" the word results stays an input. To read a
            // folder named all, write "--pool=listener all". An inline value always goes through
            // Next and is checked below.
            const std::string V =
                HasInlineValue || (I + 1 < Arguments.size() &&
                                   (Arguments[I + 1] == "listener" || Arguments[I + 1] == "all"))
                    ? Next()
                    : std::string("listener");
            if (V == "listener")
                O.Pool = TPoolMode::pmListener;
            else if (V == "all")
                O.Pool = TPoolMode::pmAll;
            else
                throw EResultsUsage("--pool takes listener or all, not \"" + V + "\"");
        } else if (Name == "--plot-format") {
            const std::string V = Next();
            if (V == "png")
                O.PlotFormat = TPlotFormat::pfPng;
            else if (V == "svg")
                O.PlotFormat = TPlotFormat::pfSvg;
            else if (V == "pdf")
                O.PlotFormat = TPlotFormat::pfPdf;
            else
                throw EResultsUsage("--plot-format takes svg, pdf or png, not \"" + V + "\"");
        } else if (Name == "--plot-size") {
            const std::string V = Next();
            // Splits at the first small 'x': "1200x750" gives 1200 and 750. In "1200x750x2" the
            // second part is "750x2", which ParseWhole refuses.
            const std::size_t X = V.find('x');
            if (X == std::string::npos)
                throw EResultsUsage("--plot-size takes WIDTHxHEIGHT, not \"" + V + "\"");
            O.PlotWidth = static_cast<int>(ParseWhole(Name, V.substr(0, X), 400, 8000));
            O.PlotHeight = static_cast<int>(ParseWhole(Name, V.substr(X + 1), 300, 8000));
        } else {
            // Name holds the part before '=', so the message leaves an inline value out.
            throw EResultsUsage("unknown option " + Name);
        }
    }
    // Asking for help is the one case that needs no input.
    if (!O.Help && O.Inputs.empty()) throw EResultsUsage("no results file or folder given");
    const double P = O.Estimate.PointProbability;
    // P == P is false only for NaN. ParseReal never returns NaN, so a NaN here can only be the
    // field's initial value, and there is nothing to check. With a lapse rate of 0.02 the limit is
    // 0.98, so 0.99 is refused, but "--point 0.99 --lapse 0" passes.
    if (P == P && !(P > 0.5 && P < 1.0 - O.Estimate.LapseRate))
        throw EResultsUsage("--point must lie above 0.5 (chance) and below " +
                            std::to_string(1.0 - O.Estimate.LapseRate) + " (1 - the lapse rate)");
    return O;
}

// The defaults and ranges in this text are typed out, not taken from the options, so a change to
// either has to be made in both places.
std::string ResultsToolUsage() {
    // A raw string is printed as it stands, with its line breaks and column spacing. A closing
    // parenthesis directly followed by a double quote would end it early.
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
  --plot FOLDER       one plot per test, named <input file>-test<N>.<format>: the
                      staircase with the estimate, and the fitted psychometric function
                      with the answers binned by d (proportion right, 95 % intervals)
                      (FILE "-" for --csv, --trials-csv or --json: standard output, which
                      then carries no summary)
  --plot-format svg|pdf|png
                      form of the plots (default png; svg and pdf are vector drawings
                      for print); with more than one test also a group plot
                      group.<format> of every test's estimate and interval, sorted
  --plot-size WxH     size of the plots in pixels (default 1200x750; for svg and pdf
                      the drawing's size in points at 96 per inch)
Studies (tests run as conditions of a study; their log names study, listener, condition):
  --by-condition      per study and condition: every listener's threshold (the primary
                      estimate) and the median over listeners with its 68 % and 95 %
                      bootstrap intervals over listeners, on standard output
  --condition-csv FILE, --condition-json FILE
                      that table as CSV or JSON ("-": standard output)
                      With --plot, each study also gets a plot study-<name>.<format>: threshold
                      against frequency (or condition) per listener and the median.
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
  --point P           also the d at which the fitted function gives P(correct) = P
                      (0.5 < P < 1 - lapse, e.g. 0.75), with its intervals
  --pool [listener|all]
                      also one fit to the completed full tests of each listener (same
                      setup, gender, age and signal; the default) or of all inputs; its
                      bootstrap reruns every pooled staircase with its own start and
                      length. Pooled estimates go into the summary, the tests CSV
                      (kind "pooled") and the JSON ("pooled")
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
