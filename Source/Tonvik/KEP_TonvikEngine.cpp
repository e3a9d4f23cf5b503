/*
 * Renders audio blocks through two banks of peak filters, A and B, each with a left and a right
 * side, while settings change from outside. Setters edit FPending and publish whole copies through
 * an atomic mailbox; ProcessBlock takes the newest copy once per block. It fills the input from
 * the player or the noise generators, filters it, mixes and writes one channel pair. A voice holds
 * one set of coefficients with its filter state, and larger changes fade from one voice to the
 * other. Prepare sizes the buffers, which bound the length of a block.
 */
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

// While FUpdateDepth is above 0, Changed only marks the settings as unpublished. The outermost
// EndUpdate then publishes them once, so no block sees half of a group of changes. A call without
// an open update does nothing.
void TTonvikAudioEngine::EndUpdate() {
    if (FUpdateDepth > 0 && --FUpdateDepth == 0 && FUnpublished) Publish();
}

void TTonvikAudioEngine::Changed() {
    FUnpublished = true;
    if (FUpdateDepth == 0) Publish();
}

// FPending stays the master copy and is written out in full, because the slot that comes back
// holds older settings. Suppose the writer has slot 0, the mailbox 1 and the reader 2: the writer
// fills 0 and gets 1 back. If the reader has not collected 0 by the next call, the writer gets 0
// back and the unread settings are simply replaced. FPending and FWriterSlot are not atomic, so
// calls must not overlap.
void TTonvikAudioEngine::Publish() {
    FUnpublished = false;
    ++FPending.Serial;
    FSlots[FWriterSlot] = FPending;
    // Release hands the slot over; acquire makes sure the audio side has finished reading the
    // slot that comes back before it is written again.
    FWriterSlot = FMailbox.exchange(FWriterSlot | FreshFlag, std::memory_order_acq_rel) & SlotMask;
}

// Swaps only when the fresh flag is set; an unconditional swap would fetch back the slot given up
// before, with older settings. The reader's slot goes into the mailbox without the flag, so it is
// not taken for news. The returned reference holds until the next call, as the writer cannot get
// hold of FReaderSlot.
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
    // The setters give both sides of a bank the same gain and all four filters the same frequency
    // and bandwidth, so one filter can speak for the rest.
    FPending.Gains = {FPeakFilters[0][0]->Gain(), FPeakFilters[1][0]->Gain()};
    FPending.Frequency = FPeakFilters[0][0]->Frequency();
    FPending.Bandwidth = FPeakFilters[0][0]->Bandwidth();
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
    // The rate is stored first because the fade lengths and the release factor are computed from
    // it. A single Changed at the end publishes them together with the new coefficients.
    FSampleRate = SampleRate;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F->SetSampleRate(SampleRate);
    CollectSections();
    UpdateFadeLength();
    UpdateReleaseFactor();
    Changed();
}

// A time that is negative, zero, infinite or NaN becomes 0, which means an instant switch of
// banks.
void TTonvikAudioEngine::SetSwitchCrossfade(double Milliseconds) {
    FSwitchCrossfade =
        std::isfinite(Milliseconds) && Milliseconds > 0 ? std::min(Milliseconds, MaxSwitchCrossfade) : 0.0;
    UpdateFadeLength();
    Changed();
}

