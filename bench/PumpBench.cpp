// Pumps a 4-minute file from a wave source to a wave sink through the
// trigger and reports the speed as a multiple of real time: 44.1 kHz stereo
// straight, the same through the PCM converter (passing it through), and
// 22.05 kHz mono resampled by the converter to 44.1 kHz stereo.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ChainRun.h"
#include "engine/MMACMCvt.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"

using namespace vac;

namespace {

void WriteTestFile(const std::string& path, std::uint32_t rate, unsigned channels, unsigned seconds) {
    const std::uint32_t frames = rate * seconds;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels);
    // Channel c carries a sine of 220 * (c + 2) Hz, so the left is 440 Hz and the right 660 Hz;
    // the peak of 12000 stays well inside 16 bits.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            pcm[channels * i + c] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 220.0 * (c + 2) * i / rate));
    auto fmt = MakePCMFormat(16, channels, rate);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: "WAVE" (4), the fmt chunk (8 + 16), the data chunk's
    // header (8) and the samples. For 240 s of 44.1 kHz stereo that is 36 + 42,336,000 bytes.
    u32(4 + 8 + 16 + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    // Exactly 16 bytes are written, to match the chunk size given just before.
    out.write(reinterpret_cast<const char*>(fmt.get()), 16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), dataBytes);
}

enum class Road { Straight, PassThrough, Resample };

// Seconds the run took, or a negative value when it did not finish.
double Pump(const std::string& in, const std::string& out, Road road) {
    // The chain is linked from the source onwards: src, trigger, the converter unless the road is
    // Straight, then sink. All four are locals, so each call starts with fresh ones.
    TMMWaveFile src, sink;
    TMMTrigger trigger;
    TMMPCMConverter converter;
    trigger.SetBufferSize(2304);
    src.Wave().SetFileName(in);
    trigger.SetInput(&src);
    if (road == Road::Straight) {
        sink.SetInput(&trigger);
    } else {
        ApplyMainWindowSettings(converter);
        // Set after the window's settings are applied, so the road's own choice is the one that
        // stands.
        converter.SetAutoConvert(road == Road::PassThrough);
        converter.SetInput(&trigger);
        sink.SetInput(&converter);
    }
    // The first run finds no output file yet; later runs reuse the same path.
    sink.Wave().SetFileMustExist(false);
    sink.Wave().SetFileName(out);
    return bench::RunChain(trigger);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 240;
    const auto dir = std::filesystem::temp_directory_path() / "vac-pump-bench";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    const std::string mono = (dir / "mono.wav").string();
    WriteTestFile(in, 44100, 2, seconds);
    WriteTestFile(mono, 22050, 1, seconds);

    // input refers to the strings in main, which outlive the loop.
    struct Run {
        const char* what;
        const std::string& input;
        Road road;
    };
    bool ok = true;
    for (const Run& r : {Run{"44.1 kHz stereo, straight", in, Road::Straight},
                         Run{"44.1 kHz stereo, through the converter", in, Road::PassThrough},
                         Run{"22.05 kHz mono resampled to 44.1 kHz stereo", mono, Road::Resample}}) {
        const double secs = Pump(r.input, out, r.road);
        // One failed run makes the exit code 1, yet the remaining roads are still measured.
        ok = ok && secs >= 0;
        // 240 s of audio pumped in 0.5 s prints 480 x.
        std::printf("%-45s %u s of audio in %.3f s: %.0f x real time\n", r.what, seconds, secs, seconds / secs);
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
