/*
 * Turns the chain's PCM or float buffers into calls on a codec subclass and hands the encoded
 * bytes back to the base sink as a count. PrepareOpen fixes the source format that all later steps
 * rely on, and OpenStream resets the per-stream state. EncodePcm then passes whole frames to
 * EncodeFrames, where the subclass converts them with AsFloats or AsInts, which also feed the
 * loudness meter. Bytes given to Emit pile up at the start of the base's output buffer until Drain
 * reports their number and resets it. FinishStream flushes the codec the same way, and CloseStream
 * frees it.
 */
#include "encoders/CodecSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tags/CoverArt.h"

namespace vac {

std::vector<std::pair<std::string, std::string>> TrackVorbisComments(const TTrackTags& t, bool picture) {
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) out.emplace_back(name, value);
    };
    add("ARTIST", t.Artist);
    add("ALBUM", t.Album);
    add("TITLE", t.Title);
    add("DATE", t.Date.empty() ? t.Year : t.Date);
    add("GENRE", t.Genre);
    add("TRACKNUMBER", !t.TrackText.empty() ? t.TrackText : t.Track != 0 ? std::to_string(t.Track) : std::string());
    add("COMMENT", t.Comment);
    add("ALBUMARTIST", t.AlbumArtist);
    add("DISCNUMBER", t.Disc != 0 ? std::to_string(t.Disc) : std::string());
    // A total needs a disc number beside it: Disc 0 with DiscTotal 2 writes neither comment.
    add("DISCTOTAL", t.Disc != 0 && t.DiscTotal != 0 ? std::to_string(t.DiscTotal) : std::string());
    if (picture && t.Cover) add("METADATA_BLOCK_PICTURE", CoverPictureComment(*t.Cover));
    return out;
}

TMMCodecSink::TMMCodecSink(TOutputKind kind) { settings_.Kind = kind; }

void TMMCodecSink::ApplySettings(const TOutputFormat& format) {
    const TOutputKind kind = settings_.Kind;
    settings_ = format;
    settings_.Kind = kind;
}

namespace {

// The sample format of a record: PCM or float, plain or extensible.
std::uint16_t SampleTag(const WAVEFORMATEX& f) {
    // The extension must be at least 22 bytes long to hold the sub-format; a shorter one is judged
    // by its outer tag.
    if (f.wFormatTag != WAVE_FORMAT_EXTENSIBLE || f.cbSize < 22) return f.wFormatTag;
    // The sub-format GUID begins with the plain tag.
    std::uint16_t tag = 0;
    // Six bytes of the extension, the valid bits (2) and the channel mask (4), come before the
    // GUID.
    std::memcpy(&tag, reinterpret_cast<const std::uint8_t*>(&f) + sizeof(WAVEFORMATEX) + 6, sizeof tag);
    return tag;
}

}  // namespace

// Without a file name it returns false and ChainOpen leaves the sink closed; a format it cannot
// take raises instead. The members are set only after every check has passed, so a refused format
// leaves the earlier values in place.
bool TMMCodecSink::PrepareOpen() {
    if (FileName().empty()) return false;
    const WAVEFORMATEX& f = *StreamFormat();
    const std::uint16_t tag = SampleTag(f);
    const bool isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    const std::string writer = std::string("the ") + OutputFormatName(settings_.Kind) + " writer";
    if (FileType() != ftRAW) throw Exception(writer + " writes its own container, not WAV");
    if ((tag != WAVE_FORMAT_PCM && !isFloat) || (isFloat && f.wBitsPerSample != 32 && f.wBitsPerSample != 64) ||
        (!isFloat && f.wBitsPerSample > 32))
        throw Exception(writer + " takes PCM or float samples");
    if (const std::string problem = OutputFormatProblem(settings_, f.nChannels, f.nSamplesPerSec, f.wBitsPerSample);
        !problem.empty())
        throw Exception(problem);
    // The block alignment says how the samples are packed.
    if (f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8)) throw Exception(writer + " takes packed samples");
    channels_ = f.nChannels;
    rate_ = f.nSamplesPerSec;
    sourceBits_ = f.wBitsPerSample;
    sourceFloat_ = isFloat;
    return true;
}

