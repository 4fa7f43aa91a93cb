#include "tags/TrackTag.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "TagsTestUtil.h"
#include "platform/MessageHook.h"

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
