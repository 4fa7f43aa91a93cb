// The Opus, Ogg Vorbis and FLAC sinks at their default settings, each fed a
// WAV file through the pump: the wall time of each. Usage:
// bench_writers [in.wav]; without a file, a 60-second 44.1 kHz stereo one is made.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "BenchUtil.h"
#include "ChainRun.h"
#include "encoders/FlacSink.h"
#include "encoders/OpusSink.h"
#include "encoders/VorbisSink.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"

using namespace vac;

namespace {

template <typename Sink>
double Encode(const std::string& in, const std::string& out) {
    Sink sink;
    return bench::EncodeWav(sink, in, out);
}

}  // namespace

int main(int argc, char** argv) {
    const auto dir = std::filesystem::temp_directory_path() / ("vac-writers-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string in = argc > 1 ? argv[1] : (dir / "in.wav").string();
    if (argc <= 1) bench::WriteTestFile(in, 60);
    struct Run {
        const char* what;
        double (*encode)(const std::string&, const std::string&);
        const char* name;
    };
    bool ok = true;
    for (const Run& r : {Run{"Opus 128 kbit/s VBR, complexity 10", Encode<TMMOpusSink>, "out.opus"},
                         Run{"Vorbis quality 5", Encode<TMMVorbisSink>, "out.ogg"},
                         Run{"FLAC level 5, verified", Encode<TMMFlacSink>, "out.flac"}}) {
        const std::string out = (dir / r.name).string();
        const double secs = r.encode(in, out);
        ok = ok && secs >= 0;
        std::printf("%-36s %.3f s, %ju bytes\n", r.what, secs,
                    static_cast<std::uintmax_t>(secs >= 0 ? std::filesystem::file_size(out) : 0));
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
