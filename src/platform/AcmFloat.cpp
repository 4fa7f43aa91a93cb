// IEEE float (32/64 bit) and WAVE_FORMAT_EXTENSIBLE with an integer PCM or
// float sub-format, to 16-bit PCM with the same channels; float also to
// 24 or 32 bits, for a depth kept through the resampler.
#include <cstring>

#include "platform/AcmDriver.h"

namespace vac::acm {
namespace {

// Converts float and extensible source records to integer PCM sample by sample, with no state kept
// from one block to the next. Parse reduces a source record to a sample kind and a byte width;
// suggestion, support check and open all go through it, so they agree on which sources are
// accepted. The codec then walks the samples with that layout, while its BlockCodec base deals
// with block boundaries. Float sources can become 16, 24 or 32 bits deep, integer sources 16.
struct Layout {
    bool isFloat = false;
    unsigned bytes = 0;
};

// KSDATAFORMAT_SUBTYPE_xxx is this GUID with the format tag in its first word.
constexpr std::uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Writes `l` on success and leaves it alone on failure. The block align has to match exactly:
// stereo at 32 bits needs 2 * 32 / 8 = 8.
bool Parse(const WAVEFORMATEX& f, Layout& l) {
    if (f.nChannels < 1 || f.nChannels > kMaxChannels || !RateInRange(f.nSamplesPerSec)) return false;
    const unsigned bits = f.wBitsPerSample;
    if (f.nBlockAlign != f.nChannels * bits / 8) return false;
    std::uint16_t sub = 0;
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        sub = WAVE_FORMAT_IEEE_FLOAT;
    } else if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // valid bits (2), channel mask (4), sub-format GUID (16)
        if (f.cbSize < 22) return false;
        // The GUID starts at offset 6 (2 + 4), so its first word is the format tag and the fixed
        // tail is compared from offset 8. The valid bit count is checked against the container but
        // not kept: samples are read at full container width.
        const std::uint8_t* x = Extra(f);
        const unsigned valid = GetLEU16(x);
        if (valid > bits || std::memcmp(x + 8, kSubtypeTail, sizeof kSubtypeTail) != 0) return false;
        sub = GetLEU16(x + 6);
    } else {
        return false;
    }
    if (sub == WAVE_FORMAT_IEEE_FLOAT && (bits == 32 || bits == 64)) {
        l = {true, bits / 8};
        return true;
    }
    if (sub == WAVE_FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        l = {false, bits / 8};
        return true;
    }
    return false;
}

class FloatCodec final : public BlockCodec {
public:
    FloatCodec(const WAVEFORMATEX& s, Layout l, unsigned outBytes)
        : BlockCodec(s.nBlockAlign, outBytes * s.nChannels), layout_(l), channels_(s.nChannels), outBytes_(outBytes) {}

protected:
    // A block holds one sample per channel, so 3 stereo blocks make 6 passes of the loop.
    void DecodeBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out) override {
        const std::size_t n = count * channels_;
        for (std::size_t i = 0; i < n; ++i, in += layout_.bytes, out += outBytes_) {
            if (!layout_.isFloat) {
                WriteIntSample(out, outBytes_, ReadIntSample(in, layout_.bytes));
            } else if (layout_.bytes == 4) {
                // Copied bytewise because `in` may not be aligned for a float.
                float v;
                std::memcpy(&v, in, 4);
                WriteFloatSample(out, outBytes_, v);
            } else {
                double v;
                std::memcpy(&v, in, 8);
                WriteFloatSample(out, outBytes_, v);
            }
        }
    }

private:
    Layout layout_;
    unsigned channels_;
    unsigned outBytes_;
};

// A deeper integer target for float: 24 or 32 bits at the same rate and channels.
bool DeepTarget(const WAVEFORMATEX& src, unsigned bits) {
    Layout l;
    return Parse(src, l) && l.isFloat && (bits == 24 || bits == 32);
}

class FloatDriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override {
        return tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE;
    }
    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        Layout l;
        if (!Parse(src, l)) return false;
        // SuggestDecoded offers 16-bit PCM, so it is asked with the depth swapped to 16 to test
        // the other restrictions; its record is then replaced by one of the wanted depth.
        if ((r.flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && DeepTarget(src, r.bits)) {
            Restriction sixteen = r;
            sixteen.bits = 16;
            if (!SuggestDecoded(src, sixteen, out)) return false;
            out = PcmFormat(r.bits, src.nChannels, src.nSamplesPerSec);
            return true;
        }
        return SuggestDecoded(src, r, out);
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        Layout l;
        if (!Parse(src, l)) return false;
        // An integer source with a 24-bit destination is no deep target; it falls through to the
        // 16-bit test and is refused there.
        if (DeepTarget(src, dst.wBitsPerSample))
            return IsPlainPcm(dst) && dst.nChannels == src.nChannels && dst.nSamplesPerSec == src.nSamplesPerSec;
        return IsPcm16(dst, src.nChannels, src.nSamplesPerSec);
    }
    std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst, bool) const override {
        Layout l;
        Parse(src, l);
        // A 24-bit target gives 3 output bytes per sample; a pair that is not deep passed Supports
        // as 16-bit, hence 2.
        return std::make_unique<FloatCodec>(src, l, DeepTarget(src, dst.wBitsPerSample) ? dst.wBitsPerSample / 8u : 2u);
    }
};

}  // namespace

const Driver& FloatDriver() {
    static const FloatDriverImpl d;
    return d;
}

}  // namespace vac::acm
