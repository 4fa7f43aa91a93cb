// What measuring the loudness for ReplayGain costs while encoding: each sink
// fed the same WAV file through the pump with the measure off and on, in
// turns, the best of several runs each (5 by default): the wall time (what a user waits)
// and the processor time of the process; "on" includes writing the track's tags. Usage: bench_loudness [in.wav [runs]];
// without a file, a 60-second 44.1 kHz stereo one is made.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "BenchUtil.h"
#include "ChainRun.h"
#include "encoders/FlacSink.h"
#include "encoders/MMLame.h"
#include "encoders/OpusSink.h"
#include "encoders/VorbisSink.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"

using namespace vac;

namespace {

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Encode(TMMEncoderSink& sink, const std::string& in, const std::string& out, bool measure) {
    sink.MeasureLoudness = measure;
    const double secs = bench::EncodeWav(sink, in, out);
    return secs >= 0 && (!measure || sink.TrackGain().trackGain) ? secs : -1;
}

std::unique_ptr<TMMEncoderSink> MakeSink(int which) {
    switch (which) {
        case 0: {
            auto lame = std::make_unique<TMMLameEnc>();
            BE_CONFIG c = BeConfigZero();
            c.dwSampleRate = 44100;
            c.dwBitrate = 192;
            c.nMode = BE_MP3_MODE_JSTEREO;
            lame->ApplySettings(c);
            return lame;
        }
        case 1: return std::make_unique<TMMOpusSink>();
        case 2: return std::make_unique<TMMVorbisSink>();
        default: return std::make_unique<TMMFlacSink>();
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitRegistryPaths();
    const auto dir = std::filesystem::temp_directory_path() / ("vac-loudness-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const bool given = argc > 1 && argv[1][0] != '\0';  // "" makes one, with a count of runs after it
    const std::string in = given ? argv[1] : (dir / "in.wav").string();
    if (!given) bench::WriteTestFile(in, 60);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char* const names[] = {"MP3 (LAME) 192 kbit/s", "Opus 128 kbit/s VBR", "Vorbis quality 5", "FLAC level 5"};
    const char* const files[] = {"out.mp3", "out.opus", "out.ogg", "out.flac"};
    bool ok = true;
    std::printf("%-24s %9s %9s %7s   %9s %9s %7s\n", "writer", "wall s", "measured", "extra", "cpu s", "measured",
                "extra");
    for (int w = 0; w < 4; ++w) {
        double best[2] = {1e9, 1e9}, cpu[2] = {1e9, 1e9};
        const std::string out = (dir / files[w]).string();
        // Turns, so a slower moment of the machine falls on both.
        for (int r = 0; r < runs; ++r)
            for (int measure = 0; measure < 2; ++measure) {
                auto sink = MakeSink(w);
                const double cpu0 = CpuSeconds();
                const double secs = Encode(*sink, in, out, measure == 1);
                const double cpuSecs = CpuSeconds() - cpu0;
                ok = ok && secs >= 0;
                if (secs >= 0) best[measure] = std::min(best[measure], secs);
                if (secs >= 0) cpu[measure] = std::min(cpu[measure], cpuSecs);
            }
        std::printf("%-24s %9.3f %9.3f %6.1f%%   %9.3f %9.3f %6.1f%%\n", names[w], best[0], best[1],
                    100.0 * (best[1] / best[0] - 1), cpu[0], cpu[1], 100.0 * (cpu[1] / cpu[0] - 1));
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
