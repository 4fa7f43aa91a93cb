// The gating blocks a meter hands out: the loudness they give again, of a
// track and of an album, is the meter's own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encoders/Loudness.h"

namespace vac {
namespace {

// A stereo tone whose level steps every half second, in chunks of odd sizes (not on the 100 ms marks).
std::vector<std::int16_t> Tone(std::size_t frames, double amplitude) {
    std::vector<std::int16_t> pcm(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double level = amplitude * (1.0 + static_cast<double>((i / 22050) % 3));
        pcm[2 * i] = static_cast<std::int16_t>(level * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
        pcm[2 * i + 1] = static_cast<std::int16_t>(level * std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / 44100));
    }
    return pcm;
}

void Feed(TLoudnessMeter& m, const std::vector<std::int16_t>& pcm) {
    for (std::size_t at = 0, frames = pcm.size() / 2; at < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - at, 1237);
        m.Add(pcm.data() + 2 * at, n);
        at += n;
    }
    m.End();
}

TEST(LoudnessBlocks, GiveTheTracksAndTheAlbumsLoudnessAgain) {
    TLoudnessMeter quiet(2, 44100), loud(2, 44100), short_(2, 44100), silent(2, 44100);
    Feed(quiet, Tone(44100 * 3 + 333, 1500));
    Feed(loud, Tone(44100 * 2, 9000));
    Feed(short_, Tone(44100 * 3 / 10, 9000));  // shorter than one block
    Feed(silent, std::vector<std::int16_t>(44100 * 2, 0));
    // A block every 100 ms from 400 ms on.
    EXPECT_EQ(quiet.Blocks().size(), (44100u * 3 + 333 - 4 * 4410) / 4410 + 1);
    EXPECT_TRUE(short_.Blocks().empty());
    ASSERT_TRUE(quiet.Loudness() && loud.Loudness());
    EXPECT_NEAR(*TLoudnessMeter::LoudnessOfBlocks(quiet.Blocks()), *quiet.Loudness(), 0.001);
    EXPECT_NEAR(*TLoudnessMeter::LoudnessOfBlocks(loud.Blocks()), *loud.Loudness(), 0.001);
    std::vector<double> album = quiet.Blocks();
    album.insert(album.end(), loud.Blocks().begin(), loud.Blocks().end());
    const auto whole = TLoudnessMeter::Loudness({&quiet, &loud});
    ASSERT_TRUE(whole);
    EXPECT_NEAR(*TLoudnessMeter::LoudnessOfBlocks(album), *whole, 0.001);
    // Silence and nothing have no loudness.
    EXPECT_FALSE(TLoudnessMeter::LoudnessOfBlocks(silent.Blocks()));
    EXPECT_FALSE(TLoudnessMeter::LoudnessOfBlocks({}));
}

}  // namespace
}  // namespace vac
