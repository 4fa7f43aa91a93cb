// The window program as a person meets it: first session, settings across
// restarts, the tool bar, the first-run question.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/Progress.h"
#include "app/SummaryWindow.h"
#include "support/ui/OutputDestination.h"
#include "ui/Glyphs.h"
#include "encoders/ui/FhgOptions.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/Registry.h"
#include "support/StringFunc.h"
#include "support/ui/VLButton.h"
#include "tags/MPEGAudio.h"

namespace vac {
namespace {

using test::ShellTest;

// Drives TFormVantShell through its own actions, buttons and methods, then checks what a user
// would see and what is left on disk. DialogScript answers message boxes, file dialogs and modal
// forms from a queue or a callback and records which ones opened, so answers are set before the
// step that opens the dialog. MarkInstalled, called before a window is built, keeps the first-run
// question away. Batches and questions run from the event loop, so tests pump it until a condition
// holds or time runs out. A restart is played by destroying one window and building another over
// the same settings.
class MainWindowTest : public ShellTest {};

TEST_F(MainWindowTest, FirstSession) {
    const std::string out = dir.File("out");
    // Lengths far enough apart that the frame ranges checked after the batch do not overlap, so
    // outputs written under each other's names would fail.
    const std::vector<std::size_t> lengths{22050, 30000, 40000};
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        sources.push_back(Wav("music/track" + std::to_string(i + 1) + ".wav", lengths[i], static_cast<unsigned>(i + 1)));

    DialogScript script;
    // Queued before the window exists. Without it the script would answer Yes, and the options and
    // output folder dialogs would open too.
    script.AnswerMessage(mrNo);  // the first-run question
    {
        TFormVantShell w;
        w.show();
        // The question comes from the event loop after show(), not from show() itself, so it has
        // to be waited for.
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !script.messages.empty(); }, std::chrono::seconds(10)));
        EXPECT_NE(script.messages[0].text.find("The program was installed with default options"), std::string::npos);
        EXPECT_EQ(w.size(), QSize(569, 355));
        w.SetOutputFolder(out);

        // The file dialog runs inside the click below, so its answer has to be waiting already.
        script.AnswerFile(sources);
        test::Click(w.pbOPen);
        ASSERT_EQ(Lines(*w.lbOriginals), sources);
        // No format of their own: they follow the output options.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(w.lbOriginals->GetData(i)->GetFormat(), "");
            EXPECT_EQ(w.lbOriginals->GetData(i)->GetEncoder(), "");
        }
        // One recorded title means that a single dialog took all three files.
        EXPECT_EQ(script.fileDialogs, std::vector<std::string>{"Add Audio Files"});

        test::Click(w.pbConvert);
        // Looked at before the wait, while the batch still runs: the two buttons must have changed
        // places by the time the click returns.
        EXPECT_FALSE(w.pbConvert->isEnabled());
        EXPECT_TRUE(w.pbStop->isEnabled());
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(120)));
        // The one message is still the first-run question; the batch itself raised none.
        EXPECT_EQ(test::MessageTexts(script).size(), 1u) << ::testing::PrintToString(test::MessageTexts(script));
        // Converted tracks leave the list, which is also why the second start below finds it
        // empty.
        EXPECT_EQ(w.lbOriginals->Count(), 0);
        EXPECT_TRUE(w.pbConvert->isEnabled());
        EXPECT_FALSE(w.pbStop->isEnabled());
        EXPECT_FALSE(w.ProgressWindow()->isVisible());

        std::vector<std::string> mp3s;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::string mp3 = out + "/track" + std::to_string(i + 1) + ".mp3";
            mp3s.push_back(mp3);
            const auto d = test::DecodeFile(mp3, false);
            // The decoded file is 1089 to 2272 frames longer than its source. For 22050 frames
            // that allows 23139 to 24322; for 30000 it allows 31089 to 32272.
            EXPECT_GE(d.Frames(), lengths[i] + 1105 - 16) << mp3;
            EXPECT_LT(d.Frames(), lengths[i] + 1105 + 1152 + 16) << mp3;
            TMPEGAudio tag;
            tag.SetFileName(mp3);
            EXPECT_TRUE(tag.HasTag()) << mp3;
            EXPECT_EQ(tag.Title(), "track" + std::to_string(i + 1));
        }
        // The playlist must name the tracks in the order of the list, whatever order they finished
        // in.
        EXPECT_EQ(test::PlaylistTracks(out + "/playlist.m3u"), mp3s);
        w.close();
    }
    // The second start: no question, the same folders, the (empty) list.
    {
        TFormVantShell w;
        w.show();
        // A question would need the event loop to appear, so a few rounds are run before checking
        // that none did. The script outlives both windows, so its count still includes the first
        // session's message.
        for (int i = 0; i < 3; ++i) ProcessMessages();
        EXPECT_EQ(script.messages.size(), 1u);
        EXPECT_EQ(w.GetOutputFolder(), out);
        EXPECT_EQ(w.lbOriginals->Count(), 0);
        EXPECT_TRUE(FileExists(w.SessionFile));
        // An empty list is saved as an empty file, not left without one.
        EXPECT_EQ(test::ReadFile(w.SessionFile), "");
    }
}

