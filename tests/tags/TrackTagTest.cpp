#include "tags/TrackTag.h"

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "TagsTestUtil.h"
#include "platform/MessageHook.h"
#include "tags/Genres.h"

namespace vac {
namespace {

class TrackTagTest : public ::testing::Test {
protected:
    std::string Copy(const std::string& fixture) {
        const std::string path = dir.File(fixture);
        std::filesystem::copy_file(test::Fixture(fixture), path);
        return path;
    }
    test::TempDir dir;
};

TEST_F(TrackTagTest, NewFileGetsTheTracksValues) {
    const std::string path = Copy("m1l3_cbr128.mp3");
    EXPECT_EQ(WriteTrackTag(path, "A", "B", 2004, "song", 0, "", ""), 0);
    TMPEGAudio m;
    m.SetFileName(path);
    EXPECT_EQ(m.Title(), "song");
    EXPECT_EQ(m.Artist(), "A");
    EXPECT_EQ(m.Album(), "B");
    EXPECT_EQ(m.Year(), "2004");
    EXPECT_EQ(m.Comment(), "");
    EXPECT_EQ(m.Track(), 0);
    EXPECT_EQ(m.Genre(), 255);  // no genre in the file: "Unknown", which readers know as "none"
}

// Only what is given: a year of 0 is none (never the current year), a genre
// the table lacks is none (never Rock, never the file's old one).
TEST_F(TrackTagTest, GenreYearAndTrackRules) {
    struct Case {
        const char* genre;
        std::uint16_t year;
        std::uint8_t track;
        int expectedGenre;
        std::string expectedYear;
    };
    const Case cases[] = {
        {"Rock", 1999, 0, 17, "1999"},
        {"Dance Hall", 1999, 0, 125, "1999"},
        {"dance hall", 1999, 0, 125, "1999"},
        {"92", 1999, 0, 92, "1999"},
        {"Progressive Rock", 1999, 0, 255, "1999"},  // not a name of the table
        {"", 0, 211, 255, ""},
        {"Unknown", 2000, 5, 255, "2000"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.File("id3v1_lame.mp3"));
        const std::string path = Copy("id3v1_lame.mp3");  // genre Jazz (8) before
        EXPECT_EQ(WriteTrackTag(path, "A", "B", c.year, "t", c.track, c.genre, "new comment"), 0) << c.genre;
        TMPEGAudio m;
        m.SetFileName(path);
        EXPECT_EQ(m.Genre(), c.expectedGenre) << c.genre;
        EXPECT_EQ(m.Year(), c.expectedYear) << c.genre;
        EXPECT_EQ(m.Track(), c.track) << c.genre;
        EXPECT_EQ(m.Comment(), "new comment") << c.genre;
    }
}

// A writer that puts a track's tags into its stream writes the very bytes the
// tags written into the finished file had: the ID3v2 tag TagLib put in front
// (padding included) and the ID3v1 block at the end.
TEST_F(TrackTagTest, StreamTagsAreTheBytesOfTheTagsWrittenIntoTheFile) {
    const std::string sixty = "A title of sixty characters, one the ID3v1 tags cannot hold.";
    const std::string japanese = "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80";
    const TTrackTags cases[] = {
        {"song", "A", "B", "1999", "1999", 0, "", "rock", "", true, std::nullopt, "", 0, 0},
        {"Bj\xC3\xB6rk \xE2\x80\x93 " + japanese, japanese, sixty, "2020", "2020-05-01", 3, "3/12", "Shoegaze",
         sixty, true, std::nullopt, "", 0, 0},
        {"t", "", "", "", "99999", 300, "300", "125", "c", true, std::nullopt, "", 0, 0},
        {"", "", "", "", "", 0, "", "", "", true, std::nullopt, "", 0, 0},  // nothing to say: no ID3v2 tag at all
    };
    const std::string audio = test::ReadFile(test::Fixture("m1l3_cbr128.mp3"));
    for (const TTrackTags& t : cases) {
        SCOPED_TRACE(t.Title + "/" + t.Date + "/" + t.Genre);
        std::filesystem::remove(dir.File("m1l3_cbr128.mp3"));
        const std::string path = Copy("m1l3_cbr128.mp3");
        const TId3v2Update v2 = TrackId3v2(t.Artist, t.Album, t.Date, t.Title, t.TrackText, t.Genre, t.Comment);
        ASSERT_EQ(WriteTrackTag(path, t.Artist, t.Album, YearOf(t.Year), t.Title,
                                t.Track <= 255 ? static_cast<std::uint8_t>(t.Track) : 0, t.Genre, t.Comment, &v2),
                  0);
        const std::vector<std::uint8_t> head = TrackId3v2Bytes(t);
        const std::array<unsigned char, 128> tail = TrackId3v1Bytes(t);
        EXPECT_EQ(head.empty(), t.Title.empty());
        EXPECT_EQ(test::ReadFile(path), std::string(head.begin(), head.end()) + audio + std::string(tail.begin(), tail.end()));
    }
}

// The album artist and the disc go into TPE2 and TPOS ("2/3", or the number alone).
TEST_F(TrackTagTest, AlbumArtistAndDiscReachTheId3v2Tag) {
    const std::string audio = test::ReadFile(test::Fixture("m1l3_cbr128.mp3"));
    for (const auto& [total, tpos] : {std::pair{3, "2/3"}, std::pair{0, "2"}}) {
        TTrackTags t;
        t.Title = "Intro";
        t.AlbumArtist = "Various Artists";
        t.Disc = 2;
        t.DiscTotal = static_cast<std::uint16_t>(total);
        const std::vector<std::uint8_t> head = TrackId3v2Bytes(t);
        const std::string path = dir.File("disc.mp3");
        test::WriteFile(path, std::string(head.begin(), head.end()) + audio);
        TagLib::MPEG::File f(path.c_str(), false);
        ASSERT_TRUE(f.hasID3v2Tag());
        const auto& frames = f.ID3v2Tag()->frameListMap();
        ASSERT_TRUE(frames.contains("TPE2") && frames.contains("TPOS"));
        EXPECT_EQ(frames["TPE2"].front()->toString().to8Bit(true), "Various Artists");
        EXPECT_EQ(frames["TPOS"].front()->toString().to8Bit(true), tpos);
    }
}

// One rule for a year and a track number in a text, for the list file, the
// tag windows and the tags of sources.
TEST(TagValueRulesTest, YearAndTrackNumberFromText) {
    const std::pair<const char*, unsigned> years[] = {
        {"2004", 2004}, {" 812 ", 812}, {"0812", 812}, {"1", 1}, {"9999", 9999}, {"2020-05-01", 2020},
        {"2020-05", 2020}, {"2020-05-01T20:15:30", 2020}, {"0", 0}, {"", 0}, {"10000", 0}, {"-5", 0},
        {"19x9", 0}, {"c. 1850", 0}, {"2020-5-1", 0}, {"2020-05-01 20:15", 0}, {"0000-05-01", 0},
    };
    for (const auto& [text, year] : years) {
        EXPECT_EQ(YearOf(text), year) << text;
        EXPECT_EQ(TagYear(text), year ? std::to_string(year) : "") << text;
    }
    const std::pair<const char*, unsigned> tracks[] = {
        {"3", 3}, {"3/12", 3}, {"1000", 1000}, {" 7", 7}, {"65535", 65535}, {"65536", 0},
        {"0", 0}, {"", 0}, {"x", 0}, {"/12", 0},
    };
    for (const auto& [text, number] : tracks) EXPECT_EQ(TrackNumberOf(text), number) << text;
}

// ID3v2 holds what ID3v1 cannot: the whole date and track texts and any
// genre; ID3v1 keeps the year, the number and the genres of its table.
TEST(TagValueRulesTest, EveryValueReachesTheWritersAsUtf8) {
    TTrackTags tags{"caf\xE9", "Bj\xC3\xB6rk", "\xC5ngen", "1999", "1999-\xFF", 3, "3\xB9", "Bossa \xA0",
                    "na\xEFve", true, std::nullopt, "", 0, 0};
    const std::vector<std::string> notes = MakeTagsUtf8(tags);
    EXPECT_EQ(tags.Title, "caf\xC3\xA9");
    EXPECT_EQ(tags.Artist, "Bj\xC3\xB6rk");  // UTF-8 already: as it was
    EXPECT_EQ(tags.Album, "\xC3\x85ngen");
    EXPECT_EQ(tags.Year, "1999");
    EXPECT_EQ(tags.Date, "1999-\xC3\xBF");
    EXPECT_EQ(tags.TrackText, "3\xC2\xB9");
    EXPECT_EQ(tags.Genre, "Bossa \xC2\xA0");
    EXPECT_EQ(tags.Comment, "na\xC3\xAFve");
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "the title was not UTF-8 and was read as Latin-1",
                         "the album was not UTF-8 and was read as Latin-1",
                         "the date was not UTF-8 and was read as Latin-1",
                         "the track number was not UTF-8 and was read as Latin-1",
                         "the genre was not UTF-8 and was read as Latin-1",
                         "the comment was not UTF-8 and was read as Latin-1",
                     }));
    // Done once: the values are UTF-8 now.
    EXPECT_EQ(MakeTagsUtf8(tags), std::vector<std::string>{});
}

