#include "KEP_DspBufferedMp3Player.h"

#include "KEP_MpegAudio.h"
#include "KEP_PlatformPaths.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

// ---------------------------------------------------------------------------------------------
// TBufferThread

TBufferThread::TBufferThread() : FBuffer(16384), FBlockLeft(4096), FBlockRight(4096) {}

TBufferThread::~TBufferThread() {
    {
        std::lock_guard<std::mutex> guard(FWakeLock);
        FTerminated = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TBufferThread::Resume() {
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TBufferThread::LoadFromFile(const std::string& FileName) {
    if (!FileExists(FileName)) return;
    // Open and scan outside the lock so decoding of the old file goes on
    // meanwhile; the swap itself waits for the decoding step in progress.
    std::unique_ptr<TMpegAudio> reader;
    try {
        reader = std::make_unique<TMpegAudio>(FileName);
        // A file without a single frame (not MPEG audio at all) would play as endless silence.
        if (reader->TotalNumberOfFrames() == 0) throw EKEPError("No MPEG audio frame found");
    } catch (...) {
        std::lock_guard<std::mutex> guard(FReaderLock);
        FReader.reset();
        FDecodingError.clear();
        throw;
    }
    reader->OnEndOfFile = [this](TObject*) { EndOfFile(); };
    FFileSampleRate.store(static_cast<float>(reader->SampleRate()), std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(FReaderLock);
    FReader = std::move(reader);
    FDecodingError.clear();
    ComputeSleepTime();
}

void TBufferThread::ComputeSleepTime() {
    const double rate = std::max(1.0f, FFileSampleRate.load(std::memory_order_relaxed));
    FSleepTime.store(static_cast<int>(std::nearbyint(FBlockSize * 1000.0 / rate)));
}

bool TBufferThread::HasReader() const {
    std::lock_guard<std::mutex> guard(FReaderLock);
    return FReader != nullptr;
}

std::string TBufferThread::DecodingError() const {
    std::lock_guard<std::mutex> guard(FReaderLock);
    return FDecodingError;
}

void TBufferThread::EndOfFile() {
    // Runs inside the reader's GetSamples, with the reader lock held by
    // FillBuffer.
    if (FLoop.load(std::memory_order_relaxed)) FReader->Reset();
}

void TBufferThread::SetBlockSize(int Value) {
    Value = std::clamp(Value, 1, std::max(1, BufferSize() / 2));
    if (Value == FBlockSize) return;
    FBlockSize = Value;
    FBlockLeft.assign(static_cast<size_t>(Value), 0.0f);
    FBlockRight.assign(static_cast<size_t>(Value), 0.0f);
}

void TBufferThread::SetBufferSize(int Value) {
    Value = std::max(Value, 2);
    if (Value == BufferSize()) return;
    if (Value / 2 < FBlockSize) SetBlockSize(Value / 2);
    FBuffer.SetBufferSize(static_cast<uint32_t>(Value));
}

void TBufferThread::ReadWithUnderrunFill(float* Left, float* Right, int Count) {
    if (Count <= 0) return;
    const auto want = static_cast<uint32_t>(Count);
    const uint32_t got = FBuffer.ReadBuffer(Left, Right, want);
    std::fill(Left + got, Left + want, 0.0f);
    std::fill(Right + got, Right + want, 0.0f);
}

void TBufferThread::FillBuffer() {
    while (static_cast<uint32_t>(FBlockSize) < FBuffer.BufferSize() - FBuffer.SamplesInBuffer()) {
        {
            std::lock_guard<std::mutex> guard(FReaderLock);
            if (FReader) {
                try {
                    FReader->GetSamples(FBlockLeft.data(), FBlockRight.data(), FBlockSize);
                } catch (const std::exception& e) {
                    // This file cannot be decoded further: keep the text, play what is
                    // buffered, then silence.
                    FDecodingError = e.what();
                    FReader.reset();
                }
            }
            if (!FReader) {
                std::fill(FBlockLeft.begin(), FBlockLeft.end(), 0.0f);
                std::fill(FBlockRight.begin(), FBlockRight.end(), 0.0f);
            }
        }
        FBuffer.WriteBuffer(FBlockLeft.data(), FBlockRight.data(), static_cast<uint32_t>(FBlockSize));
        std::lock_guard<std::mutex> guard(FWakeLock);
        if (FTerminated) return;
    }
}

void TBufferThread::Execute() {
    for (;;) {
        FillBuffer();
        std::unique_lock<std::mutex> lock(FWakeLock);
        if (FWake.wait_for(lock, std::chrono::milliseconds(std::max(1, FSleepTime.load())),
                           [this] { return FTerminated; }))
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// TCustomBufferedMP3Player

TCustomBufferedMP3Player::TCustomBufferedMP3Player()
    : FBufferThread(std::make_unique<TBufferThread>()), FHistoryLeft(1, 0.0f), FHistoryRight(1, 0.0f),
      FWorkLeft(kWorkFrames + 1, 0.0f), FWorkRight(kWorkFrames + 1, 0.0f),
      FWorkPairs(2 * (kWorkFrames + 1), 0.0f) {}

TCustomBufferedMP3Player::~TCustomBufferedMP3Player() = default;

float TCustomBufferedMP3Player::BufferFill() const {
    return static_cast<float>(FBufferThread->SamplesInBuffer()) / static_cast<float>(BufferSize()) * 100.0f;
}

void TCustomBufferedMP3Player::SetInterpolation(TBufferInterpolation Value) {
    if (Value == FInterpolation) return;
    FInterpolation = Value;
    const size_t length = InterpolationHistoryLength(Value);
    FHistoryLeft.assign(length, 0.0f);
    FHistoryRight.assign(length, 0.0f);
    FWorkLeft.assign(kWorkFrames + length, 0.0f);
    FWorkRight.assign(kWorkFrames + length, 0.0f);
    FWorkPairs.assign(2 * (kWorkFrames + length), 0.0f);
}

void TCustomBufferedMP3Player::SetPitch(float Value) {
    if (Value == FPitch) return;
    FPitch = Value;
    FPitchFactor = std::pow(2.0f, FPitch / 12.0f);
    CalculateRatio();
}

void TCustomBufferedMP3Player::SampleRateUpdated() {
    TDspSampleRatePersistent::SampleRateUpdated();
    CalculateRatio();
}

void TCustomBufferedMP3Player::CalculateRatio() {
    const float ratio =
        static_cast<float>(FPitchFactor * FBufferThread->FileSampleRate() / static_cast<float>(SampleRate()));
    FRatio.store(std::isnan(ratio) ? 1.0f : std::min(ratio, kMaxRatio), std::memory_order_relaxed);
}

void TCustomBufferedMP3Player::LoadFile(const std::string& FileName) {
    // Whatever happens to the reader, the ratio follows the file rate and the
    // thread runs (a failed open leaves it buffering silence).
    struct ResumeAtExit {
        TCustomBufferedMP3Player* Player;
        ~ResumeAtExit() {
            Player->CalculateRatio();
            Player->FBufferThread->Resume();
        }
    } resume{this};
    FBufferThread->LoadFromFile(FileName);
}

void TCustomBufferedMP3Player::GetSamples(float* Left, float* Right, int Count) {
    if (Count <= 0) return;
    const float ratio = FRatio.load(std::memory_order_relaxed);
    if (ratio == 1.0f) {
        FBufferThread->ReadWithUnderrunFill(Left, Right, Count);
        return;
    }
    switch (FInterpolation) {
    case TBufferInterpolation::biNone:
        Resample<InterpolateNone, false>(Left, Right, Count, ratio);
        break;
    case TBufferInterpolation::biLinear:
        Resample<InterpolateLinear, false>(Left, Right, Count, ratio);
        break;
    case TBufferInterpolation::biHermite:
        Resample<InterpolateHermite4, false>(Left, Right, Count, ratio);
        break;
    case TBufferInterpolation::biBSpline6Point5thOrder:
        Resample<InterpolateBSpline6Point5thOrder, true>(Left, Right, Count, ratio);
        break;
    }
}

namespace {
// Two output frames of both channels in one go: the B-spline's arithmetic on four lanes
// (left i, right i, left i + 1, right i + 1). Pairs points at the interleaved work area, A and B
// at the newest history frame of the two outputs.
inline __m128 LoadPairs(const float* A, const float* B) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(A)),
                        reinterpret_cast<const __m64*>(B));
}

inline __m128 BSplineTwoFrames(const float* A, const float* B, float XA, float XB) {
    const __m128 ym2 = LoadPairs(A, B), ym1 = LoadPairs(A + 2, B + 2), y0 = LoadPairs(A + 4, B + 4);
    const __m128 y1 = LoadPairs(A + 6, B + 6), y2 = LoadPairs(A + 8, B + 8), y3 = LoadPairs(A + 10, B + 10);
    const __m128 x = _mm_setr_ps(XA, XA, XB, XB);
    const auto k = [](float v) { return _mm_set1_ps(v); };
    const __m128 sum2 = _mm_add_ps(ym2, y2), dif2 = _mm_sub_ps(y2, ym2), dif1 = _mm_sub_ps(y1, ym1);
    const __m128 s = _mm_mul_ps(_mm_add_ps(ym1, y1), k(1.0f / 6.0f));
    const __m128 c0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sum2, k(1.0f / 120.0f)), _mm_mul_ps(s, k(1.3f))),
                                 _mm_mul_ps(y0, k(0.55f)));
    const __m128 c1 = _mm_add_ps(_mm_mul_ps(dif2, k(1.0f / 24.0f)), _mm_mul_ps(dif1, k(5.0f / 12.0f)));
    const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(sum2, k(1.0f / 12.0f)), s), _mm_mul_ps(y0, k(0.5f)));
    const __m128 c3 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(dif2, k(0.5f)), dif1), k(1.0f / 6.0f));
    const __m128 c4 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(sum2, k(1.0f / 24.0f)), s), _mm_mul_ps(y0, k(0.25f)));
    const __m128 c5 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(y3, ym2), k(1.0f / 120.0f)),
                                            _mm_mul_ps(_mm_sub_ps(ym1, y2), k(1.0f / 24.0f))),
                                 _mm_mul_ps(_mm_sub_ps(y1, y0), k(1.0f / 12.0f)));
    __m128 r = _mm_add_ps(_mm_mul_ps(c5, x), c4);
    r = _mm_add_ps(_mm_mul_ps(r, x), c3);
    r = _mm_add_ps(_mm_mul_ps(r, x), c2);
    r = _mm_add_ps(_mm_mul_ps(r, x), c1);
    return _mm_add_ps(_mm_mul_ps(r, x), c0);
}
} // namespace

