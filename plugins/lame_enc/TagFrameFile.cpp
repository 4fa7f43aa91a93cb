#include "lame_enc/TagFrameFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

bool ReadAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        pos += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAt(int fd, std::uint64_t pos, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        pos += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Where the MPEG data lies: [begin, end). False when the file has no place
// for it (a RIFF file without a data chunk).
bool FindMpegData(int fd, std::uint64_t fileSize, std::uint64_t& begin, std::uint64_t& end) {
    std::uint8_t head[12] = {};
    const bool haveHead = fileSize >= sizeof head && ReadAt(fd, 0, head, sizeof head);
    if (haveHead && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        std::uint64_t pos = 12;
        while (pos + 8 <= fileSize) {
            std::uint8_t chunk[8];
            if (!ReadAt(fd, pos, chunk, sizeof chunk)) return false;
            const std::uint64_t size = Le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                begin = pos + 8;
                end = std::min(begin + size, fileSize);
                return true;
            }
            pos += 8 + size + (size & 1);
        }
        return false;
    }
    // Raw stream: step over ID3v2 tags (10-byte header, sync-safe size,
    // optional 10-byte footer).
    begin = 0;
    for (;;) {
        std::uint8_t id3[10];
        if (begin + sizeof id3 > fileSize || !ReadAt(fd, begin, id3, sizeof id3)) break;
        if (std::memcmp(id3, "ID3", 3) != 0 || id3[3] == 0xFF || id3[4] == 0xFF ||
            ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80))
            break;
        const std::uint64_t size = (static_cast<std::uint64_t>(id3[6]) << 21) | (id3[7] << 14) | (id3[8] << 7) | id3[9];
        begin += 10 + size + ((id3[5] & 0x10) ? 10 : 0);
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
    if (!ReadAt(fd.get(), begin, found.data(), size)) return TagWriteResult::FileError;
    if (!IsReservedFrame(found, frame, size)) return TagWriteResult::NoReservedFrame;
    // When more data follows, it must start with the next frame.
    if (end - begin >= size + 2) {
        std::uint8_t next[2];
        if (!ReadAt(fd.get(), begin + size, next, sizeof next)) return TagWriteResult::FileError;
        if (next[0] != 0xFF || (next[1] & 0xE0) != 0xE0) return TagWriteResult::NoReservedFrame;
    }
    if (!WriteAt(fd.get(), begin, frame, size)) return TagWriteResult::FileError;
    return TagWriteResult::Written;
}

}  // namespace vac::plugin
