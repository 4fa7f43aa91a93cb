// The window's batch over real files, real encoders and the real chain.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/Progress.h"
#include "app/SummaryWindow.h"
#include "common/AudioFiles.h"
#include "encoders/ui/FhgOptions.h"
#include "support/ui/Numeric.h"
#include "tags/ui/AudioFileInfo.h"
#include "tags/MPEGAudio.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;

// Each test gets its own temporary folder and settings from ShellTest, so nothing one test saves
// reaches the next.
class BatchTest : public ShellTest {
protected:
    // The base part comes first: it runs InitRegistryPaths after the fixture's members have
    // redirected the settings folder, and MarkInstalled then writes a setting.
    void SetUp() override {
        ShellTest::SetUp();
        MarkInstalled();
    }

    // Builds the row data only; the caller creates the file itself with Wav under the same path.
    // All rows made here share one artist and album, which is what makes them one album in the
    // album gain test.
    static TM3UData Track(const std::string& path, const std::string& encoder = "No MP3 Encoder to use",
                          const std::string& format = "44100 Hz - Stereo - 128 kbps") {
        return TM3UData("Artist", "Album", "", "", false, "2001", format, encoder, "Rock", path, false);
    }
};

// Records the overall gauge at every poll, with the tracks ended by then.
class PolledShell : public TFormVantShell {
public:
    // The base call updates the gauge before it is read. Polls after the end are not recorded,
    // since the gauge is set back to 0 by then and would look like a step backwards.
    void UpdateProgress() override {
        TFormVantShell::UpdateProgress();
        if (BatchRunning()) polls.push_back({ProgressWindow()->GetOverall(), Runner().Finished()});
    }
    struct Poll {
        int overall;
        std::size_t ended;
    };
    std::vector<Poll> polls;
};


std::string StatusLine(const TFormVantShell& w) { return Ss(w.StatusBar1->currentMessage()); }

// Skips the ID3v2 tag in front of the audio before walking the frames. A file without frames gives
// a default header rather than a read from an empty list, so the caller's comparisons report the
// problem.
test::FrameHeader FirstFrame(const std::string& mp3) {
    const test::Bytes bytes = test::ReadBytes(mp3);
    const auto frames = test::WalkFrames(bytes, nullptr, test::Id3v2Size(bytes));
    return frames.empty() ? test::FrameHeader{} : frames.front();
}

