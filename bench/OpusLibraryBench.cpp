// A library of short tracks to Opus, four at once: vantle-encode with
// ReplayGain off and with its default (album), against opusenc over the
// same files through xargs -P4, alternating in one run, best of the rounds:
// wall time, processor time (children included), cores busy, and the ratio
// of each run's wall time to opusenc's (target: at most 1.0).
//
//   bench_opus_library [TRACKS] [ROUNDS] [JOBS]
//
// The library: folders of ten tracks (an album each), 5 to 10 s of 44.1 kHz
// stereo, every fifth track FLAC with album tags, the rest WAV. With
// VAC_BENCH_KEEP set, the library stays in the temp folder for a profiler.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

namespace {

struct Run {
    double wall = -1, cpu = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Wall and processor time (user and system, of the command and what it
// waited for) of one run, its standard input from `input`.
Run Measure(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/tmp/vac-opus-library-bench.log", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.wall = wall;
    run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string jobs = argc > 3 ? argv[3] : "4";
    if (tracks < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_opus_library [TRACKS] [ROUNDS] [JOBS]\n");
        return 2;
    }
    const std::string vantle = (fs::read_symlink("/proc/self/exe").parent_path() / "vantle-encode").string();
    const fs::path dir = fs::temp_directory_path() / "vac-opus-library-bench";
    const fs::path library = dir / "library", out = dir / "out", list = dir / "opusenc.list";
    fs::remove_all(dir);
    fs::create_directories(library);

    // The sources, and for opusenc each one's output beside its album's folder in `out`.
    std::vector<std::pair<std::string, std::string>> files;
    double audioSeconds = 0;
    for (int i = 0; i < tracks; ++i) {
        const std::string album = "album" + std::to_string(i / 10 + 1);
        const std::string name = "track" + std::to_string(i % 10 + 1);
        fs::create_directories(library / album);
        const unsigned seconds = 5 + static_cast<unsigned>(i * 7 % 6);
        audioSeconds += seconds;
        const fs::path wav = library / album / (name + ".wav");
        WriteTestFile(wav.string(), seconds);
        fs::path source = wav;
        if (i % 5 == 0) {
            source = library / album / (name + ".flac");
            if (Time({"/usr/bin/flac", "-s", "-f", "--delete-input-file", "-T", "ARTIST=Bench", "-T", "ALBUM=" + album,
                      "-T", "TRACKNUMBER=" + std::to_string(i % 10 + 1), "-o", source.string(), wav.string()}) < 0) {
                std::fprintf(stderr, "flac failed (apt-get install flac)\n");
                return 1;
            }
        }
        files.emplace_back(source.string(), (out / album / (name + ".opus")).string());
    }
    {
        std::ofstream l(list, std::ios::binary);
        for (const auto& [from, to] : files) l << from << '\0' << to << '\0';
    }

    const std::vector<std::string> ours = {vantle, "-j", jobs, "--format", "opus", "-b", "128", "-r", library.string(),
                                           "--pattern", "{folder}/{name}", "-o", out.string()};
    auto vantleRun = [&](const char* gain) {
        std::vector<std::string> args = ours;
        if (gain) args.insert(args.end(), {"--replaygain", gain});
        return Measure(args);
    };
    auto opusencRun = [&] {
        // Its output folders are there before, as vantle-encode makes its own inside its time.
        for (int i = 0; i < tracks; i += 10) fs::create_directories(fs::path(files[static_cast<std::size_t>(i)].second).parent_path());
        return Measure({"/usr/bin/xargs", "-0", "-n", "2", "-P", jobs, "/usr/bin/opusenc", "--quiet", "--bitrate", "128"},
                       list.string());
    };
    const char* names[] = {"vantle-encode, ReplayGain off", "vantle-encode, default (album)", "xargs opusenc"};
    Run best[3];
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 3; ++which) {
            fs::remove_all(out);
            const Run r = which == 0 ? vantleRun("off") : which == 1 ? vantleRun(nullptr) : opusencRun();
            if (r.wall < 0) {
                std::fprintf(stderr, "%s failed (see /tmp/vac-opus-library-bench.log)\n", names[which]);
                return 1;
            }
            if (best[which].wall < 0 || r.wall < best[which].wall) best[which] = r;
        }
    }
    if (!std::getenv("VAC_BENCH_KEEP")) fs::remove_all(dir);
    std::printf("%d tracks (%.0f s of 44.1 kHz stereo, 1 in 5 FLAC) to Opus 128 kbit/s, -j %s, best of %d:\n", tracks,
                audioSeconds, jobs.c_str(), rounds);
    for (int which = 0; which < 3; ++which)
        std::printf("  %-32s wall %7.3f s  cpu %7.3f s  cores %.2f  wall ratio %.3f  cpu ratio %.3f\n", names[which],
                    best[which].wall, best[which].cpu, best[which].cpu / best[which].wall, best[which].wall / best[2].wall,
                    best[which].cpu / best[2].cpu);
    std::printf("target: wall ratio at most 1.0: off %s, default %s\n", best[0].wall <= best[2].wall ? "ok" : "OVER",
                best[1].wall <= best[2].wall ? "ok" : "OVER");
    return 0;
}
