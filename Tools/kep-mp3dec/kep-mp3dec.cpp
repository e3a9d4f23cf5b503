// kep-mp3dec [--raw] INPUT OUTPUT: decodes an MPEG audio file through TMpegAudio and writes OUTPUT
// as a 32-bit float WAV file (name ending in ".wav") or as raw 32-bit float little-endian
// interleaved stereo (any other name). "-" or "/dev/null" as OUTPUT decodes without writing.
// By default the encoder's delay and padding that a LAME tag names are trimmed (the samples that
// were encoded); --raw keeps every decoded sample. Prints the stream's layer, version, sampling
// rate, mode, audio frame count and duration; exits with 1 and the error's text when the file
// cannot be decoded, 2 on wrong usage. --help and --version print their text and exit with 0.
#include "KEP_MpegAudio.h"
#include "KEP_Version.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

const char* ModeName(TMpegMode Mode) {
    switch (Mode) {
    case TMpegMode::mmStereo:
        return "stereo";
    case TMpegMode::mmJointStereo:
        return "joint stereo";
    case TMpegMode::mmDualChannel:
        return "dual channel";
    default:
        return "single channel";
    }
}

bool EndsWith(const std::string& Text, const std::string& Suffix) {
    if (Text.size() < Suffix.size()) return false;
    std::string tail = Text.substr(Text.size() - Suffix.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == Suffix;
}

void PutU32(std::vector<unsigned char>& Out, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<unsigned char>(Value >> (8 * i)));
}

void PutU16(std::vector<unsigned char>& Out, std::uint16_t Value) {
    Out.push_back(static_cast<unsigned char>(Value));
    Out.push_back(static_cast<unsigned char>(Value >> 8));
}

// RIFF/WAVE header of IEEE float stereo data of Frames sample frames: fmt chunk with its
// (empty) extension and the fact chunk that non-PCM formats carry.
std::vector<unsigned char> WavHeader(int SampleRate, std::uint64_t Frames) {
    const std::uint64_t maxFrames = (0xFFFFFFFFull - 58) / 8;
    const auto frames = static_cast<std::uint32_t>(Frames > maxFrames ? maxFrames : Frames);
    const std::uint32_t data = frames * 8;
    std::vector<unsigned char> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    PutU32(h, 50 + data);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(h, 18);
    PutU16(h, 3); // IEEE float
    PutU16(h, 2);
    PutU32(h, static_cast<std::uint32_t>(SampleRate));
    PutU32(h, static_cast<std::uint32_t>(SampleRate) * 8);
    PutU16(h, 8);
    PutU16(h, 32);
    PutU16(h, 0);
    h.insert(h.end(), {'f', 'a', 'c', 't'});
    PutU32(h, 4);
    PutU32(h, frames);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    PutU32(h, data);
    return h;
}

const char* VersionName(TMpegVersion Version) {
    switch (Version) {
    case TMpegVersion::mvMpeg1:
        return "MPEG-1";
    case TMpegVersion::mvMpeg2:
        return "MPEG-2";
    default:
        return "MPEG 2.5";
    }
}

int Decode(const std::string& Input, const std::string& Output, bool Raw) {
    TMpegAudio audio(Input);
    audio.SetGapless(!Raw);
    const THeader& header = audio.Header();
    if (audio.TotalNumberOfFrames() == 0) throw EKEPError("No MPEG audio frame found");
    std::printf("layer %d, %s, %d Hz, %s, %d frames, %.3f s\n", header.Layer(), VersionName(header.Version()),
                audio.SampleRate(), ModeName(header.Mode()), audio.TotalNumberOfFrames(),
                static_cast<double>(audio.TotalNumberOfSamples()) / static_cast<double>(audio.SampleRate()));

    const bool discard = Output == "-" || Output == "/dev/null";
    const bool wav = EndsWith(Output, ".wav");
    std::FILE* out = nullptr;
    if (!discard) {
        out = std::fopen(Output.c_str(), "wb");
        if (!out) throw EKEPError("Cannot write file: " + Output);
    }
    const std::uint64_t frames = static_cast<std::uint64_t>(audio.TotalNumberOfSamples());
    bool ok = true;
    if (out && wav) {
        const auto h = WavHeader(audio.SampleRate(), frames);
        ok = std::fwrite(h.data(), 1, h.size(), out) == h.size();
    }
    constexpr int Block = 4608;
    std::vector<float> left(Block), right(Block), interleaved(2 * Block);
    std::uint64_t done = 0;
    while (done < frames) {
        const int n = static_cast<int>(std::min<std::uint64_t>(Block, frames - done));
        audio.GetSamples(left.data(), right.data(), n);
        if (out) {
            for (int i = 0; i < n; ++i) {
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
            ok = ok && std::fwrite(interleaved.data(), sizeof(float), 2 * static_cast<std::size_t>(n), out) ==
                           2 * static_cast<std::size_t>(n);
        }
        done += static_cast<std::uint64_t>(n);
    }
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) throw EKEPError("Cannot write file: " + Output);
    return 0;
}

} // namespace

const char* const UsageText = "usage: kep-mp3dec [--raw] INPUT OUTPUT\n"
                              "  OUTPUT *.wav: 32-bit float WAV; other names: raw float32 LE stereo;\n"
                              "  - or /dev/null: decode only\n"
                              "  --raw: keep the encoder's delay and padding (every decoded sample)\n"
                              "       kep-mp3dec --help | --version\n";

int main(int argc, char** argv) {
    if (KEPAnswerVersionRequest(argc, argv, "kep-mp3dec")) return 0;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    const bool raw = argc == 4 && std::strcmp(argv[1], "--raw") == 0;
    if (argc != 3 && !raw) {
        std::fputs(UsageText, stderr);
        return 2;
    }
    try {
        return Decode(argv[argc - 2], argv[argc - 1], raw);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kep-mp3dec: %s\n", e.what());
        return 1;
    }
}
