// One complete buffer switch of the host: sample-position notification, input conversion,
// pre-fill, the application's float event, clipping and output conversion, outputReady, with
// the null driver (2 inputs, 8 outputs of 32-bit floats) loaded from the build tree. The
// driver is not started: the benchmark calls the switch itself, as the driver's thread would.
#include "KEP_AsioHost.h"
#include "KEP_PlatformRegistry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

class TBenchHost : public TCustomAsioHost {
public:
    ~TBenchHost() override { ShutDown(); }
    void Switch(int32_t Index) { BufferSwitchTimeInfo(Index, AsioTime().Record()); }
};

void BM_BufferSwitch(benchmark::State& State) {
    TBenchHost Host;
    const auto& Names = Host.DriverList();
    const auto It = std::find(Names.begin(), Names.end(), "KEP Null");
    if (It == Names.end()) {
        State.SkipWithError("KEP Null not registered");
        return;
    }
    Host.SetPreventClipping(State.range(0) ? TPreventClipping::pcDigital : TPreventClipping::pcNone);
    float Phase = 0.0f;
    // A stand-in for the application's event: a signal written to one output pair, the other
    // outputs left as they are.
    Host.SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        const auto N = Out.empty() ? 0u : Host.BufferSize();
        for (uint32_t K = 0; K < N; ++K) {
            const float X = 0.5f * std::sin(Phase);
            Phase += 0.0627f;
            Out[0][K] = X;
            Out[1][K] = -X;
        }
        if (Phase > 6.2831853f) Phase -= 6.2831853f;
    });
    Host.SetDriverIndex(static_cast<int>(It - Names.begin()));
    if (Host.DriverIndex() < 0) {
        State.SkipWithError("KEP Null did not load");
        return;
    }
    int32_t Index = 0;
    for (auto _ : State) {
        Host.Switch(Index);
        Index ^= 1;
        benchmark::ClobberMemory();
    }
    const double Period = Host.BufferSize() / Host.SampleRate();
    State.counters["block_period_us"] = Period * 1e6;
    // Rate inverted: total time / (period x iterations / 100) = per cent of the block period.
    State.counters["share_of_period_pct"] =
        benchmark::Counter(Period * static_cast<double>(State.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.SetItemsProcessed(State.iterations() * Host.BufferSize() * 10);
}

} // namespace

BENCHMARK(BM_BufferSwitch)->Arg(0)->Arg(1)->ArgName("clip");
