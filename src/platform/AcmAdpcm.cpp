// IMA ADPCM and Microsoft ADPCM to 16-bit PCM. Every block starts from the
// state in its own header, so garbage in one block cannot spoil the next.
#include <algorithm>
#include <climits>

#include "platform/AcmDriver.h"

namespace vac::acm {
namespace {

// ---- IMA ADPCM

constexpr std::int16_t kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the low three bits of a nibble: small differences shrink the step slowly, large ones
// raise it fast.
constexpr int kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Running state of one channel. index must be within 0 to 88 before Expand reads the step table;
// Decode caps the header's value and Expand keeps the range afterwards.
struct ImaState {
    int pred;
    int index;
    std::int16_t Expand(unsigned n) {
        const int step = kImaStep[index];
        // Builds about (magnitude + 1/2) * step / 4 from shifts, each cut down on its own. With
        // index 0 the step is 7, so nibble 7 gives 0 + 7 + 3 + 1 = 11, and index then moves to 8,
        // where the step is 16.
        int diff = step >> 3;
        if (n & 4) diff += step;
        if (n & 2) diff += step >> 1;
        if (n & 1) diff += step >> 2;
        pred = Clamp16((n & 8) ? pred - diff : pred + diff);
        index = std::clamp(index + kImaIndex[n & 7], 0, 88);
        return static_cast<std::int16_t>(pred);
    }
};

// Blocks that each hold `samplesPerBlock` samples per channel. The codec
// supplies FramesIn (frames a block of `len` bytes holds) and Decode.
template <typename Self>
class AdpcmCodec : public BlockCodec {
public:
    // Tells BlockCodec the fixed sizes: nBlockAlign bytes in, two bytes per sample out. A mono
    // block of 505 samples makes 1010 bytes.
    AdpcmCodec(const WAVEFORMATEX& s, unsigned samplesPerBlock)
        : BlockCodec(s.nBlockAlign, 2u * s.nChannels * samplesPerBlock),
          block_(s.nBlockAlign),
          ch_(s.nChannels),
          spb_(samplesPerBlock) {}

protected:
    // Blocks are found by block_, not by how much Decode reads, so spare bytes at the end of a
    // block are skipped.
    void DecodeBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out) override {
        for (std::size_t b = 0; b < count; ++b) self().Decode(in + b * block_, spb_, out + b * 2u * ch_ * spb_);
    }
    // Capped at spb_, as a short block may still have room for more frames than the format
    // declares. Zero means that not even the header is complete.
    std::size_t PartialOutput(std::size_t len) const override {
        return std::size_t{2} * ch_ * std::min(spb_, Self::FramesIn(len, ch_));
    }
    // Uses the same frame count as PartialOutput, so it writes exactly the bytes the caller
    // checked room for.
    void DecodePartial(const std::uint8_t* in, std::size_t len, std::uint8_t* out) override {
        self().Decode(in, std::min(spb_, Self::FramesIn(len, ch_)), out);
    }

    std::size_t block_;
    unsigned ch_;
    unsigned spb_;

private:
    // Reaches the codec's own Decode without a virtual call. This holds only while the codec
    // passes itself as Self.
    const Self& self() const { return static_cast<const Self&>(*this); }
};

// Header per channel: 16-bit sample, step index, reserved byte. Then 4-byte
// words, one per channel in turn, each holding 8 samples low nibble first.
class ImaCodec final : public AdpcmCodec<ImaCodec> {
public:
    using AdpcmCodec::AdpcmCodec;

    // One frame from the header plus 8 for each full set of words. Mono with 256 bytes gives 1 +
    // 252 / 4 * 8 = 505; stereo with 12 bytes gives 1, because a word without its partner does not
    // count.
    static unsigned FramesIn(std::size_t len, unsigned ch) {
        return len < 4u * ch ? 0 : static_cast<unsigned>(1 + (len - 4u * ch) / (4u * ch) * 8);
    }

