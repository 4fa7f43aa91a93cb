#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "format/Bytes.h"
#include "format/FdIo.h"
#include "tags/InPlaceTags.h"

namespace vac {

namespace {

constexpr std::size_t kHeader = 10;

std::uint32_t Syncsafe(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] & 0x7F) << 21 | static_cast<std::uint32_t>(p[1] & 0x7F) << 14 |
           static_cast<std::uint32_t>(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

using format::Be32;

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A TXXX frame's description, upper-cased for comparison; nullopt when its
// text encoding is not one of the four. UTF-16 keeps only its ASCII letters
// as themselves: the names compared are ASCII.
std::optional<std::string> DescriptionOf(const std::uint8_t* body, std::size_t size) {
    if (size < 1 || body[0] > 3) return std::nullopt;
    std::string out;
    if (body[0] == 0 || body[0] == 3) {
        for (std::size_t i = 1; i < size && body[i] != 0; ++i) out += static_cast<char>(body[i]);
        return Upper(out);
    }
    std::size_t i = 1;
    bool little = body[0] == 1;  // UTF-16 with a BOM (little-endian when it says so), else big-endian
    if (body[0] == 1 && i + 1 < size) {
        little = !(body[i] == 0xFE && body[i + 1] == 0xFF);
        if ((body[i] == 0xFF && body[i + 1] == 0xFE) || (body[i] == 0xFE && body[i + 1] == 0xFF)) i += 2;
    }
    for (; i + 1 < size; i += 2) {
        const unsigned unit = little ? body[i] | body[i + 1] << 8 : body[i] << 8 | body[i + 1];
        if (unit == 0) break;
        out += unit < 0x80 ? static_cast<char>(unit) : '\x7F';
    }
    return Upper(out);
}

void PutSize(std::vector<std::uint8_t>& out, std::uint32_t n, bool syncsafe) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::uint32_t v = syncsafe ? (n >> (shift / 8 * 7)) & 0x7F : (n >> shift) & 0xFF;
        out.push_back(static_cast<std::uint8_t>(v));
    }
}

struct Frame {
    std::uint64_t offset = 0;  // of its header, in the file
    std::uint32_t size = 0;    // with its header
    std::optional<std::string> replaces;  // a TXXX's description
};

}  // namespace

