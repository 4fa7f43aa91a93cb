// lame_enc.dll: BE_CONFIG streams over libmp3lame.
#include "lame_enc/LameEnc.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <algorithm>
#include <optional>
#include <vector>

#include "common/InfoFrame.h"
#include "common/LameSetup.h"
#include "lame_enc/TagFrameFile.h"

namespace vac::plugin {
namespace {

constexpr std::uint32_t kVersionMajor = 1;
constexpr std::uint32_t kVersionMinor = 0;
constexpr std::size_t kMaxStreams = 1024;
// Ample for a Layer III frame, which is at most 1441 bytes at the standard bit rates.
constexpr std::size_t kMaxTagFrame = 4096;

// One encoder with its buffers. The mutex is held through each encode, flush and header call,
// since a libmp3lame handle must not be used by two threads at once. The sizes and flags set in
// beInitStream do not change afterwards; finished goes from false to true once.
struct Stream {
    std::mutex m;
    lame_t gfp = nullptr;
    int channels = 2;
    std::uint32_t chunkSamples = 0;
    std::uint32_t outBufferSize = 0;
    bool vbrTag = false;
    std::optional<TInfoFrame> own;  // the header frame where libmp3lame keeps none
    bool finished = false;
    std::vector<short> left, right;

    ~Stream() {
        if (gfp) lame_close(gfp);
    }
};

// Maps handles to streams. Its mutex covers only the lookup, so a long encode on one stream does
// not hold up the others. Callers get a shared_ptr, which keeps a stream alive even if another
// thread closes it meanwhile.
class StreamTable {
public:
    // 0 when the table is full.
    std::uint32_t Add(std::shared_ptr<Stream> s) {
        std::lock_guard lock(m_);
        if (streams_.size() >= kMaxStreams) return 0;
        // Skips 0, which means failure, and handles still in use after the counter wraps. Counting
        // on instead of reusing freed numbers keeps a stale handle from soon naming a new stream.
        do {
            ++next_;
        } while (next_ == 0 || streams_.count(next_));
        streams_[next_] = std::move(s);
        return next_;
    }
    std::shared_ptr<Stream> Find(std::uint32_t id) {
        std::lock_guard lock(m_);
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second;
    }
    bool Remove(std::uint32_t id) {
        std::shared_ptr<Stream> gone;  // released outside the lock
        std::lock_guard lock(m_);
        auto it = streams_.find(id);
        if (it == streams_.end()) return false;
        gone = std::move(it->second);
        streams_.erase(it);
        // Otherwise the number could name an unrelated stream once the counter wraps. Since 0 is
        // never a handle, LastTagged then finds nothing.
        if (lastTagged_ == id) lastTagged_ = 0;
        return true;
    }
    void SetLastTagged(std::uint32_t id) {
        std::lock_guard lock(m_);
        lastTagged_ = id;
    }
    std::shared_ptr<Stream> LastTagged() {
        std::lock_guard lock(m_);
        auto it = streams_.find(lastTagged_);
        return it == streams_.end() ? nullptr : it->second;
    }

private:
    std::mutex m_;
    std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
    std::uint32_t next_ = 0;
    std::uint32_t lastTagged_ = 0;
};

// libmp3lame's bytes of one call, written at `out` with `encode(at, room)`;
// the stream's own header frame goes in front of its first bytes.
template <typename Encode>
int EncodeWithFrame(Stream& st, std::uint8_t* out, Encode encode) {
    const std::size_t front = st.own ? st.own->Front() : 0;
    // Encoding behind the gap lets the header frame go in front without moving the audio bytes.
    // The room shrinks by the gap, so the total stays within outBufferSize.
    const int n = encode(out + front, static_cast<int>(st.outBufferSize - front));
    // With no bytes yet, as while libmp3lame is still buffering, the frame stays pending for a
    // later call or the flush.
    if (n <= 0 || !st.own) return n;
    const std::size_t put = st.own->Take(out + front, static_cast<std::size_t>(n), out);
    // Take declined to write its frame, so the gap must be closed or the caller would get stray
    // bytes first. The ranges may overlap, hence memmove.
    if (put == 0 && front > 0) std::memmove(out, out + front, static_cast<std::size_t>(n));
    return n + static_cast<int>(put);
}

// The header frame of a flushed stream: libmp3lame's, or the stream's own.
std::size_t HeaderFrame(Stream& st, std::uint8_t* out, std::size_t space) {
    if (!st.own) return lame_get_lametag_frame(st.gfp, out, space);
    const std::vector<std::uint8_t> frame = st.own->Frame(st.gfp);
    // Like lame_get_lametag_frame, writes nothing when the space is too small but still returns
    // the size needed, so callers must compare the result with their space.
    if (frame.size() <= space) std::copy(frame.begin(), frame.end(), out);
    return frame.size();
}

StreamTable& Streams() {
    static StreamTable t;
    return t;
}

// Reads the caller's record no further than the size it declares.
bool ReadConfig(const BE_CONFIG* in, BE_CONFIG& out) {
    // Fields beyond a 331-byte record keep these starting values. The first copy stops before
    // dwSampleRate, enough to check the declared size before the second copy relies on it.
    out = BeConfigZero();
    std::memcpy(&out, in, offsetof(BE_CONFIG, dwSampleRate));
    if (out.dwConfig != BE_CONFIG_LAME || out.dwStructVersion != 1) return false;
    if (out.dwStructSize != 331 && out.dwStructSize != sizeof(BE_CONFIG)) return false;
    std::memcpy(&out, in, out.dwStructSize);
    return true;
}

bool ToSettings(const BE_CONFIG& c, LameSettings& s) {
    // dwReSampleRate is the input rate and dwSampleRate the output rate; either one stands in for
    // the other when that is 0. With 48000 and 44100, 48 kHz input is resampled to 44.1 kHz. Both
    // 0 fails the range check.
    const std::uint32_t inRate = c.dwReSampleRate ? c.dwReSampleRate : c.dwSampleRate;
    const std::uint32_t outRate = c.dwSampleRate ? c.dwSampleRate : c.dwReSampleRate;
    if (!IsOutputRate(outRate) || inRate < kMinInputRate || inRate > kMaxInputRate) return false;
    s.inRate = static_cast<int>(inRate);
    s.outRate = static_cast<int>(outRate);

    switch (c.nMode) {
        case BE_MP3_MODE_STEREO: s.mode = STEREO; break;
        case BE_MP3_MODE_JSTEREO: s.mode = JOINT_STEREO; break;
        case BE_MP3_MODE_DUALCHANNEL: s.mode = DUAL_CHANNEL; break;
        case BE_MP3_MODE_MONO: s.mode = MONO; break;
        default: return false;
    }
    s.channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;

    switch (c.nPreset) {
        case BE_PRESET_NORMAL: s.quality = 5; break;
        case BE_PRESET_FAST: s.quality = 7; break;
        case BE_PRESET_HIGH_QUALITY: s.quality = 2; break;
        case BE_PRESET_VOICE: s.quality = 5; s.speechLowpass = true; break;
        default: return false;
    }

    if (c.dwEmphasis != 0 && c.dwEmphasis != 1 && c.dwEmphasis != 3) return false;  // 2 is reserved
    s.emphasis = static_cast<int>(c.dwEmphasis);
    s.crc = BeIsTrue(c.bCRC);
    s.privateBit = BeIsTrue(c.bPrivate);
    s.copyright = BeIsTrue(c.bCopyright);
    s.original = BeIsTrue(c.bOriginal);
    s.noReservoir = BeIsTrue(c.bNoRes);
    s.vbrTag = BeIsTrue(c.bWriteVBRHeader);

    s.vbr = BeIsTrue(c.bEnableVBR);
    if (s.vbr) {
        if (c.nVBRQuality < 0 || c.nVBRQuality > LAME_VBR_QUALITY_MAX) return false;
        // Values above 9 are accepted up to the limit but encode as 9, the end of libmp3lame's
        // scale.
        s.vbrQuality = c.nVBRQuality > 9 ? 9 : c.nVBRQuality;
        if (c.dwMaxBitrate != 0 && !IsBitrateForRate(c.dwMaxBitrate, outRate)) return false;
        s.maxBitrateKbps = static_cast<int>(c.dwMaxBitrate);
    } else {
        if (!IsBitrateForRate(c.dwBitrate, outRate)) return false;
        s.bitrateKbps = static_cast<int>(c.dwBitrate);
    }
    return true;
}

}  // namespace
}  // namespace vac::plugin

