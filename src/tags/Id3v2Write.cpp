#include "tags/Id3v2Write.h"

#include <fcntl.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vac {
namespace {

TagLib::String Utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

void SetText(TagLib::ID3v2::Tag& tag, const char* id, const std::optional<std::string>& value) {
    if (!value) return;
    tag.removeFrames(id);
    if (value->empty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(Utf8(*value));
    tag.addFrame(frame);
}

// Comments with a description belong to other programs (players keep their
// data there); only the plain comment is the user's.
void SetComment(TagLib::ID3v2::Tag& tag, const std::optional<std::string>& value) {
    if (!value) return;
    const TagLib::ID3v2::FrameList comments = tag.frameList("COMM");
    for (TagLib::ID3v2::Frame* f : comments) {
        const auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(f);
        if (c && c->description().isEmpty()) tag.removeFrame(f);
    }
    if (value->empty()) return;
    auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    frame->setLanguage(TagLib::ByteVector("XXX"));  // the ID3v2 code for "not known"
    frame->setText(Utf8(*value));
    tag.addFrame(frame);
}

// One picture per file: players show the first they find, so another would only take room.
void SetCover(TagLib::ID3v2::Tag& tag, const std::optional<TCoverArt>& cover) {
    if (!cover) return;
    tag.removeFrames("APIC");
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    const std::string& about = cover->Description;
    const bool ascii = std::all_of(about.begin(), about.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    frame->setTextEncoding(ascii ? TagLib::String::Latin1 : TagLib::String::UTF8);
    frame->setDescription(TagLib::String(about, TagLib::String::UTF8));
    frame->setMimeType(TagLib::String(cover->Mime, TagLib::String::Latin1));
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover->Data.data()),
                                         static_cast<unsigned>(cover->Data.size())));
    tag.addFrame(frame);
}

// One frame order for a new tag and a changed one.
void Apply(TagLib::ID3v2::Tag& tag, const TId3v2Update& update) {
    SetText(tag, "TIT2", update.Title);
    SetText(tag, "TPE1", update.Artist);
    SetText(tag, "TALB", update.Album);
    SetText(tag, "TDRC", update.Year);
    SetText(tag, "TCON", update.Genre);
    SetText(tag, "TRCK", update.Track);
    SetText(tag, "TPE2", update.AlbumArtist);
    SetText(tag, "TPOS", update.Disc);
    SetComment(tag, update.Comment);
    SetCover(tag, update.Cover);
}

// -1 when the file cannot be read, else whether it is a RIFF/WAVE file.
int IsRiff(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    char head[12] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

int WriteId3v2(const std::string& path, const TId3v2Update& update) {
    const int riff = IsRiff(path);
    if (riff < 0) return errno;
    if (riff) return 0;
    try {
        TagLib::MPEG::File file(path.c_str(), false);
        if (!file.isOpen()) return EIO;
        if (file.readOnly()) return EACCES;
        Apply(*file.ID3v2Tag(true), update);
        // Only the ID3v2 tag: the ID3v1 tag is the program's own to write.
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                       TagLib::File::DoNotDuplicate))
            return EIO;
        return 0;
    } catch (const std::exception&) {
        return EIO;
    }
}

namespace {

// "MUSICBRAINZ ALBUM ARTIST ID" as "MusicBrainz Album Artist Id".
TagLib::String TaggersCase(const TagLib::String& description) {
    std::string text = description.to8Bit(true);
    bool start = true;
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z' && !start) c = static_cast<char>(c - 'A' + 'a');
        start = c == ' ';
    }
    if (text.rfind("Musicbrainz ", 0) == 0) text.replace(0, 11, "MusicBrainz");
    return Utf8(text);
}

void SetFields(TagLib::ID3v2::Tag& tag, const TTagProperties& fields) {
    TagLib::PropertyMap map;
    for (const auto& [name, values] : fields) {
        TagLib::StringList list;
        for (const std::string& v : values) list.append(Utf8(v));
        map.insert(Utf8(name), list);
    }
    // ID3v2 holds the count in the number's frame.
    for (const auto& [number, total] : {std::pair<const char*, const char*>{"TRACKNUMBER", "TRACKTOTAL"},
                                        std::pair<const char*, const char*>{"DISCNUMBER", "DISCTOTAL"}}) {
        const auto n = map.find(number), t = map.find(total);
        if (n == map.end() || t == map.end() || n->second.size() != 1 || t->second.size() != 1) continue;
        // A number that has its count ("3/12") keeps it.
        if (n->second.front().find("/") < 0) n->second = TagLib::StringList(n->second.front() + "/" + t->second.front());
        map.erase(total);
    }
    tag.setProperties(map);
    // TagLib names the plain lyrics "LYRICS"; other taggers leave them unnamed, as TagLib reads them too.
    for (TagLib::ID3v2::Frame* f : tag.frameList("USLT"))
        if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(f); lyrics && lyrics->description() == "LYRICS")
            lyrics->setDescription(TagLib::String());
    for (TagLib::ID3v2::Frame* f : tag.frameList("TXXX"))
        if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
            user && (user->description().upper().startsWith("MUSICBRAINZ ") || user->description().upper().startsWith("ACOUSTID ")))
            user->setDescription(TaggersCase(user->description().upper()));
}

}  // namespace

std::vector<std::uint8_t> Id3v2TagBytes(const TId3v2Update& update) { return Id3v2TagBytes(update, {}); }

std::vector<std::uint8_t> Id3v2TagBytes(const TId3v2Update& update, const TTagProperties& fields) {
    TagLib::ID3v2::Tag tag;
    // setProperties takes away every frame it is not given: first.
    SetFields(tag, fields);
    Apply(tag, update);
    if (fields.empty() ? tag.isEmpty() : tag.frameList().isEmpty()) return {};
    // A tag without a file is given the padding a file without a tag gets.
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace vac
