/*
 * Converts single values between RegData and their text in the export format. ParseData picks a
 * reading by how the text starts, and FormatData goes the other way by the type of the data.
 * Strings are written in quotes unless they hold control characters; those pass through ToUtf16
 * into hex(1) bytes, and FromUtf16Bytes brings them back. The functions share no state and report
 * unreadable text through their return value, so the caller adds the line number.
 */
#include "platform/RegistryText.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/Utf8.h"

namespace vac::regtext {

namespace {

// --- UTF-8 <-> UTF-16LE for hex(1)/hex(2) strings. Bytes that are not valid
// UTF-8 travel as lone low surrogates (0xDC00 + byte) so they round-trip.

std::vector<std::uint16_t> ToUtf16(const std::string& s) {
    std::vector<std::uint16_t> out;
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        unsigned c = p[i];
        // The first byte tells the length: 0xE2 >> 4 is 14, so three bytes. A continuation byte
        // (0x80 to 0xBF) fits no pattern and gives 0.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // Indexed by length, these are the smallest code points that need so many bytes: C0 80
            // decodes to 0, is below 0x80 and is refused. Encoded surrogates are refused too, so a
            // lone low surrogate in the output can only stand for a byte.
            const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        }
        if (!ok) {
            // A one-byte sequence always passes, so c is at least 0x80 here and the unit lies in
            // 0xDC80 to 0xDCFF, the range FromUtf16Bytes turns back into bytes. Only this byte is
            // consumed, as the next may start a valid character.
            out.push_back(static_cast<std::uint16_t>(0xDC00 + c));
            ++i;
            continue;
        }
        // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string FromUtf16Bytes(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    while (!units.empty() && units.back() == 0) units.pop_back();  // the stored terminator
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        // Pairs have to be tested before the byte range below, because the low half of a real pair
        // can lie in 0xDC80 to 0xDCFF as well.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<char>(u - 0xDC00));
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// The parser splits the text at newlines, so a string that holds one cannot stand in quotes. With
// a signed char, bytes from 0x80 up would be negative and count as control characters.
bool NeedsHexString(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20) return true;
    return false;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        if (i) out.push_back(',');
        out += buf;
    }
    return out;
}

// An empty list is valid and gives no bytes; one digit is enough for an item.
bool ParseHexList(std::string_view s, std::vector<std::uint8_t>& out) {
    out.clear();
    s = TrimLeft(TrimRight(s));
    while (!s.empty()) {
        std::size_t comma = s.find(',');
        std::string_view item = TrimLeft(TrimRight(s.substr(0, comma)));
        if (item.empty() || item.size() > 2) return false;
        unsigned v = 0;
        for (char c : item) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        if (comma == std::string_view::npos) break;
        s = s.substr(comma + 1);
        // Without this test a list such as "01," would simply end the loop and pass.
        if (TrimLeft(s).empty()) return false;
    }
    return true;
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::optional<std::string_view> ReadQuoted(std::string_view s, std::string& out) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        // A backslash makes the next character literal, so a quote after it does not end the text:
        // "a\"b"=x gives a"b and returns =x.
        if (c == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            return s.substr(i + 1);
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

bool ParseData(std::string_view s, RegData& data, bool& remove) {
    remove = false;
    s = TrimRight(TrimLeft(s));
    if (s == "-") {
        remove = true;
        return true;
    }
    if (!s.empty() && s.front() == '"') {
        std::string text;
        auto rest = ReadQuoted(s, text);
        if (!rest || !TrimLeft(*rest).empty()) return false;
        data = RegData::String(std::move(text));
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        std::string_view digits = s.substr(6);
        // Eight hex digits fill 32 bits exactly, so the shifts below lose nothing. Fewer are
        // accepted: "dword:10" is 16.
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t v = 0;
        for (char c : digits) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        data = RegData::Integer(v);
        return true;
    }
    if (s.substr(0, 3) == "hex") {
        std::string_view rest = s.substr(3);
        std::uint32_t kind = 3;
        if (!rest.empty() && rest.front() == '(') {
            const std::size_t close = rest.find(')');
            // The digits lie between index 1 and `close`, so 1 means an empty number and 9 is the
            // limit of eight digits.
            if (close == std::string_view::npos || close == 1 || close > 9) return false;
            kind = 0;
            for (char c : rest.substr(1, close - 1)) {
                std::uint32_t d;
                if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
                else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
                else return false;
                kind = kind * 16 + d;
            }
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') return false;
        std::vector<std::uint8_t> bytes;
        if (!ParseHexList(rest.substr(1), bytes)) return false;
        if (kind == 1) {
            data = RegData::String(FromUtf16Bytes(bytes));
        } else if (kind == 3) {
            data = RegData::Binary(std::move(bytes));
        } else if (kind == 4 && bytes.size() == 4) {
            // The least significant byte comes first: 10,00,00,00 is 16. The top byte is cast
            // before its shift, since as an int it could reach the sign bit.
            data = RegData::Integer(static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
                                    (static_cast<std::uint32_t>(bytes[3]) << 24));
        } else {
            // Other kinds, and kind 4 with a length other than four, keep their number and bytes,
            // so FormatData can write them back unchanged.
            data = RegData();
            data.type = RegDataType::Other;
            data.otherKind = kind;
            data.bytes = std::move(bytes);
        }
        return true;
    }
    return false;
}

std::string FormatData(const RegData& d) {
    switch (d.type) {
        case RegDataType::String:
            if (NeedsHexString(d.text)) {
                std::vector<std::uint8_t> bytes;
                for (std::uint16_t u : ToUtf16(d.text)) {
                    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
                }
                // The closing zero unit, which FromUtf16Bytes strips again: a lone newline becomes
                // hex(1):0a,00,00,00.
                bytes.push_back(0);
                bytes.push_back(0);
                return "hex(1):" + HexBytes(bytes);
            }
            return Quote(d.text);
        case RegDataType::Integer: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", d.number);
            return buf;
        }
        case RegDataType::Binary:
            return "hex:" + HexBytes(d.bytes);
        case RegDataType::Other: {
            // Room for the longest prefix: "hex(", eight digits, "):" and the final zero make 15.
            char buf[16];
            std::snprintf(buf, sizeof buf, "hex(%x):", d.otherKind);
            return buf + HexBytes(d.bytes);
        }
    }
    return "\"\"";
}

}  // namespace vac::regtext