using namespace vac::plugin;

// The three results are written only on success. Exceptions are turned into an error code here, as
// they must not cross the C interface.
VAC_PLUGIN_EXPORT std::uint32_t beInitStream(BE_CONFIG* cfg, std::uint32_t* samplesPerChunk,
                                             std::uint32_t* outBufferSize, std::uint32_t* stream) {
    if (!cfg || !samplesPerChunk || !outBufferSize || !stream) return BE_ERR_INVALID_ARGUMENT;
    BE_CONFIG c;
    LameSettings s;
    if (!ReadConfig(cfg, c) || !ToSettings(c, s)) return BE_ERR_INVALID_CONFIG;
    try {
        auto st = std::make_shared<Stream>();
        // The Stream owns the encoder from here on, so each later failure, a full table included,
        // closes it through the destructor.
        st->gfp = OpenLame(s);
        if (!st->gfp) return BE_ERR_INVALID_CONFIG;
        st->channels = s.channels;
        // Counts all channels: 2304 for stereo, 1152 for mono.
        st->chunkSamples = static_cast<std::uint32_t>(kFrameSamplesMpeg1 * s.channels);
        st->outBufferSize = static_cast<std::uint32_t>(WorstCaseMp3Bytes(kFrameSamplesMpeg1, s.inRate, s.outRate));
        st->vbrTag = s.vbrTag;
        if (TInfoFrame::Needed(s)) {
            st->own.emplace(s);
            // The first bytes may be a full worst case with the header frame in front, so the
            // buffer must hold both.
            st->outBufferSize += static_cast<std::uint32_t>(st->own->Size());
        }
        st->left.resize(kFrameSamplesMpeg1);
        st->right.resize(kFrameSamplesMpeg1);
        const std::uint32_t id = Streams().Add(st);
        if (id == 0) return BE_ERR_NO_RESOURCES;
        *samplesPerChunk = st->chunkSamples;
        *outBufferSize = st->outBufferSize;
        *stream = id;
        return BE_ERR_SUCCESSFUL;
    } catch (...) {
        return BE_ERR_NO_RESOURCES;
    }
}