TEST_F(MainWindowTest, FontPlaylistTagAndExternalCommandsOpenTheirWindows) {
    MarkInstalled();
    DialogScript script;
    TFormVantShell w;
    // The font command: Bold chosen and OK pressed reaches the list and is kept at close.
    script.OnModalForm = [](TForm& f) {
        auto* style = f.findChild<QComboBox*>(QStringLiteral("cbStyles"));
        // A failing ASSERT inside this callback leaves only the callback; the test goes on after
        // the command that opened the form.
        ASSERT_NE(style, nullptr);
        style->setCurrentIndex(1);
        // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the
        // signal is sent by hand for the form to notice the choice.
        emit style->activated(1);
        auto* ok = f.findChild<TVLButton*>(QStringLiteral("pbOK"));
        ASSERT_NE(ok, nullptr);
        ok->click();
    };
    // The form runs modally inside trigger(), so the callback has pressed OK by the time the font
    // is checked.
    w.miFont->trigger();
    EXPECT_TRUE(w.lbOriginals->ListFont().font.bold());
    // The others open and, cancelled, change nothing.
    script.OnModalForm = nullptr;
    // The tag command asks for a file first. With none chosen its window never opens, which is why
    // three forms but one file dialog are expected below.
    script.AnswerFile(std::nullopt);  // no MP3 file chosen for the tag window
    w.miM3UOptions->trigger();
    w.ExternalEncoderDecoder1->trigger();
    w.miId3Tag->trigger();
    EXPECT_TRUE(w.miM3UOptions->isVisible());
    EXPECT_EQ(script.modalForms,
              (std::vector<std::string>{"TFormSelectFont", "TFormM3UOptions", "TFormExtMP3Encoder"}));
    EXPECT_EQ(script.fileDialogs.size(), 1u);
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(MainWindowTest, TheExternalEncoderButtonConvertsTheListAndEmptiesIt) {
    MarkInstalled();
    DialogScript script;
    // Set before the window and declared ahead of it, so the variable is put back only after the
    // window is gone.
    test::ScopedEnv cache{"XDG_CACHE_HOME", dir.File("cache")};
    TFormVantShell w;
    const std::string out = dir.File("ext");
    // The folder is made here because the external program is pointed at it directly through its
    // -o argument.
    std::filesystem::create_directories(out);
    w.SetOutputFolder(out);
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) w.AddTrack(Wav(name, 4410));
    // vantle-encode itself plays the external encoder.
    script.OnModalForm = [&](TForm& form) {
        auto* d = dynamic_cast<TFormExtMP3Encoder*>(&form);
        ASSERT_NE(d, nullptr);
        d->dfsName->setEditText(QStringLiteral("vantle-encode"));
        d->dfsProgram->setEditText(Qs(std::string(VAC_TEST_BIN_DIR) + "/vantle-encode"));
        // $1 is left in the arguments as the place of the source file; the three outputs checked
        // at the end show that it was filled in for each track.
        d->dfsArguments->setEditText(Qs("-o " + out + " $1"));
        d->dfsFileExtension->setEditText(QStringLiteral("mp3"));
        // Pressing OK ends the modal form, which lets the click that opened it return and the
        // conversion begin.
        test::Click(d->pbOK);
    };
    w.pbToExternalEncoder->click();
    // The emptied list is the sign that the external batch is over; only then are the output files
    // looked for.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return w.lbOriginals->Count() == 0; }, std::chrono::seconds(60)));
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) EXPECT_TRUE(FileExists(out + "/" + name)) << name;
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(MainWindowTest, SettingsComeBackAfterARestart) {
    MarkInstalled();
    DialogScript script;
    // Larger than the smallest size the window allows (at least 569 by 210), so the restored
    // geometry can be compared exactly.
    const QRect bounds(40, 30, 700, 420);
    {
        TFormVantShell w;
        w.setGeometry(bounds);
        w.SetOutputFolder(dir.File("out"));
        w.AddFolder = dir.File("add");
        w.LoadFolder = dir.File("load");
        w.SaveFolder = dir.File("save");
        w.DialogFolder = dir.File("dialog");
        TFont font = w.lbOriginals->ListFont();
        font.font.setBold(true);
        font.color = QColor(255, 255, 0);
        w.ApplyListFont(font, QColor(0, 0, 128));
        w.miHideToolbar->setChecked(true);
        // setChecked does not emit triggered, so the command's handler has to be called as well
        // for the tool bar to follow.
        w.miHideToolbarClick();
        EXPECT_FALSE(w.ToolbarShown());
        // Gives the session file a track, so that the list is restored along with the settings.
        w.AddTrack(Wav("a.wav", 100));
        w.close();
    }
    // Never shown: everything checked below must already be loaded when the constructor returns.
    TFormVantShell w;
    EXPECT_EQ(w.geometry(), bounds);
    EXPECT_EQ(w.GetOutputFolder(), dir.File("out"));
    EXPECT_EQ(Ss(w.lblOutputFolder->text()), dir.File("out"));
    EXPECT_EQ(w.AddFolder, dir.File("add"));
    EXPECT_EQ(w.LoadFolder, dir.File("load"));
    EXPECT_EQ(w.SaveFolder, dir.File("save"));
    EXPECT_EQ(w.DialogFolder, dir.File("dialog"));
    EXPECT_TRUE(w.lbOriginals->ListFont().font.bold());
    EXPECT_EQ(w.lbOriginals->ListFont().color, QColor(255, 255, 0));
    EXPECT_EQ(w.lbOriginals->ListColor(), QColor(0, 0, 128));
    EXPECT_TRUE(w.miHideToolbar->isChecked());
    EXPECT_FALSE(w.ToolbarShown());
    EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{dir.File("a.wav")});
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(MainWindowTest, ARestoredWindowStaysOnAVisibleScreen) {
    MarkInstalled();
    // Written before the window is built because the position is read during construction. Left
    // and top are both far outside any screen.
    for (const char* name : {"Left", "Top"}) WriteRegValue(HKEY_CURRENT_USER, SettingsKey, name, Variant(-30000));
    TFormVantShell w;
    bool visible = false;
    // One screen that overlaps the window is enough; the window need not lie wholly inside it.
    for (const QScreen* s : QGuiApplication::screens()) visible = visible || s->availableGeometry().intersects(w.geometry());
    EXPECT_TRUE(visible) << w.geometry().x() << "," << w.geometry().y();
}

