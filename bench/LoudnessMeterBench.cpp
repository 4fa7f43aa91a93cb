// The loudness meter alone, against libebur128 fed the same samples: ns per
// sample (one channel's), best of several runs, for each input kind and a
// few layouts. Usage: bench_loudness_meter [seconds [runs]] (30 s, 5 runs).
#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchUtil.h"
#include "encoders/Loudness.h"

using namespace vac;

namespace {

constexpr std::size_t kChunk = 4096;  // frames handed over at a time, as a sink does

// Calls run() the given number of times and keeps the shortest wall time, so a pause in one run
// doesn't count. With no runs it would return the 1e9 start value, which is why main raises the
// count to at least 1.
template <class F>
double Best(int runs, F run) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    struct TLayout {
        unsigned channels;
        std::uint32_t rate;
    };
    const TLayout layouts[] = {{1, 44100}, {2, 44100}, {2, 192000}, {6, 48000}};
    double sink = 0;  // keeps the work from being dropped
    std::printf("%-22s %12s %12s %12s %12s\n", "layout", "int16 ns", "int24 ns", "float ns", "libebur128");
    for (const TLayout& l : layouts) {
        // Frames count one sample per channel together, n counts single samples: 30 s of 44.1 kHz
        // stereo is 1,323,000 frames and 2,646,000 samples.
        const auto frames = static_cast<std::size_t>(seconds * l.rate);
        const std::size_t n = frames * l.channels;
        std::vector<std::int16_t> s16(n);
        std::vector<std::int32_t> s32(n);
        std::vector<float> f32(n);
        std::uint32_t x = 1;
        for (std::size_t i = 0; i < n; ++i) {
            // Unsigned arithmetic wraps at 32 bits, and x starts at 1 for each layout, so the
            // noise repeats from run to run. The first x is 1015568748; its top 24 bits over 2^24
            // give about 0.236, which adds about -0.013 to the sine.
            x = x * 1664525u + 1013904223u;
            // The integer division gives the frame's index, so the channels of a frame share the
            // sine's phase and differ only in noise. The peak stays below 0.525, so the integer
            // conversions below can't overflow.
            const double v = 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / l.channels) / l.rate) +
                             0.05 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5);
            s16[i] = static_cast<std::int16_t>(std::lround(v * 32767));
            // Scaled to 24 bits within a 32-bit integer, which the 24 passed to Add below has to
            // match.
            s32[i] = static_cast<std::int32_t>(std::lround(v * 8388607));
            f32[i] = static_cast<float>(v);
        }
        auto ours = [&](auto feed) {
            return Best(runs, [&] {
                TLoudnessMeter m(l.channels, l.rate);
                // The offset counts frames, and the last block is shorter: 1,323,000 frames make
                // 322 full blocks and one of 4088.
                for (std::size_t at = 0; at < frames; at += kChunk) feed(m, at, std::min(kChunk, frames - at));
                m.End();
                sink += m.Loudness().value_or(0);
            });
        };
        const double t16 =
            ours([&](TLoudnessMeter& m, std::size_t at, std::size_t k) { m.Add(&s16[at * l.channels], k); });
        const double t24 =
            ours([&](TLoudnessMeter& m, std::size_t at, std::size_t k) { m.Add(&s32[at * l.channels], k, 24); });
        const double tf =
            ours([&](TLoudnessMeter& m, std::size_t at, std::size_t k) { m.Add(&f32[at * l.channels], k); });
        // Creating and destroying the state is timed here too, as the meter's construction is
        // above, and the blocks have the same size.
        const double tr = Best(runs, [&] {
            ebur128_state* st = ebur128_init(l.channels, l.rate, EBUR128_MODE_I);
            for (std::size_t at = 0; at < frames; at += kChunk)
                ebur128_add_frames_float(st, &f32[at * l.channels], std::min(kChunk, frames - at));
            double lufs = 0;
            ebur128_loudness_global(st, &lufs);
            sink += lufs;
            ebur128_destroy(&st);
        });
        char name[32];
        std::snprintf(name, sizeof name, "%u ch %u Hz", l.channels, l.rate);
        // Turns seconds per run into nanoseconds per single sample: at 2,646,000 samples, a run of
        // 0.01 s prints as about 3.78.
        const double per = 1e9 / static_cast<double>(n);
        std::printf("%-22s %12.3f %12.3f %12.3f %12.3f\n", name, t16 * per, t24 * per, tf * per, tr * per);
    }
    // Reading the sum here makes the measured results count as used; the exact value compared with
    // is arbitrary.
    return sink == 12345.678 ? 1 : 0;
}
