// Every MP3 setting that vantle-encode's help and the encoder options offer,
// converted by the real program from a mono, a stereo and a 5.1 source (mixed
// down to stereo): each file converts, mp3val finds nothing
// wrong, and libmpg123 and ffmpeg decode it to the source's exact length, by
// the header frame that opens every stream (of a larger bit rate than the
// stream's where the stream's frame cannot hold it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "encoders/FormatText.h"
#include "encoders/Mp3Formats.h"

namespace vac {
namespace {

const std::string kProgram = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";
constexpr std::size_t kDecodedDelay = 576 + 529;  // the encoder's delay and the decoder's
constexpr std::uint32_t kAllRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Whether a frame at a constant bit rate holds the header frame: 4 header
// bytes, the side information (2 more with a CRC) and the 156 bytes of the
// Xing/Info header with its LAME extension. Where it does not, the header
// frame has a bit rate of its own.
bool HeaderFits(std::uint32_t rate, unsigned kbps, bool mono, bool crc) {
    const bool mpeg1 = rate >= 32000;
    const unsigned side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::uint64_t frameBytes = (mpeg1 ? 144000ull : 72000ull) * kbps / rate;
    return frameBytes >= 4 + side + (crc ? 2 : 0) + 156;
}

struct Source {
    std::string name;
    unsigned channels;
    std::uint32_t rate;
    std::size_t frames;
};

// What one output must be.
struct Expected {
    std::string path;
    std::uint32_t inRate, outRate;
    std::size_t inFrames;
    int mode;       // frame header mode: 0 stereo, 1 joint, 3 mono
    unsigned kbps;  // 0: VBR
    bool crc;
    bool ownRate;  // the header frame has a larger bit rate than the stream's
};

// Sample frames ffmpeg decodes from `path` (which honours the LAME tag's
// delay and padding), for each path, a few decoders at a time.
std::vector<double> FfmpegFrames(const std::vector<Expected>& files) {
    std::vector<double> frames(files.size(), -1);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            const test::ProcessResult r =
                test::RunProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", files[i].path, "-f", "s16le", "-"});
            const double channels = files[i].mode == 3 ? 1 : 2;
            if (r.exitCode == 0) frames[i] = static_cast<double>(r.out.size()) / (2 * channels);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    return frames;
}

// The MPEG frames of a tagged MP3 file (ID3v2 before, ID3v1 after).
test::Bytes MpegData(const std::string& path) {
    test::Bytes data = test::ReadBytes(path);
    if (data.size() >= 128 && std::equal(data.end() - 128, data.end() - 125, "TAG")) data.resize(data.size() - 128);
    data.erase(data.begin(), data.begin() + static_cast<long>(std::min(test::Id3v2Size(data), data.size())));
    return data;
}

void CheckOutput(const Expected& e, double ffmpegFrames) {
    SCOPED_TRACE(e.path);
    const test::Bytes mpeg = MpegData(e.path);
    bool complete = false;
    const auto frames = test::WalkFrames(mpeg, &complete);
    ASSERT_TRUE(complete);
    ASSERT_GT(frames.size(), 2u);
    for (const auto& f : frames) {
        ASSERT_EQ(f.rate, static_cast<int>(e.outRate));
        ASSERT_EQ(f.mode, e.mode);
        ASSERT_EQ(f.crc, e.crc);
    }
    if (e.kbps) {
        for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i].bitrateKbps, static_cast<int>(e.kbps));
        if (e.ownRate) {
            EXPECT_GT(frames[0].bitrateKbps, static_cast<int>(e.kbps));
        } else {
            EXPECT_EQ(frames[0].bitrateKbps, static_cast<int>(e.kbps));
        }
    }
    const auto tag = test::ReadVbrTag(mpeg, frames[0]);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->frames.value_or(0), frames.size() - 1);
    EXPECT_EQ(tag->bytes.value_or(0), mpeg.size());

    // Resampled, the length is the source's scaled to the output rate.
    const double outFrames = std::round(static_cast<double>(e.inFrames) * e.outRate / e.inRate);
    const double tolerance = e.inRate == e.outRate ? 0 : 1;
    EXPECT_TRUE(test::Mp3LengthIs(e.path, outFrames, tolerance));
    EXPECT_NEAR(ffmpegFrames, outFrames, tolerance) << "ffmpeg";
}

