#pragma once
// The Ogg Vorbis sink: libvorbisenc in quality (VBR) mode, paged by libogg;
// the granule position of the last page is the source's sample count.
#include <memory>

#include "encoders/CodecSink.h"

namespace vac {

class TMMVorbisSink : public TMMCodecSink {
public:
    TMMVorbisSink();
    ~TMMVorbisSink() override;

protected:
    void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) override;
    void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) override;
    void EndCodec() override;
    void ReleaseCodec() override;

private:
    // Takes the blocks the analysis has ready into pages.
    void Pump();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vac