    void Decode(const std::uint8_t* in, unsigned frames, std::uint8_t* out) const {
        if (frames == 0) return;
        const std::uint8_t* data = in + 4u * ch_;
        for (unsigned c = 0; c < ch_; ++c) {
            // The index byte comes from the data and may be up to 255; capping it keeps the first
            // table lookup in range.
            ImaState st{GetLE16(in + 4u * c), std::min<int>(in[4u * c + 2], 88)};
            PutLE16(out + 2u * c, st.pred);
            // Frame 0 was the header sample, so nibbles start at frame 1.
            for (unsigned s = 1; s < frames; ++s) {
                const unsigned k = s - 1;  // position in this channel's nibble run
                // Picks the word, then the byte in it. For stereo, channel 1, k = 9: word 1 * 2 +
                // 1 = 3, byte 12 + 0, and the odd k takes the high nibble.
                const std::uint8_t byte = data[(k / 8 * ch_ + c) * 4 + (k % 8) / 2];
                const unsigned n = (k % 2) ? byte >> 4 : byte & 0x0F;
                PutLE16(out + 2u * (s * ch_ + c), st.Expand(n));
            }
        }
    }
};

class ImaDriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override { return tag == WAVE_FORMAT_IMA_ADPCM; }
    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        return SamplesPerBlock(src) && SuggestDecoded(src, r, out);
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return SamplesPerBlock(src) && IsPcm16(dst, src.nChannels, src.nSamplesPerSec);
    }
    // Needs a record that Supports has accepted: a sample count of 0 would give BlockCodec an
    // output size of 0 to divide by.
    std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        return std::make_unique<ImaCodec>(src, SamplesPerBlock(src));
    }

private:
    // The record's samples per block, or 0 for a record that is not sound.
    static unsigned SamplesPerBlock(const WAVEFORMATEX& f) {
        if (f.wFormatTag != WAVE_FORMAT_IMA_ADPCM || f.nChannels < 1 || f.nChannels > kMaxChannels ||
            f.wBitsPerSample != 4 || f.cbSize < 2 || !RateInRange(f.nSamplesPerSec))
            return 0;
        // The declared count may be lower than what the block could hold but not higher, or Decode
        // would read past the block's end.
        const unsigned most = ImaCodec::FramesIn(f.nBlockAlign, f.nChannels);
        const unsigned spb = GetLEU16(Extra(f));
        return spb >= 1 && spb <= most ? spb : 0;
    }
};

// ---- Microsoft ADPCM

constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

// Weights for the last two samples, in units of 1/256.
struct MsCoef {
    int c1, c2;
};

struct MsState {
    int s1, s2, delta, c1, c2;
    std::int16_t Expand(unsigned n) {
        // Reads the nibble as signed: 0 to 7 stay, 8 to 15 become -8 to -1.
        const std::int64_t signedN = (n & 8) ? static_cast<int>(n) - 16 : static_cast<int>(n);
        // Worked in 64 bits because the coefficients and delta come from the file. With s1 = 100,
        // c1 = 256, c2 = 0, delta = 16 and nibble 2 the result is 100 + 32 = 132.
        const std::int64_t pred = (std::int64_t{s1} * c1 + std::int64_t{s2} * c2) / 256 + signedN * delta;
        s2 = s1;
        s1 = Clamp16(pred);
        delta = static_cast<int>((std::int64_t{kMsAdapt[n]} * delta) >> 8);
        // The floor keeps the step from dying out: 230 * 16 >> 8 is 14, which goes back to 16. The
        // ceiling uses 768, the largest factor in kMsAdapt.
        delta = std::clamp(delta, 16, INT_MAX / 768);
        return static_cast<std::int16_t>(s1);
    }
};

// Header: predictor index per channel, then delta, sample 1 and sample 2 per
// channel (16 bits each). Sample 2 is the first output, then sample 1; then
// nibbles, high first, channels interleaved.
class MsCodec final : public AdpcmCodec<MsCodec> {
public:
    // The codec owns its coefficients, so the source record need not outlive the open.
    MsCodec(const WAVEFORMATEX& s, unsigned samplesPerBlock, std::vector<MsCoef> coefs)
        : AdpcmCodec(s, samplesPerBlock), coefs_(std::move(coefs)) {}

