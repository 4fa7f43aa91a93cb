// Instructions of a one-file vantle-encode run against bench_raw_lame, the
// libmp3lame API alone, on the same 20-second WAV, counted by valgrind's
// callgrind (repeatable, unlike seconds on a shared machine). The ratio is
// what the program's chain, file handling, header frame and tagging cost on
// top of the encoder; it must stay at most 1.02.
//
//   bench_instructions [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 20;
    fs::path bin, dir;
    if (!PrepareCallgrindRun("vac-instructions-bench", bin, dir)) return 2;
    const std::string in = (dir / "in.wav").string();
    WriteTestFile(in, seconds);
    const long long vantle = Instructions({(bin / "vantle-encode").string(), "-j", "1", "-o", (dir / "out").string(), in},
                                          (dir / "vantle.log").string());
    const long long raw = Instructions({(bin / "bench_raw_lame").string(), in, (dir / "raw.mp3").string()},
                                       (dir / "raw.log").string());
    fs::remove_all(dir);
    if (vantle <= 0 || raw <= 0) {
        std::fprintf(stderr, "a run failed (vantle-encode %lld, raw %lld instructions)\n", vantle, raw);
        return 1;
    }
    std::printf("%u s of 44.1 kHz stereo at 128 kbit/s: vantle-encode %lld instructions, libmp3lame alone %lld, "
                "ratio %.4f\n",
                seconds, vantle, raw, static_cast<double>(vantle) / static_cast<double>(raw));
    return 0;
}
