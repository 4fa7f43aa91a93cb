#pragma once
// Audio files of every kind the program reads, made at test time by
// third-party tools (sox, opusenc) from known PCM, and the damage done to
// them in tests of bad input.
#include <string>

#include "common/WavGen.h"

namespace vac::test {

// Writes `samples` (16-bit PCM of `shape`) to `path` as `kind`: "flac",
// "flac24" (24-bit FLAC), "ogg" (Vorbis), "opus", "aiff", "aifc", "au",
// "caf", "w64", "voc" (made by sox or opusenc), "rf64" (built here: sox
// writes none), "wav". Fails the test when the tool fails.
void MakeAudioFile(const std::string& path, const std::string& kind, const PcmShape& shape, const Bytes& samples);

// An RF64 file holding PCM samples.
Bytes Rf64(const PcmShape& shape, const Bytes& samples);

// The first `keep` bytes of the file, in place.
void CutFile(const std::string& path, std::size_t keep);
// `count` bytes from `at` on turned to other values, in place.
void DamageFile(const std::string& path, std::size_t at, std::size_t count);

}  // namespace vac::test
