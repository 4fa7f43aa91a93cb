// A library of folders converted in the window: a folder dropped keeps each
// file's folder, the output folder dialog names the files by a pattern, and
// a second run skips what is there.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTest>
#include <sys/stat.h>

#include <set>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/SummaryWindow.h"
#include "common/Mp3Tools.h"
#include "common/TaggedAudio.h"
#include "support/ui/OutputDestination.h"
#include "tags/SourceTags.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;

class LibraryTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MarkInstalled();
        const test::PcmShape shape{16, 2, 44100};
        const auto add = [&](const std::string& name, const test::TagList& tags) {
            fs::create_directories(fs::path(dir.File(name)).parent_path());
            test::MakeTaggedAudioFile(dir.File(name), "flac", shape, test::MakePcm(shape, 4410), tags);
        };
        add("Music/Band/First/01 Intro.flac", {{"ARTIST", "Band"}, {"ALBUM", "First"}, {"TITLE", "Intro"}, {"TRACKNUMBER", "1"}});
        add("Music/Band/Second/01 Intro.flac", {{"ARTIST", "Band"}, {"ALBUM", "Second"}, {"TITLE", "Intro"}, {"TRACKNUMBER", "1"}});
        add("Music/loose.flac", {{"TITLE", "Loose: one?"}});
    }

    void Drop(TFormVantShell& w) {
        w.AddDropped({dir.File("Music")});
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.AddingFromOutside(); }, std::chrono::seconds(20)));
    }

    static std::int64_t ModifiedAt(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
};

TEST_F(LibraryTest, APatternNamesTheTreeAndASecondRunSkipsIt) {
    DialogScript script;
    std::optional<TBatchSummary> summary;
    TFormVantShell w;
    Drop(w);
    ASSERT_EQ(w.lbOriginals->Count(), 3);
    // Each file keeps its folder below the one dropped, and the list file keeps it.
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetSubFolder(), "Band/First");
    EXPECT_EQ(w.lbOriginals->GetData(2)->GetSubFolder(), "");
    w.miSaveClick();
    EXPECT_NE(test::ReadFile(w.SessionFile).find("#EXTINF:SubFolder=Band/Second\r\n"), std::string::npos);

    // The dialog shows what the pattern makes of the focused track as it is typed.
    const std::string out = dir.File("out");
    w.lbOriginals->SetItemIndex(1);
    script.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormOutputDestination&>(form);
        d.dfsPath->setText(Qs(out));
        d.edPattern->setText(QStringLiteral("{artist}/{album"));
        EXPECT_EQ(Ss(d.lblExample->text()), "Not a pattern: a \"{\" without its \"}\"");
        // OK refuses a pattern that names no file and leaves the dialog open.
        test::Click(d.pbOK);
        EXPECT_FALSE(d.Confirmed());
        d.edPattern->setText(QStringLiteral("{artist}/{album}/{track:02} - {title}"));
        EXPECT_EQ(Ss(d.lblExample->text()), "The focused track: Band/Second/01 - Intro.mp3");
        d.cbExisting->setCurrentIndex(1);
        // Enter is OK, from the pattern as from anywhere in the dialog.
        QTest::keyClick(d.edPattern, Qt::Key_Return);
    };
    w.pbSaveFolderClick();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_NE(script.messages[0].text.find("names no file"), std::string::npos);
    script.messages.clear();
    EXPECT_EQ(w.GetOutputFolder(), out);

    script.OnModalForm = [&summary](TForm& form) {
        if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) summary = s->Summary();
    };
    ASSERT_TRUE(EncodeAndWait(w));
    const std::vector<std::string> files = {"Band/First/01 - Intro.mp3", "Band/Second/01 - Intro.mp3",
                                            "Unknown Artist/Unknown Album/ - Loose_ one_.mp3"};
    std::vector<std::int64_t> times;
    for (const std::string& f : files) {
        EXPECT_EQ(test::DecodeFile(out + "/" + f, true).Frames(), 4410u) << f;
        times.push_back(ModifiedAt(out + "/" + f));
    }
    // The playlist names each file by its path below the output folder.
    const std::string playlist = test::ReadFile(out + "/playlist.m3u");
    for (const std::string& f : files) EXPECT_NE(playlist.find(f + "\r\n"), std::string::npos) << playlist;

    // The same library again: nothing is converted, every file stays, and the end says so.
    fs::remove(out + "/playlist.m3u");
    Drop(w);
    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_EQ(w.lbOriginals->Count(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ModifiedAt(out + "/" + files[i]), times[i]) << files[i];
    EXPECT_EQ(Ss(w.StatusBar1->currentMessage()).rfind("0 tracks converted in ", 0), 0u);
    EXPECT_NE(Ss(w.StatusBar1->currentMessage()).find("3 skipped (their files are there)"), std::string::npos)
        << Ss(w.StatusBar1->currentMessage());
    EXPECT_EQ(test::ReadFile(out + "/playlist.m3u"), playlist);
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));

    // The choice is kept for the next start.
    w.SaveSettings();
    TFormVantShell again;
    script.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormOutputDestination&>(form);
        EXPECT_EQ(d.GetPattern(), "{artist}/{album}/{track:02} - {title}");
        EXPECT_EQ(d.GetExisting(), TExistingOutput::Skip);
        test::Click(d.pbCancel);
    };
    again.pbSaveFolderClick();
}

