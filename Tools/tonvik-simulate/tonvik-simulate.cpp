// tonvik-simulate: how precise is the listening test? A simulated listener runs the program's
// staircase many times; the tool reports, per estimator and trial count, the bias and spread of
// the threshold estimates, optionally the coverage of their bootstrap intervals, and where the
// staircase settles in long runs.
//
// Results are the same for a given seed whatever the number of worker threads: every run draws
// from its own generator, seeded from the seed, the trial count and the run's number.
#include "KEP_PlatformFormat.h"
#include "KEP_ResultsEstimate.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStaircase.h"
#include "KEP_Version.h"
#include "TonvikSimulateStudy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The defaults stated here repeat those in TSettings, so the two have to be changed together.
const char* const UsageText =
    "Usage: tonvik-simulate [OPTION]...\n"
    "Runs the listening test's staircase with a simulated listener and reports how well the\n"
    "threshold estimators recover the listener's threshold.\n"
    "\n"
    "Listener:\n"
    "  --threshold DB        threshold in dB, the d at which the listener is right as often\n"
    "                        as the staircase settles on (default 1)\n"
    "  --slope S             slope of the logistic psychometric function per unit of ln d\n"
    "                        (default 3)\n"
    "  --lapse L             lapse rate, 0 <= L < 0.2 (default 0.02)\n"
    "  --skip P              probability of a skip on any trial (default 0)\n"
    "  --threshold-skip P    extra skip probability where the listener is least sure\n"
    "                        (default 0)\n"
    "Runs:\n"
    "  --trials LIST         comma-separated trial counts (default 10,20,40,80)\n"
    "  --runs N              simulated runs per trial count (default 2000)\n"
    "  --seed N              seed of the simulation (default 1)\n"
    "  --jobs N              worker threads (default: the machine's processor count)\n"
    "  --logs FOLDER         also write every simulated run as an event log in the program's\n"
    "                        format (Sim-t<trials>-<run>.log: the test's start line, the\n"
    "                        program line naming the listener, the trials, a survey), for\n"
    "                        tonvik-results; the folder is created\n"
    "Estimation:\n"
    "  --bootstrap           also form the bootstrap intervals and report their coverage\n"
    "  --no-bootstrap        do not (default)\n"
    "  --bootstrap-runs N    bootstrap runs per estimate (default 200)\n"
    "  --interval pivot|percentile\n"
    "                        interval construction (default pivot)\n"
    "  --fixed-slope S       fit with the slope fixed at S instead of fitting it\n"
    "  --prior-slope S       centre of the fitted slope's prior (default 2)\n"
    "  --prior-width W       width of that prior, standard deviation of ln slope (default 1)\n"
    "  --fixed-bootstrap-slope  bootstrap runs all use the fitted slope (default: drawn\n"
    "                        around it by its uncertainty)\n"
    "  --fit-lapse L         lapse rate assumed by the fit (default 0.02)\n"
    "Convergence:\n"
    "  --convergence-runs N  long runs for the convergence point (default 200, 0 = none)\n"
    "  --convergence-trials N  trials per long run (default 2000)\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "Studies: tonvik-simulate --study FILE --help tells the options of a study's simulation.\n"
    "\n"
    "Figures in dB are of d. Bias: mean estimate minus the threshold; log bias: mean of\n"
    "ln(estimate / threshold); SD, RMS error and the ranges (16-84 % and 2.5-97.5 % of the\n"
    "estimates) describe the spread; coverage is the share of runs whose 68 % or 95 % interval\n"
    "holds the listener's threshold; Below and Above are the shares of runs whose 95 %\n"
    "interval lies wholly above or wholly below the threshold (the threshold is below or above it).\n";

