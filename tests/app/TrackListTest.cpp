// The track list commands, the list box and the two dialogs they use.
#include <sys/stat.h>

#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <QAction>
#include <QHeaderView>
#include <QMenu>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/Progress.h"
#include "common/TaggedAudio.h"
#include "encoders/ui/FhgOptions.h"
#include "support/ui/Numeric.h"
#include "support/ui/OutputDestination.h"
#include "support/ui/VLButton.h"
#include "tags/ui/AudioFileInfo.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::ShellTest;

// Fixture for the track list tests. The temporary directory `dir` and the setup come from
// ShellTest. Each test builds its own window or dialog, so no list, selection or column choice is
// carried over in the fixture itself.
class TrackListTest : public ShellTest {
protected:
    // The base setup is called by hand because this override replaces it: the framework makes one
    // virtual call. MarkInstalled comes after it and so works on what the base has prepared.
    void SetUp() override {
        ShellTest::SetUp();
        MarkInstalled();
    }
    // Five tracks; items 2 and 4 (indexes 1 and 3) selected, index 3 focused.
    void FiveWithTwoSelected(TFormVantShell& w) {
        // The tracks are named here but not written to disk; the tests that use this list need
        // paths alone. Counting starts at 1, so tN.wav stands in row N - 1.
        for (int i = 1; i <= 5; ++i) w.AddTrack(dir.File("t" + std::to_string(i) + ".wav"));
        // ClearAndSelect drops whatever was selected before, while Select below adds to it. Each
        // call also moves the current row, so the order matters: row 3 comes last and keeps the
        // focus, and row 1 stays selected without it.
        w.lbOriginals->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
        w.lbOriginals->setCurrentRow(3, QItemSelectionModel::Select);
    }
};

// Removal goes by the current row, not by the selection: with rows 1 and 3 selected and row 3
// current, t4.wav goes and t2.wav stays. The button and the menu item each take one track per use.
TEST_F(TrackListTest, RemoveTakesTheFocusedTrackOnlyAndRemoveAllEmpties) {
    // Declared before the window, so it is destroyed after it and is still there for anything the
    // window asks while it closes.
    DialogScript script;
    TFormVantShell w;
    FiveWithTwoSelected(w);
    ASSERT_EQ(w.lbOriginals->SelCount(), 2);
    test::Click(w.pbRemove);
    EXPECT_EQ(Lines(*w.lbOriginals),
              (std::vector<std::string>{dir.File("t1.wav"), dir.File("t2.wav"), dir.File("t3.wav"), dir.File("t5.wav")}));
    // The menu item works on the row that is current after the first removal. The count alone is
    // checked, 4 down to 3, so the test does not fix which row that is.
    w.miRemove->trigger();
    EXPECT_EQ(w.lbOriginals->Count(), 3);
    test::Click(w.pbRemoveAll);
    EXPECT_EQ(w.lbOriginals->Count(), 0);
    test::Click(w.pbRemove);  // nothing left: nothing happens
    EXPECT_EQ(w.lbOriginals->Count(), 0);
}

// One pass through the dialog with three tracks selected: each value typed goes to all three
// records, their file names stay their own, and the fourth track, not selected, is left as it was.
TEST_F(TrackListTest, AudioFileOptionsOnThreeSelectedTracks) {
    DialogScript script;
    TFormVantShell w;
    for (int i = 1; i <= 4; ++i) w.AddTrack(dir.File("t" + std::to_string(i) + ".wav"));
    // The rows are picked in the order 0, 2, 1, so the focus ends in the middle of the selection.
    // The loop below still expects the same values in rows 0 to 2, whichever was picked or focused
    // last.
    w.lbOriginals->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    w.lbOriginals->setCurrentRow(2, QItemSelectionModel::Select);
    w.lbOriginals->setCurrentRow(1, QItemSelectionModel::Select);
    // The handler gets the dialog while it is open and must be set before the menu item is
    // triggered. The cast to a reference throws if some other form opens, so a wrong dialog cannot
    // pass unnoticed. Three tracks have no single file name, hence the disabled name field.
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_FALSE(f.dfsName->isEnabled());
        EXPECT_FALSE(f.cbNameOn->isChecked());
        f.dfsArtist->setText(QStringLiteral("The Band"));
        f.dfsAlbum->setText(QStringLiteral("Live"));
        f.dfnYear->setText(QStringLiteral("1999"));
        f.cbGenre->setEditText(QStringLiteral("Jazz"));
        f.dfsPath->setText(QStringLiteral("/tmp/own"));
        test::Click(f.pbOK);
    };
    w.miEditM3UInfo->trigger();
    for (int i = 0; i < 3; ++i) {
        const TM3UData* t = w.lbOriginals->GetData(i);
        EXPECT_EQ(t->GetArtist(), "The Band") << i;
        EXPECT_EQ(t->GetAlbum(), "Live");
        EXPECT_EQ(t->GetYear(), "1999");
        EXPECT_EQ(t->GetGenre(), "Jazz");
        EXPECT_EQ(t->GetPath(), "/tmp/own");
        // The name is the value that must not be shared: row 0 keeps t1.wav, row 1 t2.wav and row
        // 2 t3.wav.
        EXPECT_EQ(t->GetFileName(), dir.File("t" + std::to_string(i + 1) + ".wav"));
    }
    EXPECT_EQ(w.lbOriginals->GetData(3)->GetArtist(), "");
}

