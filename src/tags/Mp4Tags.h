#pragma once
// The tags of an M4A file through TagLib's MP4 support: the atoms players
// know (©nam, ©ART, aART, trkn, disk, covr ...) from the property names,
// and freeform "----:com.apple.iTunes:NAME" atoms for every other field.
#include <cstdint>
#include <string>
#include <vector>

#include "tags/TrackTag.h"
#include "tags/UserTexts.h"

namespace vac {

// Writes the track's fields (TrackProperties: several values kept), its
// cover as covr (JPEG or PNG) and `texts` as freeform atoms into the M4A
// file held in `file`. Returns "" or why it failed.
std::string WriteMp4Tags(std::vector<std::uint8_t>& file, const TTrackTags* tags, const TUserTexts& texts);

// Sets `texts` as freeform atoms (replacing those of the same name) in the
// M4A file open (read and write) at `fd`. "" or why it failed.
std::string SetMp4Texts(int fd, const TUserTexts& texts);

// The iTunSMPB text Apple's players take a gapless track's length from:
// the priming samples, the padding at the end and the samples between.
std::string ITunSmpbText(std::uint32_t delay, std::uint32_t padding, std::uint64_t samples);

}  // namespace vac
