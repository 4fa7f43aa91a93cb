// Audio files of every kind in the window: their tags fill the tracks and
// reach the MP3 files; Decode turns the list into WAV files.
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <optional>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/Progress.h"
#include "app/SummaryWindow.h"
#include "encoders/ui/FhgOptions.h"
#include "common/TaggedAudio.h"
#include "tags/MPEGAudio.h"
#include "tracklist/M3UList.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;

// Runs ShellTest's own set-up first and only then MarkInstalled, so each test starts from the same
// state before it builds a window.
class SourceFilesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MarkInstalled();
    }
};

// One row per source file, in the order the list is expected to hold them, since the checks match
// rows to tracks by index. A year or track of 0 and an empty string stand for a tag the file
// lacks.
struct Expected {
    std::string file;  // in the output folder
    std::string artist, album, title, genre;
    unsigned year, track;
};

TEST_F(SourceFilesTest, EveryKindBringsItsTagsIntoTheTrackAndTheMp3) {
    DialogScript script;
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    const test::PcmShape stereo{16, 2, 44100};
    std::vector<Expected> expected;
    fs::create_directories(dir.File("in"));
    // The kinds are in alphabetical order because the rows must match the sorted folder; a new
    // kind has to go in at its sorted place.
    for (const char* kind : {"aiff", "flac", "ogg", "opus", "wav"}) {
        const std::string title = std::string("Title of the ") + kind + " file";
        // 8820 frames at 44100 Hz make 0.2 seconds, enough to encode. The tag values need work on
        // the way: "2004-05-01" must come out as year 2004, "3/12" as track 3, and the umlaut must
        // survive every text conversion.
        test::MakeTaggedAudioFile(dir.File(std::string("in/") + kind + "." + kind), kind, stereo,
                                  test::MakePcm(stereo, 8820),
                                  {{"ARTIST", "Ärtist"}, {"ALBUM", "Live"}, {"TITLE", title}, {"DATE", "2004-05-01"},
                                   {"GENRE", "Jazz"}, {"TRACKNUMBER", "3/12"}});
        expected.push_back({std::string(kind) + ".mp3", "Ärtist", "Live", title, "Jazz", 2004, 3});
    }
    // MP3 files of another encoder: an ID3v1.1 tag (sorted last in its folder), an ID3v2.3 tag.
    fs::copy_file(std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/id3v1_lame.mp3", dir.File("in/x-lame.mp3"));
    expected.push_back({"x-lame.mp3", "Third Party Artist", "Some Album", "Third Party Title", "Jazz", 1999, 7});
    // Lies outside the "in" folder so that the drop doesn't pick it up; AddTrack brings it in as
    // the last row.
    fs::copy_file(std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/id3v2_front.mp3", dir.File("front.mp3"));
    expected.push_back({"front.mp3", "Front Artist", "", "Front Title", "", 0, 0});

    // A folder drop (as the second start hands files over too), then Add.
    w.AddDropped({dir.File("in")});
    // The drop is still adding files after AddDropped returns. Without this wait front.mp3 could
    // get in before the folder's files and the rows would no longer match.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.AddingFromOutside(); }, std::chrono::seconds(20)));
    w.AddTrack(dir.File("front.mp3"));
    // Has to stop the test on a mismatch, because the loop uses the list's index on the expected
    // rows. Here that is five generated files and two MP3 files, so 7.
    ASSERT_EQ(w.lbOriginals->Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < w.lbOriginals->Count(); ++i) {
        const TM3UData& t = *w.lbOriginals->GetData(i);
        const Expected& e = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(e.file);
        EXPECT_EQ(t.GetArtist(), e.artist);
        EXPECT_EQ(t.GetAlbum(), e.album);
        EXPECT_EQ(t.GetTitle(), e.title);
        // The track holds its year as text, and a missing year is an empty string, not "0".
        EXPECT_EQ(t.GetYear(), e.year ? std::to_string(e.year) : "");
        EXPECT_EQ(t.GetGenre(), e.genre);
        EXPECT_EQ(t.GetTrack(), e.track);
        EXPECT_EQ(t.GetFormat(), "");  // the output options' until one is chosen for the track
    }

    // The list file keeps the title and the track number, and gives them back.
    w.miSaveClick();
    const std::string text = test::ReadFile(w.SessionFile);
    EXPECT_NE(text.find("#EXTINF:Title=Title of the flac file\r\n#EXTINF:Track=3\r\n"), std::string::npos) << text;
    TM3UList saved;
    saved.LoadFromFile(w.SessionFile);
    ASSERT_EQ(saved.Count(), w.lbOriginals->Count());
    for (int i = 0; i < saved.Count(); ++i) {
        EXPECT_EQ(saved.GetData(i)->GetTitle(), w.lbOriginals->GetData(i)->GetTitle());
        EXPECT_EQ(saved.GetData(i)->GetTrack(), w.lbOriginals->GetData(i)->GetTrack());
    }

    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    EXPECT_EQ(w.lbOriginals->Count(), 0);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        const std::string mp3 = out + "/" + e.file;
        {
            // The false skips reading the audio properties, as only tags matter here. The inner
            // block closes the file before TMPEGAudio opens the same path.
            TagLib::MPEG::File f(mp3.c_str(), false);
            const TagLib::ID3v2::Tag* v2 = f.ID3v2Tag();
            ASSERT_TRUE(v2);
            // to8Bit(true) yields UTF-8, which is what the expected literals hold; without it
            // "Ärtist" would not compare equal.
            EXPECT_EQ(v2->artist().to8Bit(true), e.artist);
            EXPECT_EQ(v2->album().to8Bit(true), e.album);
            EXPECT_EQ(v2->title().to8Bit(true), e.title);
            EXPECT_EQ(v2->genre().to8Bit(true), e.genre);
            EXPECT_EQ(v2->year(), e.year);
            EXPECT_EQ(v2->track(), e.track);
        }
        TMPEGAudio v1;
        v1.SetFileName(mp3);
        ASSERT_TRUE(v1.HasTag());
        EXPECT_EQ(v1.Artist(), e.artist);
        EXPECT_EQ(v1.Album(), e.album);
        // An ID3v1 title field has room for 30 bytes. The longest title here, "Title of the aiff
        // file", has 22, so nothing is cut at present.
        EXPECT_EQ(v1.Title(), e.title.substr(0, 30));
        EXPECT_EQ(v1.Track(), e.track);
        // front.mp3 has no year, and its 0 would turn into the text "0", so the comparison is left
        // out for it.
        if (e.year) {
            EXPECT_EQ(v1.Year(), std::to_string(e.year));
        }
    }
}

TEST_F(SourceFilesTest, AListWithoutTitlesLoadsWithTheFileNames) {
    DialogScript script;
    TFormVantShell w;
    const std::string list = dir.File("old.m3u");
    // The entry has neither Title nor Track. The test creates no file at that path, so the title
    // can only come from the name: the folder and ".flac" go, "01 Intro" stays, and the leading 01
    // is not taken as a track number.
    test::WriteFile(list, "#EXTINF:Artist=X\r\n#EXTINF:FName=/m/01 Intro.flac\r\n/m/01 Intro.flac\r\n");
    script.AnswerFile(std::vector<std::string>{list});
    w.miLoad->trigger();
    ASSERT_EQ(w.lbOriginals->Count(), 1);
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetTitle(), "01 Intro");
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetTrack(), 0);
    // Filling in the title while loading must not count as a change to the list.
    EXPECT_FALSE(w.lbOriginals->Modified());
}

