#pragma once
// The UTF-8 form of a code point, the one encoder every text writer uses.
#include <string>

namespace vac {

// Appends the UTF-8 form of `cp`. A lone surrogate is written as its three
// bytes (readers that keep stray bytes as surrogates get them back); a value
// above U+10FFFF, which no UTF-8 reader takes, as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace vac