TEST_F(MainWindowTest, HideToolbarHidesItWhenChecked) {
    MarkInstalled();
    TFormVantShell w;
    w.show();
    EXPECT_FALSE(w.miHideToolbar->isChecked());
    EXPECT_TRUE(w.ToolbarShown());
    // Unlike setChecked, trigger() flips the check mark and also runs the command, as a click in
    // the menu would.
    w.miHideToolbar->trigger();
    EXPECT_TRUE(w.miHideToolbar->isChecked());
    EXPECT_FALSE(w.ToolbarShown());
    w.miHideToolbar->trigger();
    EXPECT_TRUE(w.ToolbarShown());
    // Anything but "Bold" is a regular font.
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "lbOriginals.Font.Style", Variant("bold"));
    // Loads again into a window that is already open. The value just written differs from the
    // accepted one only in case, so the comparison has to be case sensitive.
    w.LoadSettings();
    EXPECT_FALSE(w.lbOriginals->ListFont().font.bold());
}

TEST_F(MainWindowTest, AnUnreadableSettingsFileDoesNotStopTheStart) {
    const std::string hive = Registry::HiveFile(HKEY_CURRENT_USER);
    // No window has run yet, so the folder of the settings file may not exist and is made first.
    std::filesystem::create_directories(TFileInfo::FolderOf(hive));
    test::WriteFile(hive, std::string("\x01\x02 this is not a settings file [[[", 34));
    DialogScript script;
    script.AnswerMessage(mrNo);
    TFormVantShell w;
    w.show();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !script.messages.empty(); }, std::chrono::seconds(10)));
    // Settings that cannot be read count as none, so this start is treated as the first and asks
    // its question.
    EXPECT_NE(script.messages[0].text.find("installed with default options"), std::string::npos);
    // The value is there although the file began as garbage, so settings could be written again.
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, SettingsKey, "Installed"));
}

