// MPEG audio layer 3 in WAV (tag 0x55) to 16-bit PCM, through libmpg123 in
// feed mode. The output format is pinned to the record's rate and channels;
// libmpg123 mixes or spreads channels to match.
#include <mpg123.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "format/MpegHeader.h"
#include "platform/AcmDriver.h"

namespace vac::acm {
namespace {

constexpr const auto& kMpegRates = format::kMpegRatesAscending;
constexpr std::size_t kFeedChunk = 4096;
constexpr std::size_t kPull = 16384;

class MpegCodec final : public FifoCodec {
public:
    static std::unique_ptr<Codec> Create(const WAVEFORMATEX& s) {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        std::unique_ptr<MpegCodec> c(new MpegCodec(s));
        int err = MPG123_OK;
        c->mh_ = mpg123_new(nullptr, &err);
        if (!c->mh_) return nullptr;
        mpg123_param(c->mh_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        if (mpg123_format_none(c->mh_) != MPG123_OK ||
            mpg123_format(c->mh_, c->rate_, c->channels_ == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
                MPG123_OK ||
            mpg123_open_feed(c->mh_) != MPG123_OK)
            return nullptr;
        return c;
    }
    ~MpegCodec() override {
        if (mh_) mpg123_delete(mh_);
    }

protected:
    // The lowest bit rate at the record's rate gives the most output per
    // byte; two frames more cover what the decoder holds back.
    std::size_t MaxOutput(std::size_t srcBytes) const override {
        const std::size_t minBitRate = rate_ >= 32000 ? 32000 : 8000;
        const std::size_t perSecond = std::size_t{rate_} * OutFrame();
        return (srcBytes * 8 * perSecond + minBitRate - 1) / minBitRate + 2 * 1152 * OutFrame();
    }

    void Feed(const std::uint8_t* in, std::size_t len) override {
        if (mpg123_feed(mh_, in, len) != MPG123_OK) {
            Restart();
            return;
        }
        Pull();
    }

    void Drain() override { Pull(); }

    void ResetState() override { Restart(); }

private:
    explicit MpegCodec(const WAVEFORMATEX& s)
        : FifoCodec(1, 2u * s.nChannels, kFeedChunk), rate_(s.nSamplesPerSec), channels_(s.nChannels) {}

    // Decodes all that the fed bytes allow into the output queue.
    void Pull() {
        for (int idle = 0; idle < 8;) {
            std::size_t done = 0;
            std::uint8_t* out = Reserve(kPull);
            const int ret = mpg123_read(mh_, out, kPull, &done);
            Commit(done);
            if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) return;
            if (ret == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(mh_, &rate, &channels, &encoding);
                if (rate != static_cast<long>(rate_) || channels != static_cast<int>(channels_) ||
                    encoding != MPG123_ENC_SIGNED_16) {
                    Restart();
                    return;
                }
                continue;
            }
            if (ret != MPG123_OK) {
                // Garbage the decoder cannot get past: start afresh at the next bytes.
                Restart();
                return;
            }
            idle = done ? 0 : idle + 1;
        }
    }

    void Restart() {
        mpg123_close(mh_);
        mpg123_open_feed(mh_);
    }

    std::uint32_t rate_;
    unsigned channels_;
    mpg123_handle* mh_ = nullptr;
};

class MpegDriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override { return tag == WAVE_FORMAT_MPEGLAYER3; }
    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        return Valid(src) && SuggestDecoded(src, r, out);
    }
    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        return Valid(src) && IsPcm16(dst, src.nChannels, src.nSamplesPerSec);
    }
    std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX&, bool) const override {
        return MpegCodec::Create(src);
    }

private:
    // The extra bytes (frame size and the like) are not needed to decode.
    static bool Valid(const WAVEFORMATEX& f) {
        return f.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && (f.nChannels == 1 || f.nChannels == 2) &&
               f.nBlockAlign >= 1 &&
               std::find(std::begin(kMpegRates), std::end(kMpegRates), f.nSamplesPerSec) != std::end(kMpegRates);
    }
};

}  // namespace

const Driver& MpegDriver() {
    static const MpegDriverImpl d;
    return d;
}

}  // namespace vac::acm
