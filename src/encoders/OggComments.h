#pragma once
// The comment header of an Ogg Opus or Vorbis stream with the cover in it,
// paged here from its parts: the library's own comment packet (made without
// the picture) and the shared image, its base64 made a page at a time. The
// picture is never held whole as text, nor by the library for the life of
// the stream; only the pages on their way to the file hold it.
//
// Every comment packet paged here ends in room (zeros after the list; after
// Vorbis's framing byte) for the ReplayGain values written once the audio is
// done, and its last page holds the end of the list and that room within one
// 4 KiB block of the file: the values go in by a write that cannot be torn.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tags/CoverArt.h"

namespace vac {

class TOggCommentPacket {
public:
    // `library` is the codec library's comment packet: `magic` bytes
    // ("OpusTags", or 3 and "vorbis"), the vendor, the count, the comments,
    // then what follows them (Opus padding; Vorbis's framing byte). The
    // cover's METADATA_BLOCK_PICTURE comment goes after the comments.
    // Raises an Exception when the packet is not of that form.
    TOggCommentPacket(std::vector<std::uint8_t> library, std::size_t magic, const TCoverArt& cover)
        : TOggCommentPacket(std::move(library), magic, &cover) {}
    // The same with no cover (null): the library's packet with the room.
    TOggCommentPacket(std::vector<std::uint8_t> library, std::size_t magic, const TCoverArt* cover);

    std::size_t Size() const { return prefix_.size() + entry_ + suffix_.size(); }
    // Where the list ends (Vorbis: its framing byte): what is added goes there.
    std::size_t ListEnd() const { return prefix_.size() + entry_; }
    // `n` bytes of the packet from `at`.
    void Read(std::size_t at, std::uint8_t* out, std::size_t n) const;

private:
    // One byte of the picture's body (the block's fields, then the image).
    std::uint8_t BodyAt(std::size_t i) const { return i < head_.size() ? head_[i] : image_[i - head_.size()]; }
    void ReadEntry(std::size_t at, std::uint8_t* out, std::size_t n) const;

    std::vector<std::uint8_t> prefix_;  // the library's packet up to its last comment, one more counted
    std::vector<std::uint8_t> suffix_;
    std::vector<std::uint8_t> entryHead_;  // the comment's length and "METADATA_BLOCK_PICTURE="
    std::vector<std::uint8_t> head_;       // the picture block's fields
    TCoverBytes image_;
    std::size_t bodySize_ = 0, entry_ = 0;
};

// The room a comment packet gets: the ReplayGain values of a track and its
// album (four Vorbis comments of about 35 bytes) with slack.
inline constexpr std::size_t kOggCommentRoom = 512;

// Hands `packet` to `emit` as the pages of stream `serial` numbered from
// `firstPage` on (header, then body, each page), the last with granule
// position 0, as header packets are; returns how many pages. `fileOffset`,
// where the first page goes in the file, lays the pages out so that the last
// one lies in one 4 KiB block; unknown, that last page is only made small.
std::uint32_t EmitCommentPages(const TOggCommentPacket& packet, std::uint32_t serial, std::uint32_t firstPage,
                               const std::function<void(const std::uint8_t*, std::size_t)>& emit,
                               std::optional<std::uint64_t> fileOffset = std::nullopt);

// The same for a header packet held whole (Vorbis's setup header; a comment
// packet, told by its magic, is paged as one above without a cover).
std::uint32_t EmitPacketPages(const std::vector<std::uint8_t>& packet, std::uint32_t serial, std::uint32_t firstPage,
                              const std::function<void(const std::uint8_t*, std::size_t)>& emit);

// Gives the whole page at `page` the sequence number `sequence`, its checksum renewed.
void RenumberOggPage(std::uint8_t* page, std::size_t size, std::uint32_t sequence);

}  // namespace vac
