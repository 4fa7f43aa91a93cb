#pragma once
// The decisions of a batch that touch no window: where a track's output
// goes, which format, settings and encoder it gets, and which tags it
// carries. The main window's batch and vantle-encode both use them; the
// external batch takes its same-file check from here.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encoders/BeConfig.h"
#include "encoders/OutputFormat.h"
#include "encoders/EncoderSink.h"
#include "support/OutputNames.h"
#include "support/OutputPattern.h"
#include "tracklist/M3UData.h"

namespace vac {

// The output file of `extension` (".mp3", ".opus", ".ogg", ".flac", ".wav")
// for a track whose source is `source`: in the track's own folder (created
// with its parents when missing) when it has one that exists or can be
// made, otherwise in `outputFolder` (created when missing). An empty `outputFolder` that is
// needed raises an error. With `create` false no folder is made: the answer
// is where the file would go.
// `pattern` names the file below that folder (support/OutputPattern): its
// folders are made as the folder is.
std::string PrepareTrackTarget(const TM3UData& track, const std::string& source, const std::string& outputFolder,
                               bool create = true, const std::string& extension = ".mp3",
                               const std::string& pattern = kDefaultOutputPattern);

// The output's path below its folder: the source's name with `extension`
// for the plain pattern, else what `pattern` makes of the track.
// `severalDiscs`: the track's album has tracks of several discs in the batch
// (SeveralDiscAlbums), so that its disc number counts.
std::string TargetBelowFolder(const TM3UData& track, const std::string& source, const std::string& extension,
                              const std::string& pattern, bool severalDiscs = false);

// The values a name pattern takes from a track (its tags as the tags get
// them, its source's name and its folder below the folder it was added with).
// The album artist is the track's, else "Various Artists" for a
// compilation, else the artist. The disc number is given only for an album
// of more than one disc: one with a disc count above 1, or `severalDiscs`.
TNameFields NameFieldsOf(const TM3UData& track, const std::string& source, bool severalDiscs = false);

// The album of a track as names see it: its album artist ({albumartist})
// and album; "" for a track without an album.
std::string DiscAlbumKeyOf(const TM3UData& track);

// The albums (DiscAlbumKeyOf) whose tracks carry two disc numbers or
// more, or a disc count above 1.
std::set<std::string> SeveralDiscAlbums(const std::vector<const TM3UData*>& tracks);

// Whether an output that is there counts as up to date with its source: it
// was written after the source last changed (FAT keeps times to 2 seconds,
// so a source must be newer by more than that).
bool OutputUpToDate(const std::string& output, const std::string& source);

// A file as the system knows it (device and inode), whatever the path's spelling.
using FileId = std::pair<std::uint64_t, std::uint64_t>;
// Nothing when `path` names no file.
std::optional<FileId> FileIdOf(const std::string& path);
// Whether both paths name one existing file: an output there would replace the other.
bool SameFile(const std::string& a, const std::string& b);

// The year a finished track's tag gets: its own when it is a year, else none.
std::string TrackYear(const TM3UData& track);

// The title a finished track's tags get: the track's own, else its file's
// name without the extension ("song.wav" gives "song", ".wav" stays).
std::string TrackTitle(const TM3UData& track);

// What the tags leave out of the track's values, one sentence each: a year
// that is no year from 1 to 9999 (YearOf), a genre the genre list lacks
// (which only ID3v1 leaves out when `id3v2`, the tag the track also gets).
std::vector<std::string> TrackTagNotes(const TM3UData& track, bool id3v2 = true);

// A track that names its encoder takes sample rate, bit rate and mode from its
// format text.
void ApplyTrackFormat(BE_CONFIG& settings, const TM3UData& track);

enum class EncoderSink { Lame, Fhg };

// The sink for a track: a track whose encoder text begins "Fraunhofer MP3
// Encoder" goes to the FhG sink when the system folder holds
// "vlfhgencr.dll"; any other encoder text to LAME; a track without one keeps
// the sink that is connected.
EncoderSink ChooseEncoderSink(const TM3UData& track, EncoderSink connected, const std::string& systemFolder);

// The format a track is written in: the options' for a track without a
// format text (one the user chose for it); else the one its text names (Opus,
// Ogg Vorbis, FLAC), or MP3 for any other text, whose settings then come
// from ApplyTrackFormat.
TOutputFormat TrackOutputFormat(const TM3UData& track, const TOutputFormat& options);

// True when the system folder holds one of the encoder libraries a batch
// can use ("lame_enc.dll", "vlfhgencr.dll", "vlfhgenct.dll").
bool EncoderLibraryPresent(const std::string& systemFolder);

// Where a batch writes its playlist: "playlist.m3u" in `folder`, whether or
// not it exists (a write there then fails and is said); in the current folder
// only when `folder` is empty.
std::string PlaylistPathFor(const std::string& folder);

// The tag values of a converted track: its title (TrackTitle), artist,
// album, year (TrackYear) and whole date, track number and whole track
// text, genre as its text, comment; `id3v2` false leaves an MP3's ID3v2 tag out.
TTrackTags TrackTags(const TM3UData& track, bool id3v2);

// Gives the sink the track's tags for its next open, so the output carries
// them when it is complete (an MP3 its ID3v1 tag, and with `id3v2` an ID3v2
// tag in front of a raw stream). Every value reaches the writers as UTF-8
// (MakeTagsUtf8); what was read as Latin-1 is added to `warning`.
void StampTrack(TMMEncoderSink& sink, const TM3UData& track, bool id3v2, std::optional<TCoverArt> cover,
                std::string& warning);

// The cover a track's output carries, read from disk now: none when not
// `embed` or the user chose none; the image the user chose; else the
// source's own (ReadSourceCover). A picture left out, and a chosen image
// that is missing or bad, is added to `warning` ("cover art left out: ...").
// With `maxSide` the cover is fitted to it (FitCover); one that cannot be is
// left out the same way.
// `sourceMayHoldPicture` false (its look found no tag chunk): only the image beside it is looked for.
// `head`: the source's first bytes as its open just read them (ReadSourceCover).
std::optional<TCoverArt> TrackCover(const TM3UData& track, const std::string& source, bool embed, std::string& warning,
                                    unsigned maxSide = 0, bool sourceMayHoldPicture = true,
                                    const std::vector<std::uint8_t>* head = nullptr);

}  // namespace vac
