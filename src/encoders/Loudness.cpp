#include "encoders/Loudness.h"

#include <ebur128.h>

#include <algorithm>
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

ebur128_state* State(void* state) { return static_cast<ebur128_state*>(state); }

}  // namespace

namespace {

// Blocks waiting for the measure: enough to ride out a busy moment of its
// thread, little memory (a few seconds of audio).
constexpr std::size_t kMaxQueued = 16;
constexpr std::size_t kBlockSamples = 32768;

}  // namespace

TLoudnessMeter::TLoudnessMeter(unsigned channels, std::uint32_t rate) : channels_(channels), step_((rate + 5) / 10) {
    // Not the histogram mode: its 0.1 dB bins would eat much of what an album's gain may be off by.
    // The sample peak is kept here, in the copy's loop, where it costs nothing.
    if (channels > 0) state_ = ebur128_init(channels, rate, EBUR128_MODE_I);
    if (!state_) throw Exception("Unable to measure the loudness of " + std::to_string(channels) + " channels at " +
                                 std::to_string(rate) + " Hz");
    // The filter costs about a tenth of what encoding does: off the encoder's thread it costs it almost nothing.
    worker_ = std::thread([this] { Run(); });
}

void TLoudnessMeter::SetChannelMask(std::uint32_t mask) {
    if (mask == 0) mask = DefaultChannelMask(channels_);
    if (channels_ < 3 || mask == 0) return;  // one or two: the library's own map
    unsigned c = 0;
    for (std::uint32_t bit = 1; bit <= 0x20000 && c < channels_; bit <<= 1) {
        if (!(mask & bit)) continue;
        int speaker = EBUR128_CENTER;  // any other speaker counts once, as a centre does
        if (bit == 0x1) speaker = EBUR128_LEFT;
        else if (bit == 0x2) speaker = EBUR128_RIGHT;
        else if (bit == 0x8) speaker = EBUR128_UNUSED;
        else if (bit == 0x10 || bit == 0x200) speaker = EBUR128_LEFT_SURROUND;
        else if (bit == 0x20 || bit == 0x400) speaker = EBUR128_RIGHT_SURROUND;
        ebur128_set_channel(State(state_), c++, speaker);
    }
}

TLoudnessMeter::~TLoudnessMeter() {
    End();
    ebur128_state* state = State(state_);
    ebur128_destroy(&state);
}

float* TLoudnessMeter::Room(std::size_t samples) {
    if (filling_.empty()) {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return queue_.size() < kMaxQueued; });
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
            filling_.clear();
        }
    }
    const std::size_t at = filling_.size();
    filling_.resize(at + samples);
    return filling_.data() + at;
}

void TLoudnessMeter::Hand(bool all) {
    // Few big blocks: each hand-over wakes the thread.
    if (filling_.empty() || (!all && filling_.size() < kBlockSamples)) return;
    {
        std::lock_guard hold(lock_);
        queue_.push_back(std::move(filling_));
    }
    filling_ = {};
    changed_.notify_all();
}

void TLoudnessMeter::Run() {
    for (;;) {
        std::vector<float> block;
        {
            std::unique_lock hold(lock_);
            changed_.wait(hold, [this] { return !queue_.empty() || ending_; });
            if (queue_.empty()) return;
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        // Fed up to each 100 ms mark, where the library closes a gating block: its
        // momentary loudness there is that block's.
        for (std::size_t at = 0, frames = block.size() / channels_; at < frames;) {
            const std::size_t n =
                std::min<std::uint64_t>(frames - at, step_ ? step_ - fed_ % step_ : frames - at);
            ebur128_add_frames_float(State(state_), block.data() + at * channels_, n);
            at += n;
            fed_ += n;
            double momentary = 0;
            if (step_ && fed_ % step_ == 0 && fed_ >= 4 * step_ &&
                ebur128_loudness_momentary(State(state_), &momentary) == EBUR128_SUCCESS && std::isfinite(momentary))
                blocks_.push_back(std::pow(10.0, (momentary + 0.691) / 10.0));
        }
        std::lock_guard hold(lock_);
        spare_.push_back(std::move(block));
    }
}

void TLoudnessMeter::End() {
    if (ended_) return;
    Hand(true);
    {
        std::lock_guard hold(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    ended_ = true;
}

void TLoudnessMeter::Add(const std::int16_t* samples, std::size_t frames) {
    if (!frames) return;
    const std::size_t n = frames * channels_;
    float* out = Room(n);
    float peak = peak_;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f);
        peak = std::max(peak, std::fabs(out[i]));
    }
    peak_ = peak;
    Hand(false);
}

void TLoudnessMeter::Add(const float* samples, std::size_t frames) {
    if (!frames) return;
    const std::size_t n = frames * channels_;
    float* out = Room(n);
    float peak = peak_;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = samples[i];
        peak = std::max(peak, std::fabs(out[i]));
    }
    peak_ = peak;
    Hand(false);
}

void TLoudnessMeter::Add(const std::int32_t* samples, std::size_t frames, unsigned bits) {
    if (!frames) return;
    const float scale = static_cast<float>(std::ldexp(1.0, -static_cast<int>(bits - 1)));
    const std::size_t n = frames * channels_;
    float* out = Room(n);
    float peak = peak_;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(samples[i]) * scale;
        peak = std::max(peak, std::fabs(out[i]));
    }
    peak_ = peak;
    Hand(false);
}

std::optional<double> TLoudnessMeter::Loudness() const {
    double out = 0;
    if (!ended_ || ebur128_loudness_global(State(state_), &out) != EBUR128_SUCCESS || !std::isfinite(out))
        return std::nullopt;
    return out;
}

double TLoudnessMeter::Peak() const { return peak_; }

std::optional<double> TLoudnessMeter::Loudness(const std::vector<const TLoudnessMeter*>& tracks) {
    std::vector<ebur128_state*> states;
    for (const TLoudnessMeter* t : tracks) {
        if (t && !t->ended_) return std::nullopt;
        if (t) states.push_back(State(t->state_));
    }
    double out = 0;
    if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &out) != EBUR128_SUCCESS ||
        !std::isfinite(out))
        return std::nullopt;
    return out;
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

std::string R128GainText(double replayGainDb) {
    // The same loudness against -23 LUFS instead of -18, in 1/256 dB.
    const double q78 = std::round((replayGainDb + kR128Reference - kReplayGainReference) * 256.0);
    return std::to_string(static_cast<long>(std::clamp(q78, -32768.0, 32767.0)));
}

TUserTexts ReplayGainTexts(TOutputKind kind, const TReplayGain& g) {
    TUserTexts out;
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