// Filled by ParseArguments and only read afterwards, which lets the worker threads share it
// without a lock. Jobs of 0 means one thread per processor, and an empty LogFolder means that no
// logs are written.
struct TSettings {
    TSimulatedListener Listener;
    std::vector<int> TrialCounts{10, 20, 40, 80};
    int Runs = 2000;
    std::uint64_t Seed = 1;
    int Jobs = 0;
    bool Bootstrap = false;
    TEstimateOptions Estimate = [] {
        TEstimateOptions O;
        O.BootstrapRuns = 200; // fewer than for one real test: the runs are many
        return O;
    }();
    int ConvergenceRuns = 200;
    int ConvergenceTrials = 2000;
    std::string LogFolder;
};

// Carries bad options to main, which ends with exit code 2. WriteLog throws it as well, for files
// it cannot write; those are caught inside the worker in Run and lead to exit code 1.
struct TUsageError {
    std::string Message;
};

// strtod reports a range error only through errno and does not clear it on success, so errno is
// reset first. End must reach the end of the text, which refuses "3dB", and the finiteness test
// refuses "inf" and "nan".
double ParseNumber(const std::string& Option, const std::string& Text) {
    errno = 0;
    char* End = nullptr;
    const double V = std::strtod(Text.c_str(), &End);
    if (Text.empty() || End != Text.c_str() + Text.size() || errno == ERANGE || !std::isfinite(V))
        throw TUsageError{"option " + Option + ": '" + Text + "' is not a number"};
    return V;
}

// Base 10 is fixed, so "010" is ten and "2e3" is refused. Numbers beyond long long fail through
// ERANGE, before the limits are compared. The limits passed by the callers fit an int, to which
// they cast the result.
long long ParseInteger(const std::string& Option, const std::string& Text, long long Min, long long Max) {
    errno = 0;
    char* End = nullptr;
    const long long V = std::strtoll(Text.c_str(), &End, 10);
    if (Text.empty() || End != Text.c_str() + Text.size() || errno == ERANGE)
        throw TUsageError{"option " + Option + ": '" + Text + "' is not a whole number"};
    if (V < Min || V > Max)
        throw TUsageError{"option " + Option + ": " + Text + " is out of range (" + std::to_string(Min) +
                          " to " + std::to_string(Max) + ")"};
    return V;
}

// Takes the full unsigned 64-bit range, which ParseInteger could not hold. A leading minus is
// refused beforehand because strtoull would accept it and turn "-1" into 18446744073709551615.
std::uint64_t ParseSeed(const std::string& Text) {
    errno = 0;
    char* End = nullptr;
    if (Text.empty() || Text[0] == '-') throw TUsageError{"option --seed: '" + Text + "' is not a seed"};
    const unsigned long long V = std::strtoull(Text.c_str(), &End, 10);
    if (End != Text.c_str() + Text.size() || errno == ERANGE)
        throw TUsageError{"option --seed: '" + Text + "' is not a seed"};
    return V;
}

// For "10,20" the first item ends at the comma at position 2, Begin moves to 3, and the second
// item runs to the end of the text. An empty item, as in "10,,20" or after a trailing comma, is
// refused by ParseInteger, so the result holds at least one count.
std::vector<int> ParseTrialList(const std::string& Text) {
    std::vector<int> Counts;
    std::size_t Begin = 0;
    while (true) {
        const std::size_t Comma = Text.find(',', Begin);
        const std::string Item =
            Text.substr(Begin, Comma == std::string::npos ? std::string::npos : Comma - Begin);
        Counts.push_back(static_cast<int>(ParseInteger("--trials", Item, 1, 100000)));
        if (Comma == std::string::npos) break;
        Begin = Comma + 1;
    }
    return Counts;
}