TEST_F(BatchTest, TheRulesOfATrack) {
    DialogScript script;
    // Filled by the handler while the modal summary is open, because the form is not available
    // afterwards. It stays empty if no summary appears, which the later assertion catches.
    std::optional<TBatchSummary> summary;
    script.OnModalForm = [&summary](TForm& form) {
        if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) summary = s->Summary();
    };
    PolledShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    fs::create_directories(out);
    // Placed before the batch starts, so the track named replaced finds its output name already
    // taken.
    test::WriteFile(out + "/replaced.mp3", "an older file");

    // Two naming cases: only the last extension is exchanged, so a.b.wav becomes a.b.mp3, and a
    // source without an extension simply gains one.
    w.lbOriginals->Add(Wav("in/a.b.wav", 8000), Track(dir.File("in/a.b.wav")));
    w.lbOriginals->Add(Wav("in/take1", 8000), Track(dir.File("in/take1")));
    TM3UData own = Track(dir.File("in/own.wav"));
    // A track's own path goes before the window's output folder. The test does not create these
    // nested folders, so the batch has to.
    own.SetPath(dir.File("own/deep/er"));
    w.lbOriginals->Add(Wav("in/own.wav", 8000), own);
    w.lbOriginals->Add(Wav("in/replaced.wav", 8000), Track(dir.File("in/replaced.wav")));
    TM3UData badYear = Track(dir.File("in/year.wav"));
    badYear.SetYear("abc");
    w.lbOriginals->Add(Wav("in/year.wav", 8000), badYear);
    // The format text overrides the options for a track that names its encoder.
    w.lbOriginals->Add(Wav("in/fhg.wav", 8000),
                       Track(dir.File("in/fhg.wav"), "Fraunhofer MP3 Encoder, Normal Mode", "22050 Hz - Mono - 64 kbps"));
    // The encoder text is the default one, yet the format asks for 22050 Hz, a rate LAME is not
    // given here; the checks below show which parts of the format survive.
    w.lbOriginals->Add(Wav("in/lame.wav", 8000),
                       Track(dir.File("in/lame.wav"), "No MP3 Encoder to use", "22050 Hz - Mono - 64 kbps"));
    // A track without an encoder text takes the encoder and settings the options name.
    w.SelectEncoderSink(vletFraunhofer);
    SetComboText(w.OptionsDialog()->cbInFormat, QStringLiteral("44100 Hz - Stereo - 172 kbps"));
    w.OptionsDialog()->FillOutFormats();
    SetComboText(w.OptionsDialog()->cbOutFormat, QStringLiteral("22050 Hz - Mono - 64 kbps"));
    w.lbOriginals->Add(Wav("in/options.wav", 8000), Track(dir.File("in/options.wav"), "", ""));
    // Two sources of one name do not overwrite each other.
    w.lbOriginals->Add(Wav("x/same.wav", 8000), Track(dir.File("x/same.wav")));
    // A different length from its namesake; both are in the same batch, so the second name must be
    // numbered although neither output existed at the start.
    w.lbOriginals->Add(Wav("y/same.wav", 9000), Track(dir.File("y/same.wav")));

    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    EXPECT_EQ(w.lbOriginals->Count(), 0);
    for (const char* name : {"a.b.mp3", "take1.mp3", "replaced.mp3", "year.mp3", "fhg.mp3", "lame.mp3", "options.mp3",
                             "same.mp3", "same (2).mp3"})
        EXPECT_TRUE(FileExists(out + "/" + name)) << name;
    // The file is in the track's own folder and, by the next check, not in the common one as well.
    EXPECT_TRUE(FileExists(dir.File("own/deep/er/own.mp3")));
    EXPECT_FALSE(FileExists(out + "/own.mp3"));
    // A file that was there stays unless the options say to replace it.
    EXPECT_EQ(test::ReadFile(out + "/replaced.mp3"), "an older file");
    EXPECT_TRUE(FileExists(out + "/replaced (2).mp3"));

    // A year that is none is left out, not made up; the end says so.
    TMPEGAudio tag;
    // The tag is read back from the written file, so this checks the disk and not the row's data.
    tag.SetFileName(out + "/year.mp3");
    EXPECT_EQ(tag.Year(), "");
    ASSERT_TRUE(summary);
    // The track with the bad year counts as converted: a warning is not a failure.
    EXPECT_EQ(SummaryCounts(*summary), "10 of 10 tracks converted");
    ASSERT_EQ(summary->warnings.size(), 1u);
    // A converted file is named by its path below the output folder.
    EXPECT_EQ(summary->warnings[0].file, "year.mp3");
    EXPECT_EQ(summary->warnings[0].text, "the year \"abc\" is not a year from 1 to 9999, so the tag has none");

    const test::FrameHeader fhg = FirstFrame(out + "/fhg.mp3");
    EXPECT_EQ(fhg.rate, 22050);
    EXPECT_EQ(fhg.bitrateKbps, 64);
    // Mode 3 in an MPEG audio header is single channel, the Mono of the format text.
    EXPECT_EQ(fhg.mode, 3);
    // LAME writes MPEG-1 rates only: the one the user chose keeps the track's bit rate and mode.
    const test::FrameHeader lame = FirstFrame(out + "/lame.mp3");
    EXPECT_EQ(lame.rate, 44100);
    EXPECT_EQ(lame.bitrateKbps, 64);
    EXPECT_EQ(lame.mode, 3);
    EXPECT_EQ(FirstFrame(out + "/options.mp3").rate, 22050);

    // All ten are listed, including the one written to its own folder outside the output folder.
    EXPECT_EQ(test::PlaylistTracks(out + "/playlist.m3u").size(), 10u);
    // The part in brackets is optional in the pattern, because this test leaves the number of
    // tracks at once at its default.
    EXPECT_TRUE(std::regex_match(StatusLine(w), std::regex(R"(10 tracks converted in \d+:\d\d( \(\d+ at once\))?)")))
        << StatusLine(w);
}

TEST_F(BatchTest, TheOverallGaugeFollowsTheAudioNeverGoesBackAndIsFullOnlyAtTheEnd) {
    DialogScript script;
    PolledShell w;
    w.SetOutputFolder(dir.File("out"));
    // Two at once lets tracks overlap, so the gauge has to add up partial progress from more than
    // one.
    w.OptionsDialog()->dfnTracksAtOnce->setValue(2);
    // The last track is the longest: counting started tracks would fill the gauge while it runs.
    const std::size_t second = 44100;
    // The lengths are 0.5, 3, 1 and 6 seconds, 10.5 in all, so the last track alone is about 57
    // percent of the audio. The frame count in the name keeps the four files apart.
    for (const std::size_t frames : {second / 2, 3 * second, second, 6 * second})
        w.AddTrack(Wav("t" + std::to_string(frames) + ".wav", frames));
    w.pbConvertClick();
    ASSERT_TRUE(w.BatchRunning());
    // Looked at far more often than the window's own polls.
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            // The wait calls this condition again and again, and each call adds a poll to the
            // record through the overridden method.
            if (w.BatchRunning()) w.UpdateProgress();
            return !w.BatchRunning();
        },
        std::chrono::seconds(120)));
    // Without a recorded poll the loops below would check nothing and back() would be invalid.
    ASSERT_FALSE(w.polls.empty());
    // Equal neighbours are allowed, a drop is not; the index in the message tells where it
    // happened.
    for (std::size_t i = 1; i < w.polls.size(); ++i) ASSERT_LE(w.polls[i - 1].overall, w.polls[i].overall) << i;
    for (const auto& p : w.polls) {
        // A full gauge is accepted only once all four tracks have ended, so rounding up to 100 too
        // early fails here.
        if (p.overall == 100) {
            EXPECT_EQ(p.ended, 4u);
        }
    }
    // The last poll taken while the batch still counts as running must already be full, so a user
    // sees 100 before the window goes.
    EXPECT_EQ(w.polls.back().overall, 100);
    EXPECT_EQ(w.polls.back().ended, 4u);
    // Reset for the next batch once the window is gone.
    EXPECT_EQ(w.ProgressWindow()->GetOverall(), 0);
    EXPECT_FALSE(w.ProgressWindow()->isVisible());
}

