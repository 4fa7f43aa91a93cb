#include "encoders/Loudness.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ChannelMix.h"
#include "format/XingHeader.h"
#include "platform/Exceptions.h"
#include "support/ConfigStore.h"

namespace vac {

const char* ReplayGainModeKey(TReplayGainMode mode) {
    switch (mode) {
        case TReplayGainMode::Off: return "off";
        case TReplayGainMode::Track: return "track";
        case TReplayGainMode::Album: break;
    }
    return "album";
}

std::optional<TReplayGainMode> ParseReplayGainMode(const std::string& text) {
    std::string lower = text;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto mode : {TReplayGainMode::Off, TReplayGainMode::Track, TReplayGainMode::Album})
        if (lower == ReplayGainModeKey(mode)) return mode;
    return std::nullopt;
}

TReplayGainMode ReadReplayGainMode(const std::string& key) {
    const std::string text = ReadRegValue(HKEY_CURRENT_USER, key, "ReplayGain", Variant(std::string("album"))).AsString();
    return ParseReplayGainMode(text).value_or(TReplayGainMode::Album);
}

void WriteReplayGainMode(const std::string& key, TReplayGainMode mode) {
    WriteRegValue(HKEY_CURRENT_USER, key, "ReplayGain", Variant(std::string(ReplayGainModeKey(mode))));
}