// Success with *outBytes 0 is normal, because libmp3lame holds samples back until it can complete
// a frame. The caller's buffer must have the outBufferSize bytes that beInitStream reported.
VAC_PLUGIN_EXPORT std::uint32_t beEncodeChunk(std::uint32_t stream, std::uint32_t nSamples,
                                              const std::int16_t* samples, std::uint8_t* out,
                                              std::uint32_t* outBytes) {
    if (!outBytes) return BE_ERR_INVALID_ARGUMENT;
    *outBytes = 0;
    auto st = Streams().Find(stream);
    if (!st) return BE_ERR_INVALID_STREAM;
    // Declared after st, so the mutex is released before the last reference can destroy it.
    std::lock_guard lock(st->m);
    if (st->finished) return BE_ERR_INVALID_STREAM;
    if (nSamples == 0) return BE_ERR_SUCCESSFUL;
    // The upper bound also protects left and right, which hold 1152 samples each. An odd count in
    // stereo would split a sample pair.
    if (!samples || !out || nSamples > st->chunkSamples || nSamples % st->channels != 0)
        return BE_ERR_INVALID_ARGUMENT;

    const std::uint32_t frames = nSamples / st->channels;
    // libmp3lame wants the channels apart, and non-const buffers.
    if (st->channels == 2) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            st->left[i] = samples[2 * i];
            st->right[i] = samples[2 * i + 1];
        }
    } else {
        std::memcpy(st->left.data(), samples, frames * sizeof(short));
    }
    const int n = EncodeWithFrame(*st, out, [&](std::uint8_t* at, int room) {
        return lame_encode_buffer(st->gfp, st->left.data(), st->channels == 2 ? st->right.data() : nullptr,
                                  static_cast<int>(frames), at, room);
    });
    if (n < 0) return BE_ERR_ENCODE;
    *outBytes = static_cast<std::uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

