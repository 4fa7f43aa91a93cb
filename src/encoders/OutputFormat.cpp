#include "encoders/OutputFormat.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cctype>

namespace vac {

namespace {

struct KindText {
    TOutputKind kind;
    const char* extension;
    const char* name;
    const char* key;
};

constexpr KindText kKinds[] = {
    {TOutputKind::Mp3, ".mp3", "MP3", "mp3"},
    {TOutputKind::Opus, ".opus", "Opus", "opus"},
    {TOutputKind::Vorbis, ".ogg", "Vorbis", "vorbis"},
    {TOutputKind::Flac, ".flac", "FLAC", "flac"},
};

const KindText& Of(TOutputKind kind) {
    for (const KindText& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

std::string Range(const char* what, int low, int high, int value, const char* unit = "") {
    return std::string(what) + " " + std::to_string(low) + " to " + std::to_string(high) + unit + ", not " +
           std::to_string(value);
}

}  // namespace

const char* OutputExtension(TOutputKind kind) { return Of(kind).extension; }
const char* OutputFormatName(TOutputKind kind) { return Of(kind).name; }
const char* OutputFormatKey(TOutputKind kind) { return Of(kind).key; }

std::optional<TOutputKind> ParseOutputFormatKey(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const KindText& k : kKinds)
        if (lower == k.key) return k.kind;
    return std::nullopt;
}

int OpusBitrateFor(const TOutputFormat& format, unsigned channels) {
    if (format.OpusBitrate != 0) return format.OpusBitrate;
    return channels == 1 ? 64 : 128;
}

std::string OutputFormatProblem(const TOutputFormat& f, unsigned channels, std::uint32_t rate, unsigned bits) {
    if (f.Kind == TOutputKind::Mp3) return {};
    const std::string writer = std::string("the ") + OutputFormatName(f.Kind) + " writer";
    switch (f.Kind) {
        case TOutputKind::Opus:
            if (f.OpusBitrate != 0 && (f.OpusBitrate < 6 || f.OpusBitrate > 510))
                return Range("Opus takes", 6, 510, f.OpusBitrate, " kbit/s");
            if (f.OpusComplexity < 0 || f.OpusComplexity > 10)
                return Range("Opus complexity is", 0, 10, f.OpusComplexity);
            break;
        case TOutputKind::Vorbis:
            if (f.VorbisQuality < -1 || f.VorbisQuality > 10) return Range("Vorbis quality is", -1, 10, f.VorbisQuality);
            break;
        case TOutputKind::Flac:
            if (f.FlacLevel < 0 || f.FlacLevel > 8) return Range("FLAC compression levels are", 0, 8, f.FlacLevel);
            break;
        case TOutputKind::Mp3:
            break;
    }
    if (channels < 1 || channels > 2)
        return writer + " takes one or two channels; the audio has " + std::to_string(channels);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        return writer + " takes 8-, 16-, 24- or 32-bit samples or float; the audio has " + std::to_string(bits) +
               "-bit samples";
    // Opus resamples whatever it is given to 48 kHz.
    const std::uint32_t low = f.Kind == TOutputKind::Opus ? 100 : 1, high = f.Kind == TOutputKind::Opus ? 768000 : 655350;
    if (rate < low || rate > high)
        return writer + " takes " + std::to_string(low) + " to " + std::to_string(high) + " Hz; the audio has " +
               std::to_string(rate) + " Hz";
    if (f.Kind == TOutputKind::Vorbis) {
        // The encoder's tunings cover only some pairs of rate and quality.
        vorbis_info vi;
        vorbis_info_init(&vi);
        const int rc = vorbis_encode_init_vbr(&vi, static_cast<long>(channels), static_cast<long>(rate),
                                              static_cast<float>(f.VorbisQuality) / 10.0f);
        vorbis_info_clear(&vi);
        if (rc != 0)
            return "the Vorbis encoder has no setting for " + std::to_string(rate) + " Hz at quality " +
                   std::to_string(f.VorbisQuality);
    }
    return {};
}

}  // namespace vac
