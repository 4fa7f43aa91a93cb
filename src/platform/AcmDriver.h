#pragma once
// Inside the ACM: the codec drivers and the pieces they share. Not for use
// outside the Acm*.cpp files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Acm.h"

namespace vac::acm {

// Limits on what any driver accepts; records beyond them are refused.
constexpr unsigned kMaxChannels = 8;
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 768000;

struct ConvertResult {
    std::size_t srcUsed = 0;
    std::size_t dstUsed = 0;
};

// One open stream's conversion state.
class Codec {
public:
    virtual ~Codec() = default;
    // `flags` are the ACM_STREAMCONVERTF_ flags. Never writes past dst + dstLen.
    virtual ConvertResult Convert(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t dstLen,
                                  DWORD flags) = 0;
    // Destination bytes that always hold the output of srcBytes (0: none).
    virtual std::size_t DestinationSize(std::size_t srcBytes) const = 0;
    // Source bytes whose output always fits in dstBytes (0: none).
    virtual std::size_t SourceSize(std::size_t dstBytes) const = 0;
    // Back to the state right after the open.
    virtual void Reset() = 0;
};

// The destination fields a suggestion must keep.
struct Restriction {
    DWORD flags = 0;
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

class Driver {
public:
    virtual ~Driver() = default;
    // Whether this driver converts from `tag` (for the missing-driver scope).
    virtual bool HandlesTag(std::uint16_t tag) const = 0;
    // A PCM destination for `src` meeting `r`; false when the driver cannot.
    virtual bool Suggest(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out) const = 0;
    virtual bool Supports(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) const = 0;
    // Only called when Supports() holds.
    virtual std::unique_ptr<Codec> Open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst, bool highQuality) const = 0;
};

const Driver& PcmDriver();
const Driver& G711Driver();
const Driver& ImaAdpcmDriver();
const Driver& MsAdpcmDriver();
const Driver& GsmDriver();
const Driver& MpegDriver();
const Driver& FloatDriver();

// ---- format records

bool RateInRange(std::uint32_t rate);
// Integer PCM of 8, 16, 24 or 32 bits with a consistent block align.
bool IsPlainPcm(const WAVEFORMATEX& f);
// The 16-bit PCM record a decoder produces for these channels and rate.
bool IsPcm16(const WAVEFORMATEX& f, unsigned channels, std::uint32_t rate);
// The suggestion of a decoder: 16-bit PCM at the source's rate and channels.
bool SuggestDecoded(const WAVEFORMATEX& src, const Restriction& r, WAVEFORMATEX& out);
// The format-specific bytes behind a record (cbSize of them).
inline const std::uint8_t* Extra(const WAVEFORMATEX& f) {
    return reinterpret_cast<const std::uint8_t*>(&f) + sizeof(WAVEFORMATEX);
}

// ---- samples (little-endian)

inline std::int16_t GetLE16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline std::uint16_t GetLEU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLEU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutLE16(std::uint8_t* p, std::int32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::int16_t Clamp16(std::int64_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
// An integer PCM sample of `bytes` bytes, scaled to the full 32-bit range.
std::int32_t ReadIntSample(const std::uint8_t* p, unsigned bytes);
// A full-range 32-bit sample written as `bytes` bytes, rounded and saturated.
void WriteIntSample(std::uint8_t* p, unsigned bytes, std::int32_t v);
// A float sample (nominal range -1..1) written as `bytes` bytes of integer PCM.
void WriteFloatSample(std::uint8_t* p, unsigned bytes, double v);

// ---- codec bases

// A codec over fixed source blocks, each giving a fixed amount of output.
// Takes care of the block rules of acmStreamConvert; without BLOCKALIGN a
// trailing partial block is kept and completed by the next call.
class BlockCodec : public Codec {
public:
    BlockCodec(std::size_t inBlock, std::size_t outBlock) : in_(inBlock), out_(outBlock) {}
    ConvertResult Convert(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t dstLen,
                          DWORD flags) final;
    std::size_t DestinationSize(std::size_t srcBytes) const override;
    std::size_t SourceSize(std::size_t dstBytes) const override;
    void Reset() final;

protected:
    virtual void DecodeBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out) = 0;
    // Output bytes of a last block of `len` (< block) bytes; 0 when it holds nothing.
    virtual std::size_t PartialOutput(std::size_t /*len*/) const { return 0; }
    virtual void DecodePartial(const std::uint8_t* /*in*/, std::size_t /*len*/, std::uint8_t* /*out*/) {}
    virtual void ResetState() {}

private:
    // Converts a last block of len bytes if its output fits; false if not.
    bool FinishPartial(const std::uint8_t* in, std::size_t len, std::uint8_t* dst, std::size_t room,
                       std::size_t& made);

    std::size_t in_;
    std::size_t out_;
    std::vector<std::uint8_t> carry_;
};

// A streaming codec whose output does not follow source blocks (resampling,
// MPEG). Output goes into a queue that each call empties into the
// destination as far as it fits; source is taken only while the queue holds
// less than the destination can take, so the queue stays bounded.
class FifoCodec : public Codec {
public:
    FifoCodec(std::size_t inBlock, std::size_t outFrame, std::size_t chunk)
        : in_(inBlock), outFrame_(outFrame), chunk_(chunk - chunk % inBlock) {}
    ConvertResult Convert(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t dstLen,
                          DWORD flags) final;
    std::size_t DestinationSize(std::size_t srcBytes) const final;
    std::size_t SourceSize(std::size_t dstBytes) const final;
    void Reset() final;

protected:
    // Output bytes that `srcBytes` of source (with what is pending) can give at most.
    virtual std::size_t MaxOutput(std::size_t srcBytes) const = 0;
    // Takes `len` bytes, a multiple of the source block.
    virtual void Feed(const std::uint8_t* in, std::size_t len) = 0;
    // End of the source: queue everything still pending.
    virtual void Drain() = 0;
    virtual void ResetState() = 0;
    // Room for n more output bytes at the end of the queue; Commit(k) keeps k of them.
    std::uint8_t* Reserve(std::size_t n);
    void Commit(std::size_t n);
    std::size_t OutFrame() const { return outFrame_; }

private:
    std::size_t Pending() const { return queue_.size() - head_; }

    std::size_t in_;
    std::size_t outFrame_;
    std::size_t chunk_;
    std::vector<std::uint8_t> carry_;
    std::vector<std::uint8_t> queue_;
    std::size_t head_ = 0;
    std::size_t reserveAt_ = 0;
};

}  // namespace vac::acm
