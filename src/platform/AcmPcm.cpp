// PCM to PCM: sample size and mono/stereo at one rate, or the rate (with
// mono/stereo) at one sample size. A stream never changes the rate and the
// sample size together; callers chain two streams for that.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/AcmDriver.h"

namespace vac::acm {
namespace {

// Any count passes through to the same count; otherwise only 1 and 2 mix, so 6 to 2 is refused.
// The mixing branches in both codecs are written for that one pair.
bool ChannelsConvertible(unsigned from, unsigned to) { return from == to || (from <= 2 && to <= 2); }

// One input frame gives one output frame, so the block sizes are the two nBlockAlign values and
// nothing is carried from one call to the next.
class PcmRecode final : public BlockCodec {
public:
    PcmRecode(const WAVEFORMATEX& s, const WAVEFORMATEX& d)
        : BlockCodec(s.nBlockAlign, d.nBlockAlign),
          inBytes_(s.wBitsPerSample / 8u),
          outBytes_(d.wBitsPerSample / 8u),
          inCh_(s.nChannels),
          outCh_(d.nChannels) {}

protected:
    void DecodeBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out) override {
        if (inBytes_ == outBytes_ && inCh_ == outCh_) {
            std::memcpy(out, in, count * inBytes_ * inCh_);
            return;
        }
        for (std::size_t f = 0; f < count; ++f) {
            if (inCh_ == outCh_) {
                for (unsigned c = 0; c < inCh_; ++c, in += inBytes_, out += outBytes_)
                    WriteIntSample(out, outBytes_, ReadIntSample(in, inBytes_));
            } else if (inCh_ == 1) {
                // Read once, before `in` moves on, then written to the left and the right.
                const std::int32_t v = ReadIntSample(in, inBytes_);
                in += inBytes_;
                for (int c = 0; c < 2; ++c, out += outBytes_) WriteIntSample(out, outBytes_, v);
            } else {
                // Two full-scale samples overflow 32 bits, hence the 64-bit sum: 2,000,000,000 +
                // 1,000,000,000 is halved to 1,500,000,000, which fits again. This branch takes
                // the input to be stereo and the output mono, which holds for the pairs Supports
                // accepts.
                const std::int64_t sum =
                    std::int64_t{ReadIntSample(in, inBytes_)} + ReadIntSample(in + inBytes_, inBytes_);
                in += 2 * inBytes_;
                WriteIntSample(out, outBytes_, static_cast<std::int32_t>(sum / 2));
                out += outBytes_;
            }
        }
    }

private:
    unsigned inBytes_, outBytes_, inCh_, outCh_;
};

// Works in float on min(in, out) channels: mixes down before the
// resampler, spreads mono out after it.
class PcmResample final : public FifoCodec {
public:
    static std::unique_ptr<Codec> Create(const WAVEFORMATEX& s, const WAVEFORMATEX& d, bool highQuality) {
        std::unique_ptr<PcmResample> c(new PcmResample(s, d));
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(highQuality ? SOXR_VHQ : SOXR_HQ, 0);
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_error_t err = nullptr;
        c->soxr_ = soxr_create(s.nSamplesPerSec, d.nSamplesPerSec, c->workCh_, &err, &io, &q, &rt);
        // Returning here destroys the half-built codec; its destructor copes with a null handle.
        if (err || !c->soxr_) return nullptr;
        return c;
    }
    ~PcmResample() override {
        if (soxr_) soxr_delete(soxr_);
    }

protected:
    std::size_t MaxOutput(std::size_t srcBytes) const override {
        // An upper bound in whole frames. For 4096 frames from 44100 to 48000 Hz: 4096 x 1.0884
        // rounds up to 4459, margin_ is 4459 + 64 = 4523, so room for 8982 frames is asked.
        const double frames = static_cast<double>(srcBytes / inFrame_);
        return static_cast<std::size_t>(std::ceil(frames * ratio_) + margin_) * OutFrame();
    }

    void Feed(const std::uint8_t* in, std::size_t len) override {
        // Drain has told the resampler that its input is over. Bytes that come after it start a
        // new stream, so the resampler must be cleared first.
        if (ended_) ResetState();
        const std::size_t frames = len / inFrame_;
        work_.resize(frames * workCh_);
        float* w = work_.data();
        for (std::size_t f = 0; f < frames; ++f, in += inFrame_) {
            // Channel counts differ here only for stereo to mono. Mixing before the resampler
            // leaves it one channel to work on, and the factor 0.5 keeps two full-scale samples
            // within 1.0.
            if (inCh_ == workCh_) {
                for (unsigned c = 0; c < inCh_; ++c) *w++ = ToFloat(in + c * inBytes_);
            } else {
                *w++ = (ToFloat(in) + ToFloat(in + inBytes_)) * 0.5f;
            }
        }
        std::size_t done = 0;
        // The resampler may take only part of the input in a call. `done` counts frames, so the
        // pointer moves by done x workCh_ floats. A call that neither takes nor gives anything
        // ends the loop, which would otherwise spin forever.
        while (done < frames) {
            std::size_t idone = 0;
            const std::size_t made = Process(work_.data() + done * workCh_, frames - done, &idone);
            done += idone;
            if (idone == 0 && made == 0) break;
        }
    }

    void Drain() override {
        // Null input marks the end of the stream to soxr. Each call then hands out at most 4096
        // frames of what it still holds, so it is repeated until one gives none.
        while (Process(nullptr, 0, nullptr) > 0) {
        }
        ended_ = true;
    }

