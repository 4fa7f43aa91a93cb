/*
 * Exercises the track list from text to records and back: M3U text is parsed, loaded into a list,
 * changed, written out and read again. The parser tests work on strings in memory, while the list
 * tests go through real files in a temporary folder. Records are flattened by Describe into plain
 * Track values, so that a whole list can be compared with one ==. A second theme is ownership of
 * values: what the list itself holds is written, while what it merely shows from a source file's
 * tags is not. Failures count as results too, so a refused load must leave the list empty and a
 * failed save must leave the old file intact. The two tests that need tight process limits run
 * them in a child process.
 */
#include "tracklist/M3UList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "common/TaggedAudio.h"
#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "tags/TrackTag.h"

namespace vac {
namespace {

// What a loaded track carries, for comparing lists.
struct Track {
    // The member order matters twice: Describe fills the struct by position, and the designated
    // initialisers in ReaderRules must follow the order of declaration. The defaults let a case
    // name just the values it expects to differ from empty.
    std::string line{}, artist{}, album{}, path{}, year{}, format{}, encoder{}, genre{}, fileName{}, comment{};
    bool played = false, relativePath = false;
    std::string title{};  // the track's own
    unsigned track = 0;
    // Compares each member, so a parser case also proves that the values it does not name stayed
    // empty, zero or false.
    bool operator==(const Track&) const = default;
};

// Flattens a record into values that outlive it. The title is asked for only when the track has
// one of its own, so a track without one compares as an empty title whatever GetTitle would give.
Track Describe(const std::string& line, const TM3UData& d) {
    return Track{line,           d.GetArtist(),  d.GetAlbum(), d.GetPath(),     d.GetYear(),
                 d.GetFormat(),  d.GetEncoder(), d.GetGenre(), d.GetFileName(), d.GetComment(),
                 d.GetPlayed(),  d.GetRelativePath(), d.HasTitle() ? d.GetTitle() : std::string(), d.GetTrack()};
}

// Pairs line i with record i, so a list whose lines and records had fallen out of step would show
// up as a mismatch in the comparison.
std::vector<Track> Tracks(const TM3UList& list) {
    std::vector<Track> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(Describe(list.GetLine(i), *list.GetData(i)));
    return out;
}

// Runs the reader on its own, with no file and no list. There is no folder to resolve against
// here, so lines come back as they were read. The record is described inside the callback, so
// nothing refers to it afterwards.
std::vector<Track> Parse(std::string_view text) {
    std::vector<Track> out;
    ParseM3U(text, [&out](const std::string& line, const TM3UData& d) { out.push_back(Describe(line, d)); });
    return out;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Path, year, format, encoder, genre and comment are compared but not printed, so two tracks that
// differ in one of those look alike in the output.
std::ostream& operator<<(std::ostream& os, const Track& t) {
    return os << "{" << t.line << " artist=" << t.artist << " album=" << t.album << " fname=" << t.fileName
              << " played=" << t.played << " rel=" << t.relativePath << " title=" << t.title << " track=" << t.track
              << "}";
}

// The lines of a list file that are no "#" lines.
std::vector<std::string> TrackLines(const std::string& file) {
    std::vector<std::string> out;
    const std::string text = test::ReadFile(file);
    std::size_t start = 0;
    // Either character ends a line, so "/a\r\n" gives "/a" and then an empty piece between \r and
    // \n, which the test below drops. The loop stops when no line end is left, so text after the
    // last one is not returned.
    for (std::size_t nl; (nl = text.find_first_of("\r\n", start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

class M3UListTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one has a folder of its own
    // and file names such as list.m3u can be used again.
    test::TempDir dir_;
};

// Pins the file format byte for byte: the order of the lines, the spelling of the keys and the
// CRLF ends. A change here is a change to what existing lists and readers see.
TEST_F(M3UListTest, ExactBytesOfSavedBlocks) {
    TM3UList list;
    TM3UData sparse;
    sparse.SetArtist("X");
    sparse.SetFileName("/m/a.wav");
    // A year of "0" suppresses the Year line altogether, while the empty year of the second track
    // is written as "Year=". The expected text below shows both.
    sparse.SetYear("0");
    list.Add("/m/a.wav", sparse);
    TM3UData full("Ar", "Al", "/out", "", true, "", "44100 Hz - Stereo - 128 kbps", "Enc", "Rock", "/m/b.wav", true);
    full.SetTitle("Be");
    full.SetTrack(12);
    list.Add("/m/b.wav", full);
    const std::string file = dir_.File("list.m3u");
    list.SaveToFile(file);
    // Name is derived from FName, so "/m/a.wav" also gives "a.wav". Foramt is the key as it stands
    // in the files, and the reader tests expect the same spelling. FormatChosen=1 accompanies a
    // format text, since the reader ignores a format without it.
    EXPECT_EQ(test::ReadFile(file),
              "#EXTINF:Artist=X\r\n"
              "#EXTINF:Name=a.wav\r\n"
              "#EXTINF:FName=/m/a.wav\r\n"
              "#EXTINF:RelativePath=0\r\n"
              "#EXTINF:Played=0\r\n"
              "/m/a.wav\r\n"
              "#EXTINF:Artist=Ar\r\n"
              "#EXTINF:Album=Al\r\n"
              "#EXTINF:Path=/out\r\n"
              "#EXTINF:Name=b.wav\r\n"
              "#EXTINF:Title=Be\r\n"
              "#EXTINF:Track=12\r\n"
              "#EXTINF:Year=\r\n"
              "#EXTINF:Foramt=44100 Hz - Stereo - 128 kbps\r\n"
              "#EXTINF:Encoder=Enc\r\n"
              "#EXTINF:FormatChosen=1\r\n"
              "#EXTINF:Genre=Rock\r\n"
              "#EXTINF:FName=/m/b.wav\r\n"
              "#EXTINF:RelativePath=1\r\n"
              "#EXTINF:Played=1\r\n"
              "/m/b.wav\r\n");
}

// The values are picked to upset a naive reader: "=" and "#" inside values, a "#" within a path,
// spaces, and letters outside ASCII.
TEST_F(M3UListTest, SaveClearLoadGivesTheSameTracks) {
    TM3UList list;
    TM3UData a("Åsa", "Best = Of", "/out dir", "", true, "0", "22050 Hz - Mono - 64 kbps", "Fraunhofer", "Jazz",
               "/music/one.wav", false);
    a.SetComment("not stored");
    list.Add("/music/one.wav", a);
    TM3UData two("", "", "", "", false, "1998", "", "", "", "/music/two.wav", true);
    two.SetTitle("Zwei = 2 #");
    // The largest number that is kept; ReaderRules shows that 65536 reads as no track number.
    two.SetTrack(65535);
    list.Add("/music/two.wav", two);
    list.Add("/music/three #3.wav", TM3UData());
    // Taken after the tracks were added, so the comment that the list does not keep is already
    // gone here, and the year is the one value that has to be adjusted before comparing.
    const std::vector<Track> before = Tracks(list);
    EXPECT_EQ(before[0].comment, "");  // the list keeps a clone

    const std::string file = dir_.File("session.m3u");
    list.SaveToFile(file);
    // Emptying the list first means that the tracks compared below can only have come from the
    // file.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.LoadFromFile(file);
    std::vector<Track> expected = before;
    expected[0].year = "";  // a year of "0" is not stored
    EXPECT_EQ(Tracks(list), expected);
}

// First and last are inclusive indexes counted from 0. With three tracks the range 1 to 10 is cut
// to 1 to 2, which saves "/b" and "/c".
TEST_F(M3UListTest, SaveRangeAndEmptyList) {
    TM3UList list;
    for (const char* line : {"/a", "/b", "/c"}) list.Add(line, TM3UData());
    const std::string file = dir_.File("r.m3u");
    list.SaveRange(file, 1, 10);  // stops at the end of the list
    TM3UList back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetLine(0), "/b");
    EXPECT_EQ(back.GetLine(1), "/c");
    // A first index above the last is an empty range, and saving it leaves an empty file in place
    // of the earlier content.
    list.SaveRange(file, 2, 1);
    EXPECT_EQ(test::ReadFile(file), "");

    test::WriteFile(file, "old");
    // Unlike an empty range, SaveToFile on an empty list does not touch the file, so the old
    // content is still there.
    TM3UList().SaveToFile(file);
    EXPECT_EQ(test::ReadFile(file), "old");
}

TEST(M3UParseTest, ReaderRules) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Track> tracks;
    };
    // Some rules are easy to break. Keys match in any letter case, but the Played and RelativePath
    // lines must match exactly, so "#extinf:played=1" and a trailing space both leave the flag
    // off. A format and an encoder count only with FormatChosen=1 in the same track's block. A
    // path line ends the block and resets what was gathered, so values never carry over to the
    // next track, and values after the last path are dropped. "3/12" gives track number 3, and "x"
    // gives none.
    const Case cases[] = {
        {"plain paths", "/m/a.mp3\r\n/m/b.mp3\r\n", {{.line = "/m/a.mp3"}, {.line = "/m/b.mp3"}}},
        {"standard extended M3U",
         "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n/m/a.mp3\r\n#EXTINF:-1,Other\r\nhttp://x/y.mp3\r\n",
         {{.line = "/m/a.mp3"}, {.line = "http://x/y.mp3"}}},
        {"lower-case keys", "#extinf:artist=Low\n#Extinf:Foramt=F\n#extinf:formatchosen=1\n/a\n",
         {{.line = "/a", .artist = "Low", .format = "F"}}},
        // An older list's format texts were the options' when the track was added, no choice of its own.
        {"format text of an older list",
         "#EXTINF:Foramt=Opus - 128 kbps - VBR - complexity 10\n#EXTINF:Encoder=Opus writer\n/a\n"
         "#EXTINF:Foramt=FLAC - level 5\n#EXTINF:FormatChosen=0\n/b\n",
         {{.line = "/a"}, {.line = "/b"}}},
        {"the mark does not leak",
         "#EXTINF:Foramt=FLAC - level 5\n#EXTINF:Encoder=FLAC writer\n#EXTINF:FormatChosen=1\n/a\n"
         "#EXTINF:Foramt=FLAC - level 8\n/b\n",
         {{.line = "/a", .format = "FLAC - level 5", .encoder = "FLAC writer"}, {.line = "/b"}}},
        {"flags compared exactly", "#extinf:played=1\n#EXTINF:Played=1 \n#EXTINF:RelativePath=1\n/a\n",
         {{.line = "/a", .relativePath = true}}},
        {"values with = and #", "#EXTINF:Album=A=B\n#EXTINF:Artist=#1 #x\n/a\n",
         {{.line = "/a", .artist = "#1 #x", .album = "A=B"}}},
        {"empty value", "#EXTINF:Artist=\n/a\n", {{.line = "/a"}}},
        {"later value wins", "#EXTINF:Artist=One\n#EXTINF:Artist=Two\n/a\n", {{.line = "/a", .artist = "Two"}}},
        {"flags do not leak", "#EXTINF:Played=1\n#EXTINF:RelativePath=1\n/a\n/b\n",
         {{.line = "/a", .played = true, .relativePath = true}, {.line = "/b"}}},
        {"values do not leak", "#EXTINF:Genre=Rock\n/a\n/b\n", {{.line = "/a", .genre = "Rock"}, {.line = "/b"}}},
        {"name alone sets no file name", "#EXTINF:Name=a.wav\n/a\n", {{.line = "/a"}}},
        {"FName sets the file name", "#EXTINF:FName=/src/a.wav\n/a\n", {{.line = "/a", .fileName = "/src/a.wav"}}},
        {"title and track number", "#EXTINF:Title=Song\n#EXTINF:Track=3/12\n/a\n#extinf:track=x\n/b\n",
         {{.line = "/a", .title = "Song", .track = 3}, {.line = "/b"}}},
        {"a track number too large is none", "#EXTINF:Track=65536\n/a\n", {{.line = "/a"}}},
        {"values after the last track", "/a\n#EXTINF:Artist=Late\n", {{.line = "/a"}}},
        {"empty lines skipped", "\r\n\n#EXTINF:Artist=A\n\n/a\n\n\n", {{.line = "/a", .artist = "A"}}},
        {"LF, CR and mixed ends", "/a\r/b\n/c\r\n/d", {{.line = "/a"}, {.line = "/b"}, {.line = "/c"}, {.line = "/d"}}},
        {"byte-order mark", "\xEF\xBB\xBF#EXTINF:Artist=A\r\n/a\r\n", {{.line = "/a", .artist = "A"}}},
        {"byte-order mark before a path", "\xEF\xBB\xBF/a\r\n", {{.line = "/a"}}},
        {"mark only at the start", "/a\n\xEF\xBB\xBF/b\n", {{.line = "/a"}, {.line = "\xEF\xBB\xBF/b"}}},
        {"line kept as read", "  /a b  \n", {{.line = "  /a b  "}}},
        {"empty file", "", {}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the case's
    // description tells them apart.
    for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.tracks) << c.what;
}

// A raw line break in a value would end its line early and turn the rest into a line of its own,
// read as another track. The writer puts a space in its place, so "two\nlines" comes back as "two
// lines". The break inside the path must not yield a second track either.
TEST(M3UParseTest, ValueLineBreaksCannotSplitATrack) {
    TM3UData d;
    d.SetArtist("two\nlines");
    d.SetAlbum("cr\ronly");
    const std::vector<Track> back = Parse(M3UTrackBlock("/a\r\nb", d));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].artist, "two lines");
    EXPECT_EQ(back[0].album, "cr only");
}

// Any split of the input into pieces reads the same, and no input breaks the reader.
TEST(M3UParseTest, RandomInputAndRandomPieces) {
    // Fragments that drive the reader into its special cases: keys, flags, the different line ends
    // and byte-order marks that may land in mid-text. The zero byte needs the counted constructor,
    // as a literal would end at it, and "\xC3" is the first half of a two-byte UTF-8 character.
    const std::vector<std::string> atoms = {"#EXTINF:", "Artist=", "Played=1", "RelativePath=0", "FName=", "\r", "\n",
                                            "\r\n", "=", "#", "\xEF\xBB\xBF", "/x", "a", std::string(1, '\0'), "\xC3"};
    // The fixed seed makes each run produce the same inputs, so the round number in a failure is
    // enough to find the input again.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            // About one part in four is a wholly random byte, and the others come from the
            // fragments above.
            if (rng() % 4 == 0)
                text += static_cast<char>(rng() & 0xFF);
            else
                text += atoms[rng() % atoms.size()];
        }
        const std::vector<Track> whole = Parse(text);
        std::vector<Track> pieces;
        TM3UParser parser([&pieces](const std::string& line, const TM3UData& d) { pieces.push_back(Describe(line, d)); });
        for (std::size_t pos = 0; pos < text.size();) {
            // Pieces are 0 to 4 bytes long, cut short at the end of the text. An empty piece is
            // deliberate input as well: it leaves the position where it was, and the reader must
            // not take it for the end. Short pieces also separate \r from \n and cut through a
            // byte-order mark.
            const std::size_t len = std::min<std::size_t>(rng() % 5, text.size() - pos);
            parser.Feed(std::string_view(text).substr(pos, len));
            pos += len;
        }
        // The text may end without a line break, so the last line is complete only once the parser
        // is told that no more is coming. Comparing before this call could miss a track.
        parser.Finish();
        ASSERT_EQ(pieces, whole) << "round " << round;
        // Holds for arbitrary input: an empty line is never reported as a track.
        for (const Track& t : whole) EXPECT_FALSE(t.line.empty());
    }
}

