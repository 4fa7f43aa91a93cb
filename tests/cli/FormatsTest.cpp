// vantle-encode writing Opus, Ogg Vorbis and FLAC, as a real process; the
// files are read back by libsndfile and TagLib, not by the writers.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "EncodeTest.h"
#include "common/AudioFiles.h"
#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

// Generates short sources, converts them with the encoder as a child process, and checks its exit
// code, printed text and output files. Sources go into the fixture's temporary folder, which is
// also the child's working directory, so the arguments can be relative names. The exit code is
// asserted before the outputs are opened, so a failed conversion shows its stderr rather than a
// missing file. Where a test loops over formats or containers, each pass writes to its own "out-"
// folder, and an earlier pass's files cannot change the names of a later one.
const std::string& kProgram = test::kVantleEncode;

// The defaults mark a file that would not open: rate 0, no channels and -1 frames, which match no
// expected value. An opened file with no audio gives 0 frames instead.
struct Decoded {
    int rate = 0, channels = 0;
    sf_count_t frames = -1;
};

// The length as a decoder counts it: every frame read, not the header's word.
Decoded Decode(const std::string& path) {
    Decoded d;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return d;
    d.rate = info.samplerate;
    d.channels = info.channels;
    // libsndfile's readf calls count frames, not samples, so the buffer needs 4096 times the
    // channel count: 8192 floats for stereo.
    std::vector<float> buf(4096 * static_cast<std::size_t>(info.channels));
    d.frames = 0;
    // A short read is still added; only a read of zero frames ends the loop, so the last partial
    // block counts.
    for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;) d.frames += n;
    sf_close(f);
    return d;
}

// Gives these tests their own suite name. GoogleTest builds a new fixture for each test, so none
// sees another's folder.
class FormatsTest : public test::EncodeTest {};

