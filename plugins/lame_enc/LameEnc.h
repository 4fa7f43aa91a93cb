#pragma once
// The call interface of lame_enc.dll, for programs that load it at run time.
//
// A stream takes interleaved 16-bit PCM (one channel when nMode is mono,
// two otherwise) in chunks of up to *samplesPerChunk samples, all channels
// counted, and gives back MP3 bytes. Every call returns 0 or one of the
// error codes below.
//
// nPreset picks libmp3lame's noise-shaping effort: normal → quality 5,
// fast → 7, high quality → 2, voice → 5 with the band limited to 12 kHz.
//
// With bWriteVBRHeader the stream begins with an empty frame kept for the
// Info (constant bit rate) or Xing (VBR) header with the encoder delay and
// padding, so that decoders give exactly the samples encoded. After
// beDeinitStream, beWriteVBRHeader(file) puts the header over that frame in
// the written file (a raw stream, after any ID3v2 tags, or the data chunk of
// a RIFF/WAVE file). Where one frame at the stream's constant bit rate is too
// small for the header (below about 2.5 bits per sample: 32 to 56 kbit/s at
// 32 to 48 kHz, depending on rate and channels), the kept frame has a larger
// bit rate than the rest of the stream, the smallest that holds the header.
//
// beGetInfoFrame(stream, out, space), after beDeinitStream, gives that header
// frame itself (its size; 0 where the stream kept none), so a caller that
// kept the stream's first frame puts it in place without the file being
// opened and read again. A library without it: beWriteVBRHeader.
#include <cstdint>

#include "encoders/BeConfig.h"

constexpr std::uint32_t BE_ERR_SUCCESSFUL = 0;
constexpr std::uint32_t BE_ERR_INVALID_CONFIG = 1;    // a value the encoder cannot honour
constexpr std::uint32_t BE_ERR_INVALID_STREAM = 2;    // unknown handle, or a call out of order
constexpr std::uint32_t BE_ERR_ENCODE = 3;            // libmp3lame failed
constexpr std::uint32_t BE_ERR_INVALID_ARGUMENT = 4;  // null pointer or bad sample count
constexpr std::uint32_t BE_ERR_NO_RESOURCES = 5;      // out of memory or stream handles
constexpr std::uint32_t BE_ERR_FILE = 6;              // the file cannot be opened, read or written
constexpr std::uint32_t BE_ERR_NO_VBR_FRAME = 7;      // the reserved header frame is not in the file

extern "C" {
using beInitStream_t = std::uint32_t (*)(BE_CONFIG* cfg, std::uint32_t* samplesPerChunk,
                                         std::uint32_t* outBufferSize, std::uint32_t* stream);
using beEncodeChunk_t = std::uint32_t (*)(std::uint32_t stream, std::uint32_t nSamples, const std::int16_t* samples,
                                          std::uint8_t* out, std::uint32_t* outBytes);
using beDeinitStream_t = std::uint32_t (*)(std::uint32_t stream, std::uint8_t* out, std::uint32_t* outBytes);
using beCloseStream_t = std::uint32_t (*)(std::uint32_t stream);
using beVersion_t = void (*)(std::uint32_t* major, std::uint32_t* minor);
using beWriteVBRHeader_t = std::uint32_t (*)(const char* fileName);
using beGetInfoFrame_t = std::uint32_t (*)(std::uint32_t stream, std::uint8_t* out, std::uint32_t space,
                                           std::uint32_t* size);
}