// The dialog is used here without the window, on a record owned by the test. The same dialog
// object is opened twice, so the second opening must take its values from the record again.
TEST_F(TrackListTest, AudioFileOptionsOfOneTrack) {
    DialogScript script;
    TFormAudioFileInfo dialog;
    // The arguments go by position: the sixth is the year, the seventh and eighth are format and
    // encoder, the ninth is the genre and the tenth the file name. The checks below read them back
    // through the getters.
    TM3UData track("Old", "Album", "", "", false, "0", "fmt", "enc", "Rock", "/music/song.wav", false);
    // The name is shown, read-only; unchecked values stay; Cancel keeps everything.
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_EQ(f.dfsName->text(), QStringLiteral("song.wav"));
        EXPECT_TRUE(f.dfsName->isReadOnly());
        EXPECT_EQ(f.dfnYear->text(), QString());  // "0" is no year
        f.dfsArtist->setText(QStringLiteral("New"));
        // Typed, then not taken over.
        f.cbGenre->setEditText(QStringLiteral("Jazz"));
        // The box is ticked when the new genre stands in the field, and it is the box, not the
        // text, that decides at OK: unticked, "Jazz" is dropped and "Rock" stays.
        EXPECT_TRUE(f.cbGenreOn->isChecked());
        f.cbGenreOn->setChecked(false);
        test::Click(f.pbOK);
    };
    // The result tells OK from Cancel: true here, false for the second opening below.
    EXPECT_TRUE(dialog.EditRecord(track, false));
    EXPECT_EQ(track.GetArtist(), "New");
    EXPECT_EQ(track.GetGenre(), "Rock");
    EXPECT_EQ(track.GetFileName(), "/music/song.wav");
    // The year was shown as an empty field, but OK does not write that emptiness back: a "0"
    // nobody touched is still "0".
    EXPECT_EQ(track.GetYear(), "0");

    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        f.dfsArtist->setText(QStringLiteral("Cancelled"));
        test::Click(f.pbCancel);
    };
    EXPECT_FALSE(dialog.EditRecord(track, false));
    // "New" comes from the first opening; the text typed before Cancel has not reached the record.
    EXPECT_EQ(track.GetArtist(), "New");
}

// The title field holds only a title of the track's own (empty: the file
// name's, shown as the placeholder); the track number field 1..65535 or
// nothing. Both behave as the other fields with one track and with several.
TEST_F(TrackListTest, AudioFileOptionsTitleAndTrackNumber) {
    DialogScript script;
    TFormAudioFileInfo dialog;
    // One record has a title and a number of its own, the other has neither. Both file names begin
    // with digits, which shows that a title derived from the name keeps them and that they are not
    // taken for a track number.
    TM3UData own("", "", "", "", false, "", "", "", "", "/music/01 Song.flac", false);
    own.SetTitle("Own Title");
    own.SetTrack(7);
    TM3UData bare("", "", "", "", false, "", "", "", "", "/music/02 Other.flac", false);

    // One track: its own values show; a title emptied gives the file name's back.
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_EQ(f.dfsTitle->text(), QStringLiteral("Own Title"));
        EXPECT_EQ(f.dfnTrack->text(), QStringLiteral("7"));
        // The placeholder is the file name without folder and extension: "/music/01 Song.flac"
        // gives "01 Song". It is shown even while the track has a title of its own.
        EXPECT_EQ(f.dfsTitle->placeholderText(), QStringLiteral("01 Song"));
        EXPECT_TRUE(f.cbTitleOn->isChecked() && f.cbTrackOn->isChecked());
        f.dfsTitle->clear();
        f.dfnTrack->clear();
        // Typed key by key, because setText does not pass through the check made on typed input.
        // After 6553 the next 6 would make 65536 and is refused, the 0 makes 65530 and is taken,
        // and the x is refused.
        QTest::keyClicks(f.dfnTrack, QStringLiteral("655360x"));  // nothing past 65535 can be typed
        EXPECT_EQ(f.dfnTrack->text(), QStringLiteral("65530"));
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecord(own, false));
    // The title box was still ticked, so the emptied field removes the track's own title. GetTitle
    // then falls back to the file name, which is why HasTitle is needed to tell the two cases
    // apart.
    EXPECT_FALSE(own.HasTitle());
    EXPECT_EQ(own.GetTitle(), "01 Song");
    EXPECT_EQ(own.GetTrack(), 65530);

    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_EQ(f.dfsTitle->text(), QString());
        EXPECT_EQ(f.dfnTrack->text(), QString());  // 0 is no track number
        f.dfsTitle->setText(QStringLiteral("Typed"));
        f.cbTitleOn->setChecked(false);  // typed, then not taken over
        f.dfnTrack->setText(QStringLiteral("3"));
        test::Click(f.pbCancel);
    };
    // Cancel outweighs the boxes: the number 3 was typed and not unticked, yet the record keeps 0.
    EXPECT_FALSE(dialog.EditRecord(bare, false));
    EXPECT_FALSE(bare.HasTitle());
    EXPECT_EQ(bare.GetTrack(), 0);

    // Two tracks: differing titles and numbers show empty and unchecked and
    // stay each one's; what is typed goes to both.
    own.SetTitle("First");
    own.SetTrack(1);
    bare.SetTrack(2);
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_EQ(f.dfsTitle->text(), QString());
        // One track has the title "First" and the other none of its own: that counts as differing,
        // just as the numbers 1 and 2 do.
        EXPECT_FALSE(f.cbTitleOn->isChecked());
        EXPECT_EQ(f.dfsTitle->placeholderText(), QStringLiteral("(differs between the tracks)"));
        EXPECT_EQ(f.dfnTrack->text(), QString());
        EXPECT_FALSE(f.cbTrackOn->isChecked());
        test::Click(f.pbOK);
    };
    // EditRecords takes pointers and changes the records in place, so both must live until the
    // call returns. With the boxes unticked, OK succeeds and still leaves each record its own
    // values.
    ASSERT_TRUE(dialog.EditRecords({&own, &bare}));
    EXPECT_EQ(own.GetTitle(), "First");
    EXPECT_FALSE(bare.HasTitle());
    EXPECT_EQ(own.GetTrack(), 1);
    EXPECT_EQ(bare.GetTrack(), 2);

    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        f.dfsTitle->setText(QStringLiteral("Both"));
        f.dfnTrack->setText(QStringLiteral("9"));
        // The values still differ, so these boxes open unticked, and filling the fields ticks
        // them. Without that, OK would pass over "Both" and 9 as it passed over the empty fields
        // in the opening before.
        EXPECT_TRUE(f.cbTitleOn->isChecked() && f.cbTrackOn->isChecked());
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecords({&own, &bare}));
    for (const TM3UData* t : {&own, &bare}) {
        EXPECT_EQ(t->GetTitle(), "Both");
        EXPECT_EQ(t->GetTrack(), 9);
    }
}

