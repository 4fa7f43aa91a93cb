/*
 * Supplies what codec drivers share: format checks, sample reading and writing, and two buffering
 * schemes for streamed conversion. Samples pass through as left-aligned 32-bit integers or as
 * doubles with 1.0 as full scale, and narrowing rounds both by one rule. BlockCodec turns fixed
 * input blocks straight into fixed output blocks and keeps a cut-off block in carry_; FifoCodec
 * feeds input on, queues the output and copies out what the caller has room for. Both report bytes
 * used and made, so unused input can be offered again.
 */
#include "platform/AcmDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vac::acm {

bool RateInRange(std::uint32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

// The block size must agree with the other fields, for example 6 for 24-bit stereo, so later code
// can step through frames by it.
bool IsPlainPcm(const WAVEFORMATEX& f) {
    const unsigned bits = f.wBitsPerSample;
    return f.wFormatTag == WAVE_FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           f.nChannels >= 1 && f.nChannels <= kMaxChannels && f.nBlockAlign == f.nChannels * bits / 8 &&
           RateInRange(f.nSamplesPerSec);
}

bool IsPcm16(const WAVEFORMATEX& f, unsigned channels, std::uint32_t rate) {
    return IsPlainPcm(f) && f.wBitsPerSample == 16 && f.nChannels == channels && f.nSamplesPerSec == rate;
}

// Decoding changes neither channels nor rate and yields 16-bit PCM, so a restriction can only
// agree or refuse. On refusal out is left alone.
bool SuggestDecoded(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) {
    if ((r.flags & ACM_FORMATSUGGESTF_WFORMATTAG) && r.tag != WAVE_FORMAT_PCM) return false;
    if ((r.flags & ACM_FORMATSUGGESTF_NCHANNELS) && r.channels != src.nChannels) return false;
    if ((r.flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && r.rate != src.nSamplesPerSec) return false;
    if ((r.flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && r.bits != 16) return false;
    out = PcmFormat(16, src.nChannels, src.nSamplesPerSec);
    return true;
}

// Puts the sample in the top bytes of the result, so all widths share one scale: 16-bit 0x4000 and
// 24-bit 0x400000 both read as 0x40000000.
std::int32_t ReadIntSample(const std::uint8_t* p, unsigned bytes) {
    std::uint32_t u = 0;
    switch (bytes) {
        // 8-bit PCM is unsigned around 128; flipping the top bit makes it signed, so 0x80 reads as
        // 0.
        case 1: u = static_cast<std::uint32_t>(p[0] ^ 0x80) << 24; break;
        case 2: u = (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 24); break;
        case 3:
            u = (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
                (static_cast<std::uint32_t>(p[2]) << 24);
            break;
        default: u = GetLEU32(p); break;
    }
    return static_cast<std::int32_t>(u);
}

namespace {
// Expects v to be in range for the width already, since higher bits are simply dropped. One byte
// is stored with the 128 offset, wider samples low byte first.
void StoreInt(std::uint8_t* p, unsigned bytes, std::int64_t v) {
    if (bytes == 1) {
        p[0] = static_cast<std::uint8_t>(v + 128);
        return;
    }
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
}
}  // namespace

// Narrowing rounds to the nearest value and a tie to the even one, as IEEE
// arithmetic does: ties up would add a bias of its own (a tie is 1 sample in
// 256 from 24 bits) and round +x.5 and -x.5 apart. Integer and float
// samples meet the same rule, so a file's container cannot change the result.
namespace {
// With shift 8, 384 is 1.5 and goes to 2, 640 is 2.5 and also goes to 2, and -384 goes to -2. The
// floor keeps rest at zero or above for negative values too. shift must be at least 1.
std::int64_t RoundHalfEven(std::int64_t v, unsigned shift) {
    const std::int64_t q = v >> shift;  // floor
    const std::int64_t rest = v - (q << shift);
    const std::int64_t half = std::int64_t{1} << (shift - 1);
    return rest > half || (rest == half && (q & 1)) ? q + 1 : q;
}
double RoundHalfEven(double v) {
    const double q = std::floor(v);
    const double rest = v - q;
    return rest > 0.5 || (rest == 0.5 && std::fmod(q, 2.0) != 0) ? q + 1 : q;
}
}  // namespace

void WriteIntSample(std::uint8_t* p, unsigned bytes, std::int32_t v) {
    // Full width needs no rounding, and a shift of 0 would break RoundHalfEven.
    if (bytes >= 4) {
        StoreInt(p, 4, v);
        return;
    }
    const unsigned shift = 32 - 8 * bytes;
    // Rounding up can pass the top: 0x7FFFFFFF to 16 bits gives 32768, cut to 32767. The lowest
    // value lands exactly on -32768, so no lower limit is needed.
    const std::int64_t hi = (std::int64_t{1} << (8 * bytes - 1)) - 1;
    StoreInt(p, bytes, std::min(RoundHalfEven(v, shift), hi));
}

void WriteFloatSample(std::uint8_t* p, unsigned bytes, double v) {
    const double full = std::ldexp(1.0, static_cast<int>(8 * bytes - 1));
    double s = v * full;
    if (!(s == s)) s = 0;  // NaN
    // In 16 bits 1.0 becomes 32768 and is cut to 32767, while -1.0 fits. Clamping before the cast
    // also covers infinities.
    s = std::clamp(RoundHalfEven(s), -full, full - 1);
    StoreInt(p, bytes, static_cast<std::int64_t>(s));
}

// ---- BlockCodec

bool BlockCodec::FinishPartial(const std::uint8_t* in, std::size_t len, std::uint8_t* dst, std::size_t room,
                               std::size_t& made) {
    const std::size_t o = PartialOutput(len);
    // On failure nothing has been written or taken, so the caller can try again with more room. A
    // leftover too short to decode succeeds with made = 0 and is dropped.
    if (o > room) return false;
    if (o) DecodePartial(in, len, dst);
    made = o;
    return true;
}

ConvertResult BlockCodec::Convert(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t dstLen,
                                  DWORD flags) {
    if (flags & ACM_STREAMCONVERTF_START) Reset();
    const bool end = flags & ACM_STREAMCONVERTF_END;
    const bool align = flags & ACM_STREAMCONVERTF_BLOCKALIGN;
    ConvertResult r;
    if (!carry_.empty()) {
        // First completes the block kept from an earlier call; its bytes come before anything in
        // src.
        const std::size_t take = std::min(in_ - carry_.size(), srcLen);
        if (carry_.size() + take == in_) {
            // Checked before carry_ grows, so the call reports nothing used and the same input can
            // be given again.
            if (dstLen < out_) return r;
            carry_.insert(carry_.end(), src, src + take);
            DecodeBlocks(carry_.data(), 1, dst);
            carry_.clear();
            r = {take, out_};
        } else if (end) {
            // Works on a copy, so carry_ is unchanged if the output does not fit.
            std::vector<std::uint8_t> last(carry_);
            last.insert(last.end(), src, src + take);
            std::size_t made = 0;
            if (!FinishPartial(last.data(), last.size(), dst, dstLen, made)) return r;
            carry_.clear();
            return {take, made};
        } else {
            carry_.insert(carry_.end(), src, src + take);
            return {take, 0};
        }
    }
    const std::size_t left = srcLen - r.srcUsed;
    const std::size_t blocks = left / in_;
    // Limited by input and by room. With blocks of 256 in and 1010 out, 1000 source bytes and 2500
    // of room give min(3, 2) = 2 blocks: 512 used, 2020 made.
    const std::size_t n = std::min(blocks, (dstLen - r.dstUsed) / out_);
    if (n) DecodeBlocks(src + r.srcUsed, n, dst + r.dstUsed);
    r.srcUsed += n * in_;
    r.dstUsed += n * out_;
    // The tail is touched only once the whole blocks before it are done; otherwise it would
    // overtake them.
    if (n == blocks && r.srcUsed < srcLen) {
        if (end) {
            std::size_t made = 0;
            if (FinishPartial(src + r.srcUsed, srcLen - r.srcUsed, dst + r.dstUsed, dstLen - r.dstUsed, made)) {
                r.srcUsed = srcLen;
                r.dstUsed += made;
            }
        } else if (!align) {
            carry_.assign(src + r.srcUsed, src + srcLen);
            r.srcUsed = srcLen;
        }
    }
    return r;
}

// With in_ = 256, 1 byte gives 511 / 256 = 1 block and 2 bytes give 2: one completed from the kept
// part, one partial.
std::size_t BlockCodec::DestinationSize(std::size_t srcBytes) const {
    // A kept partial block may complete one more block than the source alone.
    return (srcBytes + in_ - 1 + in_ - 1) / in_ * out_;
}

std::size_t BlockCodec::SourceSize(std::size_t dstBytes) const { return dstBytes / out_ * in_; }

void BlockCodec::Reset() {
    carry_.clear();
    ResetState();
}

// ---- FifoCodec

ConvertResult FifoCodec::Convert(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t dstLen,
                                 DWORD flags) {
    if (flags & ACM_STREAMCONVERTF_START) Reset();
    const bool end = flags & ACM_STREAMCONVERTF_END;
    const bool align = flags & ACM_STREAMCONVERTF_BLOCKALIGN;
    std::size_t used = 0;
    if (!carry_.empty()) {
        used = std::min(in_ - carry_.size(), srcLen);
        // Taken in whatever the room in dst, because the output waits in the queue.
        carry_.insert(carry_.end(), src, src + used);
        if (carry_.size() == in_) {
            Feed(carry_.data(), in_);
            carry_.clear();
        }
    }
    if (carry_.empty()) {
        const std::size_t whole = used + (srcLen - used) / in_ * in_;
        // Stops feeding once the queue can fill dst, which keeps the queue short and leaves the
        // remaining input with the caller.
        while (used < whole && Pending() < dstLen) {
            const std::size_t n = std::min(chunk_, whole - used);
            Feed(src + used, n);
            used += n;
        }
        if (used == whole && whole < srcLen) {
            if (end) {
                used = srcLen;  // a partial frame at the very end holds nothing
            } else if (!align) {
                carry_.assign(src + used, src + srcLen);
                used = srcLen;
            }
        }
    }
    // Draining waits until the input is used up; with a small dst that may take further calls with
    // END. A partial frame still in carry_ is dropped.
    if (end && used == srcLen) {
        carry_.clear();
        Drain();
    }
    // Hands out whole output frames: with 10 bytes of room and 4-byte frames, at most 8.
    const std::size_t n = std::min(Pending(), dstLen - dstLen % outFrame_);
    if (n) std::memcpy(dst, queue_.data() + head_, n);
    head_ += n;
    if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
    }
    return {used, n};
}

// Allows for up to in_ - 1 bytes already kept in carry_, then rounds up to a whole output frame.
std::size_t FifoCodec::DestinationSize(std::size_t srcBytes) const {
    const std::size_t n = MaxOutput(srcBytes + in_ - 1);
    return (n + outFrame_ - 1) / outFrame_ * outFrame_;
}

std::size_t FifoCodec::SourceSize(std::size_t dstBytes) const {
    // The largest whole number of source blocks whose output bound fits.
    std::size_t lo = 0, hi = 0xFFFFFFFFu / in_;
    // Binary search that relies on DestinationSize not falling as input grows. The + 1 rounds mid
    // up, so lo = 3, hi = 4 tests 4 and the loop ends. The result is 0 if not even one block fits.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (DestinationSize(mid * in_) <= dstBytes)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo * in_;
}

void FifoCodec::Reset() {
    carry_.clear();
    queue_.clear();
    head_ = 0;
    ResetState();
}

// Gives a subclass n bytes at the queue's end to write into; Commit then keeps the part really
// filled. The pointer holds until the queue next changes.
std::uint8_t* FifoCodec::Reserve(std::size_t n) {
    // Drops bytes already read once they make up half the queue, so the move is not paid for on
    // each call.
    if (head_ > 0 && head_ >= queue_.size() / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    reserveAt_ = queue_.size();
    queue_.resize(reserveAt_ + n);
    return queue_.data() + reserveAt_;
}

// n must not exceed the reserved size, or the queue would gain zero bytes that were never written.
void FifoCodec::Commit(std::size_t n) { queue_.resize(reserveAt_ + n); }

}  // namespace vac::acm