    void ResetState() override {
        // Drops the signal history but keeps the handle with its rates and quality, so the codec
        // can be used again without a new soxr_create.
        soxr_clear(soxr_);
        ended_ = false;
    }

private:
    PcmResample(const WAVEFORMATEX& s, const WAVEFORMATEX& d)
        : FifoCodec(s.nBlockAlign, d.nBlockAlign, 4096u * s.nBlockAlign),
          inFrame_(s.nBlockAlign),
          inBytes_(s.wBitsPerSample / 8u),
          outBytes_(d.wBitsPerSample / 8u),
          inCh_(s.nChannels),
          outCh_(d.nChannels),
          workCh_(std::min(inCh_, outCh_)),
          ratio_(static_cast<double>(d.nSamplesPerSec) / s.nSamplesPerSec),
          // The resampler gives its output in bursts: a call can give this much
          // more than its own input accounts for (measured: ~2048 x ratio).
          margin_(std::ceil(std::max(ratio_, 1.0) * 4096) + 64) {}

    // Maps the 32-bit integer range to -1.0 to 1.0: -2^31 gives -1.0 and 2^30 gives 0.5. The
    // product is formed in double and narrowed to float only at the end.
    float ToFloat(const std::uint8_t* p) const {
        return static_cast<float>(ReadIntSample(p, inBytes_) * (1.0 / 2147483648.0));
    }

    // One resampler call into the output queue; returns the frames it gave.
    std::size_t Process(const float* in, std::size_t frames, std::size_t* idone) {
        // Room for what this input accounts for plus 4096 frames of backlog. With no input, as in
        // Drain, the cap is just those 4096. Input that is not taken shows in `idone`, and Feed
        // offers it again.
        const std::size_t cap = static_cast<std::size_t>(std::ceil(frames * ratio_)) + 4096;
        out_.resize(cap * workCh_);
        std::size_t odone = 0;
        soxr_process(soxr_, in, frames, idone, out_.data(), cap, &odone);
        // The samples are written straight into the queue's own memory, so Commit has to follow
        // once they are all in place.
        std::uint8_t* dst = Reserve(odone * OutFrame());
        const float* o = out_.data();
        for (std::size_t f = 0; f < odone; ++f) {
            if (outCh_ == workCh_) {
                for (unsigned c = 0; c < outCh_; ++c, dst += outBytes_) WriteFloatSample(dst, outBytes_, *o++);
            } else {
                const float v = *o++;
                for (unsigned c = 0; c < outCh_; ++c, dst += outBytes_) WriteFloatSample(dst, outBytes_, v);
            }
        }
        Commit(odone * OutFrame());
        return odone;
    }

    std::size_t inFrame_;
    // Members are initialised in the order declared here: workCh_ is worked out from inCh_ and
    // outCh_, and margin_ from ratio_, so these must stay ahead of them.
    unsigned inBytes_, outBytes_, inCh_, outCh_, workCh_;
    double ratio_;
    double margin_;
    soxr_t soxr_ = nullptr;
    bool ended_ = false;
    // Scratch buffers for the resampler's input and output, kept as members so that their memory
    // is reused from call to call.
    std::vector<float> work_;
    std::vector<float> out_;
};

// Holds no state of its own; what a stream needs lives in the codec that Open returns. Open does
// not check the pair of formats again, so Supports has to have accepted it.
class PcmDriverImpl final : public Driver {
public:
    bool HandlesTag(std::uint16_t tag) const override { return tag == WAVE_FORMAT_PCM; }

    bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const override {
        if (!IsPlainPcm(src)) return false;
        if ((r.flags & ACM_FORMATSUGGESTF_WFORMATTAG) && r.tag != WAVE_FORMAT_PCM) return false;
        // Fields the caller did not restrict are taken from the source: 44100 Hz stereo 16-bit
        // restricted to one channel becomes 44100 Hz mono 16-bit.
        out = PcmFormat((r.flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? r.bits : src.wBitsPerSample,
                        (r.flags & ACM_FORMATSUGGESTF_NCHANNELS) ? r.channels : src.nChannels,
                        (r.flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? r.rate : src.nSamplesPerSec);
        // The restrictions may ask for something that is not plain PCM. `out` is filled in by
        // then, so it counts only when the result is true.
        return IsPlainPcm(out);
    }

    bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const override {
        if (!IsPlainPcm(src) || !IsPlainPcm(dst) || !ChannelsConvertible(src.nChannels, dst.nChannels)) return false;
        // From 44100 Hz 16-bit, both 48000 Hz 16-bit and 44100 Hz 24-bit pass, but 48000 Hz 24-bit
        // does not.
        return src.nSamplesPerSec == dst.nSamplesPerSec || src.wBitsPerSample == dst.wBitsPerSample;
    }

    std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst, bool highQuality) const override {
        // Equal rates need no resampler, so `highQuality` matters only on the other path.
        if (src.nSamplesPerSec == dst.nSamplesPerSec) return std::make_unique<PcmRecode>(src, dst);
        return PcmResample::Create(src, dst, highQuality);
    }
};

}  // namespace

const Driver& PcmDriver() {
    // Built on the first call, which C++ makes thread-safe for a local static; the reference stays
    // good until the program ends.
    static const PcmDriverImpl d;
    return d;
}

}  // namespace vac::acm