void CheckOutputs(const std::vector<Expected>& expected) {
    const std::vector<double> ffmpeg = FfmpegFrames(expected);
    for (std::size_t i = 0; i < expected.size(); ++i) CheckOutput(expected[i], ffmpeg[i]);
}

class OfferedSettingsTest : public ::testing::Test {
protected:
    OfferedSettingsTest() {
        for (std::uint32_t rate : kAllRates)
            for (unsigned channels : {1u, 2u, 6u}) {
                // Enough frames for mp3val, and for ffmpeg to take the header
                // frame's byte count beside the 128 bytes of the ID3v1 tag
                // (a sixteenth off, it takes the file for two); not a whole
                // number of frames or chunks.
                const std::size_t frames = (rate >= 32000 ? 1152 * 48 : 576 * 96) + 77;
                Source s{(channels == 1 ? "mo" : channels == 2 ? "st" : "su") + std::to_string(rate), channels, rate, frames};
                test::WriteBytes(dir.File(s.name + ".wav"),
                                 test::PcmWav({16, channels, rate}, test::ToBytes(test::Sweep(static_cast<int>(channels),
                                                                                            static_cast<int>(rate), s.frames))));
                sources[s.name] = s;
            }
    }

    // One run of the program: `names` converted into `folder` with `args`.
    struct Run {
        std::string folder;
        std::vector<std::string> args;
        std::vector<std::string> names;
        std::vector<std::string> outputs;
        test::ProcessResult result;
    };
    // Adds a run; the files it will write.
    std::vector<std::string> Add(const std::string& folder, const std::vector<std::string>& args,
                                 const std::vector<std::string>& names) {
        Run r{folder, args, names, {}, {}};
        for (const std::string& n : names) r.outputs.push_back(dir.File(folder + "/" + n + ".mp3"));
        runs.push_back(r);
        return r.outputs;
    }
    // Runs them a few at a time: each is short, and mostly waits on the machine.
    void RunAll(int exitCode = 0) {
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next++) < runs.size();) {
                Run& r = runs[i];
                std::vector<std::string> argv = {kProgram, "-j", "1", "-o", r.folder};
                argv.insert(argv.end(), r.args.begin(), r.args.end());
                for (const std::string& n : r.names) argv.push_back(n + ".wav");
                r.result = test::RunProcess(argv, dir.Path());
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
        for (const Run& r : runs) EXPECT_EQ(r.result.exitCode, exitCode) << r.folder << ": " << r.result.err;
    }

    std::vector<Run> runs;
    test::TempDir dir;
    std::map<std::string, Source> sources;
    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
};

struct Mode {
    const char* name;
    std::vector<std::string> args;
    int headerMode;  // of a stereo source
    bool crc;
};
const Mode kModes[] = {{"stereo", {"--mode", "stereo"}, 0, false},
                       {"joint", {"--mode", "joint"}, 1, false},
                       {"mono", {"--mode", "mono"}, 3, false},
                       {"crc", {"--mode", "stereo", "--crc"}, 0, true}};

