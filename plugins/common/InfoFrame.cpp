/*
 * Builds the Info header frame for constant-rate MP3 streams whose own frames are too small to
 * carry it. Needed and the constructor work from a made-up frame header, so the frame's size is
 * fixed before any audio is encoded. Take puts an empty frame before the first encoded bytes and
 * keeps a running length and CRC of what libmp3lame returns. After the flush, Frame combines these
 * with the encoder's state into a frame of the same size, to be laid over the empty one.
 */
#include "common/InfoFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "format/MpegHeader.h"
#include "format/XingHeader.h"

namespace vac::plugin {
namespace {

// A frame header of the stream's version, rate, CRC and channels, which is
// all the header frame's size depends on.
std::uint32_t HeaderOf(const LameSettings& s) {
    const int version = s.outRate >= 32000 ? 1 : s.outRate >= 16000 ? 2 : 3;
    int rateIndex = 0;
    for (int i = 0; i < 3; ++i)
        if (format::kMpegSampleRates[version - 1][i] == s.outRate) rateIndex = i;
    constexpr std::uint32_t kVersionBits[4] = {0, 3, 2, 0};
    // Bit rate index 1 only fills the field: Needed passes the real rate separately, and FrameSize
    // has XingFrameHeaderFor derive its own header. The CRC bit is inverted, 0 meaning protected.
    return 0xFFE00000u | kVersionBits[version] << 19 | 1u << 17 | (s.crc ? 0u : 1u) << 16 | 1u << 12 |
           static_cast<std::uint32_t>(rateIndex) << 10 | (s.channels == 1 ? 3u : 0u) << 6;
}

std::size_t FrameSize(std::uint32_t header) {
    const std::uint32_t h = format::XingFrameHeaderFor(header);
    return h ? format::DecodeMpegHeader(h).frameLength : 0;
}

}  // namespace

bool TInfoFrame::Needed(const LameSettings& s) {
    if (!s.vbrTag || s.vbr) return false;
    // libmp3lame's own rule: its frame at the stream's bit rate, unpadded.
    const format::MpegHeader h = format::DecodeMpegHeader(HeaderOf(s));
    // At 32 kbit/s and 44.1 kHz, for example, a frame has 144 * 32000 / 44100 = 104 bytes.
    return format::MpegFrameLength(h.version, 3, s.bitrateKbps, h.sampleRate, false) < format::XingFrameBytes(h);
}

TInfoFrame::TInfoFrame(const LameSettings& s) : size_(FrameSize(HeaderOf(s))) {}

std::size_t TInfoFrame::Take(const std::uint8_t* piece, std::size_t n, std::uint8_t* front) {
    if (n == 0) return 0;
    // Counted before the started_ test, so that the first piece and all later ones enter the
    // totals. An empty piece has already returned, which keeps the frame pending until real bytes
    // come.
    bytes_ += n;
    musicCrc_ = format::LameCrc16(piece, n, musicCrc_);
    if (started_) return 0;
    started_ = true;
    // Everything of the stream's first frame header but the bit rate,
    // padding and mode extension.
    header_ = n >= 4 ? format::XingFrameHeaderFor(format::Be32(piece)) : 0;
    // Callers sized their buffers by size_, so a frame of another size cannot go in. The zero
    // header_ also makes Frame return nothing later.
    if (header_ == 0 || FrameSize(header_) != size_) {
        header_ = 0;  // not a stream this frame was sized for: it goes without
        return 0;
    }
    std::memset(front, 0, size_);
    format::PutBe32(front, header_);
    return size_;
}

void ConstantRateToc(std::uint32_t frames, int kbps, std::uint8_t toc[100]) {
    // libmp3lame keeps a running sum every `want` frames in 400 places,
    // halving them when they fill; the table samples them.
    constexpr int kSize = 400;
    int bag[kSize] = {};
    int pos = 0, want = 1, seen = 0, sum = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        sum += kbps;
        if (++seen < want) continue;
        if (pos < kSize) {
            bag[pos++] = sum;
            seen = 0;
        }
        if (pos == kSize) {
            // Keeps every second sum, so bag[k] stays the sum after (k + 1) * want frames once
            // want doubles.
            for (int k = 1; k < kSize; k += 2) bag[k / 2] = bag[k];
            want *= 2;
            pos /= 2;
        }
    }
    std::memset(toc, 0, 100);
    if (pos <= 0) return;
    for (int i = 1; i < 100; ++i) {
        const float j = static_cast<float>(i) / 100.0f;
        // For 1000 frames at 128 kbit/s, want ends at 4 and pos at 250. Entry 50 reads bag[125] =
        // 126 * 4 * 128 = 64512 of 128000, which gives 129.
        const int index = std::min(static_cast<int>(std::floor(j * static_cast<float>(pos))), pos - 1);
        const auto act = static_cast<float>(bag[index]);
        const auto total = static_cast<float>(sum);
        toc[i] = static_cast<std::uint8_t>(std::min(static_cast<int>(256.0 * act / total), 255));
    }
}

