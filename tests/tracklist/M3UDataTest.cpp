/*
 * Checks the record of one track: how its name and title follow from the file name, which values a
 * copy or an assignment carries over, how encoder settings are stored, and what goes into an MP3's
 * tag. The settings tests first fill a BE_CONFIG with one byte value, so that bytes left unwritten
 * show up. The tag tests build a small MP3 in a temporary folder, let the record write to it and
 * read its last 128 bytes back. The source-tag tests keep two views of a record apart: the values
 * it shows and the values that are its own.
 */
#include "tracklist/M3UData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/TestUtil.h"

namespace vac {
namespace {

// Sets the whole struct byte by byte, padding included, so a field of four bytes reads as the byte
// repeated: Filled(0x22) gives a dwConfig of 0x22222222. A test can then tell a field that was
// written from one that was left alone.
BE_CONFIG Filled(std::uint8_t byte) {
    BE_CONFIG c;
    std::memset(&c, byte, sizeof c);
    return c;
}

// Compares the raw bytes after the first four. Those four hold dwConfig, which GetSettings leaves
// to the caller, so tests check it separately.
bool AllBytesFrom4Are(const BE_CONFIG& c, std::uint8_t byte) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&c);
    for (std::size_t i = 4; i < sizeof c; ++i)
        if (p[i] != byte) return false;
    return true;
}

// Every text differs from the others, so a value that lands in the wrong field is noticed. The
// name "ignored.wav" loses to the file name given near the end of the argument list.
TM3UData Full() {
    return TM3UData("Artist", "Album", "/out", "ignored.wav", true, "1999", "44100 Hz - Stereo - 128 kbps", "Enc",
                    "Jazz", "/music/a.wav", true);
}

TEST(M3UDataTest, EmptyRecord) {
    TM3UData d;
    EXPECT_EQ(d.GetName(), "");
    EXPECT_EQ(d.GetYear(), "");
    EXPECT_EQ(d.GetFileName(), "");
    EXPECT_EQ(d.GetComment(), "");
    EXPECT_FALSE(d.GetPlayed());
    EXPECT_FALSE(d.GetRelativePath());
    ASSERT_NE(d.GetMPEGAudio(), nullptr);
    EXPECT_EQ(d.GetMPEGAudio()->GetFileName(), "");
    // The buffer starts as 0xAB, so zeros found afterwards must have been written by GetSettings:
    // a record without settings clears the buffer rather than leaving it as it was. The 7 must
    // survive.
    BE_CONFIG c = Filled(0xAB);
    c.dwConfig = 7;
    d.GetSettings(c);
    EXPECT_EQ(c.dwConfig, 7u);
    EXPECT_TRUE(AllBytesFrom4Are(c, 0));
}

TEST(M3UDataTest, ARecordCarriesNoSettingsOrMpegObjectUntilUsed) {
    // A track list of a hundred thousand tracks must not cost hundreds of
    // megabytes: the record itself is its texts and two pointers.
    EXPECT_LE(sizeof(TM3UData), 11 * sizeof(std::string) + 32);
    // Reading settings that were never set gives zeros; once set, the same call gives the stored
    // bytes.
    TM3UData d = Full();
    BE_CONFIG c = Filled(0xAB);
    d.GetSettings(c);
    EXPECT_TRUE(AllBytesFrom4Are(c, 0));
    d.SetSettings(Filled(0x5A));
    d.GetSettings(c);
    EXPECT_TRUE(AllBytesFrom4Are(c, 0x5A));
    TMPEGAudio* mpeg = d.GetMPEGAudio();
    ASSERT_NE(mpeg, nullptr);
    EXPECT_EQ(d.GetMPEGAudio(), mpeg);  // made once, then kept
}

TEST(M3UDataTest, FileNameArgumentDecidesOverName) {
    // A name alone sets no file name here, even when it is a whole path: with the file name
    // argument empty, GetFileName stays empty.
    const TM3UData withPath("", "", "", "/music/full.wav", false, "", "", "", "", "", false);
    EXPECT_EQ(withPath.GetFileName(), "");
    const TM3UData both = Full();
    EXPECT_EQ(both.GetFileName(), "/music/a.wav");
    EXPECT_EQ(both.GetName(), "a.wav");
    EXPECT_EQ(both.GetArtist(), "Artist");
    EXPECT_EQ(both.GetPath(), "/out");
    EXPECT_TRUE(both.GetPlayed());
    EXPECT_TRUE(both.GetRelativePath());
}

