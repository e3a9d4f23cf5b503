#include "KEP_TonvikEngine.h"

#include "KEP_DspBufferedMp3Player.h"
#include "KEP_Math.h"

#include <algorithm>
#include <cmath>
#include <numbers>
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

void TTonvikAudioEngine::SetSampleRate(double SampleRate) {
    if (SampleRate <= 0) return;
    FSampleRate = SampleRate;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetSampleRate(SampleRate);
    UpdateFadeLength();
}

void TTonvikAudioEngine::SetSwitchCrossfade(double Milliseconds) {
    FSwitchCrossfade =
        std::isfinite(Milliseconds) && Milliseconds > 0 ? std::min(Milliseconds, MaxSwitchCrossfade) : 0.0;
    UpdateFadeLength();
}

void TTonvikAudioEngine::UpdateFadeLength() {
    if (FSwitchCrossfade <= 0 || FSampleRate <= 0) {
        FFadeLength.store(0, std::memory_order_relaxed);
        return;
    }
    const long Samples = std::lround(FSwitchCrossfade * FSampleRate / 1000.0);
    // Bounded by the time limit; the cap only guards against absurd sample rates.
    FFadeLength.store(static_cast<int>(std::clamp<long>(Samples, 1, 1L << 30)), std::memory_order_relaxed);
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
    const float Exponent = static_cast<float>(-FBufferSize / (FPeakReleaseTime * FSampleRate));
    FReleaseFactor.store(FastPower2(Exponent));
}

void TTonvikAudioEngine::Prepare(int BufferSize, double SampleRate) {
    FBufferSize = std::max(BufferSize, 0);
    if (SampleRate > 0) FSampleRate = SampleRate;
    ComputeReleaseFactor();
    UpdateFadeLength();
    for (auto& Bank : FBankBuffers)
        for (auto& B : Bank) B.assign(static_cast<std::size_t>(FBufferSize), 0.0f);
    FFadeGains.assign(static_cast<std::size_t>(FBufferSize), 0.0f);
    FMixLength = std::max(FFadeLength.load(std::memory_order_relaxed), 1);
    FMixPosition = FPlayedBank.load(std::memory_order_relaxed) == 1 ? FMixLength : 0;
}

bool TTonvikAudioEngine::SourceFileExists(const char* Name) {
    if (!Name || Name[0] == '\0') return false;
    struct stat Info {};
    return ::stat(Name, &Info) == 0 && S_ISREG(Info.st_mode);
}

void TTonvikAudioEngine::FreeFiltersAndBlocks() {
    FBufferSize = 0;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F.reset();
    for (auto& Bank : FBankBuffers)
        for (auto& B : Bank) std::vector<float>().swap(B);
    std::vector<float>().swap(FFadeGains);
}

double TTonvikAudioEngine::MaxPeak() const {
    double P = 0;
    for (const auto& Bank : FPeaks)
        for (const auto& V : Bank) P = std::max(P, V.load(std::memory_order_relaxed));
    return P;
}

double TTonvikAudioEngine::ClipBrightness(double Peak) {
    const double G = std::clamp(Peak - 1.0, 0.0, 1.0);
    return G <= 0 ? 0.0 : 100.0 * std::pow(G, 0.01);
}

void TTonvikAudioEngine::ProcessBlock(TKEPArrayOfSingleFixedArray Out, int OutputChannelCount,
                                      int SampleCount) {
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

    const int Mixed = AdvanceFade(Played, N);

    const int Available = std::min<int>(OutputChannelCount, static_cast<int>(Out.size()));
    const int Last = std::min(First + 2, Available);
    for (int Ch = std::max(First, 0); Ch < Last; ++Ch) {
        const int Side = (Ch - First) % 2;
        const float* Source = FBankBuffers[Played][Side].data();
        float* Target = Out[static_cast<std::size_t>(Ch)];
        if (Mixed > 0) {
            const float* A = FBankBuffers[0][Side].data();
            const float* B = FBankBuffers[1][Side].data();
            const float* W = FFadeGains.data();
            for (int k = 0; k < Mixed; ++k) Target[k] = A[k] + W[k] * (B[k] - A[k]);
        }
        for (int k = Mixed; k < N; ++k) Target[k] = Source[k];
    }
}

int TTonvikAudioEngine::AdvanceFade(int Played, int N) {
    const int Length = FFadeLength.load(std::memory_order_relaxed);
    if (Length == 0) {
        // The instant switch: the block is the played bank's, and a later fade starts from it.
        FMixLength = 1;
        FMixPosition = Played;
        return 0;
    }
    if (Length != FMixLength) {
        // A new time or rate: the same mix, measured in samples of the new length.
        FMixPosition = static_cast<int>(
            std::lround(static_cast<double>(FMixPosition) * Length / static_cast<double>(FMixLength)));
        FMixLength = Length;
    }
    const int Goal = Played == 1 ? Length : 0;
    const int Mixed = std::min(N, std::abs(Goal - FMixPosition));
    if (Mixed == 0) return 0;

    // A and B are the same input through two filters that differ only in the peak gain, so
    // they are nearly the same signal outside the peak's band: gains that add up to 1 keep the
    // level steady through the fade, while equal-power gains (squares adding up to 1) would
    // lift it by up to 3 dB halfway. The raised cosine, w = (1 - cos(pi * position / length))
    // / 2, starts and ends with zero slope, so the mix has no corner at either end; a reversal
    // goes back along the same curve. The cosine is rotated from one cos/sin pair per block, in
    // Lanes interleaved chains so that the rotations do not wait on each other.
    constexpr int Lanes = 8;
    const int Direction = Goal > FMixPosition ? 1 : -1;
    const double Angle = std::numbers::pi / Length;
    double C[Lanes], S[Lanes];
    {
        const double OneC = std::cos(Angle), OneS = Direction * std::sin(Angle);
        double Cj = std::cos(Angle * FMixPosition), Sj = std::sin(Angle * FMixPosition);
        for (int j = 0; j < Lanes; ++j) {
            const double NextC = Cj * OneC - Sj * OneS;
            Sj = Sj * OneC + Cj * OneS;
            Cj = NextC;
            C[j] = Cj;
            S[j] = Sj;
        }
    }
    const double StepC = std::cos(Lanes * Angle);
    const double StepS = Direction * std::sin(Lanes * Angle);
    float* W = FFadeGains.data();
    int k = 0;
    for (; k + Lanes <= Mixed; k += Lanes)
        for (int j = 0; j < Lanes; ++j) {
            W[k + j] = static_cast<float>(0.5 - 0.5 * C[j]);
            const double NextC = C[j] * StepC - S[j] * StepS;
            S[j] = S[j] * StepC + C[j] * StepS;
            C[j] = NextC;
        }
    for (int j = 0; k < Mixed; ++k, ++j) W[k] = static_cast<float>(0.5 - 0.5 * C[j]);
    FMixPosition += Direction * Mixed;
    // The sample that reaches the end is the new bank's own, copied as it is.
    return FMixPosition == Goal ? Mixed - 1 : Mixed;
}
