// The window's batch against vantle-encode on the same four 60-second 44.1 kHz
// stereo files (or --files N of SECONDS each: many short tracks, where the
// per-track work outside the encoders counts), both running one track per core at once, both with their
// default settings (128 kbit/s stereo, normal quality): the ratio of the
// medians of five rounds of wall times (target: at most 1.05), and the
// instructions per track of both, counted by valgrind's callgrind (target:
// the window's no higher). The window runs offscreen in a child process of
// this program (its --window mode): the main window made as the program
// makes it, the files added, Encode pressed; its time runs from Encode to the
// end of the batch, vantle-encode's is the whole process. The window also
// reports its peak memory, the longest time between two progress polls
// (100 ms when the event loop is never kept waiting) and its main thread's
// processor time over the batch (the share of the batch it was busy).
//
//   bench_window_batch [SECONDS] [--files N] [--no-callgrind]
//   bench_window_batch --window RESULT_FILE OUTPUT_FOLDER TRACKS_AT_ONCE [FILE...]
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <QApplication>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <thread>

#include "BenchUtil.h"
#include "app/LameMP3Encoder.h"
#include "encoders/LameBinding.h"
#include "encoders/ui/FhgOptions.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/GuiBridge.h"

namespace fs = std::filesystem;
using namespace vac::bench;
using Clock = std::chrono::steady_clock;