TEST_F(BatchTest, AParallelBatchWritesTheBytesOfASequentialOne) {
    DialogScript script;
    TFormVantShell w;
    std::vector<std::string> sources;
    // Each source has its own length and seed, from 30000 frames with seed 1 to 66000 with seed 5,
    // so outputs swapped between parallel tracks would not compare equal.
    for (unsigned i = 0; i < 5; ++i) sources.push_back(Wav("in/s" + std::to_string(i) + ".wav", 30000 + 9000 * i, i + 1));
    // One window runs both batches, the sequential one first, each into its own folder.
    for (const int atOnce : {1, 3}) {
        SCOPED_TRACE(atOnce);
        w.SetOutputFolder(dir.File("out" + std::to_string(atOnce)));
        w.OptionsDialog()->dfnTracksAtOnce->setValue(atOnce);
        for (const auto& s : sources) w.AddTrack(s);
        ASSERT_TRUE(EncodeAndWait(w));
        EXPECT_EQ(w.lbOriginals->Count(), 0);
    }
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    // The status line belongs to the latest batch, the one with three at once.
    EXPECT_NE(StatusLine(w).find("5 tracks converted in "), std::string::npos) << StatusLine(w);
    EXPECT_NE(StatusLine(w).find("(3 at once)"), std::string::npos) << StatusLine(w);
    for (unsigned i = 0; i < 5; ++i) {
        const std::string name = "/s" + std::to_string(i) + ".mp3";
        const std::string one = test::ReadFile(dir.File("out1") + name);
        // Two empty results would compare equal below, so an empty file must fail first.
        ASSERT_FALSE(one.empty()) << name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole MP3 files.
        EXPECT_TRUE(one == test::ReadFile(dir.File("out3") + name)) << name;
    }
    // The playlists keep the list's order, whatever ended first.
    std::vector<std::string> expected;
    for (unsigned i = 0; i < 5; ++i) expected.push_back(dir.File("out3/s" + std::to_string(i) + ".mp3"));
    std::vector<std::string> listed = test::PlaylistTracks(dir.File("out3/playlist.m3u"));
    ASSERT_EQ(listed.size(), 10u);  // the first batch's files too
    // The first five entries are the sequential batch's, so the comparison starts at index 5.
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 5, listed.end()), expected);
}

TEST_F(BatchTest, StopDuringAParallelBatchLeavesNoPartialFileAndKeepsEveryUnfinishedTrack) {
    // By the Stop button, and by the progress window's close box.
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Stop");
        DialogScript script;
        // Both rounds start with a new window and folder, so the close box round cannot profit
        // from what the Stop round converted.
        TFormVantShell w;
        const std::string out = dir.File(closeBox ? "out-closed" : "out-stopped");
        w.SetOutputFolder(out);
        w.OptionsDialog()->dfnTracksAtOnce->setValue(2);
        const std::string tag = closeBox ? "c" : "s";
        // With two at once, two and one start together; one is only 4000 frames long, and three
        // takes its place while the 40 second track two is still running.
        const std::vector<std::string> sources{Wav(tag + "/two.wav", 44100 * 40), Wav(tag + "/one.wav", 4000),
                                               Wav(tag + "/three.wav", 44100 * 40), Wav(tag + "/four.wav", 44100 * 40)};
        for (const auto& s : sources) w.AddTrack(s);
        w.pbConvertClick();
        // Stopped while two long tracks run, after the short second one has left the list
        // (while the first still runs).
        ASSERT_TRUE(ProcessMessagesUntil(
            [&] {
                const auto p = w.Runner().RunningProgress();
                // Three remaining rows prove that one has left, and progress on both running
                // tracks proves that three has really started.
                return p.size() == 2 && p[0].done > 0 && p[1].done > 0 && w.lbOriginals->Count() == 3;
            },
            std::chrono::seconds(60)));
        // Brings the labels up to date now instead of waiting for the window's next poll.
        w.UpdateProgress();
        TFormProgress* progress = w.ProgressWindow();
        ASSERT_TRUE(progress->isVisible());
        EXPECT_EQ(progress->lblTrack->text(), QStringLiteral("1 of 4 done, 2 running"));
        EXPECT_EQ(progress->findChild<QLabel*>("lblRunning0")->toolTip(), Qs(sources[0]));
        // The second row has passed from the finished track to three, the next in the list.
        EXPECT_EQ(progress->findChild<QLabel*>("lblRunning1")->toolTip(), Qs(sources[2]));
        if (closeBox) {
            // Closing asks for the same stop as the button; the window hides only when the batch
            // is over, as checked further down.
            progress->close();
            EXPECT_TRUE(progress->isVisible());  // it stays until the batch has ended
        } else {
            test::Click(w.pbStop);
        }
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
        EXPECT_TRUE(FileExists(out + "/one.mp3"));
        // A stopped batch writes no playlist, even though one track was converted.
        for (const char* name : {"two.mp3", "three.mp3", "four.mp3", "playlist.m3u"})
            EXPECT_FALSE(FileExists(out + "/" + name)) << name;
        // Looks for hidden files too, so a leftover under a hidden name would not go unnoticed.
        EXPECT_TRUE(test::HiddenFiles(out).empty()) << ::testing::PrintToString(test::HiddenFiles(out));
        // The unfinished tracks keep their order, including four, which had not started.
        EXPECT_EQ(Lines(*w.lbOriginals), (std::vector<std::string>{sources[0], sources[2], sources[3]}));
        EXPECT_TRUE(w.pbConvert->isEnabled());
        EXPECT_FALSE(w.pbStop->isEnabled());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(std::regex_match(StatusLine(w), std::regex(R"(Stopped: 1 of 4 tracks converted in \d+:\d\d \(2 at once\))")))
            << StatusLine(w);
        // Only the Stop round goes on, to show that the same window can finish the rest.
        if (closeBox) continue;

        ASSERT_TRUE(EncodeAndWait(w));
        EXPECT_EQ(w.lbOriginals->Count(), 0);
        for (const char* name : {"two.mp3", "three.mp3", "four.mp3"}) EXPECT_TRUE(FileExists(out + "/" + name)) << name;
        // The playlist lists every file converted since the start, in the list's order.
        const std::vector<std::string> listed = test::PlaylistTracks(out + "/playlist.m3u");
        // The file of the stopped batch comes first and the resumed ones follow, although one
        // stood second in the original list.
        EXPECT_EQ(listed, (std::vector<std::string>{out + "/one.mp3", out + "/two.mp3", out + "/three.mp3",
                                                    out + "/four.mp3"}));
    }
}