TEST(M3UDataTest, NameIsThePartAfterTheLastSeparator) {
    struct Case {
        const char *fileName, *name;
    };
    // A path that ends in a separator has an empty name, and a path without a separator is its own
    // name.
    const Case cases[] = {{"/music/a.wav", "a.wav"}, {"a.wav", "a.wav"}, {"/music/", ""}, {"", ""}};
    for (const Case& c : cases) {
        TM3UData d;
        d.SetFileName(c.fileName);
        EXPECT_EQ(d.GetName(), c.name) << c.fileName;
    }
    TM3UData d;
    // SetName takes the part after the last separator and makes it the whole file name, so the
    // folder is lost: "/Music/Track 01.wav" becomes "Track 01.wav".
    d.SetName("/Music/Track 01.wav");
    EXPECT_EQ(d.GetFileName(), "Track 01.wav");
}

TEST(M3UDataTest, CloneDropsCommentAndSettings) {
    TM3UData d = Full();
    // Title and track number have no constructor argument, so they are set here to prove that the
    // clone carries them too.
    d.SetTitle("Own Title");
    d.SetTrack(7);
    d.SetComment("note");
    d.SetSettings(Filled(0x55));
    const auto clone = d.Clone();
    EXPECT_EQ(clone->GetComment(), "");
    BE_CONFIG c = Filled(0xAB);
    // Zeros over the 0xAB filling show that the clone behaves like a record whose settings were
    // never set, although the source holds 0x55.
    clone->GetSettings(c);
    EXPECT_TRUE(AllBytesFrom4Are(c, 0));
    EXPECT_EQ(clone->GetArtist(), "Artist");
    EXPECT_EQ(clone->GetAlbum(), "Album");
    EXPECT_EQ(clone->GetPath(), "/out");
    EXPECT_EQ(clone->GetYear(), "1999");
    EXPECT_EQ(clone->GetFormat(), d.GetFormat());
    EXPECT_EQ(clone->GetEncoder(), "Enc");
    EXPECT_EQ(clone->GetGenre(), "Jazz");
    EXPECT_EQ(clone->GetFileName(), "/music/a.wav");
    EXPECT_TRUE(clone->GetPlayed());
    EXPECT_TRUE(clone->GetRelativePath());
    EXPECT_EQ(clone->GetTitle(), "Own Title");
    EXPECT_EQ(clone->GetTrack(), 7);
    // Each record makes an MPEG object of its own; were it shared, a file name set through one
    // record would show in the other.
    EXPECT_NE(clone->GetMPEGAudio(), d.GetMPEGAudio());
}

TEST(M3UDataTest, AssignWithAndWithoutFileName) {
    TM3UData src = Full();
    src.SetTitle("Source Title");
    src.SetTrack(2);
    // Both ways of assigning run against the same destination values: Assign keeps the
    // destination's file, AssignFrom with false takes the source's. Only the file name, title and
    // track number may differ between the two passes.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        TM3UData dst("x", "x", "x", "", false, "x", "x", "x", "x", "/old/b.wav", false);
        dst.SetTitle("Own");
        dst.SetTrack(9);
        dst.SetComment("mine");
        dst.SetSettings(Filled(0x11));
        if (keep)
            dst.Assign(src);
        else
            dst.AssignFrom(src, false);
        EXPECT_EQ(dst.GetFileName(), keep ? "/old/b.wav" : "/music/a.wav");
        // Title and track number go with the file: a set of tracks keeps its own.
        EXPECT_EQ(dst.GetTitle(), keep ? "Own" : "Source Title");
        EXPECT_EQ(dst.GetTrack(), keep ? 9 : 2);
        EXPECT_EQ(dst.GetArtist(), "Artist");
        EXPECT_EQ(dst.GetAlbum(), "Album");
        EXPECT_EQ(dst.GetYear(), "1999");
        EXPECT_EQ(dst.GetFormat(), src.GetFormat());
        EXPECT_EQ(dst.GetEncoder(), "Enc");
        EXPECT_EQ(dst.GetGenre(), "Jazz");
        EXPECT_EQ(dst.GetPath(), "/out");
        EXPECT_TRUE(dst.GetRelativePath());
        // Comment, played flag and settings stay the destination's in both passes: the source's
        // played flag is true, yet false remains, and the 0x11 settings are not replaced by the
        // source's empty ones.
        EXPECT_EQ(dst.GetComment(), "mine");
        EXPECT_FALSE(dst.GetPlayed());
        BE_CONFIG c = Filled(0);
        dst.GetSettings(c);
        EXPECT_TRUE(AllBytesFrom4Are(c, 0x11));
    }
}

