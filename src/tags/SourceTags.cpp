#include "tags/SourceTags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "format/PathText.h"
#include "tags/Genres.h"
#include "tags/Id3v2.h"
#include "tags/TagText.h"
#include "tags/TrackTag.h"

namespace vac {
namespace {

enum class TaggedKind { None, Wave, Aiff, Flac, Vorbis, Opus, Mpeg };

// TagLib reads a file in small pieces, with a seek before most. The bytes
// from the start on are kept as they are read (the metadata blocks of a FLAC
// file, an MP3's ID3v2 tag), each read sized to what is asked, so a look at
// the tail (ID3v1, APE) does not cost the head a second read, and the audio
// behind the tags is never read. Read-only, by position, so the caller's
// descriptor keeps its offset and stays open.
class BufferedReadStream : public TagLib::IOStream {
public:
    // `head`: the file's first bytes, read already.
    explicit BufferedReadStream(int fd, const std::vector<std::uint8_t>* head = nullptr) : fd_(fd) {
        struct stat st {};
        length_ = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
        if (head) head_.assign(head->begin(), head->begin() + std::min<long>(static_cast<long>(head->size()), length_));
    }
    TagLib::FileName name() const override { return ""; }
    TagLib::ByteVector readBlock(unsigned long length) override {
        // A length is often a field of the file (an ID3v2 tag's size): never
        // more room than the file has bytes left.
        length = pos_ < length_ ? std::min(length, static_cast<unsigned long>(length_ - pos_)) : 0;
        if (length == 0) return {};
        const long want = pos_ + static_cast<long>(length);
        if (pos_ <= HeadEnd() + kSlack) {
            // Within or just behind the head: the head grows to hold it.
            if (want > HeadEnd()) Fill(head_, 0, std::min(length_, std::max(want, HeadEnd() + kStep)));
            return Slice(head_, 0, length);
        }
        if (pos_ < spotAt_ || want > spotAt_ + static_cast<long>(spot_.size())) {
            spot_.clear();
            spotAt_ = pos_;
            Fill(spot_, spotAt_, std::min(length_, std::max(want, pos_ + kSpot)));
        }
        return Slice(spot_, spotAt_, length);
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p) override {
        pos_ = std::max(0L, (p == Beginning ? 0 : p == Current ? pos_ : length_) + offset);
    }
    long tell() const override { return pos_; }
    long length() override { return length_; }
    void truncate(long) override {}

private:
    // The head grows by at least a page; a gap of up to kSlack behind it is
    // read rather than opening a second buffer (a FLAC block skipped over).
    static constexpr long kStep = 4096;
    static constexpr long kSlack = 4096;
    static constexpr long kSpot = 512;  // elsewhere (the tail): little is ever asked
    long HeadEnd() const { return static_cast<long>(head_.size()); }
    // Appends the file's bytes up to `to` to `buf`, which holds them from `at`; short at an error.
    void Fill(std::vector<char>& buf, long at, long to) {
        const long from = at + static_cast<long>(buf.size());
        if (to <= from) return;
        buf.resize(static_cast<std::size_t>(to - at));
        long done = from;
        while (done < to) {
            const ssize_t n = ::pread(fd_, buf.data() + (done - at), static_cast<std::size_t>(to - done), done);
            if (n <= 0) break;
            done += n;
        }
        buf.resize(static_cast<std::size_t>(done - at));
    }
    TagLib::ByteVector Slice(const std::vector<char>& buf, long at, unsigned long length) {
        const long end = at + static_cast<long>(buf.size());
        if (pos_ < at || pos_ >= end) return {};
        const long want = std::min(end, pos_ + static_cast<long>(length));
        TagLib::ByteVector out(buf.data() + (pos_ - at), static_cast<unsigned int>(want - pos_));
        pos_ = want;
        return out;
    }

