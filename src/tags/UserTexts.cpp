/*
 * Changes the tags of a finished audio file in place through an open descriptor. Both entry points
 * turn to the M4A case first and pass the other formats to WithFile, which opens the matching
 * TagLib file and hands it to a callback with the tag that format uses. SetUserTexts sets single
 * named values and leaves the other fields alone, while SetTrackFields rebuilds the whole set of
 * fields. An empty string means success, and other text is the reason for a failure.
 */
#include "tags/UserTexts.h"

#include "tags/Mp4Tags.h"
#include "tags/TrackTag.h"

#include <fcntl.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <memory>

namespace vac {

namespace {

TagLib::String Utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// Runs `work` on the file open at `fd` (a duplicate of it: the stream closes
// what it is given); "" or the reason.
std::string WithFile(int fd, TTaggedFormat format,
                     const std::function<std::string(TagLib::File&, TagLib::ID3v2::Tag*, TagLib::Ogg::XiphComment*)>& work) {
    // The duplicate shares its file offset with `fd`, so the caller's position may have moved
    // afterwards.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return "no descriptor for the tag";
    try {
        TagLib::FileStream stream(own, false);
        // A stream that did not open does not close the descriptor, so the duplicate is closed
        // here.
        if (!stream.isOpen()) {
            ::close(own);
            return "the file cannot be opened for its tags";
        }
        auto* frames = TagLib::ID3v2::FrameFactory::instance();
        // Declared after `stream`, so it is destroyed first: the TagLib file still points at the
        // stream when it goes.
        std::unique_ptr<TagLib::File> file;
        TagLib::ID3v2::Tag* id3 = nullptr;
        TagLib::Ogg::XiphComment* xiph = nullptr;
        switch (format) {
            case TTaggedFormat::Mp3: {
                auto f = std::make_unique<TagLib::MPEG::File>(&stream, frames, false);
                // ID3v2Tag() can return a tag object for a file that has none, so hasID3v2Tag()
                // decides whether `id3` stays null.
                if (f->isValid() && f->hasID3v2Tag()) id3 = f->ID3v2Tag();
                file = std::move(f);
                break;
            }
            case TTaggedFormat::Flac: {
                auto f = std::make_unique<TagLib::FLAC::File>(&stream, frames, false);
                // true creates an empty comment where the FLAC file has none, so a valid file has
                // a place for the fields.
                if (f->isValid()) xiph = f->xiphComment(true);
                file = std::move(f);
                break;
            }
            case TTaggedFormat::OggVorbis: {
                auto f = std::make_unique<TagLib::Vorbis::File>(&stream, false);
                if (f->isValid()) xiph = f->tag();
                file = std::move(f);
                break;
            }
            case TTaggedFormat::Opus: {
                auto f = std::make_unique<TagLib::Ogg::Opus::File>(&stream, false);
                if (f->isValid()) xiph = f->tag();
                file = std::move(f);
                break;
            }
            case TTaggedFormat::Mp4:
                break;  // SetMp4Texts
        }
        // A null `file` is the Mp4 case; `work` runs only on a file that TagLib could parse.
        if (!file || !file->isValid()) return "the file's tags cannot be read";
        return work(*file, id3, xiph);
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

std::string SetUserTexts(int fd, TTaggedFormat format, const TUserTexts& values) {
    if (format == TTaggedFormat::Mp4) return SetMp4Texts(fd, values);
    return WithFile(fd, format, [&](TagLib::File& file, TagLib::ID3v2::Tag* id3, TagLib::Ogg::XiphComment* xiph) {
        if (format == TTaggedFormat::Mp3) {
            if (!id3) return std::string();
            for (const auto& [name, value] : values) {
                // removeFrame also deletes the frame, and the tag owns the new one from addFrame
                // on.
                if (auto* old = TagLib::ID3v2::UserTextIdentificationFrame::find(id3, Utf8(name))) id3->removeFrame(old);
                id3->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(Utf8(name), TagLib::StringList(Utf8(value)),
                                                                             TagLib::String::UTF8));
            }
            // Only the ID3v2 tag: the ID3v1 tag at the end stays as it was written.
            auto& mp3 = static_cast<TagLib::MPEG::File&>(file);
            // Version 2.4 is needed because older ID3v2 versions have no UTF-8 text encoding.
            return mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                            TagLib::File::DoNotDuplicate)
                       ? std::string()
                       : std::string("the ID3v2 tag could not be written");
        }
        if (!xiph) return std::string("the file has no place for Vorbis comments");
        // true removes the fields of that name first, so when `values` repeats a name, the last
        // value stays.
        for (const auto& [name, value] : values) xiph->addField(Utf8(name), Utf8(value), true);
        return file.save() ? std::string() : std::string("the Vorbis comments could not be written");
    });
}

std::string SetTrackFields(int fd, TTaggedFormat format, const TTagProperties& fields) {
    if (format == TTaggedFormat::Mp4) return "the fields of an M4A file are not written again in place";
    return WithFile(fd, format, [&](TagLib::File& file, TagLib::ID3v2::Tag* id3, TagLib::Ogg::XiphComment* xiph) {
        if (format == TTaggedFormat::Mp3 ? !id3 : !xiph) return std::string("the file has no tag to write again");
        TagLib::PropertyMap next;
        // setProperties drops fields missing from the map it gets, so the program's own fields are
        // copied into `next` before the new ones.
        for (const auto& [key, values] : file.properties())
            if (ProgramsOwnField(key.upper().to8Bit(true))) next.insert(key, values);
        // replace lets a given field win over a kept one of the same name, and several values of
        // one field stay together as a list.
        for (const auto& [name, values] : fields) {
            TagLib::StringList list;
            for (const std::string& v : values) list.append(Utf8(v));
            next.replace(Utf8(name), list);
        }
        file.setProperties(next);
        if (format == TTaggedFormat::Mp3)
            return static_cast<TagLib::MPEG::File&>(file).save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                                                               TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)
                       ? std::string()
                       : std::string("the ID3 tags could not be written");
        return file.save() ? std::string() : std::string("the Vorbis comments could not be written");
    });
}

}  // namespace vac
