/*
 * Reads and writes regular files through one buffer per handle, and builds RIFF chunk navigation
 * on top. The logical position is the buffer's file offset plus the place inside it, and the
 * buffer serves one direction at a time: switching from writing to reading flushes it, switching
 * back drops what was read ahead. Written bytes may reach the file as late as a flush, seek or
 * close, so an error can surface there. Creating a chunk writes a provisional size, which
 * ascending replaces once the data is written; nested chunks must therefore be ascended innermost
 * first.
 */
#include "platform/Mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "format/Bytes.h"
#include "format/FdIo.h"
#include "format/Riff.h"

namespace vac {

// A file descriptor with one buffer used for reading or writing: reads fill it
// from the file, writes collect in it until it is flushed.
struct MmioFile {
    int fd = -1;
    bool writable = false;
    std::vector<std::uint8_t> buf;
    std::int64_t bufStart = 0;  // file offset of buf[0]
    std::size_t bufLen = 0;     // valid bytes (read mode) or bytes to write (write mode)
    std::size_t bufPos = 0;     // position inside buf
    bool dirty = false;         // buf holds unwritten bytes

    std::int64_t Tell() const { return bufStart + static_cast<std::int64_t>(bufPos); }

    // On failure `dirty` stays set and the buffer is untouched, so a later flush tries the same
    // bytes at the same offset again.
    bool FlushWrite() {
        if (!dirty) return true;
        if (!format::WriteAllAt(fd, buf.data(), bufLen, static_cast<std::uint64_t>(bufStart))) return false;
        dirty = false;
        return true;
    }

