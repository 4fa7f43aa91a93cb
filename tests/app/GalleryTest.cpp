// Renders every window of the program offscreen into <build>/gallery/, so
// each can be looked at without a display.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QToolTip>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "UiTestUtil.h"
#include "app/About.h"
#include "app/ExtCmdProcess.h"
#include "app/LameMP3Encoder.h"
#include "app/Progress.h"
#include "app/SummaryWindow.h"
#include "app/vlhhctrl.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "encoders/OutputFormat.h"
#include "encoders/ui/FhgOptions.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/MainQueue.h"
#include "platform/Registry.h"
#include "support/ConfigStore.h"
#include "common/TaggedAudio.h"
#include "format/PathText.h"
#include "common/TestUtil.h"
#include "support/ui/OutputDestination.h"
#include "support/ui/SelectFont.h"
#include "support/ui/VLButton.h"
#include "tags/ui/AudioFileInfo.h"
#include "tags/Id3v2Write.h"
#include "tags/ui/DataId3Tag.h"
#include "tracklist/ui/M3UListBox.h"
#include "tracklist/ui/M3UOptions.h"
#include "ui/HelpViewer.h"

namespace vac {
namespace {

// Each picture goes through the same steps: show, wait until the window is exposed, save, read the
// file back. An ASSERT that fails in here leaves only this function, so the calling test goes on
// with its next picture. ASSERT needs a function that returns void.
void Shoot(QWidget& w, const std::string& name) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const std::string path = test::SaveToGallery(&w, name);
    ASSERT_FALSE(path.empty()) << name;
    const QImage image(QString::fromStdString(path));
    EXPECT_FALSE(image.isNull());
    // A picture narrower than the minimum size hint would mean a window too small for its own
    // controls.
    EXPECT_GE(image.width(), w.minimumSizeHint().width());
    // Hiding makes the next call for the same widget a real showing again, with its show handling
    // run anew. EncoderOptionsDialog depends on that to change pages.
    w.hide();
}

TEST(GalleryTest, ProgressWindow) {
    TFormProgress form(nullptr, "");
    TFont font;
    font.color = QColor(0, 255, 0);
    form.SetColors(font, Qt::black);
    form.BeginBatch(12);
    form.SetTrack("/home/user/Music/Live at the Harbour/07 - A rather long song title, recorded live.wav", 7, 12);
    form.SetOverall(54);
    form.SetFileProgress(31);
    form.ShowProgress();
    Shoot(form, "TFormProgress");
}

TEST(GalleryTest, ProgressWindowWithThreeRunningTracks) {
    TFormProgress form(nullptr, "");
    TFont font;
    font.color = QColor(0, 255, 0);
    form.SetColors(font, Qt::black);
    // The second argument matches the three running tracks listed below; the test above leaves it
    // out and sets a single current track.
    form.BeginBatch(12, 3);
    // Named by title and album, or by the path below the folder added.
    form.SetRunningTracks({{"/home/user/Music/Live at the Harbour/07 - A rather long song title, recorded live.flac", 64,
                            "A rather long song title, recorded live \u2014 Live at the Harbour"},
                           {"/home/user/Music/Studio Sessions/01 Long Piece 1.flac", 31, "Long Piece 1 \u2014 Studio Sessions"},
                           {"/home/user/Music/Live at the Harbour/09 - Goodnight.ogg", 5, "Live at the Harbour/09 - Goodnight.ogg"}});
    form.SetBatchCounts(6, 12, 3);
    form.SetBatchProgress(57.3, 100, false);
    form.ShowProgress();
    Shoot(form, "TFormProgress-tracks");
    form.EndBatch();
}

TEST(GalleryTest, EncoderOptionsDialog) {
    InitRegistryPaths();
    TFormFhgOptions form(nullptr, "Software\\Vantle\\Gallery");
    Shoot(form, "TFormFhgOptions");
    // Each format's page; the showing restores the stored choice, so it is stored first.
    const struct {
        TOutputKind kind;
        const char* name;
    } pages[] = {{TOutputKind::Opus, "TFormFhgOptions-opus"},
                 {TOutputKind::Vorbis, "TFormFhgOptions-vorbis"},
                 {TOutputKind::Flac, "TFormFhgOptions-flac"},
                 {TOutputKind::Aac, "TFormFhgOptions-aac"},
                 {TOutputKind::Alac, "TFormFhgOptions-alac"}};
    // Taken after the first showing, so it is the laid-out size. Hiding a window does not change
    // its size, and every later page is held against this one.
    const QSize mp3 = form.size();
    for (const auto& p : pages) {
        TOutputFormat f;
        f.Kind = p.kind;
        // Must come before Shoot: the form reads the format under this key as it is shown, so a
        // kind written afterwards would leave the previous page in the picture.
        WriteOutputFormat("Software\\Vantle\\Gallery", f);
        Shoot(form, p.name);
        // One size whatever the format: the pictures are alike in size.
        EXPECT_EQ(form.size(), mp3) << p.name;
        // Reads the file that Shoot has just saved. An image's size is in pixels and a form's in
        // device-independent units, so the two agree at a display scale of 1.
        EXPECT_EQ(QImage(QStringLiteral(VAC_GALLERY_DIR "/%1.png").arg(QString::fromLatin1(p.name))).size(), mp3)
            << p.name;
    }
    // Puts the default format back in place of Alac, the last one of the loop, so that neither the
    // next showing nor a later run starts from it.
    WriteOutputFormat("Software\\Vantle\\Gallery", TOutputFormat{});
    form.rbFraunhofer->setChecked(true);
    TFont font;
    font.color = QColor(0, 255, 0);
    form.ApplyFont(font, Qt::black);
    // Shoot does not fit here, because it shows and saves in one go. The radio button has to be
    // set between the two, after the showing has put the stored choice back.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.rbFraunhofer->setChecked(true);  // the showing restored the stored choice
    ASSERT_FALSE(test::SaveToGallery(&form, "TFormFhgOptions-fraunhofer-colours").empty());
    form.hide();
}

TEST(GalleryTest, MissingCodecWindow) {
    TFormDownloadLameEnc form(nullptr, "The program could not find the lame encoder (" +
                                           TVLConstants::GetWindowsFolder() + "/lame_enc.dll)");
    Shoot(form, "TFormDownloadLameEnc");
}

TEST(GalleryTest, ExternalEncodersDialog) {
    // Encoders stored under this key by an earlier run would otherwise be there for the form,
    // which is given the same key in the next line.
    Registry::DeleteKey(HKEY_CURRENT_USER, "Software\\Vantle\\Gallery External");
    TFormExtMP3Encoder form(nullptr, "Software\\Vantle\\Gallery External");
    form.dfsName->setEditText(QStringLiteral("sox to 22 kHz"));
    form.dfsProgram->setEditText(QStringLiteral("/usr/bin/sox"));
    // sox applies an option to the file named after it, so -r 22050 stands before $2 and sets the
    // rate of the output. That is the 22 kHz of the name, rounded.
    form.dfsArguments->setEditText(QStringLiteral("-S $1 -r 22050 $2"));
    form.rbNormal->setChecked(true);
    Shoot(form, "TFormExtMP3Encoder");
    TFont font;
    font.color = QColor(0, 255, 0);
    form.ApplyFont(font, Qt::black);
    Shoot(form, "TFormExtMP3Encoder-colours");
}

TEST(GalleryTest, ExternalCommandWindow) {
    const std::string command =
        "\"/usr/bin/sox\" -S \"/home/user/Music/Live at the Harbour/07 - A rather long song title.wav\" -r 22050 "
        "\"/home/user/Converted/07 - A rather long song title.wav\" ";
    // A new window for each mode: 2 gives the plain picture and the stopped one, 1 the picture
    // named minimized.
    for (const int mode : {2, 1}) {
        TFormExternalCommandProcress form(nullptr, mode);
        TFont font;
        font.color = QColor(0, 255, 0);
        form.SetColors(font, Qt::black);
        form.SetCommandFile("/home/user/.cache/vantle-audio-converter/commands.txt");
        form.BeginBatch(12);
        form.ShowProgress();
        form.StartTrack(6, 12, "/home/user/Music/Live at the Harbour/07 - A rather long song title.wav", command);
        // Agrees with the 6 of 12 given to StartTrack: half of the batch.
        form.SetOverall(50);
        // Lines in the form sox prints with -S, empty ones included. The figures of the last agree
        // with each other: 81.20 s done and 115.44 s left make 196.64 s, of which 81.20 s is 41.3
        // %, and 81.20 s at 22050 Hz are about 1.79 million samples.
        for (const char* line : {"", "Input File     : '07 - A rather long song title.wav'", "Channels       : 2",
                                 "Sample Rate    : 44100", "", "In:41.3% 00:01:21.20 [00:01:55.44] Out:1.79M"})
            form.AddOutput(line, false);
        Shoot(form, mode == 2 ? "TFormExternalCommandProcress" : "TFormExternalCommandProcress-minimized");
        if (mode == 2) {
            // Only after the running picture is saved, since the end of the track and of the batch
            // change what the window shows. The same window is then shown a second time.
            form.EndTrack(6, 12, false, "The program ended with exit status 2");
            form.FinishBatch(6, 12, true);
            Shoot(form, "TFormExternalCommandProcress-stopped");
        }
    }
}

TEST(GalleryTest, HelpViewer) {
    // One shared viewer serves all three pictures, so its size is set once. ShowTopic changes the
    // page in it, and the picture is taken from this reference.
    THelpViewer& viewer = THelpViewer::Instance();
    viewer.resize(720, 560);
    for (const auto& [topic, name] : std::vector<std::pair<std::string, std::string>>{
             {"::/welcome.htm", "THelpViewer-welcome"},
             {"::/mp3options.htm", "THelpViewer-mp3options"},
             {"::/not_written.htm", "THelpViewer-missing"}}) {
        TVLHHCtrl::ShowTopic(nullptr, topic);
        Shoot(viewer, name);
    }
}

TEST(GalleryTest, TagWindow) {
    test::TempDir dir;
    const std::string path = dir.File("tagged.mp3");
    // Works on a copy because WriteId3v2 below changes the file; the fixture in the source tree
    // has to stay as it is for other tests.
    std::filesystem::copy_file(std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/id3v1_lame.mp3", path);
    TFromDataId3Tag form;
    form.LoadFile(path);
    Shoot(form, "TFromDataId3Tag");
    // A file with an ID3v2 tag: texts longer than ID3v1 holds, in other alphabets.
    TId3v2Update v2;
    // UTF-8 written as hex escapes. An escape swallows every hex digit after it, so the character
    // that follows the last one must not be 0-9 or a-f. Here it is a space, s, g or t; a changed
    // text may need the literal split in two.
    v2.Title = "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80 \xE2\x80\x93 a title longer than thirty characters";
    v2.Artist = "Sigur R\xC3\xB3s";
    v2.Album = "\xC3\x81g\xC3\xA6tis byrjun";
    v2.Genre = "Post-Rock";
    ASSERT_EQ(WriteId3v2(path, v2), 0);
    // The form still shows what it read before the tag was written, so the file has to be loaded
    // again.
    form.LoadFile(path);
    Shoot(form, "TFromDataId3Tag-id3v2");
}

TEST(GalleryTest, FontDialog) {
    TFormSelectFont form(nullptr, "::/fontbackground.htm");
    Shoot(form, "TFormSelectFont");
    TFont font;
    // Starts from the form's own font, so that only the weight and the colours differ from the
    // first picture.
    font.font = form.font();
    font.font.setBold(true);
    font.color = QColor(255, 255, 0);
    form.ShowSettings(font, QColor(0, 0, 128));
    Shoot(form, "TFormSelectFont-yellow-on-navy");
}

TEST(GalleryTest, PlaylistOptionsDialog) {
    TFormM3UOptions form;
    form.SetArtist(true);
    form.SetYear(true);
    Shoot(form, "TFormM3UOptions");
}

// `base` with the windows that stand over it (a tooltip, an open list)
// painted where they are on the screen.
void ShootWithPopups(QWidget& base, const std::vector<QWidget*>& popups, const std::string& name) {
    // The rectangle that holds the window with its frame and all popups, in screen coordinates.
    // The popups have to be top-level windows, because geometry() of a child widget is relative to
    // its parent.
    QRect area = base.frameGeometry();
    for (QWidget* p : popups) area = area.united(p->geometry());
    QPixmap shot(area.size());
    // A new pixmap has undefined content, and the windows need not cover the whole rectangle. What
    // they leave free stays white.
    shot.fill(Qt::white);
    QPainter painter(&shot);
    // grab() gives the window without its frame, so it is placed by geometry() and not by
    // frameGeometry(). With the area starting at (100, 70) and the content at (101, 100), it is
    // drawn at (1, 30), and the strip of the frame stays white.
    painter.drawPixmap(base.geometry().topLeft() - area.topLeft(), base.grab());
    // Drawn after the window, and in the order of the list, so a later popup covers an earlier
    // one.
    for (QWidget* p : popups) painter.drawPixmap(p->geometry().topLeft() - area.topLeft(), p->grab());
    // The painter has to let go of the pixmap before it is saved.
    painter.end();
    // This picture does not go through SaveToGallery, so the folder is made here; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(QStringLiteral(VAC_GALLERY_DIR));
    ASSERT_TRUE(shot.save(QStringLiteral(VAC_GALLERY_DIR "/%1.png").arg(QString::fromStdString(name)), "PNG")) << name;
}

TEST(GalleryTest, MainWindow) {
    InitRegistryPaths();
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true));
    // Declared before the window and therefore destroyed after it, so the script is there for as
    // long as the window is. The other tests with a main window keep this order.
    DialogScript script;
    TFormVantShell form;
    form.SetOutputFolder("/home/user/Music/Converted");
    for (const char* track : {"/home/user/Music/Live at the Harbour/01 - Opening.flac",
                              "/home/user/Music/Live at the Harbour/02 - Harbour Lights.flac",
                              "/home/user/Music/Live at the Harbour/07 - A rather long song title, recorded live.flac",
                              "/home/user/Podcasts/episode-41.mp3", "/home/user/Recordings/interview-2024-05-11.wav"})
        form.AddTrack(track);
    form.lbOriginals->SetItemIndex(1);
    for (int i = 0; i < 3; ++i) ProcessMessages();  // the list's own line first
    // How the last batch went.
    BatchEndCounts last;
    last.total = last.converted = last.atOnce = 2;
    last.elapsed = std::chrono::seconds(2);
    // Set after the messages are processed, or the list's own line would replace it in the status
    // bar.
    form.StatusBar1->showMessage(Qs(BatchEndText(last)));
    Shoot(form, "TFormVantShell");
    // The Decode button's hint, as pointing at it shows it.
    form.show();
    // Shoot has hidden the window. It must be on the screen again before mapToGlobal can give the
    // place where the hint belongs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QToolTip::showText(form.pbDecode->mapToGlobal(QPoint(20, 30)), form.pbDecode->Hint(), form.pbDecode);
    QWidget* tip = nullptr;
    // Qt gives no access to the tooltip's widget, so it is looked for by its class name among the
    // top-level windows until it is visible, for at most 10 seconds. The pointer found is what
    // ShootWithPopups paints.
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            return tip != nullptr;
        },
        std::chrono::seconds(10)));
    ShootWithPopups(form, {tip}, "TFormVantShell-DecodeHint");
    QToolTip::hideText();
    // A focused track with a long folder of its own: the mark stays in sight.
    form.lbOriginals->GetData(2)->SetPath("/home/user/Music/Converted/Live at the Harbour (the complete concert, remastered)");
    form.lbOriginals->SetItemIndex(2);
    Shoot(form, "TFormVantShell-OwnFolder");
    TFormAbout about(&form);
    // A widget with a parent is drawn inside it unless it is flagged as a window, and this parent
    // is hidden by now. The flag comes before the showing, because changing it hides a widget.
    about.setWindowFlag(Qt::Dialog);
    Shoot(about, "TFormAbout");
    // As small as it goes: every control whole.
    form.lbOriginals->SetItemIndex(1);
    form.show();
    // Qt does not go below a window's minimum size, so asking for 10 by 10 gives the smallest size
    // there is. The size is compared once the pending events are handled.
    form.resize(10, 10);
    for (int i = 0; i < 3; ++i) ProcessMessages();
    EXPECT_EQ(form.size(), form.minimumSize());
    ASSERT_FALSE(test::SaveToGallery(&form, "TFormVantShell-minimum").empty());
    form.hide();
}