std::optional<std::vector<TInPlaceEdit>> PlanId3v2Texts(int fd, const TUserTexts& values, std::string& why) {
    const auto size = RegularFileSize(fd, why);
    if (!size) return std::nullopt;
    const std::uint64_t fileSize = *size;
    std::uint8_t h[kHeader];
    if (fileSize < kHeader || !format::ReadAllAt(fd, h, kHeader, 0) || std::string_view(reinterpret_cast<char*>(h), 3) != "ID3" ||
        (h[6] | h[7] | h[8] | h[9]) & 0x80) {
        why = "no ID3v2 tag at the start of the file";
        return std::nullopt;
    }
    const unsigned version = h[3];
    if (version != 3 && version != 4) {
        why = "the ID3v2 tag is of version 2." + std::to_string(version);
        return std::nullopt;
    }
    // Unsynchronisation, an extended header (its CRC would cover the frames)
    // or a footer (which rules padding out): not laid out as written here.
    if (h[5] & 0xF0) {
        why = "the ID3v2 tag has flags that rule an in-place change out";
        return std::nullopt;
    }
    const std::uint64_t tagEnd = kHeader + std::uint64_t{Syncsafe(h + 6)};
    if (tagEnd > fileSize) {
        why = "the ID3v2 tag runs past the end of the file";
        return std::nullopt;
    }
    // Frame by frame, headers and descriptions only: a cover of megabytes is not read.
    const bool v4 = version == 4;
    std::vector<Frame> frames;
    std::uint64_t pos = kHeader;
    while (pos + kHeader <= tagEnd) {
        std::uint8_t f[kHeader];
        if (!format::ReadAllAt(fd, f, kHeader, pos)) {
            why = "the ID3v2 tag cannot be read";
            return std::nullopt;
        }
        if (f[0] == 0) break;
        if (!std::all_of(f, f + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); })) {
            why = "the ID3v2 tag has a damaged frame";
            return std::nullopt;
        }
        const std::uint32_t body = v4 ? Syncsafe(f + 4) : Be32(f + 4);
        if (body > tagEnd - pos - kHeader) {
            why = "an ID3v2 frame runs past its tag";
            return std::nullopt;
        }
        Frame frame{pos, static_cast<std::uint32_t>(kHeader + body), std::nullopt};
        if (std::string_view(reinterpret_cast<const char*>(f), 4) == "TXXX") {
            // A compressed, encrypted or unsynchronised frame's description is not plain to read.
            std::vector<std::uint8_t> text(std::min<std::uint32_t>(body, 4096));
            if (f[9] != 0 || !format::ReadAllAt(fd, text.data(), text.size(), pos + kHeader)) {
                why = "a TXXX frame of the tag is encoded";
                return std::nullopt;
            }
            frame.replaces = DescriptionOf(text.data(), text.size());
        }
        frames.push_back(frame);
        pos += frame.size;
    }
    const std::uint64_t framesEnd = pos;
    for (std::uint64_t at = framesEnd; at < tagEnd;) {
        std::uint8_t chunk[4096];
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, tagEnd - at));
        if (!format::ReadAllAt(fd, chunk, n, at) || !std::all_of(chunk, chunk + n, [](std::uint8_t b) { return b == 0; })) {
            why = "the ID3v2 tag's padding is not empty";
            return std::nullopt;
        }
        at += n;
    }

    const auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::vector<std::string> names;
    for (const auto& [name, value] : values) {
        // Version 2.3 has no UTF-8: a value beyond ASCII is left to a full write.
        if (!v4 && !(ascii(name) && ascii(value))) {
            why = "a value is not ASCII for an ID3v2.3 tag";
            return std::nullopt;
        }
        names.push_back(Upper(name));
    }
    const auto replaced = [&](const Frame& f) {
        return f.replaces && std::find(names.begin(), names.end(), *f.replaces) != names.end();
    };
    // From the first frame replaced on, the frames move up over it; the new
    // ones follow the last, in the padding. Nothing before it is written.
    const auto first = std::find_if(frames.begin(), frames.end(), replaced);
    const std::uint64_t start = first == frames.end() ? framesEnd : first->offset;
    std::vector<std::uint8_t> bytes;
    for (auto f = first; f != frames.end(); ++f)
        if (!replaced(*f)) {
            const std::size_t at = bytes.size();
            bytes.resize(at + f->size);
            if (!format::ReadAllAt(fd, bytes.data() + at, f->size, f->offset)) {
                why = "the ID3v2 tag cannot be read";
                return std::nullopt;
            }
        }
    for (const auto& [name, value] : values) {
        const std::uint32_t body = static_cast<std::uint32_t>(1 + name.size() + 1 + value.size());
        bytes.insert(bytes.end(), {'T', 'X', 'X', 'X'});
        PutSize(bytes, body, v4);
        bytes.insert(bytes.end(), {0, 0});
        bytes.push_back(v4 ? 3 : 0);  // UTF-8, or ISO-8859-1 of ASCII
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    if (start + bytes.size() > tagEnd) {
        why = "no room left for the values in the ID3v2 tag's padding";
        return std::nullopt;
    }
    if (bytes.empty()) return std::vector<TInPlaceEdit>{};
    // What the frames held beyond their new end is padding now.
    if (start + bytes.size() < framesEnd) bytes.resize(framesEnd - start, 0);
    return std::vector<TInPlaceEdit>{TInPlaceEdit{start, std::move(bytes)}};
}

}  // namespace vac