// Each constant bit rate the help offers, at every rate that carries it, in
// every mode, from both encoders. The lame encoder writes 32, 44.1 and 48
// kHz; the fhg encoder every MP3 rate (a source keeps its rate).
TEST_F(OfferedSettingsTest, EveryConstantBitRateConverts) {
    std::vector<Expected> expected;
    std::set<std::tuple<std::uint32_t, unsigned, bool>> fhgCovered;  // rate, kbps, mono
    std::set<unsigned> allKbps;
    for (std::uint32_t rate : kAllRates)
        for (unsigned kbps : Mp3BitratesFor(rate)) allKbps.insert(kbps);
    for (const char* encoder : {"lame", "fhg"})
        for (unsigned kbps : allKbps)
            for (const Mode& mode : kModes) {
                std::vector<std::string> names;
                for (std::uint32_t rate : kAllRates) {
                    const bool lameRate = rate >= 32000;
                    if ((encoder == std::string("lame") && !lameRate) || !IsMp3BitrateFor(kbps, rate)) continue;
                    names.push_back("st" + std::to_string(rate));
                    // A 5.1 source is mixed down to stereo first: the same MP3 settings.
                    names.push_back("su" + std::to_string(rate));
                    // A mono source is written in mono whatever the mode.
                    if (mode.headerMode == 3) names.push_back("mo" + std::to_string(rate));
                }
                if (names.empty()) continue;
                std::vector<std::string> args = mode.args;
                args.insert(args.end(), {"--encoder", encoder, "-b", std::to_string(kbps)});
                const std::string folder = std::string(encoder) + "-" + std::to_string(kbps) + "-" + mode.name;
                const auto outputs = Add(folder, args, names);
                for (std::size_t i = 0; i < names.size(); ++i) {
                    const Source& s = sources[names[i]];
                    const bool mono = mode.headerMode == 3;
                    expected.push_back({outputs[i], s.rate, s.rate, s.frames, mode.headerMode, kbps, mode.crc,
                                        !HeaderFits(s.rate, kbps, mono, mode.crc)});
                    if (encoder == std::string("fhg")) fhgCovered.insert({s.rate, kbps, mono});
                }
            }
    RunAll();
    CheckOutputs(expected);
    std::vector<std::string> paths;
    std::size_t ownRate = 0;
    for (const Expected& e : expected) {
        paths.push_back(e.path);
        ownRate += e.ownRate ? 1 : 0;
    }
    EXPECT_GT(ownRate, 0u);
    EXPECT_EQ(test::Mp3valProblems(paths), std::vector<std::string>{});

    // The options dialog offers nothing the table did not convert (the lame
    // encoder takes its formats at 44.1 kHz when it lacks the rate).
    for (const std::string& in : InFormatEntries())
        for (const std::string& text : OutFormatEntries(InFormatRate(in))) {
            const auto f = ParseFormatText(text);
            ASSERT_TRUE(f) << text;
            EXPECT_TRUE(fhgCovered.count({f->rate, f->bitrate, !f->stereo})) << text;
            EXPECT_TRUE(IsMp3BitrateFor(f->bitrate, f->rate >= 32000 ? f->rate : 44100)) << text;
        }
}

// A bit rate the source's rate does not carry (MPEG lacks it) fails that
// file before anything is written, naming the bit rates the rate takes.
TEST_F(OfferedSettingsTest, BitRateTheRateLacksFailsClearly) {
    std::set<unsigned> allKbps;
    for (std::uint32_t rate : kAllRates)
        for (unsigned kbps : Mp3BitratesFor(rate)) allKbps.insert(kbps);
    std::map<std::size_t, std::vector<std::uint32_t>> lacking;  // run, rates
    for (unsigned kbps : allKbps) {
        std::vector<std::string> names;
        for (std::uint32_t rate : kAllRates)
            if (!IsMp3BitrateFor(kbps, rate)) {
                names.push_back("st" + std::to_string(rate));
                lacking[runs.size()].push_back(rate);
            }
        if (!names.empty()) Add("lacks-" + std::to_string(kbps), {"--encoder", "fhg", "-b", std::to_string(kbps)}, names);
    }
    ASSERT_FALSE(runs.empty());
    RunAll(1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        for (std::size_t k = 0; k < r.names.size(); ++k) {
            const std::uint32_t rate = lacking[i][k];
            const std::string said = r.names[k] + ".wav: the encoder cannot write " + r.args[3] + " kbit/s at " +
                                     std::to_string(rate) + " Hz; at that rate it takes " + Mp3BitrateList(rate) +
                                     " kbit/s\n";
            EXPECT_NE(r.result.err.find(said), std::string::npos) << said << r.result.err;
            EXPECT_FALSE(std::filesystem::exists(r.outputs[k])) << r.outputs[k];
        }
    }
}