// A dark desktop theme: the glyphs, the focus on a button, the disabled Stop.
TEST(GalleryTest, MainWindowInADarkTheme) {
    InitRegistryPaths();
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true));
    // In force before any window is built and, being declared first, put back after they are gone.
    test::ScopedPalette dark{test::DarkPalette()};
    DialogScript script;
    TFormVantShell form;
    form.SetOutputFolder("/home/user/Music/Converted");
    for (const char* track : {"/home/user/Music/Live at the Harbour/01 - Opening.flac",
                              "/home/user/Music/Live at the Harbour/02 - Harbour Lights.flac"})
        form.AddTrack(track);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Focus goes to a widget only while its window is active, so the window is activated and
    // waited for first. Tab is given as the reason because styles may draw a focus mark for the
    // keyboard alone.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.pbLameOptions->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i) ProcessMessages();
    // Saved directly, as Shoot would show the window anew and hide it, and the focus set above
    // might not last through that.
    ASSERT_FALSE(test::SaveToGallery(&form, "TFormVantShell-dark").empty());
    TFormFhgOptions& options = *form.OptionsDialog();
    options.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&options));
    ASSERT_FALSE(test::SaveToGallery(&options, "TFormFhgOptions-dark").empty());
    options.hide();
}

// The list as a table: a tagged library (two albums with a file of one name),
// then the same list during a batch, and an empty list's hint.
TEST(GalleryTest, MainWindowTable) {
    InitRegistryPaths();
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true));
    test::TempDir dir;
    const test::PcmShape shape{16, 2, 44100};
    const struct {
        const char* file;
        const char* title;
        const char* album;
        const char* track;
        std::size_t seconds;
    } tracks[] = {
        {"Harbour Band/Live at the Harbour/01 Long Piece 1.flac", "Long Piece 1", "Live at the Harbour", "1", 7},
        {"Harbour Band/Live at the Harbour/02 Harbour Lights.flac", "Harbour Lights", "Live at the Harbour", "2", 4},
        {"Harbour Band/Studio Sessions/01 Long Piece 1.flac", "Long Piece 1", "Studio Sessions", "1", 6},
        {"Harbour Band/Studio Sessions/02 Low Tide.flac", "Low Tide", "Studio Sessions", "2", 3},
    };
    for (const auto& t : tracks) {
        std::filesystem::create_directories(std::filesystem::path(dir.File(t.file)).parent_path());
        // The length is given in samples per channel: 44100 times 7 makes a first track of 7
        // seconds. The four lengths differ, so each row can be told by its own.
        test::MakeTaggedAudioFile(dir.File(t.file), "flac", shape, test::MakePcm(shape, 44100 * t.seconds),
                                  {{"ARTIST", "The Harbour Band"}, {"ALBUM", t.album}, {"TITLE", t.title}, {"TRACKNUMBER", t.track}});
    }
    DialogScript script;
    {
        // In a block of its own, so that this window is gone before the one with the tracks is
        // made.
        TFormVantShell empty;
        empty.SetOutputFolder("/home/user/Music/Converted");
        empty.resize(760, 380);
        Shoot(empty, "TFormVantShell-empty");
    }
    TFormVantShell form;
    form.SetOutputFolder("/home/user/Music/Converted");
    // The folder below the library is passed along too: two of the files are both named 01 Long
    // Piece 1.flac, and only their folders tell them apart.
    for (const auto& t : tracks) form.AddTrack(dir.File(t.file), FolderPart(t.file));
    // The size field after RIFF says 16 bytes, but the text has only 8 more. The file becomes row
    // 4, the one shown as failed below.
    test::WriteFile(dir.File("interview.wav"), "RIFF\x10\0\0\0WAVEjunk");
    form.AddTrack(dir.File("interview.wav"));
    form.resize(760, 380);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.lbOriginals->SetItemIndex(1);
    form.lbOriginals->setFocus();
    // The lengths are not there as soon as the tracks are added, so the picture waits until all of
    // them are, for at most 20 seconds.
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            QApplication::processEvents();
            // Rows 0 to 3 only. Row 4 is interview.wav, which holds no sound to measure, and
            // waiting for its length could use up the whole time.
            for (int i = 0; i < 4; ++i)
                if (form.lbOriginals->Length(i) <= 0) return false;
            return true;
        },
        std::chrono::seconds(20)));
    Shoot(form, "TFormVantShell-table");
    // Two at once, one failed, two waiting.
    form.lbOriginals->SetState(0, TTrackState::Converting, 64);
    form.lbOriginals->SetState(1, TTrackState::Converting, 31);
    form.lbOriginals->SetState(2, TTrackState::Waiting);
    form.lbOriginals->SetState(3, TTrackState::Waiting);
    form.lbOriginals->SetState(4, TTrackState::Failed, 0, "not an audio file the program reads (its RIFF chunk is cut short)");
    form.lbOriginals->SetItemIndex(2);
    Shoot(form, "TFormVantShell-batch");
}

