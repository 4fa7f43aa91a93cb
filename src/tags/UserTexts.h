#pragma once
// Named text values (ReplayGain's among them) written into a finished file in
// place, through its open descriptor: TXXX frames of its ID3v2 tag, or
// Vorbis comments of a FLAC, Ogg Vorbis or Opus stream, or freeform atoms of an M4A file.
#include <string>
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

}  // namespace vac
