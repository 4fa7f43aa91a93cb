#pragma once
// The Opus sink: an Ogg Opus file through libopusenc, which sets the
// pre-skip and the end of the stream so that it decodes to the source's
// length. Another rate than Opus's 48 kHz is resampled here (TResampler),
// at less cost than the library's own resampler and no worse; the header
// still names the source's rate.
#include <exception>
#include <memory>

#include "encoders/CodecSink.h"
#include "engine/Resampler.h"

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

    // Writes what the resampler made of `frames` frames (all of them without one).
    void Write(const float* floats, std::size_t frames);

    OggOpusEnc* enc_ = nullptr;
    std::unique_ptr<TResampler> resampler_;
    std::uint32_t sourceRate_ = 48000;  // for the header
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