// Works in chunks of at most kPlanFrames outputs. The read position is kept in 32.32 fixed
// point, which holds any single-precision ratio of this range exactly, so the position after
// output i follows in closed form from the chunk's start (no step-by-step accumulation and none
// of its rounding drift): with T = start + (i + 1) * ratio, "advance while above one" leaves
// c = ceil(T) - 1 frames consumed and f = T - c in (0, 1]. The frames a chunk consumes are read
// from the ring in one go (newest at the lowest index, behind the history), and the kernel then
// runs on the history straight in that array, without shifting it and without branches.
template <float (*Kernel)(const float*, float), bool FourLanes>
void TCustomBufferedMP3Player::Resample(float* Left, float* Right, int Count, float Ratio) {
    const int length = static_cast<int>(FHistoryLeft.size());
    const int top = static_cast<int>(FWorkLeft.size()) - length; // index of h0 before a chunk
    float* const wl = FWorkLeft.data();
    float* const wr = FWorkRight.data();
    const auto step = static_cast<uint64_t>(static_cast<double>(Ratio) * 4294967296.0);
    int newest[kPlanFrames];
    float xs[kPlanFrames];
    int done = 0;
    while (done < Count) {
        // The ratio is limited so that even kPlanFrames outputs never consume more than the
        // work area holds.
        const int outputs = std::min(Count - done, kPlanFrames);
        const uint64_t start = FPosition;
        for (int i = 0; i < outputs; ++i) {
            const uint64_t t = start + static_cast<uint64_t>(i + 1) * step;
            const uint64_t c = t == 0 ? 0 : (t - 1) >> 32;
            newest[i] = static_cast<int>(c);
            xs[i] = 1.0f - static_cast<float>(static_cast<int64_t>(t - (c << 32))) * (1.0f / 4294967296.0f);
        }
        const int consumed = newest[outputs - 1];
        FPosition = start + static_cast<uint64_t>(outputs) * step - (static_cast<uint64_t>(consumed) << 32);
        if constexpr (FourLanes) {
            // The new frames arrive oldest first in the scratch area; they go into the
            // interleaved work area newest first, in front of the history.
            float* const pairs = FWorkPairs.data();
            FBufferThread->ReadWithUnderrunFill(wl, wr, consumed);
            for (int k = 0; k < length; ++k) {
                pairs[2 * (top + k)] = FHistoryLeft[static_cast<size_t>(k)];
                pairs[2 * (top + k) + 1] = FHistoryRight[static_cast<size_t>(k)];
            }
            for (int j = 0; j < consumed; ++j) {
                pairs[2 * (top - 1 - j)] = wl[j];
                pairs[2 * (top - 1 - j) + 1] = wr[j];
            }
            int i = 0;
            for (; i + 1 < outputs; i += 2) {
                const __m128 r = BSplineTwoFrames(pairs + 2 * (top - newest[i]),
                                                  pairs + 2 * (top - newest[i + 1]), xs[i], xs[i + 1]);
                const __m128 lr = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 1, 2, 0)); // l i, l i+1, r i, r i+1
                _mm_storel_pi(reinterpret_cast<__m64*>(Left + done + i), lr);
                _mm_storeh_pi(reinterpret_cast<__m64*>(Right + done + i), lr);
            }
            if (i < outputs) {
                const float* at = pairs + 2 * (top - newest[i]);
                const __m128 r = BSplineTwoFrames(at, at, xs[i], xs[i]);
                _mm_store_ss(Left + done + i, r);
                _mm_store_ss(Right + done + i, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
            }
            for (int k = 0; k < length; ++k) {
                FHistoryLeft[static_cast<size_t>(k)] = pairs[2 * (top - consumed + k)];
                FHistoryRight[static_cast<size_t>(k)] = pairs[2 * (top - consumed + k) + 1];
            }
        } else {
            std::copy(FHistoryLeft.begin(), FHistoryLeft.end(), wl + top);
            std::copy(FHistoryRight.begin(), FHistoryRight.end(), wr + top);
            FBufferThread->ReadWithUnderrunFill(wl + top - consumed, wr + top - consumed, consumed);
            std::reverse(wl + top - consumed, wl + top);
            std::reverse(wr + top - consumed, wr + top);
            for (int i = 0; i < outputs; ++i) {
                const int p = top - newest[i];
                Left[done + i] = Kernel(wl + p, xs[i]);
                Right[done + i] = Kernel(wr + p, xs[i]);
            }
            std::copy(wl + top - consumed, wl + top - consumed + length, FHistoryLeft.begin());
            std::copy(wr + top - consumed, wr + top - consumed + length, FHistoryRight.begin());
        }
        done += outputs;
    }
}

// ---------------------------------------------------------------------------------------------
// TBufferedMP3FilePlayer

TBufferedMP3FilePlayer::TBufferedMP3FilePlayer() {
    FNames.push_back(std::make_unique<const std::string>());
    FFilename.store(FNames.back().get());
}

void TBufferedMP3FilePlayer::SetFilename(const std::string& Value) {
    if (Value == Filename()) return;
    FNames.push_back(std::make_unique<const std::string>(Value));
    FFilename.store(FNames.back().get(), std::memory_order_release);
    LoadFile(Value);
}
