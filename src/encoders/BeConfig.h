#pragma once
// The encoder settings record. It is handed unchanged to the LAME encoder
// library, so its layout (332 bytes, little-endian) is binding. This header is
// the only one of the program that the encoder libraries include.
#include <cstddef>
#include <cstdint>
#include <cstring>

// A 32-bit BOOL: written as all bits set for TRUE, read as TRUE when non-zero.
typedef std::int32_t BE_BOOL;
constexpr BE_BOOL BE_TRUE = -1;
constexpr BE_BOOL BE_FALSE = 0;
inline bool BeIsTrue(BE_BOOL v) { return v != 0; }
inline BE_BOOL BeBool(bool v) { return v ? BE_TRUE : BE_FALSE; }

constexpr std::uint32_t BE_CONFIG_LAME = 256;  // the LHV1 form of the record

// nMode values
constexpr std::int32_t BE_MP3_MODE_STEREO = 0;
constexpr std::int32_t BE_MP3_MODE_JSTEREO = 1;
constexpr std::int32_t BE_MP3_MODE_DUALCHANNEL = 2;
constexpr std::int32_t BE_MP3_MODE_MONO = 3;

// nPreset values
constexpr std::int32_t BE_PRESET_NORMAL = 0;
constexpr std::int32_t BE_PRESET_FAST = 1;
constexpr std::int32_t BE_PRESET_HIGH_QUALITY = 2;
constexpr std::int32_t BE_PRESET_VOICE = 3;

// btReserved flags
constexpr std::size_t BE_RESERVED_INTENSITY = 0;
constexpr std::size_t BE_RESERVED_MIDSIDE = 1;
constexpr std::size_t BE_RESERVED_DOWNMIX = 2;
constexpr std::size_t BE_RESERVED_VBR = 3;
constexpr std::uint8_t BE_RESERVED_YES = 255;

// VBR qualities, 0 the best. The record's nVBRQuality goes from 0 to
// LAME_VBR_QUALITY_MAX (the LAME library encodes 10 as 9, libmp3lame's
// lowest); the FhG library's qualities from 0 to FHG_VBR_QUALITY_MAX, one per
// entry of its VBR index table.
constexpr std::int32_t LAME_VBR_QUALITY_MAX = 10;
constexpr std::int32_t FHG_VBR_QUALITY_MAX = 9;

struct BE_CONFIG {
    std::uint32_t dwConfig;        // configuration kind
    std::uint32_t dwStructVersion;
    std::uint32_t dwStructSize;
    std::uint32_t dwSampleRate;    // output sample rate, Hz
    std::uint32_t dwReSampleRate;  // input sample rate, Hz
    std::int32_t nMode;            // 0 stereo, 1 joint stereo, 3 mono
    std::uint32_t dwBitrate;       // kbit/s
    std::uint32_t dwMaxBitrate;
    std::int32_t nPreset;          // 0 normal, 1 fast, 2 high quality, 3 voice
    std::uint32_t dwMpegVersion;
    std::uint32_t dwPsyModel;      // padding mode: 0 ISO, 1 never, 2 always
    std::uint32_t dwEmphasis;
    BE_BOOL bPrivate;
    BE_BOOL bCRC;
    BE_BOOL bCopyright;
    BE_BOOL bOriginal;
    BE_BOOL bWriteVBRHeader;
    BE_BOOL bEnableVBR;
    std::int32_t nVBRQuality;      // 0..LAME_VBR_QUALITY_MAX
    std::uint32_t dwVbrAbr_bps;
    BE_BOOL bNoRes;
    std::uint8_t btReserved[248];  // [0] intensity, [1] mid/side, [2] downmix, [3] VBR
};

static_assert(sizeof(BE_CONFIG) == 332);
static_assert(offsetof(BE_CONFIG, dwConfig) == 0);
static_assert(offsetof(BE_CONFIG, dwStructVersion) == 4);
static_assert(offsetof(BE_CONFIG, dwStructSize) == 8);
static_assert(offsetof(BE_CONFIG, dwSampleRate) == 12);
static_assert(offsetof(BE_CONFIG, dwReSampleRate) == 16);
static_assert(offsetof(BE_CONFIG, nMode) == 20);
static_assert(offsetof(BE_CONFIG, dwBitrate) == 24);
static_assert(offsetof(BE_CONFIG, dwMaxBitrate) == 28);
static_assert(offsetof(BE_CONFIG, nPreset) == 32);
static_assert(offsetof(BE_CONFIG, dwMpegVersion) == 36);
static_assert(offsetof(BE_CONFIG, dwPsyModel) == 40);
static_assert(offsetof(BE_CONFIG, dwEmphasis) == 44);
static_assert(offsetof(BE_CONFIG, bPrivate) == 48);
static_assert(offsetof(BE_CONFIG, bCRC) == 52);
static_assert(offsetof(BE_CONFIG, bCopyright) == 56);
static_assert(offsetof(BE_CONFIG, bOriginal) == 60);
static_assert(offsetof(BE_CONFIG, bWriteVBRHeader) == 64);
static_assert(offsetof(BE_CONFIG, bEnableVBR) == 68);
static_assert(offsetof(BE_CONFIG, nVBRQuality) == 72);
static_assert(offsetof(BE_CONFIG, dwVbrAbr_bps) == 76);
static_assert(offsetof(BE_CONFIG, bNoRes) == 80);
static_assert(offsetof(BE_CONFIG, btReserved) == 84);

// A zero-filled record, as every holder starts from.
inline BE_CONFIG BeConfigZero() {
    BE_CONFIG c;
    std::memset(&c, 0, sizeof c);
    return c;
}

// Copies every field but dwConfig (bytes 4..331); the destination keeps its own.
inline void BeConfigCopyKeepKind(BE_CONFIG& dst, const BE_CONFIG& src) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&dst) + 4, reinterpret_cast<const std::uint8_t*>(&src) + 4,
                sizeof(BE_CONFIG) - 4);
}

namespace vac {

// The encoder the user picked. Every value other than vletLameEnc is served
// by the FhG sink.
enum TVLMP3EncoderType { vletFraunhofer, vletLameEnc, vletBladeEnc };

}  // namespace vac