TEST(TagValueRulesTest, TheId3v2TagKeepsTheWholeValues) {
    struct Case {
        const char *date, *track, *genre;
        const char *v2Year, *v2Track, *v2Genre;
        int v1Genre;  // -1: none
    };
    const Case cases[] = {
        {"2020-05-01", "3/12", "Shoegaze", "2020-05-01", "3/12", "Shoegaze", -1},
        {"0812", "1000", "(17)", "812", "1000", "Rock", 17},
        {" 2004 ", "3abc", "(4)Eurodisco", "2004", "3", "Eurodisco", 4},
        {"c. 1850", "0", "rock", "", "", "Rock", 17},
        {"", "", "Unknown", "", "", "", -1},
        {"2020-05-01T20:15", "x", "  Dance Hall ", "2020-05-01T20:15", "", "Dance Hall", 125},
        {"0", "7", "(200)", "", "7", "(200)", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.track + " " + c.genre);
        const TId3v2Update u = TrackId3v2("A", "B", c.date, "T", c.track, c.genre, "C");
        EXPECT_EQ(u.Year, c.v2Year);
        EXPECT_EQ(u.Track, c.v2Track);
        EXPECT_EQ(u.Genre, c.v2Genre);
        const std::optional<std::uint8_t> v1 = FindGenre(c.genre);
        EXPECT_EQ(v1 ? *v1 : -1, c.v1Genre);
    }
    EXPECT_EQ(GenreText("(17)Rock"), "Rock");
    EXPECT_EQ(GenreText("17"), "Rock");
    EXPECT_EQ(GenreText("(17"), "(17");
}

