// A sample source that plays an MPEG audio file into audio blocks.
//
// A decoding thread (TBufferThread) keeps a ring buffer topped up from the
// file; the audio thread pulls frames with GetSamples, which never decodes,
// allocates, locks or waits: it takes what the ring holds, resamples to the
// output rate with the chosen kernel when the file rate or the pitch differ,
// and delivers silence for what is missing.
//
// Threads:
// - main thread: construction, destruction, every setter (Filename, SampleRate,
// Pitch, ...);
// - decoding thread: started by the first Filename that names an existing file,
// joined at
//   destruction; decodes blocks of BlockSize frames, sleeps about one block
//   duration when the ring is within one block of full;
// - audio thread: GetSamples only.
// Interpolation, BufferSize and BlockSize are set once after construction,
// before audio runs.
//
// Failures: the Filename setter raises the reader's error ("ID3v2 Tag Error!",
// "Frame read error!", or the file's own open error), or "No MPEG audio frame
// found" for a file in which the reader finds no frame;
// the previous reader is gone then and the thread buffers silence. An error
// while decoding on the thread ends decoding of that file: what is buffered
// still plays, then silence, and the text is kept in DecodingError().
#pragma once

#include "KEP_Classes.h"
#include "KEP_DspCircularBuffer.h"
#include "KEP_DspInterpolation.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TMpegAudio;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<const std::string*>::is_always_lock_free);

class TBufferThread {
public:
    TBufferThread();
    ~TBufferThread();
    TBufferThread(const TBufferThread&) = delete;
    TBufferThread& operator=(const TBufferThread&) = delete;

    // Main thread. Does nothing when no such file exists; otherwise replaces the
    // reader (its error, if any, escapes and leaves no reader). The ring is not
    // emptied.
    void LoadFromFile(const std::string& FileName);
    // Main thread: starts the thread on its first call; later calls do nothing.
    void Resume();

    // Audio thread: reads Count frames, the missing ones (underrun) as 0.
    void ReadWithUnderrunFill(float* Left, float* Right, int Count);

    int BufferSize() const { return static_cast<int>(FBuffer.BufferSize()); }
    void SetBufferSize(int Value);
    int BlockSize() const { return FBlockSize; }
    void SetBlockSize(int Value);
    int SamplesInBuffer() const { return static_cast<int>(FBuffer.SamplesInBuffer()); }
    float FileSampleRate() const { return FFileSampleRate.load(std::memory_order_relaxed); }
    int SleepTimeMs() const { return FSleepTime.load(); }
    void SetLoop(bool Value) { FLoop.store(Value, std::memory_order_relaxed); }
    bool HasReader() const;
    // The text of the error that ended decoding, empty when none.
    std::string DecodingError() const;

    // One decoding pass: writes blocks while more than one block fits into the
    // ring. Public for tests that run the decoding without the thread; the thread
    // calls it once per wake-up.
    void FillBuffer();

private:
    void Execute();
    void EndOfFile();
    void ComputeSleepTime();

    TCircularStereoBuffer32 FBuffer;
    int FBlockSize = 4096;
    std::vector<float> FBlockLeft, FBlockRight;
    std::atomic<float> FFileSampleRate{44100.0f};
    std::atomic<int> FSleepTime{93};
    std::atomic<bool> FLoop{false};

    // Held by a decoding step and by replacing the reader; never by the audio
    // thread.
    mutable std::mutex FReaderLock;
    std::unique_ptr<TMpegAudio> FReader;
    std::string FDecodingError;

    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FTerminated = false;
    std::thread FThread;
};

class TCustomBufferedMP3Player : public TDspSampleRatePersistent {
public:
    TCustomBufferedMP3Player();
    ~TCustomBufferedMP3Player() override;

    // Audio thread. Fills Count frames of both arrays; never fails, never waits.
    void GetSamples(float* Left, float* Right, int Count);

    int BufferSize() const { return FBufferThread->BufferSize(); }
    void SetBufferSize(int Value) { FBufferThread->SetBufferSize(Value); }
    int BlockSize() const { return FBufferThread->BlockSize(); }
    void SetBlockSize(int Value) { FBufferThread->SetBlockSize(Value); }
    // Percentage of the ring that holds unread frames.
    float BufferFill() const;
    TBufferInterpolation Interpolation() const { return FInterpolation; }
    void SetInterpolation(TBufferInterpolation Value);
    float Pitch() const { return FPitch; }
    void SetPitch(float Value);
    void SetLoop(bool Value) { FBufferThread->SetLoop(Value); }
    float ReadRatio() const { return FRatio.load(std::memory_order_relaxed); }
    std::string DecodingError() const { return FBufferThread->DecodingError(); }

protected:
    void SampleRateUpdated() override;
    void CalculateRatio();
    void LoadFile(const std::string& FileName);

private:
    std::unique_ptr<TBufferThread> FBufferThread;
    std::atomic<float> FRatio{1.0f};
    uint64_t FPosition = 0; // fractional read position, 32.32 fixed point, in [0, 1]
    TBufferInterpolation FInterpolation = TBufferInterpolation::biNone;
    float FPitch = 0.0f;
    float FPitchFactor = 1.0f;
    std::vector<float> FHistoryLeft, FHistoryRight;
    // Work area of the resampler: up to kWorkFrames new input frames, then the history.
    static constexpr int kPlanFrames = 512;
    // Beyond this many input frames per output frame (a pitch of +72 semitones at equal
    // rates) the ratio is held; it keeps a chunk's input within the work area.
    static constexpr float kMaxRatio = 64.0f;
    static constexpr int kWorkFrames = static_cast<int>(kMaxRatio) * kPlanFrames + kPlanFrames;
    std::vector<float> FWorkLeft, FWorkRight;
    std::vector<float> FWorkPairs; // the same frames interleaved left, right
    // FourLanes: the kernel is the B-spline, run on two frames of both channels at once.
    template <float (*Kernel)(const float*, float), bool FourLanes>
    void Resample(float* Left, float* Right, int Count, float Ratio);
};

class TBufferedMP3FilePlayer : public TCustomBufferedMP3Player {
public:
    TBufferedMP3FilePlayer();
    // Main thread.
    const std::string& Filename() const { return *FFilename.load(std::memory_order_relaxed); }
    // Main thread. Returns once the file is open or its error has been raised
    // (Filename holds the new name in both cases).
    void SetFilename(const std::string& Value);
    // Any thread, real-time safe: the current name as a whole value. The text
    // stays valid for the player's lifetime (every name ever set is kept), so a
    // reader on the audio thread never sees a name half replaced or freed under
    // it.
    const char* FilenameSnapshot() const { return FFilename.load(std::memory_order_acquire)->c_str(); }

private:
    std::vector<std::unique_ptr<const std::string>> FNames;
    std::atomic<const std::string*> FFilename;
};
