// libFuzzer target for the track list reader: any bytes, fed whole and in
// pieces, must read without a crash and give the same tracks both ways; the
// text decoder in front of it must give the same text (or refuse) both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "tracklist/M3UList.h"

namespace {

std::vector<std::string> Read(std::string_view text, std::size_t piece) {
    std::vector<std::string> out;
    vac::TM3UParser parser([&out](const std::string& line, const vac::TM3UData& d) {
        out.push_back(line + "|" + d.GetArtist() + "|" + d.GetFileName() + "|" + (d.GetPlayed() ? "1" : "0"));
    });
    for (std::size_t pos = 0; pos < text.size(); pos += piece) parser.Feed(text.substr(pos, piece));
    parser.Finish();
    return out;
}

// The decoded text, or "!" when the bytes are refused.
std::string Decode(std::string_view bytes, std::size_t piece) {
    vac::TM3UTextDecoder decoder("fuzz.m3u");
    std::string out;
    try {
        for (std::size_t pos = 0; pos < bytes.size(); pos += piece) out += decoder.Feed(bytes.substr(pos, piece));
        out += decoder.Finish();
    } catch (const vac::EInOutError&) {
        return "!";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
    if (Read(text, text.size() + 1) != Read(text, piece)) std::abort();
    if (Decode(text, text.size() + 1) != Decode(text, piece)) std::abort();
    return 0;
}