TEST(GalleryTest, AddDialogFilters) {
    InitRegistryPaths();
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true));
    test::TempDir dir;
    // The content is a single letter, as the dialog filters by name. The text file is the one that
    // is not audio.
    for (const char* name : {"01 - Opening.flac", "02 - Harbour Lights.ogg", "03 - Encore.opus", "interview.wav",
                             "demo.aiff", "old single.mp3", "notes.txt"})
        test::WriteFile(dir.File(name), "x");
    DialogScript script;
    TFormVantShell form;
    form.AddFolder = dir.Path();
    // Runs while the dialog is open, inside the pbFolderClick call below, so it has to be set
    // before that call. A failed ASSERT leaves only this lambda.
    script.OnFileDialog = [](QFileDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.resize(760, 460);
        // The object name Qt gives the type list in its own file dialog. A dialog drawn by the
        // desktop has no such child, and the search then gives null.
        auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->showPopup();
        // The view sits in a container that is the real popup window; ShootWithPopups needs that
        // one for its place on the screen.
        QWidget* list = types->view()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        ShootWithPopups(d, {list}, "AddDialog-Filters");
        types->hidePopup();
    };
    // No file is chosen, as if the dialog were cancelled, so nothing is added to the list.
    script.AnswerFile(std::nullopt);
    form.pbFolderClick();
    EXPECT_EQ(script.fileDialogs, std::vector<std::string>{"Add Audio Files"});
}

