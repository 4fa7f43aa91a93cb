#pragma once
// The LAME encoder sink: 16-bit PCM in, MP3 out through lame_enc.dll.
#include <string>

#include "encoders/BeConfig.h"
#include "encoders/EncoderSink.h"

namespace vac {

// Raised only when the encoder library cannot be loaded at open.
class ELameEncError : public Exception {
public:
    using Exception::Exception;
};

enum TMMChannelMode { cmStereo, cmDualChannel, cmMono };

class TMMLameEnc : public TMMMp3Sink {
public:
    TMMLameEnc();
    ~TMMLameEnc() override;

    // Published for the component's interface; encoding takes these from the
    // settings record instead.
    TMMChannelMode ChannelMode = cmStereo;
    bool Copyright = false;
    bool Privat = false;
    bool CRC = false;
    bool Original = false;
    // The library file name as the main window has it configured; shown only.
    std::string DLLFile = "lame_enc.dll";

    // Takes the encoder settings for the next open.
    void ApplySettings(const BE_CONFIG& settings);
    const BE_CONFIG& Config() const { return config_; }
    // StreamConfig(): what the library was given at the last open.

protected:
    bool PrepareOpen() override;
    void OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) override;
    std::uint32_t EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) override;
    std::uint32_t FinishStream(std::uint8_t* out) override;
    void CloseStream() override;
    void OutputClosed() override;
    void TransformBuffer(PWaveHdr lpWaveHdr) override;
    unsigned EncoderInputChannels() const override;

private:
    BE_CONFIG config_;
    bool libraryLoaded_ = false;
    std::uint32_t stream_ = 0;
};

}  // namespace vac
