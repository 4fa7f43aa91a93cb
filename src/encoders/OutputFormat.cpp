/*
 * Holds the output format's rules and its forms as text: the table of extensions, names and keys,
 * the default bit rates and rates, the validity check, the track list's format text, and the
 * stored options. OutputFormatProblem is the one place that judges settings; OutputSettingsProblem
 * calls it with a fixed sample of audio, and ReadOutputFormat tests stored values through that, so
 * a limit changed there also changes what is accepted from the store. OutputFormatText and
 * ParseOutputFormatText must agree on wording, as must the option names in the Read and Write
 * pairs. No state is kept between calls.
 */
#include "encoders/OutputFormat.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "support/ConfigStore.h"
#include "tags/CoverScale.h"

namespace vac {

namespace {

// One row per output kind. The strings are literals, so the pointers handed out by OutputExtension
// and its siblings stay valid for the whole run and are not to be freed.
struct KindText {
    TOutputKind kind;
    const char* extension;
    const char* name;
    // Must be lower case: ParseOutputFormatKey lowers its input before comparing, so a capital
    // here would never match.
    const char* key;
};

// The MP3 row has to stay first, as Of falls back to it. AAC and Apple Lossless share ".m4a", so
// an extension alone does not identify a kind.
constexpr KindText kKinds[] = {
    {TOutputKind::Mp3, ".mp3", "MP3", "mp3"},
    {TOutputKind::Opus, ".opus", "Opus", "opus"},
    {TOutputKind::Vorbis, ".ogg", "Vorbis", "vorbis"},
    {TOutputKind::Flac, ".flac", "FLAC", "flac"},
    {TOutputKind::Aac, ".m4a", "AAC (M4A)", "aac"},
    {TOutputKind::Alac, ".m4a", "Apple Lossless (M4A)", "alac"},
};

// The rates libavcodec's AAC encoder takes, highest first.
constexpr std::uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Looks the kind up by value, not by position, so the rows need not follow the enum's order.
const KindText& Of(TOutputKind kind) {
    for (const KindText& k : kKinds)
        if (k.kind == kind) return k;
    // Reached only for a kind without a row; a reference must be returned, so it reads as MP3.
    return kKinds[0];
}

// Builds the message for a value out of range: Range("Opus takes", 6, 510, 600, " kbit/s") gives
// "Opus takes 6 to 510 kbit/s, not 600".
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
    // The unsigned char parameter matters: std::tolower is undefined for a negative char, which a
    // non-ASCII byte can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const KindText& k : kKinds)
        if (lower == k.key) return k.kind;
    return std::nullopt;
}

// A set bit rate wins whatever the channels. The default grows with them: 6 channels give 128 + 64
// * 4 = 384, while 8 would give 512 and are held to 510, the highest OutputFormatProblem accepts.
int OpusBitrateFor(const TOutputFormat& format, unsigned channels) {
    if (format.OpusBitrate != 0) return format.OpusBitrate;
    // Surround: 64 kbit/s a channel beyond the front pair's 128.
    return channels == 1 ? 64 : channels == 2 ? 128 : std::min(128 + 64 * static_cast<int>(channels - 2), 510);
}

// Works like OpusBitrateFor with its own figures: 4 channels give 192 + 48 * 2 = 288, and 5 would
// give 336 but are held to 320.
int AacBitrateFor(const TOutputFormat& format, unsigned channels) {
    if (format.AacBitrate != 0) return static_cast<int>(format.AacBitrate);
    // Surround: 48 kbit/s a channel beyond the front pair's 192.
    return channels == 1 ? 96 : channels == 2 ? 192 : std::min(192 + 48 * static_cast<int>(channels - 2), 320);
}

// Relies on kAacRates running from highest to lowest: each rate above the wanted one overwrites
// the last, so the closest higher one remains. For 50000 it passes 96000, 88200 and 64000 and
// returns 64000; 7000 becomes 8000.
std::uint32_t AacRateFor(std::uint32_t rate) {
    std::uint32_t higher = 0;
    for (const std::uint32_t r : kAacRates) {
        if (r == rate) return rate;
        if (r > rate) higher = r;
    }
    // Nothing was higher, so the source lies above 96000, as 192000 does.
    return higher != 0 ? higher : 48000;
}

// Returns the first problem found: the kind's own settings come first, then the limits shared by
// the kinds, then the audio itself.
std::string OutputFormatProblem(const TOutputFormat& f, unsigned channels, std::uint32_t rate, unsigned bits) {
    // Settings under the MP3 kind are not examined at all, so a caller that wants a field tested
    // must set another kind first, as ReadOutputFormat does with its probe.
    if (f.Kind == TOutputKind::Mp3) return {};
    const std::string writer = std::string("the ") + OutputFormatName(f.Kind) + " writer";
    switch (f.Kind) {
        case TOutputKind::Opus:
            // 0 is let through because it stands for the default, which OpusBitrateFor works out
            // from the channels.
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
        case TOutputKind::Aac:
            if (f.AacBitrate != 0 && (f.AacBitrate < 64 || f.AacBitrate > 320))
                return Range("AAC takes", 64, 320, static_cast<int>(f.AacBitrate), " kbit/s");
            // Comes before the range check, so without VBR support a nonzero quality gets this
            // reason and not a range that would not help.
            if (f.AacVbr != 0 && !kAacHasVbr) return "the AAC writer has no VBR quality; it takes a bit rate";
            if (f.AacVbr < 0 || f.AacVbr > 5) return Range("AAC VBR qualities are", 1, 5, f.AacVbr);
            break;
        case TOutputKind::Alac:
        case TOutputKind::Mp3:
            break;
    }
    // This check and the next do not depend on the kind: a bad FlacBits is reported for an Opus
    // format too.
    if (f.FlacBits != 0 && f.FlacBits != 16)
        return "FLAC bit depths are as the source (0) or 16, not " + std::to_string(f.FlacBits);
    if (f.MaxRate != 0 && f.MaxRate != 48000 && f.MaxRate != 44100)
        return "the highest sample rate is 48000 or 44100 Hz or the source's (0), not " + std::to_string(f.MaxRate);
    if (channels < 1 || channels > kMaxLayoutChannels)
        return writer + " takes 1 to " + std::to_string(kMaxLayoutChannels) + " channels; the audio has " +
               std::to_string(channels) + " (choose stereo or mono under Channels)";
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        return writer + " takes 8-, 16-, 24- or 32-bit samples or float; the audio has " + std::to_string(bits) +
               "-bit samples";
    if (f.Kind == TOutputKind::Aac) {
        // Accepts only rates in kAacRates. One between two entries, such as 50000, is refused here
        // as well, so audio has to be brought to AacRateFor's rate before it is judged.
        if (AacRateFor(rate) != rate)
            return "the AAC encoder cannot write " + std::to_string(rate) + " Hz; it takes 8000 to 96000 Hz";
        return {};
    }
    // Opus resamples whatever it is given to 48 kHz.
    const std::uint32_t low = f.Kind == TOutputKind::Opus ? 100 : 1, high = f.Kind == TOutputKind::Opus ? 768000 : 655350;
    if (rate < low || rate > high)
        return writer + " takes " + std::to_string(low) + " to " + std::to_string(high) + " Hz; the audio has " +
               std::to_string(rate) + " Hz";
    // libvorbis is asked directly by a trial setup, since no simple range describes what it
    // accepts. Quality is scaled to the library's own measure: 5 becomes 0.5 and -1 becomes -0.1.
    if (f.Kind == TOutputKind::Vorbis) {
        // The encoder's tunings cover only some pairs of rate and quality.
        vorbis_info vi;
        vorbis_info_init(&vi);
        const int rc = vorbis_encode_init_vbr(&vi, static_cast<long>(channels), static_cast<long>(rate),
                                              static_cast<float>(f.VorbisQuality) / 10.0f);
        // Cleared before rc is looked at, so the setup's memory is released on success and failure
        // alike.
        vorbis_info_clear(&vi);
        if (rc != 0)
            return "the Vorbis encoder has no setting for " + std::to_string(rate) + " Hz at quality " +
                   std::to_string(f.VorbisQuality);
    }
    return {};
}

// With a limit of 48000, 88200 divides evenly by 44100 and becomes 44100, while 96000 does not and
// becomes 48000. With a limit of 44100 both end at 44100.
std::uint32_t RateAtMost(std::uint32_t rate, std::uint32_t maxRate) {
    if (maxRate == 0 || rate <= maxRate) return rate;
    if (maxRate > 44100 && rate % 44100 == 0) return 44100;
    return maxRate;
}

// Stereo at 48000 Hz and 16 bits is audio the checks accept, so what is reported comes from the
// settings. For Vorbis this still runs the trial setup, and for MP3 the answer is always empty.
std::string OutputSettingsProblem(const TOutputFormat& f) { return OutputFormatProblem(f, 2, 48000, 16); }

// These words go into both the track list text and the stored option, and ParseOpusMode compares
// against them exactly, case included. Changing one makes texts already saved unreadable.
const char* OpusModeText(TOpusMode mode) {
    return mode == TOpusMode::Cbr ? "CBR" : mode == TOpusMode::ConstrainedVbr ? "CVBR" : "VBR";
}

namespace {

std::optional<TOpusMode> ParseOpusMode(const std::string& text) {
    for (const TOpusMode m : {TOpusMode::Vbr, TOpusMode::ConstrainedVbr, TOpusMode::Cbr})
        if (text == OpusModeText(m)) return m;
    return std::nullopt;
}

// The parts of a text between " - ".
std::vector<std::string> Parts(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dash = text.find(" - ", start);
        parts.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) return parts;
        // Steps over the three characters of the separator. A minus sign as in "quality -1" does
        // not split, because no space follows it.
        start = dash + 3;
    }
}