// A batch stopped within an album leaves it without album gain, and the
// summary says so with the stopped track that ended the album.
TEST_F(BatchTest, AnAlbumStoppedHalfwayGetsNoAlbumGainAndTheSummarySaysSo) {
    DialogScript script;
    std::optional<TBatchSummary> summary;
    script.OnModalForm = [&summary](TForm& form) {
        if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) summary = s->Summary();
    };
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    // One at a time makes sure the first track is finished before the second starts, so the stop
    // falls in the middle of the album.
    w.OptionsDialog()->dfnTracksAtOnce->setValue(1);
    w.lbOriginals->Add(Wav("a/one.wav", 4000), Track(dir.File("a/one.wav")));
    w.lbOriginals->Add(Wav("a/two.wav", 44100 * 40), Track(dir.File("a/two.wav")));
    w.pbConvertClick();
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            const auto p = w.Runner().RunningProgress();
            // One row left and progress on the single running track mean that two.wav is being
            // encoded.
            return w.lbOriginals->Count() == 1 && p.size() == 1 && p[0].done > 0;
        },
        std::chrono::seconds(60)));
    test::Click(w.pbStop);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(FileExists(out + "/one.mp3"));
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->warnings.size(), 1u);
    // The track has no output, so the warning names the source by its full path; a converted file
    // is named by its path below the output folder instead.
    EXPECT_EQ(summary->warnings[0].file, dir.File("a/two.wav"));
    EXPECT_EQ(summary->warnings[0].text,
              "no album gain for \"Album\": the batch was stopped before 1 of its 2 tracks was converted");
}

TEST_F(BatchTest, ATrackThatFailsAmongRunningOnesStaysAndIsNamed) {
    DialogScript script;
    std::optional<TBatchSummary> summary;
    script.OnModalForm = [&summary](TForm& form) {
        if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) summary = s->Summary();
    };
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    // As many at once as there are tracks, so the failure happens beside running neighbours that
    // must not be disturbed.
    w.OptionsDialog()->dfnTracksAtOnce->setValue(3);
    const std::string good1 = Wav("good1.wav", 44100 * 8);
    // Read well at first, then the audio ends before the length its header gives.
    const std::string cut = dir.File("cut.flac");
    test::MakeAudioFile(cut, "flac", {16, 2, 44100}, test::MakePcm({16, 2, 44100}, 44100 * 6));
    // Half the file of a six second FLAC is kept. Unlike the shortened WAV in
    // FailedTracksStayAndAreNamedInTheSummary, this counts as a failure and leaves no output.
    test::CutFile(cut, static_cast<std::size_t>(fs::file_size(cut) / 2));
    const std::string good2 = Wav("good2.wav", 44100 * 3);
    for (const auto& s : {good1, cut, good2}) w.AddTrack(s);
    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_TRUE(FileExists(out + "/good1.mp3"));
    EXPECT_TRUE(FileExists(out + "/good2.mp3"));
    EXPECT_FALSE(FileExists(out + "/cut.mp3"));
    // The failing track must not leave a hidden file behind either.
    EXPECT_TRUE(test::HiddenFiles(out).empty()) << ::testing::PrintToString(test::HiddenFiles(out));
    EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{cut});
    // The failure goes into the summary at the end; no message box interrupts the batch.
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_EQ(summary->failures[0].file, cut);
    EXPECT_NE(summary->failures[0].text.find("cut short"), std::string::npos) << summary->failures[0].text;
    // The failed track is left out of the playlist and the order of the others is kept.
    EXPECT_EQ(test::PlaylistTracks(out + "/playlist.m3u"), (std::vector<std::string>{out + "/good1.mp3", out + "/good2.mp3"}));
    EXPECT_TRUE(std::regex_match(StatusLine(w),
                                 std::regex(R"(2 of 3 tracks converted in \d+:\d\d \(3 at once\); 1 could not be converted)")))
        << StatusLine(w);
}

