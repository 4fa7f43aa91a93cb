/*
 * Plans how to replace user text fields in a FLAC file's Vorbis comments without moving the audio.
 * The metadata blocks are walked from the start of the file, the comment block is parsed, and a
 * new comment body is built from the kept fields followed by the new ones. It grows or shrinks
 * against the padding block right behind it. The file is only read here: the outcome is one edit
 * for the caller to apply, or nothing, with the reason in `why`.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "format/Bytes.h"
#include "format/FdIo.h"
#include "tags/InPlaceTags.h"

namespace vac {

namespace {

using format::Le32;

constexpr unsigned kStreamInfo = 0;
constexpr unsigned kPadding = 1;
constexpr unsigned kVorbisComment = 4;
// A block header stores its length in 24 bits, so 16,777,215 bytes is the largest body.
constexpr std::uint32_t kMaxBlockLength = (1u << 24) - 1;
// More blocks than any writer makes: a file of only empty blocks ends the walk early.
constexpr unsigned kMaxBlocks = 4096;

// Vorbis comment lengths are little-endian, unlike the big-endian length in a FLAC block header.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The top bit of the first byte marks the last block, the other seven hold the type. A last
// padding block of 300 bytes gives 81 00 01 2C.
void PutHeader(std::vector<std::uint8_t>& out, bool last, unsigned type, std::uint32_t length) {
    out.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | type));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
}

// The field's name, as compared: Vorbis comment names ignore ASCII case.
std::string NameOf(std::string_view field) {
    // Without a '=', find returns npos and min cuts it to the whole field.
    std::string name(field.substr(0, std::min(field.find('='), field.size())));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

struct Block {
    std::uint64_t offset = 0;  // of its header
    // Counts the body only; the four header bytes come on top.
    std::uint32_t length = 0;
    unsigned type = 0;
    bool last = false;
};

}  // namespace

// Every old field with a name in `values` is dropped, duplicates included. An empty value is still
// written, as "NAME=", and empty `values` give an edit with the same comments.
std::optional<std::vector<TInPlaceEdit>> PlanFlacTexts(int fd, const TUserTexts& values, std::string& why) {
    const auto regular = RegularFileSize(fd, why);
    if (!regular) return std::nullopt;
    const std::uint64_t size = *regular;
    std::uint8_t magic[4];
    if (size < 4 || !format::ReadAllAt(fd, magic, 4, 0) || std::string_view(reinterpret_cast<char*>(magic), 4) != "fLaC") {
        why = "not a FLAC stream at the start of the file";
        return std::nullopt;
    }
    std::vector<Block> blocks;
    for (std::uint64_t at = 4; blocks.size() < kMaxBlocks;) {
        std::uint8_t h[4];
        if (at + 4 > size || !format::ReadAllAt(fd, h, 4, at)) {
            why = "the metadata blocks run past the end of the file";
            return std::nullopt;
        }
        Block b{at, static_cast<std::uint32_t>(h[1]) << 16 | static_cast<std::uint32_t>(h[2]) << 8 | h[3],
                static_cast<unsigned>(h[0] & 0x7F), (h[0] & 0x80) != 0};
        if (at + 4 + b.length > size) {
            why = "a metadata block runs past the end of the file";
            return std::nullopt;
        }
        blocks.push_back(b);
        at += 4 + b.length;
        if (b.last) break;
    }
    // A walk stopped by kMaxBlocks has no last block at its end, so it is refused here.
    if (blocks.empty() || blocks.front().type != kStreamInfo || !blocks.back().last) {
        why = "the metadata blocks are not those of a FLAC stream";
        return std::nullopt;
    }
    const auto comments = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.type == kVorbisComment; });
    // Only the block directly behind will do, since a single edit has to span both.
    if (comments == blocks.end() || comments + 1 == blocks.end() || comments[1].type != kPadding) {
        why = "no padding after the Vorbis comments";
        return std::nullopt;
    }
    const Block padding = comments[1];

    // `vendor` and `fields` are views into this buffer: it must not be resized while they are in
    // use.
    std::vector<std::uint8_t> body(comments->length);
    if (!format::ReadAllAt(fd, body.data(), body.size(), comments->offset + 4)) {
        why = "the Vorbis comments cannot be read";
        return std::nullopt;
    }
    // Vendor, count, then the fields, each exactly within the block.
    std::vector<std::string_view> fields;
    std::uint64_t pos = 0;
    const auto take = [&](std::string_view& out) {
        if (pos + 4 > body.size()) return false;
        const std::uint32_t n = Le32(body.data() + pos);
        // Subtracting is safe after the check above, and a huge `n` cannot wrap the sum.
        if (n > body.size() - pos - 4) return false;
        out = std::string_view(reinterpret_cast<const char*>(body.data() + pos + 4), n);
        pos += 4 + std::uint64_t{n};
        return true;
    };
    std::string_view vendor;
    bool ok = take(vendor) && pos + 4 <= body.size();
    const std::uint32_t count = ok ? Le32(body.data() + pos) : 0;
    // Runs even after a failure; the `ok &&` that follows then skips the subtraction, which could
    // wrap.
    pos += 4;
    // Each field takes four bytes at least: a count beyond that is a lie.
    ok = ok && count <= (body.size() - pos) / 4;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        std::string_view field;
        ok = take(field);
        if (ok) fields.push_back(field);
    }
    // Bytes left over after the last field also count as damage.
    if (!ok || pos != body.size()) {
        why = "the Vorbis comments are damaged";
        return std::nullopt;
    }

    std::vector<std::string> names;
    for (const auto& [name, value] : values) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; })) {
            why = "\"" + name + "\" is no Vorbis comment name";
            return std::nullopt;
        }
        names.push_back(NameOf(name));
    }
    std::vector<std::uint8_t> next;
    next.reserve(body.size() + 256);
    PutLe32(next, static_cast<std::uint32_t>(vendor.size()));
    next.insert(next.end(), vendor.begin(), vendor.end());
    const std::size_t countAt = next.size();
    // A placeholder, filled in once the fields kept and added are counted.
    PutLe32(next, 0);
    std::uint32_t kept = 0;
    const auto put = [&](std::string_view text) {
        PutLe32(next, static_cast<std::uint32_t>(text.size()));
        next.insert(next.end(), text.begin(), text.end());
        ++kept;
    };
    for (const std::string_view field : fields)
        if (std::find(names.begin(), names.end(), NameOf(field)) == names.end()) put(field);
    for (const auto& [name, value] : values) put(name + "=" + value);
    for (unsigned i = 0; i < 4; ++i) next[countAt + i] = static_cast<std::uint8_t>(kept >> (8 * i));

    // The two blocks keep their bytes between them; the padding needs its header at least.
    const std::uint64_t room = std::uint64_t{comments->length} + padding.length;
    // With 200 bytes of comments and 1000 of padding, room is 1200: a new body of 260 leaves 940.
    // An exact fit leaves a padding block of length 0.
    if (next.size() > room || next.size() > kMaxBlockLength) {
        why = "no room left for the values in the padding";
        return std::nullopt;
    }
    const auto paddingLength = static_cast<std::uint32_t>(room - next.size());
    TInPlaceEdit edit;
    edit.offset = comments->offset;
    PutHeader(edit.bytes, false, kVorbisComment, static_cast<std::uint32_t>(next.size()));
    edit.bytes.insert(edit.bytes.end(), next.begin(), next.end());
    // The padding keeps its own last flag, so the chain of blocks ends where it did.
    PutHeader(edit.bytes, padding.last, kPadding, paddingLength);
    // Where the comments shrink, what they held becomes padding: zeros, as padding is.
    const std::uint64_t oldEnd = 4 + std::uint64_t{comments->length};
    if (edit.bytes.size() < oldEnd) edit.bytes.resize(oldEnd, 0);
    return std::vector<TInPlaceEdit>{std::move(edit)};
}

}  // namespace vac