void TTonvikAudioEngine::UpdateFadeLength() {
    // Computed before the early return below, since larger filter changes use this length just
    // when the switch crossfade is off.
    if (FSampleRate > 0)
        FPending.ParameterFadeLength = static_cast<int>(
            std::clamp<long>(std::lround(DefaultParameterCrossfade * FSampleRate / 1000.0), 1, 1L << 30));
    if (FSwitchCrossfade <= 0 || FSampleRate <= 0) {
        FPending.FadeLength = 0;
        return;
    }
    // 20 ms at 48000 Hz gives 960 samples. The lower bound of 1 keeps a very short time from
    // rounding to 0, which would mean the instant switch.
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

// The exponent is minus the block's share of the release time: 480 samples at 48000 Hz with 0.1 s
// give -0.1. It depends on the buffer size and the rate, so a change of either needs this call
// again. A factor of 0 makes every block's peak start afresh.
void TTonvikAudioEngine::UpdateReleaseFactor() {
    if (FPeakReleaseTime == 0 || FSampleRate <= 0) {
        FPending.ReleaseFactor = 0.0;
        return;
    }
    const float Exponent = static_cast<float>(-FBufferSize / (FPeakReleaseTime * FSampleRate));
    FPending.ReleaseFactor = FastPower2(Exponent);
}

// Reallocates the buffers that ProcessBlock reads and writes, so the two must not run at the same
// time. The filter states and the input history are cleared as well, and playback restarts on
// voice 0 without a fade.
void TTonvikAudioEngine::Prepare(int BufferSize, int OutputChannelCount, double SampleRate) {
    FBufferSize = std::max(BufferSize, 0);
    FOutputChannelCount = std::max(OutputChannelCount, 0);
    if (SampleRate > 0 && SampleRate != FSampleRate) {
        FSampleRate = SampleRate;
        for (auto& Bank : FPeakFilters)
            for (auto& F : Bank)
                if (F) F->SetSampleRate(SampleRate);
        // FreeFiltersAndBlocks may have removed the filters, and CollectSections dereferences
        // them.
        if (FPeakFilters[0][0]) CollectSections();
    }
    UpdateReleaseFactor();
    UpdateFadeLength();
    const auto Size = static_cast<std::size_t>(FBufferSize);
    for (auto& B : FInput) B.assign(Size, 0.0f);
    for (TVoice& V : FVoices) {
        for (auto& Bank : V.Blocks)
            for (auto& B : Bank) B.assign(Size, 0.0f);
        V.FadeGains.assign(Size, 0.0f);
        V.States = {};
    }
    for (auto& Bank : FMixedBanks)
        for (auto& B : Bank) B.assign(Size, 0.0f);
    FVoiceGains.assign(Size, 0.0f);
    FRouted.assign(Size, 0.0f);
    FNoise.assign(Size, 0.0);
    // At least one sample, so that the ring positions in RememberInput have a size to wrap at.
    const auto History = static_cast<std::size_t>(
        std::clamp<long>(std::lround(PrerollTime * FSampleRate), 1, MaxPrerollSamples));
    for (auto& H : FHistory) H.assign(History, 0.0f);
    FHistoryNext = 0;
    FCurrent = 0;
    FVoiceFading = false;
    // Makes the next block adopt its settings outright, as there is no earlier sound to fade from.
    FSettle = true;
    // The views are set after the buffers, because assign may move a vector's storage.
    for (int Bank = 0; Bank < 2; ++Bank)
        for (int Ch = 0; Ch < 2; ++Ch) FBankView[Bank][Ch] = FVoices[0].Blocks[Bank][Ch].data();
    // Published directly, so the new lengths go out even while an update is open.
    Publish();
}

bool TTonvikAudioEngine::SourceFileExists(const char* Name) { return FileExists(Name); }

void TTonvikAudioEngine::FreeFiltersAndBlocks() {
    FBufferSize = 0;
    for (auto& Bank : FPeakFilters)
        for (auto& F : Bank) F.reset();
    // Swapping with an empty vector gives the memory back, which clear would not promise. The bank
    // views are reset further down because they point into these buffers.
    for (auto& B : FInput) std::vector<float>().swap(B);
    for (TVoice& V : FVoices) {
        for (auto& Bank : V.Blocks)
            for (auto& B : Bank) std::vector<float>().swap(B);
        std::vector<float>().swap(V.FadeGains);
    }
    for (auto& Bank : FMixedBanks)
        for (auto& B : Bank) std::vector<float>().swap(B);
    FBankView = {};
    std::vector<float>().swap(FVoiceGains);
    std::vector<float>().swap(FRouted);
    for (auto& H : FHistory) std::vector<float>().swap(H);
    std::vector<double>().swap(FNoise);
}

double TTonvikAudioEngine::MaxPeak() const {
    double P = 0;
    for (const auto& Bank : FPeaks)
        for (const auto& V : Bank) P = std::max(P, V.load(std::memory_order_relaxed));
    return P;
}

// The tiny exponent makes the result jump as soon as the peak passes 1.0: a peak of 1.001 already
// gives about 93, and 2.0 or more gives 100.
double TTonvikAudioEngine::ClipBrightness(double Peak) {
    const double G = std::clamp(Peak - 1.0, 0.0, 1.0);
    return G <= 0 ? 0.0 : 100.0 * std::pow(G, 0.01);
}

void TTonvikAudioEngine::AsioHostBufferSwitch32(TObject*, TKEPArrayOfSingleFixedArray,
                                                TKEPArrayOfSingleFixedArray OutBuffer) {
    ProcessBlock(OutBuffer, FOutputChannelCount, FBufferSize);
}

// Compares the settings with what the voice uses now. Frequency and bandwidth are judged by their
// ratio, the same upwards and downwards; zero, negative or NaN values do not count as small. The
// level factor is not looked at, so without a switch crossfade a change of level alone is adopted
// at once.
bool TTonvikAudioEngine::IsSmallStep(const TVoice& V, const TTonvikBlockSettings& S) {
    auto Within = [](double A, double B, double Ratio) {
        return A > 0 && B > 0 && std::max(A, B) <= Ratio * std::min(A, B);
    };
    return std::fabs(S.Gains[0] - V.Gains[0]) <= SmallGainStep &&
           std::fabs(S.Gains[1] - V.Gains[1]) <= SmallGainStep &&
           Within(S.Frequency, V.Frequency, SmallFrequencyRatio) &&
           Within(S.Bandwidth, V.Bandwidth, SmallBandwidthRatio);
}

// Leaves the filter states alone, so a voice that is playing carries on from its delay memory. The
// played bank and the mix position are up to the caller.
void TTonvikAudioEngine::Adopt(TVoice& V, const TTonvikBlockSettings& S) {
    V.Sections = S.Sections;
    V.Gains = S.Gains;
    V.Frequency = S.Frequency;
    V.Bandwidth = S.Bandwidth;
    V.LevelFactor = S.LevelFactor;
}

// Decides once per block, before any filtering, how the current voice reaches the new settings. A
// change of the played bank starts no new voice; AdvanceFade handles it inside the voice. During a
// voice fade other changes wait: once it has ended, the comparison with the voice's own values
// finds the newest settings.
void TTonvikAudioEngine::FollowSettings(const TTonvikBlockSettings& S) {
    TVoice& Current = FVoices[static_cast<std::size_t>(FCurrent)];
    Current.PlayedBank = S.PlayedBank;
    if (FSettle) {
        FSettle = false;
        Adopt(Current, S);
        Current.MixLength = std::max(S.FadeLength, 1);
        // Position 0 is bank A alone and MixLength is bank B alone, so the voice starts at its
        // goal and no bank fade follows.
        Current.MixPosition = S.PlayedBank == 1 ? Current.MixLength : 0;
        return;
    }
    if (FVoiceFading) {
        // The instant switch holds for the voice that fades out too.
        if (S.FadeLength == 0) FVoices[static_cast<std::size_t>(FCurrent ^ 1)].PlayedBank = S.PlayedBank;
        return;
    }
    // NaN counts as equal to NaN here, so that a value that is not a number starts no new fade
    // in every block.
    auto Same = [](double A, double B) { return A == B || (std::isnan(A) && std::isnan(B)); };
    const bool SameFilters = Same(Current.Gains[0], S.Gains[0]) && Same(Current.Gains[1], S.Gains[1]) &&
                             Same(Current.Frequency, S.Frequency) && Same(Current.Bandwidth, S.Bandwidth);
    if (SameFilters && Same(Current.LevelFactor, S.LevelFactor)) {
        // At most the sample rate changed.
        Current.Sections = S.Sections;
        return;
    }
    // With a switch crossfade set, every change that gets here fades over that time. Without one,
    // small steps are adopted in place and the others fade over the parameter length.
    if (S.FadeLength > 0)
        StartVoiceFade(S, S.FadeLength);
    else if (IsSmallStep(Current, S))
        Adopt(Current, S);
    else
        StartVoiceFade(S, S.ParameterFadeLength);
}

// Takes over the idle voice and leaves the one now playing as the old voice. FollowSettings does
// not call this during a fade, so a voice still fading out is not overwritten. Adopt has to come
// before Preroll, which runs the new coefficients.
void TTonvikAudioEngine::StartVoiceFade(const TTonvikBlockSettings& S, int Length) {
    FCurrent ^= 1;
    TVoice& V = FVoices[static_cast<std::size_t>(FCurrent)];
    Adopt(V, S);
    V.PlayedBank = S.PlayedBank;
    V.MixLength = std::max(S.FadeLength, 1);
    V.MixPosition = S.PlayedBank == 1 ? V.MixLength : 0;
    V.States = {};
    Preroll(V);
    FVoiceFading = true;
    FVoiceLength = std::max(Length, 1);
    FVoicePosition = 0;
}

// Runs the remembered input through the voice's filters and keeps only their final state. The
// voice then starts close to where it would be had it been running all along, instead of ringing
// up from silence.
void TTonvikAudioEngine::Preroll(TVoice& V) {
    constexpr int Lanes = 4;
    double B0[Lanes], B1[Lanes], B2[Lanes], A1[Lanes], A2[Lanes], S1[Lanes] = {}, S2[Lanes] = {};
    for (int j = 0; j < Lanes; ++j) {
        const TTonvikSection& Sec = V.Sections[j / 2][j % 2];
        B0[j] = Sec.B0;
        B1[j] = Sec.B1;
        B2[j] = Sec.B2;
        A1[j] = Sec.A1;
        A2[j] = Sec.A2;
    }
    const std::size_t Size = FHistory[0].size();
    // Oldest first: from the next write position to the end, then from the start.
    const std::size_t From[2] = {FHistoryNext, 0}, To[2] = {Size, FHistoryNext};
    for (int Part = 0; Part < 2; ++Part) {
        const float* InL = FHistory[0].data();
        const float* InR = FHistory[1].data();
        for (std::size_t k = From[Part]; k < To[Part]; ++k) {
            const double X[Lanes] = {InL[k], InR[k], InL[k], InR[k]};
#pragma GCC unroll 4
            for (int j = 0; j < Lanes; ++j) {
                // The order matters: Y needs S1 from the sample before, and the new S1 needs S2
                // before it is overwritten.
                const double Y = B0[j] * X[j] + S1[j];
                S1[j] = B1[j] * X[j] - A1[j] * Y + S2[j];
                S2[j] = B2[j] * X[j] - A2[j] * Y;
            }
        }
    }
    for (int j = 0; j < Lanes; ++j) V.States[j / 2][j % 2] = {S1[j], S2[j]};
}

// Keeps the newest input in a ring. With size 5, next position 3 and a block of 4, two samples go
// to 3 and 4, two to 0 and 1, and the next position becomes 2. A block at least as long as the
// ring replaces it all, leaving the oldest sample at 0. The position moves only after both
// channels, which share it.
void TTonvikAudioEngine::RememberInput(int N) {
    const std::size_t Size = FHistory[0].size();
    if (Size == 0 || N <= 0) return;
    const auto Count = static_cast<std::size_t>(N);
    for (int Ch = 0; Ch < 2; ++Ch) {
        const float* In = FInput[Ch].data();
        float* H = FHistory[Ch].data();
        if (Count >= Size) {
            std::copy(In + (Count - Size), In + Count, H);
            continue;
        }
        const std::size_t First = std::min(Count, Size - FHistoryNext);
        std::copy(In, In + First, H + FHistoryNext);
        std::copy(In + First, In + Count, H);
    }
    FHistoryNext = Count >= Size ? 0 : (FHistoryNext + Count) % Size;
}

// Meter is on only when a single voice plays. During a fade MeterMixedBanks measures the blend
// instead, so the release factor is applied once per block and not once per voice.
template <bool Meter> void TTonvikAudioEngine::FilterBanks(TVoice& V, const TTonvikBlockSettings& S, int N) {
    // The four sections (A left, A right, B left, B right) run side by side: four independent
    // recurrences in one loop keep the processor's floating-point units busy, and each section
    // computes exactly what the filter's own block form computes, in the same order.
    constexpr int Lanes = 4;
    double B0[Lanes], B1[Lanes], B2[Lanes], A1[Lanes], A2[Lanes], S1[Lanes], S2[Lanes], Peak[Lanes];
    float* Target[Lanes] = {V.Blocks[0][0].data(), V.Blocks[0][1].data(), V.Blocks[1][0].data(),
                            V.Blocks[1][1].data()};
    for (int j = 0; j < Lanes; ++j) {
        // Lane j is bank j / 2 and side j % 2, so lane 2 is the left side of bank B.
        const TTonvikSection& Sec = V.Sections[j / 2][j % 2];
        B0[j] = Sec.B0;
        B1[j] = Sec.B1;
        B2[j] = Sec.B2;
        A1[j] = Sec.A1;
        A2[j] = Sec.A2;
        S1[j] = V.States[j / 2][j % 2][0];
        S2[j] = V.States[j / 2][j % 2][1];
        Peak[j] = Meter ? FPeaks[j / 2][j % 2].load(std::memory_order_relaxed) * S.ReleaseFactor : 0.0;
    }
    // The volume comes from the settings and acts on both voices at once, while the level belongs
    // to the voice and so changes along with the fade.
    const double Factor = S.VolumeFactor * V.LevelFactor;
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
            if constexpr (Meter) {
                const double A = std::fabs(static_cast<double>(Out));
                // A NaN sample fails the comparison and leaves the peak as it was.
                Peak[j] = A > Peak[j] ? A : Peak[j];
            }
        }
    }
    for (int j = 0; j < Lanes; ++j) {
        V.States[j / 2][j % 2] = {S1[j], S2[j]};
        if constexpr (Meter) FPeaks[j / 2][j % 2].store(Peak[j], std::memory_order_relaxed);
    }
}

