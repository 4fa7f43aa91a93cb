// Times vantle-encode against the lame command-line encoder on the same
// 4-minute 44.1 kHz stereo WAV at 128 kbit/s CBR and the same quality
// (libmp3lame quality 5, no VBR header frame, no ReplayGain analysis), and
// reports the ratio of their wall times from one run each. Target: at most 1.05.
//
//   bench_encode_vs_lame [--encoder lame|fhg] [SECONDS]
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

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