TEST(M3UDataTest, TitleIsItsOwnOrTheFileNameWithoutExtension) {
    struct Case {
        const char *fileName, *title, *expected;
    };
    // Only the last dot starts the extension, so "a.b.wav" gives "a.b". A dot at the start of the
    // name starts none, so ".wav" stays whole.
    const Case cases[] = {
        {"/music/01 Intro.flac", "", "01 Intro"}, {"/music/a.b.wav", "", "a.b"},   {"/music/noext", "", "noext"},
        {"/music/.wav", "", ".wav"},              {"", "", ""},                    {"/music/a.wav", "Real", "Real"},
    };
    for (const Case& c : cases) {
        TM3UData d;
        d.SetFileName(c.fileName);
        d.SetTitle(c.title);
        EXPECT_EQ(d.GetTitle(), c.expected) << c.fileName;
        // The title taken from the file name is only a fallback: HasTitle stays false for it,
        // which is how callers tell it from a title that was set.
        EXPECT_EQ(d.HasTitle(), *c.title != '\0');
    }
}

TEST(M3UDataTest, SourceTagsFillOnlyWhatTheTrackLacks) {
    const TSourceTags tags{"Tag Artist", "Tag Album", "Tag Title", "Jazz", 2004, 3, "", ""};
    using Values = std::vector<std::string>;
    // Puts the shown values into one list so that a single comparison covers all six. GetTitle is
    // used without HasTitle, so a title that comes from the file name appears here as well.
    const auto values = [](const TM3UData& d) {
        return Values{d.GetArtist(), d.GetAlbum(), d.GetTitle(), d.GetYear(), d.GetGenre(), std::to_string(d.GetTrack())};
    };
    TM3UData empty;
    empty.SetFileName("/m/a.flac");
    empty.SetYear("0");  // "0" is no year
    empty.TakeSourceTags(tags);
    EXPECT_EQ(values(empty), (Values{"Tag Artist", "Tag Album", "Tag Title", "2004", "Jazz", "3"}));

    // The tags differ from every value set here, so anything the tags replaced would change the
    // list below.
    TM3UData own("Mine", "My Album", "", "", false, "1999", "", "", "Rock", "/m/a.flac", false);
    own.SetTitle("My Title");
    own.SetTrack(11);
    own.TakeSourceTags(tags);
    EXPECT_EQ(values(own), (Values{"Mine", "My Album", "My Title", "1999", "Rock", "11"}));

    // A source without tags leaves the file name's title and no year.
    TM3UData bare;
    bare.SetFileName("/m/take 2.aiff");
    bare.TakeSourceTags(TSourceTags{});
    // A track number of 0 means none, and empty tags must not turn the title fallback into a title
    // of the track's own.
    EXPECT_EQ(values(bare), (Values{"", "", "take 2", "", "", "0"}));
    EXPECT_FALSE(bare.HasTitle());
}

