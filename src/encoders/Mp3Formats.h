#pragma once
// What an MP3 stream can be: its sample rates and, for each rate, the bit
// rates its MPEG version carries as the encoder libraries take them.
#include <cstdint>
#include <string>
#include <vector>

namespace vac {

// 8000 .. 48000 Hz, the nine rates of MPEG-1, MPEG-2 and MPEG-2.5.
bool IsMp3SampleRate(std::uint32_t rate);

// The constant bit rates (kbit/s, ascending) at `rate`: MPEG-1 (32 kHz and
// up) 32 .. 320, MPEG-2 8 .. 160, MPEG-2.5 (below 16 kHz) 8 .. 64. Empty
// for a rate MP3 lacks.
std::vector<unsigned> Mp3BitratesFor(std::uint32_t rate);

bool IsMp3BitrateFor(unsigned kbps, std::uint32_t rate);

// The highest bit rate `rate` carries that is at most `ceiling`, or 0.
unsigned HighestMp3BitrateFor(std::uint32_t rate, unsigned ceiling);

// The highest MP3 rate not above `rate` (8000 for anything below it).
std::uint32_t Mp3RateAtMost(std::uint32_t rate);

// "32, 40, ... or 320": the bit rates of `rate` for a message.
std::string Mp3BitrateList(std::uint32_t rate);

}  // namespace vac
