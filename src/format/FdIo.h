#pragma once
// The one read/write loop over a file descriptor: again after an
// interruption, on until every byte is through. Header-only, so the encoder
// libraries use it too. Each returns false with errno set on failure; a
// write that moves nothing counts as EIO, a read that meets the end too early
// as 0 with errno 0 left to the caller's reading of a short file.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vac::format {

namespace detail {
// `step(p, n, offset)` moves at most n bytes; the loop ends at done, an
// error or a step that moves nothing.
template <class Byte, class Step>
bool Loop(Byte* p, std::size_t n, std::uint64_t offset, Step step, bool isWrite) {
    while (n > 0) {
        const ssize_t r = step(p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = isWrite ? EIO : 0;
            return false;
        }
        p += r;
        offset += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
}  // namespace detail

// All of `data` at the descriptor's position.
inline bool WriteAll(int fd, const void* data, std::size_t count) {
    return detail::Loop(static_cast<const std::uint8_t*>(data), count, 0,
                        [fd](const std::uint8_t* p, std::size_t n, off_t) { return ::write(fd, p, n); }, true);
}
// All of `data` at `offset`, the descriptor's position unchanged.
inline bool WriteAllAt(int fd, const void* data, std::size_t count, std::uint64_t offset) {
    return detail::Loop(static_cast<const std::uint8_t*>(data), count, offset,
                        [fd](const std::uint8_t* p, std::size_t n, off_t at) { return ::pwrite(fd, p, n, at); }, true);
}
// Exactly `count` bytes at the descriptor's position.
inline bool ReadAll(int fd, void* data, std::size_t count) {
    return detail::Loop(static_cast<std::uint8_t*>(data), count, 0,
                        [fd](std::uint8_t* p, std::size_t n, off_t) { return ::read(fd, p, n); }, false);
}
// Exactly `count` bytes at `offset`, the descriptor's position unchanged.
inline bool ReadAllAt(int fd, void* data, std::size_t count, std::uint64_t offset) {
    return detail::Loop(static_cast<std::uint8_t*>(data), count, offset,
                        [fd](std::uint8_t* p, std::size_t n, off_t at) { return ::pread(fd, p, n, at); }, false);
}

}  // namespace vac::format