// Album artist, disc number and number of discs: as the other fields, with
// one track and with several, where a disc number that differs stays each one's.
TEST_F(TrackListTest, AudioFileOptionsAlbumArtistAndDisc) {
    DialogScript script;
    TFormAudioFileInfo dialog;
    TM3UData one("Band", "Double", "", "", false, "", "", "", "", "/music/cd1/01 Intro.flac", false);
    TM3UData two("Band", "Double", "", "", false, "", "", "", "", "/music/cd2/01 Intro.flac", false);
    one.SetAlbumArtist("Band");
    // Disc number and number of discs are separate values: setting the first leaves the total at
    // 0, which the dialog shows as an empty field.
    one.SetDisc(1);
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_EQ(f.dfsAlbumArtist->text(), QStringLiteral("Band"));
        EXPECT_EQ(f.dfnDisc->text(), QStringLiteral("1"));
        EXPECT_EQ(f.dfnDiscTotal->text(), QString());  // 0 is none
        f.dfsAlbumArtist->setText(QStringLiteral("The Band"));
        // Sent as key presses so that the field's input check applies: the 2 is taken and the x
        // refused, which leaves the total of 2 read back below.
        QTest::keyClicks(f.dfnDiscTotal, QStringLiteral("2x"));
        EXPECT_TRUE(f.cbDiscTotalOn->isChecked());
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecord(one, false));
    EXPECT_EQ(one.GetAlbumArtist(), "The Band");
    EXPECT_EQ(one.GetDisc(), 1);
    EXPECT_EQ(one.GetDiscTotal(), 2);

    // Two tracks: the disc numbers differ (empty, unchecked), the rest is typed for both.
    two.SetDisc(2);
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        // The first track now has "The Band" and the second no album artist, and a value against
        // none counts as differing. The totals, 2 against 0, are unticked for the same reason.
        EXPECT_FALSE(f.cbAlbumArtistOn->isChecked());
        EXPECT_EQ(f.dfsAlbumArtist->placeholderText(), QStringLiteral("(differs between the tracks)"));
        EXPECT_FALSE(f.cbDiscOn->isChecked());
        EXPECT_EQ(f.dfnDisc->text(), QString());
        EXPECT_EQ(f.dfnDisc->placeholderText(), QStringLiteral("differs"));
        EXPECT_FALSE(f.cbDiscTotalOn->isChecked());
        f.dfsAlbumArtist->setText(QStringLiteral("Band"));
        f.dfnDiscTotal->setText(QStringLiteral("2"));
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecords({&one, &two}));
    // The disc field was left empty and unticked, so each track keeps its own number, while the
    // two filled fields beside it go to both tracks in the same OK.
    EXPECT_EQ(one.GetDisc(), 1);
    EXPECT_EQ(two.GetDisc(), 2);
    for (const TM3UData* t : {&one, &two}) {
        EXPECT_EQ(t->GetAlbumArtist(), "Band");
        EXPECT_EQ(t->GetDiscTotal(), 2);
    }
    // Emptied and checked: none for both.
    script.OnModalForm = [](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        // Both totals are 2 since the last OK, so the field opens ticked and clearing it is enough
        // to store 0 in both tracks.
        EXPECT_TRUE(f.cbDiscTotalOn->isChecked());
        f.dfnDiscTotal->clear();
        // The disc numbers still differ, so this field opens empty and unticked. Ticking it
        // without typing makes the emptiness count: 1 and 2 both become 0.
        f.cbDiscOn->setChecked(true);
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(dialog.EditRecords({&one, &two}));
    for (const TM3UData* t : {&one, &two}) {
        EXPECT_EQ(t->GetDisc(), 0);
        EXPECT_EQ(t->GetDiscTotal(), 0);
    }
}