TEST(GalleryTest, OutputFolderDialog) {
    test::TempDir dir;
    for (const char* sub : {"Albums", "Converted", "Podcasts", "Recordings"})
        std::filesystem::create_directories(dir.File(std::string("Music/") + sub));
    TFormOutputDestination form;
    form.SetFolder(dir.File("Music"));
    Shoot(form, "TFormOutputDestination");
    // A library's pattern, with what it makes of the focused track.
    form.ExampleFor = [](const std::string&) { return std::string("The Harbour Band/Live at the Harbour/02 - Harbour Lights.opus"); };
    form.SetPattern("{artist}/{album}/{track:02} - {title}");
    form.SetExisting(TExistingOutput::Newer);
    Shoot(form, "TFormOutputDestination-pattern");
    // The brace after album is not closed, so the picture shows how the dialog takes a pattern it
    // cannot read.
    form.SetPattern("{artist}/{album");
    Shoot(form, "TFormOutputDestination-bad-pattern");
    // A library by album artist, the disc only where the album has several.
    form.ExampleFor = [](const std::string&) { return std::string("Various Artists/Harbour Nights/2-01 - Intro.opus"); };
    // Here the bracketed part is used: disc 2 and its hyphen come before track 1 padded to two
    // digits, which gives 2-01.
    form.SetPattern("{albumartist}/{album}/[{disc}-]{track:02} - {title}");
    Shoot(form, "TFormOutputDestination-brackets");
    // Kept in step with the sources: the longest choice still fits.
    form.SetExisting(TExistingOutput::Sync);
    Shoot(form, "TFormOutputDestination-sync");
}

