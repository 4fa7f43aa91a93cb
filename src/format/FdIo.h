#pragma once
// The one read/write loop over a file descriptor: again after an
// interruption, on until every byte is through. Header-only, so the encoder
// libraries use it too. Each returns false with errno set on failure; a
// write that moves nothing counts as EIO, a read that meets the end too early
// as 0 with errno 0 left to the caller's reading of a short file. The ReadUpTo
// pair is for readers that take a short file as it is: they say how much came.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vac::format {

namespace detail {
// `step(p, n, offset)` moves at most n bytes; the loop ends at done, an
// error or a step that moves nothing. `moved` (when given) counts the bytes through.
template <class Byte, class Step>
bool Loop(Byte* p, std::size_t n, std::uint64_t offset, Step step, bool isWrite, std::size_t* moved = nullptr) {
    while (n > 0) {
        const ssize_t r = step(p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = isWrite ? EIO : 0;
            return false;
        }
        p += r;
        if (moved) *moved += static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
// What a read loop that stopped tells: the bytes through, or -1 (errno set).
inline ssize_t Counted(bool whole, std::size_t moved) {
    return whole || errno == 0 ? static_cast<ssize_t>(moved) : -1;
}
// A counted read as the exact reads report it: a short one is errno 0.
inline bool Exactly(ssize_t got, std::size_t count) {
    if (got >= 0 && static_cast<std::size_t>(got) != count) errno = 0;
    return got >= 0 && static_cast<std::size_t>(got) == count;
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
// Up to `count` bytes at the descriptor's position, fewer only at the end of
// the file: how many, or -1 with errno set.
inline ssize_t ReadUpTo(int fd, void* data, std::size_t count) {
    std::size_t moved = 0;
    const bool whole = detail::Loop(
        static_cast<std::uint8_t*>(data), count, 0,
        [fd](std::uint8_t* p, std::size_t n, off_t) { return ::read(fd, p, n); }, false, &moved);
    return detail::Counted(whole, moved);
}
// The same at `offset`, the descriptor's position unchanged.
inline ssize_t ReadUpToAt(int fd, void* data, std::size_t count, std::uint64_t offset) {
    std::size_t moved = 0;
    const bool whole = detail::Loop(
        static_cast<std::uint8_t*>(data), count, offset,
        [fd](std::uint8_t* p, std::size_t n, off_t at) { return ::pread(fd, p, n, at); }, false, &moved);
    return detail::Counted(whole, moved);
}
// Exactly `count` bytes at the descriptor's position.
inline bool ReadAll(int fd, void* data, std::size_t count) {
    return detail::Exactly(ReadUpTo(fd, data, count), count);
}
// Exactly `count` bytes at `offset`, the descriptor's position unchanged.
inline bool ReadAllAt(int fd, void* data, std::size_t count, std::uint64_t offset) {
    return detail::Exactly(ReadUpToAt(fd, data, count, offset), count);
}

}  // namespace vac::format
