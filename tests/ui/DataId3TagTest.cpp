// The tag window on real MP3 files: what it shows, what OK writes, and what
// another reader makes of it.
#include "tags/ui/DataId3Tag.h"
#include "tags/ui/AudioFileInfo.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <ctime>
#include <filesystem>

#include "UiTestUtil.h"
#include "common/TestUtil.h"
#include "support/ui/Numeric.h"
#include "support/ui/VLButton.h"
#include "tags/Id3v2Write.h"
#include "tags/TrackTag.h"
#include "tracklist/M3UList.h"
#include "platform/MessageHook.h"
#include "ui/GuiBridge.h"

namespace vac {
namespace {

// These files are shared by the tests and are changed only as copies; see Copy().
const std::string kFixtures = std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/";

// Returns the place of an ID3v1 tag, the last 128 bytes, without checking for "TAG". The size test
// keeps the subtraction from wrapping round on a shorter file, which gives an empty string.
std::string Tail128(const std::string& path) {
    const std::string bytes = test::ReadFile(path);
    return bytes.size() >= 128 ? bytes.substr(bytes.size() - 128) : std::string();
}

// A field of the tag block up to its first zero byte.
std::string Field(const std::string& tag, std::size_t at, std::size_t size) {
    // The block has to reach at least to the offset: substr() throws std::out_of_range beyond the
    // end, as it would for an empty Tail128() result. A field without a zero byte is returned at
    // its full size.
    const std::string f = tag.substr(at, size);
    return f.substr(0, f.find('\0'));
}

// An ID3v1.0 tag whose comment fills all 30 bytes, as other taggers write it.
std::string TagWithFullComment() {
    std::string tag(128, '\0');
    // Replaces exactly as many bytes as it writes, so the block stays 128 bytes long and the rest
    // of each field stays zero.
    auto put = [&tag](std::size_t at, const std::string& s) { tag.replace(at, s.size(), s); };
    put(0, "TAG");
    put(3, "Full Comment Song");
    put(33, "Some Artist");
    put(63, "Some Album");
    put(93, "1987");
    // 26 letters and 4 digits fill bytes 97 to 126. Byte 125 is '3' and not zero, so the '4' after
    // it belongs to the comment and is no ID3v1.1 track number.
    put(97, "abcdefghijklmnopqrstuvwxyz1234");
    tag[127] = 8;  // Jazz
    return tag;
}

// The ID3v1 fields as libmpg123 reads them from the file.
struct ForeignTag {
    std::string title, artist, album, year, comment;
    // -1 means not read at all; ReadWithMpg123() sets the track to 0 when the tag has none.
    int genre = -1;
    int track = -1;
};

// The fields of libmpg123 are plain arrays with no closing zero when full, so the length must be
// passed in. The text is cut at its first zero byte and then loses the spaces that some taggers
// pad with.
std::string Fixed(const char* p, std::size_t n) {
    std::string s(p, n);
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Gives no value when the file cannot be opened or scanned, or holds no ID3v1 tag, so callers have
// to check before using the result.
std::optional<ForeignTag> ReadWithMpg123(const std::string& path) {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return std::nullopt;
    std::optional<ForeignTag> out;
    // The scan goes through the whole file, so the tag at its end is known before mpg123_id3()
    // asks for it.
    if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_scan(mh) == MPG123_OK) {
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if (mpg123_id3(mh, &v1, &v2) == MPG123_OK && v1) {
            // v1 points into memory of the handle, so the fields are copied out before it is
            // closed and deleted.
            ForeignTag t;
            t.title = Fixed(v1->title, 30);
            t.artist = Fixed(v1->artist, 30);
            t.album = Fixed(v1->album, 30);
            t.year = Fixed(v1->year, 4);
            // A plain char may be signed; without the cast a genre byte of 255 could come out as
            // -1.
            t.genre = static_cast<unsigned char>(v1->genre);
            // ID3v1.1: a zero byte before the last comment byte marks a track number.
            if (v1->comment[28] == 0 && v1->comment[29] != 0) {
                t.track = static_cast<unsigned char>(v1->comment[29]);
                t.comment = Fixed(v1->comment, 28);
            } else {
                t.track = 0;
                t.comment = Fixed(v1->comment, 30);
            }
            out = t;
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return out;
}

// Gives each test its own directory for copies and routes the writer's messages into message
// boxes, where a DialogScript can collect them.
class DataId3TagTest : public ::testing::Test {
protected:
    // Messages of the tag writer become message boxes, as in the program.
    void SetUp() override {
        // The previous hook is taken out and kept before the GUI one is installed, so that
        // TearDown() can put it back for whatever runs next.
        old_ = SetMessageHook({});
        InstallGuiMessageHook(nullptr);
    }
    void TearDown() override { SetMessageHook(old_); }
    MessageHookFn old_;
    // The second name lets one fixture be copied twice into the same directory. copy_file() throws
    // when the target exists, so a name can be used again only after its file is removed.
    std::string Copy(const std::string& fixture, const std::string& as = {}) {
        const std::string path = dir.File(as.empty() ? fixture : as);
        std::filesystem::copy_file(kFixtures + fixture, path);
        return path;
    }
    // Presses OK, which must show no message, and reads the file's ID3v2 tag
    // again; the audio behind it must be whole.
    static TId3v2Tag PressOkAndReadId3v2(TFromDataId3Tag& form, const std::string& path) {
        DialogScript script;
        test::Click(form.pbOK);
        EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
        TMPEGAudio after;
        after.SetFileName(path);
        EXPECT_TRUE(after.IsValid());
        // The callers all pass copies of m2l3_64k.mp3, whose audio has this many samples; a tag
        // written over part of the audio would change the count.
        EXPECT_EQ(after.Samples(), 6615);
        // The tag is returned by value because its owner ends here. A missing one comes back as an
        // empty tag, so the caller's comparisons fail instead of following a null pointer.
        return after.Id3v2() ? *after.Id3v2() : TId3v2Tag{};
    }
    test::TempDir dir;
};

TEST_F(DataId3TagTest, ShowsTheInformationAndTagOfAThirdPartyFile) {
    const std::string path = Copy("id3v1_lame.mp3");
    TFromDataId3Tag form;
    form.LoadFile(path);
    const QString info = form.mData->toPlainText();
    for (const char* line : {"Version: 2.0", "Layer: III", "Sample rate: 22050Hz", "Bit rate: 64kbps", "Valid: Yes"})
        EXPECT_TRUE(info.contains(QString::fromLatin1(line))) << line << "\n" << info.toStdString();
    // The length shown is the size of the file in bytes, not its playing time.
    EXPECT_TRUE(info.startsWith(QStringLiteral("Length: ") + QString::number(std::filesystem::file_size(path))));
    // Then the header frame another encoder wrote, and the exact length it gives.
    EXPECT_TRUE(info.endsWith(QStringLiteral("\nHeader frame: Info (LAME3.100)\nSamples: 6615 (delay 576, padding 873)")))
        << info.toStdString();
    EXPECT_TRUE(form.mData->isEnabled());
    EXPECT_EQ(form.dfsArtist->text(), QStringLiteral("Third Party Artist"));
    EXPECT_EQ(form.dfsName->text(), QStringLiteral("Third Party Title"));
    EXPECT_EQ(form.dfsAlbum->text(), QStringLiteral("Some Album"));
    EXPECT_EQ(form.dfnYear->text(), QStringLiteral("1999"));
    EXPECT_EQ(form.dfnTrack->text(), QStringLiteral("7"));
    EXPECT_EQ(form.cbGenre->currentText(), QStringLiteral("Jazz"));
    EXPECT_EQ(form.mComment->toPlainText(), QStringLiteral("A comment"));
}

// The window writes only what the user gave: an untagged file shows empty
// fields, OK without an edit changes no byte, and a filled field makes a tag
// that holds it and nothing in place of what was left empty.
TEST_F(DataId3TagTest, AnUntaggedFileGetsATagOnlyWhenAFieldIsFilled) {
    const std::string path = Copy("m2l3_64k.mp3");
    const std::string before = test::ReadFile(path);
    TFromDataId3Tag form;
    form.LoadFile(path);
    // The year edit has a type of its own, and a braced list needs one common type, hence the
    // cast.
    for (QLineEdit* e : {form.dfsArtist, form.dfsName, form.dfsAlbum, static_cast<QLineEdit*>(form.dfnYear)})
        EXPECT_EQ(e->text(), QString()) << e->objectName().toStdString();
    EXPECT_EQ(form.mComment->toPlainText(), QString());
    EXPECT_EQ(form.cbGenre->currentText(), QStringLiteral("Unknown"));
    EXPECT_EQ(form.cbGenre->count(), 127);

    // This script stays in place for both presses of OK, so the second check for no messages
    // covers the first press too.
    DialogScript script;
    test::Click(form.pbOK);
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    EXPECT_TRUE(form.GetResult());
    EXPECT_EQ(test::ReadFile(path), before) << "OK without an edit writes nothing";

    form.LoadFile(path);
    form.dfsArtist->setText(QStringLiteral("Given"));
    test::Click(form.pbOK);
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    const std::string bytes = test::ReadFile(path);
    // Neither words that stand for a missing value nor the file's own name may end up in the file,
    // for example as a title.
    for (const char* placeholder : {"Unknown", "[notag]", "m2l3_64k"})
        EXPECT_EQ(bytes.find(placeholder), std::string::npos) << placeholder;
    const std::string tag = Tail128(path);
    ASSERT_EQ(tag.substr(0, 3), "TAG");
    EXPECT_EQ(tag.substr(3, 30), std::string(30, '\0'));
    EXPECT_EQ(Field(tag, 33, 30), "Given");
    // Bytes 63 to 126 are the album (30), the year (4) and the comment with its track byte (30),
    // 64 in all.
    EXPECT_EQ(tag.substr(63, 64), std::string(64, '\0')) << "no album, year, comment or track";
    EXPECT_EQ(static_cast<unsigned char>(tag[127]), 255) << "\"Unknown\" writes no genre";
    // OK wrote an ID3v2 tag as well; the fields nobody filled must be empty there too.
    TMPEGAudio read;
    read.SetFileName(path);
    ASSERT_NE(read.Id3v2(), nullptr);
    EXPECT_EQ(read.Id3v2()->Artist, "Given");
    EXPECT_EQ(read.Id3v2()->Title, "");
    EXPECT_EQ(read.Id3v2()->Genre, "");
}

// What holds no MPEG audio has no MP3 tags to edit: refused with a message,
// the file left as it is.
TEST_F(DataId3TagTest, AFileWithoutMpegAudioIsRefused) {
    const std::string text = dir.File("notes.mp3");
    // An MPEG frame starts with a byte of 0xFF, which a run of 'x' does not contain, so the .mp3
    // in the name is all that suggests audio.
    test::WriteFile(text, std::string(5000, 'x'));
    DialogScript script;
    EXPECT_FALSE(EditTagOfFile(nullptr, text));
    // The refusal comes before a window is opened.
    EXPECT_TRUE(script.modalForms.empty());
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, NoAudioText(text));
    EXPECT_NE(script.messages[0].text.find(text), std::string::npos);

    // The window also refuses by itself when the file is loaded into it directly. The same script
    // collects this message, which makes two.
    TFromDataId3Tag form;
    form.LoadFile(text);
    form.dfsArtist->setText(QStringLiteral("Typed"));
    test::Click(form.pbOK);
    EXPECT_EQ(script.messages.size(), 2u);
    EXPECT_FALSE(form.GetResult());
    EXPECT_EQ(test::ReadFile(text), std::string(5000, 'x'));
}

// Needs the ID3v1.0/1.1 reading from the unit-faults branch.
TEST_F(DataId3TagTest, ThirtyCharacterCommentSurvivesASave) {
    const std::string path = Copy("m2l3_64k.mp3");
    // An ID3v1 tag is the end of the file, so appending the block to the untagged fixture is
    // enough.
    test::WriteFile(path, test::ReadFile(path) + TagWithFullComment());
    const std::string before = test::ReadFile(path);
    TFromDataId3Tag form;
    form.LoadFile(path);
    EXPECT_EQ(form.mComment->toPlainText(), QStringLiteral("abcdefghijklmnopqrstuvwxyz1234"));
    // The full comment leaves no track number. Reading byte 126 as one would show 52, the code of
    // '4', and cut the comment short.
    EXPECT_EQ(form.dfnTrack->text(), QStringLiteral("0"));
    EXPECT_EQ(form.dfnYear->text(), QStringLiteral("1987"));
    DialogScript script;
    test::Click(form.pbOK);
    EXPECT_TRUE(script.messages.empty());
    EXPECT_EQ(test::ReadFile(path), before) << "saving unchanged fields changes no byte";
}

// The ID3v2 tag's whole texts are shown; OK writes only what was changed, so
// what the window cannot show (a full date, "3/12", a genre of its own) stays.
TEST_F(DataId3TagTest, ShowsTheId3v2TagAndWritesOnlyWhatChanged) {
    const std::string path = Copy("m2l3_64k.mp3");
    // The title starts with four characters outside Latin-1, three UTF-8 bytes each, and is too
    // long for the 30 bytes of ID3v1, so only the ID3v2 tag can hold it whole.
    const std::string title = "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80: a title longer than thirty characters";
    TId3v2Update v2;
    v2.Title = title;
    v2.Artist = "Bj\xC3\xB6rk";
    v2.Year = "2004-05-01";
    v2.Track = "3/12";
    v2.Genre = "Progressive Rock";
    ASSERT_EQ(WriteId3v2(path, v2), 0);
    TFromDataId3Tag form;
    form.LoadFile(path);
    EXPECT_EQ(Ss(form.dfsName->text()), title);
    EXPECT_EQ(Ss(form.dfsArtist->text()), "Bj\xC3\xB6rk");
    EXPECT_EQ(form.dfnYear->text(), QStringLiteral("2004"));
    EXPECT_EQ(form.dfnTrack->text(), QStringLiteral("3"));
    EXPECT_EQ(form.cbGenre->currentText(), QStringLiteral("Progressive Rock"));

    // The album is the only field edited, so every other value checked in the ID3v2 tag below has
    // to come through untouched.
    form.dfsAlbum->setText(QStringLiteral("\u00C1g\u00E6tis byrjun"));
    const TId3v2Tag after = PressOkAndReadId3v2(form, path);
    EXPECT_EQ(after.Version, 4);
    EXPECT_EQ(after.Album, "\xC3\x81g\xC3\xA6tis byrjun");
    EXPECT_EQ(after.Title, title);
    // Writing back the text on screen would have cut this to "2004", and the track below to "3".
    EXPECT_EQ(after.Year, "2004-05-01");
    EXPECT_EQ(after.Track, "3/12");
    EXPECT_EQ(after.Genre, "Progressive Rock");
    // The ID3v1 tag gets its Latin-1 share; a genre not in its table is none.
    const std::string tag = Tail128(path);
    // Each character that Latin-1 lacks becomes one "?", so 4 of them and the next 26 characters
    // fill the 30 bytes.
    EXPECT_EQ(Field(tag, 3, 30), "????: a title longer than thir");
    EXPECT_EQ(Field(tag, 63, 30), "\xC1g\xE6tis byrjun");
    EXPECT_EQ(static_cast<unsigned char>(tag[127]), 255);
}

// The window reads a track number and a year as the list file does, and OK
// keeps them: 1000 is no 100, 812 is a year.
TEST_F(DataId3TagTest, TrackAndYearAreReadAsTheListReadsThem) {
    // The list parser reads the same two values, to serve as the reference for what the window
    // shows.
    TM3UData listed;
    ParseM3U("#EXTINF:Track=1000\n#EXTINF:Year=812\n/m/a.wav\n",
             [&listed](const std::string&, const TM3UData& d) { listed.AssignFrom(d, false); });
    const std::string path = Copy("m2l3_64k.mp3");
    TId3v2Update v2;
    v2.Track = "1000";
    v2.Year = "812";
    ASSERT_EQ(WriteId3v2(path, v2), 0);
    TFromDataId3Tag form;
    form.LoadFile(path);
    EXPECT_EQ(form.dfnTrack->text().toStdString(), std::to_string(listed.GetTrack()));
    EXPECT_EQ(form.dfnYear->text().toStdString(), TagYear(listed.GetYear()));
    // The literal values are checked as well: the comparison above would also pass if both readers
    // turned 1000 into 100.
    EXPECT_EQ(form.dfnTrack->text(), QStringLiteral("1000"));
    EXPECT_EQ(form.dfnYear->text(), QStringLiteral("812"));

    form.dfsArtist->setText(QStringLiteral("Edited"));
    const TId3v2Tag after = PressOkAndReadId3v2(form, path);
    EXPECT_EQ(after.Track, "1000");
    EXPECT_EQ(after.Year, "812");
    // ID3v1.1 holds a track number up to 255 only.
    const std::string tag = Tail128(path);
    EXPECT_EQ(Field(tag, 93, 4), "812");
    // Cutting 1000 down to a byte would have stored 232, a wrong track; 0 means none.
    EXPECT_EQ(static_cast<unsigned char>(tag[126]), 0);

    // The file is loaded again so that the next edit is compared with what OK has just written.
    // 65535 is the largest 16-bit number.
    form.LoadFile(path);
    form.dfnTrack->setText(QStringLiteral("65535"));
    EXPECT_EQ(PressOkAndReadId3v2(form, path).Track, "65535");
}

// A file with only an ID3v1 tag gets an ID3v2 tag with every field once a
// field is changed; the file keeps its permissions.
TEST_F(DataId3TagTest, AnEditAddsTheId3v2Tag) {
    const std::string path = Copy("m2l3_64k.mp3");
    test::WriteFile(path, test::ReadFile(path) + TagWithFullComment());
    // New files commonly get other permissions than 0640, so a save that replaces the file without
    // carrying its mode over would be noticed.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    TFromDataId3Tag form;
    form.LoadFile(path);
    form.dfsArtist->setText(QStringLiteral("Sigur R\u00F3s"));
    const TId3v2Tag v2 = PressOkAndReadId3v2(form, path);
    EXPECT_EQ(v2.Artist, "Sigur R\xC3\xB3s");
    // Only the artist was edited; this and the values below were taken over from the ID3v1 tag,
    // the genre as a name in place of its byte.
    EXPECT_EQ(v2.Title, "Full Comment Song");
    EXPECT_EQ(v2.Album, "Some Album");
    EXPECT_EQ(v2.Year, "1987");
    EXPECT_EQ(v2.Genre, "Jazz");
    EXPECT_EQ(v2.Comment, "abcdefghijklmnopqrstuvwxyz1234");
    // The window shows "0" for a missing track, but that must not be written as if it were a
    // number.
    EXPECT_EQ(v2.Track, "");
    // The accented letter is the single Latin-1 byte F3 here and the two UTF-8 bytes C3 B3 in the
    // ID3v2 tag.
    EXPECT_EQ(Field(Tail128(path), 33, 30), "Sigur R\xF3s");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST_F(DataId3TagTest, EditedTagIsReadBackByAnotherReader) {
    const std::string path = Copy("m1l3_cbr128.mp3");
    TFromDataId3Tag form;
    form.LoadFile(path);
    // The window is really shown, so that isVisible() being false after OK means that OK closed
    // it.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // keyClicks() adds to the text already there, so what LoadFile() filled in has to go first.
    for (QLineEdit* e : {form.dfsArtist, form.dfsName, form.dfsAlbum, static_cast<QLineEdit*>(form.dfnYear),
                         static_cast<QLineEdit*>(form.dfnTrack)})
        e->clear();
    QTest::keyClicks(form.dfsArtist, QStringLiteral("Typed Artist"));
    QTest::keyClicks(form.dfsName, QStringLiteral("Typed Title"));
    QTest::keyClicks(form.dfsAlbum, QStringLiteral("Typed Album"));
    // Keys sent one by one pass the edit's input check as a user's would, which setText() would
    // bypass.
    QTest::keyClicks(form.dfnYear, QStringLiteral("20245"));  // the fifth digit is refused
    QTest::keyClicks(form.dfnTrack, QStringLiteral("x12"));   // so is a letter
    form.cbGenre->setCurrentIndex(form.cbGenre->findText(QStringLiteral("Dance Hall")));
    form.mComment->setPlainText(QStringLiteral("typed\ncomment"));
    EXPECT_EQ(form.dfnYear->text(), QStringLiteral("2024"));
    EXPECT_EQ(form.dfnTrack->text(), QStringLiteral("12"));

    DialogScript script;
    test::Click(form.pbOK);
    EXPECT_TRUE(script.messages.empty());
    EXPECT_FALSE(form.isVisible());

    // A second, independent reader is used because a mistake shared by this program's own writer
    // and reader would cancel out. The line break typed in the comment is expected as a space.
    const auto foreign = ReadWithMpg123(path);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->artist, "Typed Artist");
    EXPECT_EQ(foreign->title, "Typed Title");
    EXPECT_EQ(foreign->album, "Typed Album");
    EXPECT_EQ(foreign->year, "2024");
    EXPECT_EQ(foreign->comment, "typed comment");
    EXPECT_EQ(foreign->track, 12);
    EXPECT_EQ(foreign->genre, 125);
}

// Runs the window's WriteTrackTag() and the free function on two equal copies and expects the same
// 128 bytes at the end of both.
TEST_F(DataId3TagTest, WriteTrackTagWritesWhatTheBatchWrites) {
    struct Case {
        const char* genre;
        std::uint16_t year;
        std::uint8_t track;
        int genreByte;
        std::string yearText;
    };
    // The genre byte 255 stands for none, both for an empty name and for one outside the table.
    // Track 211 is above 127, so it also shows that the byte is not treated as signed.
    const Case cases[] = {
        {"", 2004, 0, 255, "2004"},
        {"Rock", 2004, 0, 17, "2004"},
        {"Dance Hall", 1999, 3, 125, "1999"},
        {"Progressive Rock", 1999, 0, 255, "1999"},  // not a table name: no genre
        {"Jazz", 0, 211, 8, ""},                     // no year: none, not this year's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        const std::string viaWindow = Copy("m2l3_64k.mp3", "window.mp3");
        const std::string direct = Copy("m2l3_64k.mp3", "direct.mp3");
        TFromDataId3Tag form;
        DialogScript script;
        EXPECT_EQ(form.WriteTrackTag(viaWindow, "A", "B", c.year, "song.wav", c.track, c.genre, ""), 0);
        EXPECT_EQ(WriteTrackTag(direct, "A", "B", c.year, "song.wav", c.track, c.genre, ""), 0);
        const std::string tag = Tail128(viaWindow);
        // Equal blocks alone could both be wrong, so the lines below check each field too:
        // "song.wav" is the title with its ending kept, "A" the artist and "B" the album.
        EXPECT_EQ(tag, Tail128(direct));
        EXPECT_EQ(Field(tag, 3, 30), "song.wav");
        EXPECT_EQ(Field(tag, 33, 30), "A");
        EXPECT_EQ(Field(tag, 63, 30), "B");
        EXPECT_EQ(Field(tag, 93, 4), c.yearText);
        EXPECT_EQ(static_cast<unsigned char>(tag[126]), c.track);
        EXPECT_EQ(static_cast<unsigned char>(tag[127]), c.genreByte);
        EXPECT_TRUE(script.messages.empty());
        // Both names are used again by the next case, and Copy() fails on a file that exists.
        std::filesystem::remove(viaWindow);
        std::filesystem::remove(direct);
    }
}

TEST_F(DataId3TagTest, GenreFromTheFileIsSelected) {
    const std::string path = Copy("m2l3_64k.mp3");
    // The free function writes the tag, so the window has to find a genre that it did not store
    // itself.
    ASSERT_EQ(WriteTrackTag(path, "A", "B", 2000, "t", 0, "Dance Hall", ""), 0);
    TFromDataId3Tag form;
    form.LoadFile(path);
    EXPECT_EQ(form.cbGenre->currentText(), QStringLiteral("Dance Hall"));
}

TEST_F(DataId3TagTest, FailedWriteWarnsAndKeepsTheWindowOpen) {
    const std::string path = Copy("m2l3_64k.mp3");
    TFromDataId3Tag form;
    form.LoadFile(path);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Removed only after loading, so that the window knows a readable file and just the write
    // fails.
    std::filesystem::remove(path);
    DialogScript script;
    // Without an edit OK writes nothing, so there would be no failure to report.
    form.dfsArtist->setText(QStringLiteral("Edited"));
    test::Click(form.pbOK);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "Error writing tag to file: " + path);
    EXPECT_TRUE(form.isVisible()) << "the edits stay on screen";
    EXPECT_FALSE(form.GetResult());
    // The failed write must not leave a new file that holds a tag and no audio.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DataId3TagTest, MissingFileShowsItsNameAndADisabledInformationPanel) {
    TFromDataId3Tag form;
    // Nothing creates this file. LoadFile() is expected to return normally and to show the state
    // in the panel.
    form.LoadFile(dir.File("gone.mp3"));
    EXPECT_FALSE(form.mData->isEnabled());
    EXPECT_TRUE(form.mData->toPlainText().contains(QStringLiteral("Valid: No")));
}

TEST_F(DataId3TagTest, EditCommandAsksForAFileAndWritesOnOK) {
    const std::string path = Copy("m2l3_64k.mp3");
    DialogScript script;
    // The answers are set up before the command runs, since it returns only after its dialogs are
    // done.
    script.AnswerFile(std::vector<std::string>{path});
    script.OnModalForm = [](TForm& f) {
        // The cast to a reference throws std::bad_cast if another form opens, so a wrong window
        // cannot pass unnoticed.
        auto& form = dynamic_cast<TFromDataId3Tag&>(f);
        form.dfsArtist->setText(QStringLiteral("Chosen"));
        test::Click(form.pbOK);
    };
    EXPECT_TRUE(EditTagOfChosenFile(nullptr));
    ASSERT_EQ(script.modalForms, std::vector<std::string>{"TFromDataId3Tag"});
    EXPECT_EQ(script.fileDialogs, std::vector<std::string>{"ID3 Tag of an MP3 File"});
    EXPECT_EQ(Field(Tail128(path), 33, 30), "Chosen");

    // Cancel in the file dialog, then Cancel in the window: nothing is written.
    const std::string before = test::ReadFile(path);
    script.AnswerFile(std::nullopt);
    EXPECT_FALSE(EditTagOfChosenFile(nullptr));
    script.OnModalForm = [](TForm& f) {
        auto& form = dynamic_cast<TFromDataId3Tag&>(f);
        // The field is edited before Cancel; unchanged bytes would otherwise prove nothing, as OK
        // without an edit writes nothing either.
        form.dfsArtist->setText(QStringLiteral("Dropped"));
        test::Click(form.pbCancel);
    };
    EXPECT_FALSE(EditTagOfFile(nullptr, path));
    EXPECT_EQ(test::ReadFile(path), before);
}

TEST_F(DataId3TagTest, HelpTopicsCarryTheFieldAnchor) {
    TFromDataId3Tag form;
    std::string topic;
    for (const auto& [context, expected] : std::vector<std::pair<int, std::string>>{
             {3000, "::/menus/id3_tag_editor.htm"},
             {3100, "::/menus/id3_tag_editor.htm#Options"},
             {3800, "::/menus/id3_tag_editor.htm#Genre"}}) {
        // The same string is passed each time, so the topic must be replaced, not appended to.
        form.GetHelpTopic(context, topic);
        EXPECT_EQ(topic, expected);
    }
}

// The audio file options of a loaded list's track show the values of its
// source; OK leaves those the source's (the list keeps only its own), and a
// value typed is the track's own.
TEST(AudioFileInfoTest, ValuesShownFromTheSourceStayTheSources) {
    TM3UData track("", "", "", "", false, "", "fmt", "enc", "", "/music/song.flac", false);
    // The source gives the year and track both as numbers and as full texts. The dialog shows 2020
    // and 3, while the track must keep "2020-05-01" and "3/12".
    track.TakeSourceTags({"Tag Artist", "Tag Album", "Tag Title", "Shoegaze", 2020, 3, "2020-05-01", "3/12"},
                         TM3UData::TSourceUse::Shown);
    DialogScript script;
    TFormAudioFileInfo dialog;
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_EQ(f.dfsArtist->text(), QStringLiteral("Tag Artist"));
        EXPECT_EQ(f.dfsAlbum->text(), QStringLiteral("Tag Album"));
        EXPECT_EQ(f.dfsTitle->text(), QStringLiteral("Tag Title"));
        EXPECT_EQ(f.dfnYear->text(), QStringLiteral("2020"));
        EXPECT_EQ(f.dfnTrack->text(), QStringLiteral("3"));
        EXPECT_EQ(f.cbGenre->currentText(), QStringLiteral("Shoegaze"));
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecord(track, false));
    const TM3UData::TOwnValues own = track.OwnValues();
    // The joined text is empty only if all six values are, so one comparison covers them.
    EXPECT_EQ(own.Artist + own.Album + own.Title + own.Year + own.Genre + own.Track, "");
    EXPECT_EQ(track.GetDate(), "2020-05-01");
    EXPECT_EQ(track.GetTrackText(), "3/12");

    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        f.dfsAlbum->setText(QStringLiteral("Typed"));
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecord(track, false));
    EXPECT_EQ(track.OwnValues().Album, "Typed");
    // The artist field showed "Tag Artist" during this OK as well; being shown does not make a
    // value the track's own.
    EXPECT_EQ(track.OwnValues().Artist, "");
}

