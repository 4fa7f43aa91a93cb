#pragma once
// The Opus sink: an Ogg Opus file through libopusenc, which resamples any
// rate to Opus's 48 kHz and sets the pre-skip and the end of the stream so
// that it decodes to the source's length.
#include "encoders/CodecSink.h"

struct OggOpusEnc;

namespace vac {

class TMMOpusSink : public TMMCodecSink {
public:
    TMMOpusSink();
    ~TMMOpusSink() override;

protected:
    void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) override;
    void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) override;
    void EndCodec() override;
    void ReleaseCodec() override;

private:
    OggOpusEnc* enc_ = nullptr;
};

}  // namespace vac