// Mono 16-bit and stereo 24-bit sources share the base name "a" and go through one run per format,
// which covers naming, length, channels and tags together.
TEST_F(FormatsTest, EachFormatIsWrittenWholeAndTagged) {
    // The lengths, 44117 and 48999 frames, are deliberately uneven. 48999 is 51 Opus frames of 960
    // plus 39, so a writer that dropped or padded its last block would give a different count.
    const std::size_t monoFrames = 22050 * 2 + 17, stereoFrames = 48000 + 999;
    test::WriteBytes(dir.File("a.wav"), test::PcmWav({16, 1, 22050}, test::ToBytes(test::Sweep(1, 22050, monoFrames))));
    std::filesystem::create_directory(dir.File("sub"));
    test::MakeAudioFile(dir.File("sub/a.flac"), "flac24", {16, 2, 48000}, test::ToBytes(test::Sweep(2, 48000, stereoFrames)));
    const struct {
        const char* format;
        const char* extension;
    } formats[] = {{"opus", ".opus"}, {"vorbis", ".ogg"}, {"flac", ".flac"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::string out = std::string("out-") + f.format;
        // Two jobs may finish in either order, but the " (2)" name and the printed list are
        // expected to follow the order of the arguments.
        const auto r = Run({"--format", f.format, "-j", "2", "--artist", "Björk", "--year", "1997", "-o", out, "a.wav",
                            "sub/a.flac"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Two sources of one name: the later one gets " (2)".
        const std::string first = dir.File(out + "/a" + f.extension), second = dir.File(out + "/a (2)" + f.extension);
        EXPECT_EQ(r.out, out + "/a" + f.extension + "\n" + out + "/a (2)" + f.extension + "\n");
        const bool opus = std::string(f.format) == "opus";
        const Decoded mono = Decode(first), stereo = Decode(second);
        EXPECT_EQ(mono.channels, 1);
        EXPECT_EQ(stereo.channels, 2);
        if (opus) {
            // Opus decodes at one of its own rates (libsndfile picks the one
            // nearest the source's); the length scales with it.
            EXPECT_TRUE(mono.rate == 24000 || mono.rate == 48000) << mono.rate;
            // The rescaled length need not be whole, hence the tolerance of one frame. At 24000
            // Hz, 44117 frames become about 48018.5, so 48018 and 48019 both pass; at 48000 Hz the
            // value is about 96037.
            EXPECT_NEAR(static_cast<double>(mono.frames), monoFrames * double(mono.rate) / 22050, 1.0);
            EXPECT_NEAR(static_cast<double>(stereo.frames), stereoFrames * double(stereo.rate) / 48000, 1.0);
        } else {
            EXPECT_EQ(mono.rate, 22050);
            EXPECT_EQ(mono.frames, static_cast<sf_count_t>(monoFrames));
            EXPECT_EQ(stereo.frames, static_cast<sf_count_t>(stereoFrames));
        }
        for (const std::string& path : {first, second}) {
            // No title is given on the command line, so it comes from the source's name: both
            // files have the title "a", even the one written as "a (2)". Passing true to to8Bit
            // asks for UTF-8, which the "ö" in the expected artist needs.
            TagLib::FileRef file(path.c_str());
            ASSERT_FALSE(file.isNull()) << path;
            const TagLib::PropertyMap tags = file.file()->properties();
            EXPECT_EQ(tags["ARTIST"].toString().to8Bit(true), "Björk");
            EXPECT_EQ(tags["DATE"].toString().to8Bit(true), "1997");
            EXPECT_EQ(tags["TITLE"].toString().to8Bit(true), "a");
        }
    }
    // FLAC keeps a 24-bit source's depth.
    SF_INFO info{};
    SNDFILE* flac = sf_open(dir.File("out-flac/a (2).flac").c_str(), SFM_READ, &info);
    ASSERT_NE(flac, nullptr);
    // The mask removes the container bits of the format word and leaves the sample encoding to
    // compare.
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    sf_close(flac);
}

// AAC and Apple Lossless through the whole batch: the length the container
// gives is the source's (ffprobe, by the edit list), Apple Lossless decodes to
// the very samples, and the tags are read back.
TEST_F(FormatsTest, AacAndAppleLosslessAreWrittenWholeAndTagged) {
    // 44421 frames are 43 AAC frames of 1024 plus 389, so the coded audio is longer than the
    // source and the length is right only if the container trims it.
    const std::size_t frames = 44100 + 321;
    const test::Bytes pcm = test::ToBytes(test::Sweep(2, 44100, frames));
    test::WriteBytes(dir.File("a.wav"), test::PcmWav({16, 2, 44100}, pcm));
    for (const char* format : {"aac", "alac"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("out-") + format;
        const auto r = Run({"--format", format, "--artist", "Björk", "-o", out, "a.wav"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string file = dir.File(out + "/a.m4a");
        const auto probe = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration_ts",
                                             "-of", "csv=p=0", file},
                                            dir.Path());
        // duration_ts counts ticks of the stream's time base, so it equals the frame count only
        // with a tick of one sample. The cut at the first comma or newline leaves the bare number;
        // empty output fails the comparison.
        EXPECT_EQ(probe.out.substr(0, probe.out.find_first_of(",\n")), std::to_string(frames)) << probe.out;
        TagLib::FileRef ref(file.c_str());
        ASSERT_FALSE(ref.isNull());
        EXPECT_EQ(ref.file()->properties()["ARTIST"].toString().to8Bit(true), "Björk");
        // AAC is lossy, so only Apple Lossless can be compared sample for sample. ffmpeg writes
        // headerless 16-bit little-endian samples to stdout, the layout of the source's data.
        if (std::string(format) == "alac") {
            const auto decoded = test::RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-f", "s16le", "-"}, dir.Path());
            // Comparing inside EXPECT_TRUE keeps a failure from printing both 177684-byte strings.
            EXPECT_TRUE(decoded.out == std::string(pcm.begin(), pcm.end()));
        }
    }
}

// Exit code 2 means the command line was refused, while 1 means a file failed under valid options.
// The source here is valid, so only the arguments can cause the refusal.
TEST_F(FormatsTest, SettingsAFormatCannotTakeAreUsageErrors) {
    test::WriteBytes(dir.File("a.wav"), test::PcmWav({16, 2, 44100}, test::ToBytes(test::Sweep(2, 44100, 4410))));
    // One case puts -b before --format: the range depends on the format, so the check has to give
    // the same answer in either order. Level 9 and quality 11 lie one step past their limits.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--format", "opus", "-b", "2"}, "Opus takes 6 to 510 kbit/s, not 2"},
        {{"-b", "600", "--format", "opus"}, "Opus takes 6 to 510 kbit/s, not 600"},
        {{"--format", "flac", "--level", "9"}, "FLAC compression levels are 0 to 8, not 9"},
        {{"--format", "vorbis", "--quality", "11"}, "Vorbis quality is -1 to 10, not 11"},
        {{"--format", "vorbis", "--quality", "high"}, "--quality needs a whole number, not 'high'"},
        {{"--format", "opus", "--vbr", "2"}, "--vbr is for MP3 files, not --format opus"},
        {{"--format", "flac", "-b", "128"}, "-b is not for --format flac, which is lossless"},
        {{"--level", "3"}, "--level is for --format flac"},
        {{"--format", "wav"}, "--format takes one of mp3, opus, vorbis, flac, aac, alac, not 'wav'"},
        {{"--decode", "--format", "opus"}, "--decode writes WAV files: --format is for encoded files"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("a.wav");
        const auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "a.wav");
    // More channels than the writers take fail that file, before anything is written.
    test::WriteBytes(dir.File("nine.wav"), test::PcmWav({16, 9, 44100}, test::ToBytes(test::Sweep(9, 44100, 4410))));
    // Nothing is wrong with these options; the channel count is known only from the source, so
    // this is a file failure with exit code 1.
    const auto nine = Run({"--format", "flac", "nine.wav"});
    EXPECT_EQ(nine.exitCode, 1);
    EXPECT_NE(nine.err.find("the FLAC writer takes 1 to 8 channels; the audio has 9"), std::string::npos) << nine.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("nine.flac")));
}

// A name in Latin-1 bytes gives the title; every writer gets it as UTF-8,
// the ReplayGain values added after it leave it there, and the summary says so.
TEST_F(FormatsTest, ValuesThatAreNotUtf8AreReadAsLatin1) {
    // Byte E9 is "é" in Latin-1. In UTF-8 it would open a three-byte sequence, but the name ends
    // there, so it is invalid. The title becomes C3 A9, while the output's file name keeps the raw
    // byte.
    const std::string name = "caf\xE9";
    test::WriteBytes(dir.File(name + ".wav"), test::PcmWav({16, 2, 44100}, test::ToBytes(test::Sweep(2, 44100, 44100))));
    const char* formats[][2] = {{"mp3", ".mp3"}, {"opus", ".opus"}, {"vorbis", ".ogg"}, {"flac", ".flac"}};
    for (const auto& [format, extension] : formats) {
        SCOPED_TRACE(format);
        const std::string out = std::string("out-") + format;
        const auto r = Run({"--format", format, "--replaygain", "track", "-o", out, name + ".wav"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("warning: the title was not UTF-8 and was read as Latin-1"), std::string::npos) << r.err;
        TagLib::FileRef file(dir.File(out + "/" + name + extension).c_str());
        ASSERT_FALSE(file.isNull());
        const TagLib::PropertyMap tags = file.file()->properties();
        EXPECT_EQ(tags["TITLE"].toString().to8Bit(true), "caf\xC3\xA9");
        // Opus has its own tag name for the track gain. A missing key gives an empty list, so
        // isEmpty covers both an absent and an empty value.
        const bool opus = std::string(format) == "opus";
        EXPECT_FALSE(tags[opus ? "R128_TRACK_GAIN" : "REPLAYGAIN_TRACK_GAIN"].isEmpty()) << tags.toString().to8Bit(true);
    }
    // The MP3's ID3v2 tag itself, not the ID3v1 tag a reader falls back on.
    TagLib::MPEG::File mp3(dir.File("out-mp3/" + name + ".mp3").c_str());
    ASSERT_NE(mp3.ID3v2Tag(), nullptr);
    EXPECT_EQ(mp3.ID3v2Tag()->title().to8Bit(true), "caf\xC3\xA9");
    // An old track list's values, in Latin-1.
    test::WriteBytes(dir.File("a.wav"), test::PcmWav({16, 2, 44100}, test::ToBytes(test::Sweep(2, 44100, 44100))));
    // Each value has a byte that breaks UTF-8, such as C5 followed by a plain "n". A hex escape
    // takes in every hex digit after it, so when editing these strings, split the literal if a
    // digit or a letter from a to f follows one.
    test::WriteFile(dir.File("list.m3u"), "#EXTM3U\n#EXTINF:Artist=Mot\xF6rhead\n#EXTINF:Album=\xC5ngen\n"
                                          "#EXTINF:Title=Caf\xE9 \xE0 trois\n#EXTINF:FName=" +
                                              dir.File("a.wav") + "\n" + dir.File("a.wav") + "\n");
    const auto r = Run({"--format", "flac", "-o", "listed", "--tracklist", "list.m3u"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each value has its own warning, so one converted field cannot stand in for the others.
    for (const char* value : {"artist", "album", "title"})
        EXPECT_NE(r.err.find(std::string("the ") + value + " was not UTF-8 and was read as Latin-1"), std::string::npos)
            << r.err;
    TagLib::FileRef file(dir.File("listed/a.flac").c_str());
    ASSERT_FALSE(file.isNull());
    const TagLib::PropertyMap tags = file.file()->properties();
    EXPECT_EQ(tags["ARTIST"].toString().to8Bit(true), "Mot\xC3\xB6rhead");
    EXPECT_EQ(tags["ALBUM"].toString().to8Bit(true), "\xC3\x85ngen");
    EXPECT_EQ(tags["TITLE"].toString().to8Bit(true), "Caf\xC3\xA9 \xC3\xA0 trois");
    // This command has no --replaygain option, yet both track and album values are expected.
    EXPECT_FALSE(tags["REPLAYGAIN_TRACK_GAIN"].isEmpty());
    EXPECT_FALSE(tags["REPLAYGAIN_ALBUM_GAIN"].isEmpty());
}

// Float samples in any container become 24-bit FLAC, each the nearest
// 24-bit step of its source (16 bits would be 128 steps off).
TEST_F(FormatsTest, FloatSourcesBecome24BitFlac) {
    const unsigned channels = 2, rate = 44100;
    const std::size_t frames = 22050 + 11;
    std::vector<double> samples(frames * channels);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> level(-0.9f, 0.9f);
    // The doubles hold values drawn as floats, so the 32-bit and 64-bit files carry identical
    // samples. Staying within 0.9 avoids the top of the range, where 1.0 would scale to 8388608,
    // one above the largest 24-bit value.
    for (double& v : samples) v = level(rng);  // most below 0.5 have bits finer than a 24-bit step
    // Copies the samples in the host's byte order, which matches WAV data only on a little-endian
    // machine.
    const auto floatBytes = [&](unsigned bits) {
        test::Bytes pcm;
        for (const double v : samples) {
            std::uint8_t b[8];
            if (bits == 32) {
                const float f = static_cast<float>(v);
                std::memcpy(b, &f, 4);
            } else {
                std::memcpy(b, &v, 8);
            }
            pcm.insert(pcm.end(), b, b + bits / 8);
        }
        return pcm;
    };
    const auto floatWav = [&](unsigned bits, bool extensible) {
        // Bytes per frame: 8 for stereo 32-bit floats, 16 for doubles. Multiplied by the rate it
        // gives the header's byte rate, 352800 for the 32-bit files.
        const unsigned align = channels * bits / 8;
        // Valid bits, the channel mask (front left and right), the float sub-format.
        const test::Bytes extra = {static_cast<std::uint8_t>(bits), 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x10, 0,
                                   0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        // The extensible header names float only in its extra bytes, while the plain one has it in
        // the format tag, so the encoder must recognise both.
        const test::Bytes fmt = extensible ? test::FmtBody(0xFFFE, channels, rate, align * rate, align, bits, extra)
                                           : test::FmtBody(3, channels, rate, align * rate, align, bits, {}, true);
        return test::Riff(test::Concat({test::Chunk("fmt ", fmt), test::Chunk("data", floatBytes(bits))}));
    };
    test::WriteBytes(dir.File("plain.wav"), floatWav(32, false));
    test::WriteBytes(dir.File("extensible.wav"), floatWav(32, true));
    test::WriteBytes(dir.File("double.wav"), floatWav(64, false));
    // The other containers hold the same floats, written by sox.
    for (const char* other : {"caf", "aifc", "w64"}) {
        const auto sox = test::RunProcess({"/usr/bin/sox", "plain.wav", "-e", "floating-point", "-b", "32", "-t", other,
                                           std::string("float.") + other},
                                          dir.Path());
        ASSERT_EQ(sox.exitCode, 0) << sox.err;
    }
    for (const char* source : {"plain.wav", "extensible.wav", "double.wav", "float.caf", "float.aifc", "float.w64"}) {
        SCOPED_TRACE(source);
        // The three sox files all have the stem "float", so a shared folder would number the later
        // outputs and the lookup by stem would find the wrong file.
        const std::string out = std::string("out-") + source;
        const auto r = Run({"--format", "flac", "-o", out, source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The source's samples as libsndfile reads them (sox's own writers may round them a little).
        SF_INFO info{};
        SNDFILE* in = sf_open(dir.File(source).c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        std::vector<double> original(samples.size());
        EXPECT_EQ(sf_readf_double(in, original.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
        sf_close(in);
        const std::string stem = std::filesystem::path(source).stem().string();
        // Opening the FLAC fills info again, so the depth check below is about the output, not the
        // source.
        SNDFILE* flac = sf_open(dir.File(out + "/" + stem + ".flac").c_str(), SFM_READ, &info);
        ASSERT_NE(flac, nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
        std::vector<int> decoded(samples.size());
        EXPECT_EQ(sf_readf_int(flac, decoded.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
        sf_close(flac);
        double worst = 0;
        // libsndfile returns a 24-bit sample in the upper bits of an int, so dividing by 256 gives
        // 24-bit steps, the unit the source is scaled to. For example, 0.25 is 2097152 on both
        // sides. Rounding to nearest is at most 0.5 off; truncation could approach a whole step
        // and fail.
        for (std::size_t i = 0; i < samples.size(); ++i)
            worst = std::max(worst, std::fabs(decoded[i] / 256.0 - original[i] * 8388608.0));
        EXPECT_LE(worst, 0.5);
    }
}

}  // namespace
}  // namespace vac
