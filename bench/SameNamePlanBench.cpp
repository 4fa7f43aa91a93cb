// Planning a batch whose tracks all come to one target name: N sources of
// one title, a pattern with folders, --existing skip. Each name the batch
// gives (" (2)", " (3)" ...) must cost the same however many came before:
// the times below should double as N doubles. Three figures per N: the dry
// run's plan (PlanBatch), the runner's planning until its first track starts,
// with the longest the main-thread queue was held meanwhile (what a window
// would go without drawing), and the whole run (tiny FLAC files).
// Usage: bench_same_name_plan [largest N] (default 2000; N = 250, 500, ... up to it)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchRunner.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// 0.05 s of quiet stereo 16-bit PCM.
void WriteTinyWav(const std::string& path) {
    const std::uint32_t frames = 2205, bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames * 2; ++i) u16(static_cast<std::uint16_t>((i * 37) % 800));
}

std::vector<vac::BatchTrack> Tracks(const std::vector<std::string>& sources) {
    std::vector<vac::BatchTrack> tracks;
    for (const std::string& s : sources) {
        auto t = std::make_unique<vac::TM3UData>("", "", "", "", false, "", "", "", "", s, false);
        t->SetTitle("Same");
        tracks.push_back({s, std::move(t)});
    }
    return tracks;
}

vac::BatchOptions Options(const std::string& out) {
    vac::BatchOptions o;
    o.outputFolder = out;
    o.output.Kind = vac::TOutputKind::Flac;  // the cheapest writer: the planning is what is measured
    o.systemFolder = vac::TVLConstants::GetWindowsFolder();
    o.pattern = "{artist}/{album}/{title}";
    o.existing = vac::TExistingOutput::Skip;
    o.replayGain = vac::TReplayGainMode::Off;
    o.parallel = 2;
    return o;
}

struct RunTimes {
    double firstStart = 0;  // Start to its first track's start
    double held = 0;        // the longest turn of the queue meanwhile
    double whole = 0;
    std::size_t converted = 0;
};

RunTimes Run(const std::vector<std::string>& sources, const std::string& out, bool whole) {
    vac::BatchRunner runner;
    RunTimes t;
    bool done = false;
    runner.OnTrackDone = [&](const vac::TrackResult& r) { t.converted += r.Ok() && !r.skipped; };
    runner.OnBatchDone = [&] { done = true; };
    const auto t0 = Clock::now();
    bool first = false;
    runner.OnTrackStarted = [&](std::size_t) {
        if (!first) t.firstStart = Since(t0), first = true;
    };
    runner.Start(Tracks(sources), Options(out));
    t.held = Since(t0);
    auto last = Clock::now();
    vac::ProcessMessagesUntil(
        [&] {
            const auto now = Clock::now();
            if (!first) t.held = std::max(t.held, std::chrono::duration<double>(now - last).count());
            last = now;
            if (first && !whole && !runner.Stopping()) runner.Stop();
            return done;
        },
        std::chrono::hours(2));
    t.whole = Since(t0);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const long largest = argc > 1 ? std::atol(argv[1]) : 2000;
    vac::InitRegistryPaths();
    const fs::path dir = fs::temp_directory_path() / ("vac-same-name-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    const std::string wav = (dir / "in" / "source.wav").string();
    WriteTinyWav(wav);
    std::vector<std::string> all;
    for (long i = 0; i < largest; ++i) {
        const std::string s = (dir / "in" / ("t" + std::to_string(i) + ".wav")).string();
        fs::create_hard_link(wav, s);
        all.push_back(s);
    }
    std::printf("N tracks of one target name, pattern {artist}/{album}/{title}, --existing skip\n");
    std::printf("%6s %12s %14s %12s %10s\n", "N", "dry run s", "first start s", "held s", "whole s");
    for (long n = 250; n <= largest; n *= 2) {
        const std::vector<std::string> sources(all.begin(), all.begin() + n);
        const std::string out = (dir / ("out" + std::to_string(n))).string();
        const auto t0 = Clock::now();
        const auto plans = vac::PlanBatch(Tracks(sources), Options(out));
        const double dry = Since(t0);
        const RunTimes planned = Run(sources, out + "-a", false);
        const RunTimes whole = Run(sources, out + "-b", true);
        std::printf("%6ld %12.3f %14.3f %12.3f %10.3f  (%zu written, last %s)\n", n, dry, planned.firstStart, planned.held,
                    whole.whole, whole.converted, plans.back().target.substr(out.size()).c_str());
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
