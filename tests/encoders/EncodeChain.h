#pragma once
// A wave file source, a trigger and an encoder sink, driven as the batch
// drives them: Close on stop, and wait for the close on the main thread.
#include <string>
#include <vector>

#include "common/WavGen.h"
#include "encoders/EncoderSink.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"

namespace vac::test {

// The MPEG data of an encoder's output file: the file itself, or its data chunk.
inline Bytes MpegData(const std::string& path, TMMFileType type) {
    const Bytes file = ReadBytes(path);
    if (type == ftRAW) return file;
    for (const auto& chunk : TopChunks(file))
        if (chunk.id == "data") return chunk.body;
    return {};
}

template <typename Sink>
struct EncodeChain {
    TMMWaveFile source;
    TMMTrigger trigger;
    Sink sink;
    bool closed = false;
    std::vector<std::string> shown;  // what the message hook was given
    MessageHookFn oldHook;

    EncodeChain() {
        trigger.SetBufferSize(2304);
        trigger.SetInput(&source);
        sink.SetInput(&trigger);
        trigger.OnStop = [this](TObject*) { trigger.Close(); };
        trigger.OnClose = [this](TObject*) { closed = true; };
        oldHook = SetMessageHook([this](MessageKind, const std::string& text) { shown.push_back(text); });
    }
    ~EncodeChain() { SetMessageHook(oldHook); }

    // Runs one file to its end; false when the run did not close in time.
    bool Run(const std::string& wav, const std::string& target) {
        closed = false;
        source.Wave().SetFileName(wav);
        sink.SetFileName(target);
        trigger.Start();
        return ProcessMessagesUntil([this] { return closed; }, std::chrono::seconds(60));
    }
};

}  // namespace vac::test