// The cover shows small: the source's own (here the image beside it), then
// the image chosen; an image that cannot be a cover is refused at once;
// Cancel keeps the track's choice, and a choice goes to every track edited.
TEST(AudioFileInfoTest, TheCoverIsShownAndChosen) {
    using C = TM3UData::TCoverChoice;
    test::TempDir dir;
    const std::string png = std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/cover-64x64.png";
    // The image lies in the directory of both tracks' paths and so serves as their source's cover.
    // The audio files themselves are not created here.
    std::filesystem::copy_file(png, dir.File("Folder.png"));
    // The name ends in .png but the contents are text, so a check of the name alone would accept
    // it.
    test::WriteFile(dir.File("text.png"), "no picture\n");
    TM3UData track("", "", "", "", false, "", "fmt", "enc", "", dir.File("song.wav"), false);
    TM3UData other("", "", "", "", false, "", "fmt", "enc", "", dir.File("other.wav"), false);
    DialogScript script;
    TFormAudioFileInfo dialog;
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_FALSE(f.imgCover->pixmap().isNull());
        EXPECT_EQ(f.lblCoverFrom->text(), QStringLiteral("from the source"));
        // The button changes only what the dialog shows; after Cancel the track's choice must
        // still be Source.
        test::Click(f.pbNoCover);
        EXPECT_TRUE(f.imgCover->pixmap().isNull());
        EXPECT_EQ(f.imgCover->text(), QStringLiteral("No cover"));
        test::Click(f.pbCancel);
    };
    EXPECT_FALSE(dialog.EditRecord(track, false));
    EXPECT_EQ(track.GetCoverChoice(), C::Source);

    // The file dialogs take these answers in order: the first click gets the text file, the second
    // the real image.
    script.AnswerFile(std::vector<std::string>{dir.File("text.png")});
    script.AnswerFile(std::vector<std::string>{png});
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        test::Click(f.pbCoverFile);  // the text: refused
        EXPECT_EQ(f.lblCoverFrom->text(), QStringLiteral("from the source"));
        test::Click(f.pbCoverFile);
        EXPECT_EQ(f.lblCoverFrom->text(), QStringLiteral("cover-64x64.png"));
        EXPECT_FALSE(f.imgCover->pixmap().isNull());
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecord(track, false));
    // One message for two choices: the refused text file gives it, and the good image adds none.
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "This image cannot be the cover: " + dir.File("text.png") +
                                           " is not a JPEG or PNG image.");
    EXPECT_EQ(track.GetCoverChoice(), C::File);
    EXPECT_EQ(track.GetCoverFile(), png);

    // Two tracks of different choices: neither changes unless a cover is chosen.
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        // One track now has a file of its own and the other its source's cover, so there is no
        // single image to show.
        EXPECT_EQ(f.imgCover->text(), QStringLiteral("Differs"));
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecords({&track, &other}));
    EXPECT_EQ(track.GetCoverChoice(), C::File);
    EXPECT_EQ(other.GetCoverChoice(), C::Source);
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        // An explicit choice does reach the tracks: the first goes back to its source, and the
        // file name it had chosen is cleared with it.
        test::Click(f.pbSourceCover);
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecords({&track, &other}));
    EXPECT_EQ(track.GetCoverChoice(), C::Source);
    EXPECT_EQ(track.GetCoverFile(), "");
}

}  // namespace
}  // namespace vac
