// vantle-encode writing Opus, Ogg Vorbis and FLAC, as a real process; the
// files are read back by libsndfile and TagLib, not by the writers.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <filesystem>

#include "common/AudioFiles.h"
#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

const std::string kProgram = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";

// -1 frames means the file could not be opened, while 0 means it opened but held no audio.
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
    // libsndfile counts frames here, and a frame holds one float per channel, so the buffer needs
    // 4096 times the channel count.
    std::vector<float> buf(4096 * static_cast<std::size_t>(info.channels));
    d.frames = 0;
    // The reader returns fewer frames near the end and 0 when there are none left, which ends the
    // loop.
    for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;) d.frames += n;
    sf_close(f);
    return d;
}

class FormatsTest : public ::testing::Test {
protected:
    // The temporary folder is the working folder, so the relative sources and "-o" paths in the
    // tests resolve there.
    test::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        return test::RunProcess(args, dir.Path());
    }
    test::TempDir dir;
    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
};

TEST_F(FormatsTest, EachFormatIsWrittenWholeAndTagged) {
    // The odd lengths, 44117 and 48999 frames, do not fill a whole number of encoder blocks. An
    // output that was padded or cut at the end would show up in the frame count.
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
        // The name with a letter outside ASCII checks that the text stays UTF-8 from the command
        // line to the tags.
        const auto r = Run({"--format", f.format, "-j", "2", "--artist", "Björk", "--year", "1997", "-o", out, "a.wav",
                            "sub/a.flac"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Two sources of one name: the later one gets " (2)".
        const std::string first = dir.File(out + "/a" + f.extension), second = dir.File(out + "/a (2)" + f.extension);
        // The paths are printed in the order of the arguments, even though two tracks are
        // converted at once.
        EXPECT_EQ(r.out, out + "/a" + f.extension + "\n" + out + "/a (2)" + f.extension + "\n");
        const bool opus = std::string(f.format) == "opus";
        const Decoded mono = Decode(first), stereo = Decode(second);
        EXPECT_EQ(mono.channels, 1);
        EXPECT_EQ(stereo.channels, 2);
        if (opus) {
            // Opus decodes at one of its own rates (libsndfile picks the one
            // nearest the source's); the length scales with it.
            EXPECT_TRUE(mono.rate == 24000 || mono.rate == 48000) << mono.rate;
            // At 24000 Hz the 44117 mono frames become 44117 * 24000 / 22050 = 48018.5. A file has
            // a whole number of frames, hence the tolerance of one.
            EXPECT_NEAR(static_cast<double>(mono.frames), monoFrames * double(mono.rate) / 22050, 1.0);
            EXPECT_NEAR(static_cast<double>(stereo.frames), stereoFrames * double(stereo.rate) / 48000, 1.0);
        } else {
            EXPECT_EQ(mono.rate, 22050);
            EXPECT_EQ(mono.frames, static_cast<sf_count_t>(monoFrames));
            EXPECT_EQ(stereo.frames, static_cast<sf_count_t>(stereoFrames));
        }
        for (const std::string& path : {first, second}) {
            TagLib::FileRef file(path.c_str());
            ASSERT_FALSE(file.isNull()) << path;
            const TagLib::PropertyMap tags = file.file()->properties();
            EXPECT_EQ(tags["ARTIST"].toString().to8Bit(true), "Björk");
            EXPECT_EQ(tags["DATE"].toString().to8Bit(true), "1997");
            // No title was given, so it comes from the source's name. It is "a" for the second
            // file too, which shows that the " (2)" of the output name does not get into the tags.
            EXPECT_EQ(tags["TITLE"].toString().to8Bit(true), "a");
        }
    }
    // FLAC keeps a 24-bit source's depth.
    SF_INFO info{};
    // The second file is the one made from the 24-bit FLAC source. The first came from a 16-bit
    // WAV and would say nothing about depth.
    SNDFILE* flac = sf_open(dir.File("out-flac/a (2).flac").c_str(), SFM_READ, &info);
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    sf_close(flac);
}

// Values out of range, options of another format and non-numeric text are covered. The first two
// rows put -b after and before --format, so the limits must be those of the chosen format in
// either order.
TEST_F(FormatsTest, SettingsAFormatCannotTakeAreUsageErrors) {
    test::WriteBytes(dir.File("a.wav"), test::PcmWav({16, 2, 44100}, test::ToBytes(test::Sweep(2, 44100, 4410))));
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
        {{"--format", "wav"}, "--format takes one of mp3, opus, vorbis, flac, not 'wav'"},
        {{"--decode", "--format", "opus"}, "--decode writes WAV files: --format is for encoded files"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The file exists and is valid, so the options are what the program has to object to.
        args.push_back("a.wav");
        const auto r = Run(args);
        // Exit code 2 stands for a wrong command line. The four-channel file further down gives 1,
        // since there the command is fine and a file failed.
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "a.wav");
    // More channels than the writers take fail that file, before anything is written.
    test::WriteBytes(dir.File("quad.wav"), test::PcmWav({16, 4, 44100}, test::ToBytes(test::Sweep(4, 44100, 4410))));
    const auto quad = Run({"--format", "flac", "quad.wav"});
    EXPECT_EQ(quad.exitCode, 1);
    EXPECT_NE(quad.err.find("the audio has 4 channels; only mono and stereo can be converted"), std::string::npos)
        << quad.err;
    // The channel count must be refused before the output is created, so not even an empty file
    // may be left.
    EXPECT_FALSE(std::filesystem::exists(dir.File("quad.flac")));
}

}  // namespace
}  // namespace vac