// The options form opens on top of the track's dialog. What is accepted there waits in the dialog
// and reaches the record when the dialog itself is closed with OK.
TEST_F(TrackListTest, TheMp3OptionsButtonReachesTheTrackOnlyWithOk) {
    DialogScript script;
    TFormAudioFileInfo dialog;
    dialog.OptionsKey = "Software\\Vantle\\AudioFileInfoTest";
    TM3UData track("", "", "", "", false, "", "44100 Hz - Stereo - 128 kbps", "No MP3 Encoder to use", "", "/m/a.wav", false);
    // The order of the steps matters: the input format is set first, then FillOutFormats fills the
    // list of output formats, and the output format is picked from that list.
    const auto chooseFhg = [](TForm& form) {
        auto& o = dynamic_cast<TFormFhgOptions&>(form);
        o.rbFraunhofer->setChecked(true);
        o.rbModeHigh->setChecked(true);
        SetComboText(o.cbInFormat, QStringLiteral("44100 Hz - Stereo - 172 kbps"));
        o.FillOutFormats();
        SetComboText(o.cbOutFormat, QStringLiteral("22050 Hz - Mono - 64 kbps"));
        test::Click(o.pbOK);
    };
    // Cancel comes first because it must leave the track alone: the OK round then starts from the
    // same values, on the same dialog and the same record.
    for (const bool ok : {false, true}) {
        script.OnModalForm = [&](TForm& form) {
            // One handler serves both forms. The click on the options button below opens the
            // second form while the handler is still busy with the first, so it is entered again
            // and has to tell them apart.
            if (form.objectName() == QLatin1String("TFormFhgOptions")) return chooseFhg(form);
            auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
            // The inner form is accepted in both rounds; only the button of the outer one changes.
            // A difference in the record can therefore come from the outer OK alone.
            test::Click(f.pbLameOptions);
            test::Click(ok ? f.pbOK : f.pbCancel);
        };
        dialog.EditRecord(track, false);
        if (!ok) {
            EXPECT_EQ(track.GetFormat(), "44100 Hz - Stereo - 128 kbps");
            EXPECT_EQ(track.GetEncoder(), "No MP3 Encoder to use");
        } else {
            EXPECT_EQ(track.GetFormat(), "22050 Hz - Mono - 64 kbps");
            EXPECT_EQ(track.GetEncoder(), "Fraunhofer MP3 Encoder, High Quality Mode");
        }
    }
}

// Tracks added under Opus follow the output options when they turn to MP3;
// only a format the user chose for a track (Audio File Options) stays its own.
TEST_F(TrackListTest, OnlyAFormatChosenForATrackStaysWithIt) {
    DialogScript script;
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    // Sets the output kind through the options form. The inner handler copies `kind`, because it
    // stays installed in the script after this call has returned and its parameter is gone. The
    // cast relies on the entries of the list standing in the order of TOutputKind.
    const auto options = [&](TOutputKind kind) {
        script.OnModalForm = [kind](TForm& form) {
            auto& o = dynamic_cast<TFormFhgOptions&>(form);
            o.cbOutputKind->setCurrentIndex(static_cast<int>(kind));
            test::Click(o.pbOK);
        };
        w.miLameOptions->trigger();
    };
    options(TOutputKind::Opus);
    // Real files this time, since a batch converts them below: 4410 samples, a tenth of a second
    // at 44100 Hz.
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) w.AddTrack(Wav(name, 4410));
    // An empty format and encoder mean that the track has no choice of its own and takes whatever
    // the output options say when it is converted. Storing Opus here would tie it to the options
    // of the moment it was added.
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetFormat(), "");
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetEncoder(), "");

    TFormAudioFileInfo dialog;
    dialog.OptionsKey = "Software\\Vantle\\AudioFileInfoTest";
    script.OnModalForm = [](TForm& form) {
        // A pointer cast gives null for another form, so it can be used to branch, unlike the
        // reference cast further down, which throws. The branch is needed as the options form
        // opens from within this handler.
        if (auto* o = dynamic_cast<TFormFhgOptions*>(&form)) {
            o->cbOutputKind->setCurrentIndex(static_cast<int>(TOutputKind::Flac));
            o->dfnFlacLevel->setValue(8);
            return test::Click(o->pbOK);
        }
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        test::Click(f.pbLameOptions);
        test::Click(f.pbOK);
    };
    // GetData hands out the list's own record, not a copy: an edit made through it by a dialog
    // apart from the window still decides what the batch writes for this row.
    TM3UData* chosen = w.lbOriginals->GetData(2);
    dialog.EditRecord(*chosen, false);
    EXPECT_EQ(chosen->GetFormat(), "FLAC - level 8");
    EXPECT_EQ(chosen->GetEncoder(), "FLAC writer");
    // Its options show the format chosen for it, not the output options'.
    TOutputFormat shown;
    script.OnModalForm = [&shown](TForm& form) {
        if (auto* o = dynamic_cast<TFormFhgOptions*>(&form)) {
            // The format is read while the form is open. Both forms are then cancelled, so this
            // second opening only looks and the choice made before stays.
            shown = o->OutputFormat();
            return test::Click(o->pbCancel);
        }
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        test::Click(f.pbLameOptions);
        test::Click(f.pbCancel);
    };
    dialog.EditRecord(*chosen, false);
    EXPECT_EQ(shown.Kind, TOutputKind::Flac);
    EXPECT_EQ(shown.FlacLevel, 8);

    options(TOutputKind::Mp3);
    // The handler set by the options helper is still installed; it is taken out so that it does
    // not act on a form that opens during the batch.
    script.OnModalForm = nullptr;
    ASSERT_TRUE(EncodeAndWait(w));
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    // A directory is listed in no particular order, so the names are gathered in a set before they
    // are compared.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.File("out"))) names.insert(e.path().filename().string());
    // The first two tracks were added under Opus and come out as MP3 with the later options; the
    // third keeps the FLAC chosen for it. The batch also leaves its playlist in the folder.
    EXPECT_EQ(names, (std::set<std::string>{"a.mp3", "b.mp3", "c.flac", "playlist.m3u"}));
}

