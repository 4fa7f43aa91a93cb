/*
 * Plans how to set comment fields in an Ogg Opus or Vorbis file without moving a byte of its
 * audio; nothing is written here. PlanOggTexts has ReadHeader collect the pages and packet of the
 * comment header, changes the list of fields, and rebuilds the packet at its old size with
 * NewPacket. Edits then compares old and new page by page and returns the byte ranges to write.
 * Their order matters, since the file should still read if writing stops between two of them. Each
 * refusal returns no plan and puts its reason in `why`.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "format/Bytes.h"
#include "format/OggCrc.h"
#include "format/FdIo.h"
#include "tags/InPlaceTags.h"

namespace vac {
namespace {

// A comment header larger than this (a 16 MiB cover is 22 MiB of base64) is
// not one this program wrote.
constexpr std::size_t kMaxPacket = std::size_t{48} << 20;
// The unit Edits measures by: a plan of several edits is given only when each of them stays inside
// one block.
constexpr std::uint64_t kBlock = 4096;

// One page of the comment header as read, and which of its body's bytes
// belong to the comment packet.
struct TPage {
    // Where the page starts in the file; `bytes` holds it whole, header included, so a position in
    // `bytes` plus this is a file offset.
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t from = 0, to = 0;  // the packet's bytes in `bytes`
};

// Reads in three steps, as each gives the size of the next: the 27 fixed bytes, the table of
// segment sizes they count, then the body. Segments of 255 and 40 bytes make a header of 29 and a
// page of 324. `from` and `to` are left for the caller to set.
bool ReadPage(int fd, std::uint64_t offset, std::uint64_t fileSize, TPage& page, std::string& why) {
    std::uint8_t head[27 + 255];
    if (offset + 27 > fileSize || !format::ReadAllAt(fd, head, 27, offset) || std::memcmp(head, "OggS", 4) != 0 ||
        head[4] != 0) {
        why = "its Ogg pages cannot be read";
        return false;
    }
    const std::size_t header = 27 + std::size_t{head[26]};
    if (offset + header > fileSize || !format::ReadAllAt(fd, head + 27, head[26], offset + 27)) {
        why = "an Ogg page of its headers is cut short";
        return false;
    }
    std::size_t size = header;
    for (std::size_t s = 0; s < head[26]; ++s) size += head[27 + s];
    if (offset + size > fileSize) {
        why = "an Ogg page of its headers is cut short";
        return false;
    }
    page.offset = offset;
    page.bytes.assign(head, head + header);
    page.bytes.resize(size);
    if (!format::ReadAllAt(fd, page.bytes.data() + header, size - header, offset + header)) {
        why = "its Ogg pages cannot be read";
        return false;
    }
    // Edits gives changed pages a new checksum, so a page damaged before must be refused here, or
    // its damage would be sealed under a matching one.
    if (format::OggPageCrc(page.bytes.data(), size) != format::Le32(&page.bytes[22])) {
        why = "an Ogg page of its headers fails its checksum";
        return false;
    }
    return true;
}

// The comments of a packet: where each field is, where the list ends (for
// Vorbis, its framing byte, checked), or none when the packet is not one.
struct TList {
    // The offset of the field count, just past the vendor text. NewPacket copies everything before
    // it unchanged.
    std::size_t vendorEnd = 0;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset, length
    std::size_t end = 0;
};

// Walks the length-prefixed texts after the magic. For Opus with a 5-byte vendor the count is at 8
// + 4 + 5 = 17, and the first field's length at 21 with its text at 25. Bytes after the list are
// accepted: they are the room that new values can use.
std::optional<TList> ParseList(const std::vector<std::uint8_t>& p, bool opus) {
    const std::size_t magic = opus ? 8 : 7;
    if (p.size() < magic + 8 || std::memcmp(p.data(), opus ? "OpusTags" : "\x03vorbis", magic) != 0) return std::nullopt;
    TList list;
    std::size_t at = magic;
    const auto field = [&p, &at](std::size_t& length) {
        // `at` never passes the packet's end, so these subtractions cannot wrap.
        if (p.size() - at < 4) return false;
        length = format::Le32(&p[at]);
        at += 4;
        if (length > p.size() - at) return false;
        at += length;
        return true;
    };
    std::size_t vendor = 0;
    if (!field(vendor) || p.size() - at < 4) return std::nullopt;
    list.vendorEnd = at;
    const std::size_t count = format::Le32(&p[at]);
    at += 4;
    // Each field takes at least its 4-byte length, so a larger count cannot be true and is refused
    // before the loop.
    if (count > (p.size() - at) / 4) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        if (!field(length)) return std::nullopt;
        list.fields.emplace_back(at - length, length);
    }
    list.end = at;
    if (!opus && (at == p.size() || (p[at] & 1) == 0)) return std::nullopt;
    return list;
}

// The "NAME=value" texts in file order, repeated names included; Edits compares two such lists to
// tell old from new.
std::vector<std::string> FieldTexts(const std::vector<std::uint8_t>& p, const TList& list) {
    std::vector<std::string> out;
    for (const auto& f : list.fields) out.emplace_back(reinterpret_cast<const char*>(p.data() + f.first), f.second);
    return out;
}

// The '=' must come right after the name, so "title" matches "TITLE=x" but not "TITLESORT=x". Case
// is ignored.
bool SameName(const std::string& field, const std::string& name) {
    if (field.size() <= name.size() || field[name.size()] != '=') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(field[i])) != std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The comment header's pages and packet as read.
struct THeader {
    // The pages' [from, to) ranges, joined in order, are exactly `packet`, and `list` holds
    // offsets into it. Edits relies on this to map packet bytes back to pages.
    std::vector<TPage> pages;
    std::vector<std::uint8_t> packet;
    TList list;
};

// Takes the first page as the identification header, then follows the pages of the comment packet
// until it ends. Any gap, foreign page or bad checksum on the way refuses the file.
std::optional<THeader> ReadHeader(int fd, bool opus, std::string& why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = "it cannot be read";
        return std::nullopt;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    TPage first;
    if (!ReadPage(fd, 0, fileSize, first, why)) return std::nullopt;
    // Where the first page's body starts: 28 when it has one segment. The byte before it is the
    // last segment size, which must be below 255 for the packet to end on this page.
    const std::size_t idHeader = 27 + std::size_t{first.bytes[26]};
    // The identification header alone on the first page, as both formats ask.
    const bool idOk = first.bytes[26] > 0 && first.bytes[idHeader - 1] < 255 && (first.bytes[5] & 0x02) != 0 &&
                      format::Le32(&first.bytes[18]) == 0 &&
                      first.bytes.size() - idHeader >= 8 &&
                      std::memcmp(&first.bytes[idHeader], opus ? "OpusHead" : "\x01vorbis", opus ? 8 : 7) == 0;
    if (!idOk) {
        why = opus ? "it does not begin as an Opus stream" : "it does not begin as a Vorbis stream";
        return std::nullopt;
    }
    // A size below 255 ends a packet, so one before the last segment means that a second packet
    // starts on this page.
    for (std::size_t s = 0; s + 1 < first.bytes[26]; ++s)
        if (first.bytes[27 + s] < 255) {
            why = "its first page holds more than the identification header";
            return std::nullopt;
        }
    const std::uint32_t serial = format::Le32(&first.bytes[14]);
    THeader h;
    std::uint64_t offset = first.bytes.size();
    for (std::uint32_t sequence = 1;; ++sequence) {
        TPage page;
        if (!ReadPage(fd, offset, fileSize, page, why)) return std::nullopt;
        const std::size_t segments = page.bytes[26], header = 27 + segments;
        // The pages must follow one another in the same stream, numbered from 1. Only those after
        // the first may carry the flag 0x01, which marks a continued packet.
        if (format::Le32(&page.bytes[14]) != serial || format::Le32(&page.bytes[18]) != sequence || segments == 0 ||
            (page.bytes[5] & 0x02) != 0 || ((page.bytes[5] & 0x01) != 0) != (sequence > 1)) {
            why = "its comment header is not paged as one stream's";
            return std::nullopt;
        }
        page.from = header;
        page.to = header;
        bool ends = false;
        // Sizes of 255, 255, 10 and 30 give the packet 520 bytes and leave the last 30 to the
        // packet after it. When all are 255 the packet goes on in the next page.
        for (std::size_t s = 0; s < segments && !ends; ++s) {
            page.to += page.bytes[27 + s];
            ends = page.bytes[27 + s] < 255;
        }
        h.packet.insert(h.packet.end(), page.bytes.begin() + static_cast<std::ptrdiff_t>(page.from),
                        page.bytes.begin() + static_cast<std::ptrdiff_t>(page.to));
        // Advanced before the move below empties `page`.
        offset += page.bytes.size();
        h.pages.push_back(std::move(page));
        if (ends) break;
        // Stops a packet that never ends from filling memory: at most one page's body is read
        // beyond the limit.
        if (h.packet.size() > kMaxPacket) {
            why = "its comment header is larger than any this program writes";
            return std::nullopt;
        }
    }
    const auto list = ParseList(h.packet, opus);
    if (!list) {
        why = "its comment header cannot be read";
        return std::nullopt;
    }
    h.list = *list;
    return h;
}

// Keeps the magic and vendor as read and writes the count and fields anew. The result may be
// shorter or longer than the old packet; the caller checks that and pads it.
std::vector<std::uint8_t> NewPacket(const THeader& h, const std::vector<std::string>& fields, bool opus) {
    std::vector<std::uint8_t> p(h.packet.begin(), h.packet.begin() + static_cast<std::ptrdiff_t>(h.list.vendorEnd));
    const auto put32 = [&p](std::size_t v) {
        std::uint8_t b[4];
        format::PutLe32(b, static_cast<std::uint32_t>(v));
        p.insert(p.end(), b, b + 4);
    };
    put32(fields.size());
    for (const auto& f : fields) {
        put32(f.size());
        p.insert(p.end(), f.begin(), f.end());
    }
    // The framing byte that ParseList asks for after a Vorbis list.
    if (!opus) p.push_back(1);
    return p;
}

// The edits that turn the header's pages into those of `packet` (of the
// same size): one per changed page, the last page first, when each lies in
// one block and every file between them holds either list whole; else the
// one edit over all the changes.
std::vector<TInPlaceEdit> Edits(const THeader& h, const std::vector<std::uint8_t>& packet, bool opus) {
    // `page` indexes the header's pages and `packetAt` is where that page's share of the packet
    // begins. `first` and `last` bound the changed bytes within the page, `last` being one past
    // the end.
    struct TChange {
        std::size_t page, packetAt;
        std::vector<std::uint8_t> bytes;  // the whole page as it becomes
        std::size_t first, last;          // what changes in it
    };
    std::vector<TChange> changes;
    std::size_t at = 0;
    for (std::size_t i = 0; i < h.pages.size(); ++i) {
        const TPage& page = h.pages[i];
        const std::size_t length = page.to - page.from, packetAt = at;
        at += length;
        // A page whose share is the same keeps its bytes and checksum, and gets no edit.
        if (std::memcmp(packet.data() + packetAt, page.bytes.data() + page.from, length) == 0) continue;
        std::vector<std::uint8_t> bytes = page.bytes;
        std::memcpy(bytes.data() + page.from, packet.data() + packetAt, length);
        // Comes after the body is patched, since the checksum covers it.
        format::PutLe32(&bytes[22], format::OggPageCrc(bytes.data(), bytes.size()));
        // Both scans stop without a bounds check because the bodies are known to differ. The
        // checksum at bytes 22 to 25 lies ahead of the body, so when it changes the range runs
        // from there to the last changed body byte.
        std::size_t first = 0, last = bytes.size();
        while (bytes[first] == page.bytes[first]) ++first;
        while (bytes[last - 1] == page.bytes[last - 1]) --last;
        changes.push_back({i, packetAt, std::move(bytes), first, last});
    }
    // The file already holds these values, which is a plan with nothing to write.
    if (changes.empty()) return {};
    const auto slice = [&h](const TChange& c, std::size_t from, std::size_t to) {
        return TInPlaceEdit{h.pages[c.page].offset + from, std::vector<std::uint8_t>(c.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                                                      c.bytes.begin() + static_cast<std::ptrdiff_t>(to))};
    };
    // The one edit: the pages between the first change and the last as they become.
    TInPlaceEdit whole{h.pages[changes.front().page].offset + changes.front().first, {}};
    // With changes on pages 1 and 3 this takes page 1 from its first changed byte, page 2 whole as
    // read, and page 3 up to its last changed byte. `c` moves on only past a changed page, and the
    // loop ends with the last of them.
    for (std::size_t i = changes.front().page, c = 0; i <= changes.back().page; ++i) {
        const bool changed = changes[c].page == i;
        const std::vector<std::uint8_t>& bytes = changed ? changes[c].bytes : h.pages[i].bytes;
        const std::size_t from = i == changes.front().page ? changes.front().first : 0;
        const std::size_t to = i == changes.back().page ? changes.back().last : bytes.size();
        whole.bytes.insert(whole.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(to));
        if (changed) ++c;
    }
    if (changes.size() == 1 || WithinOneBlock(whole, kBlock)) return {whole};
    const auto oldFields = FieldTexts(h.packet, h.list);
    const auto newList = ParseList(packet, opus);
    if (!newList) return {whole};
    const auto newFields = FieldTexts(packet, *newList);
    std::vector<TInPlaceEdit> edits;
    // The packet as it would read after the edits taken so far.
    std::vector<std::uint8_t> between = h.packet;
    // Last page first, because the count sits near the packet's start. When a list grows from 5
    // fields to 6, the sixth lands behind the list while the count still says 5, and the page with
    // the count then takes it in.
    for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
        edits.push_back(slice(*c, c->first, c->last));
        if (!WithinOneBlock(edits.back(), kBlock)) return {whole};
        const TPage& page = h.pages[c->page];
        std::memcpy(between.data() + c->packetAt, packet.data() + c->packetAt, page.to - page.from);
        // A file killed here must read as before or as after.
        const auto list = ParseList(between, opus);
        if (!list) return {whole};
        const auto fields = FieldTexts(between, *list);
        // A mix of old and new fields is neither state, so the split is given up for the one edit.
        if (fields != oldFields && fields != newFields) return {whole};
    }
    return edits;
}

}  // namespace

// Returns no value, with `why` set, when the file or a name is refused or the room is too small;
// an empty plan means the values are already there.
std::optional<std::vector<TInPlaceEdit>> PlanOggTexts(int fd, bool opus, const TUserTexts& values, std::string& why) {
    const auto header = ReadHeader(fd, opus, why);
    if (!header) return std::nullopt;
    const THeader& h = *header;
    // In Opus a set low bit in the first byte after the comments marks data to be preserved. The
    // new list could overwrite it, so such a file is refused.
    if (opus && h.list.end < h.packet.size() && (h.packet[h.list.end] & 1) != 0) {
        why = "its comment header keeps data after the comments";
        return std::nullopt;
    }
    // Each value in place of the first field of its name (the others of
    // that name go); the new ones after the list.
    std::vector<std::string> fields = FieldTexts(h.packet, h.list), added;
    for (const auto& [name, value] : values) {
        // Names may use 0x20 to 0x7D without '='. Bytes of 0x80 and above fail whether char is
        // signed or not.
        if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c > 0x7D || c == '='; })) {
            why = "\"" + name + "\" is not a comment's name";
            return std::nullopt;
        }
        const std::string text = name + "=" + value;
        bool replaced = false;
        // `added` is searched as well, so a name given twice in `values` ends as one field with
        // the later value. With TITLE=a and title=b in the file, setting TITLE to c leaves a
        // single TITLE=c in the first one's place.
        for (auto* list : {&fields, &added})
            for (auto f = list->begin(); f != list->end();) {
                if (!SameName(*f, name)) {
                    ++f;
                } else if (!replaced) {
                    *f++ = text;
                    replaced = true;
                } else {
                    f = list->erase(f);
                }
            }
        if (!replaced) added.push_back(text);
    }
    // Taken after the erasures above: the index at which the new fields begin.
    const std::size_t old = fields.size();
    fields.insert(fields.end(), added.begin(), added.end());
    std::vector<std::uint8_t> packet = NewPacket(h, fields, opus);
    if (packet.size() > h.packet.size()) {
        why = "its comment header has no room left for the values";
        return std::nullopt;
    }
    // Zeros fill the packet to its old length, so no page changes size or segment table and
    // nothing behind the header moves. For Opus they also keep the low bit after the list clear.
    packet.resize(h.packet.size(), 0);
    std::vector<TInPlaceEdit> edits = Edits(h, packet, opus);
    // Vorbis reads a framing bit right after the list: a file that has the
    // new fields but the old count reads only when the first of them has an
    // odd length (its first byte is that bit).
    if (!opus && edits.size() == 1 && !WithinOneBlock(edits.front(), kBlock)) {
        // Only the new fields are searched; those already in the file keep their order.
        const auto odd = std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(old), fields.end(),
                                      [](const std::string& f) { return f.size() % 2 == 1; });
        // If the first new field is already odd, the plan above was made with that order and there
        // is nothing to gain.
        if (odd != fields.end() && odd != fields.begin() + static_cast<std::ptrdiff_t>(old)) {
            // Lengths of 12, 20 and 15 become 15, 12 and 20. The fields are the same, so the
            // packet's size is too and the check for room still holds.
            std::rotate(fields.begin() + static_cast<std::ptrdiff_t>(old), odd, odd + 1);
            packet = NewPacket(h, fields, opus);
            packet.resize(h.packet.size(), 0);
            std::vector<TInPlaceEdit> other = Edits(h, packet, opus);
            // The new order is kept only if it allows separate edits; otherwise the first plan
            // stands.
            if (other.size() > 1) edits = std::move(other);
        }
    }
    return edits;
}

}  // namespace vac
