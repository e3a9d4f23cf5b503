// The per-block audio work of the listening test and the host's block handler: the test signal
// (pink noise, one generator per channel, or the MP3 player's samples while its file exists),
// both stereo peak-filter banks, volume and level factors, peak metering for the clip indicator
// and the routing of the played bank to the chosen output pair.
//
// Life. The host tells the engine its block size, output channel count and sample rate when it
// creates its buffers (Prepare, before any block); from then on it calls
// AsioHostBufferSwitch32 for every block. The engine asks nobody for a size during a block.
//
// Threads. ProcessBlock and AsioHostBufferSwitch32 run on the driver's audio thread: they
// allocate nothing, take no lock and work in flat loops over preallocated blocks; their one
// file-system call is the existence test of the chosen file. Everything else is the control
// side and runs on the host owner's thread (the user-interface thread); Prepare only while no
// block is processed.
//
// One whole set per block. Everything a block reads about the trial (the played bank, the
// coefficients of the four filters, so both gains, frequency, bandwidth and sample rate, the
// level and volume factors, the output pair, the cross-fade length and the peak release
// factor) forms one immutable TTonvikBlockSettings. The control side changes its own copy and
// publishes the whole copy through a triple buffer with one atomic index; the audio side takes
// the newest complete set once, at the start of a block, and uses nothing else for the whole
// block. Each setter publishes at once; changes made between BeginUpdate and EndUpdate (or
// while a TUpdate lives) are published together, as one set, at the end.
//
// Switching. By default a change of the played bank takes effect at the start of the next
// block. With a switch cross-fade time above 0 the routed output instead fades from the old
// bank to the new one over that time (a raised-cosine fade whose two gains add up to 1); the
// fade may span several blocks, and a switch back during a fade turns it round from the
// current mix. The fade state belongs to the audio thread.
//
// Filter and trial changes. A small step of the filters (see SmallGainStep) takes effect
// at the next sample with the filters' state carried over, as a filter's own parameters do.
// A larger step would meet the carried-over state with coefficients it does not belong to
// (a jump from the top of the frequency range to its bottom rings at many times full scale),
// so it cross-fades instead: a second set of the four filters starts from the state it would
// have after the last PrerollTime seconds of input, and the output fades from the old filters'
// to the new ones' over the switch cross-fade time (DefaultParameterCrossfade while that is
// 0; a level change alone then takes effect at once). With a switch cross-fade time above 0
// every change of the gains, frequency, bandwidth or level (so every new trial's set) fades
// so, from the old set's output to the new set's, and the new set starts from a settled mix:
// its played bank at full. A filter or level change that arrives while such a fade runs waits
// for its end; a change of the played bank is followed at once, as a switch. A change of the
// sample rate alone takes effect in place.
//
// Settled start. The first block after Prepare starts from its set as it is: the played bank
// at full, no fade from an earlier mix.
//
// Bank 0 is A, bank 1 is B; channel 0 is left, 1 right.
#pragma once

#include "KEP_DspFilterBasics.h"
#include "KEP_DspPinkNoiseGenerator.h"
#include "KEP_Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TBufferedMP3FilePlayer;

// The five coefficients of one second-order section (a0 = 1), transposed direct form II.
struct TTonvikSection {
    double B0 = 1.0, B1 = 0.0, B2 = 0.0, A1 = 0.0, A2 = 0.0;
};

// Everything one block reads about the trial, as the control side last published it.
struct TTonvikBlockSettings {
    std::array<std::array<TTonvikSection, 2>, 2> Sections{}; // [bank][channel]
    // The parameters behind Sections: gain of each bank in dB, frequency in Hz, bandwidth.
    std::array<double, 2> Gains{};
    double Frequency = 1000.0;
    double Bandwidth = 1.0;
    int PlayedBank = 0;
    double LevelFactor = 1.0;
    double VolumeFactor = 1.0;
    int ChannelPairOffset = 0;
    int FadeLength = 0; // samples; 0 is the instant switch
    // Samples of the fade of a large filter step while FadeLength is 0; at least 1.
    int ParameterFadeLength = 1;
    double ReleaseFactor = 0.0;
    // Counts the publications: 1 for the first set, one more for each set published after it.
    uint64_t Serial = 0;
};

