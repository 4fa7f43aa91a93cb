// The downmix every writer gets: its factors by speaker layout, and the
// stage that applies them in the chain's own sample formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/ChannelMix.h"

namespace vac {
namespace {

constexpr double a = 0.70710678118654752;

TEST(ChannelMixTest, StereoFactorsFollowTheLayoutAndNeverSumAboveOne) {
    const struct {
        const char* name;
        unsigned channels;
        std::uint32_t mask;
        std::vector<double> left, right;  // before the scaling
    } cases[] = {
        {"5.1", 6, 0x3F, {1, 0, a, 0, a, 0}, {0, 1, a, 0, 0, a}},
        {"5.1(side)", 6, 0x60F, {1, 0, a, 0, a, 0}, {0, 1, a, 0, 0, a}},
        {"3.0", 3, 0, {1, 0, a}, {0, 1, a}},
        {"4.0 with a back centre", 4, 0x107, {1, 0, a, a}, {0, 1, a, a}},
        {"quad", 4, 0x33, {1, 0, a, 0}, {0, 1, 0, a}},
        {"7.1", 8, 0x63F, {1, 0, a, 0, a, 0, a, 0}, {0, 1, a, 0, 0, a, 0, a}},
        // A mask that does not name one speaker a channel is the default for the count.
        {"6 of a wrong mask", 6, 0x7, {1, 0, a, 0, a, 0}, {0, 1, a, 0, 0, a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t mask = c.mask != 0 ? c.mask : DefaultChannelMask(c.channels);
        const std::vector<double> m = DownmixMatrix(c.channels, mask, 2);
        ASSERT_EQ(m.size(), 2u * c.channels);
        double sum = 0;
        for (double v : c.left) sum += v;
        for (unsigned i = 0; i < c.channels; ++i) {
            EXPECT_NEAR(m[i], c.left[i] / sum, 1e-12) << i;
            EXPECT_NEAR(m[c.channels + i], c.right[i] / sum, 1e-12) << i;
        }
        const std::vector<double> mono = DownmixMatrix(c.channels, mask, 1);
        for (unsigned i = 0; i < c.channels; ++i) EXPECT_NEAR(mono[i], (m[i] + m[c.channels + i]) / 2, 1e-12);
    }
    EXPECT_EQ(ChannelLayoutName(6, 0x3F), "5.1");
    EXPECT_EQ(ChannelLayoutName(8, 0x63F), "7.1");
    EXPECT_EQ(ChannelLayoutName(3, 0x7), "3.0");
    EXPECT_EQ(ChannelLayoutName(9, 0), "9-channel");
}

// Pushes one buffer through the stage; what it hands on.
std::vector<std::uint8_t> Mixed(const WAVEFORMATEX& in, unsigned to, std::vector<std::uint8_t> data, WAVEFORMATEX& out) {
    TMMDSPComponent source, sink;
    TMMChannelMix mix;
    mix.SetChannels(to);
    std::vector<std::uint8_t> got;
    sink.OnBufferReady = [&](TObject*, PWaveHdr h) { got.assign(h->lpData, h->lpData + h->dwBytesRecorded); };
    mix.SetInput(&source);
    sink.SetInput(&mix);
    source.SetStreamFormat(&in);
    out = *sink.StreamFormat();
    TMMBufferHeader h{};
    h.lpData = reinterpret_cast<char*>(data.data());
    h.dwBufferLength = h.dwBytesRecorded = static_cast<std::uint32_t>(data.size());
    mix.DeliverBuffer(&h);
    return got;
}

TEST(ChannelMixTest, TheStageMixesInTheFormatItGetsAndCannotClip) {
    // Every channel of a 5.1 frame at full scale, 16 bits: the sides stay within full scale.
    std::vector<std::uint8_t> loud;
    for (int c = 0; c < 6; ++c) loud.insert(loud.end(), {0xFF, 0x7F});
    WAVEFORMATEX out{};
    const auto stereo = Mixed(PcmFormat(16, 6, 48000), 2, loud, out);
    EXPECT_EQ(out.nChannels, 2);
    EXPECT_EQ(out.wBitsPerSample, 16);
    ASSERT_EQ(stereo.size(), 4u);
    const auto left = static_cast<std::int16_t>(stereo[0] | stereo[1] << 8);
    EXPECT_EQ(left, 32767);  // L + 0.7071 C + 0.7071 Ls over their sum: full scale, no more

    // Float in, float out, mono the mean of the two sides.
    WAVEFORMATEX f = PcmFormat(32, 3, 44100);
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    const float frame[3] = {0.5f, -0.5f, 0.25f};
    std::vector<std::uint8_t> bytes(sizeof frame);
    std::memcpy(bytes.data(), frame, sizeof frame);
    const auto mono = Mixed(f, 1, bytes, out);
    EXPECT_EQ(out.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(out.nChannels, 1);
    ASSERT_EQ(mono.size(), 4u);
    float v;
    std::memcpy(&v, mono.data(), 4);
    EXPECT_NEAR(v, 0.25 * a / (1 + a), 1e-6);  // (L + R) cancel; the centre is left

    // Asked for no fewer channels, it passes the buffer on untouched.
    EXPECT_EQ(Mixed(PcmFormat(16, 2, 44100), 2, {1, 2, 3, 4}, out), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(out.nChannels, 2);
}

}  // namespace
}  // namespace vac
