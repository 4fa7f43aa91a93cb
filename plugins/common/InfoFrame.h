#pragma once
// The header frame of a stream where libmp3lame keeps none: at a constant bit
// rate whose frame cannot hold the Info header with its LAME extension.
// An MPEG stream may change bit rate from frame to frame, so the stream gets
// a frame of its own in front, of the smallest bit rate that holds the
// header, with the same version, rate, channel mode and flags as the
// stream's frames; libmp3lame's bytes follow unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/LameSetup.h"

namespace vac::plugin {

class TInfoFrame {
public:
    // Whether a stream of `s` that asks for a header frame needs this one.
    static bool Needed(const LameSettings& s);

    // For a stream of `s` (Needed): the frame's size is known from here on.
    explicit TInfoFrame(const LameSettings& s);
    std::size_t Size() const { return size_; }

    // Room the next piece needs in front of libmp3lame's bytes: the empty
    // frame goes before the first of them.
    std::size_t Front() const { return started_ ? 0 : size_; }
    // Takes a piece of libmp3lame's bytes; when Front() is not 0 and the piece
    // is not empty, writes the empty frame (header, zero body) at `front` and
    // returns its size, else 0.
    std::size_t Take(const std::uint8_t* piece, std::size_t n, std::uint8_t* front);

    // Once the stream is flushed: the header frame that goes over the empty
    // one (empty when no byte was encoded).
    std::vector<std::uint8_t> Frame(lame_t g) const;

private:
    std::size_t size_ = 0;
    bool started_ = false;
    std::uint32_t header_ = 0;
    std::uint64_t bytes_ = 0;  // libmp3lame's
    std::uint16_t musicCrc_ = 0;
};

// The 100 entries of the header's table for `frames` frames of `kbps`, as
// libmp3lame makes them.
void ConstantRateToc(std::uint32_t frames, int kbps, std::uint8_t toc[100]);

}  // namespace vac::plugin
