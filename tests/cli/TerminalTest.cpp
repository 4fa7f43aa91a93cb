#include "cli/Terminal.h"

#include <gtest/gtest.h>

namespace vac::cli {
namespace {

TEST(TerminalTest, ControlCharactersAreEscapedAndTextStays) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plain text / 123", "Plain text / 123"},
        {"Bj\xc3\xb6rk \xe2\x99\xaa", "Bj\xc3\xb6rk \xe2\x99\xaa"},        // UTF-8 stays
        {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},               // retitling the terminal
        {"two\nlines\r", "two\\x0alines\\x0d"},                            // a forged line of output
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\u009b2J"},                               // C1 control sequence introducer
        {"bad \xff\xc3", "bad \\xff\\xc3"},                                 // not UTF-8
        {"overlong \xc0\x8a", "overlong \\xc0\\x8a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Printable(in), out);
}

}  // namespace
}  // namespace vac::cli
