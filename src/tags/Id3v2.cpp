/*
 * Turns the raw bytes of an ID3v2 tag into the UTF-8 fields of a TId3v2Tag. ParseId3v2 checks the
 * header, brings the body into plain form and walks its frames, handing the payload of each
 * readable one to TakeFrame. That matches the frame id against the table for the tag's version and
 * decodes through TextFrame or CommentFrame, which share TerminatedLength and Decode. Nothing is
 * kept between calls: the walk's state is a position in the body and a flag that a plain comment
 * was found.
 */
#include "tags/Id3v2.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/Id3v2Size.h"
#include "tags/Genres.h"
#include "tags/TagText.h"

namespace vac {
namespace {

constexpr std::size_t kHeaderSize = format::kId3v2HeaderSize;


// Reads the first n bytes, most significant first: 00 01 02 with n = 3 gives 258. The result holds
// 32 bits, so n must not exceed 4.
std::uint32_t BigEndian(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Undoes the unsynchronisation that puts a zero byte after every 0xFF.
std::vector<unsigned char> Resync(const unsigned char* p, std::size_t n) {
    std::vector<unsigned char> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        // Only one zero is dropped per 0xFF, so FF 00 00 becomes FF 00. A 0xFF at the very end
        // stays.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) ++i;
    }
    return out;
}

// The length of a string in `encoding` up to its terminator, and the bytes
// the terminator takes.
std::size_t TerminatedLength(const unsigned char* p, std::size_t n, int encoding, std::size_t& terminator) {
    if (encoding == 1 || encoding == 2) {
        // Steps by whole 16-bit units: in 01 00 00 41 the two adjacent zeros belong to different
        // characters and end nothing.
        for (std::size_t i = 0; i + 1 < n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0) {
                terminator = 2;
                return i;
            }
        terminator = 0;
        // An odd last byte is half a unit and is left out, so 5 bytes give a length of 4.
        return n - n % 2;
    }
    const void* zero = std::memchr(p, 0, n);
    terminator = zero ? 1 : 0;
    return zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) : n;
}

// Both callers refuse an encoding byte above 3, so the default case is reached only for 3, UTF-8.
std::string Decode(const unsigned char* p, std::size_t n, int encoding) {
    switch (encoding) {
        case 0: return Latin1ToUtf8(std::string(reinterpret_cast<const char*>(p), n));
        case 1: {
            // A byte order mark leads; without one the text is taken as big-endian.
            bool bigEndian = true;
            if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
                bigEndian = p[0] == 0xFE;
                p += 2;
                n -= 2;
            }
            return Utf16ToUtf8(p, n, bigEndian);
        }
        case 2: return Utf16ToUtf8(p, n, true);
        default: return ValidUtf8(std::string(reinterpret_cast<const char*>(p), n));
    }
}

// A text frame's strings (one per terminator), joined for display.
std::string TextFrame(const unsigned char* p, std::size_t n) {
    if (n < 1 || p[0] > 3) return {};
    const int encoding = p[0];
    std::string text;
    for (std::size_t pos = 1; pos < n;) {
        std::size_t terminator = 0;
        const std::size_t len = TerminatedLength(p + pos, n - pos, encoding, terminator);
        const std::string part = Decode(p + pos, len, encoding);
        // Empty strings add no separator: "A", "" and "B" are shown as "A / B".
        if (!part.empty()) text += (text.empty() ? "" : " / ") + part;
        pos += len + terminator;
        // Without a terminator the rest has been consumed. The break also prevents an endless
        // loop: a single leftover byte of UTF-16 gives length 0 and would never advance pos.
        if (terminator == 0) break;
    }
    return text;
}

// A comment frame: its description and its text.
bool CommentFrame(const unsigned char* p, std::size_t n, std::string& description, std::string& text) {
    // One encoding byte and three language bytes come first; the language is not used.
    if (n < 4 || p[0] > 3) return false;
    const int encoding = p[0];
    std::size_t terminator = 0;
    const std::size_t len = TerminatedLength(p + 4, n - 4, encoding, terminator);
    description = Decode(p + 4, len, encoding);
    const std::size_t at = 4 + len + terminator;
    std::size_t end = 0;
    // With no terminator after the description, the whole payload counts as description and the
    // text comes out empty.
    text = at < n ? Decode(p + at, TerminatedLength(p + at, n - at, encoding, end), encoding) : std::string();
    return true;
}

struct FrameIds {
    const char* title;
    const char* artist;
    const char* album;
    const char* year;
    const char* year2;  // the year frame of version 2.3, which readers of 2.4 take too
    const char* genre;
    const char* comment;
    const char* track;
};

// Version 2.2 has one year frame, listed twice so that TakeFrame needs no case for the version.
constexpr FrameIds kIds22 = {"TT2", "TP1", "TAL", "TYE", "TYE", "TCO", "COM", "TRK"};
constexpr FrameIds kIds = {"TIT2", "TPE1", "TALB", "TDRC", "TYER", "TCON", "COMM", "TRCK"};