TEST_F(M3UListTest, UnreadableFilesRaiseAClearError) {
    TM3UList list;
    list.Add("/a", TM3UData());
    const std::string missing = dir_.File("no such.m3u");
    // The message is inspected as well as the type, which EXPECT_THROW alone cannot do. It has to
    // contain the path, so that the user can tell which file failed.
    try {
        list.LoadFromFile(missing);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
    }
    // The track added above is gone: a failed load empties the list and does not fall back to the
    // earlier content.
    EXPECT_EQ(list.Count(), 0);

    const std::string fifo = dir_.File("fifo.m3u");
    // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes
    // here, so a loader that simply opened and read it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string binary = dir_.File("binary.m3u");
    // The length is given because the literal would otherwise end at its zero byte. Eight bytes
    // take in that zero, the seventh byte, and the \r after it.
    test::WriteFile(binary, std::string("/a\r\n/b\0\r\n", 8));
    for (const std::string& bad : {dir_.Path(), fifo, binary}) {
        // Refilled in each round, so that the count of 0 below is the work of this load and not
        // left over from the one before.
        list.Add("/a", TM3UData());
        EXPECT_THROW(list.LoadFromFile(bad), EInOutError) << bad;
        EXPECT_EQ(list.Count(), 0) << bad;
    }

    list.Add("/a", TM3UData());
    // The folders in this path are not created, so the save has nowhere to put its file.
    const std::string unwritable = dir_.File("no/folder/list.m3u");
    try {
        list.SaveToFile(unwritable);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find(unwritable), std::string::npos) << e.Message();
    }
}

