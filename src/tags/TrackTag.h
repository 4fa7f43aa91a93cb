#pragma once
// What the ID3 tag window does without a window: its information lines for a
// file and the tags it writes; and the tags of a converted track.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tags/Id3v2Write.h"
#include "tags/MPEGAudio.h"
#include "tags/SourceTags.h"

namespace vac {

// The information lines of an MP3 file as the tag window shows them
// ("Length: ...", "Duration: ...", ... "Frame size: ...", then the header
// frame found and the exact length it gives).
std::vector<std::string> TagInfoLines(const TMPEGAudio& mpeg);

// The year a text gives, by the one rule the list file, the tag windows and
// the tags of sources share: a whole number from 1 to 9999 (blanks around it
// ignored), alone or as the start of a date ("2004-05", "2004-05-01",
// "2004-05-01T20:15"); 0 for none (an empty text, "0", or anything else).
std::uint16_t YearOf(const std::string& text);

// YearOf as a tag holds it, in decimal ("812" of "0812", "2004" of
// "2004-05-01"); empty for none.
std::string TagYear(const std::string& text);

// The year part of a date ("2020" of "2020-05-01"); any other text as it is.
std::string YearPart(const std::string& text);

// The track number a text gives, by the one rule they share: the digits it
// starts with ("3" of "3/12"), blanks before them ignored; 0 for none and
// for a number above 65535.
std::uint16_t TrackNumberOf(const std::string& text);

// The values of a tag as the tag window holds them.
struct TTagFields {
    std::string Artist;
    std::string Title;
    std::string Album;
    std::string Year;  // up to 4 characters; empty writes no year
    std::uint8_t Genre = 255;  // a table index, or 255 for none
    std::uint8_t Track = 0;
    std::string Comment;
};

// Writes the fields into `path` as its ID3v1 tag; with `id3v2`, that
// update goes into its ID3v2 tag first, and the file is rewritten beside
// itself and put in place only when both tags are written. Shows nothing:
// 0 on success, else an errno (-1 when the file is not there).
int WriteTagFields(const std::string& path, const TTagFields& fields, const TId3v2Update* id3v2 = nullptr);

// "Error writing tag to file: <path> (<reason>)" for a failed write's result.
std::string TagWriteError(const std::string& path, int rc);

// The ID3v2 tag of a finished track: the values given, and nothing for a
// value not given (an empty text, no year or track number). ID3v2 holds
// what ID3v1 cannot: the whole date ("2004-05-01") and track ("3/12") where
// the text is one, else the year and number they give; a genre of the table
// in the table's spelling, a reference to it ("(17)") by its name, any other
// genre as it is written.
TId3v2Update TrackId3v2(const std::string& artist, const std::string& album, const std::string& date,
                        const std::string& name, const std::string& track, const std::string& genre,
                        const std::string& comment);

// The tag window's fields as the texts they show.
struct TTagTexts {
    std::string Artist, Title, Album, Year, Genre, Track, Comment;
    bool operator==(const TTagTexts&) const = default;
};

// What OK in the tag window writes into the ID3v2 tag, from the fields as
// loaded and as edited: nothing when no field changed (the file stays as it
// was); for a file that has an ID3v2 tag the changed fields only, so what
// the window cannot show (a full date, "3/12", other frames) stays; else a
// new tag with every field. The genre "Unknown" and a track of 0 are none.
std::optional<TId3v2Update> Id3v2ForEdit(const TTagTexts& loaded, const TTagTexts& edited, bool fileHasId3v2);

// Writes a track's values as the ID3v1 tag of `path`, and with `id3v2` the
// ID3v2 tag first (see WriteTagFields): a year of 0 is none (a blank year
// field); the genre is FindGenre's, and 255 ("no genre") for a text the
// table lacks. Shows nothing; 0 on success.
int WriteTrackTag(const std::string& path, const std::string& artist, const std::string& album, std::uint16_t year,
                  const std::string& name, std::uint8_t track, const std::string& genre, const std::string& comment,
                  const TId3v2Update* id3v2 = nullptr);

// The tag values of a converted track. Its writer is given them when it
// opens and writes what its format carries as part of its stream, so the
// finished file is never opened again to be tagged.
struct TTrackTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Year;       // the year alone ("2020"), empty for none: ID3v1's
    std::string Date;       // the whole date text ("2020-05-01"): ID3v2's
    std::uint16_t Track = 0;
    std::string TrackText;  // the whole track text ("3/12"): ID3v2's
    std::string Genre;      // a name the genre list has or not
    std::string Comment;
    bool Id3v2 = true;      // an MP3 stream's ID3v2 tag (ID3v1 is always written)
    // The front cover; in an MP3 only where it gets an ID3v2 tag.
    std::optional<TCoverArt> Cover;
    std::string AlbumArtist;
    std::uint16_t Disc = 0, DiscTotal = 0;  // 0 for none
    // The source's fields (TSourceTags::Properties), which the output
    // carries beside the values above, and what its tags held that no field
    // names (TSourceTags::Unsupported: left out, said).
    TTagProperties Source;
    std::vector<std::string> SourceUnsupported;
};