void TakeFrame(TId3v2Tag& tag, const FrameIds& ids, std::string_view id, const unsigned char* p, std::size_t n,
               bool& commentWithoutDescription) {
    const auto set = [&](std::string& field) {
        // The first frame with a non-empty text wins; later ones of the same kind are not even
        // decoded.
        if (field.empty()) field = TextFrame(p, n);
    };
    if (id == ids.title) {
        set(tag.Title);
    } else if (id == ids.artist) {
        set(tag.Artist);
    } else if (id == ids.album) {
        set(tag.Album);
    } else if (id == ids.year || id == ids.year2) {
        set(tag.Year);
    } else if (id == ids.genre) {
        if (tag.Genre.empty()) tag.Genre = GenreText(TextFrame(p, n));
    } else if (id == ids.track) {
        set(tag.Track);
    } else if (id == ids.comment && !commentWithoutDescription) {
        std::string description, text;
        if (!CommentFrame(p, n, description, text)) return;
        if (description.empty()) {
            tag.Comment = text;
            // Set even when the text is empty: from here on no other comment frame is looked at.
            // Until then a plain comment replaces a described one taken earlier.
            commentWithoutDescription = true;
        } else if (tag.Comment.empty()) {
            tag.Comment = text;
        }
    }
}

}  // namespace

std::size_t Id3v2TagSize(const unsigned char* h) {
    // Only the versions this reader knows the frames of.
    if (h[3] < 2 || h[3] > 4) return 0;
    return static_cast<std::size_t>(format::Id3v2TagSize(h));
}

std::optional<TId3v2Tag> ParseId3v2(const unsigned char* data, std::size_t size) {
    // The size is tested first because Id3v2TagSize reads header bytes.
    if (size < kHeaderSize || Id3v2TagSize(data) == 0) return std::nullopt;
    TId3v2Tag tag;
    tag.Version = data[3];
    const unsigned char flags = data[5];
    std::size_t bodySize = format::SyncSafe32(data + 6);
    if (bodySize > size - kHeaderSize) bodySize = size - kHeaderSize;
    // Version 2.2 with its compression flag has no defined compression: nothing to read.
    if (tag.Version == 2 && (flags & 0x40)) return tag;

    // Declared out here because body may point into it for the whole walk.
    std::vector<unsigned char> resynced;
    const unsigned char* body = data + kHeaderSize;
    // Before 2.4 the unsynchronisation covers the entire body, frame headers included, so it must
    // be undone before any size is read. In 2.4 it is undone per frame, after the stored size has
    // been used to step on.
    if ((flags & 0x80) && tag.Version < 4) {
        resynced = Resync(body, bodySize);
        body = resynced.data();
        bodySize = resynced.size();
    }
    std::size_t pos = 0;
    if ((flags & 0x40) && tag.Version >= 3 && bodySize >= 4) {  // extended header
        // The 2.3 size leaves out its own four bytes, so a stored 6 means 10; the 2.4 size counts
        // them.
        const std::size_t ext = tag.Version == 3 ? 4 + std::size_t{BigEndian(body, 4)} : format::SyncSafe32(body);
        pos = ext > bodySize ? bodySize : ext;
    }

    const FrameIds& ids = tag.Version == 2 ? kIds22 : kIds;
    const std::size_t idLength = tag.Version == 2 ? 3 : 4;
    const std::size_t frameHeader = tag.Version == 2 ? 6 : 10;
    bool commentWithoutDescription = false;
    // A zero where an id should start is padding and ends the walk.
    while (pos + frameHeader <= bodySize && body[pos] != 0) {
        const unsigned char* h = body + pos;
        const std::string_view id(reinterpret_cast<const char*>(h), idLength);
        std::size_t frameSize = tag.Version == 2 ? BigEndian(h + 3, 3) : BigEndian(h + 4, 4);
        if (tag.Version == 4) {
            // Sizes are sync-safe in 2.4, but some writers put plain ones there:
            // the one after which the next frame (or the end) follows wins.
            const auto boundary = [&](std::size_t size) {
                const std::size_t end = pos + frameHeader + size;
                // Must come before body[end] is read. The loop condition keeps the subtraction
                // from wrapping.
                if (size > bodySize - pos - frameHeader) return false;
                return end == bodySize || body[end] == 0 ||
                       (end + 4 <= bodySize && std::all_of(body + end, body + end + 4, [](unsigned char c) {
                            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                        }));
            };
            const std::size_t safe = format::SyncSafe32(h + 4);
            // Bytes 00 00 01 00 are 128 sync-safe and 256 plain. The plain value is taken only if
            // 256 lands on a boundary and 128 does not.
            if (boundary(safe) || !boundary(frameSize)) frameSize = safe;
        }
        pos += frameHeader;
        if (frameSize > bodySize - pos) break;
        const unsigned char* p = body + pos;
        std::size_t n = frameSize;
        // Moved on before the flags are examined, so each continue below goes to the next frame.
        pos += frameSize;

        std::vector<unsigned char> frameData;
        if (tag.Version == 3) {
            const unsigned char format = h[9];
            if (format & 0xC0) continue;  // compressed or encrypted
            if (format & 0x20) {          // group id
                if (n < 1) continue;
                ++p, --n;
            }
        } else if (tag.Version == 4) {
            const unsigned char format = h[9];
            if (format & 0x0C) continue;  // compressed or encrypted
            if (format & 0x40) {          // group id
                if (n < 1) continue;
                ++p, --n;
            }
            if (format & 0x01) {  // data length indicator
                if (n < 4) continue;
                // These extra bytes stand in front of the payload, after the group id, and must be
                // gone before the text is decoded.
                p += 4, n -= 4;
            }
            if ((format & 0x02) || (flags & 0x80)) {
                frameData = Resync(p, n);
                p = frameData.data();
                n = frameData.size();
            }
        }
        TakeFrame(tag, ids, id, p, n, commentWithoutDescription);
    }
    return tag;
}

}  // namespace vac
