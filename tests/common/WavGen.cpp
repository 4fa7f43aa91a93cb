/*
 * Builds PCM samples and RIFF/WAVE files in memory, and takes such files apart again. The writers
 * nest: a fmt body and the samples each go through Chunk, Concat joins the chunks, and Riff puts
 * the file header in front. Chunk and Riff can be given a size that differs from the real one,
 * which lets a test make a file whose header does not match its content. Le32 and TopChunks read
 * the same layout back.
 */
#include "common/WavGen.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vac::test {

namespace {
// Least significant byte first, as RIFF wants it; bits above the low 16 are dropped.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

Bytes MakePcm(const PcmShape& shape, std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    Bytes out;
    out.reserve(frames * shape.channels * shape.bits / 8);
    for (std::size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < shape.channels; ++c) {
            // The seed shifts the tones as well as the noise: with seed 1 the first two channels
            // get 550 and 990 Hz, with seed 2 they get 660 and 1100 Hz.
            const double f = 440.0 * (c + 1) + 110.0 * seed;
            double v = 0.6 * std::sin(2 * M_PI * f * static_cast<double>(i) / shape.rate) + noise(rng);
            v = std::max(-1.0, std::min(1.0, v));
            if (shape.bits == 8) {
                // 8-bit wave samples are unsigned with silence at 128, so -1.0 becomes 1 and 1.0
                // becomes 255. Wider samples are signed.
                out.push_back(static_cast<std::uint8_t>(std::lround(v * 127.0) + 128));
            } else {
                const long s = std::lround(v * 32767.0);
                Put16(out, static_cast<unsigned>(static_cast<std::int16_t>(s)) & 0xFFFF);
            }
        }
    }
    return out;
}

Bytes FmtBody(std::uint16_t tag, unsigned channels, std::uint32_t rate, std::uint32_t avgBytes, unsigned blockAlign,
              unsigned bits, const Bytes& extra, bool withCbSize) {
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, avgBytes);
    Put16(b, blockAlign);
    Put16(b, bits);
    // Without extra bytes the body ends after 16 bytes; withCbSize adds a zero length field,
    // making 18. Extra bytes always bring their length field along.
    if (withCbSize || !extra.empty()) {
        Put16(b, static_cast<unsigned>(extra.size()));
        b.insert(b.end(), extra.begin(), extra.end());
    }
    return b;
}

Bytes PcmFmtBody(const PcmShape& shape) {
    const unsigned align = shape.channels * shape.bits / 8;
    return FmtBody(1, shape.channels, shape.rate, align * shape.rate, align, shape.bits);
}

Bytes Chunk(const char id[4], const Bytes& body, std::int64_t declaredSize) {
    Bytes b(id, id + 4);
    // A negative declaredSize means the body's real size. The pad byte below follows the real size
    // and is not counted: a 3-byte body declares 3 and takes 12 bytes in all.
    Put32(b, static_cast<std::uint32_t>(declaredSize >= 0 ? declaredSize : static_cast<std::int64_t>(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}

Bytes ListChunk(const char type[4], const Bytes& body) {
    Bytes inner(type, type + 4);
    inner.insert(inner.end(), body.begin(), body.end());
    return Chunk("LIST", inner);
}

Bytes Riff(const Bytes& chunks, std::int64_t declaredSize) {
    Bytes b{'R', 'I', 'F', 'F'};
    // The RIFF size counts the four bytes of "WAVE" but not the eight before them.
    Put32(b, static_cast<std::uint32_t>(declaredSize >= 0 ? declaredSize : static_cast<std::int64_t>(chunks.size() + 4)));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

Bytes PcmWav(const PcmShape& shape, const Bytes& samples) {
    return Riff(Concat({Chunk("fmt ", PcmFmtBody(shape)), Chunk("data", samples)}));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads through at(), so an offset too near the end throws std::out_of_range.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::vector<RiffChunk> TopChunks(const Bytes& file) {
    std::vector<RiffChunk> out;
    // Skips "RIFF", the size and "WAVE" without checking them.
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::uint32_t size = Le32(file, pos + 4);
        // A chunk that declares more than the file holds gets the bytes that are there, so a cut
        // file can still be examined.
        const std::size_t end = std::min(file.size(), pos + 8 + static_cast<std::size_t>(size));
        out.push_back({std::string(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos) + 4),
                       Bytes(file.begin() + static_cast<long>(pos) + 8, file.begin() + static_cast<long>(end))});
        pos += 8 + size + (size & 1);
    }
    return out;
}

}  // namespace vac::test
