#pragma once
// Generated audio and hand-built RIFF/WAVE files for tests.
#include <cstdint>
#include <string>
#include <vector>

namespace vac::test {

using Bytes = std::vector<std::uint8_t>;

struct PcmShape {
    unsigned bits = 16;
    unsigned channels = 2;
    std::uint32_t rate = 44100;
};

// Interleaved PCM: a tone per channel (frequency rising with the channel)
// mixed with a little noise, deterministic for a given seed.
Bytes MakePcm(const PcmShape& shape, std::size_t frames, unsigned seed = 1);

// The 16-byte (PCM) or longer body of a fmt chunk.
Bytes FmtBody(std::uint16_t tag, unsigned channels, std::uint32_t rate, std::uint32_t avgBytes, unsigned blockAlign,
              unsigned bits, const Bytes& extra = {}, bool withCbSize = false);
Bytes PcmFmtBody(const PcmShape& shape);

// One chunk: id, size (as declared, or the body's), body, pad byte when odd.
Bytes Chunk(const char id[4], const Bytes& body, std::int64_t declaredSize = -1);
Bytes ListChunk(const char type[4], const Bytes& body);
// "RIFF" size "WAVE" followed by the chunks.
Bytes Riff(const Bytes& chunks, std::int64_t declaredSize = -1);
// A plain PCM wave file.
Bytes PcmWav(const PcmShape& shape, const Bytes& samples);

Bytes Concat(std::initializer_list<Bytes> parts);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

std::uint32_t Le32(const Bytes& b, std::size_t at);
std::uint16_t Le16(const Bytes& b, std::size_t at);

// The chunks at the top level of a RIFF file: id and body.
struct RiffChunk {
    std::string id;
    Bytes body;
};
std::vector<RiffChunk> TopChunks(const Bytes& file);

}  // namespace vac::test
