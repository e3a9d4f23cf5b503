// The MPEG audio stream reader: turns an MPEG-1/MPEG-2 Layer I, II or III file or stream into
// 32-bit float sample pairs on demand (full scale +-1.0, the stream's sampling rate, no scaling,
// clipping or dithering). Opening skips an ID3v2 tag at the start and an ID3v1 tag at the end and
// scans every frame once for the statistics; GetSamples then decodes one frame whenever the
// one-frame PCM buffer has been handed out. Every complete frame up to the true end of the data is
// played; a last frame cut short ends the stream at the last complete frame. A single-channel
// stream gives the same samples on both output channels.
//
// The Layer III decoder (KEP_MpegAudioLayer3.h) is created as
//     TLayer3Decoder(TBitStream&, THeader&, TSynthesisFilter& Left, TSynthesisFilter& Right)
// when the stream's frames become Layer III, its Decode() is called once per loaded frame, and it
// is freed when the layer changes away from 3 (see KEP_MpegHeader.h for the frame contract).
//
// Failures (EKEPError, from the constructor or GetSamples): "ID3v2 Tag Error!" for reserved tag or
// tag-frame flag bits, "Header not supported" for a first header with a reserved sampling rate,
// "Frame read error!" for a stream without a single complete frame, and the file stream's own
// error when the file cannot be opened. After a failure in GetSamples the reader stays usable:
// Reset starts over. A stream without any frame opens with zero statistics and hands out zeros.
// Single-threaded: one thread (the player's buffer thread) uses a reader. Nothing is allocated
// per frame.
#pragma once

#include "KEP_MpegHeader.h"
#include "KEP_StereoBuffer.h"
#include "KEP_SynthFilter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TLayer3Decoder;
class TLayer12Decoder;

class TCustomMpegAudio : public TObject {
public:
    ~TCustomMpegAudio() override;
    TCustomMpegAudio(const TCustomMpegAudio&) = delete;
    TCustomMpegAudio& operator=(const TCustomMpegAudio&) = delete;

    // Writes Count sample frames to Left and Right (either may be nullptr to drop that channel);
    // past the end they are zeros. Returns Count.
    int GetSamples(float* Left, float* Right, int Count);
    // Decoded position 0 and the bit stream back to the start of the audio data (the end of an
    // ID3v2 tag, whose content is never searched for frames). A frame still loaded is decoded
    // next; after the end the first frame is loaded, so a loop never repeats the last frame.
    void Reset();

    int SampleRate() const { return FHeader->Frequency(); }
    const THeader& Header() const { return *FHeader; }
    // The 128 bytes of an ID3v1 tag ("TAG" ...), all zero when there is none.
    const std::array<std::uint8_t, 128>& ID3v1Tag() const { return FID3v1Tag; }
    bool HasID3v1Tag() const { return FID3v1Tag[0] == 'T'; }
    std::int64_t ID3v2TagEnd() const { return FID3v2TagEnd; }
    float TotalLength() const { return FTotalLength; } // milliseconds
    std::int64_t TotalNumberOfSamples() const { return FTotalNumberOfSamples; }
    std::int64_t DecodedPosition() const { return FDecodedPosition; }
    int TotalNumberOfFrames() const { return FTotalNumberOfFrames; }

    TNotifyEvent OnNewFrame;
    TNotifyEvent OnEndOfFile;

protected:
    // The constructors only build the parts; Open (tags, scan, first frame) must follow, at the
    // end of the most derived constructor, so that overridden tag hooks are the ones called.
    explicit TCustomMpegAudio(const std::string& FileName);
    explicit TCustomMpegAudio(TByteStream& Stream);
    void Open();

    // Called for the ID3v2 frames TALB, TPE2, TCON, PRIV, TLAN, TPE1, TPUB, TRCK, TIT2 and TYER
    // while the stream stands at the frame's data (Size bytes); must leave the stream there.
    virtual void ID3v2Frame(const char* FrameID, std::uint32_t Size, TByteStream& Stream);

private:
    TCustomMpegAudio();
    void ReadID3v1();
    void ReadID3v2();
    void Scan();
    void DecodeFrame();
    void NewFrameStep();
    void EndOfStream();
    void PcmSamples(TSynthesisFilter* Sender, const float* Samples, int Count);

    std::unique_ptr<TBitStream> FBitStream;
    std::unique_ptr<THeader> FHeader;
    std::unique_ptr<TSynthesisFilter> FFilter[2];
    TCRC16* FCRC = nullptr;
    std::unique_ptr<TStereoBuffer> FBuffer;
    int FLayer = 0;
    std::unique_ptr<TLayer3Decoder> FLayer3;
    std::unique_ptr<TLayer12Decoder> FLayer12;
    int FReadPosition = 0;
    int FSamplesInFrame = 0;
    bool FFrameLoaded = false;
    std::array<std::uint8_t, 128> FID3v1Tag{};
    std::int64_t FID3v2TagEnd = 0;
    float FTotalLength = 0.0f;
    std::int64_t FTotalNumberOfSamples = 0;
    int FTotalNumberOfFrames = 0;
    std::int64_t FDecodedPosition = 0;
};

class TMpegAudio : public TCustomMpegAudio {
public:
    explicit TMpegAudio(const std::string& FileName) : TCustomMpegAudio(FileName) { Open(); }
    explicit TMpegAudio(TByteStream& Stream) : TCustomMpegAudio(Stream) { Open(); }
};
