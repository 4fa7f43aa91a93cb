#include "tags/SourceTags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "tags/Id3v2.h"
#include "tags/TagText.h"

namespace vac {
namespace {

enum class TaggedKind { None, Wave, Aiff, Flac, Vorbis, Opus, Mpeg };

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

// The first of the tags that has the value.
template <typename Get>
TagLib::String First(const std::vector<const TagLib::Tag*>& tags, Get get) {
    for (const TagLib::Tag* t : tags)
        if (const TagLib::String v = get(*t); !v.stripWhiteSpace().isEmpty()) return v;
    return {};
}
template <typename Get>
unsigned FirstNumber(const std::vector<const TagLib::Tag*>& tags, Get get) {
    for (const TagLib::Tag* t : tags)
        if (const unsigned v = get(*t); v != 0) return v;
    return 0;
}

// Where to look, in order: the file's tag (a union of its kinds), but a WAV
// file's ID3v2 tag and then its INFO tag, which TagLib does not join.
std::vector<const TagLib::Tag*> TagsOf(TagLib::File& file) {
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
        std::vector<const TagLib::Tag*> tags;
        if (wav->hasID3v2Tag()) tags.push_back(wav->ID3v2Tag());
        if (wav->hasInfoTag()) tags.push_back(wav->InfoTag());
        return tags;
    }
    if (const TagLib::Tag* tag = file.tag()) return {tag};
    return {};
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

}  // namespace

TSourceTags ReadSourceTags(const std::string& path) {
    TSourceTags out;
    InstallTextHandlers();
    // Non-blocking, and only a regular file is read: a FIFO must not stall the window.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return out;
    struct stat st {};
    const TaggedKind kind = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? KindOf(fd) : TaggedKind::None;
    if (kind == TaggedKind::None) {
        ::close(fd);
        return out;
    }
    try {
        // The stream owns the descriptor from here on.
        TagLib::FileStream stream(fd, true);
        if (!stream.isOpen()) {
            ::close(fd);
            return out;
        }
        const std::unique_ptr<TagLib::File> file = OpenTagged(kind, &stream);
        if (!file || !file->isValid()) return out;
        const std::vector<const TagLib::Tag*> tags = TagsOf(*file);
        out.Artist = Text(First(tags, [](const TagLib::Tag& t) { return t.artist(); }));
        out.Album = Text(First(tags, [](const TagLib::Tag& t) { return t.album(); }));
        out.Title = Text(First(tags, [](const TagLib::Tag& t) { return t.title(); }));
        out.Genre = Text(First(tags, [](const TagLib::Tag& t) { return t.genre(); }));
        const unsigned year = FirstNumber(tags, [](const TagLib::Tag& t) { return t.year(); });
        if (year >= 1 && year <= 9999) out.Year = static_cast<std::uint16_t>(year);
        unsigned track = FirstNumber(tags, [](const TagLib::Tag& t) { return t.track(); });
        // TagLib reads the track of RIFF INFO from IPRT; Windows writes ITRK.
        if (const auto* wav = dynamic_cast<const TagLib::RIFF::WAV::File*>(file.get()); track == 0 && wav && wav->hasInfoTag())
            track = static_cast<unsigned>(std::max(0, wav->InfoTag()->fieldText("ITRK").toInt()));
        if (track >= 1 && track <= 65535) out.Track = static_cast<std::uint16_t>(track);
    } catch (const std::exception&) {
        return TSourceTags{};
    }
    return out;
}

}  // namespace vac
