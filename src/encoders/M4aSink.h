#pragma once
// The M4A sink: AAC-LC or Apple Lossless from libavcodec, put into an MP4
// container by libavformat. The container is made in memory (the muxer
// seeks back into what it wrote) and goes out whole at the end with its
// moov atom in front of the media data, its tags, cover and gapless values
// (edit list and iTunSMPB) and the track's ReplayGain already in it.
// ALAC keeps 16- and 24-bit sources bit-exact; 8-bit ones become 16-bit;
// 32-bit integer and float sources become 24-bit.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "encoders/CodecSink.h"

namespace vac {

// Whether the AAC encoder takes `rate` as it is (else the plan resamples).
bool AacTakesRate(std::uint32_t rate);

class TMMM4aSink : public TMMCodecSink {
public:
    // TOutputKind::Aac or TOutputKind::Alac.
    explicit TMMM4aSink(TOutputKind kind);
    ~TMMM4aSink() override;

    // The bits per sample an ALAC file holds for a source of `bits`.
    static unsigned OutputBits(unsigned sourceBits, bool sourceFloat);

    // The last stream's priming samples and padding at its end (iTunSMPB's).
    std::uint32_t Delay() const { return delay_; }
    std::uint32_t Padding() const { return padding_; }

protected:
    void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) override;
    void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) override;
    void EndCodec() override;
    void ReleaseCodec() override;
    // Nothing: the track's values went in with the tags at the end of the stream.
    void WriteTrackGain(const TReplayGain& gain) override;

private:
    [[noreturn]] void Fail(const char* what, int error) const;
    // Sends the gathered frames (all, or whole codec frames only) to the encoder.
    void SendFrames(bool all);
    // Takes every packet the encoder has ready into the container.
    void TakePackets();

    struct Codec;
    std::unique_ptr<Codec> codec_;
    unsigned bits_ = 16;
    std::uint32_t delay_ = 0, padding_ = 0;
};

}  // namespace vac
