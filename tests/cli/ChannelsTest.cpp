// Sources of more than two channels through vantle-encode into every format,
// read back by decoders other than the writers (libFLAC, libopusfile,
// libvorbisfile, libmpg123) and ffprobe.
#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "EncodeTest.h"
#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

const std::string& kProgram = test::kVantleEncode;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = kRate * 2;

// A tone per channel (0 Hz: silence), as 24-bit integers with noise in the low byte.
std::vector<std::int32_t> Tones(const std::vector<double>& hz, const std::vector<double>& level) {
    std::vector<std::int32_t> s(kFrames * hz.size());
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < kFrames; ++i)
        for (std::size_t c = 0; c < hz.size(); ++c) {
            const double v = hz[c] == 0 ? 0 : level[c] * std::sin(2 * kPi * hz[c] * static_cast<double>(i) / kRate);
            s[i * hz.size() + c] = static_cast<std::int32_t>(std::lround(v * 8388607.0 * 0.98)) + static_cast<int>(rng() % 64) - 32;
        }
    return s;
}

// A 24-bit WAV file; with a mask an extensible one.
void WriteWav(const std::string& path, const std::vector<std::int32_t>& samples, unsigned channels, std::uint32_t mask) {
    test::Bytes pcm;
    for (const std::int32_t v : samples)
        for (int b = 0; b < 3; ++b) pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
    const unsigned align = 3 * channels;
    test::Bytes extra;
    const std::uint16_t tag = mask != 0 ? 0xFFFE : 1;
    if (mask != 0) {
        extra = {24, 0};
        for (int b = 0; b < 4; ++b) extra.push_back(static_cast<std::uint8_t>(mask >> (8 * b)));
        const test::Bytes pcmGuid = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        extra.insert(extra.end(), pcmGuid.begin(), pcmGuid.end());
    }
    test::WriteBytes(path, test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(tag, channels, kRate, align * kRate,
                                                                                      align, 24, extra)),
                                                    test::Chunk("data", pcm)})));
}

