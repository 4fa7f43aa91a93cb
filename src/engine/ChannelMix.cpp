/*
 * Works out how a source's speakers fold down to one or two channels, and applies that to the
 * samples as they pass along the chain. The stage decides in InputFormatChanged: it either builds
 * a matrix and announces a record with fewer channels, or leaves the matrix empty and announces
 * the input as it is. DeliverBuffer goes by that matrix alone, so the format has to be settled
 * before buffers arrive. Each sample is read into a double on a scale of -1 to 1, weighted and
 * summed per output channel, and written back at the width it came in.
 */
#include "engine/ChannelMix.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace vac {

const char* ChannelChoiceKey(TChannelChoice choice) {
    return choice == TChannelChoice::Stereo ? "stereo" : choice == TChannelChoice::Mono ? "mono" : "keep";
}

std::optional<TChannelChoice> ParseChannelChoiceKey(const std::string& text) {
    std::string lower = text;
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const TChannelChoice c : {TChannelChoice::Keep, TChannelChoice::Stereo, TChannelChoice::Mono})
        if (lower == ChannelChoiceKey(c)) return c;
    return std::nullopt;
}

namespace {

// Speakers of the WAV channel mask, by bit.
enum : std::uint32_t {
    kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kFLC = 0x40, kFRC = 0x80,
    kBC = 0x100, kSL = 0x200, kSR = 0x400,
};
constexpr std::uint32_t kKnownSpeakers = 0x3FFFF;  // the 18 speakers of the mask

// The sample format under an extensible record: its sub-format's first two bytes.
std::uint16_t SampleTag(const WAVEFORMATEX& f) {
    // The extensible tail is 22 bytes: 2 of valid bits, 4 of channel mask, 16 of GUID. A shorter
    // one has no sub-format to read, so the outer tag is returned.
    if (f.wFormatTag != WAVE_FORMAT_EXTENSIBLE || f.cbSize < 22) return f.wFormatTag;
    std::uint16_t tag = 0;
    std::memcpy(&tag, reinterpret_cast<const std::uint8_t*>(&f) + sizeof(WAVEFORMATEX) + 6, sizeof tag);
    return tag;
}

// Which side a speaker feeds in the stereo downmix, with what weight.
void SpeakerWeights(std::uint32_t bit, double& left, double& right) {
    constexpr double a = 0.70710678118654752;  // -3 dB
    const bool isLeft = bit == kFL || bit == kFLC;
    const bool isRight = bit == kFR || bit == kFRC;
    if (isLeft || isRight) {
        left = isLeft ? 1 : 0;
        right = isRight ? 1 : 0;
        return;
    }
    if (bit == kLFE) {
        left = right = 0;
        return;
    }
    // Centres, surrounds and the heights: the centres to both sides, the rest to their own.
    static constexpr std::uint32_t kLeftSide = kBL | kSL | 0x1000 | 0x8000;   // TFL, TBL
    static constexpr std::uint32_t kRightSide = kBR | kSR | 0x4000 | 0x20000;  // TFR, TBR
    // A speaker on neither side list counts as a centre and feeds both sides: kFC gives 0.707 and
    // 0.707, while kBL gives 0.707 and 0.
    left = (bit & kLeftSide) ? a : (bit & kRightSide) ? 0 : a;
    right = (bit & kRightSide) ? a : (bit & kLeftSide) ? 0 : a;
}

double ReadSample(const std::uint8_t* p, unsigned bytes, bool isFloat) {
    if (isFloat) {
        if (bytes == 4) {
            float v;
            std::memcpy(&v, p, 4);
            // NaN is the one value unequal to itself. It becomes silence here, since one NaN would
            // spoil the whole sum of its frame.
            return v == v ? v : 0.0;
        }
        double v;
        std::memcpy(&v, p, 8);
        return v == v ? v : 0.0;
    }
    switch (bytes) {
        // 8-bit WAV samples are unsigned with silence at 128, so 0 reads as -1.0 and 255 as about
        // 0.992.
        case 1: return (static_cast<int>(p[0]) - 128) / 128.0;
        case 2: return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0;
        case 3:
            // The three bytes go to the top of a 32-bit word so that the sample's sign bit lands
            // on the word's sign bit; the divisor is 2^31 for the same reason.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                             static_cast<std::uint32_t>(p[2]) << 24) /
                   2147483648.0;
        default: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v / 2147483648.0;
        }
    }
}

