/*
 * Runs whole simulated studies from a study file and prints, per condition, how the median
 * threshold over listeners scatters around the value assumed for it. The arguments become settings
 * and the study is read first; then worker threads take study numbers from a shared counter, and
 * each study passes through SimulateStudy for staircases and estimates, then Summarise for medians
 * and intervals, into its own slot of Results. Seeds come from the given seed, the study number
 * and the listener number, never from the thread. The table is formed only after the threads have
 * joined.
 */
#include "TonvikSimulateStudy.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformFormat.h"
#include "KEP_ResultsEstimate.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStudyAnalysis.h"
#include "KEP_TonvikStudy.h"
#include "KEP_Types.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <thread>

namespace {

// The defaults named in this text repeat the initialisers of TStudySettings, so a changed default
// has to be changed in both places.
const char* const StudyUsage =
    "Usage: tonvik-simulate --study FILE [OPTION]...\n"
    "Runs a study file with simulated listeners and reports, per condition, how precisely the\n"
    "median threshold over listeners comes out.\n"
    "\n"
    "  --study FILE          the study file (.tvstudy)\n"
    "  --listeners N         listeners per simulated study (default 10)\n"
    "  --thresholds LIST     each condition's threshold in dB, comma-separated in condition\n"
    "                        order; one value stands for every condition (default 1)\n"
    "  --spread S            standard deviation of ln threshold between listeners (default 0.3)\n"
    "  --slope S             listeners' psychometric slope per unit of ln d (default 3)\n"
    "  --lapse L             listeners' lapse rate, 0 <= L < 0.2 (default 0.02)\n"
    "  --runs N              simulated studies (default 200)\n"
    "  --bootstrap-runs N    resamples of the listeners for each median's interval (default 500)\n"
    "  --seed N              seed (default 1)\n"
    "  --jobs N              worker threads (default: the processor count)\n"
    "  --logs FOLDER         write the event logs of the first simulated study there\n";

// Thrown by the option parsers and caught in RunStudySimulation. An empty Message is not an error:
// it means that help was asked for, which goes to standard output with exit code 0.
struct TUsage {
    std::string Message;
};

// Jobs of 0 means one thread per processor, and an empty LogFolder means no logs. Only the slope
// and lapse rate of Listener are set from options; SimulateStudy overwrites its Threshold for each
// run.
struct TStudySettings {
    std::string StudyFile;
    int Listeners = 10;
    std::vector<double> Thresholds{1.0};
    double Spread = 0.3;
    TSimulatedListener Listener;
    int Runs = 200;
    int BootstrapRuns = 500;
    std::uint64_t Seed = 1;
    int Jobs = 0;
    std::string LogFolder;
};

// The whole text must be consumed, so "3dB" is refused, as are a leading space or plus sign, which
// from_chars does not accept. It does parse "inf" and "nan", hence the separate finiteness test.
double Number(const std::string& Option, const std::string& Text) {
    double V = 0;
    const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    if (Text.empty() || Ec != std::errc() || Ptr != Text.data() + Text.size() || !std::isfinite(V))
        throw TUsage{"option " + Option + ": '" + Text + "' is not a number"};
    return V;
}

// A number too large for long long sets Ec and is reported as not whole rather than out of range.
// "1e3" is refused because "e3" is left over. Callers pass limits that fit the type they cast the
// result to.
long long Whole(const std::string& Option, const std::string& Text, long long Min, long long Max) {
    long long V = 0;
    const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    if (Text.empty() || Ec != std::errc() || Ptr != Text.data() + Text.size())
        throw TUsage{"option " + Option + ": '" + Text + "' is not a whole number"};
    if (V < Min || V > Max)
        throw TUsage{"option " + Option + ": " + Text + " is out of range (" + std::to_string(Min) + " to " +
                     std::to_string(Max) + ")"};
    return V;
}

TStudySettings Parse(const std::vector<std::string>& Arguments) {
    TStudySettings S;
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        std::string Arg = Arguments[I], Value;
        bool HasValue = false;
        // Splits "--slope=2" at the first equals sign only, so "--logs=a=b" keeps the folder name
        // "a=b".
        if (const std::size_t Eq = Arg.find('='); Arg.rfind("--", 0) == 0 && Eq != std::string::npos) {
            Value = Arg.substr(Eq + 1);
            Arg = Arg.substr(0, Eq);
            HasValue = true;
        }
        // Gives the value after the equals sign, or else the following argument. The second case
        // advances the loop index, so a branch may call this only once per option.
        const auto Next = [&] {
            if (HasValue) return Value;
            if (I + 1 >= Arguments.size()) throw TUsage{"option " + Arg + " needs a value"};
            return Arguments[++I];
        };
        if (Arg == "--study") {
            S.StudyFile = Next();
        } else if (Arg == "--listeners") {
            S.Listeners = static_cast<int>(Whole(Arg, Next(), 1, 10000));
        } else if (Arg == "--thresholds") {
            S.Thresholds.clear();
            const std::string List = Next();
            // For "1,2" At goes 0, 2, 4 and the loop ends past the size of 3. Comparing with <=
            // lets a trailing comma, or an empty list, yield one empty item, which Number refuses;
            // the list therefore never ends up empty.
            for (std::size_t At = 0; At <= List.size();) {
                std::size_t End = List.find(',', At);
                if (End == std::string::npos) End = List.size();
                const double V = Number(Arg, List.substr(At, End - At));
                if (!(V > 0)) throw TUsage{"option --thresholds: thresholds must be above 0"};
                S.Thresholds.push_back(V);
                At = End + 1;
            }
        } else if (Arg == "--spread") {
            S.Spread = Number(Arg, Next());
            if (S.Spread < 0 || S.Spread > 3) throw TUsage{"option --spread: 0 to 3"};
        } else if (Arg == "--slope") {
            S.Listener.Slope = Number(Arg, Next());
        } else if (Arg == "--lapse") {
            S.Listener.LapseRate = Number(Arg, Next());
        } else if (Arg == "--runs") {
            S.Runs = static_cast<int>(Whole(Arg, Next(), 1, 1000000));
        } else if (Arg == "--bootstrap-runs") {
            S.BootstrapRuns = static_cast<int>(Whole(Arg, Next(), 0, 100000));
        } else if (Arg == "--seed") {
            S.Seed = static_cast<std::uint64_t>(Whole(Arg, Next(), 0, INT64_MAX));
        } else if (Arg == "--jobs") {
            S.Jobs = static_cast<int>(Whole(Arg, Next(), 1, 1024));
        } else if (Arg == "--logs") {
            S.LogFolder = Next();
            if (S.LogFolder.empty()) throw TUsage{"option --logs needs a folder"};
        } else if (Arg == "--help" || Arg == "-h") {
            throw TUsage{""};
        } else {
            throw TUsage{"unknown option '" + Arg + "' (with --study)"};
        }
    }
    if (S.StudyFile.empty()) throw TUsage{"option --study needs a study file"};
    // Checked after the loop because slope and lapse rate may come in either order. CheckListener
    // answers with a problem text, which is empty when the listener is acceptable.
    if (const std::string P = CheckListener(S.Listener); !P.empty()) throw TUsage{P};
    return S;
}

