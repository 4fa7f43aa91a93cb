#include "lame_enc/TagFrameFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "format/FdIo.h"
#include "format/Id3v2Size.h"
#include "format/Riff.h"

namespace vac::plugin {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Where the MPEG data lies: [begin, end). False when the file has no place
// for it (a RIFF file without a data chunk).
bool FindMpegData(int fd, std::uint64_t fileSize, std::uint64_t& begin, std::uint64_t& end) {
    std::uint8_t head[12] = {};
    const bool haveHead = fileSize >= sizeof head && format::ReadAllAt(fd, head, sizeof head, 0);
    if (haveHead && format::IsRiffForm(head, "WAVE")) {
        const auto readAt = [fd](std::uint64_t pos, void* buf, std::size_t n) {
            return format::ReadAllAt(fd, buf, n, pos);
        };
        const auto data = format::FindChunk(readAt, sizeof head, fileSize, format::FourCC("data"));
        if (!data) return false;
        begin = data->dataOffset;
        end = std::min(begin + data->size, fileSize);
        return true;
    }
    // Raw stream: step over the ID3v2 tags in front.
    begin = 0;
    for (;;) {
        std::uint8_t id3[format::kId3v2HeaderSize];
        if (begin + sizeof id3 > fileSize || !format::ReadAllAt(fd, id3, sizeof id3, begin)) break;
        const std::uint64_t size = format::Id3v2TagSize(id3);
        if (size == 0) break;
        begin += size;
    }
    end = fileSize;
    return true;
}

bool IsReservedFrame(const std::vector<std::uint8_t>& found, const std::uint8_t* frame, std::size_t size) {
    if (std::equal(found.begin(), found.end(), frame)) return true;  // written before
    // Sync, version, layer, CRC flag, bit rate, rate, padding and channel mode
    // must match; mode extension and the rest of the header may differ.
    if (found[0] != frame[0] || found[1] != frame[1] || found[2] != frame[2] || (found[3] & 0xC0) != (frame[3] & 0xC0))
        return false;
    return std::all_of(found.begin() + 4, found.begin() + static_cast<std::ptrdiff_t>(size),
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace

TagWriteResult WriteTagFrame(const char* path, const std::uint8_t* frame, std::size_t size) {
    if (size < 4) return TagWriteResult::NoReservedFrame;
    Fd fd(::open(path, O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return TagWriteResult::FileError;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return TagWriteResult::FileError;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    std::uint64_t begin = 0, end = 0;
    if (!FindMpegData(fd.get(), fileSize, begin, end)) return TagWriteResult::NoReservedFrame;
    if (begin > end || end - begin < size) return TagWriteResult::NoReservedFrame;
    std::vector<std::uint8_t> found(size);
    if (!format::ReadAllAt(fd.get(), found.data(), size, begin)) return TagWriteResult::FileError;
    if (!IsReservedFrame(found, frame, size)) return TagWriteResult::NoReservedFrame;
    // When more data follows, it must start with the next frame.
    if (end - begin >= size + 2) {
        std::uint8_t next[2];
        if (!format::ReadAllAt(fd.get(), next, sizeof next, begin + size)) return TagWriteResult::FileError;
        if (next[0] != 0xFF || (next[1] & 0xE0) != 0xE0) return TagWriteResult::NoReservedFrame;
    }
    if (!format::WriteAllAt(fd.get(), frame, size, begin)) return TagWriteResult::FileError;
    return TagWriteResult::Written;
}

}  // namespace vac::plugin
