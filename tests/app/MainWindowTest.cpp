// The window program as a person meets it: first session, settings across
// restarts, the tool bar, the first-run question.
#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/Progress.h"
#include "encoders/ui/FhgOptions.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/Registry.h"
#include "support/StringFunc.h"
#include "support/ui/VLButton.h"
#include "tags/MPEGAudio.h"

namespace vac {
namespace {

using test::ShellTest;

class MainWindowTest : public ShellTest {};

TEST_F(MainWindowTest, FirstSession) {
    const std::string out = dir.File("out");
    const std::vector<std::size_t> lengths{22050, 30000, 40000};
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        sources.push_back(Wav("music/track" + std::to_string(i + 1) + ".wav", lengths[i], static_cast<unsigned>(i + 1)));

    DialogScript script;
    script.AnswerMessage(mrNo);  // the first-run question
    {
        TFormVantShell w;
        w.show();
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !script.messages.empty(); }, std::chrono::seconds(10)));
        EXPECT_NE(script.messages[0].text.find("The program was installed with default options"), std::string::npos);
        EXPECT_EQ(w.size(), QSize(569, 355));
        w.SetOutputFolder(out);

        script.AnswerFile(sources);
        test::Click(w.pbOPen);
        ASSERT_EQ(Lines(*w.lbOriginals), sources);
        // No format of their own: they follow the output options.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(w.lbOriginals->GetData(i)->GetFormat(), "");
            EXPECT_EQ(w.lbOriginals->GetData(i)->GetEncoder(), "");
        }
        EXPECT_EQ(script.fileDialogs, std::vector<std::string>{"Add Audio Files"});

        test::Click(w.pbConvert);
        EXPECT_FALSE(w.pbConvert->isEnabled());
        EXPECT_TRUE(w.pbStop->isEnabled());
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.BatchRunning(); }, std::chrono::seconds(120)));
        EXPECT_EQ(test::MessageTexts(script).size(), 1u) << ::testing::PrintToString(test::MessageTexts(script));
        EXPECT_EQ(w.lbOriginals->Count(), 0);
        EXPECT_TRUE(w.pbConvert->isEnabled());
        EXPECT_FALSE(w.pbStop->isEnabled());
        EXPECT_FALSE(w.ProgressWindow()->isVisible());

        std::vector<std::string> mp3s;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::string mp3 = out + "/track" + std::to_string(i + 1) + ".mp3";
            mp3s.push_back(mp3);
            const auto d = test::DecodeFile(mp3, false);
            EXPECT_GE(d.Frames(), lengths[i] + 1105 - 16) << mp3;
            EXPECT_LT(d.Frames(), lengths[i] + 1105 + 1152 + 16) << mp3;
            TMPEGAudio tag;
            tag.SetFileName(mp3);
            EXPECT_TRUE(tag.HasTag()) << mp3;
            EXPECT_EQ(tag.Title(), "track" + std::to_string(i + 1));
        }
        EXPECT_EQ(test::PlaylistTracks(out + "/playlist.m3u"), mp3s);
        w.close();
    }
    // The second start: no question, the same folders, the (empty) list.
    {
        TFormVantShell w;
        w.show();
        for (int i = 0; i < 3; ++i) ProcessMessages();
        EXPECT_EQ(script.messages.size(), 1u);
        EXPECT_EQ(w.GetOutputFolder(), out);
        EXPECT_EQ(w.lbOriginals->Count(), 0);
        EXPECT_TRUE(FileExists(w.SessionFile));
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
        ASSERT_NE(style, nullptr);
        style->setCurrentIndex(1);
        emit style->activated(1);
        auto* ok = f.findChild<TVLButton*>(QStringLiteral("pbOK"));
        ASSERT_NE(ok, nullptr);
        ok->click();
    };
    w.miFont->trigger();
    EXPECT_TRUE(w.lbOriginals->ListFont().font.bold());
    // The others open and, cancelled, change nothing.
    script.OnModalForm = nullptr;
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
    test::ScopedEnv cache{"XDG_CACHE_HOME", dir.File("cache")};
    TFormVantShell w;
    const std::string out = dir.File("ext");
    std::filesystem::create_directories(out);
    w.SetOutputFolder(out);
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) w.AddTrack(Wav(name, 4410));
    // vantle-encode itself plays the external encoder.
    script.OnModalForm = [&](TForm& form) {
        auto* d = dynamic_cast<TFormExtMP3Encoder*>(&form);
        ASSERT_NE(d, nullptr);
        d->dfsName->setEditText(QStringLiteral("vantle-encode"));
        d->dfsProgram->setEditText(Qs(std::string(VAC_TEST_BIN_DIR) + "/vantle-encode"));
        d->dfsArguments->setEditText(Qs("-o " + out + " $1"));
        d->dfsFileExtension->setEditText(QStringLiteral("mp3"));
        test::Click(d->pbOK);
    };
    w.pbToExternalEncoder->click();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return w.lbOriginals->Count() == 0; }, std::chrono::seconds(60)));
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) EXPECT_TRUE(FileExists(out + "/" + name)) << name;
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(MainWindowTest, SettingsComeBackAfterARestart) {
    MarkInstalled();
    DialogScript script;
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
        w.miHideToolbarClick();
        EXPECT_FALSE(w.ToolbarShown());
        w.AddTrack(Wav("a.wav", 100));
        w.close();
    }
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
    for (const char* name : {"Left", "Top"}) WriteRegValue(HKEY_CURRENT_USER, SettingsKey, name, Variant(-30000));
    TFormVantShell w;
    bool visible = false;
    for (const QScreen* s : QGuiApplication::screens()) visible = visible || s->availableGeometry().intersects(w.geometry());
    EXPECT_TRUE(visible) << w.geometry().x() << "," << w.geometry().y();
}