// nullopt: --help was asked for.
std::optional<TSettings> ParseArguments(int Argc, char** Argv) {
    TSettings S;
    // Both slope options end up in S.Estimate.FixedSlope, so they are kept apart until the loop is
    // over. Their order on the command line then makes no difference.
    std::optional<double> FixedSlope, PriorSlope;
    for (int I = 1; I < Argc; ++I) {
        std::string Arg = Argv[I];
        std::string Value;
        bool HasValue = false;
        if (const std::size_t Eq = Arg.find('='); Arg.rfind("--", 0) == 0 && Eq != std::string::npos) {
            Value = Arg.substr(Eq + 1);
            Arg = Arg.substr(0, Eq);
            HasValue = true;
        }
        // Returns the text after the equals sign or takes the next argument, advancing I. It may
        // be called only once per option, or a further argument would be swallowed.
        auto Next = [&]() -> std::string {
            if (HasValue) return Value;
            if (I + 1 >= Argc) throw TUsageError{"option " + Arg + " needs a value"};
            return Argv[++I];
        };
        // Options without a value call this first, so that "--bootstrap=no" is an error and does
        // not quietly switch the bootstrap on.
        auto Flag = [&] {
            if (HasValue) throw TUsageError{"option " + Arg + " takes no value"};
        };
        // Help returns at once and leaves later arguments unread, while a bad option before it
        // still throws.
        if (Arg == "--help" || Arg == "-h") {
            Flag();
            return std::nullopt;
        } else if (Arg == "--threshold")
            S.Listener.Threshold = ParseNumber(Arg, Next());
        else if (Arg == "--slope")
            S.Listener.Slope = ParseNumber(Arg, Next());
        else if (Arg == "--lapse")
            S.Listener.LapseRate = ParseNumber(Arg, Next());
        else if (Arg == "--skip")
            S.Listener.SkipProbability = ParseNumber(Arg, Next());
        else if (Arg == "--threshold-skip")
            S.Listener.ThresholdSkipProbability = ParseNumber(Arg, Next());
        else if (Arg == "--trials")
            S.TrialCounts = ParseTrialList(Next());
        else if (Arg == "--runs")
            S.Runs = static_cast<int>(ParseInteger(Arg, Next(), 1, 1000000));
        else if (Arg == "--seed")
            S.Seed = ParseSeed(Next());
        else if (Arg == "--logs") {
            S.LogFolder = Next();
            if (S.LogFolder.empty()) throw TUsageError{"option --logs needs a folder"};
        } else if (Arg == "--jobs")
            S.Jobs = static_cast<int>(ParseInteger(Arg, Next(), 1, 1024));
        else if (Arg == "--bootstrap") {
            Flag();
            S.Bootstrap = true;
        } else if (Arg == "--no-bootstrap") {
            Flag();
            S.Bootstrap = false;
        } else if (Arg == "--bootstrap-runs")
            S.Estimate.BootstrapRuns = static_cast<int>(ParseInteger(Arg, Next(), 2, 1000000));
        else if (Arg == "--interval") {
            const std::string M = Next();
            if (M == "pivot")
                S.Estimate.IntervalMethod = TIntervalMethod::imPivot;
            else if (M == "percentile")
                S.Estimate.IntervalMethod = TIntervalMethod::imPercentile;
            else
                throw TUsageError{"option --interval: '" + M + "' is neither pivot nor percentile"};
        } else if (Arg == "--fixed-slope")
            FixedSlope = ParseNumber(Arg, Next());
        else if (Arg == "--prior-slope")
            PriorSlope = ParseNumber(Arg, Next());
        else if (Arg == "--prior-width")
            S.Estimate.SlopePriorWidth = ParseNumber(Arg, Next());
        else if (Arg == "--fixed-bootstrap-slope") {
            Flag();
            S.Estimate.SlopeUncertainty = false;
        } else if (Arg == "--fit-lapse")
            S.Estimate.LapseRate = ParseNumber(Arg, Next());
        else if (Arg == "--convergence-runs")
            S.ConvergenceRuns = static_cast<int>(ParseInteger(Arg, Next(), 0, 1000000));
        else if (Arg == "--convergence-trials")
            S.ConvergenceTrials = static_cast<int>(ParseInteger(Arg, Next(), 10, 1000000));
        else if (Arg.rfind("-", 0) == 0)
            throw TUsageError{"unknown option '" + Arg + "'"};
        else
            throw TUsageError{"unexpected argument '" + Arg + "' (the tool reads no files)"};
    }
    // The checks that involve the listener and the fit wait until all options are read.
    if (const std::string Problem = CheckListener(S.Listener); !Problem.empty()) throw TUsageError{Problem};
    // The upper limit keeps 1 minus the assumed lapse rate above the probability at which the
    // staircase settles.
    if (!(S.Estimate.LapseRate >= 0 && S.Estimate.LapseRate < 1.0 - ConvergenceProbability()))
        throw TUsageError{"option --fit-lapse: the lapse rate must be at least 0 and below " +
                          std::to_string(1.0 - ConvergenceProbability())};
    // While the slope is being fitted, FixedSlope serves as the centre of its prior, as the
    // heading printed by Run also says. That is why the prior's centre is stored in a field of
    // this name.
    if (PriorSlope) {
        if (!(*PriorSlope >= S.Estimate.MinSlope && *PriorSlope <= S.Estimate.MaxSlope))
            throw TUsageError{"option --prior-slope: the slope must lie between " +
                              std::to_string(S.Estimate.MinSlope) + " and " +
                              std::to_string(S.Estimate.MaxSlope)};
        S.Estimate.FixedSlope = *PriorSlope;
    }
    if (!(S.Estimate.SlopePriorWidth > 0))
        throw TUsageError{"option --prior-width: the width must be positive"};
    // Comes after the prior so that a fixed slope wins: --prior-slope 3 with --fixed-slope 2 turns
    // fitting off and leaves 2 in FixedSlope.
    if (FixedSlope) {
        if (!(*FixedSlope > 0)) throw TUsageError{"option --fixed-slope: the slope must be positive"};
        S.Estimate.FitSlope = false;
        S.Estimate.FixedSlope = *FixedSlope;
    }
    // Done last because --bootstrap may come after --bootstrap-runs. Without --bootstrap a given
    // number of bootstrap runs has no effect.
    if (!S.Bootstrap) S.Estimate.BootstrapRuns = 0;
    return S;
}

