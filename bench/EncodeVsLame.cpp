// Times vantle-encode against the lame command-line encoder on the same
// 4-minute 44.1 kHz stereo WAV at 128 kbit/s CBR and the same quality
// (libmp3lame quality 5, no VBR header frame, no ReplayGain analysis), and
// reports the ratio of their wall times from one run each. Target: at most 1.05.
//
//   bench_encode_vs_lame [--encoder lame|fhg] [SECONDS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Something like music: a few drifting tones over quiet noise.
void WriteTestFile(const std::string& path, unsigned seconds) {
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

// Wall time of one run of a command, in seconds; negative when it failed.
double Time(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string encoder = "lame";
    unsigned seconds = 240;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--encoder") == 0 && i + 1 < argc)
            encoder = argv[++i];
        else
            seconds = static_cast<unsigned>(std::atoi(argv[i]));
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string vantle = (self.parent_path() / "vantle-encode").string();
    const std::string lame = "/usr/bin/lame";
    if (!fs::exists(lame)) {
        std::fprintf(stderr, "the lame command-line encoder is not installed (apt-get install lame)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / "vac-encode-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string in = (dir / "in.wav").string();
    WriteTestFile(in, seconds);

    const double tVantle = Time({vantle, "--encoder", encoder, "-b", "128", "--quality", "normal", "-o",
                                 (dir / "vantle").string(), in});
    const double tLame = Time({lame, "--silent", "--cbr", "-b", "128", "-q", "5", "-t", "--noreplaygain", in,
                               (dir / "lame.mp3").string()});
    fs::remove_all(dir);
    if (tVantle < 0 || tLame < 0) {
        std::fprintf(stderr, "a run failed (vantle-encode %.3f s, lame %.3f s)\n", tVantle, tLame);
        return 1;
    }
    const double ratio = tVantle / tLame;
    std::printf("%u s of 44.1 kHz stereo at 128 kbit/s: vantle-encode --encoder %s %.3f s, lame %.3f s, ratio %.3f "
                "(target <= 1.05) %s\n",
                seconds, encoder.c_str(), tVantle, tLame, ratio, ratio <= 1.05 ? "ok" : "OVER");
    return 0;
}
