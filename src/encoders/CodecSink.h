#pragma once
// What the Opus, Vorbis and FLAC sinks share: their settings, the source
// samples as the chain delivers them (8/16/24/32-bit PCM or float) gathered
// in whole frames, and the encoded bytes their library hands to a callback,
// which go out only after the library call returns.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "encoders/EncoderSink.h"
#include "encoders/OutputFormat.h"

namespace vac {

// The Vorbis comments of a track's tags, in order: ARTIST, ALBUM, TITLE,
// DATE (the whole date, else the year), GENRE, TRACKNUMBER (the track text,
// else the number), COMMENT, then the source's other fields (TrackProperties),
// one comment per value; only those that have a value. With `picture`,
// the cover last as METADATA_BLOCK_PICTURE (Ogg; FLAC has a block for it).
std::vector<std::pair<std::string, std::string>> TrackVorbisComments(const TTrackTags& tags, bool picture = false);

class TMMCodecSink : public TMMEncoderSink {
public:
    // Takes the settings for the next open; the kind stays the sink's own.
    void ApplySettings(const TOutputFormat& format);
    const TOutputFormat& Settings() const { return settings_; }
    // The speakers of the channels it is given (WAV mask; 0: the default for
    // the count), for the next open. The samples come in WAV order.
    void SetChannelMask(std::uint32_t mask) { channelMask_ = mask; }
    std::uint32_t ChannelMask() const { return channelMask_; }

protected:
    explicit TMMCodecSink(TOutputKind kind);

    // The library's side: the stream of `channels` at `rate` begins (the
    // tags known; with the first samples, on the encoding thread), takes
    // `frames` frames of the source's samples (AsFloats and AsInts give them
    // as the library wants them), and ends. Bytes go out through Emit.
    // Errors are raised.
    virtual void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) = 0;
    virtual void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) = 0;
    virtual void EndCodec() = 0;
    virtual void ReleaseCodec() = 0;
    // Collects encoded bytes in the output buffer; called from the library's
    // callbacks, which run inside EncodeFrames, EndCodec and BeginCodec.
    void Emit(const void* data, std::size_t count);

    // `frames` frames of the source's samples as floats in -1..1, or as
    // integers of `bits`, interleaved; valid until the next call. What they
    // give is what is measured: a codec calls one of them once per EncodeFrames.
    const float* AsFloats(const std::uint8_t* pcm, std::uint32_t frames);
    const std::int32_t* AsInts(const std::uint8_t* pcm, std::uint32_t frames, unsigned bits);
    unsigned SourceBits() const { return sourceBits_; }
    bool SourceFloat() const { return sourceFloat_; }

    bool PrepareOpen() override;
    void StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const override;
    void OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) override;
    std::uint32_t EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) override;
    std::uint32_t EncodePcm(const std::uint8_t* pcm, std::uint32_t count, std::uint8_t* out) override;
    std::uint32_t FinishStream(std::uint8_t* out) override;
    void CloseStream() override;
    unsigned EncoderSampleBytes() const override { return sourceBits_ / 8; }
    std::uint32_t MeterChannelMask() const override { return channelMask_; }
    bool VariableBitrate() const override { return true; }
    // Vorbis comments (R128 gains for Opus).
    void WriteTrackGain(const TReplayGain& gain) override;

    TOutputFormat settings_;
    std::uint32_t channelMask_ = 0;
    unsigned channels_ = 2;
    std::uint32_t rate_ = 44100;

private:
    // BeginCodec, once per stream, on the first samples or at the end.
    void Begin();
    std::uint32_t Drain();

    bool begun_ = false;

    unsigned sourceBits_ = 16;
    bool sourceFloat_ = false;
    std::size_t emitted_ = 0;  // bytes of the output buffer (OutputRoom) filled by Emit
    std::vector<float> floats_;  // what AsFloats and AsInts hand out
    std::vector<std::int32_t> ints_;
};

}  // namespace vac
