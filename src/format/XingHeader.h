#pragma once
// The header frame that opens a layer III stream: "Xing" (VBR) or "Info"
// (CBR) with frame and byte counts, and the LAME extension with the encoder's
// delay and padding. Read and written here only. Header-only, so the encoder
// libraries use it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/Bytes.h"
#include "format/MpegHeader.h"

namespace vac::format {

// Bytes of a layer III frame's side information.
constexpr std::size_t MpegSideInfoBytes(int version, bool mono) {
    return version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
}

// The Xing/Info header: id, flags, frames, bytes, a 100-byte table, quality.
inline constexpr std::size_t kXingHeaderBytes = 4 + 4 + 4 + 4 + 100 + 4;
// The LAME extension after it: encoder name (9 bytes), revision and VBR
// method, lowpass, peak (at 11), radio and audiophile gain (15, 17), flags,
// bit rate, delay and padding (12 bits each, at 21), misc, MP3Gain, preset,
// music length (28), music CRC (32), and the tag's own CRC (34) over every
// byte of the frame before it.
inline constexpr std::size_t kLameTagBytes = 36;
inline constexpr std::size_t kLamePeakAt = 11;
inline constexpr std::size_t kLameRadioGainAt = 15;
inline constexpr std::size_t kLameDelayAt = 21;
inline constexpr std::size_t kLameMusicLengthAt = 28;
inline constexpr std::size_t kLameMusicCrcAt = 32;
inline constexpr std::size_t kLameTagCrcAt = 34;

// CRC-16, polynomial 0x8005 reflected, as the LAME tag keeps it (of the tag
// and of the music).
constexpr std::uint16_t LameCrc16(const std::uint8_t* data, std::size_t count, std::uint16_t crc = 0) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

struct XingHeader {
    bool vbr = false;        // "Xing"; else "Info"
    std::size_t at = 0;      // of the id in the frame
    std::uint32_t flags = 0;
    std::int64_t frames = -1;  // audio frames, the header frame left out; -1 when not given
    std::int64_t bytes = -1;   // of the stream, the header frame included; -1 when not given
    std::size_t lameAt = 0;    // of the LAME extension (its first 24 bytes at least); 0: none
    char encoder[10] = {};     // its encoder name, printable characters only
    int delay = -1, padding = -1;  // -1 without the extension
    bool HasLameTag() const { return lameAt != 0; }
};

// Where the id of a header frame lies in a frame with `h`: after the side
// information. libmp3lame (and so every tag of the LAME family) leaves out
// the 2 bytes of a CRC there, though the header says the frame has one; a
// writer that counts them puts it 2 bytes further, which is read too.
constexpr std::size_t XingIdOffset(const MpegHeader& h) { return 4 + MpegSideInfoBytes(h.version, h.mode == 3); }

// The header frame in `frame` (a layer III frame from its header on, `size`
// bytes of it, at most its length), or false when it is none.
inline bool ReadXingHeader(const std::uint8_t* frame, std::size_t size, XingHeader& out) {
    out = XingHeader{};
    if (size < 4 || !HasMpegSync(Be32(frame))) return false;
    const MpegHeader h = DecodeMpegHeader(frame);
    if (!h.Usable() || h.layer != 3) return false;
    if (h.frameLength != 0) size = std::min<std::size_t>(size, h.frameLength);
    const auto isId = [&](std::size_t at) {
        return at + 8 <= size && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0);
    };
    std::size_t at = XingIdOffset(h);
    if (!isId(at) && !(h.protection && isId(at + 2))) return false;
    if (!isId(at)) at += 2;
    out.vbr = frame[at] == 'X';
    out.at = at;
    out.flags = Be32(frame + at + 4);
    std::size_t field = at + 8;
    const auto take = [&](std::int64_t& value) {
        if (field + 4 <= size) value = Be32(frame + field);
        field += 4;
    };
    if (out.flags & 1) take(out.frames);
    if (out.flags & 2) take(out.bytes);
    if (out.flags & 4) field += 100;
    if (out.flags & 8) field += 4;
    // Delay and padding are all a reader needs of the extension.
    if (field + kLameDelayAt + 3 > size) return true;
    const std::uint8_t* lame = frame + field;
    if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavf", 4) != 0 && std::memcmp(lame, "Lavc", 4) != 0)
        return true;
    out.lameAt = field;
    for (std::size_t i = 0; i < 9 && lame[i] > 0x20 && lame[i] < 0x7F; ++i) out.encoder[i] = static_cast<char>(lame[i]);
    out.delay = (lame[kLameDelayAt] << 4) | (lame[kLameDelayAt + 1] >> 4);
    out.padding = ((lame[kLameDelayAt + 1] & 0x0F) << 8) | lame[kLameDelayAt + 2];
    return true;
}

// Renews the CRC of the LAME tag at `lameAt` of `frame`.
inline void PutLameTagCrc(std::uint8_t* frame, std::size_t lameAt) {
    const std::uint16_t crc = LameCrc16(frame, lameAt + kLameTagCrcAt);
    frame[lameAt + kLameTagCrcAt] = static_cast<std::uint8_t>(crc >> 8);
    frame[lameAt + kLameTagCrcAt + 1] = static_cast<std::uint8_t>(crc);
}

}  // namespace vac::format
