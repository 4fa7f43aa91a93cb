// vlfhgenc.dll: a byte-stream MP3 encoder over libmp3lame.
#include "vlfhgenc/FhgEnc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/InfoFrame.h"
#include "common/LameSetup.h"
#include "encoders/BeConfig.h"

namespace vac::plugin {
namespace {

// Turns 16-bit PCM arriving in pieces of any size into an MP3 byte stream, behind handles the
// caller holds. Calls that configure or encode find their encoder in a shared table, then work
// under that encoder's own lock. Settings are only collected until the first encode call, which
// opens libmp3lame with them and freezes them. Input then passes a carry for split sample frames,
// is encoded in slices, and waits in a queue that fills the caller's output space. A call without
// input flushes the encoder; the header frame can be fetched once the queue is drained.
constexpr std::size_t kSliceFrames = 4608;  // sample frames per libmp3lame call
constexpr std::uint32_t kVbrSteps = FHG_VBR_QUALITY_MAX + 1;

// One stream's whole state. It moves from configurable to started to ended, and failed is final.
// Calls hold it by shared_ptr, so it outlives an EncClose made while another call is still working
// on it.
struct Encoder {
    std::mutex m;
    int inRate = 44100;
    int inChannels = 2;
    int quality = 5;
    std::uint32_t outRate = 44100;
    std::uint32_t outChannels = 2;
    std::uint32_t outBps = 128000;
    bool formatValid = true;
    bool infoFrame = false;  // the stream starts with a frame kept for the Info/Xing header
    std::optional<TInfoFrame> own;  // that frame, where libmp3lame keeps none
    FHG_ENC_CONFIG exposed{};  // what the caller may write into
    FHG_ENC_CONFIG applied{};  // what the stream will use

    lame_t gfp = nullptr;
    bool started = false;
    bool ended = false;
    bool failed = false;
    // Four bytes hold the largest sample frame, two channels of two bytes; `carried` stays below
    // FrameBytes() between calls.
    std::uint8_t carry[4] = {};  // the start of an incomplete sample frame
    std::size_t carried = 0;
    std::vector<short> left, right;
    std::vector<std::uint8_t> mp3;      // scratch for one libmp3lame call
    std::vector<std::uint8_t> pending;  // encoded, not yet handed out
    // Bytes of `pending` before this position are already with the caller. HandOut resets both
    // when the queue runs dry, so pending.empty() means that everything was handed out.
    std::size_t pendingPos = 0;

