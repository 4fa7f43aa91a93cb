#pragma once
// What the two encoder libraries share: the MPEG rate tables, buffer sizing
// and one careful way to bring up a libmp3lame encoder.
#include <lame.h>

#include <cstddef>
#include <cstdint>
#include <span>

#define VAC_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace vac::plugin {

constexpr int kFrameSamplesMpeg1 = 1152;  // samples per channel in one frame
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 384000;

// The output rates libmp3lame writes, ascending.
std::span<const std::uint32_t> OutputRates();
bool IsOutputRate(std::uint32_t rate);
// True when `kbps` is a bit rate of the MPEG version that `rate` belongs to
// and libmp3lame would write it unchanged.
bool IsBitrateForRate(std::uint32_t kbps, std::uint32_t rate);

// Bytes that one encode call of `inFrames` sample frames at `inRate` into
// `outRate` can produce at most, including a flush: libmp3lame's documented
// bound (1.25 × samples + 7200) taken over the resampled count as well.
std::size_t WorstCaseMp3Bytes(std::size_t inFrames, int inRate, int outRate);

struct LameSettings {
    int inRate = 44100;
    int outRate = 44100;
    int channels = 2;  // channels handed to libmp3lame, also the output channels
    MPEG_mode mode = JOINT_STEREO;
    int quality = 5;        // libmp3lame's 0 (best) .. 9 (fastest)
    bool speechLowpass = false;
    bool vbr = false;
    int vbrQuality = 4;     // 0 (best) .. 9
    int bitrateKbps = 128;  // CBR only
    int maxBitrateKbps = 0; // VBR ceiling, 0 = none
    bool crc = false;
    bool privateBit = false;
    bool copyright = false;
    bool original = true;
    int emphasis = 0;
    bool noReservoir = false;
    bool vbrTag = false;
};

// A ready encoder, or null when libmp3lame refuses the settings or would
// silently encode something else (another bit rate or output rate).
lame_t OpenLame(const LameSettings& s);

}  // namespace vac::plugin