// What another program may have left under a list's name: nothing of it is
// taken for tracks, and the reason names what is wrong.
TEST_F(M3UListTest, BytesThatAreNoTextAreRefusedWithTheReason) {
    std::string random(2048, '\0');
    std::mt19937 rng(7);
    // A fixed seed again, so the same 2048 bytes are refused in each run.
    for (char& c : random) c = static_cast<char>(rng() & 0xFF);
    // Widens ASCII to UTF-16 by pairing each character with a zero byte: "/a" becomes "/\0a\0" in
    // little-endian order and "\0/\0a" in big-endian order. No mark is put in front, which is the
    // point of the two cases that use it.
    auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string out;
        for (const char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    // The lengths count the zero bytes inside the literals. In the lone surrogate case the literal
    // is split after \xD8, as the "a" that follows would otherwise be read as part of the hex
    // escape. Its unit D800 is followed by a plain "a" in place of the second half of a pair. The
    // last case has five bytes, a mark and one and a half units.
    const struct {
        const char* what;
        std::string bytes;
        // Just a part of the message is matched, so the wording around it may change without
        // breaking the test.
        const char* reason;
    } cases[] = {
        {"a zero byte", std::string("/a.wav\r\n/b\0.wav\r\n", 17), "it holds zero bytes"},
        {"UTF-16 LE without a mark", utf16("#EXTM3U\r\n/music/a.wav\r\n", false), "UTF-16 text without a byte-order mark"},
        {"UTF-16 BE without a mark", utf16("/music/a.wav\n", true), "UTF-16 text without a byte-order mark"},
        {"random bytes", random, "not a text file"},
        {"control characters", "/a.wav\r\n\x01\x02\x1b[0m\r\n", "it holds control characters"},
        {"a lone surrogate", std::string("\xFF\xFE/\0\x00\xD8" "a\0", 8), "broken"},
        {"half a UTF-16 character", std::string("\xFF\xFE/\0a", 5), "middle of a UTF-16 character"},
    };
    const std::string file = dir_.File("list.m3u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(file, c.bytes);
        TM3UList list;
        list.Add("/kept", TM3UData());
        try {
            list.LoadFromFile(file);
            // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and
            // skip the other cases.
            ADD_FAILURE() << "read";
        } catch (const EInOutError& e) {
            EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
        }
        // The "/kept" track does not survive the refused load.
        EXPECT_EQ(list.Count(), 0);
        // A refused file must be left exactly as it was, since it may belong to another program.
        EXPECT_EQ(test::ReadFile(file), c.bytes);
    }
}

TEST_F(M3UListTest, ByteOrderMarksAreReadAsTheyMean) {
    // "/Mü/𝄞.wav" with a title line, in each form a text file may come in.
    const std::u16string text = u"#EXTINF:Artist=Å\r\n/M\u00fc/\U0001D11E.wav\r\n";
    // Writes the mark and then each 16-bit unit in the chosen byte order. U+1D11E lies outside the
    // 16-bit range, so it goes out as the pair D834 DD1E, and the reader has to join the two into
    // the four bytes F0 9D 84 9E.
    auto utf16 = [&text](bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t u : text) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    // What the four forms must come down to once decoded, with no mark left in front.
    const std::string utf8 = "#EXTINF:Artist=\xC3\x85\r\n/M\xC3\xBC/\xF0\x9D\x84\x9E.wav\r\n";
    const std::pair<const char*, std::string> forms[] = {
        {"UTF-8", utf8}, {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8}, {"UTF-16 LE", utf16(false)}, {"UTF-16 BE", utf16(true)}};
    const std::string file = dir_.File("list.m3u");
    for (const auto& [what, bytes] : forms) {
        SCOPED_TRACE(what);
        test::WriteFile(file, bytes);
        TM3UList list;
        list.LoadFromFile(file);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.GetLine(0), "/M\xC3\xBC/\xF0\x9D\x84\x9E.wav");
        EXPECT_EQ(list.GetData(0)->GetArtist(), "\xC3\x85");
        // Converting the encoding while reading is not a change by the user, so the list must not
        // ask to be saved.
        EXPECT_FALSE(list.Modified());
    }
    // The converter takes its input in any pieces.
    const std::string le = utf16(false);
    // Pieces of 1, 3 and 5 bytes cut units in half, and pieces of 2 bring the two halves of the
    // surrogate pair in separate calls. The decoder has to carry the unfinished part over from one
    // call to the next.
    for (std::size_t piece = 1; piece <= 5; ++piece) {
        TM3UTextDecoder decoder(file);
        std::string out;
        for (std::size_t at = 0; at < le.size(); at += piece) out += decoder.Feed(std::string_view(le).substr(at, piece));
        // What Finish returns belongs to the output too and has to be appended.
        out += decoder.Finish();
        EXPECT_EQ(out, utf8) << piece;
    }
}

