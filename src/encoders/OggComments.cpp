#include "encoders/OggComments.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "format/Bytes.h"

namespace vac {
namespace {

constexpr char kKey[] = "METADATA_BLOCK_PICTURE=";
constexpr std::size_t kKeySize = sizeof kKey - 1;
const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

TOggCommentPacket::TOggCommentPacket(std::vector<std::uint8_t> library, std::size_t magic, const TCoverArt* cover)
    : image_(cover ? cover->Data : TCoverBytes{}) {
    // Walks the fields: vendor, count, each comment.
    const auto field = [&library](std::size_t at) {
        if (at + 4 > library.size()) throw Exception("Unable to start the encoder: its comment header cannot be read");
        return std::size_t{format::Le32(&library[at])};
    };
    std::size_t at = magic;
    at += 4 + field(at);
    const std::size_t countAt = at;
    const std::size_t count = field(at);
    at += 4;
    for (std::size_t i = 0; i < count; ++i) at += 4 + field(at);
    if (at > library.size()) throw Exception("Unable to start the encoder: its comment header cannot be read");
    const bool vorbis = library[0] == 3;
    if (vorbis && at == library.size()) throw Exception("Unable to start the encoder: its comment header cannot be read");
    // Opus: bytes after the list whose first bit is set are data to keep
    // there (so no room); otherwise they are padding, and the room replaces them.
    if (!vorbis && at < library.size() && (library[at] & 1) != 0)
        suffix_.assign(library.begin() + static_cast<std::ptrdiff_t>(at), library.end());
    else
        suffix_.assign(kOggCommentRoom + (vorbis ? 1 : 0), 0);
    if (vorbis) suffix_[0] = library[at];  // the framing byte
    library.resize(at);
    prefix_ = std::move(library);
    if (!cover) return;
    format::PutLe32(&prefix_[countAt], static_cast<std::uint32_t>(count + 1));

    head_ = FlacPictureHead(*cover);
    bodySize_ = head_.size() + image_.size();
    const std::size_t text = (bodySize_ + 2) / 3 * 4;
    entryHead_.resize(4);
    format::PutLe32(entryHead_.data(), static_cast<std::uint32_t>(kKeySize + text));
    entryHead_.insert(entryHead_.end(), kKey, kKey + kKeySize);
    entry_ = entryHead_.size() + text;
}

void TOggCommentPacket::ReadEntry(std::size_t at, std::uint8_t* out, std::size_t n) const {
    if (at < entryHead_.size()) {
        const std::size_t k = std::min(n, entryHead_.size() - at);
        std::memcpy(out, entryHead_.data() + at, k);
        at += k;
        out += k;
        n -= k;
    }
    // The base64 text, a group of four digits for each three bytes of the body.
    std::size_t q = at - entryHead_.size();
    while (n > 0) {
        const std::size_t group = q / 4, i = group * 3;
        const std::size_t have = std::min<std::size_t>(3, bodySize_ - i);
        std::uint32_t v = std::uint32_t{BodyAt(i)} << 16;
        if (have > 1) v |= std::uint32_t{BodyAt(i + 1)} << 8;
        if (have > 2) v |= BodyAt(i + 2);
        const char digits[4] = {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], have > 1 ? kDigits[(v >> 6) & 63] : '=',
                                have > 2 ? kDigits[v & 63] : '='};
        for (std::size_t d = q % 4; d < 4 && n > 0; ++d, ++q, --n) *out++ = static_cast<std::uint8_t>(digits[d]);
    }
}

void TOggCommentPacket::Read(std::size_t at, std::uint8_t* out, std::size_t n) const {
    const auto part = [&](const std::uint8_t* src, std::size_t size) {
        if (n == 0 || at >= size) {
            at -= std::min(at, size);
            return;
        }
        const std::size_t k = std::min(n, size - at);
        std::memcpy(out, src + at, k);
        out += k;
        n -= k;
        at = 0;
    };
    part(prefix_.data(), prefix_.size());
    if (n > 0 && at < entry_) {
        const std::size_t k = std::min(n, entry_ - at);
        ReadEntry(at, out, k);
        out += k;
        n -= k;
        at = 0;
    } else {
        at -= std::min(at, entry_);
    }
    part(suffix_.data(), suffix_.size());
}

namespace {

constexpr std::uint64_t kBlock = 4096;

// Segments a page: a packet of `size` bytes is laced as whole segments of 255
// bytes and one shorter (maybe empty) at the end, 255 to a page.
std::vector<std::size_t> FullPages(std::size_t size) {
    std::vector<std::size_t> pages;
    for (std::size_t left = size / 255 + 1; left > 0; left -= pages.back()) pages.push_back(std::min<std::size_t>(255, left));
    return pages;
}

// The segments of each page of a comment packet whose list ends at `listEnd`:
// the last page starts at the segment holding that end, so what is added
// there and the page's checksum lie close together, and when the packet's
// place in the file is known (`at`), pages of one segment (27 bytes more
// each) before it move that page into one block.
std::vector<std::size_t> CommentPages(std::size_t size, std::size_t listEnd, std::optional<std::uint64_t> at) {
    std::vector<std::size_t> full = FullPages(size);
    const std::size_t segments = size / 255 + 1, before = listEnd / 255;
    if (before == 0 || segments - before > 255) return full;
    std::uint64_t whole = 0;
    for (const std::size_t s : full) whole += 27 + s;
    whole += size;
    // One page when it lies in one block (unknown where: after an
    // identification page, which is less than 512 bytes).
    if (at ? *at / kBlock == (*at + whole - 1) / kBlock : whole + 512 <= kBlock) return full;
    std::vector<std::size_t> first;
    for (std::size_t extra = 0; extra < before && extra <= 160; ++extra) {
        std::vector<std::size_t> pages;
        for (std::size_t left = before - extra; left > 0; left -= pages.back())
            pages.push_back(std::min<std::size_t>(255, left));
        pages.insert(pages.end(), extra, 1);
        pages.push_back(segments - before);
        if (!at) return pages;
        const std::uint64_t start = *at + 27 * (pages.size() - 1) + 256 * std::uint64_t{before};
        const std::uint64_t length = 27 + (segments - before) + (size - 255 * before);
        if (start / kBlock == (start + length - 1) / kBlock) return pages;
        if (first.empty()) first = std::move(pages);
    }
    return first;
}

// Pages a header packet of `size` bytes, read by `read` a page's body at a
// time, with `layout` segments on each page.
std::uint32_t EmitHeaderPages(std::size_t size, const std::vector<std::size_t>& layout,
                              const std::function<void(std::size_t, std::uint8_t*, std::size_t)>& read,
                              std::uint32_t serial, std::uint32_t firstPage,
                              const std::function<void(const std::uint8_t*, std::size_t)>& emit) {
    const std::size_t segments = size / 255 + 1;
    std::vector<std::uint8_t> header(27 + 255), body(255 * 255);
    std::uint32_t pages = 0;
    std::size_t first = 0;
    for (const std::size_t count : layout) {
        const bool last = first + count == segments;
        const std::size_t from = first * 255, length = std::min(size, (first + count) * 255) - from;
        std::memcpy(header.data(), "OggS", 4);
        header[4] = 0;
        header[5] = first > 0 ? 0x01 : 0x00;  // continues the packet of the page before
        const std::uint64_t granule = last ? 0 : ~std::uint64_t{0};
        for (int b = 0; b < 8; ++b) header[6 + b] = static_cast<std::uint8_t>(granule >> (8 * b));
        format::PutLe32(&header[14], serial);
        format::PutLe32(&header[18], firstPage + pages);
        format::PutLe32(&header[22], 0);
        header[26] = static_cast<std::uint8_t>(count);
        for (std::size_t s = 0; s < count; ++s)
            header[27 + s] = static_cast<std::uint8_t>(last && s + 1 == count ? size % 255 : 255);
        read(from, body.data(), length);
        ogg_page page{header.data(), static_cast<long>(27 + count), body.data(), static_cast<long>(length)};
        ogg_page_checksum_set(&page);
        emit(header.data(), 27 + count);
        emit(body.data(), length);
        first += count;
        ++pages;
    }
    return pages;
}

}  // namespace

std::uint32_t EmitCommentPages(const TOggCommentPacket& packet, std::uint32_t serial, std::uint32_t firstPage,
                               const std::function<void(const std::uint8_t*, std::size_t)>& emit,
                               std::optional<std::uint64_t> fileOffset) {
    return EmitHeaderPages(
        packet.Size(), CommentPages(packet.Size(), packet.ListEnd(), fileOffset),
        [&packet](std::size_t at, std::uint8_t* out, std::size_t n) { packet.Read(at, out, n); }, serial, firstPage,
        emit);
}

std::uint32_t EmitPacketPages(const std::vector<std::uint8_t>& packet, std::uint32_t serial, std::uint32_t firstPage,
                              const std::function<void(const std::uint8_t*, std::size_t)>& emit) {
    const auto starts = [&packet](const char* magic, std::size_t n) {
        return packet.size() >= n && std::memcmp(packet.data(), magic, n) == 0;
    };
    if (starts("OpusTags", 8) || starts("\x03vorbis", 7))
        return EmitCommentPages(TOggCommentPacket(packet, packet[0] == 3 ? 7 : 8, nullptr), serial, firstPage, emit);
    return EmitHeaderPages(
        packet.size(), FullPages(packet.size()),
        [&packet](std::size_t at, std::uint8_t* out, std::size_t n) { std::memcpy(out, packet.data() + at, n); },
        serial, firstPage, emit);
}

void RenumberOggPage(std::uint8_t* page, std::size_t size, std::uint32_t sequence) {
    const std::size_t headerSize = 27 + std::size_t{page[26]};
    format::PutLe32(page + 18, sequence);
    ogg_page og{page, static_cast<long>(headerSize), page + headerSize, static_cast<long>(size - headerSize)};
    ogg_page_checksum_set(&og);
}

}  // namespace vac
