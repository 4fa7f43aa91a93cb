#pragma once
// Runs a program as a real process (no shell) and collects what it printed.
#include <string>
#include <vector>

namespace vac::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is the program's path. `cwd` empty keeps the current folder.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = {});

}  // namespace vac::test