    ~Encoder() {
        if (gfp) lame_close(gfp);
    }
    // Counts input channels, not output ones: 2 bytes for mono, 4 for stereo.
    std::size_t FrameBytes() const { return 2 * static_cast<std::size_t>(inChannels); }
};

class EncoderTable {
public:
    void* Add(std::shared_ptr<Encoder> e) {
        std::lock_guard lock(m_);
        // Handles are never reused, so a stale one is refused rather than
        // reaching a newer encoder.
        const std::uintptr_t h = ++next_;
        encoders_[h] = std::move(e);
        return reinterpret_cast<void*>(h);
    }
    // Returns a counted reference, so the table lock is held only for the lookup and not while the
    // caller encodes.
    std::shared_ptr<Encoder> Find(void* handle) {
        std::lock_guard lock(m_);
        auto it = encoders_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == encoders_.end() ? nullptr : it->second;
    }
    // Closes libmp3lame through the encoder's destructor, either here or, if another call still
    // holds a reference, when that call ends.
    bool Remove(void* handle) {
        std::shared_ptr<Encoder> gone;  // released outside the lock
        std::lock_guard lock(m_);
        auto it = encoders_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == encoders_.end()) return false;
        gone = std::move(it->second);
        encoders_.erase(it);
        return true;
    }

private:
    std::mutex m_;
    std::map<std::uintptr_t, std::shared_ptr<Encoder>> encoders_;
    // Incremented before use, so the first handle is 1 and a null handle never matches an entry.
    std::uintptr_t next_ = 0;
};

EncoderTable& Encoders() {
    static EncoderTable t;
    return t;
}

int VbrQuality(std::uint32_t setting) {
    // Signed arithmetic, because settings above 100 would wrap as unsigned. 85 gives 15 / 10 = 1,
    // 5 gives 95 / 10 = 9, and 150 gives -5, which is clamped to 0.
    const long long q = (100 - static_cast<long long>(setting)) / 10;
    return static_cast<int>(std::clamp(q, 0LL, static_cast<long long>(FHG_VBR_QUALITY_MAX)));
}

// Opens libmp3lame from the collected settings. The refusals leave `started` false and do not mark
// the encoder failed, so the caller may set another format and encode again.
std::int32_t Start(Encoder& e) {
    const FHG_ENC_CONFIG& c = e.applied;
    if (!e.formatValid) return FHG_ERR_FORMAT;
    LameSettings s;
    s.inRate = e.inRate;
    s.outRate = static_cast<int>(e.outRate);
    s.channels = static_cast<int>(e.outChannels);
    s.mode = e.outChannels == 1 ? MONO : (c.allowMidSide ? JOINT_STEREO : STEREO);
    s.quality = e.quality;
    s.crc = c.crc != 0;
    s.privateBit = c.privateBit != 0;
    s.copyright = c.copyright != 0;
    s.original = c.original != 0;
    s.vbrTag = e.infoFrame;
    s.vbr = c.vbr != 0;
    if (s.vbr) {
        s.vbrQuality = VbrQuality(c.vbr);
    } else {
        // Rounds to the nearest kbit/s, so 127600 becomes 128. The rate is checked here rather
        // than in EncSetOutputFormat because VBR does not use it.
        const std::uint32_t kbps = (e.outBps + 500) / 1000;
        if (!IsBitrateForRate(kbps, e.outRate)) return FHG_ERR_FORMAT;
        s.bitrateKbps = static_cast<int>(kbps);
    }
    e.gfp = OpenLame(s);
    if (!e.gfp) return FHG_ERR_FORMAT;
    if (TInfoFrame::Needed(s)) e.own.emplace(s);
    e.left.resize(kSliceFrames);
    e.right.resize(kSliceFrames);
    e.mp3.resize(WorstCaseMp3Bytes(kSliceFrames, s.inRate, s.outRate));
    // Set last, once the buffers exist; from here on the setters answer FHG_ERR_STARTED.
    e.started = true;
    return 0;
}

// Puts the sample together byte by byte, so the input needs no alignment. The cast restores the
// sign: FF FF is 65535 and becomes -1.
std::int16_t Sample(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// Queues the n bytes that one libmp3lame call left in `mp3`; n must not be negative. With an own
// header frame, Take is shown each chunk first, and any front bytes it yields must enter the queue
// ahead of that chunk, since the kept frame opens the stream.
void Append(Encoder& e, int n) {
    if (e.own && e.own->Front() > 0 && n > 0) {
        std::vector<std::uint8_t> front(e.own->Front());
        if (e.own->Take(e.mp3.data(), static_cast<std::size_t>(n), front.data()) > 0)
            e.pending.insert(e.pending.end(), front.begin(), front.end());
    } else if (e.own) {
        e.own->Take(e.mp3.data(), static_cast<std::size_t>(n), nullptr);
    }
    e.pending.insert(e.pending.end(), e.mp3.begin(), e.mp3.begin() + n);
}

// Encodes whole sample frames; `bytes` is a multiple of the frame size.
std::int32_t EncodeFrames(Encoder& e, const std::uint8_t* in, std::size_t bytes) {
    const std::size_t frameBytes = e.FrameBytes();
    std::size_t frames = bytes / frameBytes;
    while (frames > 0) {
        // The scratch buffers are sized for one slice, so longer input is split: 10000 frames go
        // in as 4608, 4608 and 784.
        const std::size_t n = std::min(frames, kSliceFrames);
        for (std::size_t i = 0; i < n; ++i, in += frameBytes) {
            const int l = Sample(in);
            const int r = e.inChannels == 2 ? Sample(in + 2) : l;
            if (e.outChannels == 1) {
                // The sum is formed in int, so two samples of 32767 give 65534 / 2 = 32767 without
                // overflow.
                e.left[i] = static_cast<short>((l + r) / 2);
            } else {
                e.left[i] = static_cast<short>(l);
                e.right[i] = static_cast<short>(r);
            }
        }
        const int got = lame_encode_buffer(e.gfp, e.left.data(), e.outChannels == 2 ? e.right.data() : nullptr,
                                           static_cast<int>(n), e.mp3.data(), static_cast<int>(e.mp3.size()));
        // Zero is no error: libmp3lame holds samples back until it has enough for a frame.
        if (got < 0) return FHG_ERR_ENCODE;
        Append(e, got);
        frames -= n;
    }
    return 0;
}

// Encodes every whole sample frame and keeps the rest for the next call. For stereo with 3 bytes
// carried and 6 arriving, 1 byte completes the old frame, 4 are encoded directly and 1 is carried.
std::int32_t TakeInput(Encoder& e, const std::uint8_t* in, std::size_t bytes) {
    const std::size_t frameBytes = e.FrameBytes();
    if (e.carried > 0) {
        const std::size_t n = std::min(frameBytes - e.carried, bytes);
        std::memcpy(e.carry + e.carried, in, n);
        e.carried += n;
        in += n;
        bytes -= n;
        // The input was too short to complete the frame, so all of it now sits in the carry.
        if (e.carried < frameBytes) return 0;
        e.carried = 0;
        if (const std::int32_t r = EncodeFrames(e, e.carry, frameBytes); r < 0) return r;
    }
    const std::size_t whole = bytes - bytes % frameBytes;
    if (const std::int32_t r = EncodeFrames(e, in, whole); r < 0) return r;
    e.carried = bytes - whole;
    std::memcpy(e.carry, in + whole, e.carried);
    return 0;
}

std::int32_t Flush(Encoder& e) {
    e.carried = 0;  // half a sample frame cannot be encoded
    const int got = lame_encode_flush(e.gfp, e.mp3.data(), static_cast<int>(e.mp3.size()));
    if (got < 0) return FHG_ERR_ENCODE;
    Append(e, got);
    // Later calls without input skip the flush and only drain the queue.
    e.ended = true;
    return 0;
}

// Copies what fits and returns the count. With 1000 bytes pending and space for 400, successive
// calls return 400, 400, 200 and then 0.
std::int32_t HandOut(Encoder& e, std::uint8_t* out, std::uint32_t space) {
    const std::size_t left = e.pending.size() - e.pendingPos;
    // The result is an int32_t, in which negative values mean errors, so one call never hands out
    // more than INT32_MAX bytes.
    const std::size_t n = std::min<std::size_t>({left, space, static_cast<std::size_t>(INT32_MAX)});
    if (n > 0) std::memcpy(out, e.pending.data() + e.pendingPos, n);
    e.pendingPos += n;
    if (e.pendingPos == e.pending.size()) {
        e.pending.clear();
        e.pendingPos = 0;
    }
    return static_cast<std::int32_t>(n);
}

std::int32_t Encode(Encoder& e, const std::uint8_t* input, std::uint32_t inputBytes, std::uint8_t* output,
                    std::uint32_t outputSpace) {
    if (e.failed) return FHG_ERR_ENCODE;
    // Refused without marking the encoder failed, so the caller can still collect the final bytes.
    if (inputBytes > 0 && e.ended) return FHG_ERR_ENDED;
    if (!e.started) {
        if (const std::int32_t r = Start(e); r < 0) return r;
    }
    std::int32_t r = 0;
    if (inputBytes > 0)
        r = TakeInput(e, input, inputBytes);
    else if (!e.ended)
        r = Flush(e);
    if (r < 0) {
        e.failed = true;  // libmp3lame's state is unknown now
        return r;
    }
    return HandOut(e, output, outputSpace);
}

// A null `out` asks for the full count; otherwise the list is cut to maxCount. Room for 4 of the
// VBR values gets 100, 90, 80, 70 and the result 4.
std::int32_t FillTable(std::uint32_t* out, std::uint32_t maxCount, const std::uint32_t* values, std::uint32_t count) {
    if (!out) return static_cast<std::int32_t>(count);
    const std::uint32_t n = std::min(maxCount, count);
    std::copy(values, values + n, out);
    return static_cast<std::int32_t>(n);
}

}  // namespace
}  // namespace vac::plugin