TEST_F(MainWindowTest, HideToolbarHidesItWhenChecked) {
    MarkInstalled();
    TFormVantShell w;
    w.show();
    EXPECT_FALSE(w.miHideToolbar->isChecked());
    EXPECT_TRUE(w.ToolbarShown());
    w.miHideToolbar->trigger();
    EXPECT_TRUE(w.miHideToolbar->isChecked());
    EXPECT_FALSE(w.ToolbarShown());
    w.miHideToolbar->trigger();
    EXPECT_TRUE(w.ToolbarShown());
    // Anything but "Bold" is a regular font.
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "lbOriginals.Font.Style", Variant("bold"));
    w.LoadSettings();
    EXPECT_FALSE(w.lbOriginals->ListFont().font.bold());
}

TEST_F(MainWindowTest, AnUnreadableSettingsFileDoesNotStopTheStart) {
    const std::string hive = Registry::HiveFile(HKEY_CURRENT_USER);
    std::filesystem::create_directories(TFileInfo::FolderOf(hive));
    test::WriteFile(hive, std::string("\x01\x02 this is not a settings file [[[", 34));
    DialogScript script;
    script.AnswerMessage(mrNo);
    TFormVantShell w;
    w.show();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !script.messages.empty(); }, std::chrono::seconds(10)));
    EXPECT_NE(script.messages[0].text.find("installed with default options"), std::string::npos);
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, SettingsKey, "Installed"));
}

TEST_F(MainWindowTest, TheFirstRunQuestionLeadsToTheOptionsAndTheOutputFolder) {
    DialogScript script;  // Yes, then each dialog is cancelled
    TFormVantShell w;
    w.show();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return script.modalForms.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(script.modalForms, (std::vector<std::string>{"TFormFhgOptions", "TFormOutputDestination"}));
}

TEST_F(MainWindowTest, ClosingDuringABatchAsksThenStopsCleanly) {
    MarkInstalled();
    DialogScript script;
    TFormVantShell w;
    w.SetOutputFolder(dir.File("out"));
    w.AddTrack(Wav("long.wav", 44100 * 40));
    w.pbConvertClick();
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            const auto p = w.Runner().RunningProgress();
            return !p.empty() && p[0].done > 0;
        },
        std::chrono::seconds(30)));
    script.AnswerMessage(mrNo);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.BatchRunning());
    script.AnswerMessage(mrYes);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.BatchRunning());
    EXPECT_FALSE(FileExists(dir.File("out/long.mp3")));
    // The list was saved with the track that was not finished.
    TM3uListBox saved;
    saved.LoadFromFile(w.SessionFile);
    EXPECT_EQ(Lines(saved), std::vector<std::string>{dir.File("long.wav")});
}

}  // namespace
}  // namespace vac