// Keep in step from the window: a source deleted, the question lists its
// output, yes removes it, and the end says what the run did.
TEST_F(LibraryTest, KeepInStepAsksBeforeRemovingAndCountsWhatItDid) {
    DialogScript script;
    std::vector<std::string> counts;
    std::vector<std::vector<std::string>> lists;
    TFormVantShell w;
    const std::string out = dir.File("out");
    script.OnModalForm = [&](TForm& form) {
        if (auto* d = dynamic_cast<TFormOutputDestination*>(&form)) {
            d->dfsPath->setText(Qs(out));
            d->edPattern->setText(QStringLiteral("{artist}/{album}/{title}"));
            d->cbExisting->setCurrentIndex(4);
            EXPECT_EQ(d->GetExisting(), TExistingOutput::Sync);
            test::Click(d->pbOK);
        } else if (auto* s = dynamic_cast<TFormBatchSummary*>(&form)) {
            counts.push_back(Ss(s->lblCounts->text()));
            std::vector<std::string> files;
            for (int i = 0; i < s->tvFailed->topLevelItemCount(); ++i)
                files.push_back(Ss(s->tvFailed->topLevelItem(i)->text(0)));
            lists.push_back(files);
        }
    };
    w.pbSaveFolderClick();
    Drop(w);
    ASSERT_TRUE(EncodeAndWait(w));
    ASSERT_FALSE(counts.empty());
    EXPECT_NE(counts.back().find("3 converted, 0 moved, 0 removed, 0 unchanged"), std::string::npos) << counts.back();
    const std::string gone = out + "/Band/Second/Intro.mp3";
    ASSERT_TRUE(fs::exists(gone));

    fs::remove(dir.File("Music/Band/Second/01 Intro.flac"));
    counts.clear();
    lists.clear();
    Drop(w);
    ASSERT_TRUE(EncodeAndWait(w));
    // First the list of what would go, then the question (answered yes), then the summary.
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_NE(lists[0][0].find("Intro.mp3"), std::string::npos) << lists[0][0];
    ASSERT_EQ(script.messages.size(), 1u) << ::testing::PrintToString(test::MessageTexts(script));
    EXPECT_NE(script.messages[0].text.find("Remove this file from the output folder?"), std::string::npos) << script.messages[0].text;
    EXPECT_NE(counts.back().find("0 converted, 0 moved, 1 removed, 2 unchanged"), std::string::npos) << counts.back();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(out + "/Band/Second")) << "the emptied folder stays";
    EXPECT_EQ(w.lbOriginals->Count(), 0);
    // The playlist is of the whole library, this run converted nothing.
    const std::string playlist = test::ReadFile(out + "/playlist.m3u");
    EXPECT_NE(playlist.find("Band/First/Intro.mp3"), std::string::npos) << playlist;
    EXPECT_EQ(playlist.find("Band/Second"), std::string::npos) << playlist;
}

