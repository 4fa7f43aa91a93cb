// libFuzzer target for the program's own RIFF/WAVE reader: any bytes parse or
// are refused, and the samples of what parses are read and, when compressed,
// decoded to PCM, without a crash, a hang or a read past a buffer.
#include "FuzzFile.h"
#include "Replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::fuzz::MemoryFile file(data, size);
    vac::fuzz::ReplayWaveFile(file.Path());
    return 0;
}