using namespace vac::plugin;

VAC_PLUGIN_EXPORT void* EncOpen(std::uint32_t inputRate, std::uint32_t inputChannels, std::uint32_t quality) {
    static constexpr int kQuality[] = {7, 5, 2};
    if (inputRate < kMinInputRate || inputRate > kMaxInputRate || inputChannels < 1 || inputChannels > 2 ||
        quality > 2)
        return nullptr;
    try {
        auto e = std::make_shared<Encoder>();
        e->inRate = static_cast<int>(inputRate);
        e->inChannels = static_cast<int>(inputChannels);
        e->quality = kQuality[quality];
        const auto rates = OutputRates();
        // Starts from the lowest rate, for input below all of them. The rates ascend, so the loop
        // ends on the highest one not above the input: 47000 Hz gives 44100.
        e->outRate = rates.front();
        for (std::uint32_t r : rates)
            if (r <= inputRate) e->outRate = r;
        e->outChannels = inputChannels;
        e->outBps = e->outRate >= 16000 ? 128000 : 64000;
        e->applied.allowMidSide = -1;
        e->applied.allowDownmix = -1;
        e->applied.original = -1;
        // The caller sees the real defaults from the start; `vbr` is still 0, which means constant
        // bit rate.
        e->exposed = e->applied;
        return Encoders().Add(std::move(e));
    } catch (...) {
        return nullptr;
    }
}