// A list a player wrote keeps its header, title lines, comments and relative
// paths when a track is added and it is saved again; its line ends too.
TEST_F(M3UListTest, LinesOfOtherProgramsAndRelativePathsStay) {
    std::filesystem::create_directories(dir_.File("lists/music"));
    const std::string file = dir_.File("lists/player.m3u");
    // Mixes the list's own keys with lines it does not interpret: the header, the player's title
    // lines and the comments, one of them after the last track.
    test::WriteFile(file,
                    "#EXTM3U\n"
                    "#EXTINF:2,Artist - Title\n"
                    "music/a.wav\n"
                    "# a comment of ours\n"
                    "#EXTINF:Artist=Known\n"
                    "#EXTINF:FName=music/b.wav\n"
                    "#EXTINF:-1,Second\n"
                    "music/b.wav\n"
                    "# the end\n");
    TM3UList list;
    list.LoadFromFile(file);
    ASSERT_EQ(list.Count(), 2);
    // Relative lines become absolute in memory, resolved against the folder of the list file, and
    // so does the FName value below.
    EXPECT_EQ(list.GetLine(0), dir_.File("lists/music/a.wav"));
    EXPECT_EQ(list.GetData(1)->GetFileName(), dir_.File("lists/music/b.wav"));
    EXPECT_FALSE(list.Modified());
    list.Add("/abs/new.wav", TM3UData());
    list.WriteFile(file);
    // The list's own lines are put above the player's title line, so that line stays directly over
    // its path. Written to the same folder, the paths are relative again. The added track goes
    // after the last track but before "# the end", and the LF ends of the loaded file are used for
    // the new lines as well.
    EXPECT_EQ(test::ReadFile(file),
              "#EXTM3U\n"
              "#EXTINF:Year=\n#EXTINF:RelativePath=0\n#EXTINF:Played=0\n"
              "#EXTINF:2,Artist - Title\n"
              "music/a.wav\n"
              "# a comment of ours\n"
              "#EXTINF:Artist=Known\n#EXTINF:Name=b.wav\n#EXTINF:Year=\n#EXTINF:FName=music/b.wav\n"
              "#EXTINF:RelativePath=0\n#EXTINF:Played=0\n"
              "#EXTINF:-1,Second\n"
              "music/b.wav\n"
              "#EXTINF:Year=\n#EXTINF:RelativePath=0\n#EXTINF:Played=0\n"
              "/abs/new.wav\n"
              "# the end\n");
    // Saved elsewhere, a relative line would name another file: it becomes absolute.
    list.WriteFile(dir_.File("elsewhere.m3u"));
    EXPECT_EQ(TrackLines(dir_.File("elsewhere.m3u")),
              (std::vector<std::string>{dir_.File("lists/music/a.wav"), dir_.File("lists/music/b.wav"), "/abs/new.wav"}));
}