// A long pattern's example is elided: the dialog keeps its width, on a screen
// of 1,280 pixels too, and is as narrow as before once the pattern is short again.
TEST(GalleryTest, OutputFolderDialogKeepsItsWidthWithALongPattern) {
    TFormOutputDestination form;
    form.show();
    QApplication::processEvents();
    // Both widths are taken with the dialog laid out and before any long text, and they are what
    // the checks below compare with.
    const int normal = form.width();
    const int hint = form.sizeHint().width();
    std::string longName;
    // 12 times 20 characters make 240, and the pattern holds them twice. With underscores in place
    // of spaces there is nowhere to wrap the text.
    for (int i = 0; i < 12; ++i) longName += "Live_at_the_Harbour_";
    const std::string pattern = "{artist}/" + longName + "/{album} " + longName + "/{track:02} - {title}";
    form.SetPattern(pattern);
    QApplication::processEvents();
    EXPECT_EQ(form.width(), normal);
    // The hint is checked besides the width: a label asking for more room would widen the dialog
    // at its next layout, even if it has not grown yet.
    EXPECT_EQ(form.sizeHint().width(), hint);
    EXPECT_LT(form.minimumSizeHint().width(), 1280);
    EXPECT_NE(Ss(form.lblExample->text()).find(longName), std::string::npos);  // the text stays whole
    Shoot(form, "TFormOutputDestination-long-pattern");
    form.SetPattern("{title}");
    QApplication::processEvents();
    EXPECT_EQ(form.width(), normal);
    EXPECT_EQ(form.sizeHint().width(), hint);
}