void TMMCodecSink::StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const {
    channels = channels_;
    sampleRate = rate_;
    bitsPerSecond = 0;
}

void TMMCodecSink::OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) {
    emitted_ = 0;
    // Whole frames per chunk, so a library call never sees half of one.
    samplesPerChunk = 4096 * channels_;
    // Only a starting size: Emit grows the buffer through OutputRoom, and WritePiece shrinks it
    // back to this after writing.
    outputSize = 65536;
    // The codec starts with the first samples, on the thread that encodes:
    // its header may hold a cover of megabytes, which the open's thread
    // (the window's) must not spend its time on.
    begun_ = false;
}

// The flag is set before the call, so a BeginCodec that throws is not tried again on the same
// stream.
void TMMCodecSink::Begin() {
    if (begun_) return;
    begun_ = true;
    BeginCodec(channels_, rate_, Tags());
}

// The base class's EncodePcm calls EncodeSamples; here the direction is reversed, so both must
// stay overridden or they would call each other without end.
std::uint32_t TMMCodecSink::EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) {
    return EncodePcm(reinterpret_cast<const std::uint8_t*>(samples), count, out);
}

// `count` is in samples over all channels: 8192 of stereo are 4096 frames, and a remainder short
// of a frame is dropped. The out pointer is ignored because Emit may move the buffer when it
// grows; the caller reads the buffer anew afterwards.
std::uint32_t TMMCodecSink::EncodePcm(const std::uint8_t* pcm, std::uint32_t count, std::uint8_t* /*out*/) {
    Begin();
    const std::uint32_t frames = count / channels_;
    if (frames > 0) EncodeFrames(pcm, frames);
    return Drain();
}

std::uint32_t TMMCodecSink::FinishStream(std::uint8_t* /*out*/) {
    // A stream that got no samples still begins here, so that EndCodec has a codec to end.
    Begin();
    EndCodec();
    return Drain();
}

// Also runs when the open fails, before BeginCodec was ever called, so ReleaseCodec must cope with
// a codec that never began.
void TMMCodecSink::CloseStream() {
    ReleaseCodec();
    emitted_ = 0;
    floats_.clear();
    floats_.shrink_to_fit();
    ints_.clear();
    ints_.shrink_to_fit();
}

void TMMCodecSink::WriteTrackGain(const TReplayGain& gain) {
    SetOutputTexts(TaggedFormatOf(settings_.Kind), ReplayGainTexts(settings_.Kind, gain));
}

void TMMCodecSink::Emit(const void* data, std::size_t count) {
    // Straight into the output buffer: a header with a cover of megabytes is
    // not held a second time.
    std::memcpy(OutputRoom(emitted_ + count) + emitted_, data, count);
    emitted_ += count;
}

// After this the next Emit overwrites from the start, so the caller must write the bytes out
// before encoding more.
std::uint32_t TMMCodecSink::Drain() {
    const auto n = static_cast<std::uint32_t>(emitted_);
    emitted_ = 0;
    return n;
}

namespace {

std::int32_t IntAt(const std::uint8_t* p, unsigned bytes) {
    switch (bytes) {
        case 1:
            // 8-bit WAV samples are unsigned around 128: 0 gives -128, 128 gives 0, 255 gives 127.
            return static_cast<std::int32_t>(p[0]) - 128;
        case 2:
            return static_cast<std::int16_t>(p[0] | p[1] << 8);
        case 3:
            // The three bytes go to the top of the word so that the shift back down extends the
            // sign: FF FF FF becomes FFFFFF00, then -1.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                             static_cast<std::uint32_t>(p[2]) << 24) >>
                   8;
        default:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                             static_cast<std::uint32_t>(p[2]) << 16 |
                                             static_cast<std::uint32_t>(p[3]) << 24);
    }
}