class TTonvikAudioEngine {
public:
    TTonvikAudioEngine();
    TTonvikAudioEngine(const TTonvikAudioEngine&) = delete;
    TTonvikAudioEngine& operator=(const TTonvikAudioEngine&) = delete;

    // The four filters as the control side set them (coefficient source; never processed).
    const TBasicPeakFilter& PeakFilter(int Bank, int Channel) const { return *FPeakFilters[Bank][Channel]; }
    TFastPinkNoiseGenerator& NoiseGenerator(int Channel) { return *FNoiseGenerators[Channel]; }

    // Groups the changes that follow into one published set; calls nest, the outermost
    // EndUpdate publishes (once, and only when something changed).
    void BeginUpdate() { ++FUpdateDepth; }
    void EndUpdate();
    class TUpdate {
    public:
        explicit TUpdate(TTonvikAudioEngine& Engine) : FEngine(Engine) { Engine.BeginUpdate(); }
        ~TUpdate() { FEngine.EndUpdate(); }
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;

    private:
        TTonvikAudioEngine& FEngine;
    };

    // Gains of both channels of bank A and bank B, in dB.
    void SetBankGains(double GainA, double GainB);
    void SetFilterGain(double Gain); // all four
    void SetFilterFrequency(double Frequency);
    void SetFilterBandwidth(double Bandwidth);
    // Values of 0 or below are refused.
    void SetSampleRate(double SampleRate);
    double SampleRate() const { return FSampleRate; }

    // 0 = bank A, 1 = bank B; other values are refused (the played bank keeps its value).
    void SetPlayedBank(int Bank);
    int PlayedBank() const { return FPending.PlayedBank; }
    void SetLevelFactor(double Value);
    double LevelFactor() const { return FPending.LevelFactor; }
    void SetVolumeFactor(double Value);
    double VolumeFactor() const { return FPending.VolumeFactor; }
    // Index of the first output channel of the pair; negative values are refused.
    void SetChannelPairOffset(int Offset);
    int ChannelPairOffset() const { return FPending.ChannelPairOffset; }

    // Cross-fade time of a change of the played bank, in milliseconds; 0 (the default) is the
    // instant switch at the block start, with output identical to having no cross-fade at all.
    // Values below 0 or not finite give 0; values above MaxSwitchCrossfade give
    // MaxSwitchCrossfade. A fade under way goes on from its current mix at the new rate.
    static constexpr double MaxSwitchCrossfade = 100.0;
    // Milliseconds of the fade of a large filter step while the switch cross-fade time is 0.
    static constexpr double DefaultParameterCrossfade = 5.0;
    // A filter step is small while every gain moves by at most SmallGainStep dB, the frequency
    // by at most a factor of SmallFrequencyRatio and the bandwidth by at most a factor of
    // SmallBandwidthRatio either way. The frequency is the touchy one: carried-over state meets
    // the new coefficients worst near the bottom of the range, where even a drag in steps of
    // 1/24 octave per block overshoots the steady peak of a wide cut by 9 %.
    static constexpr double SmallGainStep = 0.5;
    static constexpr double SmallFrequencyRatio = 1.0145453349375237; // 2^(1/48)
    static constexpr double SmallBandwidthRatio = 1.0594630943592953; // 2^(1/12)
    // Seconds of input the new filters of a large step run through before they are heard; at
    // most MaxPrerollSamples samples (0.2 s up to 327 kHz), which bounds the work of the block
    // that starts the fade also at absurd sample rates.
    static constexpr double PrerollTime = 0.2;
    static constexpr long MaxPrerollSamples = 1L << 16;
    void SetSwitchCrossfade(double Milliseconds);
    double SwitchCrossfade() const { return FSwitchCrossfade; }
    // The cross-fade length in samples at the current sample rate: round(ms * rate / 1000), at
    // least 1 for any time above 0, 0 for the instant switch. A fade of L samples mixes the
    // first L - 1 samples after the switch; sample L - 1 is the new bank's own.
    int SwitchCrossfadeSamples() const { return FPending.FadeLength; }

