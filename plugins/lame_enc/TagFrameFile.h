#pragma once
// Puts the final VBR header frame over the empty frame that the encoder
// reserved at the start of the MPEG data of a written file.
#include <cstddef>
#include <cstdint>

namespace vac::plugin {

enum class TagWriteResult { Written, NoReservedFrame, FileError };

// The MPEG data starts at the beginning of a raw stream (after any ID3v2
// tags) or at the `data` chunk of a RIFF/WAVE file. The file is changed only
// when the reserved frame is found there: same header as `frame`, and either
// empty or already holding `frame`.
TagWriteResult WriteTagFrame(const char* path, const std::uint8_t* frame, std::size_t size);

}  // namespace vac::plugin
