#pragma once
// The UTF-8 form of a code point, the one encoder every text writer uses,
// and the one reader of UTF-8 sequences.
#include <cstddef>
#include <string>
#include <string_view>

namespace vac {

// Appends the UTF-8 form of `cp`. A lone surrogate is written as its three
// bytes (readers that keep stray bytes as surrogates get them back); a value
// above U+10FFFF, which no UTF-8 reader takes, as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// One UTF-8 character at `i` (below s.size()): its code point and length;
// false for bytes that are not well-formed UTF-8 (overlong forms, surrogates
// and a sequence cut by the end included).
bool DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len);

// Whether all of `s` is well-formed UTF-8.
bool IsUtf8(std::string_view s);

// `s` as well-formed UTF-8: its UTF-8 characters as they are, and every
// other byte read as Latin-1, the character of that byte's value ("caf\xE9"
// gives "café"), which is what text of no stated encoding mostly is.
std::string Utf8OrLatin1(std::string_view s);

}  // namespace vac