// Follows the same rule as the metering in FilterBanks, the larger of the decayed old peak and the
// block's own, and covers both banks whether or not they are heard.
void TTonvikAudioEngine::MeterMixedBanks(const TTonvikBlockSettings& S, int N) {
    for (int Bank = 0; Bank < 2; ++Bank)
        for (int Ch = 0; Ch < 2; ++Ch) {
            double Peak = FPeaks[Bank][Ch].load(std::memory_order_relaxed) * S.ReleaseFactor;
            const float* X = FMixedBanks[Bank][Ch].data();
            for (int k = 0; k < N; ++k) {
                const double A = std::fabs(static_cast<double>(X[k]));
                Peak = A > Peak ? A : Peak;
            }
            FPeaks[Bank][Ch].store(Peak, std::memory_order_relaxed);
        }
}

// The first Mixed samples blend the banks, with W as the weight of bank B; the rest are the played
// bank's own, copied unchanged. AdvanceFade must have run for this voice in this block, as it
// fills FadeGains and supplies Mixed.
void TTonvikAudioEngine::RouteVoice(const TVoice& V, int Side, int Mixed, int N, float* Target) {
    const float* Source =
        V.Blocks[static_cast<std::size_t>(V.PlayedBank)][static_cast<std::size_t>(Side)].data();
    if (Mixed > 0) {
        const float* A = V.Blocks[0][static_cast<std::size_t>(Side)].data();
        const float* B = V.Blocks[1][static_cast<std::size_t>(Side)].data();
        const float* W = V.FadeGains.data();
        for (int k = 0; k < Mixed; ++k) Target[k] = A[k] + W[k] * (B[k] - A[k]);
    }
    for (int k = Mixed; k < N; ++k) Target[k] = Source[k];
}

