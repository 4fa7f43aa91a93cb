// A library kept up to date: a tree of small tagged WAV files converted with
// a name pattern, then the same conversion again with --existing skip. How
// long the second run takes to decide that nothing is to be done, against
// the first run's planning, through the batch runner alone; then the whole
// second run as vantle-encode, the folder walk included.
// Usage: bench_library_skip [files] (default 10,000)
// VAC_BENCH_PREFIX, when set, goes before the vantle-encode command line
// (a profiler: "perf record -g -o /tmp/skip.data").
// VAC_BENCH_DIR=FOLDER keeps the library there for the next run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "batch/BatchRunner.h"
#include "engine/AudioFiles.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void Put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One INFO sub-chunk: id, size, text with its terminating zero, padded to even.
void Info(std::string& list, const char* id, const std::string& text) {
    std::string value = text + '\0';
    if (value.size() % 2) value += '\0';
    list += id;
    Put32(list, static_cast<std::uint32_t>(text.size() + 1));
    list += value;
}

// 0.05 s of stereo 16-bit PCM with a RIFF INFO tag.
void WriteTaggedWav(const std::string& path, const std::string& artist, const std::string& album,
                    const std::string& title, int track) {
    constexpr std::uint32_t kFrames = 2205;
    std::string list = "INFO";
    Info(list, "IART", artist);
    Info(list, "IPRD", album);
    Info(list, "INAM", title);
    Info(list, "ITRK", std::to_string(track));
    std::string data(kFrames * 4, '\0');
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const auto v = static_cast<std::int16_t>((i * 97 + static_cast<std::uint32_t>(track) * 31) % 4000);
        data[4 * i] = data[4 * i + 2] = static_cast<char>(v & 0xFF);
        data[4 * i + 1] = data[4 * i + 3] = static_cast<char>(v >> 8);
    }
    std::string f = "RIFF";
    Put32(f, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + list.size() + 8 + data.size()));
    f += "WAVEfmt ";
    Put32(f, 16);
    f += std::string("\x01\x00\x02\x00", 4);
    Put32(f, 44100);
    Put32(f, 44100 * 4);
    f += std::string("\x04\x00\x10\x00", 4);
    f += "LIST";
    Put32(f, static_cast<std::uint32_t>(list.size()));
    f += list;
    f += "data";
    Put32(f, static_cast<std::uint32_t>(data.size()));
    f += data;
    std::ofstream(path, std::ios::binary) << f;
}

struct Timing {
    double plan = 0;   // Start: every source looked at, or judged by its output
    double whole = 0;  // to the end of the batch
    std::size_t converted = 0, skipped = 0, failed = 0;
};

Timing Run(const std::string& library, const std::string& out, const std::string& pattern, vac::TExistingOutput existing) {
    std::vector<vac::BatchTrack> tracks;
    for (const vac::TFoundAudioFile& f : vac::AudioFilesBelow(library).files) {
        auto t = std::make_unique<vac::TM3UData>("", "", "", "", false, "", "", "", "", f.path, false);
        t->SetSubFolder(f.subFolder);
        tracks.push_back({f.path, std::move(t)});
    }
    vac::BatchOptions options;
    options.outputFolder = out;
    options.output.Kind = vac::TOutputKind::Flac;  // the cheapest writer: the planning is what is measured
    options.systemFolder = vac::TVLConstants::GetWindowsFolder();
    options.sourceTags = true;
    options.parallel = 2;
    options.pattern = pattern;
    options.existing = existing;
    vac::BatchRunner runner;
    Timing t;
    bool done = false;
    runner.OnTrackDone = [&t](const vac::TrackResult& r) {
        if (r.skipped) ++t.skipped;
        else if (r.Ok()) ++t.converted;
        else ++t.failed;
    };
    runner.OnBatchDone = [&done] { done = true; };
    const auto t0 = Clock::now();
    runner.Start(std::move(tracks), options);
    t.plan = Since(t0);
    vac::ProcessMessagesUntil([&done] { return done; }, std::chrono::hours(2));
    t.whole = Since(t0);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    vac::InitRegistryPaths();
    // VAC_BENCH_DIR keeps the library and its outputs there between runs (the
    // first run is then skipped too, once its outputs are there).
    const char* keep = std::getenv("VAC_BENCH_DIR");
    const fs::path dir = keep ? fs::path(keep) : fs::temp_directory_path() / ("vac-library-bench-" + std::to_string(::getpid()));
    const std::string library = (dir / "Music").string();
    const bool made = keep && fs::exists(library);
    for (long i = 0; i < count && !made; ++i) {
        const long artist = i / 1000, album = (i / 10) % 100, track = i % 10 + 1;
        const fs::path folder = fs::path(library) / ("Artist " + std::to_string(artist)) / ("Album " + std::to_string(album));
        if (track == 1) fs::create_directories(folder);
        WriteTaggedWav((folder / ("Track " + std::to_string(track) + ".wav")).string(), "Artist " + std::to_string(artist),
                       "Album " + std::to_string(album), "Song " + std::to_string(track), static_cast<int>(track));
    }
    std::printf("library: %ld tagged WAV files of 0.05 s in %ld album folders\n", count, (count + 9) / 10);
    const char* patterns[] = {"{artist}/{album}/{track:02} - {title}", "{folder}/{name}"};
    for (const char* pattern : patterns) {
        const std::string out = (dir / ("out" + std::to_string(pattern[1] == 'a' ? 1 : 2))).string();
        const Timing first = Run(library, out, pattern, vac::TExistingOutput::Skip);
        const Timing second = Run(library, out, pattern, vac::TExistingOutput::Skip);
        std::printf("\npattern %s\n", pattern);
        std::printf("  first run:  planning %.3f s, whole %.1f s (%zu converted, %zu failed)\n", first.plan, first.whole,
                    first.converted, first.failed);
        std::printf("  second run (skip): deciding %.3f s, whole %.3f s (%zu skipped, %zu converted)\n", second.plan,
                    second.whole, second.skipped, second.converted);
        // VAC_BENCH_PREFIX runs the command under a profiler ("perf record -g -o FILE").
        const char* prefix = std::getenv("VAC_BENCH_PREFIX");
        const std::string cmd = std::string(prefix ? prefix : "") + " " + VAC_BIN_DIR + "/vantle-encode -r '" + library + "' -o '" + out +
                                "' --format flac --existing skip --pattern '" + pattern + "' >/dev/null 2>&1";
        const auto t0 = Clock::now();
        const int rc = std::system(cmd.c_str());
        std::printf("  vantle-encode -r ... --existing skip, whole process: %.3f s (exit %d)\n", Since(t0), rc);
    }
    if (!keep) fs::remove_all(dir);
    return 0;
}