// Calls Work(i) for i in [0, Count) on Jobs threads.
void ParallelFor(int Count, int Jobs, const std::function<void(int)>& Work) {
    // The shared counter gives each index to exactly one thread, and a thread ends when it draws
    // an index not below Count. Which thread gets which index is left open, so Work must write
    // only to places belonging to its index or to atomics. It must also catch its own exceptions,
    // since one that leaves a std::thread ends the program.
    std::atomic<int> NextIndex{0};
    auto Worker = [&] {
        for (int I = NextIndex++; I < Count; I = NextIndex++) Work(I);
    };
    std::vector<std::thread> Threads;
    // The calling thread is one of the workers, so Jobs of 4 starts 3 threads and Jobs of 1 starts
    // none.
    for (int J = 1; J < Jobs; ++J) Threads.emplace_back(Worker);
    Worker();
    // Joining before returning guarantees callers that every call of Work has finished and its
    // results can be read.
    for (std::thread& T : Threads) T.join();
}

// What the report needs of one estimate (the notes stay behind: many runs are kept at once).
struct TRunEstimate {
    // NaN stands for a run without an estimate.
    double Value = std::nan("");
    TInterval Interval68, Interval95;
    // NaN is the one value that differs from itself, so this is false exactly when there is no
    // estimate.
    bool Valid() const { return Value == Value; }
};

// The three places follow the order of EstimatorNames and of the array From in Run. A new or moved
// estimator has to be changed in all three, together with the loops that count to 3.
struct TRunResult {
    TRunEstimate Estimates[3];
};

const char* const EstimatorNames[3] = {"geometric mean (last 10)", "reversal mean (last 4)",
                                       "maximum likelihood"};

