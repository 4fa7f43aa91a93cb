#include "encoders/Mp3Formats.h"

#include <algorithm>
#include <array>

namespace vac {
namespace {

constexpr std::array<std::uint32_t, 9> kRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr std::array<unsigned, 14> kMpeg1 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<unsigned, 14> kMpeg2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// libmp3lame's ceiling below 16 kHz.
constexpr unsigned kMpeg25Max = 64;

}  // namespace

bool IsMp3SampleRate(std::uint32_t rate) { return std::find(kRates.begin(), kRates.end(), rate) != kRates.end(); }

std::vector<unsigned> Mp3BitratesFor(std::uint32_t rate) {
    if (!IsMp3SampleRate(rate)) return {};
    if (rate >= 32000) return {kMpeg1.begin(), kMpeg1.end()};
    std::vector<unsigned> out;
    for (unsigned kbps : kMpeg2)
        if (rate >= 16000 || kbps <= kMpeg25Max) out.push_back(kbps);
    return out;
}

bool IsMp3BitrateFor(unsigned kbps, std::uint32_t rate) {
    const std::vector<unsigned> all = Mp3BitratesFor(rate);
    return std::find(all.begin(), all.end(), kbps) != all.end();
}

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