TEST_F(SourceFilesTest, DecodeWritesWavFilesOfTheExactLengthAndEmptiesTheList) {
    DialogScript script;
    std::optional<TBatchSummary> summary;
    // Copies the summary out while the form exists; the optional stays empty if no summary form is
    // shown, which the ASSERT further down catches.
    script.OnModalForm = [&summary](TForm& form) {
        if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) summary = s->Summary();
    };
    // Decoding needs no encoder library.
    test::TempDir noLibraries;
    // Set before the window is built, so the window starts with the empty folder already in place.
    test::ScopedEnv system{"VAC_SYSTEM_DIR", noLibraries.Path()};
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    EXPECT_EQ(Ss(w.pbDecode->Hint()), "Decode the files in the track list to WAV files");
    EXPECT_TRUE(w.pbDecode->isEnabled());
    EXPECT_EQ(w.miDecode->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));

    // Two different shapes show that the WAV files keep each source's channels and rate instead of
    // one fixed format.
    const test::PcmShape stereo{16, 2, 44100}, mono{16, 1, 22050};
    test::MakeAudioFile(dir.File("a.flac"), "flac", stereo, test::MakePcm(stereo, 12345));
    test::MakeAudioFile(dir.File("b.ogg"), "ogg", mono, test::MakePcm(mono, 7777));
    const std::string wav = Wav("c.wav", 4321);
    const std::string bad = dir.File("notes.flac");
    // Plain text under a .flac name, placed second in the list, so the two files after it show
    // that one failure doesn't end the batch.
    test::WriteFile(bad, "no audio here");
    for (const std::string& f : {dir.File("a.flac"), bad, dir.File("b.ogg"), wav}) w.AddTrack(f);

    test::Click(w.pbDecode);
    ASSERT_TRUE(w.BatchRunning());
    // Buttons and actions share only QObject as a base, so their state is read through the
    // "enabled" property both have.
    for (QObject* start : std::initializer_list<QObject*>{w.pbConvert, w.pbDecode, w.miEncode, w.miDecode})
        EXPECT_FALSE(start->property("enabled").toBool()) << Ss(start->objectName());
    EXPECT_TRUE(w.pbStop->isEnabled());
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(120)));

    const struct {
        const char* file;
        unsigned channels, rate;
        std::size_t frames;
    } expected[] = {{"a.wav", 2, 44100, 12345}, {"b.wav", 1, 22050, 7777}, {"c.wav", 2, 44100, 4321}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        // The first chunk is the format: channels at byte 2, rate at 4, bits per sample at 14. The
        // second holds the samples, with 2 bytes per channel and frame, so a.wav needs 12345 * 2 *
        // 2 = 49380 bytes and b.wav 7777 * 1 * 2 = 15554.
        const auto chunks = test::TopChunks(test::ReadBytes(out + "/" + e.file));
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(test::Le16(chunks[0].body, 2), e.channels);
        EXPECT_EQ(test::Le32(chunks[0].body, 4), e.rate);
        EXPECT_EQ(test::Le16(chunks[0].body, 14), 16);
        EXPECT_EQ(chunks[1].body.size(), e.frames * e.channels * 2);
    }
    // Decoded tracks leave the list; the one that failed stays and is named.
    EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{bad});
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    ASSERT_TRUE(summary);
    EXPECT_EQ(SummaryCounts(*summary), "3 of 4 tracks decoded, 1 failed");
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].file, bad);
    // rfind with position 0 matches only at the start, so this checks the prefix and lets more
    // detail follow it.
    EXPECT_EQ(summary->failures[0].text.rfind("not an audio file the program reads", 0), 0u) << summary->failures[0].text;
    // WAV files are no playlist's tracks; nothing half written is left.
    EXPECT_FALSE(FileExists(out + "/playlist.m3u"));
    for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().filename().string()[0], '.');
    for (QObject* start : std::initializer_list<QObject*>{w.pbConvert, w.pbDecode, w.miEncode, w.miDecode})
        EXPECT_TRUE(start->property("enabled").toBool()) << Ss(start->objectName());
    EXPECT_FALSE(w.ProgressWindow()->isVisible());
}

}  // namespace
}  // namespace vac