    // Seconds in which a held peak falls to half; 0 holds only the current block's peak.
    void SetPeakReleaseTime(double Seconds);
    double PeakReleaseTime() const { return FPeakReleaseTime; }
    // ReleaseFactor = 2^(-BufferSize / (PeakReleaseTime * SampleRate)), 0 for a release time of 0.
    void ComputeReleaseFactor();
    double ReleaseFactor() const { return FPending.ReleaseFactor; }

    // The host created its buffers: blocks of BufferSize samples (the bank blocks are sized and
    // zeroed), OutputChannelCount output channels, SampleRate Hz (a value of 0 or below keeps
    // the rate). Recomputes everything rate-dependent, publishes the set, ends any fade under
    // way, clears the filters' state and the input history: the next block starts settled on
    // the newest set then (its played bank at full). Only while no block is processed.
    void Prepare(int BufferSize, int OutputChannelCount, double SampleRate);
    int BufferSize() const { return FBufferSize; }
    int OutputChannelCount() const { return FOutputChannelCount; }

    double Peak(int Bank, int Channel) const { return FPeaks[Bank][Channel].load(std::memory_order_relaxed); }
    double MaxPeak() const;
    // Clip LED brightness in percent for the largest peak p: 100 * clamp(p - 1, 0, 1)^0.01.
    static double ClipBrightness(double Peak);

    // The host's block event (TBufferSwitchEvent32), on the driver's audio thread: one block
    // of the prepared size to the prepared output channels (no more than OutBuffer holds).
    void AsioHostBufferSwitch32(TObject* Sender, TKEPArrayOfSingleFixedArray InBuffer,
                                TKEPArrayOfSingleFixedArray OutBuffer);

    // One block: Out holds OutputChannelCount channel blocks of SampleCount samples. Only the
    // chosen pair is written; a sample count beyond the prepared size is limited to it. A fade
    // advances by the block's samples also when no output channel is written.
    void ProcessBlock(TKEPArrayOfSingleFixedArray Out, int OutputChannelCount, int SampleCount);

    // Audio thread, between blocks: the bank blocks of the last block and the serial of the
    // set it used (0 before the first block).
    // During a fade between two sets of filters the bank blocks are the two sets' mixed as the
    // output mixes them.
    const float* BankBlock(int Bank, int Channel) const { return FBankView[Bank][Channel]; }
    uint64_t BlockSettingsSerial() const { return FBlockSerial; }
    // Control side: the serial of the last published set.
    uint64_t PublishedSerial() const { return FPending.Serial; }

    // The MP3 source, not owned; null plays pink noise only. Each block whose start finds the
    // player's file name naming an existing regular file takes its input from the player
    // (GetSamples) and leaves the noise generators where they are; any other block is pink
    // noise. Set while no block is processed.
    void SetFilePlayer(TBufferedMP3FilePlayer* Player) { FPlayer = Player; }
    // Whether Name names an existing regular file (symbolic links followed): one stat() call,
    // no allocation; real-time safe apart from the file-system call itself. False for "".
    static bool SourceFileExists(const char* Name);