namespace {

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The main window, timed: Encode to the end of the batch, and the gaps between progress polls.
class TimedShell : public vac::TFormVantShell {
public:
    void UpdateProgress() override {
        const Clock::time_point now = Clock::now();
        if (lastPoll_) longestGap = std::max(longestGap, std::chrono::duration<double>(now - *lastPoll_).count());
        lastPoll_ = now;
        vac::TFormVantShell::UpdateProgress();
    }
    void FinishBatch() override {
        vac::TFormVantShell::FinishBatch();
        ended = Clock::now();
        endedBusy = ThreadSeconds();
        // Once the batch's end has run to its last line.
        QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    }
    Clock::time_point ended;
    double endedBusy = 0;  // the main thread's processor time then
    double longestGap = 0;

private:
    std::optional<Clock::time_point> lastPoll_;
};

int RunWindow(int argc, char** argv) {
    const std::string resultFile = argv[2], outputFolder = argv[3];
    const int atOnce = std::atoi(argv[4]);
    vac::SetMainThread();
    QApplication app(argc, argv);
    vac::TGuiBridge bridge;
    vac::InitRegistryPaths();
    vac::LoadLameLibrary();
    // The first-run question was answered long ago.
    vac::WriteRegValue(vac::HKEY_CURRENT_USER, vac::SettingsKey, "Installed", vac::Variant(true));
    double seconds = 0, gap = 0, busy = 0;
    {
        TimedShell w;
        w.SetOutputFolder(outputFolder);
        w.OptionsDialog()->dfnTracksAtOnce->setValue(atOnce);
        for (int i = 5; i < argc; ++i) w.AddTrack(argv[i]);
        w.show();
        Clock::time_point started;
        double startedBusy = 0;
        QTimer::singleShot(0, &w, [&] {
            started = Clock::now();
            startedBusy = ThreadSeconds();
            w.pbConvertClick();
            if (!w.BatchRunning()) QApplication::exit(0);
        });
        QApplication::exec();
        if (w.ended > started) {
            seconds = std::chrono::duration<double>(w.ended - started).count();
            busy = w.endedBusy - startedBusy;
        }
        gap = w.longestGap;
        // Nothing of this run is kept for the next.
        w.lbOriginals->Clear();
        w.StoreList();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::ofstream(resultFile) << seconds << " " << usage.ru_maxrss << " " << gap << " " << busy << "\n";
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The MPEG audio of an MP3 file: without its ID3v2 tag in front and its ID3v1 tag at the end.
std::string AudioOf(const fs::path& mp3) {
    std::ifstream in(mp3, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0, end = b.size();
    if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0) {
        auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(b[i]) & 0x7F); };
        start = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    }
    if (end >= start + 128 && b.compare(end - 128, 3, "TAG") == 0) end -= 128;
    return start < end ? b.substr(start, end - start) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--window") == 0) return RunWindow(argc, argv);
    unsigned seconds = 60;
    int count = 4;
    bool callgrind = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-callgrind") == 0) callgrind = false;
        else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) count = std::max(2, std::atoi(argv[++i]));
        else seconds = static_cast<unsigned>(std::atoi(argv[i]));
    }
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path dir = fs::temp_directory_path() / "vac-window-batch-bench";
    fs::remove_all(dir);
    for (const char* sub : {"config", "cache", "run"}) fs::create_directories(dir / sub);
    ::chmod((dir / "run").c_str(), 0700);
    // Both programs: offscreen, with settings of their own.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);

    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back((dir / ("t" + std::to_string(i) + ".wav")).string());
        if (i == 0) WriteTestFile(files.back(), seconds);
        else fs::copy_file(files.front(), files.back());
    }
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::string result = (dir / "window.txt").string();
    auto windowArgs = [&](const std::vector<std::string>& tracks) {
        std::vector<std::string> a = {(bin / "bench_window_batch").string(), "--window", result, (dir / "out-window").string(), cores};
        a.insert(a.end(), tracks.begin(), tracks.end());
        return a;
    };
    auto encodeArgs = [&](std::vector<std::string> tail) {
        std::vector<std::string> a = {(bin / "vantle-encode").string(), "-j", cores, "-b", "128", "--mode", "stereo",
                                      "--quality", "normal", "-o", (dir / "out-cli").string()};
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };

    std::vector<double> window, windowProcess, encode, mainBusy;
    double peakKiB = 0, longestGap = 0;
    for (int round = 0; round < 5; ++round) {
        const double process = Time(windowArgs(files));
        double batch = 0, kib = 0, gap = 0, busy = 0;
        std::ifstream(result) >> batch >> kib >> gap >> busy;
        const double cli = Time(encodeArgs(files));
        if (process <= 0 || batch <= 0 || cli <= 0) {
            std::fprintf(stderr, "a run failed (window %.3f s, its batch %.3f s, vantle-encode %.3f s)\n", process, batch, cli);
            return 1;
        }
        window.push_back(batch);
        windowProcess.push_back(process);
        mainBusy.push_back(busy);
        encode.push_back(cli);
        peakKiB = std::max(peakKiB, kib);
        longestGap = std::max(longestGap, gap);
    }
    bool sameAudio = true;
    for (int i = 0; i < count; ++i) {
        const std::string name = "t" + std::to_string(i) + ".mp3";
        const std::string a = AudioOf(dir / "out-window" / name);
        sameAudio = sameAudio && !a.empty() && a == AudioOf(dir / "out-cli" / name);
    }
    const double ratio = Median(window) / Median(encode);
    std::printf("%d files of %u s, %s at once: window batch %.3f s (its process %.3f s), vantle-encode %.3f s "
                "(medians of 5); ratio %.3f (target <= 1.05) %s; same audio: %s\n",
                count, seconds, cores.c_str(), Median(window), Median(windowProcess), Median(encode), ratio,
                ratio <= 1.05 ? "ok" : "OVER", sameAudio ? "yes" : "NO");
    std::printf("window: peak memory %.1f MiB (target < 80), longest time between progress polls %.0f ms; "
                "main thread busy %.0f %% of the batch, %.0f us a track\n",
                peakKiB / 1024.0, longestGap * 1000.0, 100.0 * Median(mainBusy) / Median(window),
                1e6 * Median(mainBusy) / count);
    std::fflush(stdout);

    if (callgrind) {
        if (!fs::exists("/usr/bin/valgrind")) {
            std::fprintf(stderr, "valgrind is not installed (apt-get install valgrind)\n");
            return 2;
        }
        // Per track: a run of all the files less a run of one, over the rest, so
        // each program's start and end drop out, and so does what a batch
        // costs once whatever its length (the progress window's first showing).
        // Thread by thread: the main thread first, then the conversion threads.
        const auto w4 = ThreadInstructions(windowArgs(files), (dir / "w4.log").string(), (dir / "w4.cg").string());
        const auto w1 = ThreadInstructions(windowArgs({files[0]}), (dir / "w1.log").string(), (dir / "w1.cg").string());
        const auto e4 = ThreadInstructions(encodeArgs(files), (dir / "e4.log").string(), (dir / "e4.cg").string());
        const auto e1 = ThreadInstructions(encodeArgs({files[0]}), (dir / "e1.log").string(), (dir / "e1.cg").string());
        if (w4.empty() || w1.empty() || e4.empty() || e1.empty()) {
            std::fprintf(stderr, "a callgrind run failed (logs in %s)\n", dir.c_str());
            return 1;
        }
        auto sum = [](const std::vector<long long>& v) { return static_cast<double>(std::accumulate(v.begin(), v.end(), 0LL)); };
        auto perTrack = [count](double all, double one) { return (all - one) / (count - 1); };
        const double wt = perTrack(sum(w4), sum(w1)), et = perTrack(sum(e4), sum(e1));
        const double w0 = sum(w1) - wt, e0 = sum(e1) - et;
        std::printf("instructions per track: window %.4e, vantle-encode %.4e, ratio %.4f (target <= 1) %s; "
                    "once a run (start, end, the batch itself): window %.3e, vantle-encode %.3e\n",
                    wt, et, wt / et, wt <= et ? "ok" : "OVER", w0, e0);
        // The main thread's share is where the window differs: its progress
        // poll and paints follow wall time, which callgrind stretches.
        const double wm = perTrack(static_cast<double>(w4[0]), static_cast<double>(w1[0]));
        const double em = perTrack(static_cast<double>(e4[0]), static_cast<double>(e1[0]));
        std::printf("of which the main thread: window %.4e, vantle-encode %.4e; the other threads: window %.4e, "
                    "vantle-encode %.4e, ratio %.5f\n",
                    wm, em, wt - wm, et - em, (wt - wm) / (et - em));
    }
    fs::remove_all(dir);
    return 0;
}
