#pragma once
// A fresh user for each test of the window program: own settings folder,
// the build tree's machine settings, and generated wave files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QLabel>

#include "app/LameMP3Encoder.h"
#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "support/ui/VLButton.h"
#include "support/ConfigStore.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/Dialogs.h"

namespace vac::test {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { InitRegistryPaths(); }

    // A wave file of `frames` stereo 44.1 kHz frames.
    std::string Wav(const std::string& name, std::size_t frames, unsigned seed = 1) {
        const std::string path = dir.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteBytes(path, PcmWav({16, 2, 44100}, MakePcm({16, 2, 44100}, frames, seed)));
        return path;
    }

    // The first-run question was answered in an earlier session.
    static void MarkInstalled() { WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true)); }

    // Presses Encode and waits for the batch to end.
    static bool EncodeAndWait(TFormVantShell& w, std::chrono::seconds limit = std::chrono::seconds(120)) {
        w.pbConvertClick();
        return ProcessMessagesUntil([&w] { return !w.BatchRunning(); }, limit);
    }

    static std::vector<std::string> Lines(const TM3uListBox& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.GetLine(i));
        return out;
    }

    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.Path() + "/config"};
    // The build tree's machine settings name the encoder libraries, as an installation's would.
    ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
};

// The track lines of a playlist file (every line that is not a "#" line), as
// paths a player finds: relative lines taken from the playlist's folder.
std::vector<std::string> PlaylistTracks(const std::string& file);

}  // namespace vac::test