// Short tracks by the dozen: a row leaves only once its file is there, and a
// stop keeps exactly the tracks not converted, in their order, the damaged
// one saying why.
TEST_F(BatchTest, ManyShortTracksLeaveAsTheirFilesComeAndAStopKeepsTheRest) {
    DialogScript script;
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    w.OptionsDialog()->dfnTracksAtOnce->setValue(4);
    std::vector<std::string> sources;
    const std::string damaged = dir.File("in/t3.wav");
    // Track 3 is the damaged one, the other tracks up to 39 last 0.05 seconds each, and the final
    // eight last 20 seconds.
    for (int i = 0; i < 48; ++i) {
        const std::string name = "in/t" + std::to_string(i) + ".wav";
        if (i == 3) {
            // The length is given because the text contains zero bytes, at which a plain literal
            // would end. The 24 bytes are a RIFF and WAVE start followed by junk, with no format
            // chunk.
            test::WriteFile(damaged, std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
            sources.push_back(damaged);
        } else {
            // The last ones long enough that the stop comes while some run.
            sources.push_back(Wav(name, i < 40 ? 2205 : 44100 * 20));
        }
    }
    for (const auto& s : sources) w.AddTrack(s);
    const auto outputOf = [&](const std::string& source) { return out + "/" + fs::path(source).stem().string() + ".mp3"; };
    std::vector<std::string> leftEarly;
    // This signal comes before the rows go, so GetLine still gives the path of the row that is
    // leaving. At that moment its MP3 must already exist; any that does not is collected and
    // reported after the batch.
    QObject::connect(w.lbOriginals->Model(), &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex&, int first, int last) {
                         for (int r = first; r <= last; ++r)
                             if (!FileExists(outputOf(w.lbOriginals->GetLine(r)))) leftEarly.push_back(w.lbOriginals->GetLine(r));
                     });
    w.pbConvertClick();
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            const auto p = w.Runner().RunningProgress();
            // Waits for 40 ended tracks and for progress on a running one, so the stop comes near
            // the long tracks at the end and not among the short ones.
            return w.Runner().Finished() >= 40 && !p.empty() && p[0].done > 0;
        },
        std::chrono::seconds(60)));
    test::Click(w.pbStop);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(leftEarly.empty()) << ::testing::PrintToString(leftEarly);
    // How many tracks finish before the stop depends on timing, so the expected list is worked out
    // from the files on disk, in the order of the sources.
    std::vector<std::string> unconverted;
    for (const auto& s : sources)
        if (!FileExists(outputOf(s))) unconverted.push_back(s);
    // The damaged track is always among them, so one more is needed to show that the stop
    // interrupted something.
    ASSERT_GT(unconverted.size(), 1u);
    EXPECT_EQ(Lines(*w.lbOriginals), unconverted);
    // Only the damaged track is marked as failed; tracks the stop kept from finishing carry no
    // state, as if never tried.
    for (int r = 0; r < w.lbOriginals->Count(); ++r)
        EXPECT_EQ(w.lbOriginals->State(r), w.lbOriginals->GetLine(r) == damaged ? TTrackState::Failed : TTrackState::None) << r;
    const std::string converted = std::to_string(sources.size() - unconverted.size());
    // Searching from position 0 backwards and expecting 0 is a test for the beginning of the text;
    // what follows, such as the elapsed time, varies.
    EXPECT_EQ(StatusLine(w).rfind("Stopped: " + converted + " of 48 tracks converted", 0), 0u) << StatusLine(w);
}

TEST_F(BatchTest, FhgTracksRunOneAtATime) {
    DialogScript script;
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    // Tracks without an encoder of their own go to the one the options name.
    w.OptionsDialog()->rbFraunhofer->setChecked(true);
    w.SelectEncoderSink(vletFraunhofer);
    // Three are asked for on purpose: the checks below show that the encoder's limit of one wins
    // over the setting.
    w.OptionsDialog()->dfnTracksAtOnce->setValue(3);
    for (int i = 0; i < 3; ++i) w.AddTrack(Wav("f" + std::to_string(i) + ".wav", 44100));
    // Confirms that the rows name no encoder, so the choice made in the options is what counts.
    ASSERT_EQ(w.lbOriginals->GetData(0)->GetEncoder(), "");
    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    // The whole line has to match, so a trailing "(3 at once)" would fail.
    EXPECT_TRUE(std::regex_match(StatusLine(w), std::regex(R"(3 tracks converted in \d+:\d\d)"))) << StatusLine(w);
    EXPECT_EQ(w.ProgressWindow()->RowCount(), 1);  // no rows that could never fill
}