// A loaded list's track shows its source's values without their becoming
// its own (what the list file keeps), through copies too; a file added takes them as its own.
TEST(M3UDataTest, ValuesShownFromTheSourceAreNotTheTracksOwn) {
    const TSourceTags tags{"Tag Artist", "Tag Album", "Tag Title", "Shoegaze", 2020, 3, "2020-05-01", "3/12"};
    using Values = std::vector<std::string>;
    // OwnValues leaves out what is merely shown from the source; the getters used elsewhere in
    // this test give the two combined.
    const auto own = [](const TM3UData& d) {
        const TM3UData::TOwnValues v = d.OwnValues();
        return Values{v.Artist, v.Album, v.Title, v.Year, v.Genre, v.Track};
    };
    // The year "0" counts as lacking, so the source's 2020 is shown, yet the track's own value
    // stays "0" and is not replaced.
    TM3UData shown("", "Own Album", "", "", false, "0", "", "", "", "/m/a.flac", false);
    shown.TakeSourceTags(tags, TM3UData::TSourceUse::Shown);
    EXPECT_EQ(shown.GetArtist(), "Tag Artist");
    EXPECT_EQ(shown.GetAlbum(), "Own Album");
    EXPECT_EQ(shown.GetTitle(), "Tag Title");
    EXPECT_EQ(shown.GetYear(), "2020");
    EXPECT_EQ(shown.GetDate(), "2020-05-01");
    EXPECT_EQ(shown.GetGenre(), "Shoegaze");
    EXPECT_EQ(shown.GetTrackText(), "3/12");
    EXPECT_EQ(own(shown), (Values{"", "Own Album", "", "0", "", ""}));
    // Copies must keep the difference between shown and own values. Otherwise a cloned or assigned
    // track would turn its source's tags into values of its own.
    EXPECT_EQ(own(*shown.Clone()), own(shown));
    TM3UData edited;
    edited.AssignFrom(shown, false);
    EXPECT_EQ(own(edited), own(shown));
    EXPECT_EQ(edited.GetArtist(), "Tag Artist");

    // The same value again stays the source's; another is the track's own.
    shown.SetArtist("Tag Artist");
    // The number 3 agrees with the shown "3/12", so the track gains no value of its own.
    shown.SetTrack(3);
    shown.SetGenre("Rock");
    // Setting an empty title does not bring the source's title back: GetTitle falls to the file
    // name, and "/m/a.flac" gives "a".
    shown.SetTitle("");
    EXPECT_EQ(own(shown), (Values{"", "Own Album", "", "0", "Rock", ""}));
    EXPECT_EQ(shown.GetTitle(), "a");

    TM3UData added;
    // Without the Shown argument the tags become the track's own, and the fuller texts are kept:
    // the date "2020-05-01" rather than 2020, and "3/12" rather than 3.
    added.TakeSourceTags(tags);
    EXPECT_EQ(own(added), (Values{"Tag Artist", "Tag Album", "Tag Title", "2020-05-01", "Shoegaze", "3/12"}));
}

TEST(M3UDataTest, ParseFormat) {
    struct Case {
        const char* text;
        std::uint32_t rate, kbps;
        std::int32_t mode;
    };
    // Rates and bitrates outside the accepted ones fall back to 44100 and 128, as 11025 Hz and 8
    // kbps do here. Mode is 3 for "Mono" and otherwise 0, joint stereo included. The last row
    // holds two rates and two bitrates, and 48000 and 320 win.
    const Case cases[] = {
        {"22050 Hz - Mono - 64 kbps", 22050, 64, 3},
        {"44100 Hz - Stereo - 320 kbps", 44100, 320, 0},
        {"48000 Hz - Joint-Stereo - 32 kbps", 48000, 32, 0},
        {"32000 Hz - Stereo - 256 kbps", 32000, 256, 0},
        {"16000 Hz - Mono - 8 kbps", 16000, 128, 3},
        {"24000 Hz - Stereo - 96 kbps", 24000, 96, 0},
        {"11025 Hz - Mono - 24 kbps", 44100, 128, 3},
        {"", 44100, 128, 0},
        {"44100 hz - mono - 64 KBPS", 44100, 128, 0},  // letter case matters
        {"48000 Hz 22050 Hz 32 kbps 320 kbps", 48000, 320, 0},
    };
    const TM3UData d;
    for (const Case& c : cases) {
        BE_CONFIG s = Filled(0x22);
        d.ParseFormat(s, c.text);
        EXPECT_EQ(s.dwSampleRate, c.rate) << c.text;
        EXPECT_EQ(s.dwBitrate, c.kbps) << c.text;
        EXPECT_EQ(s.nMode, c.mode) << c.text;
        // Fields the text says nothing about keep the 0x22 filling: ParseFormat changes the
        // caller's struct in place and does not reset it.
        EXPECT_EQ(s.dwReSampleRate, 0x22222222u) << c.text;
        EXPECT_EQ(s.dwConfig, 0x22222222u) << c.text;
    }
}

TEST(M3UDataTest, SettingsCopyKeepsTheDestinationsKind) {
    TM3UData d;
    BE_CONFIG in = Filled(0x33);
    in.dwConfig = 256;
    d.SetSettings(in);
    // The destination's 9 must outlast the stored 256, while every byte after it comes from the
    // record.
    BE_CONFIG out = Filled(0);
    out.dwConfig = 9;
    d.GetSettings(out);
    EXPECT_EQ(out.dwConfig, 9u);
    EXPECT_TRUE(AllBytesFrom4Are(out, 0x33));
}