// A standard normal number (Box-Muller from two uniforms).
double Normal(TResultsRandom& R) {
    // Subtracting from 1 turns a draw of 0 into 1, which keeps the logarithm finite. U and V are
    // declared in this order so that the two draws are taken in a fixed sequence.
    const double U = 1.0 - R.Uniform(), V = R.Uniform();
    return std::sqrt(-2.0 * std::log(U)) * std::cos(2.0 * std::numbers::pi * V);
}

// One staircase run of one listener. ConditionIndex counts from 0 into Study.Conditions, unlike
// Listener and Place, and it is not the condition's Number.
struct TSimulatedRun {
    int Listener = 0;
    int Place = 0; // from 1
    int ConditionIndex = 0;
    std::vector<TStaircaseTrial> Trials;
    double Estimate = 0;
};

// One simulated study: every listener's runs with their estimates.
std::vector<TSimulatedRun> SimulateStudy(const TStudy& Study, const TStudySettings& S,
                                         const std::vector<double>& Thresholds, std::uint64_t Seed) {
    // Only the point estimate of a run is used, so the per-run bootstrap is switched off. The
    // intervals of this tool come from resampling listeners in Summarise.
    TEstimateOptions Fit;
    Fit.BootstrapRuns = 0;
    std::vector<TSimulatedRun> Runs;
    for (int L = 1; L <= S.Listeners; ++L) {
        // Each listener has a generator of its own. The draws follow a fixed order, first the
        // sensitivity, then the seed of the run order, then the staircases; moving one of them
        // changes the results for a given seed.
        TResultsRandom Random(DeriveSeed(Seed, static_cast<std::uint64_t>(L)));
        // Drawn once per listener and applied to every condition. With a spread of 0.3 and a
        // normal draw of 1 the factor is exp(0.3), about 1.35, so a table value of 2 dB becomes
        // about 2.70 dB. A spread of 0 makes all listeners alike.
        const double Factor = std::exp(S.Spread * Normal(Random));
        const std::vector<int> Order = StudyRunOrder(Study, L, Random.Next());
        // Order holds condition indices in the sequence in which this listener runs them, so P is
        // the place and Order[P] selects both the condition and its table threshold.
        for (std::size_t P = 0; P < Order.size(); ++P) {
            const TStudyCondition& C = Study.Conditions[static_cast<std::size_t>(Order[P])];
            TSimulatedListener Listener = S.Listener;
            Listener.Threshold = Thresholds[static_cast<std::size_t>(Order[P])] * Factor;
            TSimulatedRun Run;
            Run.Listener = L;
            Run.Place = static_cast<int>(P) + 1;
            Run.ConditionIndex = Order[P];
            Run.Trials = RunStaircase(Listener, C.Trials, Random, C.Start);
            Run.Estimate = EstimateThreshold(Run.Trials, Fit).MaximumLikelihood.Value;
            Runs.push_back(std::move(Run));
        }
    }
    return Runs;
}