// A folder added walks as vantle-encode -r does: what it could not add is in
// the message of files not found, and the output folder is never walked.
TEST_F(TrackListTest, AFolderAddedSaysWhatItPassesOverAndLeavesOutTheOutputFolder) {
    Wav("lib/a.wav", 10);
    Wav("lib/out/last batch.wav", 10);
    // A named pipe with the ending of an audio file: its name alone would let it in. Opening one
    // for reading normally blocks until something writes to it, so the walk has to look at the
    // kind of file and not just the name.
    ASSERT_EQ(::mkfifo(dir.File("lib/x.flac").c_str(), 0600), 0);
    DialogScript script;
    TFormVantShell w;
    // Set before the folder is dropped, since the walk has to know which subfolder to leave out.
    w.SetOutputFolder(dir.File("lib/out"));
    w.AddDropped({dir.File("lib")});
    // AddDropped returns before the adding is done; the rest happens while messages are processed.
    // Reading the list or the messages before AddingFromOutside turns false could see half the
    // result.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.AddingFromOutside(); }, std::chrono::seconds(20)));
    EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{dir.File("lib/a.wav")});
    // One message, naming the pipe. The output folder is left out without being mentioned.
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "These files were not found:\n" + dir.File("lib/x.flac") + " (a named pipe, not a file)");
}

TEST_F(TrackListTest, BrowsingForATrackFolderCreatesNothing) {
    DialogScript script;
    TFormAudioFileInfo dialog;
    const std::string wanted = dir.File("not/yet/there");
    script.OnModalForm = [&](TForm& form) {
        // The folder form opens from the browse button and is accepted as it stands, so it must
        // give back the very path it was opened with, although no such folder exists.
        if (auto* folder = dynamic_cast<TFormOutputDestination*>(&form)) return test::Click(folder->pbOK);
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        f.dfsPath->setText(Qs(wanted));
        test::Click(f.pbOpenFile);
        EXPECT_EQ(Ss(f.dfsPath->text()), wanted);
        test::Click(f.pbOK);
    };
    TM3UData track;
    dialog.EditRecord(track, false);
    EXPECT_EQ(track.GetPath(), wanted);
    // The topmost missing folder is the one checked, so a parent created on the way would be
    // noticed too. The dialog for the output folder, by contrast, does create what is typed at OK.
    EXPECT_FALSE(fs::exists(dir.File("not")));
}

TEST_F(TrackListTest, SaveAsAsksBeforeItReplacesAndLoadFillsTheList) {
    DialogScript script;
    TFormVantShell w;
    w.AddTrack(dir.File("a.wav"));
    w.AddTrack(dir.File("b.wav"));
    const std::string existing = dir.File("lists/session.m3u");
    fs::create_directories(dir.File("lists"));
    test::WriteFile(existing, "old");

    // The answers are set before the menu item is triggered, because both the file dialog and the
    // question come up during that call.
    script.AnswerFile(std::vector<std::string>{existing});
    script.AnswerMessage(mrCancel);
    w.miSaveAs->trigger();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text,
              "The file \"" + existing + "\" already exists\n\rDo you want to replace the file?");
    EXPECT_EQ(test::ReadFile(existing), "old");
    // The folder for the next save follows the file chosen, even though the replacement was
    // refused and nothing was written.
    EXPECT_EQ(w.SaveFolder, dir.File("lists"));

    script.AnswerFile(std::vector<std::string>{existing});
    script.AnswerMessage(mrOk);
    w.miSaveAs->trigger();
    EXPECT_EQ(w.SessionFile, existing);
    EXPECT_EQ(test::PlaylistTracks(existing), (std::vector<std::string>{dir.File("a.wav"), dir.File("b.wav")}));

    // Load takes the chosen file, relative entries beside it.
    const std::string other = dir.File("other/list.m3u");
    fs::create_directories(dir.File("other"));
    // The tag line belongs to the entry after it. The relative entry is taken from the folder of
    // the list, so sub/c.wav becomes other/sub/c.wav, and the absolute one stays. Neither file
    // exists, and loading lists them all the same.
    test::WriteFile(other, "#EXTM3U\r\n#EXTINF:Artist=X\r\nsub/c.wav\r\n/abs/d.wav\r\n");
    script.AnswerFile(std::vector<std::string>{other});
    w.miLoad->trigger();
    // Loading replaces the list: a.wav and b.wav, there until now, are gone.
    EXPECT_EQ(Lines(*w.lbOriginals), (std::vector<std::string>{dir.File("other/sub/c.wav"), "/abs/d.wav"}));
    EXPECT_EQ(w.lbOriginals->GetData(0)->GetArtist(), "X");
    EXPECT_EQ(w.SessionFile, other);
    EXPECT_EQ(w.LoadFolder, dir.File("other"));
    EXPECT_EQ(script.fileDialogs, (std::vector<std::string>{"Save Session", "Save Session", "Load Session"}));
}

// A list of paths alone gives its tracks no file name of their own: the
// cover shown is still that of the file the batch converts.
TEST_F(TrackListTest, TheCoverShownIsTheOneTheBatchEmbeds) {
    DialogScript script;
    TFormVantShell w;
    fs::create_directories(dir.File("album"));
    // An empty file, so no picture can come from the audio itself. The cover.png beside it is what
    // the dialog has to find, by way of the row's path.
    test::WriteFile(dir.File("album/song.wav"), "");
    fs::copy_file(std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/cover-64x64.png", dir.File("album/cover.png"));
    const std::string list = dir.File("paths.m3u");
    test::WriteFile(list, "album/song.wav\n");
    script.AnswerFile(std::vector<std::string>{list});
    w.miLoad->trigger();
    ASSERT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{dir.File("album/song.wav")});
    w.lbOriginals->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    // The checks in the handler run only if the dialog opens. Without this flag the test would
    // pass if it did not.
    bool shown = false;
    script.OnModalForm = [&shown](TForm& form) {
        auto& f = dynamic_cast<TFormAudioFileInfo&>(form);
        EXPECT_FALSE(f.imgCover->pixmap().isNull()) << f.imgCover->text().toStdString();
        EXPECT_EQ(f.lblCoverFrom->text(), QStringLiteral("from the source"));
        shown = true;
        test::Click(f.pbCancel);
    };
    w.miEditM3UInfo->trigger();
    EXPECT_TRUE(shown);
}

