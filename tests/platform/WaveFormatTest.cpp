// The one rule that judges a format record before anything computes with it.
#include "platform/WaveFormat.h"

#include <gtest/gtest.h>

namespace vac {
namespace {

// Fills in a record exactly as told, without checking that the fields agree, so that contradictory
// ones can be built. Channels, alignment and bits are cut to 16 bits, the width of their fields.
WAVEFORMATEX Format(std::uint16_t tag, unsigned channels, std::uint32_t rate, std::uint32_t avg, unsigned align,
                    unsigned bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = static_cast<std::uint16_t>(channels);
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avg;
    f.nBlockAlign = static_cast<std::uint16_t>(align);
    f.wBitsPerSample = static_cast<std::uint16_t>(bits);
    return f;
}

TEST(WaveFormatTest, RefusesWhatNoSampleLayoutCanBeComputedFrom) {
    // An empty `problem` means the record is accepted; otherwise the full message must match. Some
    // rows also fix the order of the checks. With 32768 channels and an alignment of 0, the
    // channel count is reported, so it is judged first. With no bits and an alignment of 0, the
    // alignment is reported. Twelve bits round up to two bytes, and 6 channels of 24 bits need 18
    // bytes, not 24.
    const struct {
        const char* what;
        WAVEFORMATEX f;
        const char* problem;
    } cases[] = {
        {"stereo 16 bits", PcmFormat(16, 2, 44100), ""},
        {"6 channels of 24 bits", PcmFormat(24, 6, 48000), ""},
        {"12 bits in two bytes", Format(1, 1, 8000, 16000, 2, 12), ""},
        {"a PCM byte rate is not judged", Format(1, 2, 44100, 1234, 4, 16), ""},
        {"as many channels as allowed", PcmFormat(32, 1024, 8000), ""},
        {"IMA ADPCM", Format(0x11, 1, 8000, 4055, 256, 4), ""},
        {"24 bits in 32-bit words", Format(1, 6, 48000, 48000 * 24, 24, 24),
         "the block alignment of 24 bytes does not match 6 channels of 24 bits (18 bytes)"},
        // 32768 x 2 bytes is 0 in 16 bits, 21846 x 3 is 2.
        {"a block alignment that wraps to 0", Format(1, 32768, 44100, 0, 0, 16), "32768 channels (1024 at most)"},
        {"one that wraps to 2", Format(1, 21846, 44100, 2 * 44100, 2, 24), "21846 channels (1024 at most)"},
        {"one channel too many", Format(1, 1025, 8000, 1025 * 8000, 1025, 8), "1025 channels (1024 at most)"},
        {"no channels", Format(1, 0, 44100, 0, 0, 16), "no channels"},
        {"no rate", Format(1, 2, 0, 0, 4, 16), "no sample rate"},
        {"no bits", Format(1, 2, 44100, 0, 0, 0), "a block alignment of 0"},
        {"40 bits", Format(1, 1, 44100, 5 * 44100, 5, 40), "PCM samples of 40 bits (1 to 32)"},
        {"compressed, no block alignment", Format(0x11, 1, 8000, 4055, 0, 4), "a block alignment of 0"},
        {"compressed, no byte rate", Format(0x55, 2, 44100, 0, 1, 0), "no byte rate"},
    };
    for (const auto& c : cases) EXPECT_EQ(WaveFormatProblem(c.f), c.problem) << c.what;
}

}  // namespace
}  // namespace vac
