// vantle-encode writing Opus, Ogg Vorbis and FLAC against the formats' own
// command-line encoders at the same settings, on the same WAV file (60 s of
// 44.1 kHz stereo by default): instructions under callgrind (repeatable) and
// the wall time of one run each. The ratios are what the program's chain and
// writers cost over the encoders alone; the aim is at most 1.05 each.
//
//   bench_formats_vs_tools [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
    fs::path bin, dir;
    if (!PrepareCallgrindRun("vac-formats-bench", bin, dir)) return 2;
    const std::string in = (dir / "in.wav").string();
    WriteTestFile(in, seconds);
    const std::string vantle = (bin / "vantle-encode").string(), out = (dir / "out").string();
    const struct {
        const char* name;
        std::vector<std::string> ours, theirs;
    } runs[] = {
        {"Opus 128 kbit/s", {vantle, "-j", "1", "--format", "opus", "-b", "128", "-o", out, in},
         {"/usr/bin/opusenc", "--quiet", "--bitrate", "128", in, (dir / "ref.opus").string()}},
        {"Ogg Vorbis q5", {vantle, "-j", "1", "--format", "vorbis", "--quality", "5", "-o", out, in},
         {"/usr/bin/oggenc", "--quiet", "-q", "5", "-o", (dir / "ref.ogg").string(), in}},
        {"FLAC level 5", {vantle, "-j", "1", "--format", "flac", "--level", "5", "-o", out, in},
         {"/usr/bin/flac", "--silent", "-f", "-5", "-o", (dir / "ref.flac").string(), in}},
        // Ours always verifies (decodes each frame again as it is written), so
        // the fair pair is the tool with its own check on.
        {"FLAC 5, verified", {vantle, "-j", "1", "--format", "flac", "--level", "5", "-o", out, in},
         {"/usr/bin/flac", "--silent", "-f", "-5", "--verify", "-o", (dir / "ref.flac").string(), in}},
    };
    int failed = 0;
    std::printf("%u s of 44.1 kHz stereo, 16-bit\n", seconds);
    for (const auto& r : runs) {
        const long long ours = Instructions(r.ours, (dir / "ours.log").string());
        const long long theirs = Instructions(r.theirs, (dir / "theirs.log").string());
        const double oursTime = Time(r.ours), theirsTime = Time(r.theirs);
        if (ours <= 0 || theirs <= 0 || oursTime < 0 || theirsTime < 0) {
            std::fprintf(stderr, "%s: a run failed (is the command-line encoder installed?)\n", r.name);
            failed = 1;
            continue;
        }
        std::printf("%-16s instructions %lld vs %lld, ratio %.4f; wall %.3f s vs %.3f s, ratio %.3f\n", r.name, ours,
                    theirs, static_cast<double>(ours) / static_cast<double>(theirs), oursTime, theirsTime,
                    oursTime / theirsTime);
    }
    fs::remove_all(dir);
    return failed;
}
