// libFuzzer target for the stream check: any bytes are walked as Ogg pages
// and as MPEG audio frames, to a verdict, without a crash or a hang. A file
// whose pages all hold also holds when only its head is walked.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFile.h"
#include "engine/StreamCheck.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vac::fuzz::MemoryFile file(data, size);
    const int fd = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0);
    Require(vac::FileStampOf(fd).size == static_cast<std::int64_t>(size));
    const std::string ogg = vac::CheckOggStream(fd);
    const std::string head = vac::CheckOggStream(fd, static_cast<std::int64_t>(size / 2));
    if (ogg.empty()) Require(head.empty());
    vac::MpegHeaderLength length;
    vac::CheckMpegStream(fd, &length);
    Require(length.samples >= -1 && length.slack >= 0);
    ::close(fd);
    return 0;
}
