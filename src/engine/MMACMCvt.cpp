/*
 * Converts wave data between formats through a chain of ACM streams, and can do the last step from
 * deep samples to 16 bits itself, with dither. Changes of input, request or setting lead to
 * UpdateDecision, which works out the target, tests whether it can be reached and announces either
 * the target or the unchanged input. ChainOpen then opens the streams, ChainStart clears their
 * state, DeliverBuffer converts in steps, and the end or stop of a run drains what the codecs
 * still hold. Neighbouring ACM stages share a buffer, one's destination being the next one's
 * source, so they run strictly in order. Once the target is announced, a failure throws and
 * unconverted bytes are not passed on.
 */
#include "engine/MMACMCvt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/StringTable.h"

namespace vac {
namespace {

const char* const kCannotConvert = "Unable to convert to destination format";

// The conversion asks for this much input per step.
constexpr DWORD kBlockSize = 8192;
// No sensible route needs more streams than this (decode, rate, size).
constexpr int kMaxStages = 4;
// A drain gives its tail in a few rounds; the bound only guards against a
// stream that never says it is empty.
constexpr int kMaxDrainRounds = 256;

// The high word of the version is major and minor, so 0x0200 asks for ACM 2.0 or later.
// AcmAvailable comes first because it guards the call.
bool AcmUsable() { return AcmAvailable() && (acmGetVersion() >> 16) >= 0x0200; }

DWORD QueryFlags(TMMConvertQuality quality) {
    // With the query flag the ACM only answers whether it could convert. The non-real-time flag
    // admits conversions that a driver would otherwise refuse as too slow for real time, so query
    // and opening must agree on it.
    return ACM_STREAMOPENF_QUERY | (quality == cqHigh ? ACM_STREAMOPENF_NONREALTIME : 0);
}

DWORD OpenFlags(TMMConvertQuality quality) { return quality == cqHigh ? ACM_STREAMOPENF_NONREALTIME : 0; }

bool Query(const WAVEFORMATEX* from, const WAVEFORMATEX* to, DWORD flags) {
    return acmStreamOpen(nullptr, nullptr, from, to, nullptr, 0, 0, flags) == MMSYSERR_NOERROR;
}

bool Suggest(const WAVEFORMATEX* from, WAVEFORMATEX* to, DWORD flags) {
    // The size given is that of a plain record, so a suggestion has no room for codec-specific
    // bytes after it.
    return acmFormatSuggest(nullptr, from, to, sizeof(WAVEFORMATEX), flags) == MMSYSERR_NOERROR;
}

std::unique_ptr<std::uint8_t[]> ZeroBlock(std::size_t size) {
    // A failed allocation gives null instead of throwing, and the trailing parentheses zero the
    // block.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}

// The format one stream from `from` can reach on the way to `to`, or null.
WaveFormatPtr FindIntermediate(const WAVEFORMATEX* from, const WAVEFORMATEX* to, DWORD queryFlags) {
    WaveFormatPtr m = AllocWaveFormat(sizeof(WAVEFORMATEX));
    if (from->wFormatTag == WAVE_FORMAT_PCM) {
        // PCM that already has the target's channels and rate gains nothing from another PCM step,
        // so there is no route.
        if (to->nChannels == from->nChannels && to->nSamplesPerSec == from->nSamplesPerSec) return nullptr;
        m->nChannels = to->nChannels;
        m->nSamplesPerSec = to->nSamplesPerSec;
        if (!Suggest(from, m.get(), ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC)) return nullptr;
        if (!Query(m.get(), to, queryFlags)) {
            // The first suggestion cannot feed the target, so the other common depth is tried: 16
            // becomes 8, anything else becomes 16. The caller still has to query the result.
            m->wBitsPerSample = m->wBitsPerSample == 16 ? 8 : 16;
            m->nChannels = to->nChannels;
            m->nSamplesPerSec = to->nSamplesPerSec;
            if (!Suggest(from, m.get(),
                         ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                             ACM_FORMATSUGGESTF_WBITSPERSAMPLE))
                return nullptr;
        }
        return m;
    }
    // For a compressed source the wishes are dropped one by one: PCM in the target's channels and
    // rate, then PCM in the target's depth, then whatever PCM the decoder offers. Later stages
    // make up the rest.
    m->wFormatTag = WAVE_FORMAT_PCM;
    m->nChannels = to->nChannels;
    m->nSamplesPerSec = to->nSamplesPerSec;
    if (Suggest(from, m.get(),
                ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC))
        return m;
    // A deep target keeps its depth from a decoder that gives it (float).
    if (to->wFormatTag == WAVE_FORMAT_PCM && to->wBitsPerSample > 16) {
        // The record is cleared so that nothing from the failed attempt stays in fields that the
        // new flags do not name.
        std::memset(m.get(), 0, sizeof(WAVEFORMATEX));
        m->wFormatTag = WAVE_FORMAT_PCM;
        m->wBitsPerSample = to->wBitsPerSample;
        if (Suggest(from, m.get(), ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE) &&
            Query(from, m.get(), queryFlags))
            return m;
    }
    std::memset(m.get(), 0, sizeof(WAVEFORMATEX));
    m->wFormatTag = WAVE_FORMAT_PCM;
    if (Suggest(from, m.get(), ACM_FORMATSUGGESTF_WFORMATTAG)) return m;
    return nullptr;
}

// Follows the same route as AddStages, but with queries only, so a yes here means that opening
// will look for the same chain of streams.
bool CanConvertFrom(const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality, int depth) {
    if (!AcmUsable() || !from) return false;
    if (!FormatsDiffer(from, to)) return true;
    // Depth starts at 0 and each level stands for one stream, so levels 0 to 3 allow four streams.
    // This also ends a search that would go round in circles.
    if (depth >= kMaxStages) return false;
    const DWORD flags = QueryFlags(quality);
    if (Query(from, to, flags)) return true;
    WaveFormatPtr m = FindIntermediate(from, to, flags);
    if (!m || !Query(from, m.get(), flags)) return false;
    if (!FormatsDiffer(m.get(), to)) return true;
    return CanConvertFrom(m.get(), to, quality, depth + 1);
}

bool AddStage(TACMConversion& s, const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality) {
    // The stage lives on the heap, so the header prepared below keeps its address when the stage
    // moves into the vector.
    auto stage = std::make_unique<TACMStage>();
    if (acmStreamOpen(&stage->stream, nullptr, from, to, nullptr, 0, 0, OpenFlags(quality)) != MMSYSERR_NOERROR) {
        // Cleared so that the destructor does not close a stream that was never opened.
        stage->stream = nullptr;
        return false;
    }
    if (s.stages.empty()) {
        // Four steps of room: one holds the new input, the rest takes bytes that the codec left
        // unread and Step parked at the end.
        s.srcBufferSize = 4 * s.srcBlock;
        s.srcBuffer = ZeroBlock(s.srcBufferSize);
        if (!s.srcBuffer) return false;
        stage->src = s.srcBuffer.get();
        stage->srcSize = s.srcBufferSize;
    } else {
        // No copy between stages: this one reads straight from where the previous one writes.
        stage->src = s.output;
        stage->srcSize = s.outputSize;
    }
    DWORD dstSize = 0;
    // The ACM is asked for the output size of a completely full source buffer, so a step with
    // parked bytes added fits too.
    if (acmStreamSize(stage->stream, stage->srcSize, &dstSize, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        dstSize == 0)
        return false;
    stage->dst = ZeroBlock(dstSize);
    if (!stage->dst) return false;
    stage->dstSize = dstSize;

    ACMSTREAMHEADER& h = stage->header;
    h = ACMSTREAMHEADER{};
    h.cbStruct = sizeof(ACMSTREAMHEADER);
    h.pbSrc = stage->src;
    h.cbSrcLength = stage->srcSize;
    // Step changes the header's lengths on each call; the user fields keep the prepared ones for
    // the destructor.
    h.dwSrcUser = stage->srcSize;
    h.pbDst = stage->dst.get();
    h.cbDstLength = stage->dstSize;
    h.dwDstUser = stage->dstSize;
    if (acmStreamPrepareHeader(stage->stream, &h, 0) != MMSYSERR_NOERROR) return false;
    stage->prepared = true;

    // These name the last stage's destination, which is the next stage's source or, after the
    // final one, the result that HandOn reads.
    s.output = stage->dst.get();
    s.outputSize = stage->dstSize;
    s.stages.push_back(std::move(stage));
    return true;
}

bool AddStages(TACMConversion& s, const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality,
               int depth) {
    if (depth >= kMaxStages) return false;
    const DWORD flags = QueryFlags(quality);
    if (Query(from, to, flags)) return AddStage(s, from, to, quality);
    WaveFormatPtr m = FindIntermediate(from, to, flags);
    if (!m || !AddStage(s, from, m.get(), quality)) return false;
    if (!FormatsDiffer(m.get(), to)) return true;
    return AddStages(s, m.get(), to, quality, depth + 1);
}

// One step through every stage. A stage's output lands at the start of the
// next stage's source buffer, so it may only fill the room in front of the
// bytes that stage parked at the end.
std::int64_t Step(TACMConversion& s, DWORD bytes, DWORD flags) {
    s.converted = 0;
    s.handedOn = 0;
    s.leftOver = false;
    s.consumedWithoutOutput = false;
    if (s.stages.empty()) return -1;
    // Anything beyond srcBlock is cut off here, so callers pass at most that much.
    DWORD n = std::min(bytes, s.srcBlock);
    for (std::size_t i = 0; i < s.stages.size(); ++i) {
        TACMStage& st = *s.stages[i];
        DWORD length = n;
        if (st.leftOver > 0) {
            // The new bytes already sit at the start of the buffer; if they reach into the parked
            // ones, the step fails.
            if (st.leftOver > st.srcSize - n) return -1;
            // [new | .. | parked] becomes [parked | new].
            std::memmove(st.src + n, st.src + st.srcSize - st.leftOver, st.leftOver);
            // Older bytes must be read first. With 8192 new and 100 parked, the move puts the 100
            // at offset 8192 and the rotation brings them to 0, for a length of 8292.
            std::rotate(st.src, st.src + n, st.src + n + st.leftOver);
            length += st.leftOver;
            st.leftOver = 0;
        }
        DWORD room = st.dstSize;
        if (i + 1 < s.stages.size()) room -= s.stages[i + 1]->leftOver;
        ACMSTREAMHEADER& h = st.header;
        h.cbSrcLength = length;
        h.cbSrcLengthUsed = 0;
        h.cbDstLength = room;
        h.cbDstLengthUsed = 0;
        if (acmStreamConvert(st.stream, &h, flags) != MMSYSERR_NOERROR) return -1;
        // The ACM converts synchronously; a header it has not finished is a failure, not a wait.
        if (!(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE)) return -1;
        const DWORD used = std::min(h.cbSrcLengthUsed, length);
        const DWORD made = std::min(h.cbDstLengthUsed, room);
        if (const DWORD left = length - used; left > 0) {
            // The unread rest waits at the end of the buffer, out of the way of the next input
            // written at the start. The regions may overlap, hence memmove.
            std::memmove(st.src + st.srcSize - left, st.src + used, left);
            st.leftOver = left;
            s.leftOver = true;
        }
        // Tells a codec that is still collecting input from one that is stuck; ConvertAndHandOn
        // needs the difference.
        if (made == 0 && used > 0) s.consumedWithoutOutput = true;
        // Even with 0 bytes the loop goes on, so that the end flag of a drain reaches the later
        // stages too.
        n = made;
    }
    s.converted = n;
    return n;
}

// IEEE float samples, in a plain record or an extensible one whose
// sub-format GUID begins with the float tag.
bool IsFloatFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    if (f.wFormatTag != WAVE_FORMAT_EXTENSIBLE || f.cbSize < 22) return false;
    std::uint16_t sub = 0;
    std::memcpy(&sub, reinterpret_cast<const std::uint8_t*>(&f) + sizeof(WAVEFORMATEX) + 6, sizeof sub);
    return sub == WAVE_FORMAT_IEEE_FLOAT;
}

}  // namespace

// ---------------------------------------------------------------- conversion streams

TACMStage::~TACMStage() {
    if (prepared) {
        // Unprepare wants the lengths the header was prepared with.
        header.cbSrcLength = static_cast<DWORD>(header.dwSrcUser);
        header.cbDstLength = static_cast<DWORD>(header.dwDstUser);
        acmStreamUnprepareHeader(stream, &header, 0);
    }
    if (stream) acmStreamClose(stream, 0);
}

TACMConversion::~TACMConversion() {
    // Last to first: a stage's source is the previous stage's destination.
    while (!stages.empty()) stages.pop_back();
}

bool FormatsDiffer(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    // A missing record counts as no difference, so a converter without a target passes its input
    // on.
    if (!a || !b) return false;
    // Only these four fields count. Block size and extra bytes are ignored, while an extensible
    // record differs from a plain one by its tag.
    return a->wFormatTag != b->wFormatTag || a->wBitsPerSample != b->wBitsPerSample ||
           a->nChannels != b->nChannels || a->nSamplesPerSec != b->nSamplesPerSec;
}

WaveFormatPtr SuggestPCM(const WAVEFORMATEX* format) {
    if (format && format->wFormatTag == WAVE_FORMAT_PCM) return CopyWaveFormat(format);
    WaveFormatPtr pcm = AllocWaveFormat(sizeof(WAVEFORMATEX));
    if (!format || !AcmUsable()) return pcm;
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    if (Suggest(format, pcm.get(), ACM_FORMATSUGGESTF_WFORMATTAG) &&
        Query(format, pcm.get(), ACM_STREAMOPENF_QUERY))
        return pcm;
    // Tag 0 says that no PCM form was found; TMMPCMConverter::BuildTargetFormat turns it into no
    // target.
    std::memset(pcm.get(), 0, sizeof(WAVEFORMATEX));
    return pcm;
}

bool CanConvert(const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality) {
    return CanConvertFrom(from, to, quality, 0);
}

PACMConversion OpenConversion(const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality,
                              DWORD blockSize) {
    // A block size of 0 is refused here because it is the divisor below.
    if (!AcmUsable() || !from || !to || from->nBlockAlign == 0) return nullptr;
    PACMConversion s(new (std::nothrow) TACMConversion);
    if (!s) return nullptr;
    // A block larger than the step is still converted whole.
    const DWORD align = from->nBlockAlign;
    // The step is cut to whole blocks: 8192 with blocks of 6 bytes gives 8190. Blocks of 10000
    // bytes would give 0, so the step becomes one block.
    s->srcBlock = std::max(blockSize / align * align, align);
    // On failure the stages opened so far are closed by the destructor of `s`.
    if (!AddStages(*s, from, to, quality, 0)) return nullptr;
    return s;
}

std::int64_t ConvertBlock(TACMConversion& stream, DWORD bytes) {
    // With the block-align flag the codec takes whole blocks only; Step parks the rest for the
    // next call.
    return Step(stream, bytes, ACM_STREAMCONVERTF_BLOCKALIGN);
}

std::int64_t FinishBlock(TACMConversion& stream, DWORD bytes) {
    return Step(stream, bytes, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
}

void ResetConversion(TACMConversion& stream) {
    stream.converted = 0;
    stream.handedOn = 0;
    stream.leftOver = false;
    stream.consumedWithoutOutput = false;
    for (auto& st : stream.stages) {
        st->leftOver = 0;
        // Start and end flags with no input make each codec drop its inner state. What it writes
        // meanwhile is ignored, as the counters are already 0.
        st->header.cbSrcLength = 0;
        st->header.cbDstLength = st->dstSize;
        acmStreamConvert(st->stream, &st->header, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    }
}

void CloseConversion(PACMConversion& stream) { stream.reset(); }

// ---------------------------------------------------------------- TTpdfNarrowing

namespace {
constexpr std::uint64_t kDitherSeed = 0x9E3779B97F4A7C15ull;
}

bool TTpdfNarrowing::Narrows(const WAVEFORMATEX* f) {
    if (!f || f->nChannels == 0) return false;
    const unsigned bits = f->wBitsPerSample;
    // Samples must be packed tightly, since Narrow walks the data in strides of bits / 8: 24-bit
    // stereo needs blocks of exactly 6 bytes.
    if (f->nBlockAlign != f->nChannels * bits / 8) return false;
    if (f->wFormatTag == WAVE_FORMAT_PCM) return bits == 24 || bits == 32;
    return f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && (bits == 32 || bits == 64);
}

TTpdfNarrowing::TTpdfNarrowing(const WAVEFORMATEX& from)
    : bytes_(from.wBitsPerSample / 8u), float_(from.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    Reset();
}

void TTpdfNarrowing::Reset() {
    // The seed is fixed, so the same input after a reset gets the same noise and gives the same
    // bytes.
    state_ = kDitherSeed;
    carry_.clear();
}

// Uniform in [0, 1) from splitmix64: fast, and good enough for noise.
double TTpdfNarrowing::Noise() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fill a double's precision exactly; times 2^-53 the largest result stays just
    // below 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Appends to `out` and does not clear it. Input may be cut anywhere, even inside a sample: 4 bytes
// of 24-bit data give one result and leave 1 byte in carry_ for the next call.
void TTpdfNarrowing::Narrow(const std::uint8_t* in, std::size_t bytes, std::vector<std::uint8_t>& out) {
    const auto one = [this, &out](const std::uint8_t* p) {
        double v;  // in steps of the 16-bit scale
        if (float_ && bytes_ == 4) {
            float f;
            std::memcpy(&f, p, 4);
            v = f * 32768.0;
        } else if (float_) {
            double d;
            std::memcpy(&d, p, 8);
            v = d * 32768.0;
        } else {
            std::uint32_t u = 0;
            // The bytes go to the top of the word so that the sign falls into place. The 24-bit
            // value 384 becomes 98304, which over 65536 is 1.5 steps of 16 bits.
            for (unsigned i = 0; i < bytes_; ++i) u |= static_cast<std::uint32_t>(p[i]) << (8 * (4 - bytes_ + i));
            v = static_cast<std::int32_t>(u) / 65536.0;
        }
        if (!(v == v)) v = 0;  // NaN
        // Two uniform values minus 1 give triangular noise from -1 to just under 1; adding 0.5
        // before the floor rounds to the nearest step. With both at 0.5 the noise cancels and 1.5
        // becomes 2.
        const double dithered = std::floor(v + Noise() + Noise() - 1.0 + 0.5);
        // Noise can push a sample near full scale past the 16-bit range, where the cast would not
        // hold it.
        const auto s = static_cast<std::int16_t>(std::clamp(dithered, -32768.0, 32767.0));
        out.push_back(static_cast<std::uint8_t>(s & 0xFF));
        out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    };
    out.reserve(out.size() + (bytes + carry_.size()) / bytes_ * 2);
    if (!carry_.empty()) {
        const std::size_t take = std::min(bytes, bytes_ - carry_.size());
        carry_.insert(carry_.end(), in, in + take);
        in += take;
        bytes -= take;
        // Still not a whole sample: all of the input is now in carry_ and nothing is written.
        if (carry_.size() < bytes_) return;
        one(carry_.data());
        carry_.clear();
    }
    for (; bytes >= bytes_; in += bytes_, bytes -= bytes_) one(in);
    carry_.assign(in, in + bytes);
}

// ---------------------------------------------------------------- TMMACMConverter

TMMACMConverter::TMMACMConverter() = default;

TMMACMConverter::~TMMACMConverter() {
    // Nothing is drained into a chain that is being torn down.
    running_ = false;
    open_ = false;
    CloseConversion(conv_);
    BeginDestroy();
}

void TMMACMConverter::SetEnabled(bool value) {
    // An unchanged value returns early because a new decision announces the format again, which
    // may stop a running element.
    if (value == enabled_) return;
    enabled_ = value;
    UpdateDecision();
}

void TMMACMConverter::SetDither(bool value) {
    if (value == dither_) return;
    dither_ = value;
    UpdateDecision();
}

// The format that the ACM has to reach before the dithered step to 16 bits; null means that the
// ACM goes to the target itself. UpdateDecision and ChainOpen both ask, and must see the same
// settings.
WaveFormatPtr TMMACMConverter::WideFormat() const {
    const WAVEFORMATEX* in = input_.get();
    const WAVEFORMATEX* to = target_.get();
    if (!dither_ || !in || !to || to->wFormatTag != WAVE_FORMAT_PCM || to->wBitsPerSample != 16 ||
        !TTpdfNarrowing::Narrows(in))
        return nullptr;
    const bool sameShape = in->nChannels == to->nChannels && in->nSamplesPerSec == to->nSamplesPerSec;
    // Only the depth differs, so the input is already the wide format and no ACM stream is needed.
    if (sameShape) return CopyWaveFormat(in);
    // Float reaches the resampler as 24-bit PCM.
    return MakePCMFormat(in->wFormatTag == WAVE_FORMAT_PCM ? in->wBitsPerSample : 24, to->nChannels,
                         to->nSamplesPerSec);
}

void TMMACMConverter::SetQuality(TMMConvertQuality value) {
    if (value == quality_ || (value != cqHigh && value != cqLow)) return;
    quality_ = value;
    UpdateDecision();
}

void TMMACMConverter::SetStreamFormat(const WAVEFORMATEX* format) {
    if (!format || Loading() || Destroying()) return;
    // Here the format is only a request; what the element really announces is settled in
    // UpdateDecision.
    requested_ = CopyWaveFormat(format);
    UpdateDecision();
}

void TMMACMConverter::InputFormatChanged(const WAVEFORMATEX* format) {
    if (format == input_.get()) return;
    input_ = CopyWaveFormat(format);
    UpdateDecision();
}

void TMMACMConverter::Loaded() {
    EndLoading();
    UpdateDecision();
}

void TMMACMConverter::BuildTargetFormat() {
    target_.reset();
    if (!enabled_) return;
    target_ = CopyWaveFormat(requested_.get());
}

void TMMACMConverter::UpdateDecision() {
    formatsDiffer_ = false;
    conversionPossible_ = false;
    // The input format is the fallback: if no conversion is needed or possible, it is announced
    // unchanged.
    const WAVEFORMATEX* out = input_.get();
    if (input_ && enabled_ && !Destroying()) {
        BuildTargetFormat();
        if (FormatsDiffer(input_.get(), target_.get())) {
            formatsDiffer_ = true;
            const WaveFormatPtr wide = WideFormat();
            // With a wide format the ACM need only get that far, and nowhere at all if the input
            // is in it already; otherwise it must reach the target.
            if (wide ? !FormatsDiffer(input_.get(), wide.get()) || CanConvert(input_.get(), wide.get(), quality_)
                     : CanConvert(input_.get(), target_.get(), quality_)) {
                conversionPossible_ = true;
                out = target_.get();
            }
        }
    }
    // `out` points to the target only when a conversion was found, so comparing addresses is
    // enough. DeliverBuffer relies on this flag to know which format was promised.
    sendsTarget_ = out && out == target_.get();
    // A format change stops a running element; that stop is no end of input.
    deciding_ = true;
    try {
        // The base is named explicitly: the override would store `out` as a new request and come
        // back here.
        TMMDSPComponent::SetStreamFormat(out);
    } catch (...) {
        deciding_ = false;
        throw;
    }
    deciding_ = false;
}

void TMMACMConverter::ChainOpen() {
    if (!open_ && enabled_) {
        if (formatsDiffer_) {
            if (conversionPossible_) {
                const WaveFormatPtr wide = WideFormat();
                if (wide) narrowing_ = std::make_unique<TTpdfNarrowing>(*wide);
                // No ACM stream is opened when the input is already wide; narrowing_ then does the
                // whole job.
                if (!wide || FormatsDiffer(input_.get(), wide.get())) {
                    conv_ = OpenConversion(input_.get(), wide ? wide.get() : StreamFormat(), quality_, kBlockSize);
                    // A route that passed the queries can still fail to open, so the flag is
                    // withdrawn and the test below reports it.
                    if (!conv_) conversionPossible_ = false;
                }
            }
            // A needed but impossible conversion first shows as an error here, not when the format
            // was set. open_ is still false at this point.
            if (!conversionPossible_) throw EMMConverterError(kCannotConvert);
        }
        open_ = true;
    }
    TMMDSPComponent::ChainOpen();
}

void TMMACMConverter::ChainClose() {
    // The error is held back so that the conversion is released and the base is closed in any
    // case; it is thrown again at the end.
    std::exception_ptr error;
    if (open_) {
        try {
            // The stop must come before conv_ is released, since it may drain the codecs' last
            // output.
            ChainStop();
        } catch (...) {
            error = std::current_exception();
        }
        open_ = false;
        CloseConversion(conv_);
        narrowing_.reset();
    }
    TMMDSPComponent::ChainClose();
    if (error) std::rethrow_exception(error);
}

void TMMACMConverter::ChainStart() {
    // running_ is set only after the base has started; if that throws, no later stop will try to
    // drain.
    TMMDSPComponent::ChainStart();
    if (open_) {
        running_ = true;
        deliveryFailed_ = false;
        // Nothing of an earlier run (a drain that failed) leaks into this one.
        if (conv_) ResetConversion(*conv_);
        if (narrowing_) narrowing_->Reset();
    }
}

void TMMACMConverter::ChainStop() {
    std::exception_ptr error;
    try {
        // The tail is handed on before the base stops. A failed drain does not keep the base from
        // stopping, and its error follows afterwards.
        EndRun();
    } catch (...) {
        error = std::current_exception();
    }
    TMMDSPComponent::ChainStop();
    if (error) std::rethrow_exception(error);
}

// The end and the stop share EndRun: whichever comes first drains, and the other finds running_
// already false.
void TMMACMConverter::ChainEnd() { EndRun(); }

void TMMACMConverter::EndRun() {
    if (!running_) return;
    // Cleared first: a failing drain is not tried again by the stop or the close.
    running_ = false;
    // The guard's destructor also runs when the drain throws, so output left from a failed run
    // counts as handed on.
    struct HandedOn {
        TMMACMConverter& self;
        ~HandedOn() {
            if (self.conv_) self.conv_->handedOn = self.conv_->converted;
        }
    } handedOn{*this};
    if (!deciding_) Drain();
}

void TMMACMConverter::ChainReset() {
    TMMDSPComponent::ChainReset();
    // Parked bytes, codec state and any split sample are dropped without being handed on.
    if (conv_) ResetConversion(*conv_);
    if (narrowing_) narrowing_->Reset();
}

void TMMACMConverter::ConversionFailed() {
    // Later buffers now fail at once and the drain is skipped, until UpdateDecision decides anew.
    conversionPossible_ = false;
    throw EMMConverterError(kCannotConvert);
}

void TMMACMConverter::NarrowAndHandOn(const std::uint8_t* data, DWORD bytes, bool onlyWhileRunning) {
    narrowed_.clear();
    narrowing_->Narrow(data, bytes, narrowed_);
    // At least 2 and always even, so no 16-bit sample is split between buffers: a buffer size of
    // 4097 gives pieces of 4096.
    const std::size_t piece = static_cast<std::size_t>(std::max(BufferSize(), 2)) / 2 * 2;
    // running_ is tested again before each piece, so a run that ends during a delivery gets no
    // more of them.
    for (std::size_t at = 0; (running_ || !onlyWhileRunning) && at < narrowed_.size();) {
        const std::size_t n = std::min(narrowed_.size() - at, piece);
        header_ = TMMBufferHeader{};
        header_.lpData = reinterpret_cast<char*>(narrowed_.data() + at);
        header_.dwBufferLength = static_cast<DWORD>(n);
        header_.dwBytesRecorded = static_cast<DWORD>(n);
        at += n;
        TMMDSPComponent::DeliverBuffer(&header_);
    }
}

void TMMACMConverter::HandOn(bool onlyWhileRunning) {
    if (narrowing_) {
        const std::uint8_t* data = conv_->output + conv_->handedOn;
        const DWORD n = conv_->converted - conv_->handedOn;
        // Marked as handed on before delivery: if that throws, the same bytes are not sent twice.
        conv_->handedOn = conv_->converted;
        NarrowAndHandOn(data, n, onlyWhileRunning);
        return;
    }
    const DWORD piece = static_cast<DWORD>(std::max(BufferSize(), 1));
    while ((running_ || !onlyWhileRunning) && conv_->handedOn < conv_->converted) {
        const DWORD n = std::min(conv_->converted - conv_->handedOn, piece);
        header_ = TMMBufferHeader{};
        header_.lpData = reinterpret_cast<char*>(conv_->output + conv_->handedOn);
        header_.dwBufferLength = n;
        header_.dwBytesRecorded = n;
        // Moved on before the call, so a piece whose delivery throws is not offered again.
        conv_->handedOn += n;
        TMMDSPComponent::DeliverBuffer(&header_);
    }
}

void TMMACMConverter::ConvertAndHandOn(PWaveHdr lpWaveHdr) {
    const char* data = lpWaveHdr->lpData;
    // A header without data counts as empty, and the loop does nothing.
    const DWORD total = data ? lpWaveHdr->dwBytesRecorded : 0;
    for (DWORD pos = 0; pos < total && running_;) {
        // A buffer of 20000 bytes with a step of 8192 goes through as 8192, 8192 and 3616.
        const DWORD n = std::min(total - pos, conv_->srcBlock);
        std::memcpy(conv_->Input(), data + pos, n);
        pos += n;
        std::int64_t made = -1;
        try {
            made = ConvertBlock(*conv_, n);
        } catch (...) {
            conversionPossible_ = false;
            throw;
        }
        // No output is fine while a stage has parked input or has swallowed some; with neither,
        // the stream makes no progress and counts as failed.
        if (made < 0 || (made == 0 && !conv_->leftOver && !conv_->consumedWithoutOutput)) ConversionFailed();
        HandOn(true);
    }
}

void TMMACMConverter::DeliverBuffer(PWaveHdr lpWaveHdr) {
    // With nothing connected downstream the buffer is dropped unconverted.
    if (open_ && running_ && !Output()) return;
    if (!sendsTarget_) {
        TMMDSPComponent::DeliverBuffer(lpWaveHdr);
        return;
    }
    try {
        // Downstream expects converted data: unconverted bytes never go on.
        if (!open_ || !running_ || (!conv_ && !narrowing_)) throw EMMConverterError(kCannotConvert);
        if (!conversionPossible_) ConversionFailed();
        if (conv_) ConvertAndHandOn(lpWaveHdr);
        else if (lpWaveHdr->lpData)
            NarrowAndHandOn(reinterpret_cast<const std::uint8_t*>(lpWaveHdr->lpData), lpWaveHdr->dwBytesRecorded, true);
    } catch (...) {
        // Drain checks this, so a run whose delivery failed does not send a tail after the gap.
        deliveryFailed_ = true;
        throw;
    }
}

// The end of the input: on the push road nothing else would convert the last
// partial block or empty the resampler, so the stop hands that tail on.
void TMMACMConverter::Drain() {
    // Only the ACM route has a tail to fetch; narrowing alone finishes each whole sample as it
    // arrives.
    if (!conv_ || !formatsDiffer_ || !conversionPossible_ || deliveryFailed_ || !Output()) return;
    for (int round = 0; round < kMaxDrainRounds; ++round) {
        // No new input goes in: Step adds the parked bytes, and the end flag asks the codecs for
        // what they still hold.
        const std::int64_t made = FinishBlock(*conv_, 0);
        if (made < 0) ConversionFailed();
        if (made == 0) return;
        // EndRun has already cleared running_, so the tail must be sent without testing it.
        HandOn(false);
    }
}

void TMMACMConverter::FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) {
    // Converting for a pump downstream is not supported: refuse rather than
    // hand on unconverted bytes.
    if (open_ && sendsTarget_) throw EMMConverterError(kCannotConvert);
    TMMDSPComponent::FillBuffer(lpWaveHdr, moreBuffers);
}

// ---------------------------------------------------------------- TMMPCMConverter

void TMMPCMConverter::SetAutoConvert(bool value) {
    if (value == autoConvert_) return;
    autoConvert_ = value;
    UpdateDecision();
}

void TMMPCMConverter::SetSampleRate(std::int32_t value) {
    // Clamped before the comparison, so 96000 on a converter already at 88200 changes nothing.
    value = std::clamp(value, 8000, 88200);
    if (value == sampleRate_) return;
    sampleRate_ = value;
    UpdateDecision();
}

void TMMPCMConverter::SetBitLength(TMMBits value) {
    if (value == bitLength_ || (value != b8Bit && value != b16Bit)) return;
    bitLength_ = value;
    UpdateDecision();
}

void TMMPCMConverter::SetMode(TMMMode value) {
    if (value == mode_ || (value != mMono && value != mStereo)) return;
    mode_ = value;
    UpdateDecision();
}

void TMMPCMConverter::SetRequired(TMMRequiredParams value) {
    if (value == required_) return;
    required_ = value;
    UpdateDecision();
}

void TMMPCMConverter::SetKeepsFloat(bool value) {
    if (value == keepsFloat_) return;
    keepsFloat_ = value;
    UpdateDecision();
}

void TMMPCMConverter::SetStreamFormat(const WAVEFORMATEX* format) {
    if (!format || Loading() || Destroying()) return;
    const bool valid = format->wFormatTag == WAVE_FORMAT_PCM &&
                       (format->wBitsPerSample == 8 || format->wBitsPerSample == 16) &&
                       (format->nChannels == 1 || format->nChannels == 2) && format->nSamplesPerSec >= 4000 &&
                       format->nSamplesPerSec <= 100000;
    // A format outside these limits throws and leaves the earlier request and decision untouched.
    if (!valid) throw EMMConverterError(LoadResString(28062));
    TMMACMConverter::SetStreamFormat(format);
}

void TMMPCMConverter::BuildTargetFormat() {
    // Cleared first, so that a disabled converter is left with no target.
    SetTargetFormat(nullptr);
    if (!Enabled()) return;
    const WAVEFORMATEX* input = InputFormat();
    const unsigned bits = bitLength_ == b16Bit ? 16 : 8;
    const unsigned channels = mode_ == mStereo ? 2 : 1;
    const auto rate = static_cast<std::uint32_t>(sampleRate_);
    WaveFormatPtr target;
    if (autoConvert_ && input && keepsFloat_ && IsFloatFormat(*input)) {
        // A copy of the input does not differ from it, so float data passes through without
        // conversion.
        target = CopyWaveFormat(input);
    } else if (autoConvert_ && input) {
        // Automatic mode takes the PCM form nearest to the source; the rate, depth and channel
        // settings play no part.
        target = SuggestPCM(input);
    } else if (input) {
        const WaveFormatPtr suggested = SuggestPCM(input);
        // Float keeps 24 bits of its depth for a writer that takes them.
        const unsigned own = keepsFloat_ && IsFloatFormat(*input) ? 24 : suggested->wBitsPerSample;
        // Each property comes from the settings if it is required, else from the source. Stereo
        // float at 48 kHz with keepsFloat_ and only the rate required at 44100 becomes 24-bit
        // stereo at 44.1 kHz.
        target = MakePCMFormat(required_.Contains(rpBits) ? bits : own,
                               required_.Contains(rpChannels) ? channels : suggested->nChannels,
                               required_.Contains(rpSampleRate) ? rate : suggested->nSamplesPerSec);
    } else {
        target = MakePCMFormat(bits, channels, rate);
    }
    // Without a usable PCM form there is no target, and UpdateDecision then announces the input
    // unchanged.
    if (target && target->wFormatTag == 0) target.reset();
    SetTargetFormat(std::move(target));
}

void ApplyMainWindowSettings(TMMPCMConverter& converter) {
    converter.SetQuality(cqHigh);
    converter.SetSampleRate(44100);
    converter.SetBitLength(b16Bit);
    converter.SetMode(mStereo);
    // With all three required the target is 16-bit stereo at 44.1 kHz whatever the source, unless
    // automatic conversion is on, which ignores them.
    converter.SetRequired(TMMRequiredParams::All());
}

}  // namespace vac