    int fd_;
    long length_ = 0;
    long pos_ = 0;
    std::vector<char> head_;
    long spotAt_ = 0;
    std::vector<char> spot_;
};

bool ReadAt(int fd, unsigned char* buf, std::size_t size, off_t at) {
    return ::pread(fd, buf, size, at) == static_cast<ssize_t>(size);
}

// The kind as its first bytes tell it, as the sources are chosen: never by the name.
TaggedKind KindOf(int fd) {
    unsigned char head[64] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 12) return TaggedKind::None;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return TaggedKind::Wave;
    if (std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return TaggedKind::Aiff;
    if (std::memcmp(head, "OggS", 4) == 0 && got >= 27) {
        // The first packet, behind the page header and its segment table, names the codec.
        const std::size_t packet = 27 + head[26];
        unsigned char id[8] = {};
        if (!ReadAt(fd, id, sizeof id, static_cast<off_t>(packet))) return TaggedKind::None;
        if (std::memcmp(id, "\x01vorbis", 7) == 0) return TaggedKind::Vorbis;
        if (std::memcmp(id, "OpusHead", 8) == 0) return TaggedKind::Opus;
        return TaggedKind::None;
    }
    // An ID3v2 tag may stand before FLAC as before MPEG audio.
    const std::size_t tagSize = Id3v2TagSize(head);
    unsigned char start[4] = {};
    if (tagSize > 0 && !ReadAt(fd, start, sizeof start, static_cast<off_t>(tagSize))) return TaggedKind::Mpeg;
    if (tagSize == 0) std::memcpy(start, head, sizeof start);
    if (std::memcmp(start, "fLaC", 4) == 0) return TaggedKind::Flac;
    if (tagSize > 0 || (start[0] == 0xFF && (start[1] & 0xE0) == 0xE0)) return TaggedKind::Mpeg;
    return TaggedKind::None;
}

std::string Text(const TagLib::String& s) { return s.stripWhiteSpace().to8Bit(true); }

// Byte texts as the program reads them everywhere: Latin-1 (0x80..0x9F as
// Windows-1252), or UTF-8 where the bytes are UTF-8 with a multi-byte character.
TagLib::String ByteText(const TagLib::ByteVector& data) {
    std::string bytes(data.data(), data.size());
    if (const std::size_t end = bytes.find('\0'); end != std::string::npos) bytes.resize(end);
    return TagLib::String(Id3v1TextToUtf8(bytes), TagLib::String::UTF8);
}

class Id3v1Text : public TagLib::ID3v1::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override { return ByteText(data); }
};
class InfoText : public TagLib::RIFF::Info::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override { return ByteText(data); }
};

void InstallTextHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const Id3v1Text id3v1;
        static const InfoText info;
        TagLib::ID3v1::Tag::setStringHandler(&id3v1);
        TagLib::RIFF::Info::Tag::setStringHandler(&info);
    });
}

// RIFF INFO by its ids: TagLib's generic reading would cut the date to a
// year and take the track from IPRT, where Windows writes ITRK.
TagLib::PropertyMap InfoProperties(const TagLib::RIFF::Info::Tag& info) {
    TagLib::PropertyMap map;
    const std::pair<const char*, const char*> ids[] = {{"IART", "ARTIST"}, {"IPRD", "ALBUM"}, {"INAM", "TITLE"},
                                                       {"IGNR", "GENRE"},  {"ICRD", "DATE"},  {"ITRK", "TRACKNUMBER"},
                                                       {"IPRT", "TRACKNUMBER"}};
    for (const auto& [id, key] : ids)
        if (const TagLib::String v = info.fieldText(id); !v.isEmpty() && !map.contains(key)) map.insert(key, v);
    const std::pair<const char*, const char*> more[] = {{"ICMT", "COMMENT"}, {"ICOP", "COPYRIGHT"}};
    for (const auto& [id, key] : more)
        if (const TagLib::String v = info.fieldText(id); !v.isEmpty()) map.insert(key, v);
    // The rest has no name in the vocabulary (ISFT, the software that wrote it, is the program's own).
    for (const auto& [id, text] : info.fieldListMap()) {
        const TagLib::ByteVector& field = id;
        const bool named = std::any_of(std::begin(ids), std::end(ids), [&](const auto& p) { return field == p.first; }) ||
                           std::any_of(std::begin(more), std::end(more), [&](const auto& p) { return field == p.first; });
        if (!named && id != "ISFT" && !text.isEmpty()) map.unsupportedData().append(TagLib::String(id));
    }
    return map;
}

