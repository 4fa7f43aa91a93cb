#pragma once
// Audio files carrying tags, each written the way that kind is tagged in the
// wild: Vorbis comments by metaflac, vorbiscomment and opusenc, ID3v2 in an
// AIFF file through TagLib (no command-line tool here writes one), a RIFF
// LIST/INFO chunk in a WAV file built here.
#include <string>
#include <utility>
#include <vector>

#include "common/AudioFiles.h"

namespace vac::test {

// Tag values by their Vorbis comment names: ARTIST, ALBUM, TITLE, DATE,
// GENRE, TRACKNUMBER (the same meaning in every kind).
using TagList = std::vector<std::pair<std::string, std::string>>;

// `kind` as MakeAudioFile makes it ("flac", "ogg", "opus", "aiff", "wav"),
// with `tags`. Fails the test when a tool fails.
void MakeTaggedAudioFile(const std::string& path, const std::string& kind, const PcmShape& shape,
                         const Bytes& samples, const TagList& tags);

// A picture as a file carries it.
struct Picture {
    std::string mime;
    Bytes data;
    int type = 3;  // 3: front cover, 4: back cover
    std::string description;
};

// Adds `picture` to the tags of the file at `path`, by its extension: an
// ID3v2 APIC frame (.mp3, .wav, .aiff) through TagLib, a PICTURE block
// (.flac) by metaflac, a METADATA_BLOCK_PICTURE comment (.ogg, .opus)
// through TagLib. Fails the test when it cannot.
void AddPicture(const std::string& path, const Picture& picture);

// Every picture the file's tags carry, read by TagLib, in the order they stand.
std::vector<Picture> PicturesIn(const std::string& path);

}  // namespace vac::test