std::vector<std::uint8_t> TInfoFrame::Frame(lame_t g) const {
    if (!started_ || header_ == 0) return {};
    format::XingFields f;
    f.frames = static_cast<std::uint32_t>(lame_get_frameNum(g));
    // The total includes this frame itself, which libmp3lame knows nothing of.
    f.bytes = static_cast<std::uint32_t>(bytes_ + size_);
    ConstantRateToc(f.frames, lame_get_brate(g), f.toc);
    // VBR quality 4 and quality 5 give 100 - 40 - 5 = 55.
    f.quality = static_cast<std::uint32_t>(std::max(0, 100 - 10 * lame_get_VBR_q(g) - lame_get_quality(g)));
    const char* version = get_lame_very_short_version();
    std::memcpy(f.encoder, version, std::min(std::strlen(version), sizeof f.encoder));
    static constexpr std::uint8_t kVbrMethod[] = {1, 5, 3, 2, 4, 0, 3};
    const int vbr = lame_get_VBR(g);
    f.revisionMethod = vbr >= 0 && vbr < 7 ? kVbrMethod[vbr] : 0;
    // In units of 100 Hz, rounded: 17250 Hz becomes 173. The cap keeps the value within its byte.
    f.lowpass = static_cast<std::uint8_t>(std::min(255.0, lame_get_lowpassfreq(g) / 100.0 + 0.5));
    const int ath = lame_get_ATHtype(g);
    const int nogapTotal = lame_get_nogap_total(g), nogapCurrent = lame_get_nogap_currentindex(g);
    const bool nogapMore = nogapTotal != -1 && nogapCurrent < nogapTotal - 1;
    const bool nogapPrevious = nogapTotal != -1 && nogapCurrent > 0;
    const bool safeJoint = lame_get_mode(g) == JOINT_STEREO && (lame_get_exp_nspsytune(g) & 2) != 0;
    f.flags = static_cast<std::uint8_t>((ath & 15) | 1 << 4 | (safeJoint ? 1 << 5 : 0) | (nogapMore ? 1 << 6 : 0) |
                                        (nogapPrevious ? 1 << 7 : 0));
    const int kbps = lame_get_brate(g);
    f.bitRate = static_cast<std::uint8_t>(std::min(kbps, 255));
    f.delay = lame_get_encoder_delay(g);
    f.padding = lame_get_encoder_padding(g);
    int stereo = 7;
    switch (lame_get_mode(g)) {
        case MONO: stereo = 0; break;
        case STEREO: stereo = 1; break;
        case DUAL_CHANNEL: stereo = 2; break;
        case JOINT_STEREO: stereo = lame_get_force_ms(g) ? 4 : 3; break;
        default: break;
    }
    const int inRate = lame_get_in_samplerate(g);
    const int sourceRate = inRate <= 32000 ? 0 : inRate == 48000 ? 2 : inRate > 48000 ? 3 : 1;
    const bool nonOptimal = (lame_get_disable_reservoir(g) && kbps < 320) || lame_get_noATH(g) || lame_get_ATHonly(g) ||
                            ath == 0 || inRate <= 32000;
    // libmp3lame shapes the noise at its qualities 0 to 6, less from 192 kbit/s
    // on (what its own tags say; the library does not tell).
    const int noiseShaping = lame_get_quality(g) > 6 ? 0 : kbps >= 192 ? 1 : 2;
    // Noise shaping takes bits 0-1, stereo mode 2-4, the non-optimal mark 5 and source rate 6-7.
    // Joint stereo from 44.1 kHz at 48 kbit/s and quality 5, with nothing non-optimal, gives 2 +
    // 12 + 64 = 78.
    f.misc = static_cast<std::uint8_t>(noiseShaping | stereo << 2 | (nonOptimal ? 1 << 5 : 0) | sourceRate << 6);
    f.preset = static_cast<std::uint16_t>(kbps);
    f.musicLength = f.bytes;
    f.musicCrc = musicCrc_;
    std::vector<std::uint8_t> frame(size_);
    format::PutBe32(frame.data(), header_);
    if (!format::WriteXingHeader(frame.data(), f)) return {};
    return frame;
}

}  // namespace vac::plugin
