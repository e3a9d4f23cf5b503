#include "KEP_TonvikEngine.h"

#include "KEP_DspBufferedMp3Player.h"
#include "KEP_Math.h"
#include "KEP_PlatformPaths.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    CollectSections();
    Publish();
}

void TTonvikAudioEngine::EndUpdate() {
    if (FUpdateDepth > 0 && --FUpdateDepth == 0 && FUnpublished) Publish();
}

void TTonvikAudioEngine::Changed() {
    FUnpublished = true;
    if (FUpdateDepth == 0) Publish();
}

void TTonvikAudioEngine::Publish() {
    FUnpublished = false;
    ++FPending.Serial;
    FSlots[FWriterSlot] = FPending;
    // Release hands the slot over; acquire makes sure the audio side has finished reading the
    // slot that comes back before it is written again.
    FWriterSlot = FMailbox.exchange(FWriterSlot | FreshFlag, std::memory_order_acq_rel) & SlotMask;
}

const TTonvikBlockSettings& TTonvikAudioEngine::TakeSettings() {
    if (FMailbox.load(std::memory_order_relaxed) & FreshFlag)
        FReaderSlot = FMailbox.exchange(FReaderSlot, std::memory_order_acq_rel) & SlotMask;
    return FSlots[FReaderSlot];
}

void TTonvikAudioEngine::CollectSections() {
    for (int Bank = 0; Bank < 2; ++Bank)
        for (int Ch = 0; Ch < 2; ++Ch) {
            const TBasicPeakFilter& F = *FPeakFilters[Bank][Ch];
            FPending.Sections[Bank][Ch] = TTonvikSection{F.B0(), F.B1(), F.B2(), F.A1(), F.A2()};
        }
}

void TTonvikAudioEngine::SetBankGains(double GainA, double GainB) {
    for (int Ch = 0; Ch < 2; ++Ch) {
        FPeakFilters[0][Ch]->SetGain(GainA);
        FPeakFilters[1][Ch]->SetGain(GainB);
    }
    CollectSections();
    Changed();
}

void TTonvikAudioEngine::SetFilterGain(double Gain) { SetBankGains(Gain, Gain); }

void TTonvikAudioEngine::SetFilterFrequency(double Frequency) {
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetFrequency(Frequency);
    CollectSections();
    Changed();
}

void TTonvikAudioEngine::SetFilterBandwidth(double Bandwidth) {
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetBandwidth(Bandwidth);
    CollectSections();
    Changed();
}

void TTonvikAudioEngine::SetSampleRate(double SampleRate) {
    if (SampleRate <= 0) return;
    FSampleRate = SampleRate;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetSampleRate(SampleRate);
    CollectSections();
    UpdateFadeLength();
    UpdateReleaseFactor();
    Changed();
}

void TTonvikAudioEngine::SetSwitchCrossfade(double Milliseconds) {
    FSwitchCrossfade =
        std::isfinite(Milliseconds) && Milliseconds > 0 ? std::min(Milliseconds, MaxSwitchCrossfade) : 0.0;
    UpdateFadeLength();
    Changed();
}

void TTonvikAudioEngine::UpdateFadeLength() {
    if (FSwitchCrossfade <= 0 || FSampleRate <= 0) {
        FPending.FadeLength = 0;
        return;
    }
    const long Samples = std::lround(FSwitchCrossfade * FSampleRate / 1000.0);
    // Bounded by the time limit; the cap only guards against absurd sample rates.
    FPending.FadeLength = static_cast<int>(std::clamp<long>(Samples, 1, 1L << 30));
}

void TTonvikAudioEngine::SetPlayedBank(int Bank) {
    if (Bank != 0 && Bank != 1) return;
    FPending.PlayedBank = Bank;
    Changed();
}

void TTonvikAudioEngine::SetLevelFactor(double Value) {
    FPending.LevelFactor = Value;
    Changed();
}

void TTonvikAudioEngine::SetVolumeFactor(double Value) {
    FPending.VolumeFactor = Value;
    Changed();
}

void TTonvikAudioEngine::SetChannelPairOffset(int Offset) {
    if (Offset < 0) return;
    FPending.ChannelPairOffset = Offset;
    Changed();
}

void TTonvikAudioEngine::SetPeakReleaseTime(double Seconds) {
    if (Seconds == FPeakReleaseTime) return;
    FPeakReleaseTime = Seconds;
    UpdateReleaseFactor();
    Changed();
}

void TTonvikAudioEngine::ComputeReleaseFactor() {
    UpdateReleaseFactor();
    Changed();
}

void TTonvikAudioEngine::UpdateReleaseFactor() {
    if (FPeakReleaseTime == 0 || FSampleRate <= 0) {
        FPending.ReleaseFactor = 0.0;
        return;
    }
    const float Exponent = static_cast<float>(-FBufferSize / (FPeakReleaseTime * FSampleRate));
    FPending.ReleaseFactor = FastPower2(Exponent);
}

