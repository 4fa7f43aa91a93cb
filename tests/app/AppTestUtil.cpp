#include "AppTestUtil.h"

#include <sstream>

namespace vac::test {

std::vector<std::string> PlaylistTracks(const std::string& file) {
    std::vector<std::string> out;
    if (!FileExists(file)) return out;
    std::istringstream in(ReadFile(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

}  // namespace vac::test
