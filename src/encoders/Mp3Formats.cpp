/*
 * Answers which sample rates and constant bit rates an MP3 stream can have, working from the
 * shared MPEG tables. The list built by Mp3BitratesFor is the base: the membership check, the
 * ceiling search and the message text all derive from it, so a rate MP3 lacks gives them false, 0
 * and an empty text.
 */
#include "encoders/Mp3Formats.h"

#include <algorithm>

#include "format/MpegHeader.h"

namespace vac {
namespace {

constexpr const auto& kRates = format::kMpegRatesAscending;
// libmp3lame's ceiling below 16 kHz.
constexpr int kMpeg25Max = 64;

}  // namespace

bool IsMp3SampleRate(std::uint32_t rate) { return std::find(kRates.begin(), kRates.end(), rate) != kRates.end(); }

std::vector<unsigned> Mp3BitratesFor(std::uint32_t rate) {
    if (!IsMp3SampleRate(rate)) return {};
    // Layer III: MPEG-1 from 32 kHz up, MPEG-2 and 2.5 (one table) below.
    const bool mpeg1 = rate >= 32000;
    std::vector<unsigned> out;
    for (const std::int16_t kbps : format::MpegBitRates(mpeg1 ? 1 : 2, 3))
        if (mpeg1 || rate >= 16000 || kbps <= kMpeg25Max) out.push_back(static_cast<unsigned>(kbps));
    return out;
}

bool IsMp3BitrateFor(unsigned kbps, std::uint32_t rate) {
    const std::vector<unsigned> all = Mp3BitratesFor(rate);
    return std::find(all.begin(), all.end(), kbps) != all.end();
}

// The list ascends, so the last match is the highest: at 44100 Hz a ceiling of 200 gives 192. A
// ceiling below the lowest entry leaves 0.
unsigned HighestMp3BitrateFor(std::uint32_t rate, unsigned ceiling) {
    unsigned best = 0;
    for (unsigned kbps : Mp3BitratesFor(rate))
        if (kbps <= ceiling) best = kbps;
    return best;
}

std::uint32_t Mp3RateAtMost(std::uint32_t rate) {
    std::uint32_t best = kRates.front();
    for (std::uint32_t r : kRates)
        if (r <= rate) best = r;
    return best;
}

std::string Mp3BitrateList(std::uint32_t rate) {
    const std::vector<unsigned> all = Mp3BitratesFor(rate);
    std::string out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0) out += i + 1 == all.size() ? " or " : ", ";
        out += std::to_string(all[i]);
    }
    return out;
}

}  // namespace vac
