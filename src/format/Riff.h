#pragma once
// RIFF chunks: the 8-byte header, the step to the next chunk and a search by
// id. Header-only, so the encoder libraries use it too. Offsets are 64-bit:
// a chunk that claims nearly 4 GiB moves the walk past the end rather than
// wrapping it back.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/Bytes.h"

namespace vac::format {

constexpr std::size_t kChunkHeaderSize = 8;

// The four id bytes as the little-endian word a RIFF file stores them in.
constexpr std::uint32_t FourCC(const char (&id)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[0])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[3])) << 24);
}

struct ChunkHeader {
    std::uint32_t id = 0;    // FourCC
    std::uint32_t size = 0;  // data bytes, without the header and the pad byte
};

constexpr ChunkHeader ParseChunkHeader(const std::uint8_t* p) { return {Le32(p), Le32(p + 4)}; }

// Where the chunk after one with `size` data bytes at `dataOffset` starts:
// data of odd size carry a pad byte.
constexpr std::uint64_t NextChunkOffset(std::uint64_t dataOffset, std::uint32_t size) {
    return dataOffset + size + (size & 1u);
}

struct Chunk {
    std::uint64_t offset = 0;  // of the header
    std::uint64_t dataOffset = 0;
    std::uint32_t size = 0;
};

// The first chunk `id` whose header starts in [begin, end), reading through
// `readAt(offset, buffer, count)` (true when all `count` bytes came). Nothing
// when a header cannot be read or the walk leaves the range: every step moves
// on by at least a header, so the walk ends.
template <class ReadAt>
std::optional<Chunk> FindChunk(ReadAt&& readAt, std::uint64_t begin, std::uint64_t end, std::uint32_t id) {
    for (std::uint64_t pos = begin; pos <= end && end - pos >= kChunkHeaderSize;) {
        std::uint8_t head[kChunkHeaderSize];
        if (!readAt(pos, head, sizeof head)) return std::nullopt;
        const ChunkHeader h = ParseChunkHeader(head);
        if (h.id == id) return Chunk{pos, pos + kChunkHeaderSize, h.size};
        pos = NextChunkOffset(pos + kChunkHeaderSize, h.size);
    }
    return std::nullopt;
}

// Whether 12 bytes open a RIFF form of `type` ("WAVE").
constexpr bool IsRiffForm(const std::uint8_t* p, const char (&type)[5]) {
    return Le32(p) == FourCC("RIFF") && Le32(p + 8) == FourCC(type);
}

}  // namespace vac::format
