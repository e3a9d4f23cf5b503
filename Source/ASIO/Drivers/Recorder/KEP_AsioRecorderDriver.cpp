/*
 * Records the host's stereo output to a WAV file, paced by a timer instead of audio hardware.
 * createBuffers has to succeed before start, which opens the file, sizes the ring and launches the
 * writer and clock threads. RunClock asks the host for a block, HandOver interleaves it into
 * FRing, and RunWriter drains the ring to FFile. Those two threads share the ring through the
 * counters FWritten and FRead alone, while FControl serialises the control calls that replace
 * threads, buffers or the file. Ending a recording goes clock first, writer second, final header
 * last, so that the header counts every frame written.
 */
#include "KEP_AsioRecorderDriver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

// The module links no library of ours, so the few system differences it meets are settled here.
namespace {

#ifdef _WIN32
// The call returns the length without terminator when the value fits, and the needed size when it
// does not. A value of 260 characters just fits; a longer, unset or empty one gives an empty path,
// so RecordingFolder tries the next variable.
std::filesystem::path EnvironmentFolder(const wchar_t* Name) {
    wchar_t Buffer[MAX_PATH + 1];
    const DWORD Length = GetEnvironmentVariableW(Name, Buffer, MAX_PATH + 1);
    if (Length == 0 || Length > MAX_PATH) return {};
    return std::filesystem::path(std::wstring(Buffer, Length));
}
#endif

// An empty variable counts as unset, since it would otherwise give a path relative to the current
// directory. An empty result means no variable helped; OpenRecording turns that into an error.
std::filesystem::path RecordingFolder() {
#ifdef _WIN32
    for (const wchar_t* Name : {L"LOCALAPPDATA", L"APPDATA"})
        if (const auto Folder = EnvironmentFolder(Name); !Folder.empty())
            return Folder / "Tonvik" / "recordings";
    return {};
#else
    if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && *Data)
        return std::filesystem::path(Data) / "Tonvik" / "recordings";
    if (const char* Home = std::getenv("HOME"); Home && *Home)
        return std::filesystem::path(Home) / ".local" / "share" / "Tonvik" / "recordings";
    return {};
#endif
}

// These forms fill the caller's structure, where std::localtime would return one shared with the
// host's other threads.
std::tm LocalTime(std::time_t Time) {
    std::tm Local{};
#ifdef _WIN32
    localtime_s(&Local, &Time);
#else
    localtime_r(&Time, &Local);
#endif
    return Local;
}

// Creates Path for writing only when no file of that name exists, also against another process
// creating it at the same time; nullptr otherwise, with Exists telling whether that was why.
std::FILE* CreateNewFile(const std::filesystem::path& Path, bool& Exists) {
#ifdef _WIN32
    // The C runtime's fopen ignores "x": the system's own create-new is the exclusive one.
    const HANDLE Handle = CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        // Only a taken name sets Exists: OpenRecording then tries the next suffix, and gives up on
        // other errors.
        Exists = GetLastError() == ERROR_FILE_EXISTS;
        return nullptr;
    }
    Exists = false;
    // Ownership moves up a layer at a time: the descriptor takes over the handle, then the FILE
    // takes over the descriptor. Each failure therefore closes only the outermost layer reached.
    const int Descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(Handle), _O_BINARY | _O_WRONLY);
    if (Descriptor < 0) {
        CloseHandle(Handle);
        return nullptr;
    }
    std::FILE* File = _fdopen(Descriptor, "wb");
    if (!File) _close(Descriptor);
    return File;
#else
    std::FILE* File = std::fopen(Path.c_str(), "wbx");
    Exists = !File && errno == EEXIST;
    return File;
#endif
}

// A path as UTF-8 text (a Windows path is UTF-16 inside, and its narrow form is the code page's).
std::string Utf8(const std::filesystem::path& Path) {
    const std::u8string Text = Path.u8string();
    return std::string(Text.begin(), Text.end());
}