std::vector<TStudySummary> Summarise(const TStudy& Study, const std::vector<TSimulatedRun>& Runs,
                                     int BootstrapRuns, std::uint64_t Seed) {
    // Gives each run the study's name and its condition's number and properties, the form in which
    // SummariseStudies takes thresholds. All rows carry the same study name, and the caller reads
    // only the first summary returned.
    std::vector<TStudyThreshold> Thresholds;
    for (const TSimulatedRun& R : Runs) {
        const TStudyCondition& C = Study.Conditions[static_cast<std::size_t>(R.ConditionIndex)];
        Thresholds.push_back(
            {Study.Name, R.Listener, C.Number, C.Frequency, C.Bandwidth, C.Signal, R.Estimate});
    }
    return SummariseStudies(Thresholds, BootstrapRuns, Seed);
}

const char* AnswerWord(TTrialAnswer A) {
    return A == TTrialAnswer::taCorrect ? "Correct" : A == TTrialAnswer::taWrong ? "Wrong" : "Skipped";
}

// The runs as the program logs them: one file per run, seconds counting up from 10:00:00.
void WriteLogs(const TStudy& Study, const std::vector<TSimulatedRun>& Runs, const std::string& Folder) {
    std::filesystem::create_directories(Folder);
    for (const TSimulatedRun& R : Runs) {
        int Second = 10 * 3600;
        const auto Stamp = [&] {
            char Text[16];
            std::snprintf(Text, sizeof Text, "%02d:%02d:%02d", Second / 3600 % 24, Second / 60 % 60,
                          Second % 60);
            Second += 3;
            return std::string(Text);
        };
        const TStudyCondition& C = Study.Conditions[static_cast<std::size_t>(R.ConditionIndex)];
        std::string Text = Stamp() + " - Full test started\r\n";
        Text += Stamp() + " - " + StudyLogMessage(Study, R.Listener, R.ConditionIndex, R.Place) + "\r\n";
        for (std::size_t T = 0; T < R.Trials.size(); ++T) {
            Text += Stamp();
            Text += " - Trial " + std::to_string(T + 1) + ": " + AnswerWord(R.Trials[T].Answer) + " (" +
                    FormatGeneral(R.Trials[T].Difference, 4, 4) + ")\r\n";
        }
        if (!C.SignalFile.empty()) Text += C.SignalFile + "\r\n";
        // Listener number and place together name the file, so runs of a repeated condition do not
        // share one.
        WriteFileAtomically((std::filesystem::path(Folder) / ("listener-" + std::to_string(R.Listener) +
                                                              "-run-" + std::to_string(R.Place) + ".log"))
                                .string(),
                            Text);
    }
}

