// What ReplayGain costs each writer: vantle-encode over the same small album
// (FLAC sources with an album tag, 44.1 kHz stereo) with --replaygain off,
// track and album, in turns within one run: the processor time of the child
// (user + sys, best of the runs; user alone beside it, as the rewrite of a
// file's tags costs mostly sys) and, with --instructions, its instructions
// under callgrind on a shorter album; both as ratios to "off". The aim is
// at most 1.03 for every writer.
//
//   bench_replaygain_cost [TRACKS [SECONDS [RUNS]]] [--instructions]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

namespace {

struct TCpu {
    double user = -1, sys = 0;
};

// The processor seconds of one run of a command; user -1 when it failed.
TCpu ProcessorTime(const std::vector<std::string>& argv) {
    const TimedRun t = RunTimed(argv);
    if (t.wall < 0) return {};
    return {t.user, t.sys};
}

// `tracks` FLAC files of `seconds` each, one album, in `dir`.
std::vector<std::string> MakeAlbum(const fs::path& dir, unsigned tracks, unsigned seconds) {
    fs::create_directories(dir);
    const std::string wav = (dir / "tone.wav").string();
    WriteTestFile(wav, seconds);
    std::vector<std::string> files;
    for (unsigned t = 1; t <= tracks; ++t) {
        const std::string flac = (dir / ("track" + std::to_string(t) + ".flac")).string();
        // Each track a little louder than the last, so the album's gain differs from theirs.
        const std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav,
                                            "-af", "volume=" + std::to_string(0.5 + 0.1 * t), "-metadata",
                                            "album=Cost", "-metadata", "track=" + std::to_string(t), flac};
        if (Time(argv) < 0) return {};
        files.push_back(flac);
    }
    fs::remove(wav);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    bool instructions = false;
    std::vector<unsigned> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--instructions") == 0) instructions = true;
        else numbers.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    }
    const unsigned tracks = numbers.size() > 0 ? numbers[0] : 4, seconds = numbers.size() > 1 ? numbers[1] : 30;
    const int runs = numbers.size() > 2 ? static_cast<int>(numbers[2]) : 5;
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path dir = fs::temp_directory_path() / ("vac-replaygain-cost-" + std::to_string(::getpid()));
    const std::vector<std::string> album = MakeAlbum(dir / "src", tracks, seconds);
    if (album.empty()) {
        std::fprintf(stderr, "cannot make the sources (is ffmpeg installed?)\n");
        return 2;
    }
    const std::vector<std::string> shortAlbum =
        instructions ? MakeAlbum(dir / "short", 2, 5) : std::vector<std::string>{};
    const char* const modes[] = {"off", "track", "album"};
    const struct {
        const char* name;
        std::vector<std::string> options;
    } writers[] = {
        {"MP3 192 kbit/s", {"--format", "mp3", "-b", "192"}},
        {"Opus 128 kbit/s", {"--format", "opus", "-b", "128"}},
        {"Vorbis q5", {"--format", "vorbis", "--quality", "5"}},
        {"FLAC level 5", {"--format", "flac", "--level", "5"}},
        {"AAC 192 kbit/s", {"--format", "aac", "-b", "192"}},
        {"ALAC", {"--format", "alac"}},
    };
    auto command = [&](const std::vector<std::string>& options, const char* mode, const std::vector<std::string>& in) {
        std::vector<std::string> argv{(bin / "vantle-encode").string(), "-j", "1", "--replaygain", mode, "-o",
                                      (dir / "out" / mode).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), in.begin(), in.end());
        return argv;
    };
    int failed = 0;
    std::printf("%u tracks of %u s, 44.1 kHz stereo FLAC; best of %d, in turns\n", tracks, seconds, runs);
    std::printf("%-16s %9s %9s %9s %7s %7s %7s %7s", "writer", "off s", "track s", "album s", "track", "album",
                "user t", "user a");
    if (instructions) std::printf(" %8s %8s", "instr t", "instr a");
    std::printf("\n");
    for (const auto& w : writers) {
        double best[3] = {1e9, 1e9, 1e9}, user[3] = {1e9, 1e9, 1e9};
        for (int r = 0; r < runs; ++r)
            for (int m = 0; m < 3; ++m) {
                fs::remove_all(dir / "out");
                const TCpu cpu = ProcessorTime(command(w.options, modes[m], album));
                if (cpu.user < 0) {
                    failed = 1;
                    continue;
                }
                best[m] = std::min(best[m], cpu.user + cpu.sys);
                user[m] = std::min(user[m], cpu.user);
            }
        std::printf("%-16s %9.3f %9.3f %9.3f %7.3f %7.3f %7.3f %7.3f", w.name, best[0], best[1], best[2],
                    best[1] / best[0], best[2] / best[0], user[1] / user[0], user[2] / user[0]);
        if (instructions) {
            long long counted[3];
            for (int m = 0; m < 3; ++m) {
                fs::remove_all(dir / "out");
                counted[m] = Instructions(command(w.options, modes[m], shortAlbum), (dir / "callgrind.log").string());
                if (counted[m] <= 0) failed = 1;
            }
            std::printf(" %8.4f %8.4f", static_cast<double>(counted[1]) / static_cast<double>(counted[0]),
                        static_cast<double>(counted[2]) / static_cast<double>(counted[0]));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return failed;
}