// Plain save writes to SessionFile without a file dialog; the test neither sets that name nor
// scripts an answer for it.
TEST_F(TrackListTest, SavingAnEmptyListWritesAnEmptyList) {
    DialogScript script;
    TFormVantShell w;
    w.AddTrack(dir.File("a.wav"));
    w.miSaveClick();
    EXPECT_EQ(test::PlaylistTracks(w.SessionFile).size(), 1u);
    w.pbRemoveAllClick();
    w.miSaveClick();
    // The second save has to write over the list with one track in it. A missing file and the old
    // content would both be wrong: it must exist with zero bytes, without even a header line.
    EXPECT_TRUE(FileExists(w.SessionFile));
    EXPECT_EQ(test::ReadFile(w.SessionFile), "");
}

TEST_F(TrackListTest, TheAddDialogsFiltersAndDroppedFolders) {
    DialogScript script;
    TFormVantShell w;
    // No file stands for a cancelled dialog; its title and filters are recorded all the same.
    script.AnswerFile(std::nullopt);
    w.miAdd->trigger();
    EXPECT_EQ(script.fileDialogs, std::vector<std::string>{"Add Audio Files"});
    ASSERT_EQ(script.fileFilters.size(), 1u);
    // Labels and patterns alternate between the bars. The first group joins the patterns of all
    // the others, 14 in number, so a new kind of file has to be added both there and as a group of
    // its own.
    EXPECT_EQ(script.fileFilters[0],
              "Audio files|*.wav;*.flac;*.ogg;*.oga;*.opus;*.aiff;*.aif;*.aifc;*.mp3;*.w64;*.rf64;*.caf;*.au;*.snd"
              "|WAV files|*.wav|FLAC files|*.flac|Ogg Vorbis files|*.ogg;*.oga|Opus files|*.opus"
              "|AIFF files|*.aiff;*.aif;*.aifc|MP3 files|*.mp3|Wave64 files|*.w64|RF64 files|*.rf64|CAF files|*.caf"
              "|AU files|*.au;*.snd");
    // A dropped folder adds its audio files by their names, in any letter case, sorted, from its subfolders too.
    for (const char* name : {"drop/b.wav", "drop/A/c.FLAC", "drop/a.opus", "drop/d.mp3", "drop/e.Aif", "single.mp3"}) Wav(name, 10);
    test::WriteFile(dir.File("drop/notes.txt"), "x");
    test::WriteFile(dir.File("drop/cover.jpg"), "x");
    // The two events below keep a pointer to this object and do not own it, so it has to outlive
    // both.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Qs(dir.File("drop"))), QUrl::fromLocalFile(Qs(dir.File("single.mp3")))});
    // A drag enters first, as from a file manager.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, since that is the child widget on which an item view receives its drag
    // and drop events.
    QApplication::sendEvent(w.lbOriginals->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.lbOriginals->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Added a slice at a time, as a hand-over is: a library's folder does not hold the window.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.AddingFromOutside(); }, std::chrono::seconds(20)));
    // The subfolder is counted from the dropped folder: drop/A/c.FLAC gives "A". Row 1 can be read
    // by now because the adding has finished.
    EXPECT_EQ(w.lbOriginals->GetData(1)->GetSubFolder(), "A");
    // The order ignores letter case: a.opus comes before A/c.FLAC because '.' sorts before '/'. A
    // plain byte comparison would put the capital A first. The single file follows the folder, as
    // in the list of dropped paths.
    EXPECT_EQ(Lines(*w.lbOriginals),
              (std::vector<std::string>{dir.File("drop/a.opus"), dir.File("drop/A/c.FLAC"), dir.File("drop/b.wav"),
                                        dir.File("drop/d.mp3"), dir.File("drop/e.Aif"), dir.File("single.mp3")}));
}

TEST_F(TrackListTest, TheOutputFolderDialog) {
    DialogScript script;
    TFormVantShell w;
    const std::string existing = dir.File("existing");
    fs::create_directories(existing);
    w.SetOutputFolder(existing);
    // Different from the output folder on purpose: the check in the handler can then tell which of
    // the two the dialog started from.
    w.DialogFolder = dir.Path();
    // The current output folder wins over the dialog's start folder; Cancel changes nothing.
    script.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormOutputDestination&>(form);
        EXPECT_EQ(d.GetFolder(), existing);
        d.dfsPath->setText(QStringLiteral("/elsewhere"));
        test::Click(d.pbCancel);
    };
    w.pbSaveFolderClick();
    EXPECT_EQ(w.GetOutputFolder(), existing);
    // OK creates a typed folder with its parents and makes it the output folder.
    const std::string deep = dir.File("new/deep/folder");
    script.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormOutputDestination&>(form);
        d.dfsPath->setText(Qs(deep));
        test::Click(d.pbOK);
    };
    w.pbSaveFolderClick();
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_EQ(w.GetOutputFolder(), deep);
    // The label in the window has to follow the setting, not just the value behind it.
    EXPECT_EQ(Ss(w.lblOutputFolder->text()), deep);
    // An empty folder cannot be created: said so, and taken as typed.
    script.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormOutputDestination&>(form);
        d.dfsPath->clear();
        test::Click(d.pbOK);
    };
    w.pbSaveFolderClick();
    // The count covers the whole test: neither the cancelled dialog nor the folder created with
    // its parents has raised a message.
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "Unable to create the path \"\".");
    EXPECT_EQ(w.GetOutputFolder(), "");
}

