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

using format::Be32;
using format::PutBe32;

// A moov atom holds the sample tables and the tags, never the audio: more
// than this is no file this program reads its tags from in place.
constexpr std::uint64_t kMaxMoov = 64u << 20;

void Append(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void AppendAtom(std::vector<std::uint8_t>& out, const char* type, std::string_view head, std::string_view body) {
    std::uint8_t size[4];
    PutBe32(size, static_cast<std::uint32_t>(8 + head.size() + body.size()));
    out.insert(out.end(), size, size + 4);
    Append(out, std::string_view(type, 4));
    Append(out, head);
    Append(out, body);
}

struct Atom {
    std::size_t at = 0;  // in the bytes read
    std::size_t size = 0;
    std::string type;
};

// The atoms within [begin, end): none when one does not fit (a 64-bit or
// open-ended size included, which no tag atom has).
std::optional<std::vector<Atom>> Children(const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end) {
    std::vector<Atom> out;
    while (begin < end) {
        if (end - begin < 8) return std::nullopt;
        const std::uint32_t size = Be32(&b[begin]);
        if (size < 8 || size > end - begin) return std::nullopt;
        out.push_back({begin, size, std::string(reinterpret_cast<const char*>(&b[begin + 4]), 4)});
        begin += size;
    }
    return out;
}

const Atom* Find(const std::vector<Atom>& atoms, std::string_view type) {
    for (const Atom& a : atoms)
        if (a.type == type) return &a;
    return nullptr;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The name of a freeform atom ("----": mean, name, data), lower case; "" for any other.
std::string FreeformName(const std::vector<std::uint8_t>& b, const Atom& item) {
    if (item.type != "----") return {};
    const auto parts = Children(b, item.at + 8, item.at + item.size);
    if (!parts) return {};
    const Atom* name = Find(*parts, "name");
    if (!name || name->size < 12) return {};
    return Lower(std::string_view(reinterpret_cast<const char*>(&b[name->at + 12]), name->size - 12));
}

// The freeform atom of a value, as the file's other taggers write ReplayGain's: lower-case names.
std::vector<std::uint8_t> FreeformAtom(const std::string& name, const std::string& value) {
    static const std::string kZero(4, '\0');
    std::string n = name;
    if (n.rfind("REPLAYGAIN_", 0) == 0) n = Lower(n);
    std::vector<std::uint8_t> mean, nameAtom, data, out;
    AppendAtom(mean, "mean", kZero, "com.apple.iTunes");
    AppendAtom(nameAtom, "name", kZero, n);
    // Type 1 (UTF-8 text), no locale.
    AppendAtom(data, "data", std::string("\0\0\0\1\0\0\0\0", 8), value);
    std::string body(mean.begin(), mean.end());
    body.append(nameAtom.begin(), nameAtom.end());
    body.append(data.begin(), data.end());
    AppendAtom(out, "----", {}, body);
    return out;
}

}  // namespace

std::optional<std::vector<TInPlaceEdit>> PlanMp4Texts(int fd, const TUserTexts& values, std::string& why) {
    const auto size = RegularFileSize(fd, why);
    if (!size) return std::nullopt;
    const std::uint64_t fileSize = *size;
    // The top-level atoms, by their headers alone: the media data is not read.
    std::uint64_t at = 0, moovAt = 0, moovSize = 0;
    for (unsigned n = 0; at + 8 <= fileSize && n < 1024; ++n) {
        std::uint8_t head[8];
        if (!format::ReadAllAt(fd, head, 8, at)) break;
        const std::uint32_t size = Be32(head);
        if (size < 8 || size > fileSize - at) break;  // 64-bit and open sizes end the walk too
        if (std::equal(head + 4, head + 8, "moov")) {
            moovAt = at;
            moovSize = size;
            break;
        }
        at += size;
    }
    if (moovSize == 0 || moovSize > kMaxMoov) {
        why = "no moov atom that can be read";
        return std::nullopt;
    }
    std::vector<std::uint8_t> moov(moovSize);
    if (!format::ReadAllAt(fd, moov.data(), moov.size(), moovAt)) {
        why = "the moov atom cannot be read";
        return std::nullopt;
    }
    const auto top = Children(moov, 8, moov.size());
    const Atom* udta = top ? Find(*top, "udta") : nullptr;
    const auto inUdta = udta ? Children(moov, udta->at + 8, udta->at + udta->size) : std::nullopt;
    const Atom* meta = inUdta ? Find(*inUdta, "meta") : nullptr;
    // meta is a full atom: a version and flags before its children.
    const auto inMeta = meta && meta->size >= 12 ? Children(moov, meta->at + 12, meta->at + meta->size) : std::nullopt;
    if (!inMeta) {
        why = "the file has no tag list in its moov atom";
        return std::nullopt;
    }
    std::size_t i = 0;
    while (i < inMeta->size() && (*inMeta)[i].type != "ilst") ++i;
    if (i + 1 >= inMeta->size() || (*inMeta)[i + 1].type != "free") {
        why = "the tag list has no free atom after it";
        return std::nullopt;
    }
    const Atom& ilst = (*inMeta)[i];
    const Atom& free = (*inMeta)[i + 1];
    const auto items = Children(moov, ilst.at + 8, ilst.at + ilst.size);
    if (!items) {
        why = "the tag list is damaged";
        return std::nullopt;
    }
    std::vector<std::uint8_t> added;
    std::vector<std::vector<std::uint8_t>> replacing(items->size());
    bool replaces = false;
    for (const auto& [name, value] : values) {
        if (name.empty() || name.find(':') != std::string::npos) {
            why = "\"" + name + "\" cannot be a freeform name";
            return std::nullopt;
        }
        const std::vector<std::uint8_t> atom = FreeformAtom(name, value);
        const std::string key = Lower(name);
        bool found = false;
        for (std::size_t k = 0; k < items->size() && !found; ++k)
            if (FreeformName(moov, (*items)[k]) == key) {
                replacing[k] = atom;
                found = replaces = true;
            }
        if (!found) added.insert(added.end(), atom.begin(), atom.end());
    }
    // What the list and its free atom become: the same bytes together.
    std::vector<std::uint8_t> list;
    for (std::size_t k = 0; k < items->size(); ++k) {
        const Atom& item = (*items)[k];
        if (!replacing[k].empty()) {
            list.insert(list.end(), replacing[k].begin(), replacing[k].end());
        } else {
            list.insert(list.end(), moov.begin() + static_cast<std::ptrdiff_t>(item.at),
                        moov.begin() + static_cast<std::ptrdiff_t>(item.at + item.size));
        }
    }
    list.insert(list.end(), added.begin(), added.end());
    const std::size_t room = ilst.size + free.size;
    // A free atom stays behind the list: at least its header.
    if (8 + list.size() + 8 > room) {
        why = "no room left for the values";
        return std::nullopt;
    }
    std::vector<std::uint8_t> freeHead(8);
    PutBe32(freeHead.data(), static_cast<std::uint32_t>(room - 8 - list.size()));
    std::copy_n("free", 4, freeHead.begin() + 4);
    std::uint8_t ilstSize[4];
    PutBe32(ilstSize, static_cast<std::uint32_t>(8 + list.size()));
    if (!replaces) {
        if (added.empty()) return std::vector<TInPlaceEdit>{};
        // The new items first, where the free atom began: until the list's
        // size takes them in they are atoms of the meta atom no reader knows,
        // and the file reads as before; its size second.
        TInPlaceEdit tail{moovAt + ilst.at + ilst.size, added};
        tail.bytes.insert(tail.bytes.end(), freeHead.begin(), freeHead.end());
        return std::vector<TInPlaceEdit>{tail, TInPlaceEdit{moovAt + ilst.at, {ilstSize, ilstSize + 4}}};
    }
    // An item replaced moves what follows it: one edit from the list's size on.
    TInPlaceEdit whole{moovAt + ilst.at, {ilstSize, ilstSize + 4}};
    whole.bytes.insert(whole.bytes.end(), moov.begin() + static_cast<std::ptrdiff_t>(ilst.at + 4),
                       moov.begin() + static_cast<std::ptrdiff_t>(ilst.at + 8));
    whole.bytes.insert(whole.bytes.end(), list.begin(), list.end());
    whole.bytes.insert(whole.bytes.end(), freeHead.begin(), freeHead.end());
    return std::vector<TInPlaceEdit>{whole};
}

}  // namespace vac