void TTonvikAudioEngine::ProcessBlock(TKEPArrayOfSingleFixedArray Out, int OutputChannelCount,
                                      int SampleCount) {
    const TTonvikBlockSettings& S = TakeSettings();
    FBlockSerial = S.Serial;
    // A longer request is cut to the prepared buffers, and output samples beyond N are not
    // written.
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

    FollowSettings(S);
    TVoice& Current = FVoices[static_cast<std::size_t>(FCurrent)];
    const int First = S.ChannelPairOffset;
    const int Available = std::min<int>(OutputChannelCount, static_cast<int>(Out.size()));
    // With four channels, offset 2 writes channels 2 and 3 and offset 4 writes none; with three
    // channels, offset 2 writes channel 2 alone. Other channels are left untouched.
    const int Last = std::min(First + 2, Available);

    if (!FVoiceFading) {
        FilterBanks<true>(Current, S, N);
        for (int Bank = 0; Bank < 2; ++Bank)
            for (int Ch = 0; Ch < 2; ++Ch) FBankView[Bank][Ch] = Current.Blocks[Bank][Ch].data();
        // Called once per block and not per channel, because it moves the mix position on.
        const int Mixed = AdvanceFade(Current, Current.PlayedBank, S.FadeLength, N);
        for (int Ch = std::max(First, 0); Ch < Last; ++Ch)
            RouteVoice(Current, (Ch - First) % 2, Mixed, N, Out[static_cast<std::size_t>(Ch)]);
    } else {
        TVoice& Old = FVoices[static_cast<std::size_t>(FCurrent ^ 1)];
        FilterBanks<false>(Old, S, N);
        FilterBanks<false>(Current, S, N);
        // The new voice's weight follows the same raised cosine as a bank switch; the sample
        // that reaches the end is the new voice's own, and the old voice is then left behind.
        const int Faded = std::min(N, FVoiceLength - FVoicePosition);
        FillRaisedCosine(FVoiceGains.data(), FVoicePosition, 1, FVoiceLength, Faded);
        FVoicePosition += Faded;
        const bool Ends = FVoicePosition == FVoiceLength;
        // With a fade of 1000 samples and blocks of 480, the blocks use up 480, 480 and 40. In the
        // last one Blend is 39, so sample 39 and those after it are copied from the new voice.
        const int Blend = Ends ? Faded - 1 : Faded;
        const float* W = FVoiceGains.data();
        for (int Bank = 0; Bank < 2; ++Bank)
            for (int Ch = 0; Ch < 2; ++Ch) {
                const float* A = Old.Blocks[Bank][Ch].data();
                const float* B = Current.Blocks[Bank][Ch].data();
                float* M = FMixedBanks[Bank][Ch].data();
                for (int k = 0; k < Blend; ++k) M[k] = A[k] + W[k] * (B[k] - A[k]);
                std::copy(B + Blend, B + N, M + Blend);
                FBankView[Bank][Ch] = M;
            }
        MeterMixedBanks(S, N);
        // Each voice has its own bank mix, so a bank switch under way in the old voice goes on
        // while it fades out.
        const int OldMixed = AdvanceFade(Old, Old.PlayedBank, S.FadeLength, N);
        const int Mixed = AdvanceFade(Current, Current.PlayedBank, S.FadeLength, N);
        for (int Ch = std::max(First, 0); Ch < Last; ++Ch) {
            const int Side = (Ch - First) % 2;
            float* Target = Out[static_cast<std::size_t>(Ch)];
            float* Before = FRouted.data();
            // The old voice goes to a scratch buffer and the new one straight to the output, where
            // the two are blended in place. From Blend on the output already holds the new voice
            // alone.
            RouteVoice(Old, Side, OldMixed, N, Before);
            RouteVoice(Current, Side, Mixed, N, Target);
            for (int k = 0; k < Blend; ++k) Target[k] = Before[k] + W[k] * (Target[k] - Before[k]);
        }
        if (Ends) FVoiceFading = false;
    }
    // This has to stay behind FollowSettings: otherwise Preroll would already run through the
    // block that the new voice is about to filter, and the filters would meet it twice.
    RememberInput(N);
}