// Whatever changes what the file would hold makes the list "changed"; a save
// or a load makes it unchanged again.
TEST_F(M3UListTest, ChangedSinceLoadOrSave) {
    const std::string file = dir_.File("list.m3u");
    test::WriteFile(file, "#EXTINF:Artist=A\r\n/a.wav\r\n/b.wav\r\n");
    // Changes are made straight on the records that GetData hands out, so the list cannot rely on
    // being told about them. What counts is whether the text to be saved would differ: the same
    // artist set again is no change, nor are encoder settings, which the file does not hold.
    const struct {
        const char* what;
        std::function<void(TM3UList&)> change;
        bool changed;
    } cases[] = {
        {"nothing", [](TM3UList&) {}, false},
        {"a record's value", [](TM3UList& l) { l.GetData(1)->SetAlbum("New"); }, true},
        {"a value set to what it was", [](TM3UList& l) { l.GetData(0)->SetArtist("A"); }, false},
        {"the encoder settings (not kept in the file)",
         [](TM3UList& l) {
             BE_CONFIG c{};
             c.dwBitrate = 320;
             l.GetData(0)->SetSettings(c);
         },
         false},
        {"a track added", [](TM3UList& l) { l.Add("/c.wav", TM3UData()); }, true},
        {"a track removed", [](TM3UList& l) { l.Delete(0); }, true},
        {"a record replaced", [](TM3UList& l) { l.SetData(0, std::make_unique<TM3UData>()); }, true},
        {"cleared", [](TM3UList& l) { l.Clear(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list is loaded for each case, so no change carries over into the next one.
        TM3UList list;
        list.LoadFromFile(file);
        c.change(list);
        EXPECT_EQ(list.Modified(), c.changed);
        // Saving under another name than the one loaded also settles the list as unchanged.
        list.WriteFile(dir_.File("saved.m3u"));
        EXPECT_FALSE(list.Modified());
    }
}

// A player's list of tagged files: each track shows its source's tags where
// the list gives no value, as a file added to the list does, but the list
// keeps only its own values: loaded and closed it is not written, and what
// is written of it holds no value it did not have.
TEST_F(M3UListTest, ALoadedListShowsItsSourcesTagsWithoutKeepingThem) {
    const test::PcmShape shape{16, 2, 44100};
    test::MakeTaggedAudioFile(dir_.File("a.flac"), "flac", shape, test::MakePcm(shape, 441),
                              {{"ARTIST", "Tag Artist"}, {"ALBUM", "Tag Album"}, {"TITLE", "Tag Title"},
                               {"DATE", "2020-05-01"}, {"GENRE", "Shoegaze"}, {"TRACKNUMBER", "3/12"}});
    // Both files carry the same tags, so any difference between the two tracks comes from their
    // lines in the list.
    std::filesystem::copy_file(dir_.File("a.flac"), dir_.File("b.flac"));
    const std::string text =
        "#EXTM3U\n#EXTINF:201,Player - Title\na.flac\n"
        "#EXTINF:Artist=Mine\n#EXTINF:Year=0\n#EXTINF:Track=7\n#EXTINF:Played=0\nb.flac\n";
    const std::string file = dir_.File("player.m3u");
    test::WriteFile(file, text);
    TM3UList list;
    list.LoadFromFile(file);
    ASSERT_EQ(list.Count(), 2);
    // This track has just a player's title line, which gives the list no values of its own, so
    // what is shown here comes from the tags.
    const TM3UData& a = *list.GetData(0);
    EXPECT_EQ(a.GetArtist(), "Tag Artist");
    EXPECT_EQ(a.GetAlbum(), "Tag Album");
    EXPECT_EQ(a.GetTitle(), "Tag Title");
    EXPECT_EQ(a.GetDate(), "2020-05-01");
    EXPECT_EQ(a.GetGenre(), "Shoegaze");
    EXPECT_EQ(a.GetTrackText(), "3/12");
    // The list's own values stay; "0" is no year.
    const TM3UData& b = *list.GetData(1);
    EXPECT_EQ(b.GetArtist(), "Mine");
    EXPECT_EQ(b.GetTrack(), 7);
    EXPECT_EQ(b.GetDate(), "2020-05-01");
    EXPECT_EQ(b.GetAlbum(), "Tag Album");

    EXPECT_FALSE(list.Modified());
    // A value set to what it shows stays the source's.
    list.GetData(0)->SetArtist("Tag Artist");
    list.GetData(0)->SetTrack(3);
    list.GetData(0)->SetYear("2020-05-01");
    EXPECT_FALSE(list.Modified());
    const std::string ownOnly = list.Text(file, 0, 1);
    // "Tag " catches the artist, album and title together, since those tag values all start with
    // it.
    for (const char* value : {"Tag ", "Shoegaze", "2020", "3/12"}) EXPECT_EQ(ownOnly.find(value), std::string::npos) << value;
    // RelativePath following directly on Track=7 shows that neither a Year line for the "0" nor a
    // line with the source's date or genre was written in between.
    EXPECT_NE(ownOnly.find("#EXTINF:Artist=Mine\n#EXTINF:Track=7\n#EXTINF:RelativePath=0\n"), std::string::npos)
        << ownOnly;

    // A value of the user's own is the list's.
    list.GetData(0)->SetAlbum("Edited");
    EXPECT_TRUE(list.Modified());
    list.WriteFile(file);
    const std::string written = test::ReadFile(file);
    EXPECT_NE(written.find("#EXTINF:Album=Edited\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("Tag Artist"), std::string::npos) << written;
    // On reading the file back, the edited album wins over the tag, while the artist, which was
    // never written, is taken from the source again.
    TM3UList again;
    again.LoadFromFile(file);
    EXPECT_EQ(again.GetData(0)->GetAlbum(), "Edited");
    EXPECT_EQ(again.GetData(0)->GetArtist(), "Tag Artist");
    EXPECT_FALSE(again.Modified());
}

// The whole date and track texts are the track's own values too, kept in
// lines of their own beside the year and the number every reader takes;
// they count while they agree with those. Lists written before load as they did.
TEST_F(M3UListTest, WholeDateAndTrackTextsRoundTrip) {
    const std::string file = dir_.File("list.m3u");
    // The first track uses the separate text lines. The second has the whole texts in the Year and
    // Track lines themselves. The third has just a year and a number. In the fourth, the date
    // 2020-05-01 contradicts the year 1999, and "3/12" contradicts track 4, so both longer texts
    // are dropped.
    test::WriteFile(file,
                    "#EXTINF:Track=3\n#EXTINF:TrackText=3/12\n#EXTINF:Year=2020\n#EXTINF:Date=2020-05-01\n/m/a.wav\n"
                    "#EXTINF:Year=2020-05-01\n#EXTINF:Track=3/12\n/m/b.wav\n"
                    "#EXTINF:Year=1999\n#EXTINF:Track=4\n/m/c.wav\n"
                    "#EXTINF:Year=1999\n#EXTINF:Date=2020-05-01\n#EXTINF:Track=4\n#EXTINF:TrackText=3/12\n/m/d.wav\n");
    TM3UList list;
    list.LoadFromFile(file);
    ASSERT_EQ(list.Count(), 4);
    // The two ways of writing the same values must end up as equal records.
    for (int i : {0, 1}) {
        EXPECT_EQ(list.GetData(i)->GetTrack(), 3);
        EXPECT_EQ(list.GetData(i)->GetTrackText(), "3/12");
        EXPECT_EQ(list.GetData(i)->GetYear(), "2020");
        EXPECT_EQ(list.GetData(i)->GetDate(), "2020-05-01");
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(list.GetData(i)->GetTrackText(), "4");
        EXPECT_EQ(list.GetData(i)->GetDate(), "1999");
    }
    const std::string a = "#EXTINF:Track=3\n#EXTINF:TrackText=3/12\n#EXTINF:Year=2020\n#EXTINF:Date=2020-05-01\n";
    const std::string text = list.Text(file, 0, 3);
    EXPECT_EQ(text.find(a), 0u) << text;
    // find gave position 0, so a last occurrence elsewhere proves that the block is there a second
    // time: the second track's older lines come out in the newer form.
    EXPECT_NE(text.rfind(a), 0u) << "the older lines are written as the new ones\n" << text;
    EXPECT_NE(text.find("#EXTINF:Track=4\n#EXTINF:Year=1999\n#EXTINF:RelativePath"), std::string::npos) << text;
    // The year of the date keeps the date, another year drops it; so for the number.
    list.GetData(0)->SetYear("2020");
    EXPECT_FALSE(list.Modified());
    // 2021 disagrees with the stored date, so the date goes and GetDate falls back to the bare
    // year. The track number behaves alike: 4 does not fit "3/12", so the text becomes "4".
    list.GetData(0)->SetYear("2021");
    EXPECT_EQ(list.GetData(0)->GetDate(), "2021");
    list.GetData(0)->SetTrack(4);
    EXPECT_EQ(list.GetData(0)->GetTrackText(), "4");
}

// The album artist, disc and number of discs have lines of their own, only
// when set; a list without them loads as before; a source's values are shown
// and not kept, the user's are kept.
TEST_F(M3UListTest, AlbumArtistAndDiscRoundTrip) {
    const test::PcmShape shape{16, 2, 44100};
    test::MakeTaggedAudioFile(dir_.File("a.flac"), "flac", shape, test::MakePcm(shape, 441),
                              {{"ALBUMARTIST", "Tag Band"}, {"DISCNUMBER", "1/2"}});
    const std::string file = dir_.File("list.m3u");
    // In the third track "x" and 0 count as no value, so the source's "1/2" shows through as disc
    // 1 of 2.
    test::WriteFile(file,
                    "#EXTINF:AlbumArtist=Various Artists\n#EXTINF:Disc=2\n#EXTINF:DiscTotal=3\n/m/a.wav\n"
                    "#EXTINF:Artist=Old\n/m/b.wav\n"
                    "#EXTINF:Disc=x\n#EXTINF:DiscTotal=0\na.flac\n");
    TM3UList list;
    list.LoadFromFile(file);
    ASSERT_EQ(list.Count(), 3);
    const TM3UData& a = *list.GetData(0);
    EXPECT_EQ(a.GetAlbumArtist(), "Various Artists");
    EXPECT_EQ(a.GetDisc(), 2);
    EXPECT_EQ(a.GetDiscTotal(), 3);
    const TM3UData& b = *list.GetData(1);
    EXPECT_EQ(b.GetAlbumArtist(), "");
    EXPECT_EQ(b.GetDisc(), 0);
    // No disc of the list's own: the source's are shown.
    const TM3UData& c = *list.GetData(2);
    EXPECT_EQ(c.GetAlbumArtist(), "Tag Band");
    EXPECT_EQ(c.GetDisc(), 1);
    EXPECT_EQ(c.GetDiscTotal(), 2);
    const std::string text = list.Text(file, 0, 2);
    EXPECT_EQ(text.find("#EXTINF:AlbumArtist=Various Artists\n#EXTINF:Disc=2\n#EXTINF:DiscTotal=3\n#EXTINF:Year=\n"),
              0u)
        << text;
    // 9 is the length of "/m/a.wav\n", so the search below starts at the first byte of the second
    // track's block.
    const std::size_t second = text.find("/m/a.wav\n") + 9;
    EXPECT_EQ(text.substr(second).find("#EXTINF:Artist=Old\n#EXTINF:Year=\n#EXTINF:RelativePath=0\n"), 0u) << text;
    // The first track has Disc=2 and DiscTotal=3, so a match for either number here could only
    // come from the source's tags.
    for (const char* shown : {"Tag Band", "Disc=1", "DiscTotal=2"}) EXPECT_EQ(text.find(shown), std::string::npos) << shown;

    // The user's values are the list's, and come back.
    list.GetData(2)->SetAlbumArtist("Tag Band");
    EXPECT_FALSE(list.Modified()) << "a shown value set to itself stays the source's";
    // Disc 2 differs from the source's 1 and becomes the list's own, while the total beside it
    // still comes from the tags. Each value is owned separately.
    list.GetData(2)->SetDisc(2);
    list.GetData(1)->SetAlbumArtist("Mine");
    // A total without a disc number is allowed, and the disc stays 0 after loading.
    list.GetData(1)->SetDiscTotal(2);
    list.WriteFile(file);
    TM3UList again;
    again.LoadFromFile(file);
    EXPECT_EQ(again.GetData(1)->GetAlbumArtist(), "Mine");
    EXPECT_EQ(again.GetData(1)->GetDiscTotal(), 2);
    EXPECT_EQ(again.GetData(1)->GetDisc(), 0);
    EXPECT_EQ(again.GetData(2)->GetDisc(), 2);
    EXPECT_EQ(again.GetData(2)->GetDiscTotal(), 2);  // still the source's
    EXPECT_EQ(test::ReadFile(file).find("Tag Band"), std::string::npos);
}

// The user's cover choice has one line, only when there is a choice; a
// list without it loads as before.
TEST_F(M3UListTest, TheCoverChoiceRoundTrips) {
    using C = TM3UData::TCoverChoice;
    const std::string file = dir_.File("list.m3u");
    TM3UList list;
    // The three choices map to the file as follows: Source writes no line, File writes the image
    // path, and None writes an empty Cover value. An empty value therefore means "no cover" and
    // not "nothing chosen".
    const struct {
        const char* line;
        C choice;
        const char* image;
    } cases[] = {
        {"/m/own.wav", C::Source, ""}, {"/m/chosen.wav", C::File, "/m/art/Front Ünïcode.png"}, {"/m/none.wav", C::None, ""}};
    for (const auto& c : cases) {
        TM3UData data;
        data.SetCover(c.choice, c.image);
        list.Add(c.line, data);
    }
    list.SaveToFile(file);
    const std::string text = test::ReadFile(file);
    // The first Cover line in the file must be the one with the image path. As the Source track is
    // written before it, this also shows that it added no line of its own.
    EXPECT_EQ(text.find("#EXTINF:Cover="), text.find("#EXTINF:Cover=/m/art/Front Ünïcode.png\r\n")) << text;
    EXPECT_NE(text.find("#EXTINF:Cover=\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, text.find("/m/own.wav")).find("Cover"), std::string::npos) << text;
    TM3UList back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(back.GetData(i)->GetCoverChoice(), cases[i].choice);
        EXPECT_EQ(back.GetData(i)->GetCoverFile(), cases[i].image);
        // A copy of the record keeps it (the batch converts copies).
        EXPECT_EQ(back.GetData(i)->Clone()->GetCoverChoice(), cases[i].choice);
    }
    // The line belongs to its own track only.
    test::WriteFile(file, "#EXTINF:Cover=/m/a.png\n/m/a.wav\n/m/b.wav\n");
    back.LoadFromFile(file);
    EXPECT_EQ(back.GetData(0)->GetCoverChoice(), C::File);
    EXPECT_EQ(back.GetData(1)->GetCoverChoice(), C::Source);
}

TEST_F(M3UListTest, RelativeTrackPathsAreTakenFromTheListsFolder) {
    // The sub folder has to exist, because the test makes it the current folder further down.
    std::filesystem::create_directories(dir_.File("lists/sub"));
    const std::string text =
        "#EXTINF:Artist=A\r\na.wav\r\n"
        "../b.wav\r\n"
        "./sub/../c d.wav\r\n"
        "/abs/e.wav\r\n"
        "http://host/f.mp3\r\n";
    test::WriteFile(dir_.File("lists/list.m3u"), text);
    // Dots are resolved as well: from the lists folder, "../b.wav" climbs one level and
    // "./sub/../c d.wav" comes down to "c d.wav". Absolute paths and URLs pass through unchanged.
    const std::vector<std::string> expected = {dir_.File("lists/a.wav"), dir_.File("b.wav"), dir_.File("lists/c d.wav"),
                                               "/abs/e.wav", "http://host/f.mp3"};
    // From elsewhere, and by a name relative to the current folder.
    const auto cwd = std::filesystem::current_path();
    for (const std::string& from : {dir_.File("lists/sub"), dir_.Path()}) {
        SCOPED_TRACE(from);
        std::filesystem::current_path(from);
        TM3UList list;
        list.LoadFromFile(from == dir_.Path() ? "lists/list.m3u" : dir_.File("lists/list.m3u"));
        // Restored before the lines are looked at, which also shows that the paths were fixed
        // while loading and do not depend on the current folder later on.
        std::filesystem::current_path(cwd);
        std::vector<std::string> lines;
        for (int i = 0; i < list.Count(); ++i) lines.push_back(list.GetLine(i));
        EXPECT_EQ(lines, expected);
        ASSERT_EQ(list.Count(), 5);
        EXPECT_EQ(list.GetData(0)->GetArtist(), "A");
    }
}

TEST_F(M3UListTest, RunningOutOfMemoryIsAClearError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process instead of failing an allocation";
#endif
    // One track line of 64 MiB against an address space that has 32 MiB to spare.
    const std::string file = dir_.File("huge.m3u");
    test::WriteFile(file, std::string(64 << 20, 'a'));
    // The limit applies to a child process, so the test runner keeps its memory. The value
    // returned by the lambda is the status: 0 for the expected error with an emptied list, 101 for
    // no error, 102 for a wrong message or leftover tracks, 103 for another exception.
    const int status = test::InChildWithRoom(32u << 20, [&] {
        TM3UList list;
        try {
            list.LoadFromFile(file);
        } catch (const EOutOfMemory& e) {
            return list.Count() == 0 && e.Message() == "Out of memory" ? 0 : 102;
        } catch (...) {
            return 103;
        }
        return 101;
    });
    EXPECT_EQ(status, 0);
}

// A save that cannot finish leaves the old file whole and no temp file behind.
TEST_F(M3UListTest, FailedSaveKeepsTheOldFile) {
    const std::string file = dir_.File("keep.m3u");
    test::WriteFile(file, "/old\r\n");
    TM3UList list;
    // 200 lines of at least 18 characters each come to more than 3600 bytes, well over the limit
    // of 1000 set below, so the write has to fail part of the way.
    for (int i = 0; i < 200; ++i) list.Add("/music/track " + std::to_string(i) + ".wav", TM3UData());
    // The file size limit is set in a child so that it does not stay in force for the rest of the
    // test run.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // By default, going over this limit ends the process with SIGXFSZ. With the signal
        // ignored, the write fails with an error that the save can report.
        const rlimit limit{1000, 1000};
        // _exit leaves at once, without running exit handlers or flushing buffers copied from the
        // parent. Code 100 means the limit could not be set, 0 the expected error and 101 a save
        // that claimed to succeed.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        try {
            list.SaveToFile(file);
        } catch (const EInOutError&) {
            ::_exit(0);
        }
        ::_exit(101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadFile(file), "/old\r\n");
    int files = 0;
    // Counts what is in the folder: with keep.m3u alone the answer is 1, and a temporary file left
    // behind would make it 2.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(M3UListOpsTest, LinesAndRecordsStayInStep) {
    TM3UList list;
    TM3UData mine;
    mine.SetArtist("A");
    mine.SetComment("c");
    list.Add("/Music/Å.wav", mine);
    list.Add("/music/b.wav", TM3UData());
    list.Add("/music/å.wav", TM3UData());
    // Changing the caller's record after adding it must not reach the list, which holds its own
    // copy.
    mine.SetArtist("changed");
    EXPECT_EQ(list.GetData(0)->GetArtist(), "A");
    EXPECT_EQ(list.GetData(0)->GetComment(), "");

    // Reading outside the list raises an error, while Delete with a bad index and Remove with an
    // unknown line quietly do nothing.
    EXPECT_THROW(list.GetData(3), EListError);
    EXPECT_THROW(list.GetData(-1), EListError);
    EXPECT_THROW(list.GetLine(3), EListError);
    list.Delete(3);
    list.Delete(-1);
    list.Remove("/nothing");
    EXPECT_EQ(list.Count(), 3);

    // Both "/Music/Å.wav" and "/music/å.wav" match when case is ignored, beyond ASCII too. The
    // first goes together with its record, and the second stays.
    list.Remove("/MUSIC/å.WAV");  // letter case ignored, first match only
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetLine(0), "/music/b.wav");
    EXPECT_EQ(list.GetLine(1), "/music/å.wav");

    auto replacement = std::make_unique<TM3UData>();
    replacement->SetArtist("new");
    // The address is kept before ownership moves to the list, to show that the list stores this
    // very object and not a copy. The replaced record is handed back, and from then on it belongs
    // to the caller.
    TM3UData* stored = replacement.get();
    std::unique_ptr<TM3UData> old = list.SetData(1, std::move(replacement));
    EXPECT_EQ(list.GetData(1), stored);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetArtist(), "");

    // Deleting the first entry has to shift lines and records together, so the new record must now
    // be found at 0 beside its own line.
    list.Delete(0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetLine(0), "/music/å.wav");
    EXPECT_EQ(list.GetData(0)->GetArtist(), "new");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace vac