// The dialog's routes from one rate to another (the fhg encoder resamples),
// at the lowest bit rate it offers there, where the header frame needs a
// frame of its own.
TEST_F(OfferedSettingsTest, ResampledRoutesConvert) {
    std::vector<Expected> expected;
    std::vector<std::string> paths;
    for (const std::string& in : InFormatEntries()) {
        const std::uint32_t inRate = InFormatRate(in);
        std::set<std::uint32_t> outRates;
        for (const std::string& text : OutFormatEntries(inRate))
            if (FormatRate(text) != inRate) outRates.insert(*FormatRate(text));
        for (std::uint32_t out : outRates) {
            const std::string folder = "route-" + std::to_string(inRate) + "-" + std::to_string(out);
            const std::vector<std::string> names = {"st" + std::to_string(inRate), "su" + std::to_string(inRate)};
            const auto outputs = Add(folder, {"--encoder", "fhg", "--rate", std::to_string(out), "-b", "32"}, names);
            for (std::size_t i = 0; i < names.size(); ++i)
                expected.push_back({outputs[i], inRate, out, sources[names[i]].frames, 0, 32, false,
                                    !HeaderFits(out, 32, false, false)});
        }
    }
    ASSERT_FALSE(expected.empty());
    RunAll();
    CheckOutputs(expected);
    for (const Expected& e : expected) paths.push_back(e.path);
    EXPECT_EQ(test::Mp3valProblems(paths), std::vector<std::string>{});
}

// Every VBR quality at 32, 44.1 and 48 kHz. The fhg encoder takes 0 and 10
// as VBR off (a constant 128 kbit/s). --info gives each VBR file's average
// bit rate, over its audio frames and the time they play.
TEST_F(OfferedSettingsTest, EveryVbrQualityConvertsAndShowsItsAverageBitRate) {
    std::vector<Expected> expected;
    for (const char* encoder : {"lame", "fhg"})
        for (int q = 0; q <= 10; ++q) {
            const std::vector<std::string> names = {"st32000", "st44100", "st48000", "mo44100", "su44100"};
            const bool vbr = encoder == std::string("lame") || (q != 0 && q != 10);
            const std::string folder = std::string(encoder) + "-vbr" + std::to_string(q);
            const auto outputs = Add(folder, {"--encoder", encoder, "--vbr", std::to_string(q)}, names);
            for (std::size_t i = 0; i < names.size(); ++i) {
                const Source& s = sources[names[i]];
                expected.push_back({outputs[i], s.rate, s.rate, s.frames, s.channels == 1 ? 3 : 0, vbr ? 0u : 128u,
                                    false, false});
            }
        }
    RunAll();
    CheckOutputs(expected);
    std::vector<std::string> args = {kProgram, "--info"}, paths;
    for (const Expected& e : expected) {
        paths.push_back(e.path);
        args.push_back(e.path);
    }
    EXPECT_EQ(test::Mp3valProblems(paths), std::vector<std::string>{});

    const test::ProcessResult info = test::RunProcess(args);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    for (const Expected& e : expected) {
        const std::size_t at = info.out.find("File: " + e.path + "\n");
        ASSERT_NE(at, std::string::npos) << e.path;
        const std::size_t line = info.out.find("\nBit rate: ", at);
        ASSERT_NE(line, std::string::npos);
        const std::string shown = info.out.substr(line + 1, info.out.find('\n', line + 1) - line - 1);
        if (e.kbps) {
            EXPECT_EQ(shown, "Bit rate: " + std::to_string(e.kbps) + "kbps") << e.path;
            continue;
        }
        const test::Bytes mpeg = MpegData(e.path);
        const auto frames = test::WalkFrames(mpeg);
        ASSERT_GT(frames.size(), 2u);
        double bytes = 0;
        for (std::size_t i = 1; i < frames.size(); ++i) bytes += static_cast<double>(frames[i].length);
        const double seconds = static_cast<double>((frames.size() - 1) * frames[0].SamplesPerFrame()) / e.outRate;
        EXPECT_EQ(shown, "Bit rate: " + std::to_string(std::lround(bytes * 8 / seconds / 1000)) + "kbps (average)")
            << e.path;
    }
}