// Position and seek with 64-bit offsets: a recording may pass 2 GiB.
int64_t TellFile(std::FILE* File) {
#ifdef _WIN32
    return _ftelli64(File);
#else
    return static_cast<int64_t>(ftello(File));
#endif
}
void SeekFile(std::FILE* File, int64_t Offset) {
#ifdef _WIN32
    _fseeki64(File, Offset, SEEK_SET);
#else
    fseeko(File, static_cast<off_t>(Offset), SEEK_SET);
#endif
}

// Stores the lowest byte first whatever the machine's byte order, as RIFF requires: Put32 of 44100
// (0xAC44) gives 44 AC 00 00.
void Put16(unsigned char* P, uint32_t V) {
    P[0] = static_cast<unsigned char>(V);
    P[1] = static_cast<unsigned char>(V >> 8);
}
void Put32(unsigned char* P, uint32_t V) {
    for (int i = 0; i < 4; ++i) P[i] = static_cast<unsigned char>(V >> (8 * i));
}

// RIFF and WAVE take 12 bytes, fmt 8 + 18, fact 8 + 4 and the data chunk head 8, together 58. The
// offsets in WriteHeader depend on this layout.
constexpr std::size_t HeaderSize = 58; // RIFF, fmt (18), fact, data chunk heads
// Keeps the 32-bit RIFF size, which is 50 plus the data bytes, from wrapping: at this limit it is
// 4294967287.
constexpr uint64_t MaxDataBytes = 0xFFFFFFFFull - HeaderSize;

} // namespace

TKEPAsioRecorderDriver::TKEPAsioRecorderDriver(const TGUID& ClassId)
    : TKEPAsioShippedDriver(ClassId, "KEP Recorder") {}

TKEPAsioRecorderDriver::~TKEPAsioRecorderDriver() {
    FRunning.store(false);
    std::lock_guard Lock(FControl);
    JoinClock();
    if (FClock.joinable()) FClock.detach(); // released from inside its own buffer switch
    FinishRecording();
}

