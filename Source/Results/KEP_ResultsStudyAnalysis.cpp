/*
 * Groups study thresholds by study, condition and listener and condenses each condition into a
 * median with bootstrap intervals. A first pass over the runs adds up logarithms per listener; a
 * second turns the sums into geometric means and passes each condition to Summarise. Out, Logs and
 * Settings grow together, so one index means the same study in all three, and the maps put
 * conditions and listeners in numeric order.
 */
#include "KEP_ResultsStudyAnalysis.h"

#include "KEP_ResultsSimulation.h"

#include <algorithm>
#include <cmath>
#include <map>

// Works on its own sorted copy. The values must be positive for the root to make sense: 1, 2, 8,
// 10 gives sqrt(2 * 8) = 4.
double ThresholdMedian(std::vector<double> Values) {
    if (Values.empty()) return std::nan("");
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    if (N % 2 == 1) return Values[N / 2];
    return std::sqrt(Values[N / 2 - 1] * Values[N / 2]);
}

namespace {

// Interpolates linearly between neighbours of an ascending list. With five values and P = 0.16, At
// is 0.64, so the result is 0.36 of the first plus 0.64 of the second. At P = 1 the bound on High
// keeps it on the last element.
double Percentile(const std::vector<double>& Sorted, double P) {
    if (Sorted.empty()) return std::nan("");
    const double At = P * static_cast<double>(Sorted.size() - 1);
    const auto Low = static_cast<std::size_t>(std::floor(At));
    const std::size_t High = std::min(Low + 1, Sorted.size() - 1);
    const double F = At - static_cast<double>(Low);
    return Sorted[Low] * (1 - F) + Sorted[High] * F;
}

void Summarise(TConditionSummary& C, int BootstrapRuns, TResultsRandom& Random) {
    std::vector<double> Values;
    for (const TConditionListener& L : C.Listeners) Values.push_back(L.Threshold);
    C.Median = ThresholdMedian(Values);
    if (Values.size() < 2 || BootstrapRuns <= 0) return;
    std::vector<double> Medians, Sample(Values.size());
    Medians.reserve(static_cast<std::size_t>(BootstrapRuns));
    for (int R = 0; R < BootstrapRuns; ++R) {
        for (double& S : Sample) {
            // A listener may be drawn several times. The bound below keeps the index valid should
            // the product reach the number of values.
            const auto Pick = static_cast<std::size_t>(Random.Uniform() * static_cast<double>(Values.size()));
            S = Values[std::min(Pick, Values.size() - 1)];
        }
        Medians.push_back(ThresholdMedian(Sample));
    }
    std::sort(Medians.begin(), Medians.end());
    C.Interval68 = {Percentile(Medians, 0.16), Percentile(Medians, 0.84)};
    C.Interval95 = {Percentile(Medians, 0.025), Percentile(Medians, 0.975)};
}

} // namespace

std::vector<TStudySummary> SummariseStudies(const std::vector<TStudyThreshold>& Runs, int BootstrapRuns,
                                            std::uint64_t Seed) {
    std::vector<TStudySummary> Out;
    // Per study, condition and listener: the sum of ln thresholds and the count.
    std::vector<std::map<int, std::map<int, std::pair<double, int>>>> Logs;
    std::vector<std::map<int, TConditionSummary>> Settings;
    for (const TStudyThreshold& R : Runs) {
        auto It =
            std::find_if(Out.begin(), Out.end(), [&](const TStudySummary& S) { return S.Study == R.Study; });
        if (It == Out.end()) {
            Out.push_back({R.Study, {}, 0});
            Logs.emplace_back();
            Settings.emplace_back();
            It = Out.end() - 1;
        }
        const auto I = static_cast<std::size_t>(It - Out.begin());
        // Written as !(x > 0) so that NaN, which fails every comparison, is caught too. The study
        // was entered above, so one whose runs are all left out still appears, without conditions.
        if (!(R.Threshold > 0) || !std::isfinite(R.Threshold) || R.Listener < 0 || R.Condition < 0) {
            ++It->LeftOut;
            continue;
        }
        auto& Cell = Logs[I][R.Condition][R.Listener];
        Cell.first += std::log(R.Threshold);
        ++Cell.second;
        if (!Settings[I].count(R.Condition)) {
            TConditionSummary C;
            C.Condition = R.Condition;
            C.FrequencyHz = R.FrequencyHz;
            C.Bandwidth = R.Bandwidth;
            C.Signal = R.Signal;
            Settings[I][R.Condition] = C;
        }
    }
    for (std::size_t I = 0; I < Out.size(); ++I) {
        // Each study gets a generator of its own, so its intervals do not depend on how many
        // numbers the studies before it drew. The conditions within a study share it and draw in
        // turn.
        TResultsRandom Random(DeriveSeed(Seed, I));
        for (auto& [Number, Listeners] : Logs[I]) {
            TConditionSummary C = Settings[I][Number];
            for (const auto& [Listener, Cell] : Listeners)
                C.Listeners.push_back({Listener, std::exp(Cell.first / Cell.second), Cell.second});
            Summarise(C, BootstrapRuns, Random);
            Out[I].Conditions.push_back(std::move(C));
        }
    }
    return Out;
}
