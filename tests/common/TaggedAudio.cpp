/*
 * Builds tagged audio for tests and reads embedded pictures back, so a test can compare what went
 * in with what came out. MakeTaggedAudioFile writes Opus and WAV with their tags in one go; for
 * the other kinds it lets MakeAudioFile write the audio and then tags that file in place.
 * AddPicture changes a file that exists already and PicturesIn reads one, both choosing their
 * branch by the extension of the path. Failures are reported as test failures, not as exceptions
 * or return values.
 */
#include "common/TaggedAudio.h"

#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <memory>

#include "common/Process.h"

namespace vac::test {

namespace {

// The assertion returns from this helper alone. A caller goes on after a failed tool, which is how
// the temporary files below still get removed.
void Run(const std::vector<std::string>& argv) {
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

// The INFO ids for the Vorbis names; ITRK for the track, as Windows writes it.
const char* InfoId(const std::string& name) {
    if (name == "ARTIST") return "IART";
    if (name == "ALBUM") return "IPRD";
    if (name == "TITLE") return "INAM";
    if (name == "DATE") return "ICRD";
    if (name == "GENRE") return "IGNR";
    if (name == "TRACKNUMBER") return "ITRK";
    return nullptr;
}

}  // namespace

void MakeTaggedAudioFile(const std::string& path, const std::string& kind, const PcmShape& shape,
                         const Bytes& samples, const TagList& tags) {
    if (kind == "opus") {
        // The tags go to opusenc together with the audio, so this kind starts from a temporary WAV
        // beside the target and needs no second pass.
        const std::string wav = path + ".source.wav";
        WriteBytes(wav, PcmWav(shape, samples));
        std::vector<std::string> argv = {"/usr/bin/opusenc", "--quiet"};
        // Each pair becomes two arguments, such as --comment and TITLE=My Song. No shell splits
        // them, so spaces in a value survive.
        for (const auto& [name, value] : tags) argv.insert(argv.end(), {"--comment", name + "=" + value});
        argv.insert(argv.end(), {wav, path});
        Run(argv);
        std::remove(wav.c_str());
        return;
    }
    if (kind == "wav") {
        // The list type comes first in the body of a LIST chunk; the tag chunks follow it.
        Bytes info = {'I', 'N', 'F', 'O'};
        for (const auto& [name, value] : tags) {
            Bytes text(value.begin(), value.end());
            // The zero ends the string and counts in the chunk size: "Ab" makes a body of 3 bytes,
            // which is odd, so Chunk adds a pad byte after it.
            text.push_back(0);
            const Bytes chunk = Chunk(InfoId(name), text);
            info.insert(info.end(), chunk.begin(), chunk.end());
        }
        WriteBytes(path, Riff(Concat({Chunk("fmt ", PcmFmtBody(shape)), Chunk("data", samples), Chunk("LIST", info)})));
        return;
    }
    MakeAudioFile(path, kind, shape, samples);
    if (kind == "flac") {
        std::vector<std::string> argv = {"/usr/bin/metaflac"};
        for (const auto& [name, value] : tags) argv.push_back("--set-tag=" + name + "=" + value);
        argv.push_back(path);
        Run(argv);
    } else if (kind == "ogg") {
        // With -w the given comments replace those in the file, whereas metaflac's --set-tag adds
        // to what is there.
        std::vector<std::string> argv = {"/usr/bin/vorbiscomment", "-w"};
        for (const auto& [name, value] : tags) argv.insert(argv.end(), {"-t", name + "=" + value});
        argv.push_back(path);
        Run(argv);
    } else if (kind == "aiff") {
        TagLib::RIFF::AIFF::File file(path.c_str());
        TagLib::PropertyMap map;
        // TagLib reads a std::string as Latin-1 unless told otherwise, so the encoding is named to
        // keep letters beyond ASCII intact.
        for (const auto& [name, value] : tags) map.insert(name, TagLib::String(value, TagLib::String::UTF8));
        file.setProperties(map);
        ASSERT_TRUE(file.save()) << path;
    } else {
        FAIL() << "no tags for " << kind;
    }
}

namespace {

// Takes what follows the last dot and keeps its case: "a.b.flac" gives "flac", but "A.MP3" gives
// "MP3", which matches no branch below. Without a dot, npos + 1 wraps to 0 and the whole path
// comes back.
std::string Extension(const std::string& path) { return path.substr(path.rfind('.') + 1); }

TagLib::ByteVector Vector(const Bytes& b) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(b.data()), static_cast<unsigned>(b.size()));
}

Bytes BytesOf(const TagLib::ByteVector& v) { return Bytes(v.begin(), v.end()); }

// The tag owns the frame once addFrame has taken it, so nothing is deleted here. The change
// reaches the file only when the caller saves it.
void AddApic(TagLib::ID3v2::Tag* tag, const Picture& picture) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(picture.mime);
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
    frame->setPicture(Vector(picture.data));
    frame->setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
    tag->addFrame(frame);
}

