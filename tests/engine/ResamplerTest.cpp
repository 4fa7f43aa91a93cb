// The writers' resampler against the tones it is given: the length exact,
// the output aligned with the input, what lies above the new band gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Resampler.h"
#include "platform/Exceptions.h"

namespace vac {
namespace {

// A tone per channel (1 kHz, 3 kHz, ...) at half scale, plus `above` Hz
// at the same level on every channel (0: none).
double Tone(unsigned channel, double t, double above) {
    const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * (2 * channel + 1) * t);
    return above > 0 ? v + 0.4 * std::sin(2 * M_PI * above * t) : v;
}

TEST(ResamplerTest, TheOutputIsTheInputAtTheNewRateWithItsExactLength) {
    struct Case {
        std::uint32_t from, to;
        unsigned channels;
        double above;  // a tone the output's band cannot carry
    } cases[] = {{44100, 48000, 2, 0},     {22050, 48000, 1, 0}, {8000, 48000, 2, 0},
                 {96000, 48000, 2, 30000}, {88200, 48000, 6, 0}, {48000, 44100, 1, 23000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " Hz, " << c.channels << " ch");
        const std::size_t frames = c.from + 333;
        std::vector<float> in(frames * c.channels);
        for (std::size_t i = 0; i < frames; ++i)
            for (unsigned ch = 0; ch < c.channels; ++ch)
                in[i * c.channels + ch] = static_cast<float>(Tone(ch, static_cast<double>(i) / c.from, c.above));

        TResampler resampler(c.channels, c.from, c.to, 0.94);
        std::vector<float> out;
        std::size_t at = 0, made = 0;
        // Pieces of odd sizes, an empty one among them.
        for (std::size_t piece : {1000u, 0u, 4096u, 1u, 777u}) {
            const std::size_t n = std::min(piece, frames - at);
            const float* p = resampler.Process(in.data() + at * c.channels, n, made);
            out.insert(out.end(), p, p + made * c.channels);
            at += n;
        }
        while (at < frames) {
            const std::size_t n = std::min<std::size_t>(4096, frames - at);
            const float* p = resampler.Process(in.data() + at * c.channels, n, made);
            out.insert(out.end(), p, p + made * c.channels);
            at += n;
        }
        const float* p = resampler.Flush(made);
        out.insert(out.end(), p, p + made * c.channels);

        const std::size_t expected = static_cast<std::size_t>(std::llround(static_cast<double>(frames) * c.to / c.from));
        ASSERT_EQ(out.size() / c.channels, expected);
        // Away from the ends (the tones start and stop there), sample by
        // sample: a shift of one output sample would be an error of 0.06.
        double worst = 0;
        for (std::size_t i = c.to / 20; i < expected - c.to / 20; ++i)
            for (unsigned ch = 0; ch < c.channels; ++ch)
                worst = std::max(worst, std::abs(out[i * c.channels + ch] - Tone(ch, static_cast<double>(i) / c.to, 0)));
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(ResamplerTest, RatesTheLibraryRefusesRaise) {
    EXPECT_THROW(TResampler(2, 0, 48000), Exception);
}

}  // namespace
}  // namespace vac
