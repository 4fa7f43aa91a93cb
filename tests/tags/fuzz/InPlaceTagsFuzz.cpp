// libFuzzer target for the in-place tag planners: any bytes after a first
// byte that chooses the format (FLAC, MP3, Ogg Vorbis, Opus, M4A), as a file.
// A plan never reaches past the file and, written, leaves a file a second
// plan reads without a crash; none is a fine answer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../engine/fuzz/FuzzFile.h"
#include "tags/InPlaceTags.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const vac::TTaggedFormat formats[] = {vac::TTaggedFormat::Flac, vac::TTaggedFormat::Mp3,
                                                 vac::TTaggedFormat::OggVorbis, vac::TTaggedFormat::Opus,
                                                 vac::TTaggedFormat::Mp4};
    const vac::TTaggedFormat format = formats[data[0] % 5];
    std::vector<std::uint8_t> file(data + 1, data + size);
    const vac::fuzz::MemoryFile input(file.data(), file.size());
    const vac::TUserTexts values = {{"REPLAYGAIN_ALBUM_GAIN", "-7.23 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.987654"}};
    const int fd = ::open(input.Path().c_str(), O_RDWR | O_CLOEXEC);
    Require(fd >= 0);
    std::string why;
    const auto edits = vac::PlanInPlaceTexts(fd, format, values, why);
    if (edits) {
        for (const vac::TInPlaceEdit& e : *edits) {
            Require(e.offset <= file.size() && e.bytes.size() <= file.size() - e.offset);
            std::copy(e.bytes.begin(), e.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(e.offset));
            Require(::pwrite(fd, e.bytes.data(), e.bytes.size(), static_cast<off_t>(e.offset)) ==
                    static_cast<ssize_t>(e.bytes.size()));
        }
        // The written file is planned again: whatever it gives stays within it.
        const auto again = vac::PlanInPlaceTexts(fd, format, values, why);
        if (again)
            for (const vac::TInPlaceEdit& e : *again) Require(e.offset <= file.size() && e.bytes.size() <= file.size() - e.offset);
    } else {
        Require(!why.empty());
    }
    ::close(fd);
    return 0;
}