// Each kind of tag through its own reading: the base class would give one
// value a field, a year for a date and a number for "3/12".
TagLib::PropertyMap PropertiesOf(const TagLib::Tag& tag) {
    if (const auto* x = dynamic_cast<const TagLib::Ogg::XiphComment*>(&tag)) return x->properties();
    if (const auto* v2 = dynamic_cast<const TagLib::ID3v2::Tag*>(&tag)) return v2->properties();
    if (const auto* ape = dynamic_cast<const TagLib::APE::Tag*>(&tag)) return ape->properties();
    if (const auto* info = dynamic_cast<const TagLib::RIFF::Info::Tag*>(&tag)) return InfoProperties(*info);
    return tag.properties();  // ID3v1
}

// The values of `key` in the first tag that has any, blanks around each
// taken away and empty ones left out.
std::vector<std::string> FirstValues(const std::vector<TagLib::PropertyMap>& tags, const char* key) {
    for (const TagLib::PropertyMap& map : tags) {
        const auto it = map.find(key);
        if (it == map.end()) continue;
        std::vector<std::string> values;
        for (const TagLib::String& v : it->second)
            if (std::string t = Text(v); !t.empty()) values.push_back(std::move(t));
        if (!values.empty()) return values;
    }
    return {};
}

std::string Joined(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : "; ") + v;
    return out;
}

// The tags to look in, in order: the kinds a file can hold, as TagLib
// ranks them for the file's own tag (a WAV file's ID3v2 tag before its INFO).
std::vector<const TagLib::Tag*> TagsOf(TagLib::File& file) {
    std::vector<const TagLib::Tag*> tags;
    const auto add = [&tags](bool has, const TagLib::Tag* tag) {
        if (has && tag) tags.push_back(tag);
    };
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
        add(wav->hasID3v2Tag(), wav->ID3v2Tag());
        add(wav->hasInfoTag(), wav->InfoTag());
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&file)) {
        add(flac->hasXiphComment(), flac->xiphComment());
        add(flac->hasID3v2Tag(), flac->ID3v2Tag());
        add(flac->hasID3v1Tag(), flac->ID3v1Tag());
    } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
        add(mpeg->hasID3v2Tag(), mpeg->ID3v2Tag());
        add(mpeg->hasAPETag(), mpeg->APETag());
        add(mpeg->hasID3v1Tag(), mpeg->ID3v1Tag());
    } else {
        add(true, file.tag());  // AIFF: ID3v2; Ogg: the Vorbis comment
    }
    return tags;
}

TSourceTags SourceTagsOf(const std::vector<TagLib::PropertyMap>& tags) {
    TSourceTags out;
    out.Artist = Joined(FirstValues(tags, "ARTIST"));
    out.Album = Joined(FirstValues(tags, "ALBUM"));
    out.Title = Joined(FirstValues(tags, "TITLE"));
    std::vector<std::string> genres;
    for (const std::string& g : FirstValues(tags, "GENRE"))
        if (std::string name = GenreText(g); std::find(genres.begin(), genres.end(), name) == genres.end())
            genres.push_back(std::move(name));
    out.Genre = Joined(genres);
    // A date of zeros is none; any other is kept, so a date that gives no year can be said.
    if (const auto dates = FirstValues(tags, "DATE"); !dates.empty() && dates[0].find_first_not_of("0") != std::string::npos) {
        out.Date = dates[0];
        out.Year = YearOf(out.Date);
    }
    if (const auto tracks = FirstValues(tags, "TRACKNUMBER"); !tracks.empty()) {
        std::string text = tracks[0];
        // Vorbis comments may keep the number of tracks apart.
        const auto totals = FirstValues(tags, "TRACKTOTAL");
        if (!totals.empty() && text.find('/') == std::string::npos && TrackNumberOf(totals[0]) != 0)
            text += "/" + totals[0];
        if (const std::uint16_t number = TrackNumberOf(text); number != 0) {
            out.Track = number;
            out.TrackText = text;
            if (const std::size_t slash = text.find('/'); slash != std::string::npos && TrackNumberOf(text.substr(slash + 1)) != 0)
                out.TrackTotal = std::to_string(TrackNumberOf(text.substr(slash + 1)));
        }
    }
    const auto first = [&tags](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (auto values = FirstValues(tags, key); !values.empty()) return Joined(values);
        return std::string();
    };
    out.AlbumArtist = first({"ALBUMARTIST", "ALBUM ARTIST"});
    out.Composer = first({"COMPOSER"});
    // A number as a number ("01" is 1); "1/2" carries the count too.
    const auto number = [](const std::string& text) {
        const std::uint16_t n = TrackNumberOf(text);
        return n != 0 ? std::to_string(n) : std::string();
    };
    const std::string disc = first({"DISCNUMBER"});
    out.Disc = number(disc);
    if (const std::size_t slash = disc.find('/'); !out.Disc.empty() && slash != std::string::npos)
        out.DiscTotal = number(disc.substr(slash + 1));
    if (out.DiscTotal.empty()) out.DiscTotal = number(first({"DISCTOTAL", "TOTALDISCS"}));
    if (out.TrackTotal.empty()) out.TrackTotal = number(first({"TRACKTOTAL", "TOTALTRACKS"}));
    out.Compilation = number(first({"COMPILATION"})) == "1";
    return out;
}

