// libFuzzer target: arbitrary bytes as an MPEG audio stream through TMpegAudio on a memory
// stream. Opening may fail with the reader's errors; everything else (a sanitizer report, an
// assertion, an endless loop) is a finding.
#include "KEP_MpegAudio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TMemoryByteStream stream({Data, Size});
    try {
        TMpegAudio audio(stream);
        int ends = 0;
        audio.OnEndOfFile = [&ends](TObject*) { ++ends; };
        std::vector<float> left(1000), right(1000);
        // Everything the scan counted, a little beyond the end, then once more after a rewind.
        const std::int64_t total = audio.TotalNumberOfSamples() + 3000;
        for (std::int64_t done = 0; done < total; done += 1000)
            audio.GetSamples(left.data(), right.data(), 1000);
        audio.Reset();
        audio.GetSamples(left.data(), right.data(), 1000);
        audio.GetSamples(nullptr, right.data(), 777);
        // The other trimming mode over the same stream, from a rewind.
        audio.SetGapless(!audio.Gapless());
        audio.Reset();
        audio.GetSamples(left.data(), nullptr, 1000);
    } catch (const EKEPAssertion&) {
        __builtin_trap();
    } catch (const EKEPError&) {
    }
    return 0;
}