// Interpolates linearly between neighbours in the sorted values. For 1, 2, 4, 8 and P = 0.84 the
// position is 2.52, which gives 4 + 0.52 * 4 = 6.08. V is a copy because it is sorted here, and Hi
// is held at the last index for P = 1 or a single value.
double QuantileOf(std::vector<double> V, double P) {
    if (V.empty()) return std::nan("");
    std::sort(V.begin(), V.end());
    const double H = P * static_cast<double>(V.size() - 1);
    const std::size_t Lo = static_cast<std::size_t>(H);
    const std::size_t Hi = std::min(Lo + 1, V.size() - 1);
    return V[Lo] + (H - static_cast<double>(Lo)) * (V[Hi] - V[Lo]);
}

// Prints one row per estimator for one trial count. Runs without an estimate are left out of every
// figure, so the three rows may rest on different numbers of runs.
void ReportTrialCount(const TSettings& S, int Trials, const std::vector<TRunResult>& Results) {
    const double T = S.Listener.Threshold;
    for (int E = 0; E < 3; ++E) {
        std::vector<double> Values;
        double SumLn = 0, SumLn2 = 0, Sum = 0, Sum2 = 0, SumErr2 = 0;
        int Covered68 = 0, Covered95 = 0, WithInterval = 0, Below95 = 0;
        for (const TRunResult& R : Results) {
            const TRunEstimate& Est = R.Estimates[E];
            if (!Est.Valid()) continue;
            Values.push_back(Est.Value);
            // Distance from the true threshold on a log scale: an estimate of 1.2 dB for a
            // threshold of 1 dB gives about 0.18, one of 0.8 dB about -0.22.
            const double L = std::log(Est.Value / T);
            SumLn += L, SumLn2 += L * L, Sum += Est.Value, Sum2 += Est.Value * Est.Value;
            SumErr2 += (Est.Value - T) * (Est.Value - T);
            // A lower limit that is NaN means the estimate has no interval. Such runs still count
            // for mean and spread, but not in the denominator of the coverage figures.
            if (Est.Interval95.Low == Est.Interval95.Low) {
                ++WithInterval;
                Covered68 += Est.Interval68.Low <= T && T <= Est.Interval68.High;
                Covered95 += Est.Interval95.Low <= T && T <= Est.Interval95.High;
                // Counts thresholds that lie below the whole 95 % interval. Those above it are
                // what remains in the printout: of 2000 intervals with 1880 covering and 70
                // counted here, 50 are above, printed as 94.0, 3.5 and 2.5.
                Below95 += T < Est.Interval95.Low;
            }
        }
        const double N = static_cast<double>(Values.size());
        std::printf("%6d  %-25s", Trials, EstimatorNames[E]);
        // Without estimates N is 0 and the means below would divide by it, so the row ends here.
        if (Values.empty()) {
            std::printf("  no estimates\n");
            continue;
        }
        const double Mean = Sum / N, MeanLn = SumLn / N;
        // Sample variance from the running sums. When the estimates are nearly equal, rounding can
        // make the difference slightly negative, and the lower limit of 0 keeps the square root
        // from giving NaN. A single estimate is shown with a spread of 0.
        const double Sd = N > 1 ? std::sqrt(std::max(0.0, (Sum2 - N * Mean * Mean) / (N - 1))) : 0.0;
        const double SdLn = N > 1 ? std::sqrt(std::max(0.0, (SumLn2 - N * MeanLn * MeanLn) / (N - 1))) : 0.0;
        // The RMS error is taken around the true threshold and divided by N, so it contains the
        // bias as well as the scatter, unlike the two SD columns.
        std::printf(" %7.3f %+7.3f %+7.3f %6.3f %6.3f %6.3f  %6.3f-%-6.3f %6.3f-%-6.3f", Mean, Mean - T,
                    MeanLn, Sd, SdLn, std::sqrt(SumErr2 / N), QuantileOf(Values, 0.16),
                    QuantileOf(Values, 0.84), QuantileOf(Values, 0.025), QuantileOf(Values, 0.975));
        if (S.Bootstrap && WithInterval > 0)
            std::printf("  %5.1f %5.1f %5.1f %5.1f", 100.0 * Covered68 / WithInterval,
                        100.0 * Covered95 / WithInterval, 100.0 * Below95 / WithInterval,
                        100.0 * (WithInterval - Covered95 - Below95) / WithInterval);
        // Tells the reader that the row rests on fewer runs than were simulated.
        if (static_cast<int>(Values.size()) < S.Runs)
            std::printf("  (%d runs without estimate)", S.Runs - static_cast<int>(Values.size()));
        std::printf("\n");
    }
}