// An album of two discs and a compilation, converted from the window by album
// artist and disc: the example of the dialog says what the batch gives.
TEST_F(LibraryTest, AlbumsByAlbumArtistAndDisc) {
    const test::PcmShape shape{16, 2, 44100};
    const auto add = [&](const std::string& name, const test::TagList& tags) {
        fs::create_directories(fs::path(dir.File(name)).parent_path());
        test::MakeTaggedAudioFile(dir.File(name), "flac", shape, test::MakePcm(shape, 4410), tags);
    };
    fs::remove_all(dir.File("Music"));
    const test::TagList disc = {{"ARTIST", "Band"}, {"ALBUM", "Double"}, {"TITLE", "Intro"}, {"TRACKNUMBER", "1"}};
    test::TagList disc1 = disc, disc2 = disc;
    disc1.push_back({"DISCNUMBER", "1"});
    disc2.push_back({"DISCNUMBER", "2"});
    add("Music/Double/CD1/01 Intro.flac", disc1);
    add("Music/Double/CD2/01 Intro.flac", disc2);
    add("Music/Hits/01.flac", {{"ARTIST", "One"}, {"ALBUM", "Hits"}, {"TITLE", "Up"}, {"TRACKNUMBER", "1"}, {"COMPILATION", "1"},
                               {"ISRC", "GBAAA0000001"}});
    add("Music/Hits/02.flac", {{"ARTIST", "Two"}, {"ALBUM", "Hits"}, {"TITLE", "Down"}, {"TRACKNUMBER", "2"}, {"COMPILATION", "1"}});
    DialogScript script;
    TFormVantShell w;
    Drop(w);
    ASSERT_EQ(w.lbOriginals->Count(), 4);
    const std::string out = dir.File("out");
    for (int i = 0; i < w.lbOriginals->Count(); ++i)
        if (w.lbOriginals->GetLine(i).find("CD2") != std::string::npos) w.lbOriginals->SetItemIndex(i);
    script.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormOutputDestination&>(form);
        d.dfsPath->setText(Qs(out));
        d.edPattern->setText(QStringLiteral("{albumartist}/{album}/[{disc}-]{track:02} - {title}"));
        EXPECT_EQ(Ss(d.lblExample->text()), "The focused track: Band/Double/2-01 - Intro.mp3");
        d.edPattern->setText(QStringLiteral("{albumartist}/{album}/[{disc}-{track:02} - {title}"));
        EXPECT_EQ(Ss(d.lblExample->text()), "Not a pattern: a \"[\" without its \"]\"");
        d.edPattern->setText(QStringLiteral("{albumartist}/{album}/[{disc}-]{track:02} - {title}"));
        test::Click(d.pbOK);
    };
    w.pbSaveFolderClick();
    script.OnModalForm = nullptr;
    ASSERT_TRUE(EncodeAndWait(w));
    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (e.is_regular_file()) written.insert(fs::relative(e.path(), out).string());
        if (e.is_directory()) {
            EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
        }
    }
    EXPECT_EQ(written, (std::set<std::string>{"Band/Double/1-01 - Intro.mp3", "Band/Double/2-01 - Intro.mp3",
                                              "Various Artists/Hits/01 - Up.mp3", "Various Artists/Hits/02 - Down.mp3",
                                              "playlist.m3u"}));
    // The window's tracks took their values when they were added; the source's
    // other fields go along all the same.
    const TSourceTags up = ReadSourceTags(dir.File("out/Various Artists/Hits/01 - Up.mp3"));
    const auto has = [&up](const std::string& key, const std::string& value) {
        for (const auto& [name, values] : up.Properties)
            if (name == key) return values == std::vector<std::string>{value};
        return false;
    };
    EXPECT_TRUE(has("ISRC", "GBAAA0000001"));
    EXPECT_TRUE(has("COMPILATION", "1"));
}

}  // namespace
}  // namespace vac