// Moves the voice's bank mix towards the played bank and returns how many samples RouteVoice has
// to blend. With Length 960, bank B played and blocks of 512, the first call returns 512; the
// second has 448 samples left, reaches the goal and returns 447.
int TTonvikAudioEngine::AdvanceFade(TVoice& V, int Played, int Length, int N) {
    if (Length == 0) {
        // The instant switch: the block is the played bank's, and a later fade starts from it.
        V.MixLength = 1;
        V.MixPosition = Played;
        return 0;
    }
    // Position 240 of 480 becomes 480 of 960, so the mix itself does not jump.
    if (Length != V.MixLength) {
        // A new time or rate: the same mix, measured in samples of the new length.
        V.MixPosition = static_cast<int>(
            std::lround(static_cast<double>(V.MixPosition) * Length / static_cast<double>(V.MixLength)));
        V.MixLength = Length;
    }
    const int Goal = Played == 1 ? Length : 0;
    const int Mixed = std::min(N, std::abs(Goal - V.MixPosition));
    if (Mixed == 0) return 0;

    // A and B are the same input through two filters that differ only in the peak gain, so
    // they are nearly the same signal outside the peak's band: gains that add up to 1 keep the
    // level steady through the fade, while equal-power gains (squares adding up to 1) would
    // lift it by up to 3 dB halfway. The raised cosine starts and ends with zero slope, so the
    // mix has no corner at either end; a reversal goes back along the same curve.
    const int Direction = Goal > V.MixPosition ? 1 : -1;
    FillRaisedCosine(V.FadeGains.data(), V.MixPosition, Direction, Length, Mixed);
    V.MixPosition += Direction * Mixed;
    // The sample that reaches the end is the new bank's own, copied as it is.
    return V.MixPosition == Goal ? Mixed - 1 : Mixed;
}