// Decoded audio, interleaved, full scale 1.
struct Audio {
    unsigned channels = 0;
    std::vector<double> samples;
    std::vector<std::int32_t> ints;  // FLAC's own
    int opusFamily = -1;
    std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

Audio DecodeFlac(const std::string& path) {
    Audio a;
    unsigned bits = 0;
    struct Out {
        Audio* a;
        unsigned* bits;
    } out{&a, &bits};
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(dec, true);
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* user) {
        auto& o = *static_cast<Out*>(user);
        o.a->channels = frame->header.channels;
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (unsigned c = 0; c < frame->header.channels; ++c) o.a->ints.push_back(buffer[c][i]);
        *o.bits = frame->header.bits_per_sample;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    EXPECT_EQ(FLAC__stream_decoder_init_file(dec, path.c_str(), write, nullptr, error, &out),
              FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(dec));
    EXPECT_TRUE(FLAC__stream_decoder_finish(dec)) << "MD5";
    FLAC__stream_decoder_delete(dec);
    for (const std::int32_t v : a.ints) a.samples.push_back(std::ldexp(v, -static_cast<int>(bits - 1)));
    return a;
}

Audio DecodeOpus(const std::string& path) {
    Audio a;
    int err = 0;
    OggOpusFile* f = op_open_file(path.c_str(), &err);
    if (!f) return a;
    a.channels = static_cast<unsigned>(op_channel_count(f, -1));
    a.opusFamily = op_head(f, -1)->mapping_family;
    std::vector<float> buf(5760 * 8);
    for (int n; (n = op_read_float(f, buf.data(), static_cast<int>(buf.size()), nullptr)) > 0;)
        a.samples.insert(a.samples.end(), buf.begin(), buf.begin() + n * static_cast<int>(a.channels));
    op_free(f);
    return a;
}

Audio DecodeVorbis(const std::string& path) {
    Audio a;
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return a;
    a.channels = static_cast<unsigned>(ov_info(&vf, -1)->channels);
    float** planes = nullptr;
    int section = 0;
    for (long n; (n = ov_read_float(&vf, &planes, 4096, &section)) > 0;)
        for (long i = 0; i < n; ++i)
            for (unsigned c = 0; c < a.channels; ++c) a.samples.push_back(planes[c][i]);
    ov_clear(&vf);
    return a;
}

Audio DecodeMp3(const std::string& path) {
    const test::Decoded d = test::DecodeFile(path, true);
    Audio a;
    a.channels = static_cast<unsigned>(d.channels);
    for (const std::int16_t v : d.pcm) a.samples.push_back(v / 32768.0);
    return a;
}

Audio Decode(const std::string& format, const std::string& path) {
    if (format == "flac") return DecodeFlac(path);
    if (format == "opus") return DecodeOpus(path);
    if (format == "vorbis") return DecodeVorbis(path);
    return DecodeMp3(path);
}

const char* Extension(const std::string& format) {
    return format == "flac" ? ".flac" : format == "opus" ? ".opus" : format == "vorbis" ? ".ogg" : ".mp3";
}

// Over the middle of the file, away from the codecs' edges.
double Rms(const Audio& a, unsigned channel) {
    const std::size_t from = a.Frames() / 4, to = a.Frames() * 3 / 4;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += a.samples[i * a.channels + channel] * a.samples[i * a.channels + channel];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The amplitude of the `hz` component of a channel (Goertzel), over the same middle.
double AmplitudeAt(const Audio& a, unsigned channel, double hz, double rate) {
    const std::size_t from = a.Frames() / 4, to = a.Frames() * 3 / 4;
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
        re += a.samples[i * a.channels + channel] * std::cos(phase);
        im += a.samples[i * a.channels + channel] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

std::string FlacMaskComment(const std::string& path) {
    FLAC__StreamMetadata* tags = nullptr;
    if (!FLAC__metadata_get_tags(path.c_str(), &tags)) return "(no comments)";
    std::string found;
    const std::string key = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i) {
        const auto& e = tags->data.vorbis_comment.comments[i];
        const std::string text(reinterpret_cast<const char*>(e.entry), e.length);
        if (text.compare(0, key.size(), key) == 0) found = text.substr(key.size());
    }
    FLAC__metadata_object_delete(tags);
    return found;
}

class ChannelsTest : public test::EncodeTest {};

// Each channel its own frequency, so a channel's place shows.
const std::vector<double> kHz51 = {440, 660, 880, 60, 1100, 1320};  // L R C LFE Ls Rs
const std::vector<double> kHz30 = {440, 660, 880};                 // L R C

TEST_F(ChannelsTest, FlacKeepsEveryChannelBitExactWithItsLayout) {
    const struct {
        const char* name;
        unsigned channels;
        std::uint32_t mask;       // of the WAV source; 0 a plain record
        const char* comment;      // what the FLAC file names, empty for FLAC's own layout
        const char* ffprobeLayout;
    } cases[] = {
        // FLAC's own six are "back or surround"; ffmpeg calls them side.
        {"51", 6, 0x3F, "", "5.1(side)"},
        {"51side", 6, 0x60F, "0x060F", "5.1(side)"},
        {"30", 3, 0, "", "3.0"},
        {"40", 4, 0x107, "0x0107", "4.0"},
        {"71", 8, 0x63F, "", "7.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> hz(c.channels), level(c.channels, 0.5);
        for (unsigned i = 0; i < c.channels; ++i) hz[i] = 300 + 170.0 * i;
        const std::vector<std::int32_t> source = Tones(hz, level);
        const std::string wav = std::string(c.name) + ".wav";
        WriteWav(dir.File(wav), source, c.channels, c.mask);
        const auto r = Run({"--format", "flac", "-o", "out", wav});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("mixed down"), std::string::npos) << r.err;
        const std::string flac = dir.File(std::string("out/") + c.name + ".flac");
        const Audio a = DecodeFlac(flac);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_TRUE(a.ints == source) << "the samples differ";
        EXPECT_EQ(FlacMaskComment(flac), c.comment);
        const auto probe = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of",
                                             "csv=p=0", flac});
        EXPECT_EQ(probe.out.substr(0, probe.out.find_first_of(",\n")), c.ffprobeLayout);
        // A FLAC source hands on its layout as well.
        const auto again = Run({"--format", "flac", "-o", "again", std::string("out/") + c.name + ".flac"});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        const std::string copy = dir.File(std::string("again/") + c.name + ".flac");
        EXPECT_TRUE(DecodeFlac(copy).ints == source);
        EXPECT_EQ(FlacMaskComment(copy), c.comment);
    }
    // A W64 file says its speakers through libsndfile's channel map.
    ASSERT_EQ(test::RunProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("51side.wav"), "-c:a",
                                "pcm_s24le", dir.File("side.w64")})
                  .exitCode,
              0);
    ASSERT_EQ(Run({"--format", "flac", "-o", "w64", "side.w64"}).exitCode, 0);
    EXPECT_EQ(FlacMaskComment(dir.File("w64/side.flac")), "0x060F");

    // A CAF file whose layout is L C R Ls Rs LFE hands its channels on in the WAV order.
    const std::vector<std::int32_t> six = Tones(kHz51, std::vector<double>(6, 0.3));
    WriteWav(dir.File("six.wav"), six, 6, 0x3F);
    ASSERT_EQ(test::RunProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("six.wav"), "-c:a",
                                "pcm_s24le", dir.File("six.caf")})
                  .exitCode,
              0);
    test::Bytes caf = test::ReadBytes(dir.File("six.caf"));
    const auto chan = std::search(caf.begin(), caf.end(), std::begin("chan"), std::end("chan") - 1);
    ASSERT_NE(chan, caf.end());
    const std::uint8_t mpeg51c[4] = {0, 123, 0, 6};  // kAudioChannelLayoutTag_MPEG_5_1_C
    std::copy(std::begin(mpeg51c), std::end(mpeg51c), chan + 12);
    test::WriteBytes(dir.File("six.caf"), caf);
    ASSERT_EQ(Run({"--format", "flac", "-o", "caf", "six.caf"}).exitCode, 0);
    const Audio a = DecodeFlac(dir.File("caf/six.flac"));
    ASSERT_EQ(a.ints.size(), six.size());
    const unsigned fileChannel[6] = {0, 2, 1, 5, 3, 4};  // of L R C LFE Ls Rs
    for (std::size_t i = 0; i < kFrames; ++i)
        for (unsigned c = 0; c < 6; ++c) ASSERT_EQ(a.ints[i * 6 + c], six[i * 6 + fileChannel[c]]) << i << " " << c;
    EXPECT_EQ(FlacMaskComment(dir.File("caf/six.flac")), "");
}

