#pragma once
// The size of an ID3v2 tag from its 10-byte header, and the sync-safe
// numbers it is written in. Header-only, so the encoder libraries use it too.
#include <cstddef>
#include <cstdint>

namespace vac::format {

constexpr std::size_t kId3v2HeaderSize = 10;  // a footer has the same size
constexpr std::uint8_t kId3v2FooterFlag = 0x10;

// Seven bits a byte, high byte first, so no byte looks like MPEG sync. A
// byte with its top bit set is not masked: a reader that guesses whether a
// writer put a plain number there compares what each reading gives.
constexpr std::uint32_t SyncSafe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 21) | (std::uint32_t{p[1]} << 14) | (std::uint32_t{p[2]} << 7) | p[3];
}
// `v` must fit in 28 bits; the bits above are dropped.
constexpr void PutSyncSafe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>((v >> 21) & 0x7F);
    p[1] = static_cast<std::uint8_t>((v >> 14) & 0x7F);
    p[2] = static_cast<std::uint8_t>((v >> 7) & 0x7F);
    p[3] = static_cast<std::uint8_t>(v & 0x7F);
}

// "ID3", a version and revision that are not 0xFF, and a sync-safe size.
constexpr bool IsId3v2Header(const std::uint8_t* h) {
    return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
           ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

// The whole tag the header opens: header, body and the footer that version
// 2.4 announces with its flag; 0 when `h` is no ID3v2 header. The flag means
// nothing before 2.4, which has no footer.
constexpr std::uint64_t Id3v2TagSize(const std::uint8_t* h) {
    if (!IsId3v2Header(h)) return 0;
    const bool footer = h[3] >= 4 && (h[5] & kId3v2FooterFlag) != 0;
    return kId3v2HeaderSize + SyncSafe32(h + 6) + (footer ? kId3v2HeaderSize : 0);
}

}  // namespace vac::format
