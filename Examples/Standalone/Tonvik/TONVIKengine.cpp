/*
 * Produces the sound of an A/B comparison: one stereo input goes through two banks of peak
 * filters, and the chosen bank is copied to one pair of outputs. ProcessBlock takes its input from
 * the file player or the pink noise generators, filters it into both banks and keeps a falling
 * peak per bank and channel, which MaxPeak and ClipBrightness turn into a lamp level. Prepare has
 * to size the bank buffers first, since a block is cut to that size. The played bank, output pair,
 * factors and peaks are atomics shared with the block handler.
 */
#include "TONVIKengine.h"

#include "KEP_DspBufferedMp3Player.h"
#include "KEP_Math.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

TTonvikAudioEngine::TTonvikAudioEngine() {
    for (auto& G : FNoiseGenerators) G = std::make_unique<TFastPinkNoiseGenerator>();
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) {
            F = std::make_unique<TBasicPeakFilter>();
            F->SetFrequency(1000);
            F->SetBandwidth(1);
            F->SetGain(0);
            F->SetSampleRate(FSampleRate);
        }
    for (auto& Bank : FPeaks)
        for (auto& P : Bank) P.store(0.0);
}

// Bank 0 is A and bank 1 is B; both channels of a bank get the same gain, so the banks differ in
// gain alone.
void TTonvikAudioEngine::SetBankGains(double GainA, double GainB) {
    for (int Ch = 0; Ch < 2; ++Ch) {
        FPeakFilters[0][Ch]->SetGain(GainA);
        FPeakFilters[1][Ch]->SetGain(GainB);
    }
}

void TTonvikAudioEngine::SetFilterGain(double Gain) { SetBankGains(Gain, Gain); }

void TTonvikAudioEngine::SetFilterFrequency(double Frequency) {
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetFrequency(Frequency);
}

void TTonvikAudioEngine::SetFilterBandwidth(double Bandwidth) {
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetBandwidth(Bandwidth);
}

// The release factor also depends on the rate but is not renewed here; a caller follows up with
// ComputeReleaseFactor.
void TTonvikAudioEngine::SetSampleRate(double SampleRate) {
    if (SampleRate <= 0) return;
    FSampleRate = SampleRate;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetSampleRate(SampleRate);
}

void TTonvikAudioEngine::SetPlayedBank(int Bank) {
    if (Bank == 0 || Bank == 1) FPlayedBank.store(Bank, std::memory_order_relaxed);
}

void TTonvikAudioEngine::SetChannelPairOffset(int Offset) {
    if (Offset >= 0) FChannelPairOffset.store(Offset, std::memory_order_relaxed);
}

void TTonvikAudioEngine::SetPeakReleaseTime(double Seconds) {
    if (Seconds == FPeakReleaseTime) return;
    FPeakReleaseTime = Seconds;
    ComputeReleaseFactor();
}

void TTonvikAudioEngine::ComputeReleaseFactor() {
    if (FPeakReleaseTime == 0 || FSampleRate <= 0) {
        FReleaseFactor.store(0.0);
        return;
    }
    // With 512 frames, 5 s and 44100 Hz the exponent is -512 / 220500, about -0.0023, and two to
    // that power is about 0.9984 per block: a peak halves in 5 s.
    const float Exponent = static_cast<float>(-FBufferSize / (FPeakReleaseTime * FSampleRate));
    FReleaseFactor.store(FastPower2(Exponent));
}

void TTonvikAudioEngine::Prepare(int BufferSize, double SampleRate) {
    FBufferSize = std::max(BufferSize, 0);
    if (SampleRate > 0) FSampleRate = SampleRate;
    ComputeReleaseFactor();
    for (auto& Bank : FBankBuffers)
        for (auto& B : Bank) B.assign(static_cast<std::size_t>(FBufferSize), 0.0f);
}

bool TTonvikAudioEngine::SourceFileExists(const char* Name) {
    if (!Name || Name[0] == '\0') return false;
    struct stat Info {};
    return ::stat(Name, &Info) == 0 && S_ISREG(Info.st_mode);
}

