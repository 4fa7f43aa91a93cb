#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tags/Genres.h"
#include "tags/MPEGAudio.h"
#include "tags/TagsTestUtil.h"

namespace vac {
namespace {

using test::Fixture;
using test::Frames;
using test::kHeader128;

class ID3v1Test : public ::testing::Test {
protected:
    // A copy of a fixture in the test folder.
    std::string Copy(const std::string& fixture, const std::string& name = "song.mp3") {
        const std::string path = dir_.File(name);
        test::WriteFile(path, test::ReadFile(Fixture(fixture)));
        return path;
    }
    std::string TagOf(const std::string& path) {
        const std::string bytes = test::ReadFile(path);
        return bytes.size() >= 128 ? bytes.substr(bytes.size() - 128) : std::string();
    }
    // A tag field as text: up to its first zero byte.
    static std::string TagText(const std::string& field) { return field.substr(0, field.find('\0')); }
    test::TempDir dir_;
};

TEST_F(ID3v1Test, ReadsATagWrittenByAnotherEncoder) {
    TMPEGAudio a;
    a.SetFileName(Fixture("id3v1_lame.mp3"));
    ASSERT_TRUE(a.IsValid());
    EXPECT_TRUE(a.HasTag());
    EXPECT_EQ(a.Header(), "TAG");
    EXPECT_EQ(a.Title(), "Third Party Title");
    EXPECT_EQ(a.GetTitle(), "Third Party Title");
    EXPECT_EQ(a.GetArtist(), "Third Party Artist");
    EXPECT_EQ(a.Album(), "Some Album");
    EXPECT_EQ(a.Year(), "1999");
    EXPECT_EQ(a.Comment(), "A comment");
    EXPECT_EQ(a.Track(), 7);
    EXPECT_EQ(a.Genre(), 8);
    EXPECT_EQ(a.GenreText(), "Jazz");
}

// tagged_by_vac.mp3 was written by this test's steps; what another reader
// makes of it is recorded in fixtures/README.md.
TEST_F(ID3v1Test, WritesTheExactTagAnotherReaderAccepts) {
    const std::string path = Copy("m2l3_64k.mp3");
    TMPEGAudio a;
    a.SetFileName(path);
    a.SetTitle("Written Title");
    a.SetArtist("Written Artist");
    a.SetAlbum("Written Album");
    a.SetYear("2004");
    a.SetComment("Written comment");
    a.SetTrack(3);
    a.SetGenre(GenreIndex("Rock"));
    EXPECT_EQ(a.WriteTag(), 0);
    EXPECT_EQ(test::ReadFile(path), test::ReadFile(Fixture("tagged_by_vac.mp3")));
    // The object reads the file again after writing.
    EXPECT_TRUE(a.HasTag());
    EXPECT_EQ(a.Title(), "Written Title");
    EXPECT_EQ(a.Track(), 3);
    EXPECT_EQ(a.Genre(), 17);
}

TEST_F(ID3v1Test, WriteReplacesOrAppendsAndRemoveCutsOff) {
    const std::string path = Copy("m1l3_cbr128.mp3");
    const std::string audio = test::ReadFile(path);
    TMPEGAudio a;
    a.SetFileName(path);
    EXPECT_FALSE(a.HasTag());
    EXPECT_EQ(a.Genre(), 255);
    a.SetArtist("First");
    ASSERT_EQ(a.WriteTag(), 0);
    EXPECT_EQ(test::ReadFile(path).size(), audio.size() + 128);
    // Without a tag the comment read back is the reset text.
    EXPECT_EQ(a.Comment(), "[notag]");
    EXPECT_EQ(a.Genre(), 255);

    a.SetArtist("Second");
    ASSERT_EQ(a.WriteTag(), 0);
    const std::string twice = test::ReadFile(path);
    ASSERT_EQ(twice.size(), audio.size() + 128);
    EXPECT_EQ(twice.substr(0, audio.size()), audio);
    EXPECT_EQ(a.Artist(), "Second");

    EXPECT_EQ(a.RemoveTag(), 0);
    EXPECT_EQ(test::ReadFile(path), audio);
    EXPECT_FALSE(a.HasTag());
    EXPECT_EQ(a.RemoveTag(), 0);  // nothing to remove
    EXPECT_EQ(test::ReadFile(path), audio);

    a.SetFileName(dir_.File("missing.mp3"));
    EXPECT_EQ(a.WriteTag(), -1);
    EXPECT_EQ(a.RemoveTag(), -1);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.mp3")));
}

TEST_F(ID3v1Test, TrackNumberMakesTheTagVersionOnePointOne) {
    const std::string path = Copy("m1l3_cbr128.mp3");
    TMPEGAudio a;
    a.SetFileName(path);
    const std::string comment30 = "123456789012345678901234567890";
    const std::string ligature = std::string(27, 'c') + "\xC5\x93";  // "œ" is "oe" in Latin-1: bytes 28 and 29
    struct Case {
        int track;
        std::string comment, written;
    } cases[] = {
        {0, comment30, comment30},                 // ID3v1.0: the whole comment
        {5, comment30, comment30.substr(0, 28)},   // ID3v1.1: 28 bytes, a zero, the track
        {211, "short", "short"},
        {7, ligature, std::string(27, 'c')},       // never half a character's form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        a.SetComment(c.comment);
        a.SetTrack(static_cast<std::uint8_t>(c.track));
        ASSERT_EQ(a.WriteTag(), 0);
        const std::string tag = TagOf(path);
        EXPECT_EQ(TagText(tag.substr(97, 30)), c.written);
        if (c.track != 0) {
            EXPECT_EQ(tag[125], '\0');
            EXPECT_EQ(static_cast<unsigned char>(tag[126]), c.track);
        }
        EXPECT_EQ(a.Comment(), c.written);
        EXPECT_EQ(a.Track(), c.track);
    }
}

TEST_F(ID3v1Test, TellsVersionOnePointZeroFromOnePointOne) {
    struct Case {
        const char* what;
        char byte125, byte126;
        std::string comment;
        int track;
    } cases[] = {
        {"30-byte comment", 'y', 'z', std::string(28, 'x') + "yz", 0},
        {"track number", '\0', '\x09', std::string(28, 'x'), 9},
        {"28-byte comment, no track", '\0', '\0', std::string(28, 'x'), 0},
        {"29-byte comment", 'y', '\0', std::string(28, 'x') + "y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string tag(128, '\0');
        tag.replace(0, 3, "TAG");
        tag.replace(3, 5, "Title");
        tag.replace(97, 28, std::string(28, 'x'));
        tag[125] = c.byte125;
        tag[126] = c.byte126;
        tag[127] = 8;
        const std::string path = dir_.File("other.mp3");
        test::WriteFile(path, Frames(kHeader128, 3, 417) + tag);
        TMPEGAudio a;
        a.SetFileName(path);
        EXPECT_EQ(a.Comment(), c.comment);
        EXPECT_EQ(a.Track(), c.track);
        // Written back, the other tagger's comment and track stay as they were.
        a.SetTitle("New title");
        ASSERT_EQ(a.WriteTag(), 0);
        EXPECT_EQ(TagOf(path).substr(97, 31), tag.substr(97, 31));
    }
}

// ID3v1 readers take the bytes as Latin-1: text is written so, with a plain
// form for what Latin-1 lacks, and cut between characters.
TEST_F(ID3v1Test, TextIsWrittenInLatin1AndReadBackAsUtf8) {
    const std::string path = Copy("m1l3_cbr128.mp3");
    struct Case {
        std::string in;    // UTF-8, as set
        std::string raw;   // the field's bytes in the file
        std::string back;  // UTF-8, as read again
    };
    const std::string a29(29, 'a');
    const Case cases[] = {
        {"Bj\xC3\xB6rk", "Bj\xF6rk", "Bj\xC3\xB6rk"},
        {"Sigur R\xC3\xB3s \xE2\x80\x93 \xC3\x81g\xC3\xA6tis byrjun", "Sigur R\xF3s - \xC1g\xE6tis byrjun",
         "Sigur R\xC3\xB3s - \xC3\x81g\xC3\xA6tis byrjun"},                                // the dash has a plain form
        {"\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80", "????", "????"},                // 坂本龍一: none
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA \xC3\xB8 \xC3\x9F", "L\xF3" "dz \xF8 \xDF", "L\xC3\xB3" "dz \xC3\xB8 \xC3\x9F"},  // ø, ß are Latin-1
        {"Bjo\xCC\x88rk", "Bj\xF6rk", "Bj\xC3\xB6rk"},                                       // o + combining diaeresis
        {std::string(60, 'x'), std::string(30, 'x'), std::string(30, 'x')},
        {a29 + "\xC3\xA4", a29 + "\xE4", a29 + "\xC3\xA4"},                                // ä is one byte
        {a29 + "\xC5\x93", a29, a29},                                                    // "oe" would end at byte 31
        {a29 + "\xF0\x9F\x8E\xB5xyz", a29 + "?", a29 + "?"},                              // 4-byte character
        {a29 + "\xE4\xE4", a29 + "\xE4", a29 + "\xC3\xA4"},                                // not UTF-8: Latin-1 already
    };
    TMPEGAudio a;
    a.SetFileName(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.back);
        a.SetArtist(c.in);
        ASSERT_EQ(a.WriteTag(), 0);
        EXPECT_EQ(TagText(TagOf(path).substr(33, 30)), c.raw);
        EXPECT_EQ(a.Artist(), c.back);
    }
    a.SetYear("20\xE2\x82\xAC");
    EXPECT_EQ(a.Year(), "20");
    a.SetYear("19999");
    EXPECT_EQ(a.Year(), "1999");
}

TEST_F(ID3v1Test, ReadRulesForTagTexts) {
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(33, 12, "  Bj\xC3\xB6rk    ");  // leading blanks stay, trailing go; UTF-8 as earlier versions wrote it
    tag.replace(63, 5, "Al\0bum", 5);     // cut at the first zero
    tag.replace(93, 2, "99");
    tag.replace(97, 6, "it\x92s \xA3");  // a Windows writer's quote; a pound sign
    tag[127] = static_cast<char>(200);
    const std::string path = dir_.File("t.mp3");
    test::WriteFile(path, Frames(kHeader128, 3, 417) + tag);
    TMPEGAudio a;
    a.SetFileName(path);
    ASSERT_TRUE(a.HasTag());
    EXPECT_EQ(a.Title(), "");
    EXPECT_EQ(a.GetTitle(), "");
    EXPECT_EQ(a.Comment(), "it\xE2\x80\x99s \xC2\xA3");
    EXPECT_EQ(a.Artist(), "  Bj\xC3\xB6rk");
    EXPECT_EQ(a.Album(), "Al");
    EXPECT_EQ(a.Year(), "99");
    EXPECT_EQ(a.Genre(), 200);
    EXPECT_EQ(a.GenreText(), "Unknown");
}

TEST_F(ID3v1Test, UntaggedFileShowsDefaults) {
    TMPEGAudio a;
    a.SetFileName(Copy("m1l3_cbr128.mp3", "My Song.mp3"));
    EXPECT_FALSE(a.HasTag());
    EXPECT_EQ(a.Title(), "My Song.mp3");
    EXPECT_EQ(a.GetTitle(), "Unknown Title");
    EXPECT_EQ(a.GetArtist(), "Unknown Artist");
    EXPECT_EQ(a.Artist(), "[notag]");
    a.SetDefaultTitle("");
    a.SetDefaultArtist("");
    EXPECT_EQ(a.GetTitle(), "My Song.mp3");
    EXPECT_EQ(a.GetArtist(), "[notag]");
}

TEST(GenreTest, TableAndIndex) {
    EXPECT_EQ(GenreCount, 126);
    EXPECT_STREQ(GenreNames[0], "Blues");
    EXPECT_STREQ(GenreNames[17], "Rock");
    EXPECT_STREQ(GenreNames[67], "Psychadelic");
    EXPECT_STREQ(GenreNames[92], "Progessive Rock");
    EXPECT_STREQ(GenreNames[123], "A capella");
    EXPECT_STREQ(GenreNames[125], "Dance Hall");
    for (int i = 0; i < GenreCount; ++i) EXPECT_EQ(GenreIndex(GenreNames[i]), i) << GenreNames[i];
    for (const char* other : {"", "rock", "Progressive Rock", "Unknown", "Rock "}) EXPECT_EQ(GenreIndex(other), 17) << other;
}

// Writing must not leave a half-written tag when the file cannot grow.
TEST_F(ID3v1Test, FailedWriteLeavesTheFileAsItWas) {
    const std::string path = Copy("m1l3_cbr128.mp3");
    const std::string before = test::ReadFile(path);
    for (rlim_t room : {rlim_t{0}, rlim_t{64}}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{before.size() + room, before.size() + room};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
            TMPEGAudio a;
            a.SetFileName(path);
            a.SetArtist("Never");
            ::_exit(a.WriteTag() == 0 ? 101 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "room " << room;
        EXPECT_EQ(test::ReadFile(path), before) << "room " << room;
    }
}

}  // namespace
}  // namespace vac
