#pragma once
// The FLAC sink: libFLAC's stream encoder with verification on, writing
// through callbacks; the STREAMINFO block (length, frame sizes, MD5) is put
// over the one written first once the stream has ended. 16- and 24-bit
// sources keep their depth; 8-bit ones become 16-bit; 32-bit integer and
// float sources become 24-bit.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "encoders/CodecSink.h"

namespace vac {

// The metadata goes out as STREAMINFO, VORBIS_COMMENT, PADDING, then the
// picture: small comments and their padding end at the first 4096-byte block
// boundary, so the values written into them later change bytes of one block
// only. The padding holds the ReplayGain values at least (four of about 35
// bytes each, room to spare); comments too long for that get a fixed room.
constexpr std::uint64_t kFlacHeadBlock = 4096;
constexpr std::uint64_t kFlacValuesRoom = 256;
constexpr std::uint32_t kFlacFixedRoom = 1024;
// The PADDING block's length behind a VORBIS_COMMENT body of `commentsLength` bytes.
std::uint32_t FlacPaddingLength(std::uint64_t commentsLength);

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
