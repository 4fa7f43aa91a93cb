#pragma once
// The format texts of the encoder options ("44100 Hz - Stereo - 128 kbps"):
// the entries offered and how a text is read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vac {

// The In Format entries, highest rate first.
const std::vector<std::string>& InFormatEntries();

// The input rate of an In Format text: the rate of the first equal entry,
// 44100 when none is equal.
std::uint32_t InFormatRate(const std::string& text);

// The Out Format entries for an input rate: for each output rate it offers,
// the stereo entries then the mono ones, highest bit rate first. MPEG-2 rates
// (16000, 22050, 24000 Hz) carry at most 160 kbit/s, so higher ones are not offered.
std::vector<std::string> OutFormatEntries(std::uint32_t inputRate);

// Splits at every character that is not a letter, a digit, ',', '-' or '.';
// each separator ends a token and the text after the last one is not a token.
std::vector<std::string> FormatTokens(const std::string& text);

struct FormatFields {
    std::uint32_t rate = 0;     // token 0
    bool stereo = false;        // token 3 is "Stereo"
    std::uint32_t bitrate = 0;  // token 5
};
// Nothing when token 0 or 5 is missing or not an integer, or token 3 is missing.
std::optional<FormatFields> ParseFormatText(const std::string& text);
// Token 0 as an integer.
std::optional<std::uint32_t> FormatRate(const std::string& text);

// A whole integer with optional blanks around it, in 32 bits.
std::optional<std::int32_t> ParseInt32(const std::string& text);

}  // namespace vac
