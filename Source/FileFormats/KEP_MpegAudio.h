// The MPEG audio stream reader: turns an MPEG-1/MPEG-2/MPEG 2.5 Layer I, II or III file or stream
// into 32-bit float sample pairs on demand (full scale +-1.0, the stream's sampling rate, no
// scaling, clipping or dithering). Opening skips the tags at the start (one or more ID3v2 tags, a
// RIFF/WAVE wrapper around MPEG data) and at the end (APEv2, ID3v1) and scans every frame once
// for the statistics; GetSamples then decodes one frame whenever the one-frame PCM buffer has
// been handed out. Every complete frame up to the true end of the data is played; a last frame
// cut short ends the stream at the last complete frame. A single-channel stream gives the same
// samples on both output channels.
//
// The information frame that encoders write first (Xing/Info, VBRI) carries no audio: it is never
// played nor counted. Gapless (the default): where its LAME extension gives the encoder's delay
// and padding, these and the decoder's own delay are trimmed, so that the stream plays exactly
// the samples that were encoded and a loop (Reset from OnEndOfFile) joins end and start without a
// gap; the rewind then restarts the decoder from a clean state. SetGapless(false) keeps every
// decoded sample.
//
// Failures (EKEPError, from the constructor or GetSamples): "ID3v2 Tag Error!" for a tag header
// with flag bits its version does not define, "Frame read error!" for a stream without a single
// complete frame, and the file stream's own error when the file cannot be opened. A tag whose
// frames cannot be walked is skipped by its size. After a failure in GetSamples the reader stays
// usable: Reset starts over. A stream without any frame (no chain of consistent frame headers,
// as in files that are not MPEG audio) opens with zero statistics and hands out zeros.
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
    bool Gapless() const { return FGapless; }
    // Takes effect at once when nothing was handed out yet, else from the next Reset.
    void SetGapless(bool Value);
    // Encoder delay and padding from the LAME extension (0 when there is none).
    bool HasEncoderDelays() const { return FHasDelays; }
    int EncoderDelay() const { return FEncoderDelay; }
    int EncoderPadding() const { return FEncoderPadding; }
    // Decoded position 0 and the bit stream back to the start of the audio data (after the tags
    // and the information frame, whose content is never searched for frames). A frame still loaded is decoded
    // next; after the end the first frame is loaded, so a loop never repeats the last frame.
    void Reset();

    int SampleRate() const { return FHeader->Frequency(); }
    const THeader& Header() const { return *FHeader; }
    // The 128 bytes of an ID3v1 tag ("TAG" ...), all zero when there is none.
    const std::array<std::uint8_t, 128>& ID3v1Tag() const { return FID3v1Tag; }
    bool HasID3v1Tag() const { return FID3v1Tag[0] == 'T'; }
    // Where the audio data starts (after ID3v2 tags and a wrapper's headers) and ends.
    std::int64_t ID3v2TagEnd() const { return FID3v2TagEnd; }
    std::int64_t DataEnd() const { return FDataEnd; }
    float TotalLength() const { return FTotalLength; } // milliseconds
    // The sample frames GetSamples hands out before the end (trimmed when gapless).
    std::int64_t TotalNumberOfSamples() const;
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
    // with a stream that stands at the frame's data (Size bytes, unsynchronisation undone).
    virtual void ID3v2Frame(const char* FrameID, std::uint32_t Size, TByteStream& Stream);

private:
    TCustomMpegAudio();
    void ReadEndTags();
    void ReadID3v2();
    void WalkID3v2(const std::uint8_t* Head, std::int64_t BodyStart);
    void ReadWrapper();
    void ReadInfoFrame();
    // With a frame loaded: whether it is an information frame, and its LAME delays.
    bool IsInfoFrame(std::uint32_t& Delay, std::uint32_t& Padding, bool& HasDelays);
    // Loads the next frame that carries audio.
    bool LoadAudioFrame();
    void Scan();
    bool Trimming() const;
    void RestartTrim();
    int RawSamples(float* Left, float* Right, int Count);
    void DecodeFrame();
    void EndOfStream();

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
    std::int64_t FDataEnd = 0;
    std::int64_t FAudioStart = 0;
    bool FGapless = true;
    bool FHasDelays = false;
    int FEncoderDelay = 0;
    int FEncoderPadding = 0;
    int FInfoFrames = 0;     // audio frames by the information frame of the stream, 0: unknown
    int FInfoFrameCount = 0; // the same of the information frame last looked at
    std::int64_t FSkipLeft = 0;
    std::int64_t FTrimmedLeft = 0;
    float FTotalLength = 0.0f;
    std::int64_t FRawNumberOfSamples = 0;
    int FTotalNumberOfFrames = 0;
    std::int64_t FDecodedPosition = 0;
};

class TMpegAudio : public TCustomMpegAudio {
public:
    explicit TMpegAudio(const std::string& FileName) : TCustomMpegAudio(FileName) { Open(); }
    explicit TMpegAudio(TByteStream& Stream) : TCustomMpegAudio(Stream) { Open(); }
};