    // Drops the buffer and places it at `pos`.
    bool Reposition(std::int64_t pos) {
        // Pending bytes belong to the old bufStart, so they must go out before it changes; if they
        // cannot, the position stays where it was.
        if (!FlushWrite()) return false;
        bufStart = pos;
        bufLen = 0;
        bufPos = 0;
        return true;
    }
};

// The flags are tested in order: create wins over read-write, which wins over write. MMIO_READ is
// zero and cannot be tested, so it is what remains.
HMMIO mmioOpen(const std::string& name, std::uint32_t flags) {
    int oflags = O_CLOEXEC;
    // A new file only: never one that is there, nor through a link planted at the name.
    if (flags & MMIO_CREATE)
        oflags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    else if (flags & MMIO_READWRITE)
        oflags |= O_RDWR;
    else if (flags & MMIO_WRITE)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    // Non-blocking, so a FIFO or a device cannot stall the open; only regular
    // files are taken.
    const int fd = ::open(name.c_str(), oflags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat itself failed, `st` is still zeroed and the result is EINVAL. The code is kept
        // in a local because close may overwrite errno.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* h = new (std::nothrow) MmioFile;
    if (!h) {
        ::close(fd);
        return nullptr;
    }
    h->fd = fd;
    h->writable = (oflags & (O_RDWR | O_WRONLY)) != 0;
    try {
        // The allocation may throw; it is turned into a null result, with descriptor and handle
        // released, since callers check for null.
        h->buf.resize(8192);
    } catch (...) {
        ::close(fd);
        delete h;
        return nullptr;
    }
    return h;
}

int mmioClose(HMMIO h) {
    if (!h) return MMIOERR_CANNOTWRITE;
    // The descriptor is closed and the handle freed even when the flush fails, so the handle is
    // gone whatever the result. An error means buffered data may not have reached the file.
    const bool flushed = h->FlushWrite();
    const int rc = ::close(h->fd);
    delete h;
    return (flushed && rc == 0) ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

long mmioRead(HMMIO h, void* buffer, long count) {
    if (!h || count < 0) return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    long total = 0;
    // Pending writes go out first so the read sees them, and the emptied buffer is placed at the
    // current position.
    if (h->dirty && !h->Reposition(h->Tell())) return -1;
    while (total < count) {
        if (h->bufPos < h->bufLen) {
            const std::size_t n = std::min<std::size_t>(h->bufLen - h->bufPos, static_cast<std::size_t>(count - total));
            std::memcpy(out + total, h->buf.data() + h->bufPos, n);
            h->bufPos += n;
            total += static_cast<long>(n);
            continue;
        }
        // Large reads go straight to the caller's memory.
        const std::int64_t pos = h->Tell();
        // With an 8192-byte buffer holding 100 unread bytes, a request for 10000 copies those 100
        // and reads the other 9900 directly. A request for 200 copies 100, refills the buffer and
        // copies 100 more.
        const bool direct = static_cast<std::size_t>(count - total) >= h->buf.size();
        std::uint8_t* to = direct ? out + total : h->buf.data();
        const std::size_t wanted = direct ? static_cast<std::size_t>(count - total) : h->buf.size();
        const ssize_t n = format::ReadUpToAt(h->fd, to, wanted, static_cast<std::uint64_t>(pos));
        // An error after some bytes were delivered gives a short count; -1 is returned when
        // nothing was read.
        if (n < 0) return total > 0 ? total : -1;
        if (n == 0) break;
        if (direct) {
            total += static_cast<long>(n);
            h->Reposition(pos + n);
        } else {
            h->bufStart = pos;
            h->bufPos = 0;
            h->bufLen = static_cast<std::size_t>(n);
        }
    }
    return total;
}

long mmioWrite(HMMIO h, const void* buffer, long count) {
    if (!h || !h->writable || count < 0) return -1;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // After reading 100 bytes of an 8192-byte fill that began at offset 0, Tell gives 100.
    // Dropping the buffer there makes the write land at 100, not after the bytes read ahead.
    if (!h->dirty) {
        // Switch the buffer from reading to writing at the current position.
        h->Reposition(h->Tell());
    }
    long total = 0;
    while (total < count) {
        // A full buffer is written out when more bytes arrive, not at the moment it fills. If that
        // fails, the count covers the bytes accepted so far.
        if (h->bufPos == h->buf.size()) {
            h->bufLen = h->bufPos;
            if (!h->Reposition(h->Tell())) return total > 0 ? total : -1;
        }
        const std::size_t n = std::min<std::size_t>(h->buf.size() - h->bufPos, static_cast<std::size_t>(count - total));
        std::memcpy(h->buf.data() + h->bufPos, in + total, n);
        h->bufPos += n;
        if (h->bufPos > h->bufLen) h->bufLen = h->bufPos;
        h->dirty = true;
        total += static_cast<long>(n);
    }
    return total;
}

std::int64_t mmioSeek(HMMIO h, std::int64_t offset, int origin) {
    if (!h) return -1;
    std::int64_t target;
    if (origin == SEEK_SET) {
        target = offset;
    } else if (origin == SEEK_CUR) {
        target = h->Tell() + offset;
    } else if (origin == SEEK_END) {
        // Buffered bytes may extend the file, so they are written before its length is taken.
        if (!h->FlushWrite()) return -1;
        const off_t end = ::lseek(h->fd, 0, SEEK_END);
        if (end < 0) return -1;
        target = end + offset;
    } else {
        return -1;
    }
    if (target < 0) return -1;
    // Inside the read buffer: just move.
    if (!h->dirty && target >= h->bufStart && target <= h->bufStart + static_cast<std::int64_t>(h->bufLen)) {
        h->bufPos = static_cast<std::size_t>(target - h->bufStart);
        return target;
    }
    if (!h->Reposition(target)) return -1;
    return target;
}

namespace {

bool ReadU32(HMMIO h, std::uint32_t& v) {
    std::uint8_t b[4];
    if (mmioRead(h, b, 4) != 4) return false;
    v = format::Le32(b);
    return true;
}

bool WriteU32(HMMIO h, std::uint32_t v) {
    std::uint8_t b[4];
    format::PutLe32(b, v);
    return mmioWrite(h, b, 4) == 4;
}

}  // namespace

// `ck` is both request and result: the wanted id and type are copied first, and it is overwritten
// on a match alone. A failed search leaves it unchanged but has moved the file position. Without a
// FIND flag the first chunk matches, whatever it is.
int mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, std::uint32_t flags) {
    if (!h || !ck) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC wantId = ck->ckid;
    const FOURCC wantType = ck->fccType;
    const std::int64_t parentEnd =
        parent ? parent->dwDataOffset + static_cast<std::int64_t>(parent->cksize) : INT64_MAX;
    for (;;) {
        const std::int64_t start = h->Tell();
        // A parent with data at 8 and size 36 ends at 44, so the last place a header can start is
        // 36. Without a parent, the end of the file stops the search through a short read.
        if (start + 8 > parentEnd) return MMIOERR_CHUNKNOTFOUND;
        std::uint8_t head[format::kChunkHeaderSize];
        if (mmioRead(h, head, sizeof head) != sizeof head) return MMIOERR_CHUNKNOTFOUND;
        const format::ChunkHeader header = format::ParseChunkHeader(head);
        MMCKINFO found;
        found.ckid = header.id;
        found.cksize = header.size;
        found.dwDataOffset = start + static_cast<std::int64_t>(sizeof head);
        found.fccType = 0;
        found.dwFlags = 0;
        const bool isForm = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        if (isForm) {
            // Reading the type leaves the position at the first chunk inside the form. The size
            // counts these four bytes, so a form smaller than 4 is refused.
            if (found.cksize < 4 || !ReadU32(h, found.fccType)) return MMIOERR_CHUNKNOTFOUND;
        }
        bool match = true;
        if (flags & MMIO_FINDCHUNK) match = found.ckid == wantId;
        else if (flags & MMIO_FINDRIFF) match = found.ckid == FOURCC_RIFF && found.fccType == wantType;
        else if (flags & MMIO_FINDLIST) match = found.ckid == FOURCC_LIST && found.fccType == wantType;
        if (match) {
            *ck = found;
            return MMSYSERR_NOERROR;
        }
        // Computed from the data offset, not the current position, which for a form is already
        // four bytes further on.
        const auto next = static_cast<std::int64_t>(format::NextChunkOffset(found.dwDataOffset, found.cksize));
        if (mmioSeek(h, next, SEEK_SET) < 0) return MMIOERR_CHUNKNOTFOUND;
    }
}

int mmioAscend(HMMIO h, MMCKINFO* ck) {
    if (!h || !ck) return MMIOERR_CANNOTSEEK;
    if (ck->dwFlags & MMIO_DIRTY) {
        // The size is taken from the current position, so the caller must stand at the end of the
        // chunk's data. With data at 20 and 5 bytes written, the position is 25: size 5 goes to
        // offset 16, the pad byte to 25, and the next chunk starts at 26. The pad is not part of
        // this chunk's size but does count in its parent's.
        const std::int64_t end = h->Tell();
        const std::int64_t size = end - ck->dwDataOffset;
        // The size field has 32 bits; a larger chunk is refused before anything is written to the
        // header.
        if (size < 0 || size > 0xFFFFFFFFll) return MMIOERR_CANNOTWRITE;
        ck->cksize = static_cast<std::uint32_t>(size);
        if (mmioSeek(h, ck->dwDataOffset - 4, SEEK_SET) < 0 || !WriteU32(h, ck->cksize)) return MMIOERR_CANNOTWRITE;
        if (mmioSeek(h, end, SEEK_SET) < 0) return MMIOERR_CANNOTSEEK;
        if (size & 1) {
            const std::uint8_t pad = 0;
            if (mmioWrite(h, &pad, 1) != 1) return MMIOERR_CANNOTWRITE;
        }
        // With the flag cleared, another ascend on the same chunk just seeks past it.
        ck->dwFlags &= ~MMIO_DIRTY;
        return MMSYSERR_NOERROR;
    }
    const auto next = static_cast<std::int64_t>(format::NextChunkOffset(ck->dwDataOffset, ck->cksize));
    return mmioSeek(h, next, SEEK_SET) < 0 ? MMIOERR_CANNOTSEEK : MMSYSERR_NOERROR;
}

int mmioCreateChunk(HMMIO h, MMCKINFO* ck, std::uint32_t flags) {
    if (!h || !ck) return MMIOERR_CANNOTWRITE;
    if (flags & MMIO_CREATERIFF) ck->ckid = FOURCC_RIFF;
    if (flags & MMIO_CREATELIST) ck->ckid = FOURCC_LIST;
    const bool isForm = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    const std::int64_t start = h->Tell();
    if (!WriteU32(h, ck->ckid) || !WriteU32(h, ck->cksize)) return MMIOERR_CANNOTWRITE;
    if (isForm && !WriteU32(h, ck->fccType)) return MMIOERR_CANNOTWRITE;
    // Points just after the size field for forms too, so the type is counted in the size, and
    // mmioAscend finds the size field 4 bytes before this offset.
    ck->dwDataOffset = start + 8;
    ck->dwFlags |= MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

bool mmioSetBuffer(HMMIO h, std::size_t size) {
    // A size of zero is refused because mmioWrite would loop without room to store a byte.
    if (!h || size == 0) return false;
    const std::int64_t pos = h->Tell();
    if (!h->Reposition(pos)) return false;
    try {
        // The new buffer is allocated before the old one is given up, so a failed allocation
        // leaves the handle usable with its former buffer and the same position.
        std::vector<std::uint8_t> fresh(size);
        h->buf.swap(fresh);
    } catch (...) {
        return false;
    }
    return true;
}

// The handle keeps ownership of the descriptor. Bytes still in the buffer are not in the file yet,
// so call mmioFlush before acting on the file's length or content.
int mmioFileDescriptor(HMMIO h) { return h ? h->fd : -1; }

void mmioSetBufferSize(HMMIO h, std::size_t size) {
    // When pending bytes cannot be written the size stays as it was, since replacing the buffer
    // would lose them.
    if (!h || !h->FlushWrite()) return;
    h->Reposition(h->Tell());
    h->buf.resize(std::max<std::size_t>(size, 16));
}

// The position and the buffered bytes stay; the buffer merely counts as clean, so a short seek
// back can be served from it.
int mmioFlush(HMMIO h) {
    if (!h) return MMIOERR_CANNOTWRITE;
    return h->FlushWrite() ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

}  // namespace vac
