#pragma once
// The checksum of an Ogg page (CRC-32, polynomial 0x04C11DB7, no reflection),
// its own field counted as zero. Header-only.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vac::format {

namespace detail {
constexpr std::array<std::uint32_t, 256> OggCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}
inline constexpr std::array<std::uint32_t, 256> kOggCrc = OggCrcTable();
}  // namespace detail

inline std::uint32_t OggPageCrc(const std::uint8_t* page, std::size_t size) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = i >= 22 && i < 26 ? 0 : page[i];
        crc = (crc << 8) ^ detail::kOggCrc[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

}  // namespace vac::format