// The form is used directly here and is not run as a modal dialog: setting its folder has to fill
// the list at once.
TEST_F(TrackListTest, TheFolderListFollowsTheFolder) {
    TFormOutputDestination d;
    fs::create_directories(dir.File("a/b"));
    fs::create_directories(dir.File("a/c"));
    d.SetFolder(dir.File("a"));
    EXPECT_EQ(d.lbSelectPath->Directory(), dir.File("a"));
    QStringList shown;
    for (int i = 0; i < d.lbSelectPath->count(); ++i) shown << d.lbSelectPath->item(i)->text().trimmed();
    // Makes sure that the last three rows exist before they are cut out below. The rows above them
    // depend on where the temporary directory lies, so they are not compared.
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown.mid(shown.size() - 3), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}))
        << Ss(shown.join(QLatin1Char('|')));
    // Entering a subfolder puts it in the edit.
    emit d.lbSelectPath->itemActivated(d.lbSelectPath->item(d.lbSelectPath->count() - 1));
    // The row entered was the last one, c, so the folder moves from a to a/c.
    EXPECT_EQ(d.GetFolder(), dir.File("a/c"));
}

// The table through its model: a tagged and an untagged track, a track with a
// format of its own; the length once the list has looked at each source.
TEST_F(TrackListTest, TheTableShowsEachTracksValuesAndItsLength) {
    DialogScript script;
    TFormVantShell w;
    const test::PcmShape shape{16, 2, 44100};
    fs::create_directories(dir.File("in"));
    // Two seconds of sound, 44100 * 2 frames, shown as 0:02 below. The plain file has 63 seconds
    // and shows 1:03, so both the seconds' leading zero and the step over a minute are covered.
    test::MakeTaggedAudioFile(dir.File("in/tagged.flac"), "flac", shape, test::MakePcm(shape, 44100 * 2),
                              {{"ARTIST", "The Band"}, {"ALBUM", "First"}, {"TITLE", "Intro"}, {"TRACKNUMBER", "3"}});
    w.AddTrack(dir.File("in/tagged.flac"));
    w.AddTrack(Wav("in/plain.wav", 44100 * 63));
    TM3UData own("", "", "", "", false, "", "Opus - VBR - complexity 10", "", "", dir.File("in/plain.wav"), false);
    // The same file as in the row above, but with a format of its own. A file may be listed twice,
    // and each row has its own record and its own length.
    w.lbOriginals->Add(dir.File("in/plain.wav"), own);
    // A plain list's line has no record of its file: the line names the row.
    w.lbOriginals->Add(dir.File("in/listed.wav"), TM3UData("", "", "", "", false, "", "", "", "", "", false));
    TM3uListModel& model = *w.lbOriginals->Model();
    // Asks the model as the table would. For the length column this is more than reading: asking
    // for the cell is what makes the list look at the source.
    auto cell = [&](int row, int column, int role = Qt::DisplayRole) { return Ss(model.index(row, column).data(role).toString()); };
    using L = TM3uListBox;
    // Number, title, artist, album, format and state. An untagged track shows its file name as
    // title, the long Opus text is cut to its first word, and rows without a format show that of
    // the output options. The state is empty as no batch has run.
    const std::vector<std::vector<std::string>> expected{
        {"3", "Intro", "The Band", "First", "MP3", ""},
        {"", "plain", "", "", "MP3", ""},
        {"", "plain", "", "", "Opus", ""},
        {"", "listed", "", "", "MP3", ""},
    };
    for (int r = 0; r < 4; ++r) {
        const std::vector<std::string> shown{cell(r, L::colNumber), cell(r, L::colTitle), cell(r, L::colArtist),
                                             cell(r, L::colAlbum), cell(r, L::colFormat), cell(r, L::colState)};
        EXPECT_EQ(shown, expected[static_cast<std::size_t>(r)]) << r;
        EXPECT_EQ(cell(r, L::colSource), w.lbOriginals->GetLine(r));
        EXPECT_EQ(cell(r, L::colTitle, Qt::ToolTipRole), w.lbOriginals->GetLine(r));
    }
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_FALSE(w.lbOriginals->ColumnShown(L::colSource));
    // Not known until the list's thread has looked; asked for by showing the cell.
    EXPECT_EQ(cell(0, L::colLength), "\u2014");
    // The value is thrown away: the call is there to ask for the length of row 1. The check above
    // has already done so for row 0.
    cell(1, L::colLength);
    // Length stays at -1 until the source has been looked at, so zero or more means known. The
    // answer comes from another thread, which is why messages are processed while waiting.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return w.lbOriginals->Length(0) >= 0 && w.lbOriginals->Length(1) >= 0; },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(cell(0, L::colLength), "0:02");
    EXPECT_EQ(cell(1, L::colLength), "1:03");
    // Row 2 lists the same file as row 1, whose length is known by now, yet its own cell was not
    // asked for and it stays unknown.
    EXPECT_EQ(w.lbOriginals->Length(2), -1);  // never shown: never looked at
}

