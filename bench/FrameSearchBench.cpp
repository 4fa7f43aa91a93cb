// How fast the frame search gets through a large file that holds no MPEG
// audio (the worst case: every byte is looked at).
// Usage: bench_frame_search [MiB]   (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/MainQueue.h"
#include "tags/MPEGAudio.h"

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 64;
    const std::string path = (std::filesystem::temp_directory_path() / "vac-frame-search.bin").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string block(1 << 20, 'a');
        for (long i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // A message that re-posts itself counts how often the search lets the queue run.
    long runs = 0;
    std::function<void()> tick = [&] {
        ++runs;
        vac::Post(tick);
    };
    vac::Post(tick);

    vac::TMPEGAudio audio;
    const auto start = std::chrono::steady_clock::now();
    audio.SetFileName(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(path);
    std::printf("%ld MiB searched in %.3f s (%.1f MiB/s), valid=%d, message runs=%ld\n", mib, seconds, mib / seconds,
                audio.IsValid() ? 1 : 0, runs);
    return 0;
}