TEST(GalleryTest, AudioFileOptionsDialog) {
    DialogScript script;
    TFormAudioFileInfo form;
    TM3UData track("The Harbour Band", "Live at the Harbour", "/home/user/Music/Converted/Live", "", false, "2024",
                   "44100 Hz - Stereo - 128 kbps", "No MP3 Encoder to use", "Rock",
                   "/home/user/Music/Live at the Harbour/02 - Harbour Lights.wav", false);
    // No title of its own: the file name's shows greyed.
    track.SetTrack(2);
    track.SetAlbumArtist("The Harbour Band");
    track.SetDisc(1);
    track.SetDiscTotal(2);
    // A cover the user chose: a small picture made here.
    test::TempDir dir;
    QImage cover(120, 120, QImage::Format_RGB32);
    QPainter painter(&cover);
    // A new QImage is not initialised, so the background covers all of it first. The circle
    // reaches from 22 down to 74 and so ends above the band that starts at 84.
    painter.fillRect(cover.rect(), QColor(20, 60, 110));
    painter.setBrush(QColor(250, 200, 60));
    painter.drawEllipse(QPoint(60, 48), 26, 26);
    painter.fillRect(0, 84, 120, 36, QColor(30, 120, 160));
    painter.end();
    ASSERT_TRUE(cover.save(QString::fromStdString(dir.File("harbour.png"))));
    track.SetCover(TM3UData::TCoverChoice::File, dir.File("harbour.png"));
    // EditRecord shows the form as a modal window, so the picture has to be taken from this
    // handler while the form is open. It is set before the call.
    script.OnModalForm = [](TForm& f) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_FALSE(test::SaveToGallery(&f, "TFormAudioFileInfo").empty());
    };
    form.EditRecord(track, false);
    // Two tracks: the artist and genre they share show, the albums, titles,
    // years and track numbers that differ are empty and their boxes unchecked.
    TM3UData other("The Harbour Band", "Harbour Demos", "/home/user/Music/Converted/Live", "", false, "",
                   "44100 Hz - Stereo - 128 kbps", "No MP3 Encoder to use", "Rock",
                   "/home/user/Music/Demos/03 - Low Tide.wav", false);
    other.SetTitle("Low Tide");
    other.SetTrack(3);
    // Replaces the first handler, so that the second showing is saved under its own name.
    script.OnModalForm = [](TForm& f) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_FALSE(test::SaveToGallery(&f, "TFormAudioFileInfo-several").empty());
    };
    form.EditRecords({&track, &other});
}

