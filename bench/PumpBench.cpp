// Pumps a 4-minute 44.1 kHz stereo file from a wave source to a wave sink
// through the trigger and reports the speed as a multiple of real time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"

using namespace vac;

namespace {

void WriteTestFile(const std::string& path, std::uint32_t rate, unsigned seconds) {
    const std::uint32_t frames = rate * seconds;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        pcm[2 * i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / rate));
        pcm[2 * i + 1] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 660.0 * i / rate));
    }
    auto fmt = MakePCMFormat(16, 2, rate);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    out.write("RIFF", 4);
    u32(4 + 8 + 16 + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    out.write(reinterpret_cast<const char*>(fmt.get()), 16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), dataBytes);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 240;
    const auto dir = std::filesystem::temp_directory_path() / "vac-pump-bench";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    WriteTestFile(in, 44100, seconds);

    TMMWaveFile src, sink;
    TMMTrigger trigger;
    trigger.SetBufferSize(2304);
    src.Wave().SetFileName(in);
    trigger.SetInput(&src);
    sink.SetInput(&trigger);
    sink.Wave().SetFileMustExist(false);
    sink.Wave().SetFileName(out);
    bool closed = false;
    trigger.OnStop = [&](TObject*) { trigger.Close(); };
    trigger.OnClose = [&](TObject*) { closed = true; };

    const auto t0 = std::chrono::steady_clock::now();
    trigger.Start();
    ProcessMessagesUntil([&] { return closed; }, std::chrono::hours(1));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("pumped %u s of 44.1 kHz stereo in %.3f s: %.0f x real time (%zu-byte buffers)\n", seconds, secs,
                seconds / secs, static_cast<std::size_t>(2304));
    std::filesystem::remove_all(dir);
    return closed ? 0 : 1;
}
