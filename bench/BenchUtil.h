#pragma once
// What the benchmarks share: a test WAV like music and timed child processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace vac::bench {

// Something like music: a few drifting tones over quiet noise.
inline void WriteTestFile(const std::string& path, unsigned seconds) {
    const std::uint32_t rate = 44100, frames = rate * seconds;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double base = 220.0 * (1.0 + 0.5 * std::sin(2 * M_PI * t / 17.0));
        for (int c = 0; c < 2; ++c) {
            const double v = 5000 * std::sin(2 * M_PI * base * (c + 1) * t) + 3000 * std::sin(2 * M_PI * base * 2.5 * t) +
                             noise(rng);
            pcm[2 * i + static_cast<std::size_t>(c)] = static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, v)));
        }
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), dataBytes);
}

// One run of a command: its wall time (negative when it failed) and the
// processor time of its process and its threads, in seconds.
struct TimedRun {
    double wall = -1, user = 0, sys = 0;
    double Cpu() const { return user + sys; }
};
inline TimedRun RunTimed(const std::vector<std::string>& argv, const char* errorFile = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    TimedRun run;
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    run.sys = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    return run;
}

// Wall time of one run of a command, in seconds; negative when it failed.
inline double Time(const std::vector<std::string>& argv, const char* errorFile = "/dev/null") {
    return RunTimed(argv, errorFile).wall;
}

// For the callgrind benchmarks: the folder of this executable (where the
// programs measured live) and a fresh work folder, or false when valgrind
// is missing.
inline bool PrepareCallgrindRun(const char* name, std::filesystem::path& bin, std::filesystem::path& dir) {
    if (!std::filesystem::exists("/usr/bin/valgrind")) {
        std::fprintf(stderr, "valgrind is not installed (apt-get install valgrind)\n");
        return false;
    }
    bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return true;
}

// Instructions of a command under valgrind's callgrind, or -1; what the
// command writes to standard error goes to `log`.
inline long long Instructions(std::vector<std::string> argv, const std::string& log) {
    argv.insert(argv.begin(), {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"});
    if (Time(argv, log.c_str()) < 0) return -1;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("Collected : ");
        if (at != std::string::npos) return std::atoll(line.c_str() + at + 12);
    }
    return -1;
}

// The instructions of each thread of a command under callgrind, the main
// thread first, or nothing; its profiles go to `outPrefix`-NN, what it writes
// to standard error to `log`.
inline std::vector<long long> ThreadInstructions(std::vector<std::string> argv, const std::string& log,
                                                 const std::string& outPrefix) {
    argv.insert(argv.begin(), {"/usr/bin/valgrind", "--tool=callgrind", "--separate-threads=yes",
                               "--callgrind-out-file=" + outPrefix});
    if (Time(argv, log.c_str()) < 0) return {};
    std::vector<long long> threads;
    for (int n = 1;; ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%02d", n);
        std::ifstream in(outPrefix + suffix);
        if (!in) break;
        long long total = -1;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0) total = std::atoll(line.c_str() + line.find(' ') + 1);
        if (total < 0) return {};
        threads.push_back(total);
    }
    return threads;
}

}  // namespace vac::bench
