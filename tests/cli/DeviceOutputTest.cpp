// vantle-encode's output for a device: FLAC at 16 bits and a highest sample
// rate, by the real program from a 24-bit 96 kHz FLAC written here; the
// files are read back by libsndfile (FLAC, Vorbis, Opus) and libmpg123 (MP3).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

const std::string kProgram = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";
constexpr int kRate = 96000;
constexpr sf_count_t kFrames = kRate + 333;  // an odd count: half of it is no whole frame
constexpr double kToneLevel = 0.5;           // -6 dBFS
constexpr double kToneHz = 1000;

struct Pcm {
    int rate = 0, channels = 0, subformat = 0;
    std::vector<int> samples;  // left-aligned 32-bit, as libsndfile gives them
    sf_count_t Frames() const { return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0; }
};

Pcm Read(const std::string& path) {
    Pcm p;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return p;
    p.rate = info.samplerate;
    p.channels = info.channels;
    p.subformat = info.format & SF_FORMAT_SUBMASK;
    std::vector<int> buf(4096 * static_cast<std::size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_int(f, buf.data(), 4096)) > 0;)
        p.samples.insert(p.samples.end(), buf.begin(), buf.begin() + n * info.channels);
    sf_close(f);
    return p;
}

// A 1 kHz tone with quiet noise in it, so every one of the 24 bits is used;
// a 24-bit FLAC file, or a float WAV file of the same samples.
void WriteSource(const std::string& path, int format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-2000, 2000);  // in 24-bit steps
    std::vector<double> frames(static_cast<std::size_t>(kFrames) * 2);
    for (sf_count_t i = 0; i < kFrames; ++i) {
        const double v = kToneLevel * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(i) / kRate);
        for (int c = 0; c < 2; ++c) frames[static_cast<std::size_t>(i * 2 + c)] = v + noise(random) / 8388608.0;
    }
    ASSERT_EQ(sf_writef_double(f, frames.data(), kFrames), kFrames);
    sf_close(f);
}

double Rms(const std::vector<int>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from)) / 2147483648.0;
}

// Upward zero crossings of the left channel, per second.
double Frequency(const Pcm& p) {
    int crossings = 0;
    for (sf_count_t i = 1; i < p.Frames(); ++i)
        if (p.samples[static_cast<std::size_t>((i - 1) * p.channels)] < 0 && p.samples[static_cast<std::size_t>(i * p.channels)] >= 0)
            ++crossings;
    return crossings * double(p.rate) / static_cast<double>(p.Frames());
}

// The mean and RMS of a - b, in steps of the 16-bit scale.
struct ErrorStats {
    double mean = 0, rms = 0;
};
ErrorStats Error16(const std::vector<int>& a, const std::vector<int>& b) {
    double sum = 0, squares = 0;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double e = (double(a[i]) - b[i]) / 65536.0;
        sum += e;
        squares += e * e;
    }
    return {sum / static_cast<double>(n), std::sqrt(squares / static_cast<double>(n))};
}

