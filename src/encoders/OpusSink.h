#pragma once
// The Opus sink: an Ogg Opus file through libopusenc, which resamples any
// rate to Opus's 48 kHz and sets the pre-skip and the end of the stream so
// that it decodes to the source's length.
#include <exception>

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
    // A page from the library: its comment header gets the cover and the
    // room, and the pages after it their numbers moved on by the pages that took.
    void Page(const std::uint8_t* page, std::size_t size);

    OggOpusEnc* enc_ = nullptr;
    std::optional<TCoverArt> cover_;  // until its pages are written
    std::uint64_t tagsAt_ = 0;        // where the comment header starts in the file
    bool tagsDone_ = false;
    std::vector<std::uint8_t> tagsPacket_;
    std::vector<std::uint8_t> pageCopy_;
    std::uint32_t pageShift_ = 0;
    std::vector<unsigned> order_;  // source channel of each Vorbis-order channel; empty: as given
    std::vector<float> ordered_;
    std::exception_ptr pageError_;  // raised in a callback, for after the library's call
};

}  // namespace vac