ASIOBool KEP_ASIOCALL TKEPAsioRecorderDriver::init(void*) {
    FInitialised = true;
    return ASIOTrue;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::getChannels(int32_t* numInputChannels,
                                                           int32_t* numOutputChannels) {
    return AnswerOutputsOnly(numInputChannels, numOutputChannels, FInitialised, OutputCount);
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    return AnswerOutputsOnly(inputLatency, outputLatency, true, FBufferSize);
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::getBufferSize(int32_t* minSize, int32_t* maxSize,
                                                             int32_t* preferredSize, int32_t* granularity) {
    return AnswerBufferSize(minSize, maxSize, preferredSize, granularity, MinBufferSize, MaxBufferSize,
                            PreferredBufferSize);
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::canSampleRate(ASIOSampleRate sampleRate) {
    // Only whole rates pass, because the WAV header stores the rate as an integer: 44100 is
    // accepted, 44100.5 is not. A NaN fails the comparisons too.
    return sampleRate >= MinSampleRate && sampleRate <= MaxSampleRate && sampleRate == std::floor(sampleRate)
               ? ASE_OK
               : ASE_NoClock;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!sampleRate) return ASE_InvalidParameter;
    *sampleRate = FSampleRate.load();
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::setSampleRate(ASIOSampleRate sampleRate) {
    if (canSampleRate(sampleRate) != ASE_OK) return ASE_NoClock;
    std::lock_guard Lock(FControl);
    // A running clock has already derived its period, and the file its header, from the current
    // rate, so only that same rate is accepted.
    if (FRunning.load()) return sampleRate == FSampleRate.load() ? ASE_OK : ASE_InvalidMode;
    FSampleRate.store(sampleRate);
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    if (info->isInput || info->channel < 0 || info->channel >= OutputCount) return ASE_InvalidParameter;
    // A channel is active when createBuffers gave it a slot; HandOver uses the same lookup to
    // choose between samples and silence.
    FillChannelInfo(info, FHalves.SlotOf(static_cast<std::size_t>(info->channel)) >= 0,
                    info->channel == 0 ? "Record L" : "Record R");
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                                             int32_t bufferSize, ASIOCallbacks* callbacks) {
    std::lock_guard Lock(FControl);
    if (!FInitialised) return ASE_NotPresent;
    if (!FHalves.Empty() || FRunning.load()) return ASE_InvalidMode;
    if (!KEPAsioOutputRequestValid(bufferInfos, numChannels, bufferSize, callbacks, MinBufferSize,
                                   MaxBufferSize))
        return ASE_InvalidParameter;
    if (const ASIOError E = FHalves.Create(bufferInfos, numChannels, bufferSize, OutputCount); E != ASE_OK)
        return E;
    // Set only after Create succeeded, so a refused request leaves block size and callbacks as
    // they were.
    FBufferSize = bufferSize;
    SetCallbacks(*callbacks);
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::disposeBuffers() {
    FRunning.store(false);
    std::lock_guard Lock(FControl);
    // Comes before the clearing below because the clock thread uses the halves, block size and
    // callbacks without a lock.
    JoinClock();
    FinishRecording();
    if (FHalves.Empty()) return ASE_InvalidMode;
    FHalves.Clear();
    FBufferSize = 0;
    FCallbacks = {};
    return ASE_OK;
}

bool TKEPAsioRecorderDriver::OpenRecording() {
    const std::filesystem::path Folder = RecordingFolder();
    if (Folder.empty()) {
#ifdef _WIN32
        SetError("No data folder for recordings (LOCALAPPDATA is not set)");
#else
        SetError("No data folder for recordings (HOME is not set)");
#endif
        return false;
    }
    std::error_code Error;
    // A failure is not reported here; without the folder, creating the file below fails and gives
    // the message.
    std::filesystem::create_directories(Folder, Error);
    const std::tm Local = LocalTime(std::time(nullptr));
    char Stamp[32];
    std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d-%H-%M-%S", &Local);
    // Relies on FFile being null on entry, which start ensures through FinishRecording. A second
    // recording within the same second gets "-2", and the suffixes end at "-999".
    for (int n = 1; n < 1000 && !FFile; ++n) {
        const std::string Name =
            std::string("Recording-") + Stamp + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".wav";
        const std::filesystem::path Path = Folder / Name;
        // Never overwrite a recording, also not one another process just made.
        bool Exists = false;
        FFile = CreateNewFile(Path, Exists);
        if (FFile)
            FFileName = Utf8(Path);
        else if (!Exists)
            break;
    }
    if (!FFile) {
        const std::string Text = "Recording file could not be created in " + Utf8(Folder);
        SetError(Text.c_str());
        return false;
    }
    FFramesInFile = 0;
    // Makes the file a valid empty WAV at once and leaves the write position at byte 58, where the
    // samples begin.
    WriteHeader(0);
    return true;
}

// Rewrites the header in place. FFile needs no lock: OpenRecording calls this before the writer
// exists, RunWriter while it runs, and FinishRecording after joining it. For 100 frames the data
// size is 800, the RIFF size 850 and the fact count 100.
void TKEPAsioRecorderDriver::WriteHeader(uint64_t Frames) {
    const uint32_t Channels = OutputCount;
    const auto Rate = static_cast<uint32_t>(FSampleRate.load());
    const uint64_t DataBytes = std::min<uint64_t>(Frames * Channels * 4, MaxDataBytes);
    unsigned char H[HeaderSize];
    std::memcpy(H, "RIFF", 4);
    Put32(H + 4, static_cast<uint32_t>(HeaderSize - 8 + DataBytes));
    std::memcpy(H + 8, "WAVEfmt ", 8);
    Put32(H + 16, 18);
    Put16(H + 20, 3); // IEEE float
    Put16(H + 22, Channels);
    Put32(H + 24, Rate);
    // A frame is 2 channels of 4 bytes, so 44100 Hz gives 352800 bytes per second and a block size
    // of 8.
    Put32(H + 28, Rate * Channels * 4);
    Put16(H + 32, Channels * 4);
    Put16(H + 34, 32);
    Put16(H + 36, 0);
    std::memcpy(H + 38, "fact", 4);
    Put32(H + 42, 4);
    Put32(H + 46, static_cast<uint32_t>(std::min<uint64_t>(Frames, 0xFFFFFFFFu)));
    std::memcpy(H + 50, "data", 4);
    Put32(H + 54, static_cast<uint32_t>(DataBytes));
    const int64_t End = TellFile(FFile);
    SeekFile(FFile, 0);
    std::fwrite(H, 1, HeaderSize, FFile);
    // In a new file End is 0 and the position is already right; seeking back there would let the
    // samples overwrite the header.
    if (End > static_cast<int64_t>(HeaderSize)) SeekFile(FFile, End);
    std::fflush(FFile);
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::start() {
    std::lock_guard Lock(FControl);
    if (FRunning.load()) return ASE_OK;
    if (FHalves.Empty()) return ASE_InvalidMode;
    // A stop from inside a buffer switch leaves the clock unjoined and the file open. Both are
    // settled before their members are reused, as assigning to a joinable std::thread terminates
    // the process.
    JoinClock();
    FinishRecording();
    if (!OpenRecording()) return ASE_HWMalfunction;
    // One second of audio, at least eight blocks, rounded up to a power of two.
    const auto Wanted =
        static_cast<std::size_t>(std::max<double>(FSampleRate.load(), 8.0 * FBufferSize)) * OutputCount;
    // A power of two lets positions be masked into indices. At 44100 Hz with blocks of 512, 88200
    // floats are wanted and 131072 allocated, about 1.5 seconds.
    std::size_t Size = 1;
    while (Size < Wanted) Size *= 2;
    FRing.assign(Size, 0.0f);
    FWritten.store(0);
    FRead.store(0);
    FDropped.store(0);
    FHalves.Silence();
    FSamplePosition.store(0);
    FSystemTimeNs.store(KEPAsioNowNs());
    FWriterStop.store(false);
    FWriter = std::thread([this] { RunWriter(); });
    // Must precede the thread's creation, or RunClock could see false and end at once.
    FRunning.store(true);
    FClock = std::thread([this] { RunClock(); });
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::stop() {
    FRunning.store(false);
    // The clock thread cannot join itself, and another control call may hold FControl while
    // waiting for it, so here clearing the flag has to be enough.
    if (FClock.joinable() && FClock.get_id() == std::this_thread::get_id()) return ASE_OK;
    std::lock_guard Lock(FControl);
    JoinClock();
    FinishRecording();
    return ASE_OK;
}

void TKEPAsioRecorderDriver::JoinClock() {
    if (FClock.joinable() && FClock.get_id() != std::this_thread::get_id()) FClock.join();
}

// Expects the clock to have ended, so that the writer's last pass finds every block. A repeated
// call returns at the null FFile, so a loss is reported once.
void TKEPAsioRecorderDriver::FinishRecording() {
    if (FWriter.joinable()) {
        FWriterStop.store(true);
        FWriter.join();
    }
    if (!FFile) return;
    WriteHeader(FFramesInFile);
    std::fclose(FFile);
    FFile = nullptr;
    if (const uint64_t Dropped = FDropped.load(); Dropped > 0) {
        const std::string Text =
            "Recording lost " + std::to_string(Dropped / OutputCount) + " frames: " + FFileName;
        SetError(Text.c_str());
    }
}

void TKEPAsioRecorderDriver::RunClock() {
    // Real-time scheduling where the system grants it; a normal thread otherwise.
    KEPAsioRequestRealTime(10);
    using Clock = std::chrono::steady_clock;
    // 512 samples at 44100 Hz give about 11.6 ms. Next advances by this amount from the schedule,
    // not from the wake-up time, so small delays do not add up.
    const auto Period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(FBufferSize) / FSampleRate.load()));
    auto Next = Clock::now();
    int32_t Half = 0;
    while (FRunning.load(std::memory_order_acquire)) {
        const int64_t Position = FSamplePosition.load(std::memory_order_relaxed);
        const int64_t Now = KEPAsioNowNs();
        FSystemTimeNs.store(Now, std::memory_order_relaxed);
        SwitchBuffers(Half, Position, Now, FSampleRate.load(std::memory_order_relaxed));
        // Also runs when the host called stop during the switch, so that last block is still
        // recorded.
        HandOver(Half);
        Half = 1 - Half;
        FSamplePosition.store(Position + FBufferSize, std::memory_order_relaxed);
        Next += Period;
        const auto Current = Clock::now();
        if (Current > Next + 4 * Period) Next = Current; // fell far behind: no burst to catch up
        std::this_thread::sleep_until(Next);
    }
}

void TKEPAsioRecorderDriver::HandOver(int32_t Half) {
    const std::size_t Size = static_cast<std::size_t>(FBufferSize);
    const std::size_t Need = Size * OutputCount;
    const uint64_t Written = FWritten.load(std::memory_order_relaxed);
    // Both counters only grow, so their difference is the fill level. The acquire pairs with the
    // writer's release: a slot is reused only after its samples were read.
    const uint64_t Free = FRing.size() - (Written - FRead.load(std::memory_order_acquire));
    // A block is dropped whole, which keeps left and right aligned; the file becomes shorter by
    // that block instead of gaining silence.
    if (Free < Need) {
        FDropped.fetch_add(Need, std::memory_order_relaxed);
        return;
    }
    const std::size_t Mask = FRing.size() - 1;
    for (std::size_t c = 0; c < OutputCount; ++c) {
        const int Slot = FHalves.SlotOf(c);
        const float* Src = Slot < 0 ? nullptr : FHalves.Half(Slot, Half);
        for (std::size_t i = 0; i < Size; ++i)
            FRing[(Written + i * OutputCount + c) & Mask] = Src ? Src[i] : 0.0f;
    }
    // The release makes the samples visible before the new count, so the writer cannot read
    // unfilled slots.
    FWritten.store(Written + Need, std::memory_order_release);
}

void TKEPAsioRecorderDriver::RunWriter() {
    using namespace std::chrono;
    auto LastHeader = steady_clock::now();
    std::vector<unsigned char> Chunk;
    for (;;) {
        // Read the stop request before the fill count, so that everything produced before the
        // clock ended is still written.
        const bool Stopping = FWriterStop.load(std::memory_order_acquire);
        const uint64_t Written = FWritten.load(std::memory_order_acquire);
        uint64_t Read = FRead.load(std::memory_order_relaxed);
        const std::size_t Mask = FRing.size() - 1;
        while (Read < Written) {
            const std::size_t From = static_cast<std::size_t>(Read & Mask);
            // One pass stops at the ring's end. With 131072 floats, Read 130560 and Written
            // 131584, it takes 512 and the next pass the other 512. Count stays even, so the
            // division into frames is exact.
            const std::size_t Count =
                static_cast<std::size_t>(std::min<uint64_t>(Written - Read, FRing.size() - From));
            // Beyond the WAV size limit, nearly 3.4 hours at 44100 Hz, samples are still consumed
            // but counted as lost.
            if (FFile && (FFramesInFile * OutputCount + Count) * 4 <= MaxDataBytes) {
                std::fwrite(FRing.data() + From, sizeof(float), Count, FFile);
                FFramesInFile += Count / OutputCount;
            } else {
                FDropped.fetch_add(Count, std::memory_order_relaxed);
            }
            Read += Count;
            FRead.store(Read, std::memory_order_release);
        }
        if (Stopping) return;
        // Should the process end without FinishRecording, the header still describes the file as
        // of the last refresh.
        if (steady_clock::now() - LastHeader > seconds(1) && FFile) {
            WriteHeader(FFramesInFile);
            LastHeader = steady_clock::now();
        }
        // Polling spares the clock thread from signalling; 10 ms is short against a ring of at
        // least one second.
        std::this_thread::sleep_for(milliseconds(10));
    }
}

ASIOError KEP_ASIOCALL TKEPAsioRecorderDriver::future(int32_t selector, void*) {
    // ASIO expects ASE_SUCCESS rather than ASE_OK as the positive answer from this method.
    return selector == kAsioCanTimeInfo ? ASE_SUCCESS : ASE_InvalidParameter;
}

KEP_ASIO_DRIVER_FACTORY(TKEPAsioRecorderDriver, CLSID_KEPAsioRecorder)