// Points into the encoder, so the pointer must not be used after EncClose. Edits made through it
// count only once they are passed to EncSetConfiguration.
VAC_PLUGIN_EXPORT void* EncGetCurrentConfiguration(void* handle) {
    auto e = Encoders().Find(handle);
    return e ? &e->exposed : nullptr;
}

// `format` points at three values: sample rate, channel count and bits per second.
VAC_PLUGIN_EXPORT std::int32_t EncSetOutputFormat(void* handle, const std::uint32_t* format) {
    auto e = Encoders().Find(handle);
    if (!e) return FHG_ERR_HANDLE;
    if (!format) return FHG_ERR_ARGUMENT;
    std::lock_guard lock(e->m);
    if (e->started) return FHG_ERR_STARTED;
    // Kept even when unusable, so the stream fails instead of quietly
    // encoding the previous format.
    e->outRate = format[0];
    e->outChannels = format[1];
    e->outBps = format[2];
    e->formatValid = IsOutputRate(e->outRate) && (e->outChannels == 1 || e->outChannels == 2);
    return e->formatValid ? 0 : FHG_ERR_FORMAT;
}

VAC_PLUGIN_EXPORT std::int32_t EncSetConfiguration(void* handle, const void* config) {
    auto e = Encoders().Find(handle);
    if (!e) return FHG_ERR_HANDLE;
    if (!config) return FHG_ERR_ARGUMENT;
    std::lock_guard lock(e->m);
    FHG_ENC_CONFIG c;
    std::memcpy(&c, config, sizeof c);  // `config` may be our own copy
    // A refused change leaves the visible configuration telling the truth.
    if (e->started || c.paddingMode > 2) {
        e->exposed = e->applied;
        // A started stream is reported first, even if the padding mode is out of range as well.
        return e->started ? FHG_ERR_STARTED : FHG_ERR_ARGUMENT;
    }
    e->applied = c;
    e->exposed = c;
    return 0;
}

