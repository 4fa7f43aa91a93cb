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

// The CRC-16 of a protected layer III frame (polynomial 0x8005 from 0xFFFF,
// most significant bit first) over the header's last two bytes and the side
// information.
constexpr std::uint16_t MpegFrameCrc(const std::uint8_t* frame, std::size_t sideInfo) {
    std::uint32_t crc = 0xFFFF;
    const auto update = [&crc](std::uint8_t byte) {
        std::uint32_t value = std::uint32_t{byte} << 8;
        for (int i = 0; i < 8; ++i) {
            value <<= 1;
            crc <<= 1;
            if ((crc ^ value) & 0x10000) crc ^= 0x8005;
        }
    };
    update(frame[2]);
    update(frame[3]);
    for (std::size_t i = 6; i < 6 + sideInfo; ++i) update(frame[i]);
    return static_cast<std::uint16_t>(crc);
}

// What a header frame says, as written.
struct XingFields {
    bool vbr = false;
    std::uint32_t frames = 0;  // audio frames
    std::uint32_t bytes = 0;   // the stream's, the header frame included
    std::uint8_t toc[100] = {};
    std::uint32_t quality = 0;
    // The LAME extension.
    char encoder[9] = {};
    std::uint8_t revisionMethod = 0, lowpass = 0;
    std::uint32_t peak = 0;
    std::uint16_t radioGain = 0, audiophileGain = 0;
    std::uint8_t flags = 0, bitRate = 0;
    int delay = 0, padding = 0;
    std::uint8_t misc = 0, mp3Gain = 0;
    std::uint16_t preset = 0;
    std::uint32_t musicLength = 0;
    std::uint16_t musicCrc = 0;
};

// Bytes a header frame with the LAME extension needs in a frame of `h`.
constexpr std::size_t XingFrameBytes(const MpegHeader& h) { return XingIdOffset(h) + (h.protection ? 2 : 0) + kXingHeaderBytes + kLameTagBytes; }

// Writes the header frame into `frame`, whose 4 header bytes are in place:
// the body zero but for the tag, put where libmp3lame puts it, the frame's
// CRC when its header asks for one, and the tag's own CRC. False when the
// frame is too small.
inline bool WriteXingHeader(std::uint8_t* frame, const XingFields& f) {
    const MpegHeader h = DecodeMpegHeader(frame);
    if (!h.Usable() || h.layer != 3 || h.frameLength < XingFrameBytes(h)) return false;
    std::memset(frame + 4, 0, h.frameLength - 4);
    std::uint8_t* p = frame + XingIdOffset(h);
    std::memcpy(p, f.vbr ? "Xing" : "Info", 4);
    PutBe32(p + 4, 15);  // frames, bytes, table, quality
    PutBe32(p + 8, f.frames);
    PutBe32(p + 12, f.bytes);
    std::memcpy(p + 16, f.toc, 100);
    PutBe32(p + 116, f.quality);
    std::uint8_t* lame = p + kXingHeaderBytes;
    std::memcpy(lame, f.encoder, 9);
    lame[9] = f.revisionMethod;
    lame[10] = f.lowpass;
    PutBe32(lame + kLamePeakAt, f.peak);
    lame[15] = static_cast<std::uint8_t>(f.radioGain >> 8);
    lame[16] = static_cast<std::uint8_t>(f.radioGain);
    lame[17] = static_cast<std::uint8_t>(f.audiophileGain >> 8);
    lame[18] = static_cast<std::uint8_t>(f.audiophileGain);
    lame[19] = f.flags;
    lame[20] = f.bitRate;
    lame[kLameDelayAt] = static_cast<std::uint8_t>(f.delay >> 4);
    lame[kLameDelayAt + 1] = static_cast<std::uint8_t>((f.delay & 15) << 4 | ((f.padding >> 8) & 15));
    lame[kLameDelayAt + 2] = static_cast<std::uint8_t>(f.padding);
    lame[24] = f.misc;
    lame[25] = f.mp3Gain;
    lame[26] = static_cast<std::uint8_t>(f.preset >> 8);
    lame[27] = static_cast<std::uint8_t>(f.preset);
    PutBe32(lame + kLameMusicLengthAt, f.musicLength);
    lame[kLameMusicCrcAt] = static_cast<std::uint8_t>(f.musicCrc >> 8);
    lame[kLameMusicCrcAt + 1] = static_cast<std::uint8_t>(f.musicCrc);
    if (h.protection) {
        const std::uint16_t crc = MpegFrameCrc(frame, MpegSideInfoBytes(h.version, h.mode == 3));
        frame[4] = static_cast<std::uint8_t>(crc >> 8);
        frame[5] = static_cast<std::uint8_t>(crc);
    }
    PutLameTagCrc(frame, static_cast<std::size_t>(lame - frame));
    return true;
}

// The header word of the smallest frame (no padding) like `h` that holds a
// header frame; 0 when none does.
constexpr std::uint32_t XingFrameHeaderFor(std::uint32_t h) {
    const MpegHeader m = DecodeMpegHeader(h);
    if (!m.Usable() || m.layer != 3) return 0;
    const auto rates = MpegBitRates(m.version, m.layer);
    for (std::size_t i = 0; i < rates.size(); ++i)
        if (MpegFrameLength(m.version, 3, rates[i], m.sampleRate, false) >= XingFrameBytes(m))
            return (h & ~0x0000F230u) | static_cast<std::uint32_t>(i + 1) << 12;
    return 0;
}

}  // namespace vac::format
