// Renders every window of the program offscreen into <build>/gallery/, so
// each can be looked at without a display.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <QRadioButton>
#include <QTest>

#include "UiTestUtil.h"
#include "app/About.h"
#include "app/LameMP3Encoder.h"
#include "app/Progress.h"
#include "app/vlhhctrl.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "encoders/ui/FhgOptions.h"
#include "support/ConfigStore.h"
#include "support/ui/OutputDestination.h"
#include "tags/ui/AudioFileInfo.h"
#include "tracklist/ui/M3UListBox.h"
#include "common/TestUtil.h"
#include "ui/HelpViewer.h"

namespace vac {
namespace {

// Shows the widget, waits until its window is exposed, saves its picture and then reads the PNG
// back from disk, so a file that was written but cannot be decoded also fails. A failed ASSERT
// returns from this function only, and the calling test goes on to its next statement. Hiding the
// widget at the end lets a test shoot the same one again.
void Shoot(QWidget& w, const std::string& name) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const std::string path = test::SaveToGallery(&w, name);
    ASSERT_FALSE(path.empty()) << name;
    const QImage image(QString::fromStdString(path));
    EXPECT_FALSE(image.isNull());
    EXPECT_GE(image.width(), w.minimumSizeHint().width());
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

TEST(GalleryTest, EncoderOptionsDialog) {
    InitRegistryPaths();
    TFormFhgOptions form(nullptr, "Software\\Vantle\\Gallery");
    Shoot(form, "TFormFhgOptions");
    form.rbFraunhofer->setChecked(true);
    TFont font;
    font.color = QColor(0, 255, 0);
    form.ApplyFont(font, Qt::black);
    // Shown by hand and not through Shoot, because the radio button has to be checked after the
    // window is exposed and before the picture is taken, and Shoot offers no step between the two.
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

TEST(GalleryTest, HelpViewer) {
    // One viewer instance serves all three topics, so the size set here holds for each picture.
    // Every round loads its topic first and then lets Shoot show, save and hide the viewer.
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

TEST(GalleryTest, MainWindow) {
    InitRegistryPaths();
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true));
    // Declared before the form and so destroyed after it, which keeps the script alive through the
    // form's whole lifetime.
    DialogScript script;
    TFormVantShell form;
    form.SetOutputFolder("/home/user/Music/Converted");
    for (const char* track : {"/home/user/Music/Live at the Harbour/01 - Opening.wav",
                              "/home/user/Music/Live at the Harbour/02 - Harbour Lights.wav",
                              "/home/user/Music/Live at the Harbour/07 - A rather long song title, recorded live.wav",
                              "/home/user/Recordings/interview-2024-05-11.wav"})
        form.AddTrack(track);
    form.lbOriginals->SetItemIndex(1);
    Shoot(form, "TFormVantShell");
    TFormAbout about(&form);
    // Shoot has already hidden the main form, and a plain child of a hidden parent does not become
    // visible. Qt::Dialog includes the window bit, which makes a widget a top-level window even
    // when it has a parent.
    about.setWindowFlag(Qt::Dialog);
    Shoot(about, "TFormAbout");
}

TEST(GalleryTest, OutputFolderDialog) {
    test::TempDir dir;
    for (const char* sub : {"Albums", "Converted", "Podcasts", "Recordings"})
        std::filesystem::create_directories(dir.File(std::string("Music/") + sub));
    TFormOutputDestination form;
    form.SetFolder(dir.File("Music"));
    Shoot(form, "TFormOutputDestination");
}

TEST(GalleryTest, AudioFileOptionsDialog) {
    DialogScript script;
    TFormAudioFileInfo form;
    TM3UData track("The Harbour Band", "Live at the Harbour", "/home/user/Music/Converted/Live", "", false, "2024",
                   "44100 Hz - Stereo - 128 kbps", "No MP3 Encoder to use", "Rock",
                   "/home/user/Music/Live at the Harbour/02 - Harbour Lights.wav", false);
    // The picture is taken inside this handler, which therefore has to be set before EditRecord
    // opens the form.
    script.OnModalForm = [](TForm& f) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_FALSE(test::SaveToGallery(&f, "TFormAudioFileInfo").empty());
    };
    form.EditRecord(track, false);
    // Replaces the first handler so that the second picture gets its own name; with the old one it
    // would overwrite TFormAudioFileInfo.png.
    script.OnModalForm = [](TForm& f) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_FALSE(test::SaveToGallery(&f, "TFormAudioFileInfo-several").empty());
    };
    form.EditRecord(track, true);
}

}  // namespace
}  // namespace vac