std::string Fixed(double V, int Decimals) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, V);
    return Text;
}

} // namespace

// Accepts "--study" as an argument of its own or with "=value" attached, at any position. The
// prefix test includes the equals sign, so "--studyx" does not count.
bool IsStudySimulation(const std::vector<std::string>& Arguments) {
    return std::any_of(Arguments.begin(), Arguments.end(),
                       [](const std::string& A) { return A == "--study" || A.rfind("--study=", 0) == 0; });
}

int RunStudySimulation(const std::vector<std::string>& Arguments) {
    TStudySettings S;
    TStudy Study;
    std::vector<double> Thresholds;
    try {
        S = Parse(Arguments);
        Study = ReadStudyFile(S.StudyFile);
        const std::size_t K = Study.Conditions.size();
        if (S.Thresholds.size() == 1) S.Thresholds.assign(K, S.Thresholds.front());
        // Thresholds is indexed by condition from here on, in the simulation and in the table, so
        // its length has to equal the number of conditions.
        if (S.Thresholds.size() != K)
            throw TUsage{"option --thresholds: " + std::to_string(S.Thresholds.size()) + " values for " +
                         std::to_string(K) + " conditions"};
        Thresholds = S.Thresholds;
    } catch (const TUsage& U) {
        if (U.Message.empty()) {
            std::fputs(StudyUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "tonvik-simulate: %s\nTry 'tonvik-simulate --help' for more information.\n",
                     U.Message.c_str());
        return 2;
    } catch (const EKEPError& E) {
        std::fprintf(stderr, "tonvik-simulate: %s\n", E.what());
        return 2;
    }

    const std::size_t K = Study.Conditions.size();
    std::vector<std::vector<TStudySummary>> Results(static_cast<std::size_t>(S.Runs));
    // Next++ hands each study number to exactly one worker, and a worker stops at its first number
    // not below Runs. No lock is needed for Results because its size is fixed beforehand and each
    // study writes only its own element.
    std::atomic<int> Next{0};
    const auto Work = [&] {
        for (int R = Next++; R < S.Runs; R = Next++) {
            const std::uint64_t Seed = DeriveSeed(S.Seed, static_cast<std::uint64_t>(R));
            const std::vector<TSimulatedRun> Runs = SimulateStudy(Study, S, Thresholds, Seed);
            // Only study 0 writes logs, so a single worker ever writes to the folder, whichever
            // thread that is.
            if (R == 0 && !S.LogFolder.empty()) WriteLogs(Study, Runs, S.LogFolder);
            Results[static_cast<std::size_t>(R)] = Summarise(Study, Runs, S.BootstrapRuns, Seed);
        }
    };
    {
        const int Jobs =
            S.Jobs > 0 ? S.Jobs : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
        std::vector<std::jthread> Pool;
        // The calling thread works too, so 8 jobs start 7 threads, and 3 studies never occupy more
        // than 3. Leaving this block destroys the jthreads, which joins them; Results must not be
        // read before that.
        for (int J = 1; J < std::min(Jobs, S.Runs); ++J) Pool.emplace_back(Work);
        Work();
    }

    std::printf("Study: %s, %zu conditions, %d listeners, %d simulated studies\n", Study.Name.c_str(), K,
                S.Listeners, S.Runs);
    std::printf("Listeners: slope %s, lapse %s, spread of ln threshold %s\n",
                Fixed(S.Listener.Slope, 2).c_str(), Fixed(S.Listener.LapseRate, 3).c_str(),
                Fixed(S.Spread, 2).c_str());
    std::printf("Median of the listeners' maximum-likelihood thresholds per condition (dB of d):\n");
    std::printf("  cond  frequency  bandw  trials  table dB  median  log bias  SD(ln)  2.5 %%    97.5 %%   "
                "cover95\n");
    for (std::size_t C = 0; C < K; ++C) {
        std::vector<double> Medians;
        int Covered = 0, WithInterval = 0;
        for (const auto& Run : Results) {
            // A study without a summary or without a finite median for this condition is left out
            // of the row. Entry C of the summary is taken to be condition C of the study file, so
            // both must keep the same order.
            if (Run.empty() || C >= Run.front().Conditions.size()) continue;
            const TConditionSummary& Summary = Run.front().Conditions[C];
            if (!std::isfinite(Summary.Median)) continue;
            Medians.push_back(Summary.Median);
            // Coverage is counted only over studies that have an interval. With --bootstrap-runs 0
            // there may be none, and the column then shows "-" instead of a division by zero.
            if (std::isfinite(Summary.Interval95.Low)) {
                ++WithInterval;
                Covered +=
                    Summary.Interval95.Low <= Thresholds[C] && Thresholds[C] <= Summary.Interval95.High;
            }
        }
        std::sort(Medians.begin(), Medians.end());
        double Mean = 0, Square = 0;
        // Bias and spread are taken on the logarithm of median over table value: a median of 1.1
        // dB for a table value of 1 dB adds about 0.095. The lower limit of 1 on the divisor
        // covers a condition without medians.
        for (const double M : Medians) Mean += std::log(M / Thresholds[C]);
        Mean /= static_cast<double>(std::max<std::size_t>(Medians.size(), 1));
        for (const double M : Medians) Square += std::pow(std::log(M / Thresholds[C]) - Mean, 2);
        const double Sd =
            Medians.size() > 1 ? std::sqrt(Square / static_cast<double>(Medians.size() - 1)) : NAN;
        // Picks an order statistic by truncation, without interpolating, so Medians must already
        // be sorted. With 200 medians 0.025 gives 4.975, index 4, and 0.975 gives 194.025, index
        // 194.
        const auto At = [&](double P) {
            return Medians.empty()
                       ? NAN
                       : Medians[static_cast<std::size_t>(P * static_cast<double>(Medians.size() - 1))];
        };
        const TStudyCondition& Cond = Study.Conditions[C];
        std::printf("  %4d  %9s  %5s  %6d  %8s  %6s  %8s  %6s  %7s  %7s  %7s\n", Cond.Number,
                    StudyFrequencyCaption(Cond.Frequency).c_str(),
                    FormatGeneral(Cond.Bandwidth, 3, 0).c_str(), Cond.Trials, Fixed(Thresholds[C], 3).c_str(),
                    Fixed(ThresholdMedian(Medians), 3).c_str(), Fixed(Mean, 3).c_str(), Fixed(Sd, 3).c_str(),
                    Fixed(At(0.025), 3).c_str(), Fixed(At(0.975), 3).c_str(),
                    WithInterval ? (Fixed(100.0 * Covered / WithInterval, 1) + " %").c_str() : "-");
    }
    if (!S.LogFolder.empty() && !Results.front().empty()) {
        std::printf("Event logs of the first simulated study: %s\n", S.LogFolder.c_str());
        for (const TConditionSummary& C : Results.front().front().Conditions)
            std::printf("  condition %d: median %.6g dB\n", C.Condition, C.Median);
    }
    return 0;
}