// Waiting, converting with its percent, converted and gone; a damaged file
// fails, says why, and keeps saying it after the batch until its track changes.
TEST_F(TrackListTest, EachRowSaysWhereItsTrackStandsInABatch) {
    DialogScript script;
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    // One track at a time keeps the third one waiting while the first is converted. With more, its
    // state below would depend on timing.
    w.OptionsDialog()->dfnTracksAtOnce->setValue(1);
    const test::PcmShape shape{16, 2, 44100};
    fs::create_directories(dir.File("in"));
    // Thirty seconds of sound give the batch enough work for a percentage between start and end to
    // be caught.
    test::MakeTaggedAudioFile(dir.File("in/long.flac"), "flac", shape, test::MakePcm(shape, 44100 * 30),
                              {{"TITLE", "Long Piece"}, {"ALBUM", "Second"}});
    w.AddTrack(dir.File("in/long.flac"));
    test::WriteFile(dir.File("in/damaged.wav"), "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    w.AddTrack(dir.File("in/damaged.wav"));
    w.AddTrack(Wav("in/short.wav", 4410));
    TM3uListBox& list = *w.lbOriginals;
    w.pbConvertClick();
    // The progress is brought up to date on each pass before it is read. Converting alone is not
    // enough, as the percentage may still be 0 at that point.
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            w.UpdateProgress();
            return list.State(0) == TTrackState::Converting &&
                   list.Model()->index(0, TM3uListBox::colState).data(TM3uListModel::kPercentRole).toInt() > 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(list.State(2), TTrackState::Waiting);
    EXPECT_EQ(list.Model()->index(2, TM3uListBox::colState).data().toString(), QStringLiteral("Waiting"));
    // The progress window names it by its title and album.
    EXPECT_EQ(w.ProgressWindow()->findChild<QLabel*>("lblRunning0")->text(), QStringLiteral("Long Piece \u2014 Second"));
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(120)));
    // Converted tracks leave the list, so the damaged one moves up from row 1 to row 0, and the
    // checks that follow look there.
    ASSERT_EQ(Lines(list), std::vector<std::string>{dir.File("in/damaged.wav")})
        << Ss(list.Model()->index(1, TM3uListBox::colState).data().toString()) << ::testing::PrintToString(test::MessageTexts(script));
    EXPECT_EQ(list.State(0), TTrackState::Failed);
    const std::string state = Ss(list.Model()->index(0, TM3uListBox::colState).data().toString());
    EXPECT_EQ(state.rfind("Failed: ", 0), 0u) << state;
    // The prefix "Failed: " has 8 characters, so more than 10 means that at least three characters
    // of reason follow it.
    EXPECT_GT(state.size(), 10u);
    const std::string tip = Ss(list.Model()->index(0, TM3uListBox::colTitle).data(Qt::ToolTipRole).toString());
    EXPECT_NE(tip.find(state), std::string::npos) << tip;
    // Still said after the batch, until the track is changed.
    QApplication::processEvents();
    // Pending messages are handled first, so that a late update after the batch would have had its
    // chance to clear the state.
    EXPECT_EQ(list.State(0), TTrackState::Failed);
    list.SetItemIndex(0);
    // OK without typing anything is enough to count as a change to the track and to clear its
    // failed state.
    script.OnModalForm = [](TForm& form) { test::Click(dynamic_cast<TFormAudioFileInfo&>(form).pbOK); };
    w.miEditM3UInfo->trigger();
    EXPECT_EQ(list.State(0), TTrackState::None);
}

// Columns chosen from the header's menu and widths dragged are those of the next start.
TEST_F(TrackListTest, TheColumnChoiceAndWidthsSurviveARestart) {
    DialogScript script;
    using L = TM3uListBox;
    {
        // This window lives in a block of its own, so it is closed and destroyed before the second
        // one is built, as with a real restart.
        TFormVantShell w;
        w.show();
        // A right click on the header opens the menu of the columns.
        emit w.lbOriginals->header()->customContextMenuRequested(QPoint(10, 5));
        EXPECT_TRUE(w.lbOriginals->ColumnMenu()->isVisible());
        w.lbOriginals->ColumnMenu()->hide();
        const QList<QAction*> actions = w.lbOriginals->ColumnMenu()->actions();
        // There is one action per column, in the order of the column constants. The count is
        // asserted first because the actions are indexed by those constants below.
        ASSERT_EQ(actions.size(), L::colCount);
        EXPECT_FALSE(actions[L::colSource]->isChecked());
        // Each trigger turns its column round: the source, hidden at first, appears, and the album
        // disappears. One of each kind shows that both directions are remembered.
        actions[L::colSource]->trigger();
        actions[L::colAlbum]->trigger();
        w.lbOriginals->header()->resizeSection(L::colTitle, 333);
        w.lbOriginals->header()->resizeSection(L::colSource, 210);
        EXPECT_TRUE(w.lbOriginals->ColumnShown(L::colSource));
        EXPECT_FALSE(w.lbOriginals->ColumnShown(L::colAlbum));
        w.close();
    }
    TFormVantShell w;
    w.show();
    EXPECT_TRUE(w.lbOriginals->ColumnShown(L::colSource));
    EXPECT_FALSE(w.lbOriginals->ColumnShown(L::colAlbum));
    EXPECT_TRUE(w.lbOriginals->ColumnShown(L::colTitle));
    // The second window has set no widths itself, so 333 and 210 can only come from what the first
    // one left behind.
    EXPECT_EQ(w.lbOriginals->columnWidth(L::colTitle), 333);
    EXPECT_EQ(w.lbOriginals->columnWidth(L::colSource), 210);
    EXPECT_FALSE(w.lbOriginals->ColumnMenu()->actions()[L::colAlbum]->isChecked());
    // The last column shown cannot go.
    for (int c = 0; c < L::colCount; ++c) w.lbOriginals->SetColumnShown(c, false);
    // The loop hides the columns from the first to the last. Once the source is the one column
    // still shown, the request to hide it is refused, so the table cannot end up without a column.
    EXPECT_EQ(w.lbOriginals->VisibleColumnsText(), "source");
}

}  // namespace
}  // namespace vac