void WriteSample(std::uint8_t* p, unsigned bytes, bool isFloat, double v) {
    if (isFloat) {
        if (bytes == 4) {
            // Float samples are stored without clipping; only the integer path below limits the
            // range.
            const float f = static_cast<float>(v);
            std::memcpy(p, &f, 4);
        } else {
            std::memcpy(p, &v, 8);
        }
        return;
    }
    // To the nearest step, ties to even, clipped at full scale.
    const double full = std::ldexp(1.0, static_cast<int>(8 * bytes - 1));
    // The positive limit is one step short of full scale: with 2 bytes, 1.0 scales to 32768 and is
    // held at 32767, while -1.0 fits as -32768.
    const auto q = static_cast<std::int64_t>(std::clamp(std::nearbyint(v * full), -full, full - 1));
    if (bytes == 1) {
        p[0] = static_cast<std::uint8_t>(q + 128);
        return;
    }
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(q) >> (8 * i));
}

}  // namespace

std::uint32_t DefaultChannelMask(unsigned channels) {
    switch (channels) {
        case 1: return kFC;
        case 2: return kFL | kFR;
        case 3: return kFL | kFR | kFC;
        case 4: return kFL | kFR | kBL | kBR;
        case 5: return kFL | kFR | kFC | kBL | kBR;
        case 6: return kFL | kFR | kFC | kLFE | kBL | kBR;
        case 7: return kFL | kFR | kFC | kLFE | kBC | kSL | kSR;
        case 8: return kFL | kFR | kFC | kLFE | kBL | kBR | kSL | kSR;
        // 0 stands for "no layout", for no channels or more than eight; DownmixMatrix and
        // ChannelLayoutName both test for it.
        default: return 0;
    }
}

std::uint32_t ChannelMaskOf(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        std::uint32_t mask = 0;
        std::memcpy(&mask, reinterpret_cast<const std::uint8_t*>(&f) + sizeof(WAVEFORMATEX) + 2, sizeof mask);
        // A mask is believed only if it names known speakers, one per channel. A stereo record
        // with mask 0x3F names six, so it gets the default 0x3 instead.
        if ((mask & ~kKnownSpeakers) == 0 && std::popcount(mask) == static_cast<int>(f.nChannels)) return mask;
    }
    return DefaultChannelMask(f.nChannels);
}

std::string ChannelLayoutName(unsigned channels, std::uint32_t mask) {
    const unsigned lfe = (mask & kLFE) ? 1 : 0;
    switch (channels) {
        case 1: return "mono";
        case 2: return "stereo";
        // Four channels are "quad" only in the default layout; front left, right, centre and LFE
        // fall through and become "3.1".
        case 4: if (mask == DefaultChannelMask(4)) return "quad"; break;
        default: break;
    }
    if (channels >= 3 && channels <= 8 && mask != 0)
        return std::to_string(channels - lfe) + "." + std::to_string(lfe);
    return std::to_string(channels) + "-channel";
}

unsigned OutputChannels(unsigned channels, TChannelChoice choice, bool stereoOnly) {
    if (choice == TChannelChoice::Mono) return 1;
    // The minimum keeps a mono source mono: stereo is a ceiling here, not a demand.
    if (choice == TChannelChoice::Stereo || stereoOnly) return std::min(channels, 2u);
    return channels;
}

std::vector<unsigned> VorbisChannelOrder(unsigned channels) {
    switch (channels) {
        case 3: return {0, 2, 1};
        case 5: return {0, 2, 1, 3, 4};
        // Read as output from source: output 1, the Vorbis centre, takes WAV channel 2, and the
        // last output takes the LFE from WAV channel 3.
        case 6: return {0, 2, 1, 4, 5, 3};
        case 7: return {0, 2, 1, 5, 6, 4, 3};
        case 8: return {0, 2, 1, 6, 7, 4, 5, 3};
        default: break;
    }
    std::vector<unsigned> same(channels);
    for (unsigned i = 0; i < channels; ++i) same[i] = i;
    return same;
}

std::vector<double> DownmixMatrix(unsigned channels, std::uint32_t mask, unsigned out) {
    // The mask is checked again because the loop below pairs channels with set bits; too few bits
    // would leave channels with no weight.
    if (std::popcount(mask) != static_cast<int>(channels) || (mask & ~kKnownSpeakers) != 0)
        mask = DefaultChannelMask(channels);
    std::vector<double> m(static_cast<std::size_t>(2) * channels, 0.0);
    if (mask == 0) {
        // No layout to go by: every channel to both sides alike.
        std::fill(m.begin(), m.end(), 1.0);
    } else {
        // The channels are the mask's speakers in the order of their bits.
        unsigned c = 0;
        for (std::uint32_t bit = 1; bit <= kKnownSpeakers && c < channels; bit <<= 1)
            if (mask & bit) {
                SpeakerWeights(bit, m[c], m[channels + c]);
                ++c;
            }
    }
    double sumL = 0, sumR = 0;
    for (unsigned c = 0; c < channels; ++c) {
        sumL += m[c];
        sumR += m[channels + c];
    }
    // The largest sum scales both, so the balance stays and nothing clips.
    const double scale = 1.0 / std::max({sumL, sumR, 1e-9});
    for (double& v : m) v *= scale;
    if (out == 1) {
        std::vector<double> mono(channels);
        for (unsigned c = 0; c < channels; ++c) mono[c] = (m[c] + m[channels + c]) / 2;
        return mono;
    }
    return m;
}

