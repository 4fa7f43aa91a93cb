#pragma once
// The text of a hive file: its header line, quoted names, and the value data
// in the export format's kinds (strings with control characters as hex(1)
// UTF-16, whose lone surrogates carry bytes that are not UTF-8).
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace vac::regtext {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kHeader4 = "REGEDIT4";

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

inline std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// A name in quotes, with backslash and quote escaped.
std::string Quote(std::string_view s);
// Reads a quoted text at the start of `s`; returns the rest after the closing quote.
std::optional<std::string_view> ReadQuoted(std::string_view s, std::string& out);
// The data part of a value line ("..." / dword:... / hex...: / -).
// Returns false when it cannot be read; `remove` is set for "-".
bool ParseData(std::string_view s, RegData& data, bool& remove);
// The data part of a value line for `d`.
std::string FormatData(const RegData& d);

}  // namespace vac::regtext
