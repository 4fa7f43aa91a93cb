// The converter's narrowing to 16 bits with TPDF dither, on samples made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/MMACMCvt.h"
#include "platform/WaveFormat.h"

namespace vac {
namespace {

// The halving drops an odd last byte, and the copy reads each pair in the machine's own byte
// order.
std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// 24-bit little-endian samples of `value` (in 24-bit steps).
std::vector<std::uint8_t> Int24(int value, std::size_t count) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>((value >> (8 * k)) & 0xFF));
    return b;
}

TEST(DitherTest, NoiseIsTriangularAroundTheValueAndRepeatsFromTheSeed) {
    const WaveFormatPtr format = MakePCMFormat(24, 2, 48000);
    ASSERT_TRUE(TTpdfNarrowing::Narrows(format.get()));
    TTpdfNarrowing narrowing(*format);
    // A quarter step above 100: outputs 99..101 only, the mean at 100.25.
    const std::vector<std::uint8_t> in = Int24(100 * 256 + 64, 200000);
    std::vector<std::uint8_t> out;
    narrowing.Narrow(in.data(), in.size(), out);
    const auto s = Samples(out);
    ASSERT_EQ(s.size(), 200000u);
    double sum = 0;
    for (const std::int16_t v : s) {
        // Triangular noise spans one step either way, so 100.25 becomes 99.25 to 101.25 and rounds
        // to 99, 100 or 101.
        ASSERT_GE(v, 99);
        ASSERT_LE(v, 101);
        sum += v;
    }
    // The error's standard deviation is half a step, about 0.001 for the mean of 200000 samples,
    // so 0.01 leaves wide room.
    EXPECT_NEAR(sum / static_cast<double>(s.size()), 100.25, 0.01);

    // Cut anywhere, even inside a sample, the same output; after Reset the same again.
    narrowing.Reset();
    std::vector<std::uint8_t> pieces;
    for (std::size_t at = 0; at < in.size();) {
        // The first pieces are 1, 2, 4 and 8 bytes, ending at bytes 1, 3, 7 and 15, so some cuts
        // split a 3-byte sample.
        const std::size_t n = std::min<std::size_t>(in.size() - at, 1 + at % 7001);
        // `pieces` is never cleared, so this relies on Narrow appending to it.
        narrowing.Narrow(in.data() + at, n, pieces);
        at += n;
    }
    EXPECT_EQ(pieces, out);
}

TEST(DitherTest, FloatIsReadAndFullScaleIsClipped) {
    const WaveFormatPtr format = MakePCMFormat(32, 1, 48000);
    // Only the tag changes, since 32-bit float and 32-bit integer share the same sizes.
    format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    ASSERT_TRUE(TTpdfNarrowing::Narrows(format.get()));
    TTpdfNarrowing narrowing(*format);
    const float values[] = {0.5f, -1.0f, 1.5f, -2.0f, std::nanf("")};
    std::vector<std::uint8_t> out;
    narrowing.Narrow(reinterpret_cast<const std::uint8_t*>(values), sizeof values, out);
    const auto s = Samples(out);
    ASSERT_EQ(s.size(), 5u);
    // 0.5 * 32768 is 16384, and the dither may move it one step.
    EXPECT_NEAR(s[0], 16384, 1);
    // Dither can lift -32768 by a step, but nothing goes lower.
    EXPECT_LE(s[1], -32767);
    EXPECT_EQ(s[2], 32767);
    EXPECT_EQ(s[3], -32768);
    // NaN must come out as silence, give or take the dither.
    EXPECT_NEAR(s[4], 0, 1);
}

TEST(DitherTest, SixteenBitsAndNarrowerAreNotNarrowed) {
    for (const unsigned bits : {8u, 16u}) EXPECT_FALSE(TTpdfNarrowing::Narrows(MakePCMFormat(bits, 2, 44100).get()));
    EXPECT_TRUE(TTpdfNarrowing::Narrows(MakePCMFormat(32, 2, 44100).get()));
}

}  // namespace
}  // namespace vac
