// What the tags cost a batch: vantle-encode -j 1 on four 60-second 44.1 kHz
// stereo files with every tag value given, against the same with
// --no-id3v2. The tags go out with the stream, so the two should take the
// same time: the median of five paired runs' wall-time ratios (target: within
// 1 %, at most 1.01).
//
//   bench_stream_tags [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
    const std::string vantle = (fs::read_symlink("/proc/self/exe").parent_path() / "vantle-encode").string();
    // A folder of its own: several benchmarks may run on one machine.
    std::string pattern = (fs::temp_directory_path() / "vac-stream-tags-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back((dir / ("t" + std::to_string(i) + ".wav")).string());
        WriteTestFile(files.back(), seconds);
    }
    auto run = [&](bool id3v2) {
        std::vector<std::string> args = {vantle,   "-j",       "1",           "-o",      (dir / "out").string(),
                                         "--artist", "Artist",  "--album",     "Album",   "--year",
                                         "2020",     "--genre", "Rock",        "--comment", "A comment"};
        if (!id3v2) args.push_back("--no-id3v2");
        args.insert(args.end(), files.begin(), files.end());
        return Time(args);
    };
    run(true);  // the files into the page cache, the libraries loaded once
    std::vector<double> ratios, tagged, plain;
    for (int round = 0; round < 5; ++round) {
        // Alternating which goes first keeps a drift of the machine out of the ratio.
        const bool taggedFirst = round % 2 == 0;
        const double a = run(taggedFirst);
        const double b = run(!taggedFirst);
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "a run failed\n");
            fs::remove_all(dir);
            return 1;
        }
        tagged.push_back(taggedFirst ? a : b);
        plain.push_back(taggedFirst ? b : a);
        ratios.push_back(tagged.back() / plain.back());
    }
    fs::remove_all(dir);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ratio = median(ratios);
    std::printf("4 files of %u s, -j 1: with ID3v2 and ID3v1 %.3f s, --no-id3v2 %.3f s (medians of 5); "
                "median ratio %.4f (target <= 1.01) %s\n",
                seconds, median(tagged), median(plain), ratio, ratio <= 1.01 ? "ok" : "OVER");
    return 0;
}
