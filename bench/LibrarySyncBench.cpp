// A library kept in step: a tree of short WAV files converted once with
// --existing sync, then the same run again with nothing changed, and with
// 100 sources rewritten (new audio). Each run is the whole vantle-encode
// process: the folder walk, the record's opening and repair, the plan.
// Usage: bench_library_sync [files] (default 10,000)
// VAC_BENCH_DIR=FOLDER keeps the library there for the next run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchUtil.h"

namespace fs = std::filesystem;
using vac::bench::Time;

namespace {

// 0.05 s of 16-bit stereo PCM, its samples drawn from `seed`.
void WriteWav(const std::string& path, int seed) {
    constexpr std::uint32_t kFrames = 2205;
    std::string f = "RIFF";
    const auto put32 = [&f](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(36 + kFrames * 4);
    f += "WAVEfmt ";
    put32(16);
    f += std::string("\x01\x00\x02\x00", 4);
    put32(44100);
    put32(44100 * 4);
    f += std::string("\x04\x00\x10\x00", 4);
    f += "data";
    put32(kFrames * 4);
    for (std::uint32_t i = 0; i < kFrames * 2; ++i) {
        const auto v = static_cast<std::int16_t>((i * 97 + static_cast<std::uint32_t>(seed) * 31) % 4000);
        f += static_cast<char>(v & 0xFF);
        f += static_cast<char>(v >> 8);
    }
    std::ofstream(path, std::ios::binary) << f;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const char* kept = std::getenv("VAC_BENCH_DIR");
    const fs::path dir = kept ? fs::path(kept) : fs::temp_directory_path() / "vac-bench-library-sync";
    const fs::path library = dir / "library";
    const fs::path out = dir / "out";
    const std::string program = std::string(VAC_BIN_DIR) + "/vantle-encode";
    const auto write = [&](int i, int seed) {
        const fs::path folder = library / ("Artist " + std::to_string(i / 100)) / ("Album " + std::to_string(i / 10));
        fs::create_directories(folder);
        WriteWav((folder / ("track " + std::to_string(i) + ".wav")).string(), seed);
    };
    const std::vector<std::string> args = {program, "-r", library.string(), "-o", out.string(), "--existing", "sync",
                                           "--format", "opus", "--replaygain", "track", "-j", "4"};
    if (!fs::exists(out / ".vantle-library.sqlite")) {
        fs::remove_all(dir);
        for (int i = 0; i < files; ++i) write(i, i);
        std::printf("first run, %d files converted: %.2f s\n", files, Time(args));
    }
    std::printf("sync, nothing changed: %.3f s\n", Time(args));
    for (int i = 0; i < 100 && i < files; ++i) write(i * (files / 100), 100000 + i);
    std::printf("sync, 100 changed: %.3f s\n", Time(args));
    std::printf("sync, nothing changed again: %.3f s\n", Time(args));
    return 0;
}