// MP3 data in a RIFF/WAVE container has no header frame (a WAV reader would
// play it as a frame of silence) but the lame encoder's VBR Xing frame, as
// the help says: the fact chunk holds the exact length, and a decoder of the
// MPEG data alone gives the encoder's delay and padding too.
TEST_F(OfferedSettingsTest, WavContainerHoldsTheLengthInItsFactChunk) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t outRate;
        unsigned kbps;  // 0: VBR
        bool xing;
    };
    const Case cases[] = {{{"-b", "32"}, 44100, 32, false},
                          {{"-b", "128", "--mode", "mono"}, 44100, 128, false},
                          {{"--vbr", "4"}, 44100, 0, true},
                          {{"--encoder", "fhg", "-b", "56"}, 44100, 56, false},
                          {{"--encoder", "fhg", "--vbr", "4"}, 44100, 0, false},
                          {{"--encoder", "fhg", "--rate", "22050", "-b", "64"}, 22050, 64, false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> args = cases[i].args;
        args.push_back("--wav");
        Add("wav" + std::to_string(i), args, {"st44100"});
    }
    RunAll();
    const Source& s = sources["st44100"];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(runs[i].folder);
        const double outFrames = std::round(static_cast<double>(s.frames) * c.outRate / s.rate);
        test::Bytes data, fact;
        for (const auto& chunk : test::TopChunks(test::ReadBytes(runs[i].outputs[0]))) {
            if (chunk.id == "data") data = chunk.body;
            if (chunk.id == "fact") fact = chunk.body;
        }
        ASSERT_EQ(fact.size(), 4u);
        EXPECT_EQ(test::Le32(fact, 0), static_cast<std::uint32_t>(outFrames));
        bool complete = false;
        const auto frames = test::WalkFrames(data, &complete);
        ASSERT_TRUE(complete);
        ASSERT_GT(frames.size(), 2u);
        if (c.kbps) {
            EXPECT_EQ(frames[1].bitrateKbps, static_cast<int>(c.kbps));
        }
        EXPECT_EQ(test::ReadVbrTag(data, frames[0]).has_value(), c.xing);
        const auto got = static_cast<double>(test::DecodeBytes(data, true).Frames());
        if (c.xing) {
            EXPECT_EQ(got, outFrames);
        } else {
            EXPECT_GE(got, outFrames + kDecodedDelay);
            EXPECT_LT(got, outFrames + kDecodedDelay + frames[0].SamplesPerFrame() + 64);
        }
    }
    // The help tells what --wav gives, and that a plain stream always has a header frame.
    const std::string help = test::RunProcess({kProgram, "--help"}).out;
    const std::string wav = help.substr(help.find("  --wav"), help.find("  --encoder") - help.find("  --wav"));
    EXPECT_NE(wav.find("fact chunk"), std::string::npos) << wav;
    EXPECT_NE(wav.find("no header frame"), std::string::npos) << wav;
    EXPECT_NE(help.find("Every MP3 file begins with a header frame"), std::string::npos);
    EXPECT_EQ(help.find("has none and plays with the encoder's delay"), std::string::npos);
}

}  // namespace
}  // namespace vac