// ---------------------------------------------------------------- the stage

TMMChannelMix::TMMChannelMix() = default;

TMMChannelMix::~TMMChannelMix() { BeginDestroy(); }

void TMMChannelMix::SetChannels(unsigned channels) {
    if (channels == channels_) return;
    channels_ = channels;
    if (input_) InputFormatChanged(input_.get());
}

void TMMChannelMix::InputFormatChanged(const WAVEFORMATEX* format) {
    input_ = CopyWaveFormat(format);
    // An empty matrix is the mark for passing through that DeliverBuffer and Mixing test, so it is
    // cleared before any of the early returns.
    matrix_.clear();
    // Targets above 2 pass through as well, since DownmixMatrix has rows for one or two outputs
    // only.
    if (!format || channels_ == 0 || channels_ >= format->nChannels || channels_ > 2) {
        SetStreamFormat(format);
        return;
    }
    const std::uint16_t tag = SampleTag(*format);
    const bool isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    // The width comes from the block size, not from wBitsPerSample, so 24 valid bits in a 4-byte
    // container are read and written as 4 bytes.
    const unsigned bytes = format->nBlockAlign / std::max<unsigned>(format->nChannels, 1);
    const bool usable = (tag == WAVE_FORMAT_PCM && bytes >= 1 && bytes <= 4) || (isFloat && (bytes == 4 || bytes == 8));
    // The product fails when the block does not divide evenly among the channels, in which case
    // samples could not be found by their offset.
    if (!usable || format->nBlockAlign != bytes * format->nChannels) {
        // Compressed audio is the converter's: it has one or two channels anyway.
        SetStreamFormat(format);
        return;
    }
    matrix_ = DownmixMatrix(format->nChannels, ChannelMaskOf(*format), channels_);
    WAVEFORMATEX out = PcmFormat(8 * bytes, channels_, format->nSamplesPerSec);
    if (isFloat) out.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    SetStreamFormat(&out);
}

void TMMChannelMix::DeliverBuffer(PWaveHdr lpWaveHdr) {
    if (matrix_.empty() || !lpWaveHdr || !lpWaveHdr->lpData) {
        TMMDSPComponent::DeliverBuffer(lpWaveHdr);
        return;
    }
    const WAVEFORMATEX& in = *input_;
    const unsigned channels = in.nChannels, bytes = in.nBlockAlign / channels;
    const bool isFloat = SampleTag(in) == WAVE_FORMAT_IEEE_FLOAT;
    // The division drops an incomplete frame at the end of the buffer; it is not kept for the next
    // one.
    const std::uint32_t frames = lpWaveHdr->dwBytesRecorded / in.nBlockAlign;
    out_.resize(static_cast<std::size_t>(frames) * channels_ * bytes);
    const auto* src = reinterpret_cast<const std::uint8_t*>(lpWaveHdr->lpData);
    std::uint8_t* dst = out_.data();
    double sample[kMaxWaveChannels > 64 ? 64 : kMaxWaveChannels];
    const unsigned readable = std::min(channels, 64u);
    for (std::uint32_t f = 0; f < frames; ++f, src += in.nBlockAlign) {
        for (unsigned c = 0; c < readable; ++c) sample[c] = ReadSample(src + c * bytes, bytes, isFloat);
        for (unsigned o = 0; o < channels_; ++o, dst += bytes) {
            double v = 0;
            // The matrix has one row per output channel, so with 6 inputs the right side's weights
            // begin at index 6.
            const double* row = matrix_.data() + static_cast<std::size_t>(o) * channels;
            for (unsigned c = 0; c < readable; ++c) v += row[c] * sample[c];
            WriteSample(dst, bytes, isFloat, v);
        }
    }
    // The copy keeps the sender's other header fields; only the data pointer and the lengths
    // change. The data lies in out_, which the next delivery overwrites.
    header_ = *lpWaveHdr;
    header_.lpData = reinterpret_cast<char*>(out_.data());
    header_.dwBufferLength = header_.dwBytesRecorded = static_cast<std::uint32_t>(out_.size());
    TMMDSPComponent::DeliverBuffer(&header_);
}

}  // namespace vac
