#pragma once
// The decisions of a batch that touch no window: where a track's MP3 goes,
// which settings it is encoded with, and how the finished file is tagged.
// The main window's batch and vantle-encode both use them.
#include <string>

#include "encoders/BeConfig.h"

namespace vac {

// The source path with the extension of its file name (from the last dot
// after the last separator) replaced by ".mp3", or ".mp3" appended.
std::string Mp3NameFor(const std::string& source);

// The text after the last separator; the whole path when it has none.
std::string FileNamePart(const std::string& path);

}  // namespace vac
