#pragma once
// The result type and success value that the multimedia file I/O and the
// compression manager share, declared once so both headers fit in one file.
#include <cstdint>

namespace vac {

using MMRESULT = std::uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;

}  // namespace vac