    // Teardown in the window's order: frees the four filters and the bank blocks ahead of the
    // noise generators. Only after audio has stopped; the engine is then only destroyed.
    void FreeFiltersAndBlocks();

private:
    void Changed();
    void Publish();
    void CollectSections();
    void UpdateFadeLength();
    void UpdateReleaseFactor();
    // Audio thread: the newest published set, taken once per block.
    const TTonvikBlockSettings& TakeSettings();
    // One set of the four filters as the audio thread runs it, with what it was made from, its
    // own mix of the banks and its own bank blocks.
    struct TVoice {
        std::array<std::array<TTonvikSection, 2>, 2> Sections{};
        std::array<std::array<std::array<double, 2>, 2>, 2> States{}; // [bank][channel]{s1, s2}
        std::array<double, 2> Gains{};
        double Frequency = 0.0, Bandwidth = 0.0, LevelFactor = 1.0;
        int PlayedBank = 0;
        // Progress of the mix towards bank B, 0 (all A) .. MixLength (all B), in samples of a
        // fade of MixLength samples.
        int MixPosition = 0;
        int MixLength = 1;
        std::array<std::array<std::vector<float>, 2>, 2> Blocks; // [bank][channel]
        // Bank B's weight in each mixed sample of the current block.
        std::vector<float> FadeGains;
    };
    // Audio thread: what the newest set asks of the voices before this block.
    void FollowSettings(const TTonvikBlockSettings& S);
    static bool IsSmallStep(const TVoice& V, const TTonvikBlockSettings& S);
    static void Adopt(TVoice& V, const TTonvikBlockSettings& S);
    void StartVoiceFade(const TTonvikBlockSettings& S, int Length);
    // Audio thread: runs the last PrerollTime seconds of input through V's sections from rest.
    void Preroll(TVoice& V);
    // Audio thread: runs the input through V's four sections into V's bank blocks; with Meter
    // also the peaks of those blocks.
    template <bool Meter> void FilterBanks(TVoice& V, const TTonvikBlockSettings& S, int N);
    // Audio thread: the peaks of the mixed bank blocks.
    void MeterMixedBanks(const TTonvikBlockSettings& S, int N);
    // Audio thread: moves V's mix N samples towards Played, fills V.FadeGains for the samples
    // that are mixed and returns their count (0: the whole block is the played bank's).
    static int AdvanceFade(TVoice& V, int Played, int Length, int N);
    // Audio thread: V's routed side (0 left, 1 right) of the block, its first Mixed samples
    // mixed by V.FadeGains.
    static void RouteVoice(const TVoice& V, int Side, int Mixed, int N, float* Target);
    // Audio thread: the raised-cosine weights w = (1 - cos(pi * p / Length)) / 2 of the Count
    // positions p = Position + Direction, Position + 2 Direction, ...
    static void FillRaisedCosine(float* W, int Position, int Direction, int Length, int Count);
    // Audio thread: keeps the block's input as the newest of the preroll history.
    void RememberInput(int N);

    std::array<std::unique_ptr<TFastPinkNoiseGenerator>, 2> FNoiseGenerators;
    std::array<std::array<std::unique_ptr<TBasicPeakFilter>, 2>, 2> FPeakFilters;

    // Control side.
    TTonvikBlockSettings FPending;
    int FUpdateDepth = 0;
    bool FUnpublished = false;
    double FSwitchCrossfade = 0.0;
    double FPeakReleaseTime = 0.0;
    double FSampleRate = 44100.0;
    int FBufferSize = 0;
    int FOutputChannelCount = 0;

    // Triple buffer of settings: the control side owns FSlots[FWriterSlot], the audio side
    // FSlots[FReaderSlot], FMailbox holds the third index, flagged fresh while the audio side
    // has not taken it.
    static constexpr uint32_t SlotMask = 3u;
    static constexpr uint32_t FreshFlag = 4u;
    std::array<TTonvikBlockSettings, 3> FSlots{};
    std::atomic<uint32_t> FMailbox{1u};
    uint32_t FWriterSlot = 2u;
    uint32_t FReaderSlot = 0u;

    // Audio side. FVoices[FCurrent] is the newest voice; while FVoiceFading the other one is
    // faded out over FVoiceLength samples, FVoicePosition of them done.
    std::array<TVoice, 2> FVoices;
    int FCurrent = 0;
    bool FVoiceFading = false;
    int FVoiceLength = 1;
    int FVoicePosition = 0;
    // The first block after Prepare settles on its set.
    bool FSettle = true;
    std::array<std::vector<float>, 2> FInput;
    std::vector<double> FNoise; // one channel of pink noise before rounding to the input block
    // The bank blocks of a block that fades between voices: the two voices' blocks mixed.
    std::array<std::array<std::vector<float>, 2>, 2> FMixedBanks;
    // What BankBlock shows: the current voice's blocks, or FMixedBanks during a voice fade.
    std::array<std::array<const float*, 2>, 2> FBankView{};
    // The new voice's weight in each mixed sample of a voice fade.
    std::vector<float> FVoiceGains;
    // One routed side of the old voice during a voice fade.
    std::vector<float> FRouted;
    // The last input samples, oldest at FHistoryNext, for the preroll of new filters.
    std::array<std::vector<float>, 2> FHistory;
    std::size_t FHistoryNext = 0;
    uint64_t FBlockSerial = 0;
    TBufferedMP3FilePlayer* FPlayer = nullptr;

    // Audio side to control side.
    std::array<std::array<std::atomic<double>, 2>, 2> FPeaks{};

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
};