TEST_F(MainWindowTest, TheFirstRunQuestionLeadsToTheOptionsAndTheOutputFolder) {
    DialogScript script;  // Yes, then each dialog is cancelled
    TFormVantShell w;
    w.show();
    // The second dialog opens only after the first has closed, so two forms show that cancelling
    // the options does not skip the output folder.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return script.modalForms.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(script.modalForms, (std::vector<std::string>{"TFormFhgOptions", "TFormOutputDestination"}));
}

TEST_F(MainWindowTest, ClosingDuringABatchAsksThenStopsCleanly) {
    MarkInstalled();
    DialogScript script;
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    // 1,764,000 frames, so that the track is still being encoded when the window is asked to
    // close.
    w.AddTrack(Wav("long.wav", 44100 * 40));
    w.pbConvertClick();
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            // The progress list is empty until a track starts, hence the check before p[0].
            // Waiting for done above zero makes the close interrupt work that is under way.
            const auto p = w.Runner().RunningProgress();
            return !p.empty() && p[0].done > 0;
        },
        std::chrono::seconds(30)));
    script.AnswerMessage(mrNo);
    // close() returns false when the window refuses the close event; after No the batch must go on
    // untouched.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.BatchRunning());
    script.AnswerMessage(mrYes);
    // Nothing is pumped between this call and the next check, so the batch must have ended by the
    // time close() returns.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.BatchRunning());
    EXPECT_FALSE(FileExists(dir.File("out/long.mp3")));
    // The list was saved with the track that was not finished.
    TM3uListBox saved;
    // A separate list box reads the file back, so the check is on what was saved and not on what
    // the window still holds.
    saved.LoadFromFile(w.SessionFile);
    EXPECT_EQ(Lines(saved), std::vector<std::string>{dir.File("long.wav")});
}