const char* TagKindName(const TagLib::Tag& tag) {
    if (dynamic_cast<const TagLib::Ogg::XiphComment*>(&tag)) return "Vorbis comment";
    if (dynamic_cast<const TagLib::ID3v2::Tag*>(&tag)) return "ID3v2 frame";
    if (dynamic_cast<const TagLib::APE::Tag*>(&tag)) return "APE item";
    if (dynamic_cast<const TagLib::RIFF::Info::Tag*>(&tag)) return "RIFF INFO field";
    return "ID3v1 field";
}

// The union of the tags' fields, the first tag that has a field giving all of it.
void TakeProperties(const TagLib::Tag& tag, const TagLib::PropertyMap& map, TSourceTags& out) {
    for (const auto& [key, values] : map) {
        const std::string name = key.upper().to8Bit(true);
        const bool known = std::any_of(out.Properties.begin(), out.Properties.end(),
                                       [&name](const auto& p) { return p.first == name; });
        if (known || name.empty()) continue;
        std::vector<std::string> texts;
        for (const TagLib::String& v : values)
            if (!v.stripWhiteSpace().isEmpty()) texts.push_back(v.to8Bit(true));
        if (!texts.empty()) out.Properties.emplace_back(name, std::move(texts));
    }
    for (const TagLib::String& id : map.unsupportedData()) {
        // The pictures are read apart (ReadSourceCover) and the cover is the program's own.
        if (id == "APIC" || id.startsWith("APIC/")) continue;
        out.Unsupported.push_back(std::string(TagKindName(tag)) + " " + id.to8Bit(true));
    }
}

std::unique_ptr<TagLib::File> OpenTagged(TaggedKind kind, TagLib::IOStream* stream) {
    // Without the audio properties: only the tags are read.
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    switch (kind) {
        case TaggedKind::Wave: return std::make_unique<TagLib::RIFF::WAV::File>(stream, false);
        case TaggedKind::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(stream, false);
        case TaggedKind::Flac: return std::make_unique<TagLib::FLAC::File>(stream, frames, false);
        case TaggedKind::Vorbis: return std::make_unique<TagLib::Vorbis::File>(stream, false);
        case TaggedKind::Opus: return std::make_unique<TagLib::Ogg::Opus::File>(stream, false);
        case TaggedKind::Mpeg: return std::make_unique<TagLib::MPEG::File>(stream, frames, false);
        case TaggedKind::None: break;
    }
    return nullptr;
}

struct Picture {
    TagLib::ByteVector data;
    TagLib::String description;
    bool front = false;
};

void AddId3v2Pictures(const TagLib::ID3v2::Tag* tag, std::vector<Picture>& out) {
    if (!tag) return;
    for (const TagLib::ID3v2::Frame* f : tag->frameList("APIC"))
        if (const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(f))
            out.push_back({apic->picture(), apic->description(),
                           apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover});
}

void AddFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<Picture>& out) {
    for (const TagLib::FLAC::Picture* p : pictures)
        if (p) out.push_back({p->data(), p->description(), p->type() == TagLib::FLAC::Picture::FrontCover});
}

// Every picture the file carries, in the order its tags rank.
std::vector<Picture> PicturesOf(TagLib::File& file) {
    std::vector<Picture> out;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
        if (wav->hasID3v2Tag()) AddId3v2Pictures(wav->ID3v2Tag(), out);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(&file)) {
        if (aiff->hasID3v2Tag()) AddId3v2Pictures(aiff->tag(), out);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&file)) {
        AddFlacPictures(flac->pictureList(), out);
        if (flac->hasXiphComment()) AddFlacPictures(flac->xiphComment()->pictureList(), out);
        if (flac->hasID3v2Tag()) AddId3v2Pictures(flac->ID3v2Tag(), out);
    } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
        if (mpeg->hasID3v2Tag()) AddId3v2Pictures(mpeg->ID3v2Tag(), out);
    } else if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(file.tag())) {
        AddFlacPictures(x->pictureList(), out);
    }
    return out;
}

struct OwnPicture {
    std::vector<std::uint8_t> data;
    std::string description;  // UTF-8
};

// The picture the file itself holds: the front cover, else the first; nothing without any.
std::optional<OwnPicture> EmbeddedPicture(const std::string& path, const std::vector<std::uint8_t>* head) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    const TaggedKind kind = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? KindOf(fd) : TaggedKind::None;
    if (kind == TaggedKind::None) return std::nullopt;
    try {
        BufferedReadStream stream(fd, head);
        const std::unique_ptr<TagLib::File> file = OpenTagged(kind, &stream);
        if (!file || !file->isValid()) return std::nullopt;
        const std::vector<Picture> pictures = PicturesOf(*file);
        if (pictures.empty()) return std::nullopt;
        auto chosen = std::find_if(pictures.begin(), pictures.end(), [](const Picture& p) { return p.front; });
        if (chosen == pictures.end()) chosen = pictures.begin();
        return OwnPicture{std::vector<std::uint8_t>(chosen->data.begin(), chosen->data.end()), Text(chosen->description)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

TSourceCover ReadSourceCover(const std::string& path, const std::vector<std::uint8_t>* head) {
    TSourceCover out;
    InstallTextHandlers();
    std::string problem;
    if (auto own = EmbeddedPicture(path, head)) {
        out.Cover = MakeCoverArt(std::move(own->data), "the picture in " + FileNamePart(path), problem);
        if (out.Cover) {
            out.Cover->Description = std::move(own->description);
            return out;
        }
        out.LeftOut.push_back(problem);
    }
    if (const std::string beside = CoverFileBeside(path); !beside.empty()) {
        out.Cover = ReadCoverFile(beside, problem);
        if (!out.Cover) out.LeftOut.push_back(problem);
    }
    return out;
}

TSourceTags ReadSourceTags(const std::string& path) {
    // Non-blocking, and only a regular file is read: a FIFO must not stall the window.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    TSourceTags out = ReadSourceTags(fd);
    ::close(fd);
    return out;
}

TSourceTags ReadSourceTags(int fd, const std::vector<std::uint8_t>* head) {
    TSourceTags out;
    InstallTextHandlers();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return out;
    const TaggedKind kind = KindOf(fd);
    if (kind == TaggedKind::None) return out;
    try {
        BufferedReadStream stream(fd, head);
        const std::unique_ptr<TagLib::File> file = OpenTagged(kind, &stream);
        if (!file || !file->isValid()) return out;
        std::vector<TagLib::PropertyMap> maps;
        for (const TagLib::Tag* tag : TagsOf(*file)) maps.push_back(PropertiesOf(*tag));
        out = SourceTagsOf(maps);
        const std::vector<const TagLib::Tag*> tags = TagsOf(*file);
        for (std::size_t i = 0; i < tags.size(); ++i) TakeProperties(*tags[i], maps[i], out);
        std::sort(out.Properties.begin(), out.Properties.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    } catch (const std::exception&) {
        return TSourceTags{};
    }
    return out;
}

}  // namespace vac
