#pragma once
// The call interface of vlfhgenc.dll (also shipped as vlfhgencr.dll and
// vlfhgenct.dll), for programs that load it at run time.
//
// EncOpen(inputRate, inputChannels, quality) opens an encoder for 16-bit
// little-endian PCM; quality 0 fast, 1 normal, 2 high (libmp3lame quality
// 7, 5, 2). Until EncSetOutputFormat says otherwise the output keeps the
// input's channels, takes the highest MP3 rate not above the input rate
// (8000 Hz at least) and 128 kbit/s (64 below 16 kHz). Output format and
// configuration may change until the first EncEncode and are fixed after it.
//
// EncEncode takes all the input it is given and returns the number of MP3
// bytes written (at most outputSpace; the rest waits for later calls) or a
// negative error. An input count of 0 ends the stream: that call and the
// ones after it hand out the final bytes until a call returns 0. Ancillary
// data is not carried; *ancillaryRemaining is never changed.
//
// Exact length (gapless playback): EncSetInfoFrame(handle, TRUE) before the
// first EncEncode makes the stream begin with an empty frame kept for the
// Info (constant bit rate) or Xing (VBR) header, which carries the frame and
// byte counts and the encoder delay and padding. Once the stream has ended
// (the EncEncode with no input returned 0), EncGetInfoFrame gives that header
// frame: the caller puts it over the first frame it was handed, which has the
// same size. Without EncSetInfoFrame the stream has no such frame and
// EncGetInfoFrame gives 0. Where one frame at the stream's bit rate is too
// small for the header (CBR below about 2.5 bits per sample, e.g. 56 kbit/s
// stereo at 44.1 kHz), the kept frame has a larger bit rate than the rest of
// the stream, the smallest that holds the header.
#include <cstdint>

// The library-owned configuration that EncGetCurrentConfiguration points at.
// BOOL fields: any non-zero value is TRUE.
struct FHG_ENC_CONFIG {
    std::uint32_t reserved;        // ignored
    std::uint32_t paddingMode;     // 0 ISO, 1 never, 2 always; libmp3lame always pads as ISO says,
                                   // so 1 and 2 are accepted without effect; above 2 is refused
    std::int32_t allowIntensity;   // no effect: libmp3lame has no intensity stereo
    std::int32_t allowMidSide;     // two-channel output: TRUE joint stereo, FALSE plain stereo
    std::int32_t allowDownmix;     // kept for callers, no effect: two-channel input with one-channel
                                   // output is always mixed (L+R)/2, since the output format asks
                                   // for one channel
    std::int32_t crc;              // CRC protection of every frame
    std::uint32_t vbr;             // 0 constant bit rate; otherwise VBR at libmp3lame quality
                                   // (100 − vbr) / 10 clamped to 0..9, the output bit rate unused
    std::int32_t privateBit;       // header bits
    std::int32_t copyright;
    std::int32_t original;
};
static_assert(sizeof(FHG_ENC_CONFIG) == 40);

// Negative results of the int32_t entry points.
constexpr std::int32_t FHG_ERR_HANDLE = -1;    // not an open encoder
constexpr std::int32_t FHG_ERR_ARGUMENT = -2;  // null pointer or out-of-range value
constexpr std::int32_t FHG_ERR_FORMAT = -3;    // the output format or settings cannot be encoded
constexpr std::int32_t FHG_ERR_ENCODE = -4;    // libmp3lame failed
constexpr std::int32_t FHG_ERR_ENDED = -5;     // input after the end of the stream
constexpr std::int32_t FHG_ERR_STARTED = -6;   // settings changed after encoding began
constexpr std::int32_t FHG_ERR_MEMORY = -7;
constexpr std::int32_t FHG_ERR_NOT_ENDED = -8;  // the header frame asked for before the stream ended

// EncGetSupportedFormatList fills `rates` with up to maxCount output rates
// (ascending) and returns how many it wrote; with a null `rates` it returns
// how many there are. EncGetVBRIndexTable works the same way over the table
// whose entry i is the `vbr` configuration value that selects libmp3lame VBR
// quality i (0 best .. 9): 100, 90, ..., 10.
extern "C" {
using EncOpen_t = void* (*)(std::uint32_t inputRate, std::uint32_t inputChannels, std::uint32_t quality);
using EncGetCurrentConfiguration_t = void* (*)(void* handle);
using EncSetOutputFormat_t = std::int32_t (*)(void* handle, const std::uint32_t* format);
using EncSetConfiguration_t = std::int32_t (*)(void* handle, const void* config);
using EncEncode_t = std::int32_t (*)(void* handle, const std::uint8_t* input, std::uint32_t inputBytes,
                                     std::uint32_t* consumed, std::uint8_t* output, std::uint32_t outputSpace,
                                     const std::uint8_t* ancillary, std::uint32_t* ancillaryRemaining);
using EncClose_t = std::int32_t (*)(void* handle);
using EncGetSupportedFormatList_t = std::int32_t (*)(std::uint32_t* rates, std::uint32_t maxCount);
using EncGetVBRIndexTable_t = std::int32_t (*)(std::uint32_t* table, std::uint32_t maxCount);
// 0, or a negative error (FHG_ERR_STARTED after the first EncEncode).
using EncSetInfoFrame_t = std::int32_t (*)(void* handle, std::int32_t on);
// The size of the header frame written at `out` (with a null `out`: its
// size), 0 when the stream has none, or a negative error (FHG_ERR_ARGUMENT
// when `space` is too small).
using EncGetInfoFrame_t = std::int32_t (*)(void* handle, std::uint8_t* out, std::uint32_t space);
}