// Gives each test its own temporary folder, a minimal MP3 to tag and a way to read the tag back.
class M3UDataTagTest : public ::testing::Test {
protected:
    // Three MPEG-1 layer III frames of 417 bytes, plus an optional tag.
    std::string MakeMp3(const std::string& tag = {}) {
        // Four header bytes and 413 zeros make one frame: 144 * 128000 / 44100 is 417 when rounded
        // down. The explicit length of 4 does not depend on a terminating zero.
        std::string frame = std::string("\xFF\xFB\x90\x44", 4) + std::string(413, '\0');
        const std::string path = dir_.File("out.mp3");
        test::WriteFile(path, frame + frame + frame + tag);
        return path;
    }
    // An ID3v1 tag is the last 128 bytes of a file. The file must be at least that long, otherwise
    // the subtraction wraps round and substr throws; three frames are 1251 bytes.
    static std::string TagOf(const std::string& path) {
        const std::string bytes = test::ReadFile(path);
        return bytes.substr(bytes.size() - 128);
    }
    test::TempDir dir_;
};

// Only what the record gives: no year, genre or comment nobody gave, and
// the name without its extension as the title.
TEST_F(M3UDataTagTest, WritesYearGenreAndName) {
    struct Case {
        const char *year, *genre;
        std::string wantYear;
        int wantGenre;
    };
    // A year that is "0", empty or not all digits leaves four zero bytes. Genre names match in any
    // letter case, and an unknown one gives 255. "Progessive Rock" is spelled as the genre table
    // must know it to give 92.
    const Case cases[] = {
        {"0", "Progessive Rock", std::string(4, '\0'), 92},
        {"", "rock", std::string(4, '\0'), 17},
        {"1999", "Dance Hall", "1999", 125},
        {"19x9", "nonsense", std::string(4, '\0'), 255},
        {"2001", "", "2001", 255},  // empty genre: the untagged file's 255 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        const std::string path = MakeMp3();
        TM3UData d("Artist", "Album", "", "", false, c.year, "", "", c.genre, "/music/source.wav", false);
        d.WriteTag(path);
        const std::string tag = TagOf(path);
        EXPECT_EQ(tag.substr(0, 3), "TAG");
        // The explicit lengths keep the zero byte inside the expected text, so the comparison also
        // proves that the field ends there and that no ".wav" follows the title.
        EXPECT_EQ(tag.substr(3, 7), std::string("source\0", 7));
        EXPECT_EQ(tag.substr(33, 7), std::string("Artist\0", 7));
        EXPECT_EQ(tag.substr(63, 6), std::string("Album\0", 6));
        EXPECT_EQ(tag.substr(93, 4), c.wantYear);
        EXPECT_EQ(tag.substr(97, 30), std::string(30, '\0'));
        EXPECT_EQ(static_cast<unsigned char>(tag[127]), c.wantGenre);
        EXPECT_EQ(tag[126], '\0');
    }
}

TEST_F(M3UDataTagTest, KeepsTheFilesOwnCommentTrackAndGenre) {
    // Builds a tag by hand: the comment starts at byte 97, the track number is byte 126 behind a
    // zero byte, and the genre is byte 127.
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(97, 8, "old note");
    tag[126] = 4;
    tag[127] = 9;
    const std::string path = MakeMp3(tag);
    const auto size = test::ReadFile(path).size();
    // The record has neither comment, track number nor genre, so nothing here may overwrite what
    // the tag already holds.
    TM3UData d;
    d.SetFileName("/x/track.wav");
    d.WriteTag(path);
    const std::string now = test::ReadFile(path);
    // An equal size means the old tag was replaced in place; a second tag behind it would add 128
    // bytes.
    EXPECT_EQ(now.size(), size);
    EXPECT_EQ(now.substr(now.size() - 128 + 97, 9), std::string("old note\0", 9));
    EXPECT_EQ(now[now.size() - 2], 4);
    EXPECT_EQ(now[now.size() - 1], 9);
}

TEST_F(M3UDataTagTest, MissingFileIsLeftAlone) {
    TM3UData d = Full();
    // Tagging a file that does not exist neither throws nor creates it.
    EXPECT_NO_THROW(d.WriteTag(dir_.File("none.mp3")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none.mp3")));
}

}  // namespace
}  // namespace vac