// A null tag adds nothing. The cast passes over frames listed as APIC that TagLib did not parse
// into its picture class, and to8Bit(true) gives the description back as UTF-8, the encoding
// AddApic took it in.
void AddApics(const TagLib::ID3v2::Tag* tag, std::vector<Picture>& out) {
    if (!tag) return;
    for (const auto* f : tag->frameList("APIC"))
        if (const auto* a = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(f))
            out.push_back({a->mimeType().to8Bit(), BytesOf(a->picture()), static_cast<int>(a->type()),
                           a->description().to8Bit(true)});
}

void AddFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& list, std::vector<Picture>& out) {
    for (const auto* p : list)
        out.push_back({p->mimeType().to8Bit(), BytesOf(p->data()), static_cast<int>(p->type()), p->description().to8Bit(true)});
}

// The caller must hand the result to an object that takes ownership, as addPicture of the Xiph
// comment does.
TagLib::FLAC::Picture* FlacPicture(const Picture& picture) {
    auto* p = new TagLib::FLAC::Picture;
    p->setMimeType(picture.mime);
    p->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
    p->setData(Vector(picture.data));
    p->setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
    return p;
}

}  // namespace

void AddPicture(const std::string& path, const Picture& picture) {
    const std::string ext = Extension(path);
    if (ext == "mp3") {
        TagLib::MPEG::File file(path.c_str());
        // Passing true creates the ID3v2 tag when the file has none, so the pointer can be used at
        // once.
        AddApic(file.ID3v2Tag(true), picture);
        // Only the ID3v2 tag is written, and StripNone leaves other tags in the file as they are.
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone)) << path;
    } else if (ext == "wav") {
        TagLib::RIFF::WAV::File file(path.c_str());
        AddApic(file.ID3v2Tag(), picture);
        ASSERT_TRUE(file.save()) << path;
    } else if (ext == "aiff") {
        TagLib::RIFF::AIFF::File file(path.c_str());
        AddApic(file.tag(), picture);
        ASSERT_TRUE(file.save()) << path;
    } else if (ext == "flac") {
        const std::string image = path + ".picture";
        WriteBytes(image, picture.data);
        // The fields are type, MIME type, description, dimensions and file, parted by bars, as in
        // "3|image/png|Front||a.flac.picture". The empty fourth field lets metaflac work out the
        // dimensions from the image itself.
        Run({"/usr/bin/metaflac",
             "--import-picture-from=" + std::to_string(picture.type) + "|" + picture.mime + "|" + picture.description + "||" + image, path});
        std::remove(image.c_str());
    } else if (ext == "ogg" || ext == "opus") {
        std::unique_ptr<TagLib::Ogg::File> file;
        if (ext == "ogg") file = std::make_unique<TagLib::Vorbis::File>(path.c_str());
        else file = std::make_unique<TagLib::Ogg::Opus::File>(path.c_str());
        // The shared Ogg base class returns a general tag, which has to be cast before it can take
        // a picture.
        auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
        ASSERT_NE(comment, nullptr) << path;
        comment->addPicture(FlacPicture(picture));
        ASSERT_TRUE(file->save()) << path;
    } else {
        FAIL() << "no pictures for " << path;
    }
}

std::vector<Picture> PicturesIn(const std::string& path) {
    std::vector<Picture> out;
    const std::string ext = Extension(path);
    if (ext == "mp3") {
        // The false skips reading the audio properties, which are not needed for tags.
        TagLib::MPEG::File file(path.c_str(), false);
        if (file.hasID3v2Tag()) AddApics(file.ID3v2Tag(), out);
    } else if (ext == "flac") {
        TagLib::FLAC::File file(path.c_str(), false);
        AddFlacPictures(file.pictureList(), out);
        // A FLAC file can hold pictures as blocks of its own and also inside its Vorbis comment.
        // Both are collected, blocks first.
        if (file.hasXiphComment()) AddFlacPictures(file.xiphComment()->pictureList(), out);
    } else if (ext == "ogg") {
        TagLib::Vorbis::File file(path.c_str(), false);
        if (file.tag()) AddFlacPictures(file.tag()->pictureList(), out);
    } else if (ext == "opus") {
        TagLib::Ogg::Opus::File file(path.c_str(), false);
        if (file.tag()) AddFlacPictures(file.tag()->pictureList(), out);
    } else {
        // FAIL would return without a value, which this function cannot do, so the failure is
        // recorded and an empty list returned. WAV and AIFF paths end here too.
        ADD_FAILURE() << "no pictures read from " << path;
    }
    return out;
}

}  // namespace vac::test
