// What a save of the window's settings costs: its sixteen values written in
// one batch (one replace of the file, as the window saves them now) against
// one write per value, into a settings file the size a user's has.
// Usage: bench_settings_save [saves]   (default 20)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/ConfigStore.h"

namespace {

const char* const kNames[] = {"SrcDirectory", "DstDirectory",  "Left",          "Top",
                              "Width",        "Height",        "SessionFile",   "FontColor",
                              "FontName",     "lbOriginals.Font.Style", "lbOriginals.Color", "OutDirectory",
                              "LoadDirectory", "AddDirectory", "SaveDirectory", "miHideToolbar"};

void Save(int round) {
    for (const char* name : kNames)
        vac::WriteRegValue(vac::HKEY_CURRENT_USER, vac::SettingsKey, name,
                           vac::Variant("/home/someone/Music/folder " + std::to_string(round)));
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // Beside the build, not in /tmp: the disk the settings live on is what counts.
    const auto dir = std::filesystem::current_path() / ("vac-settings-bench." + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    {
        // The encoder options, the external definitions and the playlist options a user has.
        vac::TRegWriteBatch batch;
        for (int i = 0; i < 120; ++i)
            vac::WriteRegValue(vac::HKEY_CURRENT_USER, "Software\\Vantle\\Vantle Audio Converter", "Value" + std::to_string(i),
                               vac::Variant(i));
    }
    double perValue = 0, batched = 0;
    for (int round = 0; round < saves; ++round) {
        auto start = std::chrono::steady_clock::now();
        Save(2 * round);
        perValue += Seconds(start);
        start = std::chrono::steady_clock::now();
        {
            vac::TRegWriteBatch batch;
            Save(2 * round + 1);
            batch.Commit();
        }
        batched += Seconds(start);
    }
    std::printf("settings save, one write per value: %.2f ms\n", perValue * 1000 / saves);
    std::printf("settings save, one write in all:    %.2f ms\n", batched * 1000 / saves);
    std::filesystem::remove_all(dir);
    return 0;
}
