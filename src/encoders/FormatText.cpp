/*
 * Builds lists of texts such as "44100 Hz - Stereo - 172 kbps" and reads the rate, mode and bit
 * rate back out of such texts. The readers split a text with FormatTokens and pick the fields by
 * position, so the wording and spacing of the lists must change together with the indexes in
 * ParseFormatText.
 */
#include "encoders/FormatText.h"

#include <charconv>

namespace vac {

const std::vector<std::string>& InFormatEntries() {
    static const std::vector<std::string> entries = {
        "48000 Hz - Stereo - 182 kbps", "44100 Hz - Stereo - 172 kbps", "32000 Hz - Stereo - 125 kbps",
        "24000 Hz - Stereo - 93 kbps",  "22050 Hz - Stereo - 86 kbps",  "16000 Hz - Stereo - 62 kbps",
    };
    return entries;
}

std::uint32_t InFormatRate(const std::string& text) {
    // Runs parallel to InFormatEntries: the index of the matching text picks the rate, so both
    // lists need the same order and length.
    static const std::uint32_t rates[] = {48000, 44100, 32000, 24000, 22050, 16000};
    const auto& entries = InFormatEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text) return rates[i];
    return 44100;
}

std::vector<std::string> OutFormatEntries(std::uint32_t inputRate) {
    std::vector<std::uint32_t> outRates;
    switch (inputRate) {
        case 48000: outRates = {48000, 32000, 24000, 16000}; break;
        case 44100: outRates = {44100, 22050}; break;
        case 32000: outRates = {32000, 24000, 16000}; break;
        case 24000: outRates = {24000, 16000}; break;
        case 22050: outRates = {22050}; break;
        case 16000: outRates = {16000}; break;
        default: break;
    }
    static const int stereo[] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
    static const int mono[] = {160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
    std::vector<std::string> out;
    for (const std::uint32_t rate : outRates) {
        // Below 32000 Hz the stereo bit rates above 160 fall away, leaving 10 stereo and 10 mono
        // entries instead of 14 and 10. An input rate of 44100 thus gives 24 + 20 = 44 texts.
        const int maxBitrate = rate < 32000 ? 160 : 320;
        const std::string r = std::to_string(rate);
        for (const int b : stereo)
            if (b <= maxBitrate) out.push_back(r + " Hz - Stereo - " + std::to_string(b) + " kbps");
        for (const int b : mono)
            if (b <= maxBitrate) out.push_back(r + " Hz - Mono - " + std::to_string(b) + " kbps");
    }
    return out;
}

std::vector<std::string> FormatTokens(const std::string& text) {
    auto inToken = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '-' ||
               c == '.' || c >= 0x80;  // bytes of a UTF-8 letter
    };
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : text) {
        if (inToken(static_cast<unsigned char>(c))) {
            current += c;
        } else {
            // A token is stored only when a separator follows it, so the last word is dropped:
            // "44100 Hz - Stereo - 172 kbps" gives 44100, Hz, -, Stereo, - and 172. Two separators
            // in a row give an empty token.
            tokens.push_back(current);
            current.clear();
        }
    }
    return tokens;
}

std::optional<std::int32_t> ParseInt32(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    // from_chars accepts a minus but no plus, so a leading plus is skipped here.
    if (b < e && text[b] == '+') ++b;
    if (b == e) return std::nullopt;
    std::int32_t v = 0;
    const auto r = std::from_chars(text.data() + b, text.data() + e, v);
    // The whole text must be a number in range: "12,5" stops at the comma and gives nothing.
    if (r.ec != std::errc() || r.ptr != text.data() + e) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> FormatRate(const std::string& text) {
    const auto tokens = FormatTokens(text);
    if (tokens.empty()) return std::nullopt;
    const auto v = ParseInt32(tokens[0]);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<FormatFields> ParseFormatText(const std::string& text) {
    const auto tokens = FormatTokens(text);
    if (tokens.size() < 6) return std::nullopt;
    const auto rate = ParseInt32(tokens[0]);
    const auto bitrate = ParseInt32(tokens[5]);
    if (!rate || !bitrate) return std::nullopt;
    FormatFields f;
    f.rate = static_cast<std::uint32_t>(*rate);
    f.bitrate = static_cast<std::uint32_t>(*bitrate);
    // Compared exactly, so "stereo" does not count as stereo.
    f.stereo = tokens[3] == "Stereo";
    return f;
}

}  // namespace vac
