// Helpers of the MPEG audio tests: reading files, decoding whole streams, writing bit fields of
// hand-made frames, and simple signal measurements.
#pragma once

#include "KEP_MpegAudio.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mpegtest {

inline std::vector<std::uint8_t> ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return in.good();
}

struct TDecoded {
    std::vector<float> Left, Right;
    int Frames = 0;
    int SampleRate = 0;
    TMpegMode Mode = TMpegMode::mmStereo;
};

// Decodes every sample frame the scan counted.
inline TDecoded DecodeAll(TCustomMpegAudio& Audio) {
    TDecoded d;
    const auto total = static_cast<std::size_t>(Audio.TotalNumberOfSamples());
    d.Left.resize(total);
    d.Right.resize(total);
    std::size_t done = 0;
    while (done < total) {
        const int n = static_cast<int>(std::min<std::size_t>(4096, total - done));
        Audio.GetSamples(d.Left.data() + done, d.Right.data() + done, n);
        done += static_cast<std::size_t>(n);
    }
    d.Frames = Audio.TotalNumberOfFrames();
    d.SampleRate = Audio.SampleRate();
    d.Mode = Audio.Header().Mode();
    return d;
}

inline TDecoded DecodeFile(const std::string& Path) {
    TMpegAudio audio(Path);
    return DecodeAll(audio);
}

// Writes bit fields most significant first.
class TBitWriter {
public:
    void Put(std::uint32_t Value, int Bits) {
        for (int b = Bits - 1; b >= 0; --b) {
            if (FBit == 0) FBytes.push_back(0);
            if ((Value >> b) & 1u) FBytes.back() |= static_cast<std::uint8_t>(0x80u >> FBit);
            FBit = (FBit + 1) & 7;
        }
    }
    // Pads with zero bytes up to Length bytes.
    std::vector<std::uint8_t> Bytes(std::size_t Length) const {
        auto out = FBytes;
        out.resize(std::max(Length, out.size()), 0);
        return out;
    }
    std::size_t BitCount() const { return FBytes.size() * 8 - (FBit ? 8 - FBit : 0); }

private:
    std::vector<std::uint8_t> FBytes;
    int FBit = 0;
};

// Header word: MPEG-1 unless Id is 0; Layer 1..3; mode 0..3.
inline std::uint32_t HeaderWord(int Id, int Layer, bool Crc, int BitrateIndex, int SampleFrequency,
                                int Padding, int Mode, int ModeExtension = 0) {
    return 0xFFF00000u | (std::uint32_t(Id & 1) << 19) | (std::uint32_t(4 - Layer) << 17) |
           (std::uint32_t(Crc ? 0 : 1) << 16) | (std::uint32_t(BitrateIndex) << 12) |
           (std::uint32_t(SampleFrequency) << 10) | (std::uint32_t(Padding) << 9) |
           (std::uint32_t(Mode) << 6) | (std::uint32_t(ModeExtension) << 4);
}

// Frequency of the strongest DFT bin between FromHz and ToHz, by a plain DFT scan over a window of
// N samples starting at Start, in steps of StepHz.
inline double DominantFrequency(const std::vector<float>& x, std::size_t Start, std::size_t N, int SampleRate,
                                double StepHz, double FromHz, double ToHz) {
    double best = 0.0, bestPower = -1.0;
    for (double f = FromHz; f <= ToHz; f += StepHz) {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * 3.14159265358979323846 * f / SampleRate;
        for (std::size_t i = 0; i < N; ++i) {
            re += x[Start + i] * std::cos(w * static_cast<double>(i));
            im += x[Start + i] * std::sin(w * static_cast<double>(i));
        }
        const double p = re * re + im * im;
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

inline double Rms(const std::vector<float>& x, std::size_t Start, std::size_t N) {
    double s = 0.0;
    for (std::size_t i = 0; i < N; ++i) s += double(x[Start + i]) * x[Start + i];
    return N ? std::sqrt(s / static_cast<double>(N)) : 0.0;
}

} // namespace mpegtest