// "Channels written" of the output options reaches the window's batch: a
// 5.1 source into FLAC, as it is and as mono.
TEST_F(BatchTest, ChannelsWrittenReachTheBatch) {
    DialogScript script;
    const std::string six = dir.File("six.wav");
    test::WriteBytes(six, test::PcmWav({16, 6, 44100}, test::MakePcm({16, 6, 44100}, 44100)));
    // The channels of a FLAC file's STREAMINFO, behind "fLaC" and the block's header.
    const auto flacChannels = [](const std::string& path) {
        const test::Bytes b = test::ReadBytes(path);
        // The block header ends at byte 8, and 10 bytes of block and frame sizes precede the 20
        // bit sample rate. The channel count less one fills bits 3 to 1 of byte 20. For six
        // channels at 44100 Hz and 16 bits that byte is 0x4A; shifted and masked it gives 5, plus
        // 1 is 6. A file shorter than 42 bytes gives 0, which matches neither expected count.
        return b.size() < 42 ? 0 : ((b[8 + 12] >> 1) & 7) + 1;
    };
    TOutputFormat flac;
    flac.Kind = TOutputKind::Flac;
    // Keep must leave all six channels, Mono must mix them down to one.
    for (const auto& [choice, channels] : {std::pair{TChannelChoice::Keep, 6}, std::pair{TChannelChoice::Mono, 1}}) {
        TFormVantShell w;
        // A folder per choice, so the second file does not get a numbered name and the first is
        // not read twice.
        w.SetOutputFolder(dir.File(std::string("out-") + ChannelChoiceKey(choice)));
        w.OptionsDialog()->SetOutputFormat(flac);
        w.OptionsDialog()->SetChannels(choice);
        w.AddTrack(six);
        ASSERT_TRUE(EncodeAndWait(w));
        EXPECT_EQ(flacChannels(dir.File(std::string("out-") + ChannelChoiceKey(choice) + "/six.flac")), channels);
    }
}

TEST_F(BatchTest, TracksAtOnceSurvivesARestart) {
    DialogScript script;
    // Plays the user in the options dialog: sets the number and presses OK. The unchecked cast
    // relies on that dialog being the only modal form opened while the handler is set.
    script.OnModalForm = [](TForm& form) {
        auto& o = static_cast<TFormFhgOptions&>(form);
        o.dfnTracksAtOnce->setValue(3);
        test::Click(o.pbOK);
    };
    {
        // The inner scope destroys this window before the next one is built, so the second can
        // know the number only from the saved settings.
        TFormVantShell w;
        w.pbLameOptionsClick();
        EXPECT_EQ(w.OptionsDialog()->TracksAtOnce(), 3);
    }
    // A later form, such as a batch summary, must not reach a handler that casts every form to
    // TFormFhgOptions.
    script.OnModalForm = nullptr;
    TFormVantShell w;
    EXPECT_EQ(w.OptionsDialog()->TracksAtOnce(), 3);
    w.SetOutputFolder(dir.File("out"));
    // Four tracks are enough for three to run at once, so the stored number is seen at work and
    // not just in the dialog.
    for (int i = 0; i < 4; ++i) w.AddTrack(Wav("t" + std::to_string(i) + ".wav", 44100));
    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_NE(StatusLine(w).find("(3 at once)"), std::string::npos) << StatusLine(w);
}

TEST_F(BatchTest, FailedTracksStayAndAreNamedInTheSummary) {
    DialogScript script;
    std::optional<TBatchSummary> summary;
    script.OnModalForm = [&summary](TForm& form) {
        if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) summary = s->Summary();
    };
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    const std::string good1 = Wav("good1.wav", 4000);
    const std::string text = dir.File("notes.wav");
    // Named as a wave file but holding plain text, so the content has to decide.
    test::WriteFile(text, "these are not samples");
    // Never created; the row is added all the same and fails when its turn comes.
    const std::string missing = dir.File("gone.wav");
    const std::string good2 = Wav("good2.wav", 4000);
    // A file cut short is converted as far as it goes, and said so.
    const std::string cut = Wav("cut.wav", 44100);
    test::Bytes bytes = test::ReadBytes(cut);
    // The header still gives the full length while half the bytes are gone.
    bytes.resize(bytes.size() / 2);
    test::WriteBytes(cut, bytes);
    for (const auto& s : {good1, text, missing, good2, cut}) w.AddTrack(s);
    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_TRUE(FileExists(out + "/good1.mp3"));
    EXPECT_TRUE(FileExists(out + "/good2.mp3"));
    // The shortened file has left the list because it was converted; only the two real failures
    // stay.
    EXPECT_EQ(Lines(*w.lbOriginals), (std::vector<std::string>{text, missing}));
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    // Exactly one modal form is expected, however many tracks fail.
    ASSERT_EQ(script.modalForms, std::vector<std::string>{"TFormBatchSummary"});
    ASSERT_TRUE(summary);
    EXPECT_EQ(SummaryCounts(*summary), "3 of 5 tracks converted, 2 failed");
    ASSERT_EQ(summary->failures.size(), 2u);
    // Failures name the source and come in the order of the list.
    EXPECT_EQ(summary->failures[0].file, text);
    EXPECT_EQ(summary->failures[0].text.rfind("not an audio file the program reads", 0), 0u) << summary->failures[0].text;
    EXPECT_EQ(summary->failures[1].file, missing);
    // The system's own text for a file that does not exist.
    EXPECT_EQ(summary->failures[1].text, "No such file or directory");
    ASSERT_EQ(summary->warnings.size(), 1u);
    EXPECT_EQ(summary->warnings[0].file, "cut.mp3");
    EXPECT_EQ(summary->warnings[0].text.rfind("the file ends after", 0), 0u) << summary->warnings[0].text;
    EXPECT_TRUE(FileExists(out + "/cut.mp3"));
    EXPECT_TRUE(w.pbConvert->isEnabled());
    EXPECT_FALSE(w.pbStop->isEnabled());
    EXPECT_FALSE(w.ProgressWindow()->isVisible());
    EXPECT_EQ(test::PlaylistTracks(out + "/playlist.m3u"),
              (std::vector<std::string>{out + "/good1.mp3", out + "/good2.mp3", out + "/cut.mp3"}));
}

