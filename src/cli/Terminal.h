#pragma once
// Text that reaches a terminal: what files and options hold is printed with
// its control characters escaped, so a tag or a name cannot move the cursor,
// retitle the terminal or forge a line of the output.
#include <string>

namespace vac::cli {

// `text` with control characters (C0, DEL, C1) and bytes that are not UTF-8
// written as \xNN (\u0080 .. \u009f for C1 characters).
std::string Printable(const std::string& text);

// Flushes standard output; a write that failed (a full disk, a closed file)
// is reported and makes the exit status 1. Returns the exit status.
int FinishOutput(int status = 0);

}  // namespace vac::cli
