// The per-block audio work of the listening test: the test signal (pink noise, one generator
// per channel, or the MP3 player's samples while its file exists), both stereo peak-filter
// banks, volume and level factors, peak metering for the clip indicator and the routing of the
// played bank to the chosen output pair.
//
// Threads. ProcessBlock runs on the driver's audio thread; it allocates nothing, takes no lock,
// reads every shared value once per block and works in flat loops over preallocated blocks; its
// one file-system call is the existence test of the chosen file. Everything else runs on the
// user-interface thread. Shared values (played bank, level and volume factors, pair offset,
// release factor, peaks) are lock-free atomics; the filters hand their coefficient sets over as
// a whole themselves, and the player its file name (FilenameSnapshot). Prepare (buffer sizing)
// runs while the host sets up its buffers, never while blocks are processed.
//
// Switching. By default a change of the played bank takes effect at the start of the next
// block. With a switch cross-fade time above 0 the routed output instead fades from the old
// bank to the new one over that time (a raised-cosine fade whose two gains add up to 1); the
// fade may span several blocks, and a switch back during a fade turns it round from the
// current mix. The fade state belongs to the audio thread; only its length in samples is
// shared (an atomic, read once per block).
//
// Bank 0 is A, bank 1 is B; channel 0 is left, 1 right.
#pragma once

#include "KEP_DspFilterBasics.h"
#include "KEP_DspPinkNoiseGenerator.h"
#include "KEP_Types.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class TBufferedMP3FilePlayer;

class TTonvikAudioEngine {
public:
    TTonvikAudioEngine();

    TBasicPeakFilter& PeakFilter(int Bank, int Channel) { return *FPeakFilters[Bank][Channel]; }
    TFastPinkNoiseGenerator& NoiseGenerator(int Channel) { return *FNoiseGenerators[Channel]; }

    // Gains of both channels of bank A and bank B, in dB.
    void SetBankGains(double GainA, double GainB);
    void SetFilterGain(double Gain); // all four
    void SetFilterFrequency(double Frequency);
    void SetFilterBandwidth(double Bandwidth);
    void SetSampleRate(double SampleRate);

    // 0 = bank A, 1 = bank B; other values are refused (the played bank keeps its value).
    void SetPlayedBank(int Bank);
    int PlayedBank() const { return FPlayedBank.load(std::memory_order_relaxed); }
    void SetLevelFactor(double Value) { FLevelFactor.store(Value, std::memory_order_relaxed); }
    double LevelFactor() const { return FLevelFactor.load(std::memory_order_relaxed); }
    void SetVolumeFactor(double Value) { FVolumeFactor.store(Value, std::memory_order_relaxed); }
    double VolumeFactor() const { return FVolumeFactor.load(std::memory_order_relaxed); }
    // Index of the first output channel of the pair; negative values are refused.
    void SetChannelPairOffset(int Offset);
    int ChannelPairOffset() const { return FChannelPairOffset.load(std::memory_order_relaxed); }

    // Cross-fade time of a change of the played bank, in milliseconds; 0 (the default) is the
    // instant switch at the block start, with output identical to having no cross-fade at all.
    // Values below 0 or not finite give 0; values above MaxSwitchCrossfade give
    // MaxSwitchCrossfade. User-interface thread; blocks pick the new length up at their start,
    // a fade under way goes on from its current mix at the new rate of change.
    static constexpr double MaxSwitchCrossfade = 100.0;
    void SetSwitchCrossfade(double Milliseconds);
    double SwitchCrossfade() const { return FSwitchCrossfade; }
    // The cross-fade length in samples at the current sample rate: round(ms * rate / 1000), at
    // least 1 for any time above 0, 0 for the instant switch. A fade of L samples mixes the
    // first L - 1 samples after the switch; sample L - 1 is the new bank's own.
    int SwitchCrossfadeSamples() const { return FFadeLength.load(std::memory_order_relaxed); }

    // Seconds in which a held peak falls to half; 0 holds only the current block's peak.
    void SetPeakReleaseTime(double Seconds);
    double PeakReleaseTime() const { return FPeakReleaseTime; }
    // ReleaseFactor = 2^(-BufferSize / (PeakReleaseTime * SampleRate)), 0 for a release time of 0.
    void ComputeReleaseFactor();
    double ReleaseFactor() const { return FReleaseFactor.load(std::memory_order_relaxed); }

    // Sizes the four bank blocks to BufferSize samples, zeroed, recomputes the release factor
    // and the cross-fade length and ends a fade under way (the played bank is then heard as it
    // is); only while no block is being processed.
    void Prepare(int BufferSize, double SampleRate);
    int BufferSize() const { return FBufferSize; }

    double Peak(int Bank, int Channel) const { return FPeaks[Bank][Channel].load(std::memory_order_relaxed); }
    double MaxPeak() const;
    // Clip LED brightness in percent for the largest peak p: 100 * clamp(p - 1, 0, 1)^0.01.
    static double ClipBrightness(double Peak);

    // One block: Out holds OutputChannelCount channel blocks of SampleCount samples. Only the
    // chosen pair is written; a sample count beyond the prepared size is limited to it. A fade
    // advances by the block's samples also when no output channel is written.
    void ProcessBlock(TKEPArrayOfSingleFixedArray Out, int OutputChannelCount, int SampleCount);

    const float* BankBlock(int Bank, int Channel) const { return FBankBuffers[Bank][Channel].data(); }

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
    void UpdateFadeLength();
    // Audio thread: moves the mix N samples towards Played, fills FFadeGains for the samples
    // that are mixed and returns their count (0: the whole block is the played bank's).
    int AdvanceFade(int Played, int N);

    std::array<std::unique_ptr<TFastPinkNoiseGenerator>, 2> FNoiseGenerators;
    std::array<std::array<std::unique_ptr<TBasicPeakFilter>, 2>, 2> FPeakFilters;
    std::array<std::array<std::vector<float>, 2>, 2> FBankBuffers;
    std::array<std::array<std::atomic<double>, 2>, 2> FPeaks{};
    std::atomic<int> FPlayedBank{0};
    std::atomic<double> FLevelFactor{1.0};
    std::atomic<double> FVolumeFactor{1.0};
    std::atomic<int> FChannelPairOffset{0};
    std::atomic<double> FReleaseFactor{0.0};
    std::atomic<int> FFadeLength{0};
    double FSwitchCrossfade = 0.0;
    // Audio thread: progress of the mix towards bank B, 0 (all A) .. FMixLength (all B), in
    // samples of a fade of FMixLength samples.
    int FMixPosition = 0;
    int FMixLength = 1;
    // Audio thread: bank B's weight in each mixed sample of the current block.
    std::vector<float> FFadeGains;
    double FPeakReleaseTime = 0.0;
    int FBufferSize = 0;
    TBufferedMP3FilePlayer* FPlayer = nullptr;
    double FSampleRate = 44100.0;

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<int>::is_always_lock_free);
};
