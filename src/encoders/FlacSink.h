#pragma once
// The FLAC sink: libFLAC's stream encoder with verification on, writing
// through callbacks; the STREAMINFO block (length, frame sizes, MD5) is put
// over the one written first once the stream has ended. 16- and 24-bit
// sources keep their depth; 8-bit ones become 16-bit; 32-bit integer and
// float sources become 24-bit.
#include <array>
#include <memory>
#include <optional>

#include "encoders/CodecSink.h"

namespace vac {

class TMMFlacSink : public TMMCodecSink {
public:
    TMMFlacSink();
    ~TMMFlacSink() override;

    // The bits per sample the file holds for a source of `bits`.
    static unsigned OutputBits(unsigned sourceBits, bool sourceFloat);

protected:
    void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) override;
    void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) override;
    void EndCodec() override;
    void ReleaseCodec() override;
    void OutputClosed() override;

private:
    [[noreturn]] void Fail(const char* what) const;

    // The library's encoder and the Vorbis comment block it was handed.
    struct Codec;
    std::unique_ptr<Codec> codec_;
    unsigned bits_ = 16;
    // The final STREAMINFO body, from the encoder's end.
    std::optional<std::array<std::uint8_t, 34>> streamInfo_;
};

}  // namespace vac
