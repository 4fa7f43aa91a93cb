// libFuzzer target for the MPEG reader: any bytes as an MP3 file must read
// without a crash, and what is read must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../../engine/fuzz/FuzzFile.h"
#include "fuzz/ReplayMpeg.h"
#include "tags/Id3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::ParseId3v2(data, size);
    const vac::fuzz::MemoryFile file(data, size);
    if (!vac::fuzz::ReplayMpegFile(file.Path())) std::abort();
    return 0;
}
