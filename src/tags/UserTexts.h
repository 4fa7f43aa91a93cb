#pragma once
// Named text values (ReplayGain's among them) written into a finished file in
// place, through its open descriptor: TXXX frames of its ID3v2 tag, or
// Vorbis comments of a FLAC, Ogg Vorbis or Opus stream, or freeform atoms of an M4A file.
#include <string>

#include "tags/SourceTags.h"
#include <utility>
#include <vector>

namespace vac {

enum class TTaggedFormat { Mp3, Flac, OggVorbis, Opus, Mp4 };

using TUserTexts = std::vector<std::pair<std::string, std::string>>;

// Sets each value of `values` in the file open (read and write) at `fd`,
// replacing one of the same name. An MP3 file gets them only in the ID3v2
// tag it has (none: nothing is written). Returns "" or why it failed; the
// file may be half written then, so a caller that must keep it whole writes
// a copy.
std::string SetUserTexts(int fd, TTaggedFormat format, const TUserTexts& values);

// Writes the tag fields of the file open at `fd` again as `fields` (TrackProperties),
// keeping the fields the program wrote itself (ReplayGain, the encoder's delay)
// and the pictures: an output whose source was only retagged. MP3 files get
// both their tags; "" or why it failed (the file may be half written then).
std::string SetTrackFields(int fd, TTaggedFormat format, const TTagProperties& fields);

}  // namespace vac