// No block may run from here on, because ProcessBlock dereferences the filters.
void TTonvikAudioEngine::FreeFiltersAndBlocks() {
    FBufferSize = 0;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F.reset();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    for (auto& Bank : FBankBuffers)
        for (auto& B : Bank) std::vector<float>().swap(B);
}

double TTonvikAudioEngine::MaxPeak() const {
    double P = 0;
    for (const auto& Bank : FPeaks)
        for (const auto& V : Bank) P = std::max(P, V.load(std::memory_order_relaxed));
    return P;
}

// The tiny exponent makes the slightest overshoot bright: a peak of 1.001 gives 0.001 to the power
// 0.01, about 93 percent, and 2.0 or more gives 100.
double TTonvikAudioEngine::ClipBrightness(double Peak) {
    const double G = std::clamp(Peak - 1.0, 0.0, 1.0);
    return G <= 0 ? 0.0 : 100.0 * std::pow(G, 0.01);
}

void TTonvikAudioEngine::ProcessBlock(TKEPArrayOfSingleFixedArray Out, int OutputChannelCount,
                                      int SampleCount) {
    // A block longer than the prepared buffers is cut to their size.
    const int N = std::clamp(SampleCount, 0, FBufferSize);
    const int Played = FPlayedBank.load(std::memory_order_relaxed);
    const double Factor =
        FVolumeFactor.load(std::memory_order_relaxed) * FLevelFactor.load(std::memory_order_relaxed);
    const double Release = FReleaseFactor.load(std::memory_order_relaxed);
    const int First = FChannelPairOffset.load(std::memory_order_relaxed);

    // The file's existence is asked anew every block: a file deleted or renamed while audio
    // runs gives way to pink noise from the next block on, and comes back when restored.
    if (FPlayer && SourceFileExists(FPlayer->FilenameSnapshot())) {
        FPlayer->GetSamples(FBankBuffers[0][0].data(), FBankBuffers[0][1].data(), N);
    } else {
        for (int Ch = 0; Ch < 2; ++Ch) {
            float* In = FBankBuffers[0][Ch].data();
            TFastPinkNoiseGenerator& Gen = *FNoiseGenerators[Ch];
            for (int k = 0; k < N; ++k) In[k] = static_cast<float>(Gen.GenerateDouble());
        }
    }

    // Bank B reads the input before bank A overwrites it in place.
    for (int Bank = 1; Bank >= 0; --Bank) {
        for (int Ch = 0; Ch < 2; ++Ch) {
            const float* Source = FBankBuffers[0][Ch].data();
            float* Target = FBankBuffers[Bank][Ch].data();
            TBasicPeakFilter& Filter = *FPeakFilters[Bank][Ch];
            // The old peak decays once per block before the new samples can raise it. Levels are
            // taken after the volume factor, so they are output levels.
            double Peak = FPeaks[Bank][Ch].load(std::memory_order_relaxed) * Release;
            for (int k = 0; k < N; ++k) {
                const float Y =
                    static_cast<float>(Filter.ProcessDouble(static_cast<double>(Source[k])) * Factor);
                Target[k] = Y;
                const double A = std::fabs(static_cast<double>(Y));
                if (A > Peak) Peak = A;
            }
            FPeaks[Bank][Ch].store(Peak, std::memory_order_relaxed);
        }
    }

    const int Available = std::min<int>(OutputChannelCount, static_cast<int>(Out.size()));
    // With First = 2 and 8 outputs, channels 2 and 3 are written; with 3 outputs, only channel 2.
    const int Last = std::min(First + 2, Available);
    for (int Ch = std::max(First, 0); Ch < Last; ++Ch) {
        const float* Source = FBankBuffers[Played][(Ch - First) % 2].data();
        float* Target = Out[static_cast<std::size_t>(Ch)];
        for (int k = 0; k < N; ++k) Target[k] = Source[k];
    }
}
