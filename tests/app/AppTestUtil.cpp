#include "AppTestUtil.h"

#include <filesystem>
#include <sstream>

namespace vac::test {

std::vector<std::string> PlaylistTracks(const std::string& file) {
    std::vector<std::string> out;
    if (!FileExists(file)) return out;
    std::istringstream in(ReadFile(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // A relative line is relative to the playlist's folder, as a player reads it.
        if (line[0] != '/') line = std::filesystem::path(file).parent_path().string() + "/" + line;
        out.push_back(std::filesystem::path(line).lexically_normal().string());
    }
    return out;
}

}  // namespace vac::test
