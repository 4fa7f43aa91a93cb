#pragma once
// Runs a program as a real process (no shell) and collects what it printed.
#include <sys/types.h>

#include <chrono>
#include <optional>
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

// Starts a program and goes on; its standard input and output are /dev/null,
// its error output the test's own. Its pid.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& cwd = {});
// Waits until the process ends: its exit status, -(signal) when a signal
// ended it, or nothing when it still ran after `timeout` (it is then killed).
std::optional<int> WaitProcess(pid_t pid, std::chrono::milliseconds timeout);
// Whether a process has ended, reaped or not (a zombie counts as ended).
bool Gone(pid_t pid);

}  // namespace vac::test
