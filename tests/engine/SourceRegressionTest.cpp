// The inputs the fuzz targets of the two source readers found, replayed
// through the same steps: each is read or refused, without a crash, a hang or
// a read past a buffer (which the sanitizer build catches).
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/Replay.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Inputs(const char* folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(VAC_SOURCE_REGRESSION) / folder))
        if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SourceRegressionTest, SoundFileInputsAreReadOrRefused) {
    for (const std::string& path : Inputs("sound")) {
        SCOPED_TRACE(path);
        fuzz::ReplaySoundFile(path);
    }
}

TEST(SourceRegressionTest, WaveFileInputsAreReadOrRefused) {
    for (const std::string& path : Inputs("wave")) {
        SCOPED_TRACE(path);
        fuzz::ReplayWaveFile(path);
    }
}

}  // namespace
}  // namespace vac
