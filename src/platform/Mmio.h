#pragma once
// Buffered RIFF file I/O with chunk operations, in the shape of the
// multimedia file I/O the wave code was designed against: open, descend,
// ascend, create chunk, read, write, seek, set buffer, flush, close.
#include <cstdint>
#include <string>

#include "platform/MMSystem.h"

namespace vac {

using FOURCC = std::uint32_t;
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
    return static_cast<FOURCC>(static_cast<std::uint8_t>(a)) | (static_cast<FOURCC>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<std::uint8_t>(c)) << 16) | (static_cast<FOURCC>(static_cast<std::uint8_t>(d)) << 24);
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

struct MMCKINFO {
    FOURCC ckid = 0;
    std::uint32_t cksize = 0;
    FOURCC fccType = 0;             // form or list type of RIFF and LIST chunks
    std::int64_t dwDataOffset = 0;  // file offset of the chunk's data
    std::uint32_t dwFlags = 0;      // MMIO_DIRTY: the size must be written on ascend
};

constexpr std::uint32_t MMIO_READ = 0x0000;
constexpr std::uint32_t MMIO_WRITE = 0x0001;
constexpr std::uint32_t MMIO_READWRITE = 0x0002;
constexpr std::uint32_t MMIO_CREATE = 0x1000;
constexpr std::uint32_t MMIO_FINDCHUNK = 0x0010;
constexpr std::uint32_t MMIO_FINDRIFF = 0x0020;
constexpr std::uint32_t MMIO_FINDLIST = 0x0040;
constexpr std::uint32_t MMIO_CREATERIFF = 0x0020;
constexpr std::uint32_t MMIO_CREATELIST = 0x0040;
constexpr std::uint32_t MMIO_DIRTY = 0x10000000;

constexpr int MMIOERR_CHUNKNOTFOUND = 265;
constexpr int MMIOERR_CANNOTREAD = 259;
constexpr int MMIOERR_CANNOTWRITE = 260;
constexpr int MMIOERR_CANNOTSEEK = 261;
constexpr int MMIOERR_OUTOFMEMORY = 258;

struct MmioFile;
using HMMIO = MmioFile*;

// Opens `name`; null on failure (errno tells why: EISDIR for a folder, EINVAL
// for anything else that is not a regular file). MMIO_CREATE makes a new file
// and fails (EEXIST, ELOOP) where the name is taken, by a file or a link.
HMMIO mmioOpen(const std::string& name, std::uint32_t flags);
int mmioClose(HMMIO h);
// Bytes read (0 at the end), -1 on error.
long mmioRead(HMMIO h, void* buffer, long count);
// Bytes written, -1 on error.
long mmioWrite(HMMIO h, const void* buffer, long count);
// New position, -1 on error. origin: SEEK_SET, SEEK_CUR, SEEK_END.
std::int64_t mmioSeek(HMMIO h, std::int64_t offset, int origin);
// Finds the next chunk (of the given id/type with the FIND flags) inside
// `parent` (or the file) and positions at its data.
int mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, std::uint32_t flags);
// Leaves a chunk: after a read, moves past its end (and pad byte); after a
// write (MMIO_DIRTY), writes its real size and a pad byte for odd sizes.
int mmioAscend(HMMIO h, MMCKINFO* ck);
// Writes a chunk header (and the form/list type) and descends into it.
int mmioCreateChunk(HMMIO h, MMCKINFO* ck, std::uint32_t flags);
// Sets the size of the I/O buffer; false when it cannot be allocated.
bool mmioSetBuffer(HMMIO h, std::size_t size);
int mmioFlush(HMMIO h);
// The file descriptor under the handle (for truncating a rewritten file).
int mmioFileDescriptor(HMMIO h);
// The size of the handle's buffer from now on (at least 16 bytes); a caller
// that reads only a few headers reads no more of the file than it needs.
void mmioSetBufferSize(HMMIO h, std::size_t size);

}  // namespace vac