// "<word> <int>" or "<int> <word>"; the number when the word matches.
std::optional<int> Number(const std::string& part, const std::string& word, bool wordFirst) {
    const std::string prefix = wordFirst ? word + " " : "", suffix = wordFirst ? "" : " " + word;
    // The "<=" demands at least one character besides the word and also keeps the length computed
    // for digits from wrapping. For "128 kbps" the suffix takes 5 of 8 characters and leaves
    // "128".
    if (part.size() <= prefix.size() + suffix.size() || part.compare(0, prefix.size(), prefix) != 0 ||
        part.compare(part.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = part.substr(prefix.size(), part.size() - prefix.size() - suffix.size());
    try {
        std::size_t used = 0;
        const int v = std::stoi(digits, &used);
        // std::stoi stops at the first character it cannot use, so "12x" would pass as 12 without
        // this comparison. Text with no number, or one too large for an int, throws and ends as
        // nothing.
        if (used == digits.size()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

// FlacBits and MaxRate are not part of the text, so a format that goes through it and back has
// their defaults. MP3 gives an empty string.
std::string OutputFormatText(const TOutputFormat& f) {
    switch (f.Kind) {
        case TOutputKind::Opus:
            return std::string("Opus") + (f.OpusBitrate != 0 ? " - " + std::to_string(f.OpusBitrate) + " kbps" : "") +
                   " - " + OpusModeText(f.OpusMode) + " - complexity " + std::to_string(f.OpusComplexity);
        case TOutputKind::Vorbis:
            return "Ogg Vorbis - quality " + std::to_string(f.VorbisQuality);
        case TOutputKind::Flac:
            return "FLAC - level " + std::to_string(f.FlacLevel);
        case TOutputKind::Aac:
            // A VBR quality takes the place of the bit rate: with both set, only the quality is
            // written.
            if (f.AacVbr != 0) return "AAC (M4A) - VBR " + std::to_string(f.AacVbr);
            return std::string("AAC (M4A)") + (f.AacBitrate != 0 ? " - " + std::to_string(f.AacBitrate) + " kbit/s" : "");
        case TOutputKind::Alac:
            return "Apple Lossless (M4A)";
        case TOutputKind::Mp3:
            break;
    }
    return {};
}

// The first part picks the kind and must match exactly; the later ones may come in any order, and
// one that is not recognised is passed over. Numbers are not held to their ranges here, so "Opus -
// 900 kbps" yields 900, which OutputFormatProblem then reports.
std::optional<TOutputFormat> ParseOutputFormatText(const std::string& text) {
    const std::vector<std::string> parts = Parts(text);
    TOutputFormat f;
    if (parts[0] == "Opus") f.Kind = TOutputKind::Opus;
    else if (parts[0] == "Ogg Vorbis") f.Kind = TOutputKind::Vorbis;
    else if (parts[0] == "FLAC") f.Kind = TOutputKind::Flac;
    else if (parts[0] == "AAC (M4A)") f.Kind = TOutputKind::Aac;
    else if (parts[0] == "Apple Lossless (M4A)") f.Kind = TOutputKind::Alac;
    else return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (f.Kind == TOutputKind::Opus) {
            if (const auto kbps = Number(p, "kbps", false)) f.OpusBitrate = *kbps;
            else if (const auto mode = ParseOpusMode(p)) f.OpusMode = *mode;
            else if (const auto c = Number(p, "complexity", true)) f.OpusComplexity = *c;
        } else if (f.Kind == TOutputKind::Vorbis) {
            if (const auto q = Number(p, "quality", true)) f.VorbisQuality = *q;
        } else if (f.Kind == TOutputKind::Aac) {
            // The test for more than 0 guards the cast: a negative number would turn into a huge
            // unsigned bit rate. Such a part leaves the default in place.
            if (const auto kbps = Number(p, "kbit/s", false); kbps && *kbps > 0) f.AacBitrate = static_cast<std::uint32_t>(*kbps);
            else if (const auto q = Number(p, "VBR", true)) f.AacVbr = *q;
        } else if (f.Kind == TOutputKind::Alac) {
            // nothing to set
        } else if (const auto level = Number(p, "level", true)) {
            f.FlacLevel = *level;
        }
    }
    return f;
}

// Reads the options as they are stored, then puts the numeric ones through OutputSettingsProblem
// one by one, so a single bad value does not cost the user the others.
TOutputFormat ReadOutputFormat(const std::string& key) {
    const auto text = [&key](const char* name, const char* def) {
        return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(std::string(def))).AsString();
    };
    const auto number = [&key](const char* name, int def) {
        return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsInt();
    };
    TOutputFormat f;
    const TOutputFormat defaults;
    f.Kind = ParseOutputFormatKey(text("OutputFormat", "mp3")).value_or(TOutputKind::Mp3);
    f.OpusMode = ParseOpusMode(text("OpusMode", "VBR")).value_or(TOpusMode::Vbr);
    f.OpusBitrate = number("OpusBitrate", 0);
    f.OpusComplexity = number("OpusComplexity", defaults.OpusComplexity);
    f.VorbisQuality = number("VorbisQuality", defaults.VorbisQuality);
    f.FlacLevel = number("FlacLevel", defaults.FlacLevel);
    f.FlacBits = number("FlacBits", 0);
    // Raised to 0 before the cast, since -1 would become 4294967295; 0 means the default bit rate.
    // MaxRate is treated the same way.
    f.AacBitrate = static_cast<std::uint32_t>(std::max(0, number("AacBitrate", 0)));
    f.AacVbr = number("AacVbr", 0);
    f.MaxRate = static_cast<std::uint32_t>(std::max(0, number("MaxRate", 0)));
    // A value edited by hand out of range falls back, each on its own.
    TOutputFormat probe = defaults;
    // Tests one field alone, on a copy of the probe whose other fields are defaults. The probe is
    // captured by reference, so the Kind set before a call decides which rules apply. A stored
    // Opus bit rate of 900 gives a problem text and reads as 0.
    const auto keep = [&probe](auto TOutputFormat::*field, auto value, auto fallback) {
        TOutputFormat one = probe;
        one.*field = value;
        return OutputSettingsProblem(one).empty() ? value : fallback;
    };
    // The kind must be set before its fields are tested: the defaults carry MP3, under which any
    // value would pass.
    probe.Kind = TOutputKind::Opus;
    f.OpusBitrate = keep(&TOutputFormat::OpusBitrate, f.OpusBitrate, 0);
    f.OpusComplexity = keep(&TOutputFormat::OpusComplexity, f.OpusComplexity, defaults.OpusComplexity);
    probe.Kind = TOutputKind::Vorbis;
    f.VorbisQuality = keep(&TOutputFormat::VorbisQuality, f.VorbisQuality, defaults.VorbisQuality);
    probe.Kind = TOutputKind::Aac;
    f.AacBitrate = keep(&TOutputFormat::AacBitrate, f.AacBitrate, std::uint32_t{0});
    // While kAacHasVbr is false, a nonzero stored quality is refused and reads as 0, a constant
    // bit rate.
    f.AacVbr = keep(&TOutputFormat::AacVbr, f.AacVbr, 0);
    probe.Kind = TOutputKind::Flac;
    f.FlacLevel = keep(&TOutputFormat::FlacLevel, f.FlacLevel, defaults.FlacLevel);
    f.FlacBits = keep(&TOutputFormat::FlacBits, f.FlacBits, 0);
    // Tested under the FLAC kind still set in the probe; the limit's check is the same for the
    // kinds other than MP3.
    f.MaxRate = keep(&TOutputFormat::MaxRate, f.MaxRate, std::uint32_t{0});
    return f;
}

// Stores the settings of every kind, not just the chosen one, so they are still there when the
// user switches back. Values are written unchecked; ReadOutputFormat does the checking.
void WriteOutputFormat(const std::string& key, const TOutputFormat& f) {
    const auto write = [&key](const char* name, const Variant& v) { WriteRegValue(HKEY_CURRENT_USER, key, name, v); };
    write("OutputFormat", std::string(OutputFormatKey(f.Kind)));
    write("OpusBitrate", f.OpusBitrate);
    write("OpusMode", std::string(OpusModeText(f.OpusMode)));
    write("OpusComplexity", f.OpusComplexity);
    write("VorbisQuality", f.VorbisQuality);
    write("FlacLevel", f.FlacLevel);
    write("FlacBits", f.FlacBits);
    write("AacBitrate", static_cast<int>(f.AacBitrate));
    write("AacVbr", f.AacVbr);
    write("MaxRate", static_cast<int>(f.MaxRate));
}

// An absent value takes the same path as a stored one: the default "keep" goes through the parser
// too.
TChannelChoice ReadChannelChoice(const std::string& key) {
    const std::string text = ReadRegValue(HKEY_CURRENT_USER, key, "Channels", Variant(std::string("keep"))).AsString();
    return ParseChannelChoiceKey(text).value_or(TChannelChoice::Keep);
}

void WriteChannelChoice(const std::string& key, TChannelChoice choice) {
    WriteRegValue(HKEY_CURRENT_USER, key, "Channels", Variant(std::string(ChannelChoiceKey(choice))));
}

bool ReadEmbedCoverArt(const std::string& key) {
    return ReadRegValue(HKEY_CURRENT_USER, key, "EmbedCoverArt", Variant(true)).AsBool();
}

void WriteEmbedCoverArt(const std::string& key, bool embed) {
    WriteRegValue(HKEY_CURRENT_USER, key, "EmbedCoverArt", Variant(embed));
}

unsigned ReadCoverMaxSize(const std::string& key) {
    const int side = ReadRegValue(HKEY_CURRENT_USER, key, "CoverMaxSize", Variant(0)).AsInt();
    // Compared as signed numbers, so a negative stored value fails the lower bound before the cast
    // to unsigned. A value out of range becomes 0 and is not moved to the nearest limit.
    return side >= static_cast<int>(kMinCoverMaxSize) && side <= static_cast<int>(kMaxCoverMaxSize)
               ? static_cast<unsigned>(side)
               : 0;
}

// Stores the side as given; one outside the limits reads back as 0 through ReadCoverMaxSize.
void WriteCoverMaxSize(const std::string& key, unsigned side) {
    WriteRegValue(HKEY_CURRENT_USER, key, "CoverMaxSize", Variant(static_cast<int>(side)));
}

bool ReadCopyFolderImages(const std::string& key) {
    return ReadRegValue(HKEY_CURRENT_USER, key, "CopyFolderImages", Variant(false)).AsBool();
}

void WriteCopyFolderImages(const std::string& key, bool copy) {
    WriteRegValue(HKEY_CURRENT_USER, key, "CopyFolderImages", Variant(copy));
}

}  // namespace vac
