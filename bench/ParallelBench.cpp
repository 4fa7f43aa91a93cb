// vantle-encode -j 2 against -j 1 on four 60-second 44.1 kHz stereo files:
// the median of three paired runs' wall-time ratios (target on 2 cores: at
// most 0.6).
//
//   bench_parallel [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
    // vantle-encode is looked for next to this program, through the link to the running
    // executable, so the working directory doesn't matter.
    const std::string vantle = (fs::read_symlink("/proc/self/exe").parent_path() / "vantle-encode").string();
    const fs::path dir = fs::temp_directory_path() / "vac-parallel-bench";
    // The folder's name is the same on every run, so whatever an earlier run left is cleared
    // before new files are written.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back((dir / ("t" + std::to_string(i) + ".wav")).string());
        WriteTestFile(files.back(), seconds);
    }
    auto run = [&](const char* jobs) {
        std::vector<std::string> args = {vantle, "-j", jobs, "-o", (dir / "out").string()};
        args.insert(args.end(), files.begin(), files.end());
        return Time(args);
    };
    std::vector<double> ratios;
    double one = 0, two = 0;
    for (int round = 0; round < 3; ++round) {
        one = run("1");
        two = run("2");
        // A time of zero or less counts as a failed run, which also keeps the division below
        // valid.
        if (one <= 0 || two <= 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        // Each ratio pairs two runs of the same round: 10 s and 5.5 s give 0.55.
        ratios.push_back(two / one);
    }
    fs::remove_all(dir);
    std::sort(ratios.begin(), ratios.end());
    // After sorting, the middle of three is ratios[1]; the times come from the last round, so
    // dividing them may give another figure. OVER leaves the exit code at 0.
    std::printf("4 files of %u s: -j 1 %.3f s, -j 2 %.3f s (last round); median ratio -j 2 / -j 1 %.3f "
                "(target <= 0.6 on 2 cores) %s\n",
                seconds, one, two, ratios[1], ratios[1] <= 0.6 ? "ok" : "OVER");
    return 0;
}
