#pragma once
// What the ID3 tag window does without a window: its information lines for a
// file, and the tag it writes for a finished track.
#include <cstdint>
#include <string>
#include <vector>

#include "tags/MPEGAudio.h"

namespace vac {

// The information lines of an MP3 file as the tag window shows them
// ("Length: ...", "Duration: ...", ... "Frame size: ...").
std::vector<std::string> TagInfoLines(const TMPEGAudio& mpeg);

// Writes an ID3v1 tag into `path` the way the tag window does when it is
// handed a track's values: the file's own tag is read first; a year of 0
// becomes the current year; a genre name not in the list keeps the file's
// genre. "Unknown" (also the file's genre when it has none or one above the
// table) is written as 255, the byte ID3v1 readers take for "no genre". A failed write is shown through
// the message hook. Returns WriteTag's result (0 on success).
int WriteTrackTag(const std::string& path, const std::string& artist, const std::string& album, std::uint16_t year,
                  const std::string& name, std::uint8_t track, const std::string& genre, const std::string& comment);

}  // namespace vac
