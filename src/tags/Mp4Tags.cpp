/*
 * Writes the tags of an M4A file through TagLib, held in memory (WriteMp4Tags) or open at a
 * descriptor (SetMp4Texts). Both put free texts in through SetFreeform, so a name gets the same
 * key either way. Failures, TagLib's exceptions included, come back as text, and an empty string
 * means the save succeeded.
 */
#include "tags/Mp4Tags.h"

#include <fcntl.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace vac {

namespace {

TagLib::String Utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

std::string FreeformName(const std::string& name) {
    // Other taggers write ReplayGain's names in lower case.
    std::string n = name;
    // rfind with position 0 tests the prefix only. REPLAYGAIN_TRACK_GAIN ends as
    // "----:com.apple.iTunes:replaygain_track_gain"; a name without the prefix keeps its case.
    if (n.rfind("REPLAYGAIN_", 0) == 0)
        for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return "----:com.apple.iTunes:" + n;
}

// setItem replaces what the tag holds under the key, so all values of a name have to come in one
// call.
void SetFreeform(TagLib::MP4::Tag& tag, const std::string& name, const std::vector<std::string>& values) {
    TagLib::StringList list;
    for (const std::string& v : values) list.append(Utf8(v));
    tag.setItem(FreeformName(name), TagLib::MP4::Item(list));
}

}  // namespace

// Fixed-width upper-case hex: a delay of 1024 prints as 00000400 and 44100 samples as
// 000000000000AC44. The twelve fields with their leading spaces make 116 characters, which the
// buffer holds with room to spare.
std::string ITunSmpbText(std::uint32_t delay, std::uint32_t padding, std::uint64_t samples) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " 00000000 %08X %08X %016llX 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
                  static_cast<unsigned>(delay), static_cast<unsigned>(padding), static_cast<unsigned long long>(samples));
    return text;
}

// TagLib works on its own copy, and `bytes` is assigned only after a successful save, so a
// returned error leaves the caller's file as it was. With null `tags` only the texts are set.
std::string WriteMp4Tags(std::vector<std::uint8_t>& bytes, const TTrackTags* tags, const TUserTexts& texts) {
    try {
        TagLib::ByteVector data(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
        TagLib::ByteVectorStream stream(data);
        TagLib::MP4::File file(&stream, false);
        if (!file.isValid() || !file.tag()) return "the file's tags cannot be read";
        TagLib::MP4::Tag& tag = *file.tag();
        if (tags) {
            // TagLib maps the names players know to their atoms; what it
            // leaves is written as a freeform atom of the field's own name.
            TagLib::PropertyMap map;
            for (const auto& [name, values] : TrackProperties(*tags)) {
                TagLib::StringList list;
                // Empty values are dropped, and a field left with none stays out of the map, so
                // front() below always has a value to return.
                for (const std::string& v : values)
                    if (!v.empty()) list.append(Utf8(v));
                if (!list.isEmpty()) map.insert(Utf8(name), list);
            }
            // MP4 keeps a number and its total in one atom ("1/2").
            for (const auto& [number, total] : {std::pair{"TRACKNUMBER", "TRACKTOTAL"}, std::pair{"DISCNUMBER", "DISCTOTAL"}}) {
                if (!map.contains(total)) continue;
                // "3" with a total of "12" becomes "3/12"; a number that already has a slash is
                // kept.
                if (map.contains(number) && !map[number].isEmpty() && map[number].front().find("/") < 0)
                    map.replace(number, TagLib::StringList(map[number].front() + "/" + map[total].front()));
                // Erased whether or not it was joined, so that the total does not also end up as a
                // field of its own.
                map.erase(total);
            }
            // setProperties drops the properties the map lacks, so the whole set goes in at once,
            // before the freeform atoms are added.
            const TagLib::PropertyMap left = tag.setProperties(map);
            for (const auto& [name, values] : left) {
                std::vector<std::string> v;
                for (const TagLib::String& s : values) v.push_back(s.to8Bit(true));
                SetFreeform(tag, name.to8Bit(true), v);
            }
            if (tags->Cover && !tags->Cover->Data.Vector().empty()) {
                const auto& image = tags->Cover->Data.Vector();
                // Anything not declared as PNG is labelled JPEG.
                const auto format = tags->Cover->Mime == "image/png" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG;
                TagLib::MP4::CoverArtList covers;
                covers.append(TagLib::MP4::CoverArt(
                    format, TagLib::ByteVector(reinterpret_cast<const char*>(image.data()), static_cast<unsigned>(image.size()))));
                tag.setItem("covr", TagLib::MP4::Item(covers));
            }
        }
        for (const auto& [name, value] : texts) SetFreeform(tag, name, {value});
        if (!file.save()) return "the tags cannot be written";
        const TagLib::ByteVector* out = stream.data();
        // The saved file may differ in length from the one passed in, so the vector is refilled
        // whole.
        bytes.assign(out->data(), out->data() + out->size());
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string SetMp4Texts(int fd, const TUserTexts& texts) {
    // TagLib's stream closes the descriptor it is given; the duplicate keeps the caller's open.
    // Both share one file position, which moves here.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return "no descriptor for the tag";
    try {
        TagLib::FileStream stream(own, false);
        // A stream that did not open has not taken the duplicate over, so it is closed by hand.
        if (!stream.isOpen()) {
            ::close(own);
            return "the file cannot be opened for its tags";
        }
        // Declared after the stream it reads through, so it is destroyed first.
        TagLib::MP4::File file(&stream, false);
        if (!file.isValid() || !file.tag()) return "the file's tags cannot be read";
        for (const auto& [name, value] : texts) SetFreeform(*file.tag(), name, {value});
        return file.save() ? std::string() : std::string("the tags cannot be written");
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace vac
