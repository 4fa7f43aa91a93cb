#pragma once
// What the MPEG reader's fuzz target does with one input file, shared with
// the test that replays the inputs it found: read the file as an MP3 (ID3v2
// tag, frames, header frame, ID3v1 tag) and its information lines. False
// when what was read does not hold together.
#include <string>

#include "tags/MPEGAudio.h"
#include "tags/TrackTag.h"

namespace vac::fuzz {

inline bool ReplayMpegFile(const std::string& path) {
    TMPEGAudio a;
    a.SetFileName(path);
    if (TagInfoLines(a).empty()) return false;
    if (a.HasAudio() && (a.FirstValidHeader() < 0 || a.FirstValidHeader() >= a.FileLength())) return false;
    return a.Samples() >= -1 && a.EncoderDelay() <= 4095 && a.EncoderPadding() <= 4095;
}

}  // namespace vac::fuzz