// "HH:MM:SS" of a second of the day.
std::string ClockText(long long Second) {
    // Times past midnight start again at 00:00:00, so 86405 gives "00:00:05". The reduction also
    // keeps the hours to two digits.
    Second %= 86400;
    char Text[16];
    std::snprintf(Text, sizeof Text, "%02lld:%02lld:%02lld", Second / 3600, Second / 60 % 60, Second % 60);
    return Text;
}

// The run as the program logs a full test: its start, the program line, one line per trial with
// d as the program writes it (4 significant digits, '.'), and the survey that follows a
// completed test. Every run of one listener gets the same survey, so that they pool together.
std::string RunAsEventLog(const TSettings& S, const std::vector<TStaircaseTrial>& Run, int Index) {
    const TSimulatedListener& L = S.Listener;
    // Runs start five minutes apart from 09:00:00, so Index 3 starts at 09:15:00 and its first
    // trial is stamped 09:15:07. The time depends on the index alone and is therefore the same
    // whichever thread writes the log.
    long long Second = 9 * 3600 + static_cast<long long>(Index) * 300;
    std::string Log = ClockText(Second) + " - Full test started\r\n";
    char Listener[200];
    // 17 significant digits are enough to read back exactly the same double. The same text goes
    // into the program line and the survey, so any change to it affects both.
    std::snprintf(Listener, sizeof Listener, "threshold %.17g dB, slope %.17g, lapse %.17g, skip %.17g",
                  L.Threshold, L.Slope, L.LapseRate, L.SkipProbability);
    Log += ClockText(Second) +
           " - Program: tonvik-simulate; Driver: none (simulated listener); Listener: " + Listener + "\r\n";
    for (std::size_t I = 0; I < Run.size(); ++I) {
        Second += 7;
        Log += ClockText(Second) + " - Trial " + std::to_string(I + 1) + ": " +
               std::string(TrialAnswerWord(Run[I].Answer)) + " (" +
               FormatGeneralWith(Run[I].Difference, 4, 4, ".") + ")\r\n";
    }
    Log += std::string("Age: \r\nSetup: simulated listener (") + Listener + ")\r\nGender: \r\n";
    return Log;
}

// Files are numbered from 1: Index 0 with 20 trials gives Sim-t20-00001.log. The five digits are a
// minimum width, and larger run numbers simply become longer.
void WriteLog(const TSettings& S, int Trials, int Index, const std::string& Text) {
    char Name[64];
    std::snprintf(Name, sizeof Name, "Sim-t%d-%05d.log", Trials, Index + 1);
    const std::string Path = (std::filesystem::path(S.LogFolder) / Name).string();
    // Binary mode keeps the line ends as they are; in text mode Windows would turn each CR LF into
    // CR CR LF.
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    const bool Ok = F && std::fwrite(Text.data(), 1, Text.size(), F) == Text.size();
    // Buffered data may reach the disk only on closing, so a full disk can show up here after
    // fwrite has reported success. The file is closed even after a short write, and Ok is tested
    // afterwards.
    if (F && std::fclose(F) != 0) throw TUsageError{"cannot write " + Path};
    if (!Ok) throw TUsageError{"cannot write " + Path};
}

