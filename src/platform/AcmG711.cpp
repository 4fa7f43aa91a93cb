// G.711 A-law and mu-law to 16-bit PCM.
#include <array>

#include "platform/AcmDriver.h"

namespace vac::acm {
namespace {

// Expands companded bytes to 16-bit samples by table lookup. The two expansion functions run at
// compile time to fill one 256-entry table per law, and the codec picks its table from the source
// tag when it is opened. Decoding is then one lookup per byte, with no state between samples, so
// blocks can be split anywhere without changing the output.
constexpr std::int16_t ALawToLinear(std::uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

// After the inversion a set top bit means negative. The bias 0x84 is added before the shift and
// taken off after it, which makes 0xFF come out as exactly 0.
constexpr std::int16_t MuLawToLinear(std::uint8_t u) {
    u = static_cast<std::uint8_t>(~u);
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<std::int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

template <std::int16_t (*Expand)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> MakeTable() {
    std::array<std::int16_t, 256> t{};
    // The counter is an int because an 8-bit one would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = Expand(static_cast<std::uint8_t>(i));
    return t;
}

constexpr auto kALaw = MakeTable<ALawToLinear>();
constexpr auto kMuLaw = MakeTable<MuLawToLinear>();
// Worked case: 0xAA ^ 0x55 = 0xFF, so t = 240 in segment 7, and (240 + 264) << 6 = 32256, positive
// as the top bit is set.
static_assert(kALaw[0xD5] == 8 && kALaw[0x55] == -8 && kALaw[0xAA] == 32256);
static_assert(kMuLaw[0xFF] == 0 && kMuLaw[0x80] == 32124 && kMuLaw[0x00] == -32124);

class G711Codec final : public BlockCodec {
public:
    explicit G711Codec(const WAVEFORMATEX& s)
        : BlockCodec(s.nBlockAlign, 2u * s.nChannels),
          channels_(s.nChannels),
          table_(s.wFormatTag == WAVE_FORMAT_ALAW ? kALaw : kMuLaw) {}

protected:
    void DecodeBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out) override {
        const std::size_t n = count * channels_;
        for (std::size_t i = 0; i < n; ++i, out += 2) PutLE16(out, table_[in[i]]);
    }

private:
    unsigned channels_;
    // Refers to one of the two static tables, so a codec holds no copy.
    const std::array<std::int16_t, 256>& table_;
};

class G711DriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override { return tag == WAVE_FORMAT_ALAW || tag == WAVE_FORMAT_MULAW; }

    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        return Valid(src) && SuggestDecoded(src, r, out);
    }

    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Valid(src) && IsPcm16(dst, src.nChannels, src.nSamplesPerSec);
    }

    // The destination is not read: Supports has already pinned it to 16-bit PCM at the source's
    // channels and rate.
    std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        return std::make_unique<G711Codec>(src);
    }

private:
    // One byte per sample; the record needs no extra bytes, so cbSize is not read.
    bool Valid(const WAVEFORMATEX& f) const {
        return HandlesTag(f.wFormatTag) && f.nChannels >= 1 && f.nChannels <= kMaxChannels &&
               f.nBlockAlign == f.nChannels && (f.wBitsPerSample == 8 || f.wBitsPerSample == 0) &&
               RateInRange(f.nSamplesPerSec);
    }
};

}  // namespace

const Driver& G711Driver() {
    static const G711DriverImpl d;
    return d;
}

}  // namespace vac::acm
