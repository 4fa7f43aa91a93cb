/*
 * Checks how vantle-encode's command line is understood, mostly without starting the program.
 * Parse turns an argument list into EncodeOptions, and SettingsFor, BatchOptionsFor and
 * OutputFormatFor turn those into the settings whose fields are compared. Bad arguments must throw
 * UsageError, and several tables hold the text of its message, so a reworded message has to be
 * changed here too. The last test runs the built program in a temporary folder instead, and looks
 * at its exit code, its output and whether it left a folder behind.
 */
#include <gtest/gtest.h>

#include "cli/EncodeOptions.h"

#include <filesystem>

#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"

namespace vac::cli {
namespace {

// Takes the arguments without the program's name, unlike the runs of the real program further
// down, which put kEncoder first. A UsageError passes through to the calling test.
EncodeOptions Parse(std::vector<std::string> args) { return ParseEncodeOptions(args); }

TEST(EncodeOptionsTest, OptionsFillTheSettingsAsTheOptionsWindowWould) {
    // A file name alone gives the defaults; the next block moves the bit rate, mode, preset, VBR
    // and CRC away from them, so an option that is dropped on the way shows up.
    const BE_CONFIG plain = SettingsFor(Parse({"a.wav"}));
    EXPECT_EQ(plain.dwConfig, BE_CONFIG_LAME);
    EXPECT_EQ(plain.dwBitrate, 128u);
    EXPECT_EQ(plain.nMode, BE_MP3_MODE_STEREO);
    EXPECT_EQ(plain.nPreset, BE_PRESET_NORMAL);
    EXPECT_FALSE(BeIsTrue(plain.bEnableVBR));
    EXPECT_FALSE(BeIsTrue(plain.bCRC));

    const BE_CONFIG all = SettingsFor(Parse({"-b", "320", "--mode", "joint", "--quality", "high", "--vbr", "3", "--crc",
                                             "--private", "--copyright", "--original", "x.wav"}));
    EXPECT_EQ(all.dwBitrate, 320u);
    EXPECT_EQ(all.nMode, BE_MP3_MODE_JSTEREO);
    // Joint stereo is held in two places: nMode and this reserved byte, which must be 255. VBR
    // likewise needs its own reserved byte besides bEnableVBR and nVBRQuality.
    EXPECT_EQ(all.btReserved[BE_RESERVED_MIDSIDE], 255);
    EXPECT_EQ(all.nPreset, BE_PRESET_HIGH_QUALITY);
    EXPECT_EQ(all.bEnableVBR, BE_TRUE);
    EXPECT_EQ(all.nVBRQuality, 3);
    EXPECT_EQ(all.btReserved[BE_RESERVED_VBR], 255);
    // The flags must equal BE_TRUE itself; another non-zero value would fail here.
    for (BE_BOOL b : {all.bCRC, all.bPrivate, all.bCopyright, all.bOriginal}) EXPECT_EQ(b, BE_TRUE);

    const BE_CONFIG mono = SettingsFor(Parse({"--mode", "mono", "--quality", "fast", "a.wav"}));
    EXPECT_EQ(mono.nMode, BE_MP3_MODE_MONO);
    EXPECT_EQ(mono.nPreset, BE_PRESET_FAST);
}

TEST(EncodeOptionsTest, FilesAndFolders) {
    // Files may stand between options and keep their order. After "--" nothing is an option any
    // more, so "-b.wav" is a file and not -b with a value.
    const EncodeOptions o = Parse({"-o", "out/dir", "a.wav", "--wav", "--", "-b.wav", "b.wav"});
    EXPECT_EQ(o.outputFolder, "out/dir");
    EXPECT_TRUE(o.wavContainer);
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.wav", "-b.wav", "b.wav"}));
    // --help is accepted without a file, although an empty argument list is a usage error below.
    EXPECT_TRUE(Parse({"--help"}).help);
}

TEST(EncodeOptionsTest, ReplayGainReachesTheBatch) {
    // Album is what the batch gets when --replaygain is not given.
    EXPECT_EQ(BatchOptionsFor(Parse({"a.wav"})).replayGain, TReplayGainMode::Album);
    EXPECT_EQ(BatchOptionsFor(Parse({"--replaygain", "off", "a.wav"})).replayGain, TReplayGainMode::Off);
    EXPECT_EQ(BatchOptionsFor(Parse({"--replaygain", "track", "--format", "opus", "a.wav"})).replayGain,
              TReplayGainMode::Track);
}

TEST(EncodeOptionsTest, LossySourcesReachTheBatch) {
    // Without --lossy the batch gets SameFormat; the option's own values here are copy and
    // convert, and "keep" is refused.
    EXPECT_EQ(BatchOptionsFor(Parse({"a.mp3"})).lossy, TLossySources::SameFormat);
    EXPECT_EQ(BatchOptionsFor(Parse({"--lossy", "copy", "a.mp3"})).lossy, TLossySources::Copy);
    EXPECT_EQ(BatchOptionsFor(Parse({"--lossy", "convert", "a.mp3"})).lossy, TLossySources::Convert);
    EXPECT_THROW(Parse({"--lossy", "keep", "a.mp3"}), UsageError);
}

TEST(EncodeOptionsTest, AlbumArtistAndDisc) {
    const EncodeOptions o = Parse({"--albumartist", "Various Artists", "--disc", "2/3", "a.wav"});
    EXPECT_EQ(o.albumArtist, "Various Artists");
    EXPECT_EQ(o.disc, 2u);
    EXPECT_EQ(o.discTotal, 3u);
    // The leading zero does no harm: "02" is disc 2. With no "/" the total stays 0, which marks it
    // as not given.
    const EncodeOptions alone = Parse({"--disc", "02", "a.wav"});
    EXPECT_EQ(alone.disc, 2u);
    EXPECT_EQ(alone.discTotal, 0u);  // the source's
}

TEST(EncodeOptionsTest, UsageErrors) {
    // Nearly all of these lists name a file, so that the option is at fault and not a lack of
    // input. Limits are tried one step outside: 0 and 17 for -j, 15 and 4097 for --cover-max. A
    // disc above its total (3/2) and an empty total (1/) are refused as well.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-o"},
        {"-o", "", "a.wav"},
        {"-b", "100", "a.wav"},
        {"-b", "12x", "a.wav"},
        {"--mode", "surround", "a.wav"},
        {"--quality", "best", "a.wav"},
        {"--vbr", "11", "a.wav"},
        {"--vbr", "-1", "a.wav"},
        {"--encoder", "blade", "a.wav"},
        {"--rate", "44100", "a.wav"},
        {"--encoder", "fhg", "--rate", "44000", "a.wav"},
        {"--info", "--tracklist", "l.m3u"},
        {"--tracklist", "l.m3u", "a.wav"},
        {"--frobnicate", "a.wav"},
        {"-j", "0", "a.wav"},
        {"-j", "17", "a.wav"},  // the window's "Tracks at once" ends at 16 too
        {"--replaygain", "loud", "a.wav"},
        {"--decode", "--replaygain", "off", "a.wav"},
        {"--disc", "0", "a.wav"},
        {"--disc", "3/2", "a.wav"},
        {"--disc", "1/", "a.wav"},
        {"--disc", "one", "a.wav"},
        {"--disc", "70000", "a.wav"},
        {"--pattern", "[{disc}-{title}", "a.wav"},
        {"--cover-max", "15", "a.wav"},
        {"--cover-max", "4097", "a.wav"},
        {"--cover-max", "big", "a.wav"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // Only the exception's type is checked here; the joined arguments tell which list failed,
        // since they all share this line.
        EXPECT_THROW(Parse(args), UsageError) << joined;
    }
    // A value left out is not taken from the next option.
    const struct {
        std::vector<std::string> args;
        // How the message must begin; a hint that follows may be left out, as in the cases after
        // the first.
        const char* says;
    } missing[] = {
        {{"-r", "-o", "out"}, "-r needs a folder, not the option '-o' (write ./-o for a name that begins with \"-\")"},
        {{"--recursive", "--dry-run", "lib"}, "--recursive needs a folder, not the option '--dry-run'"},
        {{"--pattern", "-o", "out", "a.wav"}, "--pattern needs a pattern, not the option '-o'"},
        {{"-o", "--pattern", "{title}", "a.wav"}, "-o needs a folder, not the option '--pattern'"},
        {{"--tracklist", "-j", "2"}, "--tracklist needs a file, not the option '-j'"},
        {{"a.wav", "-r"}, "-r needs a value"},
        {{"a.wav", "--pattern"}, "--pattern needs a value"},
    };
    for (const auto& m : missing) {
        try {
            Parse(m.args);
            // Reached only when Parse accepted the arguments. Without it a list wrongly taken
            // would pass unnoticed, because the check sits in the catch block.
            ADD_FAILURE() << m.says;
        } catch (const UsageError& e) {
            // The message is cut to the length of the expected text before comparing. A message
            // shorter than that is compared whole and fails.
            EXPECT_EQ(e.message.substr(0, std::string(m.says).size()), m.says);
        }
    }
    // A name that only begins with "-" goes as ./-x; a pattern may begin with one.
    EXPECT_EQ(Parse({"-r", "./-o"}).folders, std::vector<std::string>{"./-o"});
    // A leading "-" alone is no reason to refuse a pattern: "-o" was taken for an option above, "-
    // {title}" is a value.
    EXPECT_EQ(Parse({"--pattern", "- {title}", "a.wav"}).pattern, "- {title}");
    try {
        Parse({"-j", "64", "a.wav"});
        ADD_FAILURE() << "-j 64 taken";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.message, "-j takes a number of tracks from 1 to 16");
    }
    // 16 and 4096 are the ends of the range and must be accepted, next to the refused 15 and 4097.
    // Without the option the value is 0, which lies outside the range and so cannot be mistaken
    // for a given size.
    const EncodeOptions covers = Parse({"--cover-max", "16", "--copy-folder-images", "a.wav"});
    EXPECT_EQ(covers.coverMax, 16u);
    EXPECT_TRUE(covers.copyFolderImages);
    EXPECT_EQ(Parse({"--cover-max", "4096", "a.wav"}).coverMax, 4096u);
    EXPECT_EQ(Parse({"a.wav"}).coverMax, 0u);
}

// For options that take a number, a word beginning with "-" is still read as the value. The
// complaint is therefore about the number, not about a missing value as for folders and patterns.
TEST(EncodeOptionsTest, ASignedValueIsQuotedAsGiven) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--format", "vorbis", "--quality", "-0.5"}, "--quality needs a whole number, not '-0.5'"},
        {{"--format", "vorbis", "--quality", "-"}, "--quality needs a whole number, not '-'"},
        {{"--format", "vorbis", "--quality", "+3"}, "--quality needs a whole number, not '+3'"},
        {{"--format", "flac", "--level", "-x"}, "--level needs a whole number, not '-x'"},
        {{"--format", "opus", "--complexity", "--3"}, "--complexity needs a whole number, not '--3'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The file comes last in every case, so the value under test directly follows its option.
        args.push_back("a.wav");
        try {
            Parse(args);
            ADD_FAILURE() << c.message << ": taken";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
    // The sign itself is allowed: -1 is a whole number and reaches the Vorbis settings, while "+3"
    // is refused above.
    EXPECT_EQ(OutputFormatFor(Parse({"--format", "vorbis", "--quality", "-1", "a.wav"})).VorbisQuality, -1);
}

// AAC takes -b or a VBR --quality, Apple Lossless neither; what is wrong is said before anything is read.
TEST(EncodeOptionsTest, AacAndAppleLosslessSettings) {
    // 0 means that no -b was given. The dry run below shows that a rate is then still chosen: 96
    // for the mono file.
    EXPECT_EQ(OutputFormatFor(Parse({"--format", "aac", "a.wav"})).AacBitrate, 0u);
    EXPECT_EQ(OutputFormatFor(Parse({"--format", "aac", "-b", "256", "a.wav"})).AacBitrate, 256u);
    EXPECT_EQ(OutputFormatFor(Parse({"--format", "alac", "a.wav"})).Kind, TOutputKind::Alac);
    // kAacHasVbr says whether the AAC writer has a VBR quality. The test has to hold either way,
    // so the expected messages below are picked by it too.
    if (kAacHasVbr) EXPECT_EQ(OutputFormatFor(Parse({"--format", "aac", "--quality", "3", "a.wav"})).AacVbr, 3);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--format", "aac", "-b", "63"}, "AAC takes 64 to 320 kbit/s, not 63"},
        {{"--format", "aac", "-b", "384"}, "AAC takes 64 to 320 kbit/s, not 384"},
        {{"--format", "aac", "--quality", "6"},
         kAacHasVbr ? "--quality for --format aac is a VBR quality from 1 to 5, not 6"
                    : "--quality is not for --format aac: its writer has no VBR quality; -b sets its bit rate"},
        {{"--format", "aac", "--quality", "high"},
         kAacHasVbr ? "--quality needs a whole number, not 'high'"
                    : "--quality is not for --format aac: its writer has no VBR quality; -b sets its bit rate"},
        {{"--format", "alac", "-b", "256"}, "-b is not for --format alac, which is lossless"},
        {{"--format", "alac", "--quality", "3"}, "--quality is not for --format alac, which is lossless"},
        {{"--format", "alac", "--level", "5"}, "--level is for --format flac"},
        {{"--format", "aac", "--bits", "16"}, "--bits is for --format flac: the lossy formats have no bit depth"},
        {{"--format", "aac", "--vbr", "2"}, "--vbr is for MP3 files, not --format aac"},
        {{"--format", "alac", "--complexity", "3"}, "--complexity is for --format opus"},
        {{"--format", "m4a"}, "--format takes one of mp3, opus, vorbis, flac, aac, alac, not 'm4a'"},
    };
    // Only tried with VBR: without it, --quality is refused for AAC on its own, with another
    // message.
    if (kAacHasVbr) {
        try {
            Parse({"--format", "aac", "-b", "128", "--quality", "3", "a.wav"});
            ADD_FAILURE() << "-b and --quality taken together";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message, "-b and --quality both set the size of an AAC file: give one of them");
        }
    }
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.emplace_back("a.wav");
        try {
            Parse(args);
            ADD_FAILURE() << c.message;
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}

const std::string kEncoder = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";

// The dry run names the format and its settings; bad settings stop the run
// with a usage error before any folder or file is made.
TEST(EncodeOptionsTest, TheDryRunAndTheUsageErrorsOfM4aFormats) {
    test::TempDir dir;
    // The rate of 37800 Hz tells the formats apart: the AAC run must report 44100, the Apple
    // Lossless run must keep 37800.
    test::WriteBytes(dir.File("mono.wav"), test::PcmWav({16, 1, 37800}, test::MakePcm({16, 1, 37800}, 3780, 1)));
    test::WriteBytes(dir.File("st.wav"), test::PcmWav({24, 2, 44100}, test::MakePcm({24, 2, 44100}, 4410, 1)));
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } runs[] = {
        {{"--format", "aac", "mono.wav"}, {"output: AAC (M4A)\n", "sample rate: 44100\n", "bit rate: 96\n", "mono.m4a\n"}},
        {{"--format", "aac", "-b", "256", "st.wav"}, {"output: AAC (M4A)\n", "sample rate: 44100\n", "bit rate: 256\n"}},
        {{"--format", "alac", "st.wav"}, {"output: Apple Lossless (M4A)\n", "sample rate: 44100\n", "st.m4a\n"}},
        {{"--format", "alac", "mono.wav"}, {"sample rate: 37800\n"}},
    };
    for (const auto& r : runs) {
        std::vector<std::string> args = {kEncoder, "--dry-run", "-o", "out"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const test::ProcessResult p = test::RunProcess(args, dir.Path());
        EXPECT_EQ(p.exitCode, 0) << p.err;
        // The expected texts end in a newline, so "bit rate: 96" cannot be matched by a longer
        // number such as 960.
        for (const std::string& line : r.lines) EXPECT_NE(p.out.find(line), std::string::npos) << line << p.out;
    }
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--format", "aac", "-b", "500"}, {"--format", "alac", "-b", "128"}, {"--format", "aac", "--quality", "9"}}) {
        // No --dry-run here: had the settings been accepted, the run could have made "out", so its
        // absence shows that the refusal came first.
        std::vector<std::string> args = {kEncoder, "-o", "out"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.emplace_back("st.wav");
        const test::ProcessResult p = test::RunProcess(args, dir.Path());
        EXPECT_EQ(p.exitCode, 2) << p.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("out"))) << p.err;
    }
    // An M4A file is said to be one the program does not read, not "no MPEG audio".
    test::WriteBytes(dir.File("song.m4a"), test::Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 2, 0,
                                                        'M', '4', 'A', ' ', 'm', 'p', '4', '2'});
    const test::ProcessResult info = test::RunProcess({kEncoder, "--info", "song.m4a"}, dir.Path());
    // Exit code 1 is for a file that cannot be read; 2, as above, is for a usage error.
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.err.find("song.m4a: an M4A (MP4) file: not an audio file the program reads"), std::string::npos)
        << info.err;
}

}  // namespace
}  // namespace vac::cli
