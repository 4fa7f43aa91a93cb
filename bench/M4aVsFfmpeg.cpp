// The AAC (192 kbit/s) and Apple Lossless writers against ffmpeg's own
// command on the same WAV file (60 s of 44.1 kHz stereo by default): the
// best of three wall times and, where valgrind is installed, the
// instructions under callgrind of one run each, as a ratio ours/ffmpeg
// (target: at most 1.05). Usage:
//   bench_m4a_vs_ffmpeg [SECONDS] [--no-callgrind]
//   bench_m4a_vs_ffmpeg --encode aac|alac IN OUT   (one encode, for the measures)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "BenchUtil.h"
#include "ChainRun.h"
#include "encoders/M4aSink.h"

using namespace vac;

namespace {

// The child side of the benchmark: one encode, with its result as the exit status. A kind other
// than "alac" is encoded as AAC, and the sink's constructor and its settings are given the same
// kind.
int EncodeOne(const char* kind, const std::string& in, const std::string& out) {
    TMMM4aSink sink(std::strcmp(kind, "alac") == 0 ? TOutputKind::Alac : TOutputKind::Aac);
    TOutputFormat f;
    f.Kind = std::strcmp(kind, "alac") == 0 ? TOutputKind::Alac : TOutputKind::Aac;
    f.AacBitrate = 192;
    sink.ApplySettings(f);
    return bench::EncodeWav(sink, in, out) >= 0 ? 0 : 1;
}

// Shortest of three runs of a command. A single failed run makes the whole result -1, so a time is
// reported only when all three succeeded; the -1 in best means no run is in yet.
double Best(const std::vector<std::string>& argv) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const double s = bench::Time(argv);
        if (s < 0) return -1;
        best = best < 0 ? s : std::min(best, s);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the option loop, which would take "--encode" and the paths for numbers of
    // seconds.
    if (argc == 5 && std::strcmp(argv[1], "--encode") == 0) return EncodeOne(argv[2], argv[3], argv[4]);
    unsigned seconds = 60;
    bool callgrind = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-callgrind") == 0) callgrind = false;
        else seconds = static_cast<unsigned>(std::atoi(argv[i]));
    }
    std::filesystem::path bin, dir;
    // The helper fills in bin and dir for a callgrind run. When it reports failure, the benchmark
    // goes on with wall times alone, and the block below sets both paths instead.
    if (callgrind && !bench::PrepareCallgrindRun("vac-m4a-bench", bin, dir)) callgrind = false;
    if (!callgrind) {
        bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        dir = std::filesystem::temp_directory_path() / "vac-m4a-bench";
        std::filesystem::create_directories(dir);
    }
    // The benchmark starts its own program again for our encodes, so both sides are measured as a
    // whole process, start-up included, reading the same WAV file.
    const std::string self = (bin / "bench_m4a_vs_ffmpeg").string(), in = (dir / "in.wav").string();
    bench::WriteTestFile(in, seconds);
    struct Case {
        const char* name;
        const char* kind;
        std::vector<std::string> ffmpegCodec;
    };
    bool ok = true;
    for (const Case& c : {Case{"AAC 192 kbit/s", "aac", {"-c:a", "aac", "-b:a", "192k"}}, Case{"Apple Lossless", "alac", {"-c:a", "alac"}}}) {
        const std::string ours = (dir / "ours.m4a").string(), theirs = (dir / "theirs.m4a").string();
        const std::vector<std::string> us = {self, "--encode", c.kind, in, ours};
        // The output of the run before is still there, so -y is needed for ffmpeg to overwrite it,
        // and -nostdin keeps it from reading the terminal.
        std::vector<std::string> them = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in};
        them.insert(them.end(), c.ffmpegCodec.begin(), c.ffmpegCodec.end());
        them.push_back(theirs);
        // All three of our runs come first, then ffmpeg's three, not in turns.
        const double a = Best(us), b = Best(them);
        ok = ok && a > 0 && b > 0;
        // The ratio is ours over ffmpeg's, so 0.95 s against 1.00 s prints 0.950 and less than 1
        // means we were faster. A file's size is asked for only after its runs succeeded, as
        // file_size throws when the file is missing.
        std::printf("%-16s wall: ours %.3f s, ffmpeg %.3f s, ratio %.3f; sizes %ju / %ju bytes\n", c.name, a, b, a / b,
                    static_cast<std::uintmax_t>(a > 0 ? std::filesystem::file_size(ours) : 0),
                    static_cast<std::uintmax_t>(b > 0 ? std::filesystem::file_size(theirs) : 0));
        if (callgrind) {
            // The same two commands as for the wall times, run once each, with a log file of their
            // own; a count of zero or less marks the benchmark as failed.
            const long long x = bench::Instructions(us, (dir / "ours.log").string());
            const long long y = bench::Instructions(them, (dir / "theirs.log").string());
            ok = ok && x > 0 && y > 0;
            std::printf("%-16s instructions: ours %lld, ffmpeg %lld, ratio %.3f\n", c.name, x, y,
                        static_cast<double>(x) / static_cast<double>(y));
        }
        // Shows each codec's results as soon as they are there, even when the output goes to a
        // pipe or file.
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
