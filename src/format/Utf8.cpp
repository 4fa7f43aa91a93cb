/*
 * Converts between code points and UTF-8 bytes. IsUtf8 and Utf8OrLatin1 both walk text with
 * DecodeUtf8, stepping by the length it reports. Where it refuses, IsUtf8 stops, while
 * Utf8OrLatin1 hands the single byte to AppendUtf8 as a code point.
 */
#include "format/Utf8.h"

namespace vac {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    // The lead byte's marker bits, then six bits a byte from the top.
    const int tail = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    // U+00E9 has tail 1: 0xC0 | 3 gives 0xC3, then 0x80 | 0x29 gives 0xA9.
    out += static_cast<char>(kLead[tail] | (cp >> (6 * tail)));
    for (int i = tail - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F));
}

// On false, `cp` and `len` may be untouched or half-filled, so use them only after true.
bool DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
    const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        len = 1;
        return true;
    }
    // The smallest code point that needs this length: 0xC0 0x80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

bool IsUtf8(std::string_view s) {
    char32_t cp = 0;
    std::size_t len = 0;
    for (std::size_t i = 0; i < s.size(); i += len)
        if (!DecodeUtf8(s, i, cp, len)) return false;
    return true;
}

std::string Utf8OrLatin1(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = 0;
        if (DecodeUtf8(s, i, cp, len)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            AppendUtf8(out, static_cast<unsigned char>(s[i]));
            // Only one byte is used up, so a valid character right after a stray byte is still
            // recognised.
            ++i;
        }
    }
    return out;
}

}  // namespace vac
