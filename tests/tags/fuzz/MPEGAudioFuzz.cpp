// libFuzzer target for the MPEG reader: any bytes as an MP3 file (ID3v2 tag
// in front, frames, Info/Xing header frame, ID3v1 tag at the end) must read
// without a crash, and what is read must hold together.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tags/Id3v2.h"
#include "tags/MPEGAudio.h"
#include "tags/TrackTag.h"

namespace {

const std::string& Path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("vac-fuzz-mpeg-" + std::to_string(::getpid()) + ".mp3")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::ParseId3v2(data, size);
    {
        std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vac::TMPEGAudio a;
    a.SetFileName(Path());
    vac::TagInfoLines(a);
    if (a.HasAudio() && (a.FirstValidHeader() < 0 || a.FirstValidHeader() >= a.FileLength())) std::abort();
    if (a.Samples() < -1 || a.EncoderDelay() > 4095 || a.EncoderPadding() > 4095) std::abort();
    return 0;
}
