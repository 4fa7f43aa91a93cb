#pragma once
// Writing the ID3v2.4 tag of an MP3 file (through TagLib), UTF-8 text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tags/CoverArt.h"
#include "tags/SourceTags.h"

namespace vac {

// What a write changes: a field that is set replaces its frame (an empty
// text removes it); a field left unset leaves the frame as it is.
struct TId3v2Update {
    std::optional<std::string> Title;
    std::optional<std::string> Artist;
    std::optional<std::string> Album;
    std::optional<std::string> Year;
    std::optional<std::string> Genre;    // the name
    std::optional<std::string> Comment;  // the comment without a description
    std::optional<std::string> Track;
    std::optional<std::string> AlbumArtist;  // TPE2
    std::optional<std::string> Disc;         // TPOS: "1" or "1/2"
    // The front cover: replaces every picture of the tag (APIC frames).
    std::optional<TCoverArt> Cover;
};

// Writes the ID3v2 tag at the start of the MP3 file `path`, in place, as
// version 2.4 with UTF-8 text; every frame the update does not name is kept.
// The ID3v1 tag at the end is neither written nor removed. A RIFF/WAVE file
// is left as it is: a tag in front would break its container. 0 on success,
// else an errno (EIO when the tag could not be written).
int WriteId3v2(const std::string& path, const TId3v2Update& update);

// The bytes of a new ID3v2.4 tag holding the fields the update sets, padding
// included: what WriteId3v2 puts in front of an MP3 stream that has no tag,
// for a writer that puts it there itself. Empty when no field has a value
// (a file gets no tag then either).
std::vector<std::uint8_t> Id3v2TagBytes(const TId3v2Update& update);
// The same with `fields` (names as TSourceTags::Properties has them) as
// their frames by TagLib's mapping (ALBUMARTIST TPE2, COMPOSER TCOM, LYRICS
// USLT, MUSICBRAINZ_TRACKID UFID, any other TXXX), first: the update's
// values replace them. DISCNUMBER and DISCTOTAL become one TPOS "n/N",
// TRACKNUMBER and TRACKTOTAL one TRCK, and the MusicBrainz TXXX frames get
// the descriptions other taggers read ("MusicBrainz Album Id").
std::vector<std::uint8_t> Id3v2TagBytes(const TId3v2Update& update, const TTagProperties& fields);

}  // namespace vac
