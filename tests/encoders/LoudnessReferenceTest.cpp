// The meter against libebur128 (filtering in double, every sample in turn)
// over signals that test the filter's precision, the channel weights and
// the gates: the same integrated loudness within 0.01 dB, the same peak.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoders/Loudness.h"
#include "platform/Exceptions.h"

namespace vac {
namespace {

// Chooses both the rounding in Measure and the Add overload that gets the samples. Int24 and Int32
// share the 32-bit buffer and differ in full scale and in the bit count passed along.
enum class TInput { Int16, Int24, Int32, Float };

struct TCase {
    const char* name;
    std::uint32_t rate;
    unsigned channels;
    // Zero keeps libebur128's default channel map. Otherwise the set bits, lowest first, name the
    // speakers of channels 0, 1, 2 and so on.
    std::uint32_t mask;
    double seconds;
    TInput input;
    // Sample c of frame i, before the input's rounding.
    double (*signal)(std::size_t i, unsigned c, std::uint32_t rate);
};

// The result lies in [-1, 1): the shift by 11 leaves 53 bits, which a double holds exactly, and
// the division by 2^53 brings them to [0, 1). Since it depends on i and c alone, the chunk sizes
// in Measure can't change the signal.
double Noise(std::size_t i, unsigned c) {
    // A cheap hash, so a sample needs no state.
    std::uint64_t x = (i * 0x9E3779B97F4A7C15ull) ^ (c * 0xC2B2AE3D27D4EB4Full);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<double>(x >> 11) / 9007199254740992.0 * 2 - 1;
}

// Music-like: bass near the high pass's corner, a tone where the shelf rises,
// noise, and a level that swells so the relative gate drops some blocks.
double Music(std::size_t i, unsigned c, std::uint32_t rate) {
    const double t = static_cast<double>(i) / rate;
    // Runs from 0.15 at t = 0 up to 1 at t = 1.55 s and back, once every 3.1 s.
    const double swell = 0.15 + 0.85 * std::pow(std::sin(M_PI * t / 3.1), 2);
    // The amplitudes add up to 0.65 at most, so Music itself never reaches the clamp in Measure,
    // while Clipped triples it to as much as 1.95 and does. Bass pitch, tone phase and noise
    // depend on c, so no two channels carry the same samples.
    return swell * (0.35 * std::sin(2 * M_PI * (41.0 + 3 * c) * t) + 0.2 * std::sin(2 * M_PI * 2500.0 * t + c) +
                    0.1 * Noise(i, c));
}
// Below the high pass's corner and with a large offset, where the float
// filter's poles and its segments' warm-up matter most.
double Rumble(std::size_t i, unsigned c, std::uint32_t rate) {
    const double t = static_cast<double>(i) / rate;
    // Peaks near 0.92, so the offset and the sine pass through unclipped.
    return 0.4 + 0.5 * std::sin(2 * M_PI * 25.0 * t) + 0.02 * Noise(i, c);
}
double Silence(std::size_t, unsigned, std::uint32_t) { return 0; }
double Clipped(std::size_t i, unsigned c, std::uint32_t rate) { return 3 * Music(i, c, rate); }
// About -80 LUFS: under the absolute gate.
double Whisper(std::size_t i, unsigned c, std::uint32_t rate) { return 1e-4 * Music(i, c, rate); }
// Loud then near silence: the quiet part's blocks fall to the gates, not its noise.
double LoudThenQuiet(std::size_t i, unsigned c, std::uint32_t rate) {
    // The first two seconds are Music. After them the noise peaks at 0.003, about -50 dB below
    // full scale.
    return i < rate * 2 ? Music(i, c, rate) : 3e-3 * Noise(i, c);
}

const TCase kCases[] = {
    {"stereo 44.1k", 44100, 2, 0, 7.3, TInput::Int16, Music},
    {"mono 8k", 8000, 1, 0, 4.0, TInput::Int16, Music},
    {"stereo 22.05k 24-bit", 22050, 2, 0, 3.0, TInput::Int24, Music},
    {"stereo 48k float", 48000, 2, 0, 5.0, TInput::Float, Music},
    {"5.1 48k", 48000, 6, 0x3F, 3.0, TInput::Int16, Music},
    {"7.1 side 96k 24-bit", 96000, 8, 0x63F, 2.5, TInput::Int24, Music},
    {"quad 32k", 32000, 4, 0x33, 2.0, TInput::Float, Music},
    {"stereo 192k float", 192000, 2, 0, 4.0, TInput::Float, Music},
    {"stereo 176.4k 32-bit", 176400, 2, 0, 2.0, TInput::Int32, Music},
    {"rumble 192k", 192000, 1, 0, 3.5, TInput::Float, Rumble},
    {"rumble 44.1k", 44100, 2, 0, 3.5, TInput::Int16, Rumble},
    {"silence", 44100, 2, 0, 2.0, TInput::Int16, Silence},
    {"shorter than a block", 44100, 2, 0, 0.39, TInput::Int16, Music},
    {"one block", 44100, 2, 0, 0.41, TInput::Int16, Music},
    {"clipped", 44100, 2, 0, 2.0, TInput::Int16, Clipped},
    {"under the absolute gate", 48000, 2, 0, 2.0, TInput::Float, Whisper},
    {"loud then quiet", 88200, 2, 0, 5.0, TInput::Int24, LoudThenQuiet},
};

// Speakers of a mask as libebur128 names them.
std::vector<int> Speakers(unsigned channels, std::uint32_t mask) {
    // Walks the bits upwards, as a WAV channel mask orders its channels. 0x3F gives left, right,
    // centre, unused (the LFE, which loudness leaves out), left surround, right surround. 0x63F
    // adds a second surround pair from bits 0x200 and 0x400. A mask with fewer bits than channels
    // gives a shorter list, and Measure then leaves the other channels at the library's default.
    std::vector<int> out;
    for (std::uint32_t bit = 1; bit <= 0x20000 && out.size() < channels; bit <<= 1) {
        if (!(mask & bit)) continue;
        if (bit == 0x1) out.push_back(EBUR128_LEFT);
        else if (bit == 0x2) out.push_back(EBUR128_RIGHT);
        else if (bit == 0x8) out.push_back(EBUR128_UNUSED);
        else if (bit == 0x10 || bit == 0x200) out.push_back(EBUR128_LEFT_SURROUND);
        else if (bit == 0x20 || bit == 0x400) out.push_back(EBUR128_RIGHT_SURROUND);
        else out.push_back(EBUR128_CENTER);
    }
    return out;
}

// Holds both meters of one case and releases the libebur128 state when it goes. The destructor and
// the unique_ptr leave it neither movable nor copyable, so a vector of these must get its full
// size at construction and be filled in place.
struct TMeasured {
    std::unique_ptr<TLoudnessMeter> meter;
    ebur128_state* reference = nullptr;
    ~TMeasured() { ebur128_destroy(&reference); }
};

// Both measures over the case's samples, fed in chunks of odd sizes.
void Measure(const TCase& k, TMeasured& m) {
    m.meter = std::make_unique<TLoudnessMeter>(k.channels, k.rate);
    m.meter->SetChannelMask(k.mask);
    // The sample peak mode is needed besides the integrated one, or ebur128_sample_peak has
    // nothing to report.
    m.reference = ebur128_init(k.channels, k.rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    ASSERT_NE(m.reference, nullptr);
    if (k.mask) {
        const std::vector<int> speakers = Speakers(k.channels, k.mask);
        for (unsigned c = 0; c < speakers.size(); ++c) ebur128_set_channel(m.reference, c, speakers[c]);
    }
    const auto frames = static_cast<std::size_t>(k.seconds * k.rate);
    // A fixed seed per rate and channel count makes the chunk sizes the same in each run, so a
    // failure can be repeated.
    std::mt19937 sizes(k.rate + k.channels);
    for (std::size_t at = 0; at < frames;) {
        // Between 1 and 9000 frames, cut to what is left, so chunk ends fall at arbitrary places
        // within the gating blocks.
        const std::size_t n = std::min<std::size_t>(frames - at, 1 + sizes() % 9000);
        std::vector<float> asFloat(n * k.channels);
        std::vector<std::int16_t> s16(asFloat.size());
        std::vector<std::int32_t> s32(asFloat.size());
        for (std::size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < k.channels; ++c) {
                const std::size_t j = i * k.channels + c;
                // The frame index counts from the start of the signal, not of the chunk, so the
                // signal goes on smoothly across chunks.
                const double v = std::clamp(k.signal(at + i, c, k.rate), -1.0, 1.0);
                if (k.input == TInput::Int16) {
                    // Full scale needs the second clamp: 1.0 * 32768 is 32768, one more than an
                    // int16 holds, and becomes 32767. The reference's float is made from the
                    // rounded integer, so both meters see the same value.
                    s16[j] = static_cast<std::int16_t>(std::clamp(std::lround(v * 32768), -32768L, 32767L));
                    asFloat[j] = s16[j] / 32768.0f;
                } else if (k.input == TInput::Int24) {
                    s32[j] = static_cast<std::int32_t>(std::clamp(std::lround(v * 8388608), -8388608L, 8388607L));
                    // Exact, as a float's 24-bit significand holds any 24-bit sample.
                    asFloat[j] = static_cast<float>(s32[j]) / 8388608.0f;
                } else if (k.input == TInput::Int32) {
                    s32[j] = static_cast<std::int32_t>(std::clamp(std::llround(v * 2147483648.0), -2147483648LL,
                                                                  2147483647LL));
                    // Here the conversion rounds: a float keeps 24 significant bits, so the
                    // reference gets rounded samples while the meter gets the full integers.
                    asFloat[j] = static_cast<float>(s32[j]) / 2147483648.0f;
                } else {
                    asFloat[j] = static_cast<float>(v);
                }
            }
        // Counts are in frames, not samples. The 24-bit values sit unshifted in their int32, so
        // the bit count has to go with them.
        if (k.input == TInput::Int16) m.meter->Add(s16.data(), n);
        else if (k.input == TInput::Int24) m.meter->Add(s32.data(), n, 24);
        else if (k.input == TInput::Int32) m.meter->Add(s32.data(), n, 32);
        else m.meter->Add(asFloat.data(), n);
        ASSERT_EQ(ebur128_add_frames_float(m.reference, asFloat.data(), n), EBUR128_SUCCESS);
        at += n;
    }
    // Comes after the last chunk and before the test reads Loudness or Peak.
    m.meter->End();
}

// Silence, or a signal with every block gated out, makes libebur128 report minus infinity. That
// becomes an empty optional, the form in which the meter says that there is no loudness.
std::optional<double> ReferenceLoudness(std::vector<ebur128_state*> states) {
    double lufs = 0;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS ||
        !std::isfinite(lufs))
        return std::nullopt;
    return lufs;
}

// libebur128 keeps a peak per channel, so the largest is taken to compare with the meter's single
// one.
double ReferencePeak(ebur128_state* state, unsigned channels) {
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_sample_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    return peak;
}

// The vector code and the plain code the meter falls back on.
class LoudnessReference : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { UsePlainLoudnessCode(GetParam()); }
    // The switch is set through a free function and outlasts the fixture, so it is put back for
    // the tests that follow.
    void TearDown() override { UsePlainLoudnessCode(false); }
};

TEST_P(LoudnessReference, TracksAndAnAlbumMatchLibebur128) {
    // All states stay alive until the end, because the album is computed from the same meters
    // after the loop.
    std::vector<TMeasured> measured(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const TCase& k = kCases[i];
        SCOPED_TRACE(k.name);
        Measure(k, measured[i]);
        const auto ours = measured[i].meter->Loudness();
        const auto theirs = ReferenceLoudness({measured[i].reference});
        // Must hold before the comparison below, which dereferences both.
        ASSERT_EQ(ours.has_value(), theirs.has_value());
        if (ours) {
            EXPECT_NEAR(*ours, *theirs, 0.01);
        }
        // Compared exactly, without a tolerance: the peak is of the samples themselves, with no
        // filter in between.
        EXPECT_EQ(measured[i].meter->Peak(), ReferencePeak(measured[i].reference, k.channels));
    }
    // An album of the stereo 44.1 kHz tracks, gated together.
    std::vector<const TLoudnessMeter*> ours;
    // Six cases qualify, among them the silent one and the one shorter than a block, so tracks
    // without a loudness of their own are part of the album too.
    std::vector<ebur128_state*> theirs;
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        if (kCases[i].rate == 44100 && kCases[i].channels == 2) {
            ours.push_back(measured[i].meter.get());
            theirs.push_back(measured[i].reference);
        }
    const auto album = TLoudnessMeter::Loudness(ours);
    const auto reference = ReferenceLoudness(theirs);
    ASSERT_TRUE(album && reference);
    EXPECT_NEAR(*album, *reference, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Code, LoudnessReference, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Vector"; });

TEST(LoudnessMeter, RefusesWhatItCannotMeasure) {
    EXPECT_THROW(TLoudnessMeter(0, 44100), Exception);
    EXPECT_THROW(TLoudnessMeter(2, 0), Exception);
    EXPECT_NO_THROW(TLoudnessMeter(8, 8000));
}

}  // namespace
}  // namespace vac
