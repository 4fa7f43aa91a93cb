#pragma once
// The 4-byte header of an MPEG audio frame, its rate tables and the frame
// length it gives. Header-only, so the encoder libraries use it too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "format/Bytes.h"

namespace vac::format {

// Kilobit rates by bit-rate index 0..14 (0 is free format, 15 is bad).
inline constexpr std::int16_t kMpegBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
};

// Sample rates by version (1, 2, 3 for 2.5) and rate index 0..2 (3 is reserved).
inline constexpr std::int32_t kMpegSampleRates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

// Every sample rate of MPEG audio, ascending.
inline constexpr std::array<std::uint32_t, 9> kMpegRatesAscending = [] {
    std::array<std::uint32_t, 9> out{};
    std::size_t n = 0;
    for (const auto& version : kMpegSampleRates)
        for (const std::int32_t rate : version) out[n++] = static_cast<std::uint32_t>(rate);
    std::sort(out.begin(), out.end());
    return out;
}();

// The bit rates a frame of `version` and `layer` (1..3 each) may have, in
// ascending order: free format and the bad index left out.
constexpr std::span<const std::int16_t, 14> MpegBitRates(int version, int layer) {
    const int table = version == 1 ? layer - 1 : (layer == 1 ? 3 : 4);
    return std::span<const std::int16_t, 14>(kMpegBitRates[table] + 1, 14);
}

constexpr int MpegSamplesPerFrame(int version, int layer) {
    if (layer == 1) return 384;
    if (layer == 2) return 1152;
    if (layer == 3) return version == 1 ? 1152 : 576;
    return 0;
}

// Bytes of a frame, header included; 0 when the header does not say (free
// format or a field without a value). Layer I counts in 4-byte slots.
constexpr std::uint32_t MpegFrameLength(int version, int layer, int kbps, int sampleRate, bool padding) {
    if (kbps <= 0 || sampleRate <= 0) return 0;
    const std::int64_t bits = std::int64_t{kbps} * 1000;
    const int pad = padding ? 1 : 0;
    if (layer == 1) return static_cast<std::uint32_t>((12 * bits / sampleRate + pad) * 4);
    // A layer III frame of MPEG-2 and 2.5 has half the samples.
    if (layer == 2 || (layer == 3 && version == 1)) return static_cast<std::uint32_t>(144 * bits / sampleRate + pad);
    if (layer == 3) return static_cast<std::uint32_t>(72 * bits / sampleRate + pad);
    return 0;
}

// A frame header's fields. A reserved version, layer or rate index reads as
// 0, and so do the values that depend on it.
struct MpegHeader {
    int version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int layer = 0;    // 1..3
    int bitRateIndex = 0;
    int rateIndex = 0;
    int bitRate = 0;     // kbit/s; 0 for free format or the bad index
    int sampleRate = 0;  // Hz
    bool padding = false;
    bool protection = false;  // a CRC follows the header
    bool copyright = false;
    bool original = false;
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int emphasis = 0;
    int samplesPerFrame = 0;
    std::uint32_t frameLength = 0;  // bytes; 0 when unknown

    // Every field has a value a decoder can use; free format is allowed
    // (bit-rate index 0), the bad index, reserved rates and emphasis 2 not.
    constexpr bool Usable() const {
        return version != 0 && layer != 0 && bitRateIndex != 15 && sampleRate != 0 && emphasis != 2;
    }
};

// The 11 sync bits that open every frame.
constexpr bool HasMpegSync(std::uint32_t h) { return (h & 0xFFE00000u) == 0xFFE00000u; }

// Decodes the header word `h` (the four bytes, big-endian); the sync bits are
// the caller's to check.
constexpr MpegHeader DecodeMpegHeader(std::uint32_t h) {
    constexpr int kVersionByBits[4] = {3, 0, 2, 1};
    MpegHeader m;
    m.version = kVersionByBits[(h >> 19) & 3];
    const int layerBits = static_cast<int>((h >> 17) & 3);
    m.layer = layerBits == 0 ? 0 : 4 - layerBits;
    m.protection = ((h >> 16) & 1) == 0;
    m.bitRateIndex = static_cast<int>((h >> 12) & 15);
    m.rateIndex = static_cast<int>((h >> 10) & 3);
    m.padding = ((h >> 9) & 1) != 0;
    m.mode = static_cast<int>((h >> 6) & 3);
    m.copyright = ((h >> 3) & 1) != 0;
    m.original = ((h >> 2) & 1) != 0;
    m.emphasis = static_cast<int>(h & 3);
    if (m.version == 0) return m;
    if (m.rateIndex < 3) m.sampleRate = kMpegSampleRates[m.version - 1][m.rateIndex];
    if (m.layer == 0) return m;
    if (m.bitRateIndex < 15) m.bitRate = m.bitRateIndex == 0 ? 0 : MpegBitRates(m.version, m.layer)[m.bitRateIndex - 1];
    m.samplesPerFrame = MpegSamplesPerFrame(m.version, m.layer);
    m.frameLength = MpegFrameLength(m.version, m.layer, m.bitRate, m.sampleRate, m.padding);
    return m;
}

constexpr MpegHeader DecodeMpegHeader(const std::uint8_t* p) { return DecodeMpegHeader(Be32(p)); }

}  // namespace vac::format