TEST_F(BatchTest, EncodeDuringABatchDoesNothingAndAddStillAppends) {
    DialogScript script;
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    // Twenty seconds of audio keep the batch running while the clicks below are made.
    w.AddTrack(Wav("long.wav", 44100 * 20));
    w.AddTrack(Wav("second.wav", 4000));
    w.pbConvertClick();
    ASSERT_TRUE(w.BatchRunning());
    const std::string later = Wav("later.wav", 4000);
    w.AddTrack(later);
    w.pbConvertClick();
    // Clearing the list is refused during a batch as well; the count of 3 is the two tracks being
    // converted plus the one just added.
    w.pbRemoveAllClick();
    EXPECT_EQ(w.lbOriginals->Count(), 3);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(120)));
    // The batch covers the tracks that were listed when it started, so the later one is neither
    // converted nor removed.
    EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{later});
    EXPECT_FALSE(FileExists(dir.File("out/later.mp3")));
}

TEST_F(BatchTest, AnEmptyListOrNoEncoderLibraryStartsNothing) {
    DialogScript script;
    TFormVantShell w;
    // With nothing in the list no form opens at all, not even a summary.
    w.pbConvertClick();
    EXPECT_FALSE(w.BatchRunning());
    EXPECT_TRUE(script.modalForms.empty());
    test::TempDir empty;
    // Points the library search at an empty folder for the rest of the test, so no encoder is
    // found.
    test::ScopedEnv system{"VAC_SYSTEM_DIR", empty.Path()};
    w.AddTrack(Wav("a.wav", 4000));
    w.pbConvertClick();
    EXPECT_FALSE(w.BatchRunning());
    // The missing library leads to the download form, and the track stays in the list for another
    // try.
    EXPECT_EQ(script.modalForms, std::vector<std::string>{"TFormDownloadLameEnc"});
    EXPECT_EQ(w.lbOriginals->Count(), 1);
}

}  // namespace
}  // namespace vac

namespace vac {
namespace {

// What each opening of Audio File Options shows is the track's own: nothing
// stays from the track edited before. A track without a year gets none in
// its tag. With several tracks a field shows what they share.
TEST_F(BatchTest, AudioFileOptionsShowEachTracksOwnValues) {
    DialogScript script;
    TFormVantShell w;
    const std::string out = dir.File("out");
    w.SetOutputFolder(out);
    w.AddTrack(Wav("one.wav", 4000));
    w.AddTrack(Wav("two.wav", 4000));
    // Selects the given rows, opens the options by the menu item and lets play act as the user in
    // the dialog.
    const auto edit = [&w, &script](std::vector<int> rows, std::function<void(TFormAudioFileInfo&)> play) {
        w.lbOriginals->setCurrentRow(rows.front(), QItemSelectionModel::ClearAndSelect);
        for (std::size_t i = 1; i < rows.size(); ++i) w.lbOriginals->setCurrentRow(rows[i], QItemSelectionModel::Select);
        // Makes the first row current again without dropping the others from the selection.
        w.lbOriginals->setCurrentRow(rows.front(), QItemSelectionModel::Select);
        bool shown = false;
        script.OnModalForm = [&](TForm& form) {
            shown = true;
            play(dynamic_cast<TFormAudioFileInfo&>(form));
        };
        w.miEditM3UInfo->trigger();
        // The checks inside play run only if the dialog opens, so without this a dialog that never
        // came would pass unnoticed.
        EXPECT_TRUE(shown);
    };
    edit({0}, [](TFormAudioFileInfo& f) {
        EXPECT_EQ(f.dfnYear->text(), QString());
        f.dfnYear->setText(QStringLiteral("1999"));
        f.dfsAlbum->setText(QStringLiteral("Shared"));
        f.dfsArtist->setText(QStringLiteral("First"));
        test::Click(f.pbOK);
    });
    edit({1}, [](TFormAudioFileInfo& f) {
        EXPECT_EQ(f.dfnYear->text(), QString());
        // The artist typed for the first track must not appear here.
        EXPECT_EQ(f.dfsArtist->text(), QString());
        EXPECT_EQ(f.dfsName->text(), QStringLiteral("two.wav"));
        f.dfsArtist->setText(QStringLiteral("Second"));
        f.dfsAlbum->setText(QStringLiteral("Shared"));
        test::Click(f.pbOK);
    });
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetYear(), "1999");
    EXPECT_EQ(w.lbOriginals->GetData(1)->GetYear(), "");

