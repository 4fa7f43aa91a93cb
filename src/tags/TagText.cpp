/*
 * Turns text between UTF-8 and the encodings found in tags. Text going out is decoded one
 * character at a time inside Convert, where FormOf picks the Latin-1 bytes for each character and
 * Compose folds an accent into the letter before it. ToLatin1 keeps the bytes Convert makes and
 * FitLatin1 the part of the input it took, so both agree on where a field is cut. Latin-1 and
 * UTF-16 coming in are appended to the result as UTF-8. Malformed input is replaced or read as
 * Latin-1, not refused, and no state is kept between calls.
 */
#include "tags/TagText.h"

#include <cstdint>
#include <string_view>

#include "format/Utf8.h"

namespace vac {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// U+0100..U+017F by their letters; '#' marks the few with two.
constexpr std::string_view kExtendedA =
    "AaAaAaCcCcCcCcDd"
    "DdEeEeEeEeEeGgGg"
    "GgGgHhHhIiIiIiIi"
    "Ii##JjKkkLlLlLlL"
    "lLlNnNnNn#NnOoOo"
    "Oo##RrRrRrSsSsSs"
    "SsTtTtTtUuUuUuUu"
    "UuUuWwYyYZzZzZzs";

// U+1EA0..U+1EF9, the Vietnamese letters: runs of upper/lower pairs.
constexpr std::string_view kVietnamese =
    "AaAaAaAaAaAaAaAaAaAaAaAa"  // Ạ .. ặ
    "EeEeEeEeEeEeEeEe"          // Ẹ .. ệ
    "IiIi"                      // Ỉ .. ị
    "OoOoOoOoOoOoOoOoOoOoOoOo"  // Ọ .. ợ
    "UuUuUuUuUuUuUu"            // Ụ .. ự
    "YyYyYyYy";                 // Ỳ .. ỹ

// The text may be several bytes, as "œ" gives "oe". Its length is taken from the terminator, so it
// can't hold a NUL.
struct Form {
    char32_t cp;
    const char* text;  // Latin-1 bytes
};

// Searched in order for what the ranges in FormOf don't settle. The characters marked '#' in
// kExtendedA need their entry here, or they come out as "?".
constexpr Form kForms[] = {
    {0x0132, "IJ"}, {0x0133, "ij"}, {0x0149, "'n"}, {0x0152, "OE"}, {0x0153, "oe"},
    {0x0180, "b"}, {0x0189, "D"}, {0x0191, "F"}, {0x0192, "f"}, {0x0197, "I"}, {0x01A0, "O"}, {0x01A1, "o"},
    {0x01AF, "U"}, {0x01B0, "u"}, {0x01B5, "Z"}, {0x01B6, "z"}, {0x01CD, "A"}, {0x01CE, "a"}, {0x01CF, "I"},
    {0x01D0, "i"}, {0x01D1, "O"}, {0x01D2, "o"}, {0x01D3, "U"}, {0x01D4, "u"}, {0x01D5, "\xDC"}, {0x01D6, "\xFC"},
    {0x01D7, "\xDC"}, {0x01D8, "\xFC"}, {0x01D9, "\xDC"}, {0x01DA, "\xFC"}, {0x01DB, "\xDC"}, {0x01DC, "\xFC"},
    {0x01E6, "G"}, {0x01E7, "g"}, {0x01E8, "K"}, {0x01E9, "k"}, {0x01EA, "O"}, {0x01EB, "o"}, {0x01F4, "G"},
    {0x01F5, "g"}, {0x01F8, "N"}, {0x01F9, "n"}, {0x0218, "S"}, {0x0219, "s"}, {0x021A, "T"}, {0x021B, "t"},
    {0x0228, "E"}, {0x0229, "e"}, {0x0232, "Y"}, {0x0233, "y"}, {0x1E9E, "SS"},
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"},
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""},
    {0x201F, "\""}, {0x2026, "..."}, {0x2032, "'"}, {0x2033, "\""}, {0x2039, "<"}, {0x203A, ">"}, {0x20AC, "EUR"},
    {0x2122, "TM"}, {0x3000, " "},
};

// A character's Latin-1 form: itself, a plain-letter form, or "?".
std::string_view FormOf(char32_t cp, char& one) {
    // Latin-1 is the first 256 code points, so these pass unchanged. The view returned points at
    // the caller's `one`, which must outlive it.
    if (cp < 0x100) {
        one = static_cast<char>(cp);
        return {&one, 1};
    }
    // U+0151 "ő" is index 0x51, which holds 'o'. A '#' falls through to kForms for its two
    // letters.
    if (cp >= 0x0100 && cp <= 0x017F && kExtendedA[cp - 0x0100] != '#') {
        one = kExtendedA[cp - 0x0100];
        return {&one, 1};
    }
    // The string's length sets the end of the range: 90 letters reach U+1EF9. One letter missing
    // would shift all those after it.
    if (cp >= 0x1EA0 && cp < 0x1EA0 + kVietnamese.size()) {
        one = kVietnamese[cp - 0x1EA0];
        return {&one, 1};
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) {  // full-width forms of ASCII
        // For U+FF21 the difference is 0x20, and adding 0x21 gives 0x41, 'A'.
        one = static_cast<char>(cp - 0xFF01 + 0x21);
        return {&one, 1};
    }
    for (const Form& f : kForms)
        if (f.cp == cp) return f.text;
    return "?";
}