TEST(GalleryTest, BatchSummaryWithManyFailures) {
    TBatchSummary summary;
    summary.total = 2000;
    summary.converted = 3;
    const char* reasons[] = {
        "No such file or directory",
        "not an audio file the program reads (the file is no WAV, FLAC, Ogg, Opus, AIFF, MP3, W64, RF64, CAF or AU file)",
        "the source file changed while it was converted",
        "could not write /home/user/Music/Converted/Live/09 - Encore.mp3: the folder /home/user/Music/Converted/Live "
        "was removed while the track was converted",
    };
    // Together with the 3 converted these make up the 2000. Sides alternate, each tape has 20
    // tracks and the four reasons take turns: i = 0 gives Side A/1 - Tape 1.wav, and i = 1996
    // gives Side A/1997 - Tape 100.wav, both with the first reason.
    for (int i = 0; i < 1997; ++i)
        summary.failures.push_back({"/home/user/Music/Old Tapes/Side " + std::string(1, i % 2 ? 'B' : 'A') + "/" +
                                        std::to_string(i + 1) + " - Tape " + std::to_string(i / 20 + 1) + ".wav",
                                    reasons[i % 4]});
    summary.warnings.push_back({"/home/user/Music/Live at the Harbour/02 - Harbour Lights.wav",
                                "the year \"19x9\" is not a year from 1 to 9999, so the tag has none"});
    summary.warnings.push_back({"/home/user/Music/Live at the Harbour/05 - Cut.wav",
                                "the file ends after 57.0 s of the 600.0 s its header promises; what is there is converted"});
    TFormBatchSummary form;
    form.SetSummary(summary);
    Shoot(form, "TFormBatchSummary");
    // With nearly two thousand failures the window must still fit the screen, title bar included,
    // less the room that panels take.
    EXPECT_LE(form.frameGeometry().height(), form.screen()->availableGeometry().height());
}

