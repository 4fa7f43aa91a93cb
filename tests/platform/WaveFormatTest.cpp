// The one rule that judges a format record before anything computes with it.
#include "platform/WaveFormat.h"

#include <gtest/gtest.h>

namespace vac {
namespace {

// Fills a record field by field, so that a test can combine values that contradict each other,
// which PcmFormat is not used for here. Channels, alignment and bits are narrowed to 16 bits; the
// largest count used, 32768, still fits.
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

// An empty text means the record is usable. PCM and float are judged by channels, rate and bits,
// compressed formats by their block alignment and byte rate as well. The limit of 1024 channels
// keeps the layout in range: even 64-bit floats need only 1024 x 8 = 8192 bytes, far below what
// the 16-bit alignment field holds.
TEST(WaveFormatTest, RefusesWhatNoSampleLayoutCanBeComputedFrom) {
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
        {"a PCM block alignment is not judged", Format(1, 2, 44100, 88200, 2, 16), ""},
        {"nor one of 0", Format(1, 2, 44100, 0, 0, 16), ""},
        {"nor a float one", Format(3, 2, 44100, 0, 0, 32), ""},
        // 32768 x 2 bytes is 0 in 16 bits, 21846 x 3 is 2.
        {"a block alignment that wraps to 0", Format(1, 32768, 44100, 0, 0, 16), "32768 channels (1024 at most)"},
        {"one that wraps to 2", Format(1, 21846, 44100, 2 * 44100, 2, 24), "21846 channels (1024 at most)"},
        {"one channel too many", Format(1, 1025, 8000, 1025 * 8000, 1025, 8), "1025 channels (1024 at most)"},
        {"no channels", Format(1, 0, 44100, 0, 0, 16), "no channels"},
        {"no rate", Format(1, 2, 0, 0, 4, 16), "no sample rate"},
        {"no bits", Format(1, 2, 44100, 0, 0, 0), "PCM samples of 0 bits (1 to 32)"},
        {"float without bits", Format(3, 2, 44100, 352800, 8, 0), "float samples of 0 bits (32 or 64)"},
        {"24-bit float", Format(3, 2, 44100, 264600, 6, 24), "float samples of 24 bits (32 or 64)"},
        {"40 bits", Format(1, 1, 44100, 5 * 44100, 5, 40), "PCM samples of 40 bits (1 to 32)"},
        {"compressed, no block alignment", Format(0x11, 1, 8000, 4055, 0, 4), "a block alignment of 0"},
        {"compressed, no byte rate", Format(0x55, 2, 44100, 0, 1, 0), "no byte rate"},
    };
    for (const auto& c : cases) EXPECT_EQ(WaveFormatProblem(c.f), c.problem) << c.what;
}

// PCM and float samples lie side by side, so their layout follows from the
// channels and bits whatever the header says, as other readers take it.
TEST(WaveFormatTest, DerivesThePcmAndFloatLayoutFromChannelsAndBits) {
    // The alignment is the channels times the bits rounded up to whole bytes: one channel of 12
    // bits gives 2, six of 24 bits give 6 x 3 = 18. A note appears only when the header's
    // alignment differs; a wrong byte rate is replaced silently.
    const struct {
        const char* what;
        WAVEFORMATEX f;
        unsigned align;
        const char* note;
    } cases[] = {
        {"as it should be", PcmFormat(16, 2, 44100), 4, ""},
        {"a byte rate of its own", Format(1, 2, 44100, 1234, 4, 16), 4, ""},
        {"too small", Format(1, 2, 44100, 88200, 2, 16), 4,
         "its header gives a block alignment of 2 bytes for 2 channels of 16 bits; read as 4 bytes"},
        {"0", Format(1, 1, 8000, 0, 0, 12), 2,
         "its header gives a block alignment of 0 bytes for 1 channel of 12 bits; read as 2 bytes"},
        {"24 bits in 32-bit words", Format(1, 6, 48000, 48000 * 24, 24, 24), 18,
         "its header gives a block alignment of 24 bytes for 6 channels of 24 bits; read as 18 bytes"},
        {"float", Format(3, 2, 48000, 0, 4, 32), 8,
         "its header gives a block alignment of 4 bytes for 2 channels of 32 bits; read as 8 bytes"},
        {"the most channels", PcmFormat(32, 1024, 8000), 4096, ""},
    };
    for (const auto& c : cases) {
        // The layout is written into the record passed in, so each row works on a copy.
        WAVEFORMATEX f = c.f;
        EXPECT_EQ(DeriveSampleLayout(f), c.note) << c.what;
        EXPECT_EQ(f.nBlockAlign, c.align) << c.what;
        // The byte rate follows from the derived alignment, so 1234 in the header becomes 4 x
        // 44100 = 176400.
        EXPECT_EQ(f.nAvgBytesPerSec, c.align * f.nSamplesPerSec) << c.what;
    }
    // Other formats keep what their header says; unusable records are left alone.
    WAVEFORMATEX adpcm = Format(0x11, 1, 8000, 4055, 256, 4), none = Format(1, 0, 44100, 0, 3, 16);
    // An empty note does not mean that a record is usable: the one without channels gets it too.
    // Such a record has to be caught by WaveFormatProblem.
    EXPECT_EQ(DeriveSampleLayout(adpcm), "");
    EXPECT_EQ(DeriveSampleLayout(none), "");
    EXPECT_EQ(adpcm.nBlockAlign, 256);
    EXPECT_EQ(none.nBlockAlign, 3);
}

}  // namespace
}  // namespace vac