// Every field the output's tags get: the source's, without those the
// program writes itself (REPLAYGAIN_*, R128_*, the pictures, ENCODER and
// ENCODING/ENCODERSETTINGS, iTunSMPB and iTunNORM, the channel mask: they
// describe the old encoding); the track's values above replace the source's
// field of the same name, each where it is given and is not the source's
// own text (its values joined by "; ", as the track took them). The track's
// fields come first (ARTIST, ALBUM, TITLE, DATE, GENRE, TRACKNUMBER,
// COMMENT), then the others in name order; several values stay several.
// With `id3v2`, the values replaced are in ID3v2's form (TrackId3v2).
TTagProperties TrackProperties(const TTrackTags& tags, bool id3v2 = false);
// Whether a field (by its upper-case name) is one the program writes itself or
// that tells of an encoding (ReplayGain, pictures, the encoder, its delay).
bool ProgramsOwnField(const std::string& key);

// Whether a Vorbis comment may have `name`: ASCII 0x20..0x7D but '=', not empty.
bool IsVorbisFieldName(const std::string& name);

// Where a track's tags go, for what they cannot hold.
enum class TTagCarrier { VorbisComments, Id3v2, Id3v1Only };

// What the output's tags cannot hold of the track's fields, one sentence
// each, for the track's summary: the source's unsupported data, names that
// are no Vorbis comment name, the fields of an MP3 that gets only ID3v1
// and the values that ID3v1 cuts then (with an ID3v2 tag, which holds
// everything, ID3v1's short texts lose nothing).
std::vector<std::string> TagsLeftOut(const TTrackTags& tags, TTagCarrier carrier);

// Makes every text value well-formed UTF-8, the one form the writers take
// (FLAC refuses anything else, Vorbis comments and ID3v2 frames of other
// bytes are unreadable): a byte that is not part of UTF-8 is read as Latin-1
// (Utf8OrLatin1), as a name or list file from an older system mostly is.
// One note per value changed ("the title was not UTF-8 and was read as
// Latin-1").
std::vector<std::string> MakeTagsUtf8(TTrackTags& tags);

// The ID3v2.4 tag of the values and the source's fields (TrackProperties,
// through TagLib's mapping: TPE2, TPOS "n/N", TRCK "n/N", TCOM, TCMP, USLT,
// COMM, TSRC, UFID for MUSICBRAINZ_TRACKID, TXXX for the rest with the
// descriptions other taggers use, "MusicBrainz Album Id"), rendered as a tag
// in front of an MP3 stream; empty when they set no frame.
std::vector<std::uint8_t> TrackId3v2Bytes(const TTrackTags& tags);

// The ID3v1 tag of the values, as WriteTrackTag writes it: the genre's table
// index or 255, the track number when it is 1..255 (ID3v1.1).
std::array<unsigned char, 128> TrackId3v1Bytes(const TTrackTags& tags);

}  // namespace vac