// Every button, the folder line and the status line stay whole however small
// the window is made: with the tool bar or without, in a larger font too.
TEST_F(MainWindowTest, EveryControlIsWholeAtTheSmallestSize) {
    MarkInstalled();
    // The application font is shared by the whole process, so it is kept here and put back after
    // the loops.
    const QFont normal = QApplication::font();
    // 0 keeps the normal size; 14 tries the larger font.
    for (const int points : {0, 14}) {
        QFont font = normal;
        if (points) font.setPointSize(points);
        QApplication::setFont(font);
        for (const bool toolbar : {true, false}) {
            SCOPED_TRACE(std::to_string(points) + " pt, tool bar " + (toolbar ? "shown" : "hidden"));
            TFormVantShell w;
            w.miHideToolbar->setChecked(!toolbar);
            w.miHideToolbarClick();
            w.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
            // Far below what the layout needs, so the window has to stop at its own minimum.
            w.resize(120, 60);
            for (int i = 0; i < 3; ++i) ProcessMessages();
            EXPECT_GE(w.width(), 569);
            EXPECT_GE(w.height(), 210);
            std::vector<QWidget*> controls{w.lblOutputFolderCaption, w.StatusBar1, w.lbOriginals};
            for (TVLButton* b : w.panelBackground->findChildren<TVLButton*>()) controls.push_back(b);
            for (QToolButton* b : w.tbSpeedButtons->findChildren<QToolButton*>()) controls.push_back(b);
            int checked = 0;
            for (QWidget* c : controls) {
                // Hidden controls, such as the buttons of a hidden tool bar, are passed over. The
                // count keeps the test from succeeding because nothing was visible.
                if (!c->isVisible()) continue;
                ++checked;
                // Mapped into window coordinates because the controls sit in different parents.
                // This check finds a control that runs past the window's edge; the visible region
                // below finds one that is clipped or covered.
                const QRect inWindow(c->mapTo(&w, QPoint(0, 0)), c->size());
                EXPECT_TRUE(w.rect().contains(inWindow)) << Ss(c->objectName());
                EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect()) << Ss(c->objectName());
            }
            EXPECT_GE(checked, toolbar ? 20 : 14);
            // Room given back: the window grows again as asked.
            w.resize(800, 500);
            ProcessMessages();
            EXPECT_EQ(w.size(), QSize(800, 500));
        }
    }
    QApplication::setFont(normal);
}

// In a dark theme the glyphs of the panel and the tool bar stand out on their
// buttons, and the disabled Stop looks unlike the enabled Encode.
TEST_F(MainWindowTest, ThePanelAndToolBarGlyphsShowInADarkTheme) {
    MarkInstalled();
    const QPalette dark = test::DarkPalette();
    // In force before the window is built, so that its icons are made for the dark colours.
    test::ScopedPalette scoped(dark);
    TFormVantShell w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    std::vector<QAbstractButton*> buttons;
    for (TVLButton* b : w.panelBackground->findChildren<TVLButton*>()) buttons.push_back(b);
    for (QToolButton* b : w.tbSpeedButtons->findChildren<QToolButton*>()) buttons.push_back(b);
    ASSERT_GE(buttons.size(), 17u);
    for (QAbstractButton* b : buttons) {
        // A button without an icon has no glyph to measure.
        if (b->icon().isNull()) continue;
        const bool on = b->isEnabled();
        // Each glyph is measured against the face its button has in that state, with a lower
        // contrast limit for disabled ones: 1.3 instead of 3.0.
        const QColor face = dark.color(on ? QPalette::Active : QPalette::Disabled, QPalette::Button);
        const test::GlyphInk ink = test::InkOf(b->icon(), on ? QIcon::Normal : QIcon::Disabled, face, on ? 3.0 : 1.3);
        EXPECT_GE(ink.pixels, 20) << Ss(b->objectName());
        EXPECT_GE(ink.standingOut, 0.8) << Ss(b->objectName());
    }
    // No batch runs, so Stop must be disabled. Its disabled and normal glyphs are then compared
    // over the same face, so only the glyphs can make the difference.
    ASSERT_FALSE(w.pbStop->isEnabled());
    const QColor face = dark.color(QPalette::Button);
    EXPECT_GE(ContrastRatio(test::InkOf(w.pbStop->icon(), QIcon::Disabled, face).mean,
                            test::InkOf(w.pbStop->icon(), QIcon::Normal, face).mean),
              1.4);
}