class DeviceOutputTest : public ::testing::Test {
protected:
    void SetUp() override { WriteSource(dir.File("src.flac")); }
    // Converts the source with `args` into the folder `out`; the file written.
    std::string Convert(const std::string& out, std::vector<std::string> args, const char* extension = ".flac") {
        args.insert(args.begin(), kProgram);
        for (const char* a : {"-o", out.c_str(), "--replaygain", "off", "src.flac"}) args.emplace_back(a);
        const test::ProcessResult r = test::RunProcess(args, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.File(out + "/src" + extension);
    }
    test::TempDir dir;
    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
};

TEST_F(DeviceOutputTest, SixteenBitsAtMost48kHzKeepsTheToneWithDitherAtItsLevel) {
    const Pcm source = Read(dir.File("src.flac"));
    ASSERT_EQ(source.Frames(), kFrames);
    const Pcm small = Read(Convert("small", {"--format", "flac", "--bits", "16", "--max-rate", "48000"}));
    EXPECT_EQ(small.rate, 48000);
    EXPECT_EQ(small.subformat, SF_FORMAT_PCM_16);
    EXPECT_EQ(small.channels, 2);
    // The resampler's length: the source's scaled, within one frame.
    EXPECT_NEAR(static_cast<double>(small.Frames()), kFrames * 48000.0 / kRate, 1.0);
    // The tone's level (within 0.05 dB) and frequency are kept; the ends, where the filter starts and stops, left out.
    const std::size_t skip = 2000;
    const double level = Rms(small.samples, skip, small.samples.size() - skip),
                 sourceLevel = Rms(source.samples, 2 * skip, source.samples.size() - 2 * skip);
    EXPECT_NEAR(20 * std::log10(level / sourceLevel), 0.0, 0.05);
    EXPECT_NEAR(Frequency(small), kToneHz, 2.0);

    // The same resampling at 24 bits differs from it by the dither alone:
    // TPDF noise of ±1 step plus the rounding is 1/6 + 1/12 = 1/4 step², an
    // RMS of half a step (-96.3 dBFS), centred on 0. Plain rounding would be
    // 0.29 of a step, truncation centred on -0.5.
    const Pcm wide = Read(Convert("wide", {"--format", "flac", "--max-rate", "48000"}));
    EXPECT_EQ(wide.subformat, SF_FORMAT_PCM_24);
    ASSERT_EQ(wide.samples.size(), small.samples.size());
    const ErrorStats e = Error16(small.samples, wide.samples);
    EXPECT_NEAR(e.mean, 0.0, 0.01);
    EXPECT_NEAR(e.rms, 0.5, 0.02);
    EXPECT_NEAR(20 * std::log10(e.rms / 32768), -96.3, 0.4);

    // A second run writes the same samples: the noise has a fixed seed.
    EXPECT_EQ(Read(Convert("again", {"--format", "flac", "--bits", "16", "--max-rate", "48000"})).samples, small.samples);
}

TEST_F(DeviceOutputTest, SixteenBitsAtTheSourcesRateIsTheSourceWithDither) {
    const Pcm source = Read(dir.File("src.flac"));
    const Pcm narrowed = Read(Convert("n", {"--format", "flac", "--bits", "16"}));
    EXPECT_EQ(narrowed.rate, kRate);
    EXPECT_EQ(narrowed.subformat, SF_FORMAT_PCM_16);
    ASSERT_EQ(narrowed.Frames(), kFrames);
    const ErrorStats e = Error16(narrowed.samples, source.samples);
    EXPECT_NEAR(e.mean, 0.0, 0.01);
    EXPECT_NEAR(e.rms, 0.5, 0.02);
    // "As the source" is the source, bit for bit.
    const Pcm kept = Read(Convert("k", {"--format", "flac", "--bits", "keep", "--max-rate", "keep"}));
    EXPECT_EQ(kept.rate, kRate);
    EXPECT_EQ(kept.subformat, SF_FORMAT_PCM_24);
    EXPECT_EQ(kept.samples, source.samples);
}

// Float sources (a float WAV; the lossy decoders give float too) keep 24
// bits through the resampler and are dithered from there.
TEST_F(DeviceOutputTest, FloatSourcesAreDitheredAndKeep24BitsThroughTheResampler) {
    WriteSource(dir.File("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::rename(dir.File("float.wav").c_str(), dir.File("src.flac").c_str());  // chosen by content, not by name
    // The 24 bits FLAC keeps of float at the source's rate, and at 48 kHz.
    const Pcm source = Read(Convert("k", {"--format", "flac"}));
    EXPECT_EQ(source.subformat, SF_FORMAT_PCM_24);
    const Pcm wide = Read(Convert("w", {"--format", "flac", "--max-rate", "48000"}));
    EXPECT_EQ(wide.rate, 48000);
    EXPECT_EQ(wide.subformat, SF_FORMAT_PCM_24);
    const Pcm small = Read(Convert("s", {"--format", "flac", "--bits", "16", "--max-rate", "48000"}));
    EXPECT_EQ(small.subformat, SF_FORMAT_PCM_16);
    ASSERT_EQ(small.samples.size(), wide.samples.size());
    ErrorStats e = Error16(small.samples, wide.samples);
    EXPECT_NEAR(e.mean, 0.0, 0.01);
    EXPECT_NEAR(e.rms, 0.5, 0.02);
    const Pcm narrowed = Read(Convert("n", {"--format", "flac", "--bits", "16"}));
    EXPECT_EQ(narrowed.rate, kRate);
    EXPECT_EQ(narrowed.subformat, SF_FORMAT_PCM_16);
    e = Error16(narrowed.samples, source.samples);
    EXPECT_NEAR(e.mean, 0.0, 0.01);
    EXPECT_NEAR(e.rms, 0.5, 0.02);
}

TEST_F(DeviceOutputTest, SixteenBitSourcesGetNoDither) {
    // A 16-bit copy of the source, resampled at 16 bits either way.
    const Pcm sixteen = Read(Convert("s", {"--format", "flac", "--bits", "16"}));
    ASSERT_EQ(sixteen.subformat, SF_FORMAT_PCM_16);
    std::rename(dir.File("s/src.flac").c_str(), dir.File("src.flac").c_str());
    const Pcm a = Read(Convert("a", {"--format", "flac", "--bits", "16", "--max-rate", "44100"}));
    const Pcm b = Read(Convert("b", {"--format", "flac", "--max-rate", "44100"}));
    EXPECT_EQ(a.rate, 44100);
    EXPECT_EQ(a.subformat, SF_FORMAT_PCM_16);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(Read(Convert("c", {"--format", "flac", "--bits", "16"})).samples, sixteen.samples);
}

// Every value of the two settings, into every format they touch.
TEST_F(DeviceOutputTest, EveryOfferedValueConverts) {
    const struct {
        std::vector<std::string> args;
        const char* extension;
        int rate;        // of the file written
        int subformat;   // FLAC's depth; 0 for the lossy formats
    } cases[] = {
        {{"--format", "flac"}, ".flac", 96000, SF_FORMAT_PCM_24},
        {{"--format", "flac", "--max-rate", "48000"}, ".flac", 48000, SF_FORMAT_PCM_24},
        {{"--format", "flac", "--max-rate", "44100"}, ".flac", 44100, SF_FORMAT_PCM_24},
        {{"--format", "flac", "--bits", "16"}, ".flac", 96000, SF_FORMAT_PCM_16},
        {{"--format", "flac", "--bits", "16", "--max-rate", "48000"}, ".flac", 48000, SF_FORMAT_PCM_16},
        {{"--format", "flac", "--bits", "16", "--max-rate", "44100"}, ".flac", 44100, SF_FORMAT_PCM_16},
        {{"--format", "vorbis"}, ".ogg", 96000, 0},
        {{"--format", "vorbis", "--max-rate", "48000"}, ".ogg", 48000, 0},
        {{"--format", "vorbis", "--max-rate", "44100"}, ".ogg", 44100, 0},
        // Opus is 48 kHz inside whatever the setting says.
        {{"--format", "opus", "--max-rate", "44100"}, ".opus", 48000, 0},
        {{"--format", "opus"}, ".opus", 48000, 0},
        // MP3: the highest of its rates not above the setting.
        {{"--max-rate", "44100"}, ".mp3", 44100, 0},
        {{"--max-rate", "48000"}, ".mp3", 44100, 0},  // lame's own choice for 96 kHz stays
        {{"--encoder", "fhg"}, ".mp3", 48000, 0},
        {{"--encoder", "fhg", "--max-rate", "44100"}, ".mp3", 44100, 0},
        {{"--encoder", "fhg", "--max-rate", "48000"}, ".mp3", 48000, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const std::string path = Convert("out" + std::to_string(n++), c.args, c.extension);
        const double frames = std::round(kFrames * double(c.rate) / kRate);
        if (std::string(c.extension) == ".mp3") {
            EXPECT_TRUE(test::Mp3LengthIs(path, frames, 1));
            continue;
        }
        const Pcm p = Read(path);
        EXPECT_EQ(p.rate, c.rate);
        EXPECT_EQ(p.channels, 2);
        if (c.subformat) {
            EXPECT_EQ(p.subformat, c.subformat);
        }
        EXPECT_NEAR(static_cast<double>(p.Frames()), frames, c.rate == kRate ? 0.0 : 1.0);
    }
}

TEST_F(DeviceOutputTest, TheDryRunTellsTheRateAndDepth) {
    const test::ProcessResult r = test::RunProcess(
        {kProgram, "--dry-run", "-o", "out", "--format", "flac", "--bits", "16", "--max-rate", "44100", "src.flac"}, dir.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("sample rate: 44100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bit depth: 16 (dithered)\n"), std::string::npos) << r.out;
}

TEST_F(DeviceOutputTest, SettingsOutOfTheirRangeAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--format", "flac", "--bits", "24"}, "--bits takes one of 16, keep, not '24'"},
        {{"--format", "vorbis", "--bits", "16"}, "--bits is for --format flac: the lossy formats have no bit depth"},
        {{"--max-rate", "32000"}, "--max-rate takes one of 48000, 44100, keep, not '32000'"},
        {{"--encoder", "fhg", "--rate", "48000", "--max-rate", "44100"}, "--rate 48000 is above --max-rate 44100"},
        {{"--decode", "--max-rate", "44100"}, "--decode writes WAV files: --max-rate is for encoded files"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kProgram);
        args.emplace_back("src.flac");
        const test::ProcessResult r = test::RunProcess(args, dir.Path());
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace vac
