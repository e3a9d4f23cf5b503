// The recorder driver: no hardware; it writes what the host plays on its 2 output channels
// (ASIOSTFloat32LSB) to a WAV file of 32-bit floats while running, so that a user or a test can
// check exactly what was played. Every start begins a new file in the user's data folder
// ($XDG_DATA_HOME/Tonvik/recordings, else ~/.local/share/Tonvik/recordings; on Windows
// %LOCALAPPDATA%\Tonvik\recordings, else %APPDATA%\Tonvik\recordings), named after the
// local date and time ("Recording-YYYY-MM-DD-hh-mm-ss.wav", with "-2", "-3" ... when taken);
// stop completes it. start fails with ASE_HWMalfunction when the file cannot be created
// (getErrorMessage then names it).
//
// Threads. A clock thread of the driver's own (real-time scheduled where the system allows) calls the host's
// buffer switch once per block period at the sample rate (no bursts: after falling behind by more than a few
// blocks it starts a new schedule) and hands the half the host filled to a writer thread through a lock-free
// single-producer ring; nothing is allocated or written to disk on the clock thread. The writer
// thread appends the samples to the file and keeps the header's sizes current about once a
// second. The ring holds one second; should the writer ever fall that far behind, the samples
// that did not fit are counted (DroppedSamples in the error message) rather than blocking the
// clock. stop called from inside a buffer switch ends the clock after that switch; the file is
// then completed by the next start, disposeBuffers or the driver's release.
#pragma once

#include "KEP_AsioDriverBase.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// {7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F02}
inline constexpr TGUID CLSID_KEPAsioRecorder{
    0x7A3C5E10, 0x4B2D, 0x4F7E, {0x9C, 0x61, 0x2D, 0x8E, 0x5B, 0x1A, 0x0F, 0x02}};

class TKEPAsioRecorderDriver final : public TKEPAsioShippedDriver {
public:
    static constexpr int32_t OutputCount = 2;
    static constexpr int32_t MinBufferSize = 16;
    static constexpr int32_t MaxBufferSize = 8192;
    static constexpr int32_t PreferredBufferSize = 512;
    static constexpr double MinSampleRate = 8000.0;
    static constexpr double MaxSampleRate = 384000.0;

    explicit TKEPAsioRecorderDriver(const TGUID& ClassId);

    ASIOBool KEP_ASIOCALL init(void* sysHandle) override;
    ASIOError KEP_ASIOCALL start() override;
    ASIOError KEP_ASIOCALL stop() override;
    ASIOError KEP_ASIOCALL getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError KEP_ASIOCALL getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError KEP_ASIOCALL getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                         int32_t* granularity) override;
    ASIOError KEP_ASIOCALL canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError KEP_ASIOCALL getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError KEP_ASIOCALL setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError KEP_ASIOCALL getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError KEP_ASIOCALL createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                         ASIOCallbacks* callbacks) override;
    ASIOError KEP_ASIOCALL disposeBuffers() override;
    ASIOError KEP_ASIOCALL future(int32_t selector, void* opt) override;

private:
    ~TKEPAsioRecorderDriver() override;

    void RunClock();
    void RunWriter();
    void JoinClock();
    void FinishRecording();
    bool OpenRecording();
    void WriteHeader(uint64_t Frames);
    void HandOver(int32_t Half);

    std::mutex FControl;
    bool FInitialised = false;
    std::atomic<double> FSampleRate{44100.0};
    TKEPAsioOutputHalves FHalves;
    std::thread FClock;

    // Clock -> writer: interleaved frames in a ring of FRing.size() floats (a power of two).
    std::vector<float> FRing;
    std::atomic<uint64_t> FWritten{0}; // floats produced, written by the clock thread only
    std::atomic<uint64_t> FRead{0};    // floats consumed, written by the writer thread only
    std::atomic<uint64_t> FDropped{0};
    std::atomic<bool> FWriterStop{false};
    std::thread FWriter;
    std::FILE* FFile = nullptr;
    std::string FFileName;
    uint64_t FFramesInFile = 0;
};
