// Costs of the results analysis: the threshold estimates of one 20-trial test with their
// bootstrap intervals (the results tool does this once per test in a batch), the estimates
// alone, and one simulated staircase run.
#include "KEP_ResultsEstimate.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStaircase.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<TStaircaseTrial> TypicalTest() {
    TResultsRandom Random(17);
    return RunStaircase(TSimulatedListener{}, FullTestTrials, Random);
}

void EstimateWithBootstrap(benchmark::State& State) {
    const std::vector<TStaircaseTrial> Trials = TypicalTest();
    TEstimateOptions Options;
    Options.BootstrapRuns = static_cast<int>(State.range(0));
    for (auto _ : State) {
        const TThresholdReport Report = EstimateThreshold(Trials, Options);
        benchmark::DoNotOptimize(Report.MaximumLikelihood.Interval95.Low);
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(EstimateWithBootstrap)->Arg(1000)->Unit(benchmark::kMillisecond);

void EstimateWithoutBootstrap(benchmark::State& State) {
    const std::vector<TStaircaseTrial> Trials = TypicalTest();
    TEstimateOptions Options;
    Options.BootstrapRuns = 0;
    for (auto _ : State) {
        const TThresholdReport Report = EstimateThreshold(Trials, Options);
        benchmark::DoNotOptimize(Report.MaximumLikelihood.Value);
    }
}
BENCHMARK(EstimateWithoutBootstrap)->Unit(benchmark::kMicrosecond);

void SimulatedStaircase(benchmark::State& State) {
    TResultsRandom Random(3);
    const TSimulatedListener Listener{1.0, 3.0, 0.02, 0.05, 0.2};
    const int Trials = static_cast<int>(State.range(0));
    for (auto _ : State) {
        const std::vector<TStaircaseTrial> Run = RunStaircase(Listener, Trials, Random);
        benchmark::DoNotOptimize(Run.data());
    }
    State.SetItemsProcessed(State.iterations() * Trials);
}
BENCHMARK(SimulatedStaircase)->Arg(FullTestTrials)->Arg(1000);

} // namespace