VAC_PLUGIN_EXPORT std::int32_t EncEncode(void* handle, const std::uint8_t* input, std::uint32_t inputBytes,
                                         std::uint32_t* consumed, std::uint8_t* output, std::uint32_t outputSpace,
                                         const std::uint8_t* /*ancillary*/, std::uint32_t* /*ancillaryRemaining*/) {
    auto e = Encoders().Find(handle);
    if (!e) return FHG_ERR_HANDLE;
    if (!consumed) return FHG_ERR_ARGUMENT;
    *consumed = 0;
    // A null pointer is accepted where its count is 0, as when ending the stream or only feeding
    // input.
    if ((inputBytes > 0 && !input) || (outputSpace > 0 && !output)) return FHG_ERR_ARGUMENT;
    std::lock_guard lock(e->m);
    try {
        const std::int32_t r = Encode(*e, input, inputBytes, output, outputSpace);
        // Input is taken whole or not at all: on an error the count stays 0, although part of it
        // may already have reached libmp3lame.
        if (r >= 0) *consumed = inputBytes;
        return r;
    } catch (...) {
        // An exception may have struck halfway through a chunk, so the stream cannot go on; later
        // calls return FHG_ERR_ENCODE.
        e->failed = true;
        return FHG_ERR_MEMORY;
    }
}

VAC_PLUGIN_EXPORT std::int32_t EncClose(void* handle) { return Encoders().Remove(handle) ? 0 : FHG_ERR_HANDLE; }

VAC_PLUGIN_EXPORT std::int32_t EncSetInfoFrame(void* handle, std::int32_t on) {
    auto e = Encoders().Find(handle);
    if (!e) return FHG_ERR_HANDLE;
    std::lock_guard lock(e->m);
    // Start passes this choice to libmp3lame when opening it, so it cannot change afterwards.
    if (e->started) return FHG_ERR_STARTED;
    e->infoFrame = on != 0;
    return 0;
}

VAC_PLUGIN_EXPORT std::int32_t EncGetInfoFrame(void* handle, std::uint8_t* out, std::uint32_t space) {
    auto e = Encoders().Find(handle);
    if (!e) return FHG_ERR_HANDLE;
    std::lock_guard lock(e->m);
    if (e->failed) return FHG_ERR_ENCODE;
    if (!e->infoFrame) return 0;
    // The frame counts every frame and byte, so it exists only once all were handed out.
    if (!e->ended || !e->pending.empty()) return FHG_ERR_NOT_ENDED;
    if (e->own) {
        const std::vector<std::uint8_t> frame = e->own->Frame(e->gfp);
        if (!out) return static_cast<std::int32_t>(frame.size());
        if (space < frame.size()) return FHG_ERR_ARGUMENT;
        std::copy(frame.begin(), frame.end(), out);
        return static_cast<std::int32_t>(frame.size());
    }
    // With no buffer, libmp3lame only reports the size it needs, or 0 if it has no such frame.
    const std::size_t size = lame_get_lametag_frame(e->gfp, nullptr, 0);
    if (size == 0) return 0;
    if (size > static_cast<std::size_t>(INT32_MAX)) return FHG_ERR_ENCODE;
    if (!out) return static_cast<std::int32_t>(size);
    if (space < size) return FHG_ERR_ARGUMENT;
    if (lame_get_lametag_frame(e->gfp, out, space) != size) return FHG_ERR_ENCODE;
    return static_cast<std::int32_t>(size);
}

VAC_PLUGIN_EXPORT std::int32_t EncGetSupportedFormatList(std::uint32_t* rates, std::uint32_t maxCount) {
    const auto all = OutputRates();
    return FillTable(rates, maxCount, all.data(), static_cast<std::uint32_t>(all.size()));
}

VAC_PLUGIN_EXPORT std::int32_t EncGetVBRIndexTable(std::uint32_t* table, std::uint32_t maxCount) {
    std::uint32_t values[kVbrSteps];
    // The inverse of VbrQuality: entry 3 is 70, and (100 - 70) / 10 is 3 again. The last entry is
    // 10 rather than 0, because 0 selects constant bit rate.
    for (std::uint32_t i = 0; i < kVbrSteps; ++i) values[i] = 100 - 10 * i;
    return FillTable(table, maxCount, values, kVbrSteps);
}