int Run(const TSettings& S) {
    if (!S.LogFolder.empty()) {
        std::error_code Ec;
        std::filesystem::create_directories(S.LogFolder, Ec);
        // The test asks whether the folder is there now and leaves Ec aside, so a folder that
        // already existed passes. Finding this out before the simulation avoids a failure in every
        // single run.
        if (!std::filesystem::is_directory(S.LogFolder)) {
            std::fprintf(stderr, "tonvik-simulate: cannot create folder %s\n", S.LogFolder.c_str());
            return 1;
        }
    }
    // hardware_concurrency may return 0 when the number is not known, hence the lower limit of 1.
    const int Jobs =
        S.Jobs > 0 ? S.Jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const TSimulatedListener& L = S.Listener;
    std::printf("Simulated listener: threshold %g dB, slope %g per ln d, lapse rate %g, skip probability %g",
                L.Threshold, L.Slope, L.LapseRate, L.SkipProbability);
    if (L.ThresholdSkipProbability > 0) std::printf(" (+ %g near threshold)", L.ThresholdSkipProbability);
    std::printf(
        "\nStaircase: start %g dB, x%g after a correct answer, x%g after a wrong one, x%g after a skip\n",
        InitialDifference, CorrectFactor, WrongFactor, SkipFactor);
    std::printf("Fit: slope %s %g, lapse rate %g; %d runs per trial count, seed %llu",
                S.Estimate.FitSlope ? "fitted, prior around" : "fixed at", S.Estimate.FixedSlope,
                S.Estimate.LapseRate, S.Runs, static_cast<unsigned long long>(S.Seed));
    if (S.Bootstrap)
        std::printf(", %d bootstrap runs per estimate, %s intervals", S.Estimate.BootstrapRuns,
                    S.Estimate.IntervalMethod == TIntervalMethod::imPivot ? "pivot" : "percentile");
    std::printf("\n\n");
    std::printf("%6s  %-25s %7s %7s %7s %6s %6s %6s  %-13s %-13s%s\n", "Trials", "Estimator", "Mean", "Bias",
                "LogBias", "SD", "SDln", "RMS", "68% range", "95% range",
                S.Bootstrap ? "  Cov68 Cov95 Below Above" : "");
    std::printf("%6s  %-25s %7s %7s %7s %6s %6s %6s  %-13s %-13s%s\n", "", "", "dB", "dB", "ln", "dB", "ln",
                "dB", "dB", "dB", S.Bootstrap ? "      %     %   95%   95%" : "");

    // Shared by the workers of all trial counts. A log that cannot be written does not stop the
    // simulation: the table is still printed, and the exit code becomes 1 at the end.
    std::atomic<int> LogFailures{0};
    for (std::size_t C = 0; C < S.TrialCounts.size(); ++C) {
        const int Trials = S.TrialCounts[C];
        std::vector<TRunResult> Results(static_cast<std::size_t>(S.Runs));
        ParallelFor(S.Runs, Jobs, [&](int I) {
            // Gives every pair of trial count and run a number of its own: run 7 of 20 trials is
            // 2000000007. Runs are limited to 1000000, far below the step of 100000000, so the
            // ranges of two trial counts cannot overlap.
            const std::uint64_t Stream =
                static_cast<std::uint64_t>(Trials) * std::uint64_t{100000000} + static_cast<std::uint64_t>(I);
            TResultsRandom Random(DeriveSeed(S.Seed, Stream));
            const std::vector<TStaircaseTrial> Run = RunStaircase(S.Listener, Trials, Random);
            if (!S.LogFolder.empty()) {
                // The exception has to be caught inside the callback, because ParallelFor does not
                // carry it over to the calling thread.
                try {
                    WriteLog(S, Trials, I, RunAsEventLog(S, Run, I));
                } catch (const TUsageError& E) {
                    LogFailures++;
                    if (LogFailures == 1) std::fprintf(stderr, "tonvik-simulate: %s\n", E.Message.c_str());
                }
            }
            // Each run changes the seed in its own copy, as S is shared by all the workers.
            TEstimateOptions O = S.Estimate;
            // The constant separates the estimate's seed from the one that drove the staircase.
            // Without it both would be derived from the same seed and stream.
            O.Seed = DeriveSeed(S.Seed ^ 0x5EED5EED5EED5EEDull, Stream);
            const TThresholdReport Report = EstimateThreshold(Run, O);
            TRunResult& R = Results[static_cast<std::size_t>(I)];
            // Same order as EstimatorNames. Only values and intervals are copied out, and Report
            // is gone when the callback ends.
            const TThresholdEstimate* From[3] = {&Report.GeometricMean, &Report.ReversalMean,
                                                 &Report.MaximumLikelihood};
            for (int K = 0; K < 3; ++K)
                R.Estimates[K] = {From[K]->Value, From[K]->Interval68, From[K]->Interval95};
        });
        ReportTrialCount(S, Trials, Results);
    }

    std::printf("\nConvergence: the rule settles where P(correct) = %.4f", ConvergenceProbability());
    std::printf(" (at %g dB for this listener)\n", L.Threshold);
    if (S.ConvergenceRuns > 0) {
        // The first quarter is dropped so that the approach from the starting difference does not
        // weigh on the mean: of 2000 trials, 501 to 2000 are used. The smallest permitted length
        // of 10 drops 2 and leaves 8, so the divisor below is never 0.
        const int From = S.ConvergenceTrials / 4;
        std::vector<double> MeanLn(static_cast<std::size_t>(S.ConvergenceRuns));
        ParallelFor(S.ConvergenceRuns, Jobs, [&](int I) {
            // Another constant keeps these long runs apart from the runs of the table, which use
            // the plain seed.
            TResultsRandom Random(DeriveSeed(S.Seed ^ 0xC0C0C0C0C0C0C0C0ull, static_cast<unsigned>(I)));
            const std::vector<TStaircaseTrial> Run = RunStaircase(S.Listener, S.ConvergenceTrials, Random);
            double Sum = 0;
            for (int K = From; K < S.ConvergenceTrials; ++K)
                Sum += std::log(Run[static_cast<std::size_t>(K)].Difference);
            MeanLn[static_cast<std::size_t>(I)] = Sum / (S.ConvergenceTrials - From);
        });
        // Added up after all threads have finished and in index order, so even the rounding does
        // not depend on the number of threads. The mean of logarithms turns into a geometric mean
        // through exp: 0 and 0.2 give exp(0.1), about 1.105 dB.
        double Sum = 0;
        for (double V : MeanLn) Sum += V;
        const double Settled = std::exp(Sum / S.ConvergenceRuns);
        std::printf(
            "Simulated: geometric mean of d over trials %d-%d of %d runs: %.4f dB (%.3f x the threshold), "
            "where the listener is right with P = %.4f\n",
            From + 1, S.ConvergenceTrials, S.ConvergenceRuns, Settled, Settled / L.Threshold,
            ListenerCorrectProbability(L, Settled));
    }
    return LogFailures > 0 ? 1 : 0;
}

} // namespace

int main(int Argc, char** Argv) {
    // The version request is answered before any option is parsed.
    if (KEPAnswerVersionRequest(Argc, Argv, "tonvik-simulate")) return 0;
    // A study has its own parser, so this decision comes before ParseArguments, which does not
    // know --study and would refuse it. It also means that --help together with --study shows the
    // study's options.
    if (const std::vector<std::string> Arguments(Argv + 1, Argv + Argc); IsStudySimulation(Arguments))
        return RunStudySimulation(Arguments);
    std::optional<TSettings> Settings;
    try {
        Settings = ParseArguments(Argc, Argv);
    } catch (const TUsageError& E) {
        std::fprintf(stderr, "tonvik-simulate: %s\nTry 'tonvik-simulate --help' for more information.\n",
                     E.Message.c_str());
        return 2;
    }
    // An empty result means help was asked for. Unlike a usage error it goes to standard output
    // and counts as success.
    if (!Settings) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    return Run(*Settings);
}