// After a batch its line stays until the list changes; then the line says
// what the list holds.
TEST_F(MainWindowTest, TheStatusLineSpeaksOfTheListAsItIsAfterABatch) {
    MarkInstalled();
    DialogScript script;
    TFormVantShell w;
    const auto line = [&w] { return Ss(w.StatusBar1->currentMessage()); };
    // The status line follows list changes from the event loop, so it is read only after a few
    // rounds of it.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) ProcessMessages();
    };
    w.SetOutputFolder(dir.File("out"));
    w.AddTrack(Wav("one.wav", 4410, 1));
    w.AddTrack(Wav("two.wav", 4410, 2));
    settle();
    EXPECT_EQ(line(), "2 tracks in the list");
    // Added and encoded at once: the batch's own lines win.
    w.AddTrack(Wav("three.wav", 4410, 3));
    // Started without settling first, so the update still due for the third track must not replace
    // the batch's result.
    ASSERT_TRUE(EncodeAndWait(w));
    settle();
    // rfind with position 0 tests for a prefix; the time that follows it varies from run to run.
    EXPECT_EQ(line().rfind("3 tracks converted in ", 0), 0u) << line();
    w.AddTrack(Wav("four.wav", 4410, 4));
    settle();
    // The batch emptied the list, so the fourth track is counted as one and not four.
    EXPECT_EQ(line(), "1 track in the list");
    w.AddTrack(Wav("five.wav", 4410, 5));
    w.lbOriginals->SetItemIndex(0);
    w.DeleteTrack(0);
    settle();
    EXPECT_EQ(line(), "1 track in the list");
    w.pbRemoveAllClick();
    settle();
    EXPECT_EQ(line(), "The track list is empty");
    // The text function is called directly to check the thousands separator without filling a list
    // with 20,000 tracks.
    EXPECT_EQ(ListStatusText(20000), "20,000 tracks in the list");
}

// Without a focused track the output folder dialog makes up an example, named
// as the chosen format names its files.
TEST_F(MainWindowTest, TheOutputFolderExampleHasTheChosenFormatsExtension) {
    MarkInstalled();
    DialogScript script;
    TFormVantShell w;
    std::string example;
    script.OnModalForm = [&](TForm& f) {
        // Read while the form is open, since the callback is the only point at which the test can
        // reach its label.
        if (auto* d = dynamic_cast<TFormOutputDestination*>(&f)) example = Ss(d->lblExample->text());
    };
    for (const auto& [kind, extension] : {std::pair{TOutputKind::Flac, ".flac"}, std::pair{TOutputKind::Opus, ".opus"},
                                          std::pair{TOutputKind::Mp3, ".mp3"}}) {
        TOutputFormat format;
        format.Kind = kind;
        // Set on the options dialog the window holds, so the folder dialog has to take the format
        // from there each time it opens.
        w.OptionsDialog()->SetOutputFormat(format);
        w.pbSaveFolderClick();
        EXPECT_TRUE(example.ends_with(extension)) << example;
    }
}

// The dialogs the window opens stand over it, those it did not place itself
// too (the external encoder's, before an external batch), and the file
// dialogs have the window as their parent.
TEST_F(MainWindowTest, DialogsOpenOverTheWindow) {
    MarkInstalled();
    DialogScript script;
    TFormVantShell w;
    const QRect room = w.screen()->availableGeometry();
    // Low enough that the tallest of them (Output Options) fits above and below its centre.
    w.setGeometry(room.left() + 60, room.top() + 100, 640, 420);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.AddTrack(Wav("one.wav", 4410));
    std::vector<std::string> away;
    script.OnModalForm = [&](TForm& f) {
        const QPoint centre = QRect(f.pos(), f.size()).center();
        // Centres may differ by up to 4 pixels, across and down together, which leaves room for
        // rounding. Forms further off are named in the failure text.
        if ((centre - w.geometry().center()).manhattanLength() > 4) away.push_back(Ss(f.objectName()));
    };
    std::vector<const QWidget*> parents;
    // Parents are noted while each file dialog is open. Load and the folder command open one each,
    // hence two entries, both this window.
    script.OnFileDialog = [&](QFileDialog& d) { parents.push_back(d.parentWidget()); };
    w.miLoadClick();
    w.pbFolderClick();
    w.pbToExternalEncoderClick();
    w.pbLameOptionsClick();
    w.miFontClick();
    EXPECT_EQ(script.modalForms, (std::vector<std::string>{"TFormExtMP3Encoder", "TFormFhgOptions", "TFormSelectFont"}));
    EXPECT_TRUE(away.empty()) << ::testing::PrintToString(away);
    EXPECT_EQ(parents, (std::vector<const QWidget*>{&w, &w}));
}