namespace {

// The filter runs on segments of a channel side by side, in the lanes of two
// vectors: one segment's recursion waits on itself every sample, sixteen do
// not. Each segment's filter starts from rest some way before it, by when
// what came earlier has died away (the high pass's poles sit ~4 ms deep).
constexpr unsigned kLanes = 16;
// Each segment up to four steps, so the warm-up is paid once for them, fewer
// where a batch would take much memory.
constexpr unsigned kMaxStepsPerLane = 4;
constexpr std::size_t kMaxHeld = std::size_t{1} << 22;  // floats, all channels
constexpr std::size_t kChunk = 128;    // time steps turned to lanes at a time

// Vectors of eight lanes pass only between functions of this file, inlined
// into each kernel: which registers they would be passed in does not matter
// (GCC says so at the file's end, hence to the end).
#pragma GCC diagnostic ignored "-Wpsabi"

typedef float V8 __attribute__((vector_size(32)));

enum { kB0, kB1, kB2, kA1, kA2, kF, kE, kCoefs };

struct TLanes {
    V8 s1{}, s2{}, y1{}, dy1{}, z1{}, d1{};
};

struct TKernelCoefs {
    V8 b0, b1, b2, a1, a2, f, e;
};

[[gnu::always_inline]] inline V8 Splat(float v) { return V8{} + v; }

// The high shelf, then the high pass with b = 1, -2, 1. The high pass's
// recursion is kept on the difference d of its output: its poles lie so near
// 1 that rounding a1 and a2 to floats would move them by a tenth of their
// distance from 1, while f (= a2) and e (= -(1 + a1 + a2)) keep it.
[[gnu::always_inline]] inline V8 Filter(TLanes& s, const TKernelCoefs& k, V8 x) {
    const V8 y = k.b0 * x + s.s1;
    s.s1 = k.b1 * x + s.s2 - k.a1 * y;
    s.s2 = k.b2 * x - k.a2 * y;
    const V8 dy = y - s.y1;
    const V8 d = (dy - s.dy1) + k.f * s.d1 + k.e * s.z1;
    const V8 z = s.z1 + d;
    s.y1 = y;
    s.dy1 = dy;
    s.d1 = d;
    s.z1 = z;
    return z;
}

[[gnu::always_inline]] inline V8 Load(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight rows of eight into eight columns.
[[gnu::always_inline]] inline void Transpose(const float* const* rows, std::size_t at, float* out,
                                             std::size_t outStride) {
    V8 r[8], u[8], v[8];
    for (int i = 0; i < 8; ++i) r[i] = Load(rows[i] + at);
    for (int i = 0; i < 8; i += 2) {
        u[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        u[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int h = 0; h < 8; h += 4) {
        v[h] = __builtin_shufflevector(u[h], u[h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        v[h + 1] = __builtin_shufflevector(u[h], u[h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        v[h + 2] = __builtin_shufflevector(u[h + 1], u[h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        v[h + 3] = __builtin_shufflevector(u[h + 1], u[h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int t = 0; t < 4; ++t) {
        const V8 lo = __builtin_shufflevector(v[t], v[t + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const V8 hi = __builtin_shufflevector(v[t], v[t + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        std::memcpy(out + t * outStride, &lo, sizeof lo);
        std::memcpy(out + (t + 4) * outStride, &hi, sizeof hi);
    }
}

// The energies (sums of squares of the filtered samples) of the steps of a
// channel's batch: `in` holds `warmUp` frames before the batch, then the
// batch, then at least 8 floats to spare; energy gets kLanes * perLane
// sums, in order, of which those past the first `used` lanes mean nothing
// (those lanes run over the first's samples, which are sure to be there).
[[gnu::always_inline]] inline void MeasureChannel(const float* in, std::size_t step, std::size_t warmUp,
                                                  unsigned perLane, const float* coefs, unsigned used,
                                                  double* energy) {
    const TKernelCoefs k{Splat(coefs[kB0]), Splat(coefs[kB1]), Splat(coefs[kB2]), Splat(coefs[kA1]),
                         Splat(coefs[kA2]), Splat(coefs[kF]),  Splat(coefs[kE])};
    const std::size_t segment = step * perLane, length = warmUp + segment;
    const float* rows[kLanes];
    for (unsigned l = 0; l < kLanes; ++l) rows[l] = in + (l < used ? l : 0) * segment;
    TLanes lanes[2];
    alignas(32) float columns[kChunk * kLanes];
    double sums[kMaxStepsPerLane + 1][kLanes] = {};
    // Where the warm-up and each step end.
    std::size_t ends[kMaxStepsPerLane + 1];
    for (unsigned p = 0; p <= perLane; ++p) ends[p] = warmUp + p * step;
    unsigned phase = 0;
    for (std::size_t at = 0; at < length; at += kChunk) {
        const std::size_t n = std::min(kChunk, length - at);
        for (std::size_t t = 0; t < n; t += 8) {
            Transpose(rows, at + t, columns + t * kLanes, kLanes);
            Transpose(rows + 8, at + t, columns + t * kLanes + 8, kLanes);
        }
        for (std::size_t t = 0; t < n;) {
            while (at + t >= ends[phase]) ++phase;
            const std::size_t stop = std::min(n, ends[phase] - at);
            V8 acc0{}, acc1{};
            for (; t < stop; ++t) {
                const V8 z0 = Filter(lanes[0], k, Load(columns + t * kLanes));
                const V8 z1 = Filter(lanes[1], k, Load(columns + t * kLanes + 8));
                acc0 += z0 * z0;
                acc1 += z1 * z1;
            }
            for (int l = 0; l < 8; ++l) sums[phase][l] += acc0[l], sums[phase][l + 8] += acc1[l];
        }
    }
    for (unsigned l = 0; l < kLanes; ++l)
        for (unsigned p = 0; p < perLane; ++p) energy[l * perLane + p] = sums[p + 1][l];
}

void MeasureGeneric(const float* in, std::size_t step, std::size_t warmUp, unsigned perLane, const float* coefs,
                    unsigned used, double* energy) {
    MeasureChannel(in, step, warmUp, perLane, coefs, used, energy);
}

#if defined(__x86_64__) || defined(__i386__)
// The same at 256 bits, with AVX-512's 32 registers: the two sets of lanes' states stay in them.
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void MeasureAvx512(const float* in, std::size_t step, std::size_t warmUp,
                                                                unsigned perLane, const float* coefs, unsigned used,
                                                                double* energy) {
    MeasureChannel(in, step, warmUp, perLane, coefs, used, energy);
}

[[gnu::target("avx2,fma")]] void MeasureAvx2(const float* in, std::size_t step, std::size_t warmUp,
                                              unsigned perLane, const float* coefs, unsigned used, double* energy) {
    MeasureChannel(in, step, warmUp, perLane, coefs, used, energy);
}
#endif

using TMeasure = void (*)(const float*, std::size_t, std::size_t, unsigned, const float*, unsigned, double*);

std::atomic<bool> plainCode{false};

TMeasure Kernel() {
    if (plainCode) return &MeasureGeneric;
    static const TMeasure chosen = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma")) return &MeasureAvx512;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &MeasureAvx2;
#endif
        return &MeasureGeneric;
    }();
    return chosen;
}

// Denormals, where a fade ends in silence, would cost a hundred times a sample.
class TFlushDenormals {
public:
#if defined(__x86_64__) || defined(__i386__)
    TFlushDenormals() : csr_(_mm_getcsr()) { _mm_setcsr(csr_ | 0x8040); }
    ~TFlushDenormals() { _mm_setcsr(csr_); }

private:
    unsigned csr_;
#endif
};

// BS.1770's two filters at 48 kHz, as analog prototypes taken to `rate` by
// the bilinear transform.
std::vector<float> KWeighting(std::uint32_t rate) {
    std::vector<float> c(kCoefs);
    {
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(M_PI * f0 / rate), vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416), a0 = 1.0 + k / q + k * k;
        c[kB0] = static_cast<float>((vh + vb * k / q + k * k) / a0);
        c[kB1] = static_cast<float>(2.0 * (k * k - vh) / a0);
        c[kB2] = static_cast<float>((vh - vb * k / q + k * k) / a0);
        c[kA1] = static_cast<float>(2.0 * (k * k - 1.0) / a0);
        c[kA2] = static_cast<float>((1.0 - k / q + k * k) / a0);
    }
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / rate), a0 = 1.0 + k / q + k * k;
    c[kF] = static_cast<float>((1.0 - k / q + k * k) / a0);
    c[kE] = static_cast<float>(-4.0 * k * k / a0);  // -(1 + a1 + a2), without the cancellation
    return c;
}

}  // namespace

void UsePlainLoudnessCode(bool plain) { plainCode = plain; }

TLoudnessMeter::TLoudnessMeter(unsigned channels, std::uint32_t rate)
    : channels_(channels), step_((rate + 5) / 10), warmUp_((rate * 4 + 50) / 100) {
    if (channels == 0 || channels > 64 || rate < 4000 || rate > 768000)
        throw Exception("Unable to measure the loudness of " + std::to_string(channels) + " channels at " +
                        std::to_string(rate) + " Hz");
    coefs_ = KWeighting(rate);
    perLane_ = static_cast<unsigned>(
        std::clamp<std::size_t>(kMaxHeld / (std::size_t{channels} * kLanes * step_), 1, kMaxStepsPerLane));
    SetChannelMask(0);
}

void TLoudnessMeter::SetChannelMask(std::uint32_t mask) {
    if (mask == 0) mask = DefaultChannelMask(channels_);
    weights_.assign(channels_, 1.0f);
    if (channels_ < 3 || mask == 0) return;  // mono and stereo: each channel once
    unsigned c = 0;
    for (std::uint32_t bit = 1; bit <= 0x20000 && c < channels_; bit <<= 1) {
        if (!(mask & bit)) continue;
        float w = 1.0f;  // any other speaker counts once, as a centre does
        if (bit == 0x8) w = 0.0f;  // LFE
        else if (bit == 0x10 || bit == 0x200 || bit == 0x20 || bit == 0x400) w = 1.41f;  // surrounds
        weights_[c++] = w;
    }
}

TLoudnessMeter::~TLoudnessMeter() = default;

template <class Convert>
void TLoudnessMeter::Take(std::size_t frames, Convert convert) {
    if (ended_ || frames == 0) return;
    const std::size_t batch = step_ * perLane_ * kLanes;
    if (!held_) {
        // Not cleared: a short track touches (and the system maps) only the pages it fills.
        stride_ = warmUp_ + batch + 8;
        held_.reset(new float[stride_ * channels_]);
        for (unsigned c = 0; c < channels_; ++c) {
            // The silence before the track, and the spare floats the last lane's turn reads.
            std::fill_n(held_.get() + c * stride_, warmUp_, 0.0f);
            std::fill_n(held_.get() + (c + 1) * stride_ - 8, 8, 0.0f);
        }
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, batch - have_);
        float* out[64];
        for (unsigned c = 0; c < channels_; ++c) out[c] = held_.get() + c * stride_ + warmUp_ + have_;
        convert(done, n, out);
        done += n;
        have_ += n;
        if (have_ == batch) {
            Measure(perLane_ * kLanes);
            // The batch's last frames are the next one's warm-up.
            for (unsigned c = 0; c < channels_; ++c) {
                float* h = held_.get() + c * stride_;
                std::memmove(h, h + batch, warmUp_ * sizeof(float));
            }
            have_ = 0;
        }
    }
}

void TLoudnessMeter::Measure(std::size_t steps) {
    const auto used = static_cast<unsigned>((steps + perLane_ - 1) / perLane_);
    constexpr std::size_t kSteps = kMaxStepsPerLane * kLanes;
    double energy[kSteps], weighted[kSteps] = {};
    const TMeasure measure = Kernel();
    const TFlushDenormals flush;
    for (unsigned c = 0; c < channels_; ++c) {
        if (weights_[c] == 0.0f) continue;
        measure(held_.get() + c * stride_, step_, warmUp_, perLane_, coefs_.data(), used, energy);
        for (std::size_t s = 0; s < steps; ++s) weighted[s] += static_cast<double>(weights_[c]) * energy[s];
    }
    const double block = 4.0 * static_cast<double>(step_);
    for (std::size_t s = 0; s < steps; ++s) {
        if (steps_ >= 3) blocks_.push_back((recent_[0] + recent_[1] + recent_[2] + weighted[s]) / block);
        recent_[0] = recent_[1];
        recent_[1] = recent_[2];
        recent_[2] = weighted[s];
        ++steps_;
    }
}

void TLoudnessMeter::End() {
    if (ended_) return;
    if (have_ >= step_) {
        // Silence after what is held, as far as the lanes used read.
        const std::size_t segment = step_ * perLane_, steps = have_ / step_;
        const std::size_t end = warmUp_ + (steps + perLane_ - 1) / perLane_ * segment + 8;
        for (unsigned c = 0; c < channels_; ++c) {
            float* h = held_.get() + c * stride_;
            std::fill(h + std::min(warmUp_ + have_, end), h + end, 0.0f);
        }
        Measure(steps);
    }
    held_.reset();
    ended_ = true;
}

namespace {

// Magnitudes as integers, so the largest is found without a branch.
std::uint32_t Magnitude(std::int32_t v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    return v < 0 ? 0u - u : u;
}
// A float's magnitude's bits order like its value; a NaN's, above infinity's,
// count as 0. Signed, since the vector units compare those.
std::int32_t Magnitude(float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, 4);
    bits &= 0x7fffffff;
    return bits > 0x7f800000 ? 0 : bits;
}

// Each channel into its buffer: the common channel counts get loops of their
// own (a stride the compiler knows), which it turns into vector code.
template <unsigned Channels, class T>
[[gnu::always_inline]] inline void Split(const T* in, std::size_t n, unsigned channels, float* const* out,
                                         float scale, std::uint32_t& most) {
    const unsigned ch = Channels ? Channels : channels;
    decltype(Magnitude(T{})) m = static_cast<decltype(Magnitude(T{}))>(most);
    for (unsigned c = 0; c < ch; ++c) {
        float* __restrict o = out[c];
        const T* __restrict s = in + c;
        for (std::size_t i = 0; i < n; ++i) {
            o[i] = static_cast<float>(s[i * ch]) * scale;
            m = std::max(m, Magnitude(s[i * ch]));
        }
    }
    most = static_cast<std::uint32_t>(m);
}

template <class T>
[[gnu::always_inline]] inline void SplitBody(const T* in, std::size_t n, unsigned channels, float* const* out,
                                             float scale, std::uint32_t& most) {
    switch (channels) {
        case 1: return Split<1>(in, n, 1, out, scale, most);
        case 2: return Split<2>(in, n, 2, out, scale, most);
        case 6: return Split<6>(in, n, 6, out, scale, most);
        default: return Split<0>(in, n, channels, out, scale, most);
    }
}

template <class T>
void SplitBase(const T* in, std::size_t n, unsigned channels, float* const* out, float scale, std::uint32_t& most) {
    SplitBody(in, n, channels, out, scale, most);
}

#if defined(__x86_64__) || defined(__i386__)
template <class T>
[[gnu::target("avx2,fma")]] void SplitAvx2(const T* in, std::size_t n, unsigned channels, float* const* out,
                                            float scale, std::uint32_t& most) {
    SplitBody(in, n, channels, out, scale, most);
}
#endif

template <class T>
void SplitAny(const T* in, std::size_t n, unsigned channels, float* const* out, float scale, std::uint32_t& most) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && !plainCode) return SplitAvx2(in, n, channels, out, scale, most);
#endif
    SplitBase(in, n, channels, out, scale, most);
}

}  // namespace

void TLoudnessMeter::Add(const std::int16_t* samples, std::size_t frames) {
    std::uint32_t most = 0;
    Take(frames, [&](std::size_t at, std::size_t n, float* const* out) {
        SplitAny(samples + at * channels_, n, channels_, out, 1.0f / 32768.0f, most);
    });
    peak_ = std::max(peak_, static_cast<float>(most) * (1.0f / 32768.0f));
}

void TLoudnessMeter::Add(const std::int32_t* samples, std::size_t frames, unsigned bits) {
    const float scale = static_cast<float>(std::ldexp(1.0, -static_cast<int>(bits - 1)));
    std::uint32_t most = 0;
    Take(frames, [&](std::size_t at, std::size_t n, float* const* out) {
        SplitAny(samples + at * channels_, n, channels_, out, scale, most);
    });
    // Rounding to a float keeps the order, so the largest magnitude gives the largest sample.
    peak_ = std::max(peak_, static_cast<float>(most) * scale);
}

void TLoudnessMeter::Add(const float* samples, std::size_t frames) {
    std::uint32_t most = 0;
    Take(frames, [&](std::size_t at, std::size_t n, float* const* out) {
        SplitAny(samples + at * channels_, n, channels_, out, 1.0f, most);
    });
    float peak;
    std::memcpy(&peak, &most, 4);
    peak_ = std::max(peak_, peak);
}

std::optional<double> TLoudnessMeter::Loudness() const {
    if (!ended_) return std::nullopt;
    return LoudnessOfBlocks(blocks_);
}

double TLoudnessMeter::Peak() const { return peak_; }

std::optional<double> TLoudnessMeter::Loudness(const std::vector<const TLoudnessMeter*>& tracks) {
    std::vector<double> blocks;
    bool any = false;
    for (const TLoudnessMeter* t : tracks) {
        if (t && !t->ended_) return std::nullopt;
        if (t) blocks.insert(blocks.end(), t->blocks_.begin(), t->blocks_.end()), any = true;
    }
    if (!any) return std::nullopt;
    return LoudnessOfBlocks(blocks);
}

std::optional<double> TLoudnessMeter::LoudnessOfBlocks(const std::vector<double>& blocks) {
    const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    double sum = 0;
    std::size_t n = 0;
    for (const double b : blocks)
        if (b >= absolute) sum += b, ++n;
    if (n == 0) return std::nullopt;
    const double relative = sum / static_cast<double>(n) * std::pow(10.0, -1.0);
    sum = 0;
    n = 0;
    for (const double b : blocks)
        if (b >= absolute && b >= relative) sum += b, ++n;
    if (n == 0) return std::nullopt;
    return 10.0 * std::log10(sum / static_cast<double>(n)) - 0.691;
}

TReplayGain TReplayGain::OfTrack(const TLoudnessMeter& meter) {
    TReplayGain g;
    if (const auto lufs = meter.Loudness()) {
        // A track at -11.48 LUFS gets -18 + 11.48 = -6.52 dB. Without a loudness the peak is left
        // out too.
        g.trackGain = kReplayGainReference - *lufs;
        g.trackPeak = meter.Peak();
    }
    return g;
}

std::string GainText(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", db);
    // No "-0.00 dB".
    if (std::strcmp(text, "-0.00 dB") == 0) return "0.00 dB";
    return text;
}

std::string PeakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

// A gain of -0.5 dB gives (-0.5 - 23 + 18) * 256 = -1408; the result is clamped to the signed
// 16-bit range.
std::string R128GainText(double replayGainDb) {
    // The same loudness against -23 LUFS instead of -18, in 1/256 dB.
    const double q78 = std::round((replayGainDb + kR128Reference - kReplayGainReference) * 256.0);
    return std::to_string(static_cast<long>(std::clamp(q78, -32768.0, 32767.0)));
}

TUserTexts ReplayGainTexts(TOutputKind kind, const TReplayGain& g) {
    TUserTexts out;
    // Opus gets gains only, so the peaks are dropped. For each kind, an absent value simply adds
    // no tag.
    if (kind == TOutputKind::Opus) {
        if (g.trackGain) out.emplace_back("R128_TRACK_GAIN", R128GainText(*g.trackGain));
        if (g.albumGain) out.emplace_back("R128_ALBUM_GAIN", R128GainText(*g.albumGain));
        return out;
    }
    if (g.trackGain) out.emplace_back("REPLAYGAIN_TRACK_GAIN", GainText(*g.trackGain));
    if (g.trackPeak) out.emplace_back("REPLAYGAIN_TRACK_PEAK", PeakText(*g.trackPeak));
    if (g.albumGain) out.emplace_back("REPLAYGAIN_ALBUM_GAIN", GainText(*g.albumGain));
    if (g.albumPeak) out.emplace_back("REPLAYGAIN_ALBUM_PEAK", PeakText(*g.albumPeak));
    return out;
}

TTaggedFormat TaggedFormatOf(TOutputKind kind) {
    switch (kind) {
        case TOutputKind::Opus: return TTaggedFormat::Opus;
        case TOutputKind::Vorbis: return TTaggedFormat::OggVorbis;
        case TOutputKind::Flac: return TTaggedFormat::Flac;
        case TOutputKind::Aac:
        case TOutputKind::Alac: return TTaggedFormat::Mp4;
        case TOutputKind::Mp3: break;
    }
    return TTaggedFormat::Mp3;
}

bool PutLameReplayGain(std::vector<std::uint8_t>& frame, double gainDb, double peak) {
    format::XingHeader x;
    if (!format::ReadXingHeader(frame.data(), frame.size(), x) || !x.HasLameTag() ||
        std::memcmp(&frame[x.lameAt], "LAME", 4) != 0 || x.lameAt + format::kLameTagBytes > frame.size())
        return false;
    const std::size_t lame = x.lameAt;
    // Peak: 1.0 full scale as a 9.23 fixed-point number.
    const auto fixed = static_cast<std::uint32_t>(std::lround(std::clamp(peak, 0.0, 255.0) * 8388608.0));
    for (int i = 0; i < 4; ++i) frame[lame + format::kLamePeakAt + i] = static_cast<std::uint8_t>(fixed >> (24 - 8 * i));
    // Radio (track) gain: name 001, originator 011 (measured), sign, 0.1 dB steps.
    const long tenths = std::lround(gainDb * 10.0);
    unsigned field = 0x2000 | 0x0C00 | static_cast<unsigned>(std::min(std::labs(tenths), 0x1FFL));
    if (tenths < 0) field |= 0x200;
    frame[lame + format::kLameRadioGainAt] = static_cast<std::uint8_t>(field >> 8);
    frame[lame + format::kLameRadioGainAt + 1] = static_cast<std::uint8_t>(field);
    format::PutLameTagCrc(frame.data(), lame);
    return true;
}

}  // namespace vac