// Needs a buffer of outBufferSize bytes like an encode call, since a short stream may give its
// first bytes, and with them the header frame, only here.
VAC_PLUGIN_EXPORT std::uint32_t beDeinitStream(std::uint32_t stream, std::uint8_t* out, std::uint32_t* outBytes) {
    if (!outBytes) return BE_ERR_INVALID_ARGUMENT;
    *outBytes = 0;
    auto st = Streams().Find(stream);
    if (!st) return BE_ERR_INVALID_STREAM;
    if (!out) return BE_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(st->m);
    if (st->finished) return BE_ERR_INVALID_STREAM;
    const int n = EncodeWithFrame(*st, out, [&](std::uint8_t* at, int room) { return lame_encode_flush(st->gfp, at, room); });
    if (n < 0) return BE_ERR_ENCODE;
    // Set only after a successful flush, so a failed one can be called again. From here on
    // encoding is refused and beGetInfoFrame is allowed.
    st->finished = true;
    *outBytes = static_cast<std::uint32_t>(n);
    // Takes the table's mutex while the stream's is held. Nothing locks in the opposite order, and
    // that must stay so to avoid a deadlock.
    if (st->vbrTag) Streams().SetLastTagged(stream);
    return BE_ERR_SUCCESSFUL;
}

// Does not flush: audio still held in the encoder is lost unless beDeinitStream came first.
VAC_PLUGIN_EXPORT std::uint32_t beCloseStream(std::uint32_t stream) {
    return Streams().Remove(stream) ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_STREAM;
}

VAC_PLUGIN_EXPORT void beVersion(std::uint32_t* major, std::uint32_t* minor) {
    if (major) *major = kVersionMajor;
    if (minor) *minor = kVersionMinor;
}

VAC_PLUGIN_EXPORT std::uint32_t beGetInfoFrame(std::uint32_t stream, std::uint8_t* out, std::uint32_t space,
                                                std::uint32_t* size) {
    if (!out || !size) return BE_ERR_INVALID_ARGUMENT;
    *size = 0;
    auto st = Streams().Find(stream);
    if (!st) return BE_ERR_INVALID_STREAM;
    std::lock_guard lock(st->m);
    // The frame counts every frame, so it exists only once the stream is flushed.
    if (!st->finished) return BE_ERR_INVALID_STREAM;
    // A stream without bWriteVBRHeader reports success with size 0, not an error.
    if (!st->vbrTag) return BE_ERR_SUCCESSFUL;
    const std::size_t n = HeaderFrame(*st, out, space);
    if (n > space) return BE_ERR_INVALID_ARGUMENT;
    *size = static_cast<std::uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

// Takes no handle: it serves the stream with a header that was flushed last. Call it before
// closing that stream, and before flushing another such stream.
VAC_PLUGIN_EXPORT std::uint32_t beWriteVBRHeader(const char* fileName) {
    if (!fileName) return BE_ERR_INVALID_ARGUMENT;
    auto st = Streams().LastTagged();
    if (!st) return BE_ERR_INVALID_STREAM;
    unsigned char frame[kMaxTagFrame];
    std::size_t size;
    {
        // The lock covers only building the frame, so slow file access does not block the stream.
        std::lock_guard lock(st->m);
        size = HeaderFrame(*st, frame, sizeof frame);
    }
    // A stream of no frames has no header frame.
    if (size == 0) return BE_ERR_SUCCESSFUL;
    if (size > sizeof frame) return BE_ERR_ENCODE;
    switch (WriteTagFrame(fileName, frame, size)) {
        case TagWriteResult::Written: return BE_ERR_SUCCESSFUL;
        case TagWriteResult::NoReservedFrame: return BE_ERR_NO_VBR_FRAME;
        case TagWriteResult::FileError: break;
    }
    return BE_ERR_FILE;
}