// `bytes` is 4 or 8, as PrepareOpen admits no other float width; memcpy because the pointer need
// not be aligned.
double FloatAt(const std::uint8_t* p, unsigned bytes) {
    if (bytes == 4) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

const float* TMMCodecSink::AsFloats(const std::uint8_t* pcm, std::uint32_t frames) {
    floats_.resize(static_cast<std::size_t>(frames) * channels_);
    float* out = floats_.data();
    const std::size_t samples = floats_.size();
    const unsigned bytes = sourceBits_ / 8;
    // For 16 bits this is 2^-15: -32768 becomes -1.0 and 32767 just under 1.0. Float sources do
    // not use it.
    const double scale = std::ldexp(1.0, -static_cast<int>(sourceBits_ - 1));
    if (sourceFloat_) {
        // Full scale, as any other narrowing clips: the libraries get no NaN, infinity or 1e38.
        for (std::size_t i = 0; i < samples; ++i, pcm += bytes) {
            const double v = FloatAt(pcm, bytes);
            // Only NaN differs from itself, and clamp would let it through.
            out[i] = v == v ? static_cast<float>(std::clamp(v, -1.0, 1.0)) : 0.0f;
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i, pcm += bytes) out[i] = static_cast<float>(IntAt(pcm, bytes) * scale);
    }
    if (TLoudnessMeter* meter = Meter()) meter->Add(out, frames);
    return floats_.data();
}

const std::int32_t* TMMCodecSink::AsInts(const std::uint8_t* pcm, std::uint32_t frames, unsigned bits) {
    ints_.resize(static_cast<std::size_t>(frames) * channels_);
    std::int32_t* out = ints_.data();
    const std::size_t samples = ints_.size();
    const unsigned bytes = sourceBits_ / 8;
    // Narrowing rounds to nearest, a tie to even, and clips at full scale,
    // as the converter narrows: the same samples give the same file in any container.
    if (sourceFloat_) {
        const double full = std::ldexp(1.0, static_cast<int>(bits - 1));
        for (std::size_t i = 0; i < samples; ++i, pcm += bytes) {
            // Rounded before the clamp: at 16 bits, 1.0 gives 32768, which is then clipped to
            // 32767.
            const double v = std::nearbyint(FloatAt(pcm, bytes) * full);
            out[i] = v == v ? static_cast<std::int32_t>(std::clamp(v, -full, full - 1)) : 0;  // NaN: silence
        }
        if (TLoudnessMeter* meter = Meter()) meter->Add(out, frames, bits);
        return out;
    }
    if (sourceBits_ == 16 && bits == 16) {
        // The common case in a loop the compiler can widen.
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
        if (TLoudnessMeter* meter = Meter()) meter->Add(reinterpret_cast<const std::int16_t*>(pcm), frames);
        return out;
    }
    const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
    for (std::size_t i = 0; i < samples; ++i, pcm += bytes) {
        const std::int32_t v = IntAt(pcm, bytes);
        if (bits >= sourceBits_) {
            // Shifted as unsigned, since v may be negative; from 16 to 24 bits, 1 becomes 256.
            out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (bits - sourceBits_));
            continue;
        }
        const unsigned shift = sourceBits_ - bits;
        const std::int64_t q = std::int64_t{v} >> shift;  // floor
        // From 24 to 16 bits the shift is 8 and half is 128. 384 gives q 1, rest 128: a tie with q
        // odd, so 2. 128 gives q 0, a tie with q even, so 0. Because q is a floor, rest is never
        // negative, even for negative samples. 8388607 would round up to 32768 and is held at top;
        // the low end cannot overflow.
        const std::int64_t rest = v - (q << shift), half = std::int64_t{1} << (shift - 1);
        out[i] = static_cast<std::int32_t>(std::min(rest > half || (rest == half && (q & 1)) ? q + 1 : q, top));
    }
    // The meter takes the narrowed or widened values, so it needs their new width, not the
    // source's.
    if (TLoudnessMeter* meter = Meter()) meter->Add(out, frames, bits);
    return out;
}

}  // namespace vac