// The track's value replaces the source's field only where it is the
// user's: the source's own text (its values joined, as the track took them)
// keeps every value; the program's own fields never come from the source.
TEST(TagValueRulesTest, TheTracksValuesAndTheSourcesFields) {
    const TTagProperties source = {{"ARTIST", {"Alpha", "Beta"}},     {"ALBUMARTIST", {"Band"}},
                                   {"TRACKNUMBER", {"3"}},            {"TRACKTOTAL", {"12"}},
                                   {"GENRE", {"Rock", "Pop"}},        {"REPLAYGAIN_TRACK_GAIN", {"+1 dB"}},
                                   {"R128_TRACK_GAIN", {"5"}},        {"ENCODER", {"old"}},
                                   {"METADATA_BLOCK_PICTURE", {"x"}}, {"COMMENT", {"theirs"}}};
    const auto value = [](const TTagProperties& p, const std::string& key) {
        for (const auto& [name, values] : p)
            if (name == key) return values;
        return std::vector<std::string>{};
    };
    const auto names = [](const TTagProperties& p) {
        std::vector<std::string> out;
        for (const auto& f : p) out.push_back(f.first);
        return out;
    };
    TTrackTags taken;  // what the track took from this source
    taken.Artist = "Alpha; Beta";
    taken.TrackText = "3/12";
    taken.Track = 3;
    taken.Genre = "Rock; Pop";
    taken.Source = source;
    const TTagProperties kept = TrackProperties(taken);
    EXPECT_EQ(names(kept), (std::vector<std::string>{"ARTIST", "GENRE", "TRACKNUMBER", "COMMENT", "ALBUMARTIST",
                                                     "TRACKTOTAL"}));
    EXPECT_EQ(value(kept, "ARTIST"), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(value(kept, "TRACKNUMBER"), std::vector<std::string>{"3"});
    EXPECT_EQ(value(kept, "COMMENT"), std::vector<std::string>{"theirs"});

    TTrackTags edited = taken;
    edited.Artist = "Someone Else";
    edited.TrackText = "5/10";
    edited.Comment = "mine";
    const TTagProperties mine = TrackProperties(edited);
    EXPECT_EQ(value(mine, "ARTIST"), std::vector<std::string>{"Someone Else"});
    EXPECT_EQ(value(mine, "TRACKNUMBER"), std::vector<std::string>{"5/10"});
    EXPECT_TRUE(value(mine, "TRACKTOTAL").empty());  // the new number has its own count
    EXPECT_EQ(value(mine, "COMMENT"), std::vector<std::string>{"mine"});
    EXPECT_EQ(value(mine, "ALBUMARTIST"), std::vector<std::string>{"Band"});

    // ID3v2 holds the number of tracks in TRCK, and TagLib's frames for the rest.
    const std::vector<std::uint8_t> tag = TrackId3v2Bytes(taken);
    const std::string bytes(tag.begin(), tag.end());
    EXPECT_NE(bytes.find("TRCK"), std::string::npos);
    EXPECT_NE(bytes.find("3/12"), std::string::npos);
    EXPECT_NE(bytes.find("TPE2"), std::string::npos);
    EXPECT_NE(bytes.find(std::string("Alpha\0Beta", 10)), std::string::npos);
    EXPECT_EQ(bytes.find("TRACKTOTAL"), std::string::npos);
    EXPECT_EQ(bytes.find("REPLAYGAIN"), std::string::npos);

    // What a tag cannot hold is said.
    TTrackTags odd;
    odd.Source = {{"A=B", {"x"}}, {"GR\xC3\xB6SSE", {"y"}}, {"MOOD", {"calm"}}};
    odd.SourceUnsupported = {"ID3v2 frame PRIV"};
    EXPECT_EQ(TagsLeftOut(odd, TTagCarrier::VorbisComments),
              (std::vector<std::string>{"the source's ID3v2 frame PRIV is left out: no tag of the output holds it",
                                        "the fields \"A=B\", \"GR\xC3\xB6SSE\" cannot be Vorbis comment names and "
                                        "are left out"}));
    EXPECT_EQ(TagsLeftOut(odd, TTagCarrier::Id3v2),
              std::vector<std::string>{"the source's ID3v2 frame PRIV is left out: no tag of the output holds it"});
    EXPECT_EQ(TagsLeftOut(odd, TTagCarrier::Id3v1Only).back(), "without an ID3v2 tag, A=B, GR\xC3\xB6SSE, MOOD are left out");
}

TEST_F(TrackTagTest, GenreAboveTheTableIsWrittenAsNone) {
    // 126 is what this program wrote for "Unknown" before; others read it as a genre.
    for (int stored : {126, 200, 255}) {
        SCOPED_TRACE(stored);
        std::filesystem::remove(dir.File("id3v1_lame.mp3"));
        const std::string path = Copy("id3v1_lame.mp3");
        std::string bytes = test::ReadFile(path);
        bytes.back() = static_cast<char>(stored);
        test::WriteFile(path, bytes);
        TMPEGAudio before;
        before.SetFileName(path);
        EXPECT_EQ(before.GenreText(), "Unknown");
        ASSERT_EQ(WriteTrackTag(path, "A", "B", 2000, "t", 0, "", ""), 0);
        EXPECT_EQ(static_cast<unsigned char>(test::ReadFile(path).back()), 255);
    }
}

// A failed write is told to the caller, which says it in its own place (the
// tag window, a batch track's result); nothing is shown from here.
TEST_F(TrackTagTest, AFailedWriteIsReturnedNotShown) {
    std::vector<std::string> shown;
    auto old = SetMessageHook([&](MessageKind, const std::string& t) { shown.push_back(t); });
    const int rc = WriteTrackTag(dir.File("missing.mp3"), "A", "B", 2000, "t", 0, "", "");
    SetMessageHook(old);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(shown, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.mp3")));
    EXPECT_EQ(TagWriteError("/m/a.mp3", EACCES), "Error writing tag to file: /m/a.mp3 (Permission denied)");
    EXPECT_EQ(TagWriteError("/m/a.mp3", -1), "Error writing tag to file: /m/a.mp3");
}

TEST_F(TrackTagTest, InformationLinesAreWordedAsTheTagWindowShowsThem) {
    const std::string path = Copy("m1l3_crc_copyright.mp3");
    TMPEGAudio m;
    m.SetFileName(path);
    const auto lines = TagInfoLines(m);
    ASSERT_EQ(lines.size(), 18u);
    const std::string size = std::to_string(std::filesystem::file_size(path));
    EXPECT_EQ(lines[0], "Length: " + size + " (0MB)");
    EXPECT_EQ(lines[1].rfind("Duration: 00:00:00 (0 sec)", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Version: 1.0");
    EXPECT_EQ(lines[3], "Layer: III");
    EXPECT_EQ(lines[4], "Sample rate: 44100Hz");
    EXPECT_EQ(lines[5], "Bit rate: 128kbps");
    EXPECT_EQ(lines[6].rfind("Mode: ", 0), 0u);
    EXPECT_EQ(lines[7].rfind("Volume: ", 0), 0u);
    EXPECT_EQ(lines[8], "Copyrighted: Yes");
    EXPECT_EQ(lines[9], "Original: No");
    EXPECT_EQ(lines[10], "ErrorProtection: Yes");
    EXPECT_TRUE(lines[11] == "Padding: 0" || lines[11] == "Padding: 1");
    EXPECT_EQ(lines[12], "Selected: 0");
    EXPECT_EQ(lines[13].rfind("Modified: ", 0), 0u);
    EXPECT_EQ(lines[14], "Valid: Yes");
    EXPECT_EQ(lines[15], "FirstValidHeader: 0");
    EXPECT_EQ(lines[16].rfind("Frame size: 41", 0), 0u);
    EXPECT_EQ(lines[17], "Header frame: none");
}

}  // namespace
}  // namespace vac
