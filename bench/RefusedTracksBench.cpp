// What a track refused at its start costs (a source that is not there), at
// 1,000, 10,000 and 100,000 tracks: through the batch runner alone, and
// through the window (offscreen), where Stop is pressed half a second after
// Encode in a second run. The time per track should stay flat as the count
// grows, and Stop should be honoured within half a second.
// Usage: bench_refused_tracks [--no-window] [counts...]
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/LameMP3Encoder.h"
#include "batch/BatchRunner.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/Dialogs.h"
#include "ui/GuiBridge.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string Missing(const fs::path& dir, long i) { return (dir / "gone" / ("track" + std::to_string(i) + ".wav")).string(); }

double RunnerSeconds(const fs::path& dir, long count) {
    std::vector<vac::BatchTrack> tracks;
    for (long i = 0; i < count; ++i) {
        const std::string path = Missing(dir, i);
        tracks.push_back({path, std::make_unique<vac::TM3UData>("", "", "", "", false, "", "", "", "", path, false)});
    }
    vac::BatchOptions options;
    options.outputFolder = (dir / "out").string();
    options.systemFolder = vac::TVLConstants::GetWindowsFolder();
    vac::BatchRunner runner;
    bool done = false;
    runner.OnBatchDone = [&done] { done = true; };
    const auto t0 = Clock::now();
    runner.Start(std::move(tracks), options);
    vac::ProcessMessagesUntil([&done] { return done; }, std::chrono::hours(1));
    return Since(t0);
}

struct WindowTimes {
    double all = 0;       // the whole batch, summary window included
    double stop = 0;      // from Stop to the end of the batch
    bool stoppedEarly = false;
};

WindowTimes WindowRun(const fs::path& dir, long count) {
    vac::DialogScript script;  // the summary window is shown and closed at once
    vac::TFormVantShell w;
    w.SetOutputFolder((dir / "out").string());
    for (long i = 0; i < count; ++i) w.AddTrack(Missing(dir, i));
    WindowTimes t;
    auto t0 = Clock::now();
    w.pbConvertClick();
    vac::ProcessMessagesUntil([&w] { return !w.BatchRunning(); }, std::chrono::hours(1));
    t.all = Since(t0);

    w.pbConvertClick();
    vac::ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(500));
    t.stoppedEarly = w.BatchRunning();
    t0 = Clock::now();
    w.pbStopClick();
    vac::ProcessMessagesUntil([&w] { return !w.BatchRunning(); }, std::chrono::hours(1));
    t.stop = Since(t0);
    return t;
}

// The offscreen platform says so for every window feature it lacks.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char** argv) {
    bool window = true;
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window") == 0) window = false;
        else counts.push_back(std::atol(argv[i]));
    }
    if (counts.empty()) counts = {1000, 10000, 100000};

    const fs::path dir = fs::temp_directory_path() / ("vac-refused-bench." + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    qInstallMessageHandler(Quiet);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vac::SetMainThread();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    vac::TGuiBridge bridge;
    vac::InitRegistryPaths();

    std::printf("%10s  %14s", "tracks", "runner us/track");
    if (window) std::printf("  %14s  %12s", "window us/track", "stop after s");
    std::printf("\n");
    for (const long count : counts) {
        const double runner = RunnerSeconds(dir, count);
        std::printf("%10ld  %14.1f", count, runner * 1e6 / static_cast<double>(count));
        if (window) {
            const WindowTimes t = WindowRun(dir, count);
            std::printf("  %14.1f  %12.3f%s", t.all * 1e6 / static_cast<double>(count), t.stop,
                        t.stoppedEarly ? "" : " (the batch had ended)");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