void TTonvikAudioEngine::Prepare(int BufferSize, int OutputChannelCount, double SampleRate) {
    FBufferSize = std::max(BufferSize, 0);
    FOutputChannelCount = std::max(OutputChannelCount, 0);
    if (SampleRate > 0 && SampleRate != FSampleRate) {
        FSampleRate = SampleRate;
        for (auto& Bank : FPeakFilters)
            for (auto& F : Bank)
                if (F) F->SetSampleRate(SampleRate);
        if (FPeakFilters[0][0]) CollectSections();
    }
    UpdateReleaseFactor();
    UpdateFadeLength();
    const auto Size = static_cast<std::size_t>(FBufferSize);
    for (auto& B : FInput) B.assign(Size, 0.0f);
    for (auto& Bank : FBankBuffers)
        for (auto& B : Bank) B.assign(Size, 0.0f);
    FFadeGains.assign(Size, 0.0f);
    FNoise.assign(Size, 0.0);
    Publish();
    // No block runs: the audio side starts from this set, with no fade under way.
    const TTonvikBlockSettings& S = TakeSettings();
    FMixLength = std::max(S.FadeLength, 1);
    FMixPosition = S.PlayedBank == 1 ? FMixLength : 0;
}

bool TTonvikAudioEngine::SourceFileExists(const char* Name) { return FileExists(Name); }

void TTonvikAudioEngine::FreeFiltersAndBlocks() {
    FBufferSize = 0;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F.reset();
    for (auto& B : FInput) std::vector<float>().swap(B);
    for (auto& Bank : FBankBuffers)
        for (auto& B : Bank) std::vector<float>().swap(B);
    std::vector<float>().swap(FFadeGains);
    std::vector<double>().swap(FNoise);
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

void TTonvikAudioEngine::AsioHostBufferSwitch32(TObject*, TKEPArrayOfSingleFixedArray,
                                                TKEPArrayOfSingleFixedArray OutBuffer) {
    ProcessBlock(OutBuffer, FOutputChannelCount, FBufferSize);
}

void TTonvikAudioEngine::FilterBanks(const TTonvikBlockSettings& S, int N) {
    // The four sections (A left, A right, B left, B right) run side by side: four independent
    // recurrences in one loop keep the processor's floating-point units busy, and each section
    // computes exactly what the filter's own block form computes, in the same order.
    constexpr int Lanes = 4;
    const TTonvikSection* Sec[Lanes] = {&S.Sections[0][0], &S.Sections[0][1], &S.Sections[1][0],
                                        &S.Sections[1][1]};
    double B0[Lanes], B1[Lanes], B2[Lanes], A1[Lanes], A2[Lanes], S1[Lanes], S2[Lanes], Peak[Lanes];
    float* Target[Lanes] = {FBankBuffers[0][0].data(), FBankBuffers[0][1].data(), FBankBuffers[1][0].data(),
                            FBankBuffers[1][1].data()};
    for (int j = 0; j < Lanes; ++j) {
        B0[j] = Sec[j]->B0;
        B1[j] = Sec[j]->B1;
        B2[j] = Sec[j]->B2;
        A1[j] = Sec[j]->A1;
        A2[j] = Sec[j]->A2;
        S1[j] = FStates[j / 2][j % 2][0];
        S2[j] = FStates[j / 2][j % 2][1];
        Peak[j] = FPeaks[j / 2][j % 2].load(std::memory_order_relaxed) * S.ReleaseFactor;
    }
    const double Factor = S.VolumeFactor * S.LevelFactor;
    const float* InL = FInput[0].data();
    const float* InR = FInput[1].data();
    for (int k = 0; k < N; ++k) {
        const double X[Lanes] = {InL[k], InR[k], InL[k], InR[k]};
#pragma GCC unroll 4
        for (int j = 0; j < Lanes; ++j) {
            const double Y = B0[j] * X[j] + S1[j];
            S1[j] = B1[j] * X[j] - A1[j] * Y + S2[j];
            S2[j] = B2[j] * X[j] - A2[j] * Y;
            const float Out = static_cast<float>(Y * Factor);
            Target[j][k] = Out;
            const double A = std::fabs(static_cast<double>(Out));
            Peak[j] = A > Peak[j] ? A : Peak[j];
        }
    }
    for (int j = 0; j < Lanes; ++j) {
        FStates[j / 2][j % 2] = {S1[j], S2[j]};
        FPeaks[j / 2][j % 2].store(Peak[j], std::memory_order_relaxed);
    }
}

void TTonvikAudioEngine::ProcessBlock(TKEPArrayOfSingleFixedArray Out, int OutputChannelCount,
                                      int SampleCount) {
    const TTonvikBlockSettings& S = TakeSettings();
    FBlockSerial = S.Serial;
    const int N = std::clamp(SampleCount, 0, FBufferSize);

    // The file's existence is asked anew every block: a file deleted or renamed while audio
    // runs gives way to pink noise from the next block on, and comes back when restored.
    if (FPlayer && SourceFileExists(FPlayer->FilenameSnapshot())) {
        FPlayer->GetSamples(FInput[0].data(), FInput[1].data(), N);
    } else {
        // The generators' block form, left first: the program-wide random streams are drawn
        // in the same order as sample by sample.
        for (int Ch = 0; Ch < 2; ++Ch) {
            float* In = FInput[Ch].data();
            double* Noise = FNoise.data();
            FNoiseGenerators[Ch]->FillBlockDouble(Noise, N);
            for (int k = 0; k < N; ++k) In[k] = static_cast<float>(Noise[k]);
        }
    }

    FilterBanks(S, N);

    const int Played = S.PlayedBank;
    const int First = S.ChannelPairOffset;
    const int Mixed = AdvanceFade(Played, S.FadeLength, N);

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

int TTonvikAudioEngine::AdvanceFade(int Played, int Length, int N) {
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
