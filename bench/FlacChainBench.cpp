// FLAC to MP3 through the program's chain (vantle-encode, one file) against
// the libmp3lame API fed by libsndfile (bench_raw_lame --sndfile), in one
// run: instructions counted by valgrind's callgrind, and the best of three
// wall times of each. Both ratios should be at most 1.05.
//
//   bench_flac_chain [SECONDS]
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using namespace vac::bench;

namespace {

// The benchmarks' test WAV, as 16-bit FLAC.
bool WriteFlac(const std::string& wav, const std::string& flac) {
    // libsndfile wants the format field zero before it opens a file for reading; it then fills in
    // the rate and channels that the output copies.
    SF_INFO in{};
    SNDFILE* src = sf_open(wav.c_str(), SFM_READ, &in);
    if (!src) return false;
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    out.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* dst = sf_open(flac.c_str(), SFM_WRITE, &out);
    // The readf and writef calls count frames, so the block needs room for 4096 frames times the
    // channels.
    std::vector<short> block(4096 * static_cast<std::size_t>(in.channels));
    bool ok = dst != nullptr;
    // Ends at the first read that yields no frames, or with ok false as soon as a write comes up
    // short.
    for (sf_count_t n; ok && (n = sf_readf_short(src, block.data(), 4096)) > 0;) ok = sf_writef_short(dst, block.data(), n) == n;
    sf_close(src);
    // Closing finishes the FLAC stream, so its result counts too. It stands before ok in the
    // condition so that the file is closed even after an earlier failure.
    if (dst) ok = sf_close(dst) == 0 && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 20;
    fs::path bin, dir;
    // Exit code 2 means valgrind is missing; 1 means that a step or a measured run failed.
    if (!PrepareCallgrindRun("vac-flac-chain-bench", bin, dir)) return 2;
    const std::string wav = (dir / "in.wav").string(), flac = (dir / "in.flac").string();
    WriteTestFile(wav, seconds);
    if (!WriteFlac(wav, flac)) {
        std::fprintf(stderr, "cannot write the FLAC file\n");
        return 1;
    }
    const std::vector<std::string> chain = {(bin / "vantle-encode").string(), "-j", "1", "-o", (dir / "out").string(), flac};
    const std::vector<std::string> raw = {(bin / "bench_raw_lame").string(), "--sndfile", flac, (dir / "raw.mp3").string()};
    // Counted in runs of their own, because a program under callgrind is far too slow for its wall
    // time to mean anything.
    const long long chainInstr = Instructions(chain, (dir / "chain.log").string());
    const long long rawInstr = Instructions(raw, (dir / "raw.log").string());
    double chainTime = 1e9, rawTime = 1e9;
    for (int round = 0; round < 5; ++round) {
        // The two commands take turns, so a change in the machine's load tends to touch both. One
        // failure sets both times to -1, which ends the loop and is caught by the check below.
        const double c = Time(chain), r = Time(raw);
        if (c < 0 || r < 0) chainTime = rawTime = -1;
        if (chainTime < 0) break;
        chainTime = std::min(chainTime, c);
        rawTime = std::min(rawTime, r);
    }
    // Comes before the check, so the work folder goes away after a failed run as well.
    fs::remove_all(dir);
    if (chainInstr <= 0 || rawInstr <= 0 || chainTime <= 0 || rawTime <= 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    // Above 1 means the chain costs more: 1.03 is 3 % more instructions than the plain API.
    const double instrRatio = static_cast<double>(chainInstr) / static_cast<double>(rawInstr);
    const double timeRatio = chainTime / rawTime;
    std::printf("%u s of 44.1 kHz stereo FLAC to MP3 at 128 kbit/s\n", seconds);
    std::printf("instructions: chain %lld, libsndfile + libmp3lame %lld, ratio %.4f\n", chainInstr, rawInstr, instrRatio);
    std::printf("wall time (best of 5): chain %.3f s, libsndfile + libmp3lame %.3f s, ratio %.4f\n", chainTime, rawTime,
                timeRatio);
    // The verdict is only printed; the exit code is 0 even when the target is missed.
    std::printf("target: both ratios at most 1.05: %s\n", instrRatio <= 1.05 && timeRatio <= 1.05 ? "met" : "NOT met");
    return 0;
}