TEST_F(ChannelsTest, OpusAndVorbisCarryEveryChannelInTheVorbisOrder) {
    // WAV order in, Vorbis order out: L C R for 3.0, L C R Ls Rs LFE for 5.1.
    const struct {
        const char* name;
        std::vector<double> hz;
        std::vector<double> expected;
    } cases[] = {
        {"51", kHz51, {440, 880, 660, 1100, 1320, 60}},
        {"30", kHz30, {440, 880, 660}},
    };
    for (const auto& c : cases) {
        WriteWav(dir.File(std::string(c.name) + ".wav"), Tones(c.hz, std::vector<double>(c.hz.size(), 0.4)),
                 static_cast<unsigned>(c.hz.size()), c.hz.size() == 6 ? 0x3F : 0);
        for (const std::string format : {"opus", "vorbis"}) {
            SCOPED_TRACE(std::string(c.name) + " " + format);
            const auto r = Run({"--format", format, "-o", "out", std::string(c.name) + ".wav"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Audio a = Decode(format, dir.File(std::string("out/") + c.name + Extension(format)));
            ASSERT_EQ(a.channels, c.hz.size());
            if (format == "opus") EXPECT_EQ(a.opusFamily, 1);
            EXPECT_NEAR(static_cast<double>(a.Frames()), kFrames, 2);
            for (unsigned ch = 0; ch < a.channels; ++ch) {
                // The channel's loudest of the source's frequencies is the one expected there.
                double best = 0, bestHz = 0;
                for (const double hz : c.hz)
                    if (const double v = AmplitudeAt(a, ch, hz, kRate); v > best) best = v, bestHz = hz;
                EXPECT_EQ(bestHz, c.expected[ch]) << "channel " << ch;
                EXPECT_GT(best, 0.4 * 0.98 * 0.7) << "channel " << ch;
            }
        }
    }
}

// The BS.775 downmix, scaled by the sum of its coefficients: for 5.1
// L' = (L + 0.7071 C + 0.7071 Ls) / 2.4142, for 3.0 L' = (L + 0.7071 C) / 1.7071.
// A source with the centre and the right surround playing (and the LFE, which
// goes) shows each term; mono is the mean of the two sides. MP3 is held to
// the level its encoder gives a stereo source of the same tones.
TEST_F(ChannelsTest, FewerChannelsAreTheStandardDownmixInEveryFormat) {
    const double k51 = 0.70710678 / 2.41421356, k30 = 0.70710678 / 1.70710678, amp = 0.5 * 0.98;
    WriteWav(dir.File("51.wav"), Tones({0, 0, 1000, 60, 0, 2500}, {0, 0, 0.5, 0.8, 0, 0.5}), 6, 0x3F);
    WriteWav(dir.File("30.wav"), Tones({0, 0, 1000}, {0, 0, 0.5}), 3, 0);
    // The MP3 road's own level, whatever the channels (a stereo source of the
    // same tones at the level the mix should have), which the mix is held to.
    WriteWav(dir.File("ref.wav"), Tones({1000, 2500}, {0.5 * k51, 0.5 * k51}), 2, 0);
    ASSERT_EQ(Run({"-o", "ref", "ref.wav"}).exitCode, 0);
    const double mp3Gain = Rms(DecodeMp3(dir.File("ref/ref.mp3")), 0) / (amp * k51 / std::sqrt(2.0));
    EXPECT_NEAR(mp3Gain, 1, 0.06);
    const struct {
        const char* source;
        const char* channels;  // --channels; MP3 mixes to stereo by itself
        unsigned written;
        double left, right;  // RMS expected; mono: left
    } cases[] = {
        {"51", "stereo", 2, amp * k51 / std::sqrt(2.0), amp * k51},
        {"51", "mono", 1, amp * k51 * std::sqrt(0.125 + 0.03125) * 2, 0},
        {"30", "stereo", 2, amp * k30 / std::sqrt(2.0), amp * k30 / std::sqrt(2.0)},
    };
    for (const std::string format : {"mp3", "flac", "opus", "vorbis"})
        for (const auto& c : cases)
            for (const bool given : {true, false}) {
                if (!given && (format != "mp3" || std::string(c.channels) != "stereo")) continue;
                SCOPED_TRACE(format + " " + c.source + " " + c.channels + (given ? "" : " (by itself)"));
                const std::string out = "out-" + format + "-" + c.channels + (given ? "" : "-self");
                std::vector<std::string> args = {"--format", format, "-o", out, std::string(c.source) + ".wav"};
                if (given) args.insert(args.end(), {"--channels", c.channels});
                const auto r = Run(args);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                const std::string layout = std::string(c.source) == "51" ? "5.1" : "3.0";
                const std::string name = format == "mp3" ? "MP3" : format == "flac" ? "FLAC" : format == "opus" ? "Opus" : "Vorbis";
                EXPECT_NE(r.err.find("mixed down from " + layout + " to " + (c.written == 1 ? "mono" : "stereo") + " for " + name),
                          std::string::npos)
                    << r.err;
                const Audio a = Decode(format, dir.File(out + "/" + c.source + Extension(format)));
                ASSERT_EQ(a.channels, c.written);
                // Lossless is exact to a step; the lossy codecs within a quarter dB.
                const double tolerance = format == "flac" ? 1e-4 : 0.03;
                const double rate = format == "opus" ? 48000 : kRate, gain = format == "mp3" ? mp3Gain : 1;
                EXPECT_NEAR(Rms(a, 0), c.left * gain, c.left * tolerance);
                if (c.written == 2) EXPECT_NEAR(Rms(a, 1), c.right * gain, c.right * tolerance);
                // The LFE's 60 Hz goes nowhere.
                for (unsigned ch = 0; ch < a.channels; ++ch) EXPECT_LT(AmplitudeAt(a, ch, 60, rate), 0.002) << ch;
            }
}

TEST_F(ChannelsTest, MoreThanEightChannelsAreRefusedUnlessMixedDown) {
    std::vector<double> hz(9, 500), level(9, 0.1);
    WriteWav(dir.File("nine.wav"), Tones(hz, level), 9, 0);
    for (const std::string format : {"flac", "opus", "vorbis"}) {
        SCOPED_TRACE(format);
        const auto refused = Run({"--format", format, "-o", "out", "nine.wav"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("takes 1 to 8 channels; the audio has 9"), std::string::npos) << refused.err;
        const auto mixed = Run({"--format", format, "--channels", "stereo", "-o", "out", "nine.wav"});
        ASSERT_EQ(mixed.exitCode, 0) << mixed.err;
        EXPECT_EQ(Decode(format, dir.File(std::string("out/nine") + Extension(format))).channels, 2u);
    }
    // MP3 mixes them: with no layout named, every channel to both sides alike.
    const auto mp3 = Run({"-o", "out", "nine.wav"});
    ASSERT_EQ(mp3.exitCode, 0) << mp3.err;
    const Audio a = DecodeMp3(dir.File("out/nine.mp3"));
    ASSERT_EQ(a.channels, 2u);
    EXPECT_NEAR(Rms(a, 0), 0.1 * 0.98 / std::sqrt(2.0), 0.006);
}

// The loudness weighs each channel by its speaker (ITU-R BS.1770): a tone
// in a surround counts 1.5 dB more than the same tone in front, the LFE not at all.
TEST_F(ChannelsTest, ReplayGainWeighsTheChannelsByTheirSpeakers) {
    WriteWav(dir.File("front.wav"), Tones({1000, 0}, {0.3, 0}), 2, 0);
    WriteWav(dir.File("rear.wav"), Tones({0, 0, 1000, 0}, {0, 0, 0.3, 0}), 4, 0x33);  // quad: L R Ls Rs
    WriteWav(dir.File("lfe.wav"), Tones({1000, 0, 0, 60, 0, 0}, {0.3, 0, 0, 0.9, 0, 0}), 6, 0x3F);
    ASSERT_EQ(Run({"--format", "flac", "--replaygain", "track", "-o", "out", "front.wav", "rear.wav", "lfe.wav"}).exitCode, 0);
    const auto gain = [this](const std::string& name) {
        FLAC__StreamMetadata* tags = nullptr;
        double value = 99;
        if (!FLAC__metadata_get_tags(dir.File("out/" + name + ".flac").c_str(), &tags)) return value;
        for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i) {
            const auto& e = tags->data.vorbis_comment.comments[i];
            const std::string text(reinterpret_cast<const char*>(e.entry), e.length);
            if (text.rfind("REPLAYGAIN_TRACK_GAIN=", 0) == 0) value = std::stod(text.substr(22));
        }
        FLAC__metadata_object_delete(tags);
        return value;
    };
    EXPECT_NEAR(gain("front") - gain("rear"), 10 * std::log10(1.41), 0.05);
    EXPECT_NEAR(gain("front"), gain("lfe"), 0.05);
}

TEST_F(ChannelsTest, ChannelsIsAUsageErrorOtherwise) {
    const auto r = Run({"--channels", "surround", "a.wav"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--channels"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vac
