// GSM 6.10 in WAV: 65-byte blocks holding two frames (33 + 32 bytes), 320
// samples, decoded by libgsm in its WAV49 mode.
#include <gsm.h>

#include <new>

#include "platform/AcmDriver.h"

namespace vac::acm {
namespace {

// Decodes each block as two consecutive calls on one libgsm handle, which keeps both the speech
// filter history and its place within the block. The calls must therefore stay in stream order,
// first frame then second. BlockCodec supplies whole blocks and passes a cut-off last one to the
// partial methods, which put the handle back at a block start.
constexpr std::size_t kBlock = 65;
constexpr std::size_t kFirstFrame = 33;
constexpr unsigned kSamples = 320;

class GsmCodec final : public BlockCodec {
public:
    GsmCodec() : BlockCodec(kBlock, 2 * kSamples) { Create(); }
    ~GsmCodec() override { gsm_destroy(gsm_); }

protected:
    void DecodeBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out) override {
        for (std::size_t b = 0; b < count; ++b, in += kBlock, out += 2 * kSamples) {
            Frame(in, out);
            // The output offset is in bytes: the first frame's 160 samples take 320 bytes, which
            // equals kSamples. The frames share byte 33, whose spare half libgsm carries over to
            // this call.
            Frame(in + kFirstFrame, out + kSamples);
        }
    }
    // The first frame of a cut-off block stands on its own.
    std::size_t PartialOutput(std::size_t len) const override { return len >= kFirstFrame ? kSamples : 0; }
    // One decode leaves libgsm expecting a 32-byte second frame. Setting the index to 0 makes the
    // next call read a 33-byte first frame again.
    void DecodePartial(const std::uint8_t* in, std::size_t, std::uint8_t* out) override {
        Frame(in, out);
        int zero = 0;
        gsm_option(gsm_, GSM_OPT_FRAME_INDEX, &zero);
    }
    // A new handle clears the filter history along with the frame position.
    void ResetState() override {
        gsm_destroy(gsm_);
        Create();
    }

private:
    void Create() {
        gsm_ = gsm_create();
        if (!gsm_) throw std::bad_alloc();
        // Must be set before the first decode, as it selects the packed 33 + 32 byte layout.
        int one = 1;
        gsm_option(gsm_, GSM_OPT_WAV49, &one);
    }

    void Frame(const std::uint8_t* in, std::uint8_t* out) {
        gsm_signal pcm[kSamples / 2];
        // libgsm takes a non-const pointer but only reads the frame.
        gsm_decode(gsm_, const_cast<gsm_byte*>(in), pcm);
        for (unsigned i = 0; i < kSamples / 2; ++i) PutLE16(out + 2 * i, pcm[i]);
    }

    gsm gsm_ = nullptr;
};

class GsmDriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override { return tag == WAVE_FORMAT_GSM610; }
    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        return Valid(src) && SuggestDecoded(src, r, out);
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Valid(src) && IsPcm16(dst, 1, src.nSamplesPerSec);
    }
    // Neither record is needed: Valid fixes channels and block layout, and the rate does not
    // affect decoding.
    std::unique_ptr<Codec> Open(const WAVEFORMATEX&, const WAVEFORMATEX&, bool) const override {
        return std::make_unique<GsmCodec>();
    }

private:
    // Mono, 65-byte blocks, and the samples-per-block word saying 320.
    static bool Valid(const WAVEFORMATEX& f) {
        return f.wFormatTag == WAVE_FORMAT_GSM610 && f.nChannels == 1 && f.nBlockAlign == kBlock && f.cbSize >= 2 &&
               GetLEU16(Extra(f)) == kSamples && RateInRange(f.nSamplesPerSec);
    }
};

}  // namespace

const Driver& GsmDriver() {
    static const GsmDriverImpl d;
    return d;
}

}  // namespace vac::acm