// Fills W[k] with 0.5 - 0.5 * cos(pi * P / Length), where P is Position + Direction * (k + 1); the
// weight at Position itself belongs to the sample before. From position 0 upwards with Length 4
// the weights are about 0.146, 0.5, 0.854 and 1. Length must be above 0.
void TTonvikAudioEngine::FillRaisedCosine(float* W, int Position, int Direction, int Length, int Count) {
    // The cosine is rotated from one cos/sin pair per block, in Lanes interleaved chains so
    // that the rotations do not wait on each other.
    constexpr int Lanes = 8;
    const double Angle = std::numbers::pi / Length;
    double C[Lanes], S[Lanes];
    {
        // Negating the sine turns the rotation round for a falling fade. The loop below then gives
        // lane j the angle of the position j + 1 steps on.
        const double OneC = std::cos(Angle), OneS = Direction * std::sin(Angle);
        double Cj = std::cos(Angle * Position), Sj = std::sin(Angle * Position);
        for (int j = 0; j < Lanes; ++j) {
            const double NextC = Cj * OneC - Sj * OneS;
            Sj = Sj * OneC + Cj * OneS;
            Cj = NextC;
            C[j] = Cj;
            S[j] = Sj;
        }
    }
    // Each lane moves on by eight positions at a time. As the chains start from fresh cosines in
    // every call, rounding errors do not build up from block to block.
    const double StepC = std::cos(Lanes * Angle);
    const double StepS = Direction * std::sin(Lanes * Angle);
    int k = 0;
    for (; k + Lanes <= Count; k += Lanes)
        for (int j = 0; j < Lanes; ++j) {
            W[k + j] = static_cast<float>(0.5 - 0.5 * C[j]);
            const double NextC = C[j] * StepC - S[j] * StepS;
            S[j] = S[j] * StepC + C[j] * StepS;
            C[j] = NextC;
        }
    // After the main loop the lanes already hold the next eight positions, so up to seven
    // leftovers are read off without another rotation: a Count of 20 takes 16 above and lanes 0 to
    // 3 here.
    for (int j = 0; k < Count; ++k, ++j) W[k] = static_cast<float>(0.5 - 0.5 * C[j]);
}
