// Costs of the DSP building blocks on the audio thread: one peak filter over a block, the whole
// per-block chain of the listening test (two pink noise generators into two stereo banks of peak
// filters, with volume, level and peak metering) and the ring buffer's write and read.
#include "KEP_DspCircularBuffer.h"
#include "KEP_DspFilterBasics.h"
#include "KEP_DspLibrary.h"
#include "KEP_DspPinkNoiseGenerator.h"
#include "KEP_Math.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int BlockSize = 512;
constexpr std::size_t BlockLength = BlockSize; // the same, as an index bound

std::vector<double> NoiseBlock() {
    TFastPinkNoiseGenerator Noise;
    std::vector<double> Block(BlockLength);
    Noise.FillBlockDouble(Block.data(), BlockSize);
    return Block;
}

void PeakFilterProcessDouble(benchmark::State& State) {
    KepDspLibraryStartup();
    auto Filter = std::make_unique<TBasicPeakFilter>();
    Filter->SetGain(-2.5);
    const std::vector<double> Input = NoiseBlock();
    std::vector<double> Output(BlockLength);
    for (auto _ : State) {
        for (std::size_t k = 0; k < BlockLength; ++k) Output[k] = Filter->ProcessDouble(Input[k]);
        benchmark::DoNotOptimize(Output.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * BlockSize);
}
BENCHMARK(PeakFilterProcessDouble);

void PeakFilterProcessBlockDouble(benchmark::State& State) {
    KepDspLibraryStartup();
    auto Filter = std::make_unique<TBasicPeakFilter>();
    Filter->SetGain(-2.5);
    const std::vector<double> Input = NoiseBlock();
    std::vector<double> Block(BlockLength);
    for (auto _ : State) {
        Block = Input;
        Filter->ProcessBlockDouble(Block.data(), BlockSize);
        benchmark::DoNotOptimize(Block.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * BlockSize);
}
BENCHMARK(PeakFilterProcessBlockDouble);

// The application's block handler without the host: noise per channel into bank A's blocks, peak
// decay, bank B then bank A through their filters with volume and level, metering, as 32-bit
// blocks. The gains are the test's +-d/2. FilterBlock(Filter, Source, Target, Scale, Peak) is
// the one step the two forms below differ in.
struct TListeningTestChain {
    static constexpr double Difference = 2.0;
    std::array<std::unique_ptr<TFastPinkNoiseGenerator>, 2> Noise;
    std::array<std::array<std::unique_ptr<TBasicPeakFilter>, 2>, 2> Filters;
    std::array<std::array<std::vector<float>, 2>, 2> Banks;
    double Peaks[2][2] = {};
    const double Scale = 0.5 * std::pow(10.0, -Difference / 40.0); // volume x level factor

    TListeningTestChain() {
        KepDspLibraryStartup();
        for (std::size_t Channel = 0; Channel < 2; ++Channel) {
            Noise[Channel] = std::make_unique<TFastPinkNoiseGenerator>();
            for (std::size_t Bank = 0; Bank < 2; ++Bank) {
                Filters[Bank][Channel] = std::make_unique<TBasicPeakFilter>();
                Filters[Bank][Channel]->SetGain(Bank == 0 ? -Difference / 2 : Difference / 2);
                Banks[Bank][Channel].assign(BlockLength, 0.0f);
            }
        }
    }

    template <class TFilterBlock> void Run(benchmark::State& State, TFilterBlock FilterBlock) {
        const double ReleaseFactor = 0.99839;
        for (auto _ : State) {
            for (std::size_t Channel = 0; Channel < 2; ++Channel) {
                float* Source = Banks[0][Channel].data();
                for (std::size_t k = 0; k < BlockLength; ++k)
                    Source[k] = static_cast<float>(Noise[Channel]->GenerateDouble());
            }
            for (auto& BankPeaks : Peaks)
                for (double& Peak : BankPeaks) Peak *= ReleaseFactor;
            for (const std::size_t Bank : {std::size_t{1}, std::size_t{0}})
                for (std::size_t Channel = 0; Channel < 2; ++Channel)
                    FilterBlock(*Filters[Bank][Channel], Banks[0][Channel].data(),
                                Banks[Bank][Channel].data(), Peaks[Bank][Channel]);
            benchmark::DoNotOptimize(Peaks);
            benchmark::ClobberMemory();
        }
        State.SetItemsProcessed(State.iterations() * BlockSize);
    }
};

// Sample by sample through ProcessDouble.
void ListeningTestBlockChain(benchmark::State& State) {
    TListeningTestChain Chain;
    const double Scale = Chain.Scale;
    Chain.Run(State, [Scale](TBasicPeakFilter& Filter, const float* Source, float* Target, double& Peak) {
        for (int k = 0; k < BlockSize; ++k) {
            const float Value = static_cast<float>(Filter.ProcessDouble(Source[k]) * Scale);
            Target[k] = Value;
            if (std::fabs(Value) > Peak) Peak = std::fabs(Value);
        }
    });
}
BENCHMARK(ListeningTestBlockChain);

// The same chain with identical results, but each filter runs its block form over a 64-bit work
// block (coefficients and state stay in registers), followed by the scaling and metering loop.
void ListeningTestBlockChainBlockForm(benchmark::State& State) {
    TListeningTestChain Chain;
    const double Scale = Chain.Scale;
    std::vector<double> Work(BlockLength);
    Chain.Run(State,
              [Scale, &Work](TBasicPeakFilter& Filter, const float* Source, float* Target, double& Peak) {
                  for (std::size_t k = 0; k < BlockLength; ++k) Work[k] = Source[k];
                  Filter.ProcessBlockDouble(Work.data(), BlockSize);
                  for (std::size_t k = 0; k < BlockLength; ++k) {
                      const float Value = static_cast<float>(Work[k] * Scale);
                      Target[k] = Value;
                      if (std::fabs(Value) > Peak) Peak = std::fabs(Value);
                  }
              });
}
BENCHMARK(ListeningTestBlockChainBlockForm);

// Digital silence after a signal: without flushing, the states circle among denormals. Argument 1
// runs the block under TFlushDenormalsScope.
void PeakFilterSilence(benchmark::State& State) {
    std::unique_ptr<TFlushDenormalsScope> Flush;
    if (State.range(0) != 0) Flush = std::make_unique<TFlushDenormalsScope>();
    auto Filter = std::make_unique<TBasicPeakFilter>();
    Filter->SetGain(-2.5);
    std::vector<double> Block = NoiseBlock();
    for (int i = 0; i < 40; ++i) {
        Filter->ProcessBlockDouble(Block.data(), BlockSize);
        std::fill(Block.begin(), Block.end(), 0.0);
    }
    for (auto _ : State) {
        std::fill(Block.begin(), Block.end(), 0.0);
        Filter->ProcessBlockDouble(Block.data(), BlockSize);
        benchmark::DoNotOptimize(Block.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * BlockSize);
}
BENCHMARK(PeakFilterSilence)->Arg(0)->Arg(1);

void PinkNoiseGenerateDouble(benchmark::State& State) {
    KepDspLibraryStartup();
    TFastPinkNoiseGenerator Noise;
    std::vector<float> Block(BlockLength);
    for (auto _ : State) {
        for (std::size_t k = 0; k < BlockLength; ++k) Block[k] = static_cast<float>(Noise.GenerateDouble());
        benchmark::DoNotOptimize(Block.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * BlockSize);
}
BENCHMARK(PinkNoiseGenerateDouble);

void CircularBufferWriteRead4096(benchmark::State& State) {
    constexpr uint32_t Frames = 4096;
    TCircularStereoBuffer32 Buffer(3 * Frames + 7); // odd size: the copies wrap at varying places
    std::vector<float> InL(Frames, 0.25f), InR(Frames, -0.25f), OutL(Frames), OutR(Frames);
    for (auto _ : State) {
        benchmark::DoNotOptimize(Buffer.WriteBuffer(InL.data(), InR.data(), Frames));
        benchmark::DoNotOptimize(Buffer.ReadBuffer(OutL.data(), OutR.data(), Frames));
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * Frames);
}
BENCHMARK(CircularBufferWriteRead4096);

} // namespace