    // Both: the shared album shows, the differing artist and year are empty
    // and unchecked; a genre typed in goes to both, the rest stays each one's.
    edit({0, 1}, [](TFormAudioFileInfo& f) {
        EXPECT_EQ(f.dfsAlbum->text(), QStringLiteral("Shared"));
        EXPECT_TRUE(f.cbAlbumOn->isChecked());
        EXPECT_EQ(f.dfsArtist->text(), QString());
        EXPECT_FALSE(f.cbArtistOn->isChecked());
        EXPECT_EQ(f.dfnYear->text(), QString());
        EXPECT_FALSE(f.cbYearOn->isChecked());
        // A file name belongs to one track, so it cannot be edited for several.
        EXPECT_FALSE(f.dfsName->isEnabled());
        f.cbGenre->setEditText(QStringLiteral("Jazz"));
        // Typing a value ticks its box without a click; the unticked artist and year are left as
        // they are in both tracks.
        EXPECT_TRUE(f.cbGenreOn->isChecked());
        test::Click(f.pbOK);
    });
    for (int i = 0; i < 2; ++i) EXPECT_EQ(w.lbOriginals->GetData(i)->GetGenre(), "Jazz") << i;
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetArtist(), "First");
    EXPECT_EQ(w.lbOriginals->GetData(1)->GetArtist(), "Second");
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetYear(), "1999");
    EXPECT_EQ(w.lbOriginals->GetData(1)->GetYear(), "");

    // The last handler refers to variables of an edit call that has returned, so it must be gone
    // before the batch can open a form.
    script.OnModalForm = nullptr;
    ASSERT_TRUE(EncodeAndWait(w));
    const auto yearOf = [&](const char* mp3) {
        const std::string bytes = test::ReadFile(out + "/" + mp3);
        // An ID3v1 tag is the last 128 bytes of the file. Its year is 4 bytes long and starts at
        // 93, behind the 3 byte mark and three 30 byte fields for title, artist and album.
        return bytes.substr(bytes.size() - 128 + 93, 4);
    };
    EXPECT_EQ(yearOf("one.mp3"), "1999");
    // A missing year is stored as four zero bytes, not as spaces or a 0.
    EXPECT_EQ(yearOf("two.mp3"), std::string(4, '\0'));
    TMPEGAudio two;
    two.SetFileName(out + "/two.mp3");
    // The ID3v2 tag is checked separately, since the two tags could disagree.
    ASSERT_NE(two.Id3v2(), nullptr);
    EXPECT_EQ(two.Id3v2()->Year, "");
    EXPECT_EQ(two.Id3v2()->Artist, "Second");
}

// 20,000 tracks that are not there: the window stays responsive (Stop works
// at once), the whole batch takes seconds, and the summary fits the screen.
TEST_F(BatchTest, TwentyThousandMissingTracks) {
    DialogScript script;
    std::optional<TBatchSummary> summary;
    int summaryHeight = 0, screenHeight = 0;
    script.OnModalForm = [&](TForm& form) {
        auto* s = dynamic_cast<TFormBatchSummary*>(&form);
        ASSERT_NE(s, nullptr);
        summary = s->Summary();
        // Measured while the form is open; afterwards there is nothing left to measure.
        summaryHeight = s->frameGeometry().height();
        screenHeight = s->screen()->availableGeometry().height();
    };
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    constexpr int kTracks = 20000;
    for (int i = 0; i < kTracks; ++i) w.AddTrack(dir.File("gone/track" + std::to_string(i) + ".wav"));
    using Clock = std::chrono::steady_clock;

    // Stop half a second after Encode.
    auto t0 = Clock::now();
    w.pbConvertClick();
    // The condition is never true, so this simply runs the event loop for half a second.
    ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(500));
    // A fast machine may be through all the tracks by now. The state is noted before the click, so
    // the check for unconverted tracks applies only when there was something to stop.
    const bool runningAtStop = w.BatchRunning();
    const auto stopAt = Clock::now();
    test::Click(w.pbStop);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(30)));
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();
    std::printf("stop honoured after %.3f s (batch running at the stop: %d)\n", stopSeconds, runningAtStop);
    // A goal of half a second; the margin is for a loaded machine.
    EXPECT_LT(stopSeconds, 5.0);
    // No track can succeed, so every row stays, whether it failed or was never reached.
    EXPECT_EQ(w.lbOriginals->Count(), kTracks);
    ASSERT_TRUE(summary);
    if (runningAtStop) {
        EXPECT_GT(summary->NotConverted(), 0u);
    }
    EXPECT_EQ(summary->converted, 0u);

    // The whole batch.
    summary.reset();
    t0 = Clock::now();
    // The same rows are run again, including those that failed before the stop, and the new
    // summary counts all of them afresh.
    ASSERT_TRUE(EncodeAndWait(w, std::chrono::seconds(120)));
    const double allSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%d missing tracks in %.3f s\n", kTracks, allSeconds);
    EXPECT_LT(allSeconds, 60.0);
    ASSERT_TRUE(summary);
    EXPECT_EQ(SummaryCounts(*summary), "0 of 20,000 tracks converted, 20,000 failed");
    EXPECT_EQ(summary->failures.size(), static_cast<std::size_t>(kTracks));
    // Even with 20,000 failures to show, the form must stay within the usable height of the
    // screen.
    EXPECT_LE(summaryHeight, screenHeight);
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    EXPECT_EQ(w.lbOriginals->Count(), kTracks);
}

}  // namespace
}  // namespace vac
