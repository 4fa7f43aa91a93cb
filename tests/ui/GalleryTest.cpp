// Renders every window of the program offscreen into <build>/gallery/, so
// each can be looked at without a display.
#include <gtest/gtest.h>

#include <QImage>
#include <QRadioButton>
#include <QTest>

#include "UiTestUtil.h"
#include "app/Progress.h"
#include "app/vlhhctrl.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "encoders/ui/FhgOptions.h"
#include "support/ConfigStore.h"
#include "ui/HelpViewer.h"

namespace vac {
namespace {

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
    THelpViewer& viewer = THelpViewer::Instance();
    for (const auto& [topic, name] : std::vector<std::pair<std::string, std::string>>{
             {"::/welcome.htm", "THelpViewer-welcome"},
             {"::/mp3options.htm", "THelpViewer-mp3options"},
             {"::/not_written.htm", "THelpViewer-missing"}}) {
        TVLHHCtrl::ShowTopic(nullptr, topic);
        Shoot(viewer, name);
    }
}

}  // namespace
}  // namespace vac
