// libFuzzer target for the program's own RIFF/WAVE reader: any bytes parse or
// are refused, and the samples of what parses are read and, when compressed,
// decoded to PCM, without a crash, a hang or a read past a buffer.
#include <cstring>
#include <random>

#include "FuzzFile.h"
#include "Replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::fuzz::MemoryFile file(data, size);
    vac::fuzz::ReplayWaveFile(file.Path());
    return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Byte mutations rarely hit one field of the format chunk with the one value
// that matters (4 minutes missed 32768 channels of 16 bits, whose block
// alignment wraps to 0): every other mutation writes an odd value into a field
// of the first "fmt " chunk instead.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::minstd_rand rng(seed);
    const std::uint8_t* fmt = size >= 12 ? static_cast<const std::uint8_t*>(::memmem(data, size, "fmt ", 4)) : nullptr;
    const std::size_t at = fmt ? static_cast<std::size_t>(fmt - data) + 8 : 0;
    if (!fmt || at + 16 > size || rng() % 2) return LLVMFuzzerMutate(data, size, maxSize);
    struct Field {
        std::size_t offset, bytes;
        std::initializer_list<std::uint32_t> values;
    };
    static const Field fields[] = {
        {0, 2, {0, 1, 2, 3, 6, 7, 0x11, 0x31, 0x55, 0xFFFE}},                                   // format tag
        {2, 2, {0, 1, 2, 6, 8, 1024, 1025, 16384, 21846, 32768, 49152, 65535}},                 // channels
        {4, 4, {0, 1, 8000, 44100, 768000, 0xFFFFFFFF}},                                        // rate
        {8, 4, {0, 1, 176400, 0x80000000, 0xFFFFFFFF}},                                         // byte rate
        {12, 2, {0, 1, 2, 3, 4, 6, 18, 24, 256, 65535}},                                        // block align
        {14, 2, {0, 1, 4, 8, 12, 16, 20, 24, 32, 33, 64, 65535}},                               // bits
        {16, 2, {0, 2, 22, 32, 65535}},                                                         // extra bytes
    };
    const Field& f = fields[rng() % (at + 18 <= size ? 7 : 6)];
    std::uint32_t v = f.values.begin()[rng() % f.values.size()];
    for (std::size_t i = 0; i < f.bytes; ++i, v >>= 8) data[at + f.offset + i] = static_cast<std::uint8_t>(v);
    return size;
}
