#pragma once
// The decode sink: 16-bit PCM in, a 16-bit PCM WAV file out. It shares the
// encoder sinks' output handling (a temporary file put in place when
// complete, the free-space check, commit or discard by the caller), so a
// decoded file is complete or absent as an MP3 is.
#include "encoders/EncoderSink.h"

namespace vac {

class TMMDecodeSink : public TMMEncoderSink {
public:
    TMMDecodeSink();
    ~TMMDecodeSink() override;

protected:
    bool PrepareOpen() override;
    void StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const override;
    WaveFormatPtr ContainerFormat() const override;
    void OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) override;
    std::uint32_t EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) override;
    std::uint32_t FinishStream(std::uint8_t*) override { return 0; }
    void CloseStream() override {}
};

}  // namespace vac
