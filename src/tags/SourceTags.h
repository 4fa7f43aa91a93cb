#pragma once
// The tags of a source audio file, read when it is added to the track list:
// Vorbis comments in FLAC, Ogg Vorbis and Opus files, ID3v2 (then APE and
// ID3v1) in MP3 files, ID3v2 in AIFF files, ID3v2 or RIFF INFO in WAV files.
// A field with several values (two ARTIST comments) gives them joined by "; ";
// the whole set keeps every field with all its values (Properties).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tags/CoverArt.h"

namespace vac {

// A tag's fields in TagLib's one vocabulary for every kind of tag (ARTIST,
// ALBUMARTIST, DISCNUMBER, MUSICBRAINZ_ALBUMID, ...): upper-case names, each
// with its values as the tag gives them, in name order.
using TTagProperties = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct TSourceTags {
    std::string Artist;  // UTF-8, empty when the source has none
    std::string Album;
    std::string Title;
    std::string Genre;
    std::uint16_t Year = 0;   // the year of Date (YearOf), or 0
    std::uint16_t Track = 0;  // the track number of TrackText ("3" of "3/12"), or 0
    // The whole texts, which say more than the numbers: the date as the tag
    // gives it ("2004-05-01"; also one that gives no year, so that the user
    // can be told), the track with the number of tracks ("3/12").
    std::string Date;
    std::string TrackText;
    // What the album and the names of a library need: the album artist
    // (ALBUMARTIST, ID3v2's TPE2, MP4's aART), the disc number and count
    // ("1" and "2" of DISCNUMBER "1/2" or of DISCTOTAL), the number of
    // tracks (TRACKTOTAL or the "12" of "3/12"), the composer, and whether
    // the album is a compilation (COMPILATION or TCMP "1").
    std::string AlbumArtist;
    std::string Disc;
    std::string DiscTotal;
    std::string TrackTotal;
    std::string Composer;
    bool Compilation = false;
    // Every field of the file's tags (the first tag that has a field gives
    // it: a FLAC file's Vorbis comment before its ID3v2 tag), empty values
    // left out, the pictures not among them.
    TTagProperties Properties;
    // What the tags hold that no field names: a binary or unknown frame
    // ("ID3v2 frame PRIV"), one text each; it reaches no output.
    std::vector<std::string> Unsupported;

    bool operator==(const TSourceTags&) const = default;
};

// The tags of the file at `path`, which kind of file it is told by its
// content. Nothing for a file that is missing, no regular file, of a kind
// without tags here (W64, RF64, CAF, AU, ...) or too damaged to read; it
// never fails. Only the tags are read, not the audio, so it is cheap.
TSourceTags ReadSourceTags(const std::string& path);
// The same from a file already open for reading (left open; its offset may
// move): a caller that has the file open to recognise it reads its tags
// without opening it again. `head`, when given, holds the file's first bytes
// as the caller read them from this open: they are not read again.
TSourceTags ReadSourceTags(int fd, const std::vector<std::uint8_t>* head = nullptr);

// The cover of the source at `path`: its own picture (ID3v2 APIC in MP3, WAV
// and AIFF files, FLAC PICTURE blocks, METADATA_BLOCK_PICTURE comments; the
// front cover where there are several, else the first), else the image file
// beside it (CoverFileBeside). A picture that cannot be taken (MakeCoverArt)
// is left out, said in LeftOut, and the next place is tried. Never fails.
struct TSourceCover {
    std::optional<TCoverArt> Cover;
    std::vector<std::string> LeftOut;  // one problem each ("the picture in a.flac is ...")
};
// `head`: the first bytes of the file as it is, read by the caller just now.
TSourceCover ReadSourceCover(const std::string& path, const std::vector<std::uint8_t>* head = nullptr);

}  // namespace vac