bool IsCombining(char32_t cp) { return cp >= 0x0300 && cp <= 0x036F; }

// The Latin-1 letter for an ASCII letter with a combining mark, or 0.
char Compose(char base, char32_t mark) {
    // Grave, acute, circumflex, tilde, diaeresis, ring above.
    static constexpr char32_t kMarks[6] = {0x0300, 0x0301, 0x0302, 0x0303, 0x0308, 0x030A};
    struct Row {
        char letter;
        unsigned char forms[6];
    };
    static constexpr Row kRows[] = {
        {'A', {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}}, {'E', {0xC8, 0xC9, 0xCA, 0, 0xCB, 0}},
        {'I', {0xCC, 0xCD, 0xCE, 0, 0xCF, 0}},       {'O', {0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0}},
        {'U', {0xD9, 0xDA, 0xDB, 0, 0xDC, 0}},       {'Y', {0, 0xDD, 0, 0, 0, 0}},
        {'N', {0, 0, 0, 0xD1, 0, 0}},
    };
    // Kept out of kMarks because C is the only letter Latin-1 has with a cedilla.
    if (mark == 0x0327) {  // cedilla
        if (base == 'C') return '\xC7';
        if (base == 'c') return '\xE7';
        return 0;
    }
    // Latin-1 has "ÿ" but not its capital, so it can't come from a row by adding 0x20.
    if (base == 'y' && mark == 0x0308) return '\xFF';
    const bool lower = base >= 'a' && base <= 'z';
    const char upper = lower ? static_cast<char>(base - 32) : base;
    for (const Row& r : kRows) {
        if (r.letter != upper) continue;
        // Capital and small accented letters lie 0x20 apart: 'e' with U+0301 finds 0xC9 in the row
        // of 'E' and gives 0xE9. A 0 in the row means Latin-1 has no such letter.
        for (int m = 0; m < 6; ++m)
            if (kMarks[m] == mark && r.forms[m] != 0) return static_cast<char>(r.forms[m] + (lower ? 0x20 : 0));
    }
    return 0;
}

// Latin-1 of `utf8` within `maxBytes`; `used` gets how many bytes of `utf8` it took.
std::string Convert(std::string_view utf8, std::size_t maxBytes, std::size_t& used) {
    std::string out;
    bool lastIsLetter = false;  // the last byte written is an ASCII letter a mark may change
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        std::size_t len = 0;
        if (!DecodeUtf8(utf8, i, cp, len)) {
            cp = static_cast<unsigned char>(utf8[i]);  // taken as Latin-1 already
            len = 1;
        }
        // A mark is used up even when nothing can be composed, so "x" with an acute stays "x" and
        // gets no "?". Clearing the flag lets only the first mark act on a letter. A mark needs no
        // room, so those after the last letter that fits still count in `used`.
        if (IsCombining(cp)) {
            if (lastIsLetter)
                if (const char c = Compose(out.back(), cp)) out.back() = c;
            lastIsLetter = false;
            i += len;
            continue;
        }
        char one = 0;
        const std::string_view form = FormOf(cp, one);
        // Stops at the first form that doesn't fit, even if a later one would: with room for 3,
        // "abœ" gives "ab" and `used` is 2.
        if (out.size() + form.size() > maxBytes) break;
        out.append(form);
        lastIsLetter = form.size() == 1 && ((form[0] >= 'A' && form[0] <= 'Z') || (form[0] >= 'a' && form[0] <= 'z'));
        i += len;
    }
    used = i;
    return out;
}

// Windows-1252 for the bytes 0x80..0x9F, which are controls in Latin-1 and
// never text: writers on Windows put their quotes and dashes there.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

}  // namespace

std::string ToLatin1(const std::string& utf8, std::size_t maxBytes) {
    std::size_t used = 0;
    return Convert(utf8, maxBytes, used);
}

std::string FitLatin1(const std::string& utf8, std::size_t maxBytes) {
    std::size_t used = 0;
    Convert(utf8, maxBytes, used);
    return utf8.substr(0, used);
}

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        // Byte 0x93 is index 19, U+201C. The five bytes with no Windows-1252 character stand in
        // the table as themselves.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

std::string Id3v1TextToUtf8(const std::string& bytes) {
    bool multiByte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        std::size_t len = 0;
        if (!DecodeUtf8(bytes, i, cp, len)) return Latin1ToUtf8(bytes);
        multiByte = multiByte || len > 1;
        i += len;
    }
    // Plain ASCII reads the same either way; only a multi-byte character shows that the bytes are
    // UTF-8 already.
    return multiByte ? bytes : Latin1ToUtf8(bytes);
}

std::string Utf16ToUtf8(const unsigned char* data, std::size_t bytes, bool bigEndian) {
    std::string out;
    // An odd last byte is ignored. The byte order is the caller's to find: a byte order mark is
    // not looked for here.
    const std::size_t units = bytes / 2;
    const auto unit = [&](std::size_t k) -> char32_t {
        const unsigned char a = data[2 * k], b = data[2 * k + 1];
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
            // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600. Both units are used up,
            // hence the extra step of `k`.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else {
            AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
        }
    }
    return out;
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = 0;
        if (DecodeUtf8(text, i, cp, len)) {
            out.append(text, i, len);
            i += len;
        } else {
            AppendUtf8(out, kReplacement);
            // Goes on by one byte only, so a good character right after a bad byte is still found.
            ++i;
        }
    }
    return out;
}

}  // namespace vac
