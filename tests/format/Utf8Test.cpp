#include <gtest/gtest.h>

#include <string>

#include "format/Utf8.h"

namespace vac {
namespace {

TEST(Utf8Test, EachLengthAndItsEdges) {
    // The zero entry states its length, because a string built from a plain "\0" literal would be
    // empty.
    const std::pair<char32_t, std::string> cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE5, "\xC3\xA5"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xDC80, "\xED\xB2\x80"},  // a lone surrogate keeps its bytes
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& [cp, bytes] : cases) {
        // The leading x shows that the call appends and keeps what the string already holds.
        std::string out = "x";
        AppendUtf8(out, cp);
        EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(Utf8Test, BytesThatAreNotUtf8AreReadAsLatin1) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xE9", "caf\xC3\xA9"},                              // a Latin-1 name
        {"caf\xC3\xA9", "caf\xC3\xA9"},                          // UTF-8 stays
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x80\x9F\xA0\xFF", "\xC2\x80\xC2\x9F\xC2\xA0\xC3\xBF"},  // every byte its own code point
        {"\xC3", "\xC3\x83"},                                    // a sequence cut by the end
        {"\xE2\x80", "\xC3\xA2\xC2\x80"},
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                      // an overlong "/"
        {"\xED\xB2\x80", "\xC3\xAD\xC2\xB2\xC2\x80"},        // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
        {"\xE9\xF0\x9F\x98\x80\xE9", "\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9"},  // stray bytes around a whole character
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(Utf8OrLatin1(in), out);
        EXPECT_EQ(IsUtf8(in), in == out);
        EXPECT_TRUE(IsUtf8(Utf8OrLatin1(in)));
    }
}

}  // namespace
}  // namespace vac
