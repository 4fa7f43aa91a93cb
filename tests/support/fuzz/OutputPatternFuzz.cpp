// libFuzzer target for the name pattern: a pattern and the track's values,
// all from the input, one per line (pattern, artist, album, title, year,
// genre, name, folder, track number, extension length). Whatever the values,
// a good pattern's name stays below the output folder: relative, no empty,
// "." or ".." part, each part a name every file system takes and at most 255
// bytes with the extension, and valid UTF-8 when what went in was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Utf8.h"
#include "support/OutputPattern.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && out.size() < 10) out.emplace_back();
        else out.back() += static_cast<char>(data[i]);
    }
    out.resize(10);
    return out;
}

std::size_t Number(const std::string& s) {
    std::size_t n = 0;
    for (const char c : s)
        if (c >= '0' && c <= '9') n = (n * 10 + static_cast<std::size_t>(c - '0')) % 1000000;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> in = Lines(data, size);
    const std::string& pattern = in[0];
    if (!vac::OutputPatternProblem(pattern).empty()) return 0;
    vac::TNameFields fields;
    fields.artist = in[1];
    fields.album = in[2];
    fields.title = in[3];
    fields.year = in[4];
    fields.genre = in[5];
    fields.name = in[6];
    fields.folder = in[7];
    fields.track = static_cast<std::uint16_t>(Number(in[8]));
    // The writers' extensions, numbering included (" (12).flac"), are short.
    const std::size_t extension = Number(in[9]) % 17;
    vac::PatternUsesTags(pattern);

    const std::string out = vac::ExpandOutputPattern(pattern, fields, extension);
    Require(!out.empty() && out.front() != '/');
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = out.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string part = out.substr(start, last ? std::string::npos : slash - start);
        Require(!part.empty() && part != "." && part != "..");
        Require(part.size() + (last ? extension : 0) <= 255);
        for (const char c : part) {
            const auto b = static_cast<unsigned char>(c);
            Require(b >= 0x20 && b != 0x7F && std::string_view("<>:\"\\|?*").find(c) == std::string_view::npos);
        }
        Require(part.back() != '.' && part.back() != ' ');
        if (last) break;
        start = slash + 1;
    }
    bool utf8 = true;
    for (std::size_t i = 0; i < 8; ++i) utf8 = utf8 && vac::fuzz::ValidUtf8(in[i]);
    if (utf8) Require(vac::fuzz::ValidUtf8(out));
    return 0;
}
