/*
 * Keeps text that came from files or options from acting on the terminal, and turns a failed write
 * to standard output into an exit status. Printable walks the text once, asking SequenceLength at
 * each byte from 0x80 up whether a whole character starts there, and copies or escapes
 * accordingly. FinishOutput belongs last, after everything has been printed.
 */
#include "cli/Terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vac::cli {
namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t SequenceLength(const std::string& s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text gives 0 here, so the reads of the following bytes
    // below stay inside it.
    if (n == 0 || at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Overlong forms and surrogates are not characters.
    if (lead == 0xE0 && byte(at + 1) < 0xA0) return 0;
    if (lead == 0xED && byte(at + 1) >= 0xA0) return 0;
    if (lead == 0xF0 && byte(at + 1) < 0x90) return 0;
    // F4 90 80 80 would be U+110000, past the last code point U+10FFFF.
    if (lead == 0xF4 && byte(at + 1) >= 0x90) return 0;
    return n;
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t n = c >= 0x80 ? SequenceLength(text, i) : 0;
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += escape;
        } else if (n > 0) {
            out.append(text, i, n);
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
        // After an escaped byte only that byte is passed, so the next one is judged afresh: E2 41
        // gives \xe2A.
        i += n > 0 ? n : 1;
    }
    return out;
}

int FinishOutput(int status) {
    // Buffered text may fail only when flushed, while ferror remembers a write that failed
    // earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Saved first, as fprintf may change errno.
        const int err = errno;
        std::fprintf(stderr, "vantle-encode: cannot write to standard output: %s\n", std::strerror(err));
        return status != 0 ? status : 1;
    }
    return status;
}

}  // namespace vac::cli
