#pragma once
// Fixtures and synthetic MPEG streams shared by the tag tests.
#include <cstdint>
#include <string>

#include "common/TestUtil.h"

namespace vac::test {

inline std::string Fixture(const std::string& name) { return std::string(VAC_TAGS_FIXTURES) + "/" + name; }

inline std::string HeaderBytes(std::uint32_t h) {
    return std::string{static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8),
                       static_cast<char>(h)};
}

// `count` frames of `frameLength` bytes, each a header and zero bytes.
inline std::string Frames(std::uint32_t header, int count, std::size_t frameLength) {
    std::string frame = HeaderBytes(header) + std::string(frameLength - 4, '\0');
    std::string out;
    for (int i = 0; i < count; ++i) out += frame;
    return out;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo, no CRC, original: 417-byte frames.
constexpr std::uint32_t kHeader128 = 0xFFFB9044;

}  // namespace vac::test