// A failed track is named once, under the failures, with its note; the
// folders show whole where the screen has room and cut in the middle where
// it has not, the whole path in the tip.
TEST_F(MainWindowTest, TheSummaryNamesEachFileOnceAndFitsItsFolders) {
    // Wider than the column was, narrower than the room a screen of 800 pixels has.
    const std::string folder = "/home/user/Music/The Harbour Band/Live/";
    TBatchSummary summary;
    summary.total = 3;
    summary.converted = 1;
    summary.failures = {{folder + "03 - Gone.flac", "the file could not be read"},
                        {folder + "04 - Cut.flac", "the source file changed while it was converted"}};
    summary.warnings = {{folder + "03 - Gone.flac", "the album's gain was not written: a track of it failed"},
                        {"The Harbour Band/05 - Year.mp3", "the year \"19x9\" is not a year, so the tag has none"}};
    // "03 - Gone.flac" is in both lists: its warning is joined to its failure after a semicolon
    // and dropped from the warnings, which go from two to one.
    const TBatchSummary once = OneLinePerFile(summary);
    ASSERT_EQ(once.failures.size(), 2u);
    EXPECT_EQ(once.failures[0].text, "the file could not be read; the album's gain was not written: a track of it failed");
    ASSERT_EQ(once.warnings.size(), 1u);
    EXPECT_EQ(once.warnings[0].file, "The Harbour Band/05 - Year.mp3");

    TFormBatchSummary form;
    // The form gets the unmerged summary, so its row counts and copied text show that it does the
    // merging itself.
    form.SetSummary(summary);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.tvFailed->topLevelItemCount(), 2);
    EXPECT_EQ(form.tvWarnings->topLevelItemCount(), 1);
    const std::string copied = SummaryText(form.Summary());
    // The first and last places of the name are the same only if it is not repeated in the copied
    // text.
    EXPECT_EQ(copied.find("03 - Gone.flac"), copied.rfind("03 - Gone.flac")) << copied;
    const QRect room = form.screen()->availableGeometry();
    EXPECT_LE(form.frameGeometry().width(), room.width());
    const int folderText = form.tvFailed->fontMetrics().horizontalAdvance(Qs(folder));
    // Measured in the list's own font, so the column must hold the whole folder whatever font the
    // system uses.
    EXPECT_GE(form.tvFailed->columnWidth(2), folderText);
    form.hide();

    // A folder wider than the screen: the reason keeps its room, the window the screen's.
    std::string deep = "/home/user/Music";
    while (form.tvFailed->fontMetrics().horizontalAdvance(Qs(deep)) < 2 * room.width()) deep += "/A rather long folder name";
    summary.failures = {{deep + "/01.flac", "the file could not be read"}};
    summary.warnings.clear();
    // The same form is filled a second time, so the widths chosen for the first summary must give
    // way to the new one.
    form.SetSummary(summary);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_LE(form.frameGeometry().width(), room.width());
    EXPECT_GE(form.tvFailed->header()->sectionSize(1), 300);
    EXPECT_EQ(Ss(form.tvFailed->topLevelItem(0)->toolTip(2)), deep + "/01.flac");
    form.hide();
}

}  // namespace
}  // namespace vac