// A run that kept the folder in step, and the question before it removed anything.
TEST(GalleryTest, KeepInStepSummaryAndRemovals) {
    TBatchSummary summary;
    summary.sync = true;
    summary.total = 3;
    summary.converted = 3;
    summary.moved = 2;
    summary.removed = 1;
    // Not part of the total of 3, which matches the converted files alone. At four digits it also
    // shows the separator in 9,994, which the check below looks for.
    summary.unchanged = 9994;
    TFormBatchSummary form;
    form.SetSummary(summary, "Batch conversion");
    Shoot(form, "TFormBatchSummary-sync");
    EXPECT_NE(Ss(form.lblCounts->text()).find("3 converted, 2 moved, 1 removed, 9,994 unchanged"), std::string::npos);
    // The same window serves as the question: SetFileList takes the place of SetSummary and gives
    // it a title, a text, a heading and the files.
    TFormBatchSummary list;
    list.SetFileList("Keep in step", "The sources of these files are gone:", "Files to remove",
                     {{"/home/user/Music/Converted/The Harbour Band/Demo/01 - Early.opus", "its source is gone"}});
    Shoot(list, "TFormBatchSummary-sync-removals");
}

// Folders long and short: each shown whole where it fits, else cut in the
// middle; a failed track with a note is listed once.
TEST(GalleryTest, BatchSummaryWithLongFolders) {
    TBatchSummary summary;
    summary.total = 4;
    summary.converted = 2;
    const std::string deep = "/home/user/Music/Collections/The Harbour Band/Live at the Harbour (the complete concert, "
                             "remastered 2024)/Disc 2/";
    // The first failure has the same path as the first warning below. The second has a short
    // folder, to be shown whole beside the long one.
    summary.failures = {{deep + "07 - A rather long song title, recorded live.flac", "the file could not be read"},
                        {"/home/user/Podcasts/episode-41.mp3", "the source file changed while it was converted"}};
    summary.warnings = {{deep + "07 - A rather long song title, recorded live.flac",
                         "the album's gain was not written: a track of the album failed"},
                        {"The Harbour Band/Live at the Harbour/02 - Harbour Lights.mp3",
                         "the year \"19x9\" is not a year from 1 to 9999, so the tag has none"}};
    TFormBatchSummary form;
    form.SetSummary(summary);
    Shoot(form, "TFormBatchSummary-long-folders");
    // Two warnings went in, but the first is about the track that failed and is shown with its
    // failure. Only the one for Harbour Lights is left in this list.
    EXPECT_EQ(form.tvWarnings->topLevelItemCount(), 1);
    EXPECT_LE(form.frameGeometry().width(), form.screen()->availableGeometry().width());
}

}  // namespace
}  // namespace vac
