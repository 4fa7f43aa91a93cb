#include <gtest/gtest.h>

#include "cli/EncodeOptions.h"

namespace vac::cli {
namespace {

EncodeOptions Parse(std::vector<std::string> args) { return ParseEncodeOptions(args); }

TEST(EncodeOptionsTest, OptionsFillTheSettingsAsTheOptionsWindowWould) {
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
    EXPECT_EQ(all.btReserved[BE_RESERVED_MIDSIDE], 255);
    EXPECT_EQ(all.nPreset, BE_PRESET_HIGH_QUALITY);
    EXPECT_EQ(all.bEnableVBR, BE_TRUE);
    EXPECT_EQ(all.nVBRQuality, 3);
    EXPECT_EQ(all.btReserved[BE_RESERVED_VBR], 255);
    for (BE_BOOL b : {all.bCRC, all.bPrivate, all.bCopyright, all.bOriginal}) EXPECT_EQ(b, BE_TRUE);

    const BE_CONFIG mono = SettingsFor(Parse({"--mode", "mono", "--quality", "fast", "a.wav"}));
    EXPECT_EQ(mono.nMode, BE_MP3_MODE_MONO);
    EXPECT_EQ(mono.nPreset, BE_PRESET_FAST);
}

TEST(EncodeOptionsTest, FilesAndFolders) {
    const EncodeOptions o = Parse({"-o", "out/dir", "a.wav", "--wav", "--", "-b.wav", "b.wav"});
    EXPECT_EQ(o.outputFolder, "out/dir");
    EXPECT_TRUE(o.wavContainer);
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.wav", "-b.wav", "b.wav"}));
    EXPECT_TRUE(Parse({"--help"}).help);
}

TEST(EncodeOptionsTest, ReplayGainReachesTheBatch) {
    EXPECT_EQ(BatchOptionsFor(Parse({"a.wav"})).replayGain, TReplayGainMode::Album);
    EXPECT_EQ(BatchOptionsFor(Parse({"--replaygain", "off", "a.wav"})).replayGain, TReplayGainMode::Off);
    EXPECT_EQ(BatchOptionsFor(Parse({"--replaygain", "track", "--format", "opus", "a.wav"})).replayGain,
              TReplayGainMode::Track);
}

TEST(EncodeOptionsTest, AlbumArtistAndDisc) {
    const EncodeOptions o = Parse({"--albumartist", "Various Artists", "--disc", "2/3", "a.wav"});
    EXPECT_EQ(o.albumArtist, "Various Artists");
    EXPECT_EQ(o.disc, 2u);
    EXPECT_EQ(o.discTotal, 3u);
    const EncodeOptions alone = Parse({"--disc", "02", "a.wav"});
    EXPECT_EQ(alone.disc, 2u);
    EXPECT_EQ(alone.discTotal, 0u);  // the source's
}

TEST(EncodeOptionsTest, UsageErrors) {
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
        EXPECT_THROW(Parse(args), UsageError) << joined;
    }
    // A value left out is not taken from the next option.
    const struct {
        std::vector<std::string> args;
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
            ADD_FAILURE() << m.says;
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message.substr(0, std::string(m.says).size()), m.says);
        }
    }
    // A name that only begins with "-" goes as ./-x; a pattern may begin with one.
    EXPECT_EQ(Parse({"-r", "./-o"}).folders, std::vector<std::string>{"./-o"});
    EXPECT_EQ(Parse({"--pattern", "- {title}", "a.wav"}).pattern, "- {title}");
    try {
        Parse({"-j", "64", "a.wav"});
        ADD_FAILURE() << "-j 64 taken";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.message, "-j takes a number of tracks from 1 to 16");
    }
    const EncodeOptions covers = Parse({"--cover-max", "16", "--copy-folder-images", "a.wav"});
    EXPECT_EQ(covers.coverMax, 16u);
    EXPECT_TRUE(covers.copyFolderImages);
    EXPECT_EQ(Parse({"--cover-max", "4096", "a.wav"}).coverMax, 4096u);
    EXPECT_EQ(Parse({"a.wav"}).coverMax, 0u);
}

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
        args.push_back("a.wav");
        try {
            Parse(args);
            ADD_FAILURE() << c.message << ": taken";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
    EXPECT_EQ(OutputFormatFor(Parse({"--format", "vorbis", "--quality", "-1", "a.wav"})).VorbisQuality, -1);
}

}  // namespace
}  // namespace vac::cli
