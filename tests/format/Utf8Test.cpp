/*
 * Checks the bytes AppendUtf8 adds for code points at both ends of each encoded length, and for
 * values above 0x10FFFF.
 */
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

}  // namespace
}  // namespace vac