    // Two frames from the header, then two nibbles per byte shared among the channels: 256 mono
    // bytes give 2 + 249 * 2 = 500.
    static unsigned FramesIn(std::size_t len, unsigned ch) {
        return len < 7u * ch ? 0 : static_cast<unsigned>(2 + (len - 7u * ch) * 2 / ch);
    }

    void Decode(const std::uint8_t* in, unsigned frames, std::uint8_t* out) const {
        if (frames == 0) return;
        MsState st[kMaxChannels];
        for (unsigned c = 0; c < ch_; ++c) {
            // An index outside the table is garbage: predict nothing from it.
            const MsCoef k = in[c] < coefs_.size() ? coefs_[in[c]] : MsCoef{0, 0};
            // The header is grouped by field, not by channel. In stereo the deltas are at bytes 2
            // and 4, sample 1 at 6 and 8, sample 2 at 10 and 12, and the nibbles start at 14.
            st[c] = {GetLE16(in + 3u * ch_ + 2u * c), GetLE16(in + 5u * ch_ + 2u * c), GetLE16(in + ch_ + 2u * c),
                     k.c1, k.c2};
            PutLE16(out + 2u * c, st[c].s2);
            if (frames > 1) PutLE16(out + 2u * (ch_ + c), st[c].s1);
        }
        const std::uint8_t* data = in + 7u * ch_;
        // Runs on across channels and frames: a stereo byte holds one frame, a mono byte two.
        std::size_t j = 0;  // nibble number
        for (unsigned s = 2; s < frames; ++s) {
            for (unsigned c = 0; c < ch_; ++c, ++j) {
                const std::uint8_t byte = data[j / 2];
                const unsigned n = (j % 2) ? byte & 0x0F : byte >> 4;
                PutLE16(out + 2u * (s * ch_ + c), st[c].Expand(n));
            }
        }
    }

private:
    std::vector<MsCoef> coefs_;
};

class MsDriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override { return tag == WAVE_FORMAT_ADPCM; }
    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        return SamplesPerBlock(src) && SuggestDecoded(src, r, out);
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return SamplesPerBlock(src) && IsPcm16(dst, src.nChannels, src.nSamplesPerSec);
    }
    // Reads the count and table unchecked, so Supports must have accepted the record first;
    // SamplesPerBlock has then verified that they fit in cbSize.
    std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        const std::uint8_t* x = Extra(src);
        std::vector<MsCoef> coefs(GetLEU16(x + 2));
        for (std::size_t i = 0; i < coefs.size(); ++i)
            coefs[i] = {GetLE16(x + 4 + 4 * i), GetLE16(x + 6 + 4 * i)};
        return std::make_unique<MsCodec>(src, SamplesPerBlock(src), std::move(coefs));
    }

private:
    // Extra bytes: samples per block, coefficient count, then the pairs.
    static unsigned SamplesPerBlock(const WAVEFORMATEX& f) {
        if (f.wFormatTag != WAVE_FORMAT_ADPCM || f.nChannels < 1 || f.nChannels > kMaxChannels ||
            f.wBitsPerSample != 4 || f.cbSize < 4 || !RateInRange(f.nSamplesPerSec))
            return 0;
        const std::uint8_t* x = Extra(f);
        const unsigned spb = GetLEU16(x);
        const unsigned ncoef = GetLEU16(x + 2);
        // The predictor index is one byte, so more than 256 pairs could not be reached. Seven
        // pairs need 4 + 28 = 32 extra bytes.
        if (ncoef < 1 || ncoef > 256 || f.cbSize < 4 + 4 * ncoef) return 0;
        const unsigned most = MsCodec::FramesIn(f.nBlockAlign, f.nChannels);
        // At least 2, because the header itself yields two samples.
        return spb >= 2 && spb <= most ? spb : 0;
    }
};

}  // namespace

const Driver& ImaAdpcmDriver() {
    static const ImaDriverImpl d;
    return d;
}

const Driver& MsAdpcmDriver() {
    static const MsDriverImpl d;
    return d;
}

}  // namespace vac::acm
