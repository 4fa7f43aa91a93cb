// libFuzzer target for the sound file component: any bytes are recognised or
// refused, and what is taken is read to its end through the chain's fill,
// without a crash, a hang or a read past a buffer.
#include "FuzzFile.h"
#include "Replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::fuzz::MemoryFile file(data, size);
    vac::fuzz::ReplaySoundFile(file.Path());
    return 0;
}
