/*
 * Turns a LameSettings into a running libmp3lame encoder and answers which rates, bit rates and
 * buffer sizes go with it. OpenLame holds one process-wide lock while Configure sets each option,
 * starts the encoder and reads back what the library settled on. A mismatch closes the encoder and
 * gives null, so the caller never gets a half-configured one. The rate tables serve the query
 * functions, which callers can use to reject a setting before opening anything.
 */
#include "common/LameSetup.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <mutex>

namespace vac::plugin {
namespace {

constexpr std::array<std::uint32_t, 9> kRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr std::array<std::uint32_t, 14> kMpeg1Kbps = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 14> kMpeg2Kbps = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// libmp3lame caps the 8..12 kHz rates at 64 kbit/s.
constexpr std::uint32_t kMpeg25MaxKbps = 64;
constexpr int kSpeechLowpassHz = 12000;

// A library must not write to the host's stderr.
void Quiet(const char*, va_list) {}

// libmp3lame fills shared tables on first use without a lock of its own.
std::mutex& InitMutex() {
    static std::mutex m;
    return m;
}

// A lowpassHz of 0 leaves the filter to libmp3lame. The caller owns the handle returned and must
// hand it to lame_close.
lame_t Configure(const LameSettings& s, int lowpassHz) {
    lame_t g = lame_init();
    if (!g) return nullptr;
    lame_set_errorf(g, Quiet);
    lame_set_debugf(g, Quiet);
    lame_set_msgf(g, Quiet);
    // The chain stops at the first refused value, and ok then skips every later step down to the
    // close.
    bool ok = lame_set_in_samplerate(g, s.inRate) == 0 && lame_set_out_samplerate(g, s.outRate) == 0 &&
              lame_set_num_channels(g, s.channels) == 0 && lame_set_mode(g, s.mode) == 0 &&
              lame_set_quality(g, s.quality) == 0 && lame_set_error_protection(g, s.crc ? 1 : 0) == 0 &&
              lame_set_extension(g, s.privateBit ? 1 : 0) == 0 && lame_set_copyright(g, s.copyright ? 1 : 0) == 0 &&
              lame_set_original(g, s.original ? 1 : 0) == 0 && lame_set_emphasis(g, s.emphasis) == 0 &&
              lame_set_disable_reservoir(g, s.noReservoir ? 1 : 0) == 0 &&
              lame_set_bWriteVbrTag(g, s.vbrTag ? 1 : 0) == 0 && lame_set_findReplayGain(g, 0) == 0;
    if (ok && lowpassHz > 0) ok = lame_set_lowpassfreq(g, lowpassHz) == 0;
    if (ok && s.vbr) {
        ok = lame_set_VBR(g, vbr_default) == 0 && lame_set_VBR_q(g, s.vbrQuality) == 0;
        if (ok && s.maxBitrateKbps > 0) ok = lame_set_VBR_max_bitrate_kbps(g, s.maxBitrateKbps) == 0;
    } else if (ok) {
        ok = lame_set_VBR(g, vbr_off) == 0 && lame_set_brate(g, s.bitrateKbps) == 0;
    }
    // The setters only record wishes; this call fixes the real parameters, so it comes after them
    // and before the values are read back.
    if (ok) ok = lame_init_params(g) >= 0;
    // libmp3lame rounds what it cannot do to something near; that would be a
    // different file than the one asked for.
    if (ok) ok = lame_get_out_samplerate(g) == s.outRate;
    // VBR has no single bit rate to compare.
    if (ok && !s.vbr) ok = lame_get_brate(g) == s.bitrateKbps;
    if (!ok) {
        lame_close(g);
        return nullptr;
    }
    return g;
}

}  // namespace

std::span<const std::uint32_t> OutputRates() { return kRates; }

bool IsOutputRate(std::uint32_t rate) { return std::find(kRates.begin(), kRates.end(), rate) != kRates.end(); }

bool IsBitrateForRate(std::uint32_t kbps, std::uint32_t rate) {
    if (!IsOutputRate(rate)) return false;
    if (rate >= 32000) return std::find(kMpeg1Kbps.begin(), kMpeg1Kbps.end(), kbps) != kMpeg1Kbps.end();
    // The table below runs up to 160, so the cap has to be tested apart: at 11025 Hz 64 passes and
    // 80 does not, while at 22050 Hz both do.
    if (rate < 16000 && kbps > kMpeg25MaxKbps) return false;
    return std::find(kMpeg2Kbps.begin(), kMpeg2Kbps.end(), kbps) != kMpeg2Kbps.end();
}

// The resampled count is rounded up, with one frame to spare. 1152 frames at an unchanged rate
// give 1152 + 288 + 1 + 7200 = 8641 bytes; from 8000 to 48000 Hz they count as 6913 and give
// 15842.
std::size_t WorstCaseMp3Bytes(std::size_t inFrames, int inRate, int outRate) {
    std::size_t frames = inFrames;
    if (inRate > 0 && outRate > inRate)
        frames = (inFrames * static_cast<std::size_t>(outRate) + static_cast<std::size_t>(inRate) - 1) /
                     static_cast<std::size_t>(inRate) + 1;
    return frames + frames / 4 + 1 + 7200;
}

lame_t OpenLame(const LameSettings& s) {
    std::lock_guard lock(InitMutex());
    lame_t g = Configure(s, 0);
    // Speech needs no more than 12 kHz of band; the bits go to what is left.
    if (g && s.speechLowpass && lame_get_lowpassfreq(g) > kSpeechLowpassHz) {
        lame_close(g);
        g = Configure(s, kSpeechLowpassHz);
    }
    return g;
}

}  // namespace vac::plugin
