// A first run over a library of many short files: vantle-encode over N WAV
// files of half a second (distinct files, one folder) into an empty output
// folder, with -j 1, 4 and 8 (or the ones given), alternating in each round.
// For each: the wall time, the processor time (user + system of the whole
// process), the cores kept busy (processor time / wall time, target: at
// least 80 % of -j) and the time against -j 1. With --strace, one more run at
// the highest -j under strace: the bytes read from the sources against their
// sizes (target: at most 1.05). With --against PROGRAM, the same runs of
// another build of vantle-encode in each round, for a before and after.
//
//   bench_first_run [--files N] [--seconds S] [--format mp3|opus] [--rounds R]
//                   [-j J]... [--strace] [--against PROGRAM]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

namespace {

struct Run {
    double wall = -1;
    double cpu = 0;  // user + system, seconds
};

// One run of a command with the processor time of its process and its threads.
Run Timed(const std::vector<std::string>& argv) {
    const TimedRun t = RunTimed(argv);
    Run r;
    if (t.wall < 0) return r;
    r.wall = t.wall;
    r.cpu = t.Cpu();
    return r;
}

// The bytes that read() and pread64() returned from files below `sources`,
// over strace's files `prefix`.*, one per thread.
long long BytesReadBelow(const fs::path& traceFolder, const std::string& sources) {
    long long total = 0;
    for (const auto& e : fs::directory_iterator(traceFolder)) {
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            const bool read = line.rfind("read(", 0) == 0 || line.rfind("pread64(", 0) == 0;
            if (!read) continue;
            const std::size_t open = line.find('<');
            if (open == std::string::npos || line.compare(open + 1, sources.size(), sources) != 0) continue;
            const std::size_t eq = line.rfind(" = ");
            if (eq == std::string::npos) continue;
            total += std::max(0LL, std::atoll(line.c_str() + eq + 3));
        }
    }
    return total;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000, rounds = 3;
    double seconds = 0.5;
    std::string format = "mp3", against;
    std::vector<int> jobs;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--files" && more) files = std::atoi(argv[++i]);
        else if (a == "--seconds" && more) seconds = std::atof(argv[++i]);
        else if (a == "--format" && more) format = argv[++i];
        else if (a == "--rounds" && more) rounds = std::atoi(argv[++i]);
        else if (a == "-j" && more) jobs.push_back(std::atoi(argv[++i]));
        else if (a == "--against" && more) against = argv[++i];
        else if (a == "--strace") trace = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (jobs.empty()) jobs = {1, 4, 8};
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path dir = fs::temp_directory_path() / "vac-first-run-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    // One file written, the others copies of it with their own bytes: each is a file of its own on the disk.
    const fs::path first = dir / "in" / "t00000.wav";
    WriteTestFile(first.string(), 1);
    {
        // Cut to the length asked for (the header's sizes with it).
        std::fstream f(first, std::ios::in | std::ios::out | std::ios::binary);
        const std::uint32_t data = static_cast<std::uint32_t>(44100 * seconds) * 4, riff = 36 + data;
        f.seekp(4);
        f.write(reinterpret_cast<const char*>(&riff), 4);
        f.seekp(40);
        f.write(reinterpret_cast<const char*>(&data), 4);
        f.close();
        fs::resize_file(first, 44 + data);
    }
    std::vector<std::string> sources{first.string()};
    std::uintmax_t sourceBytes = fs::file_size(first);
    for (int i = 1; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t%05d.wav", i);
        const fs::path p = dir / "in" / name;
        fs::copy_file(first, p);
        // A sample of its own, so no two sources are the same bytes.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(44);
        const std::int16_t s = static_cast<std::int16_t>(i);
        f.write(reinterpret_cast<const char*>(&s), 2);
        sources.push_back(p.string());
        sourceBytes += fs::file_size(p);
    }
    const auto command = [&](const std::string& program, int j) {
        fs::remove_all(dir / "out");
        std::vector<std::string> a = {program, "-j", std::to_string(j), "-o", (dir / "out").string()};
        if (format != "mp3") a.insert(a.end(), {"--format", format});
        a.insert(a.end(), sources.begin(), sources.end());
        return a;
    };
    std::vector<std::string> programs{(bin / "vantle-encode").string()};
    if (!against.empty()) programs.push_back(against);
    std::map<std::pair<std::size_t, int>, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round)
        for (const int j : jobs)
            for (std::size_t p = 0; p < programs.size(); ++p) {
                const Run r = Timed(command(programs[p], j));
                if (r.wall < 0) {
                    std::fprintf(stderr, "a run of %s with -j %d failed\n", programs[p].c_str(), j);
                    return 1;
                }
                runs[{p, j}].push_back(r);
            }
    std::printf("%d files of %.2f s to %s, a first run (medians of %d rounds, alternating)\n", files, seconds,
                format.c_str(), rounds);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("%s:\n", programs[p].c_str());
        double one = 0;
        for (const int j : jobs) {
            std::vector<double> wall, cpu, busy;
            for (const Run& r : runs[{p, j}]) {
                wall.push_back(r.wall);
                cpu.push_back(r.cpu);
                busy.push_back(r.cpu / r.wall);
            }
            if (j == 1) one = Median(wall);
            const double cores = Median(busy);
            std::printf("  -j %2d: wall %7.3f s, processor %7.3f s, cores busy %5.2f = %3.0f %% of -j (target >= 80 %%) %s",
                        j, Median(wall), Median(cpu), cores, 100 * cores / j, cores >= 0.8 * j ? "ok" : "UNDER");
            if (one > 0) std::printf(", time against -j 1: %.3f", Median(wall) / one);
            std::printf("\n");
        }
    }
    if (trace) {
        if (!fs::exists("/usr/bin/strace")) {
            std::fprintf(stderr, "strace is not installed (apt-get install strace)\n");
            return 2;
        }
        const int j = *std::max_element(jobs.begin(), jobs.end());
        for (const std::string& program : programs) {
            const fs::path traces = dir / "trace";
            fs::remove_all(traces);
            fs::create_directories(traces);
            std::vector<std::string> a = {"/usr/bin/strace", "-ff", "-y", "-e", "trace=read,pread64", "-o",
                                          (traces / "t").string()};
            const std::vector<std::string> run = command(program, j);
            a.insert(a.end(), run.begin(), run.end());
            if (Time(a) < 0) {
                std::fprintf(stderr, "the run under strace failed\n");
                return 1;
            }
            const long long read = BytesReadBelow(traces, (dir / "in").string() + "/");
            const double ratio = static_cast<double>(read) / static_cast<double>(sourceBytes);
            std::printf("%s, -j %d under strace: %lld bytes read of %ju bytes of sources: %.3f (target <= 1.05) %s\n",
                        program.c_str(), j, read, sourceBytes, ratio, ratio <= 1.05 ? "ok" : "OVER");
        }
    }
    fs::remove_all(dir);
    return 0;
}
