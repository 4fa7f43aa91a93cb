#pragma once
// What the benchmarks of one chain share: running it to its end, and a WAV
// file through an encoder sink.
#include <chrono>
#include <string>

#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"

namespace vac::bench {

// Starts the chain built on `trigger` and waits for its close: the seconds
// it ran, or -1 when it did not close.
inline double RunChain(TMMTrigger& trigger) {
    bool closed = false;
    trigger.OnStop = [&](TObject*) { trigger.Close(); };
    trigger.OnClose = [&](TObject*) { closed = true; };
    const auto t0 = std::chrono::steady_clock::now();
    trigger.Start();
    ProcessMessagesUntil([&] { return closed; }, std::chrono::hours(1));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return closed ? secs : -1;
}

// The WAV file `in` through `sink` (an encoder sink) into `out`: the
// seconds, or -1 on failure.
template <typename Sink>
double EncodeWav(Sink& sink, const std::string& in, const std::string& out) {
    TMMWaveFile src;
    TMMTrigger trigger;
    trigger.SetBufferSize(2304);
    src.Wave().SetFileName(in);
    trigger.SetInput(&src);
    sink.SetInput(&trigger);
    sink.SetFileName(out);
    const double secs = RunChain(trigger);
    sink.SetInput(nullptr);
    return secs >= 0 && !sink.EncoderFailed() ? secs : -1;
}

}  // namespace vac::bench
