// libFuzzer target for the sound file component: any bytes are recognised or
// refused, and what is taken is read to its end through the chain's fill,
// without a crash, a hang or a read past a buffer.
#include <cstdint>
#include <vector>

#include "FuzzFile.h"
#include "engine/AudioFiles.h"
#include "engine/MMDSPObj.h"
#include "engine/MMSoundFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::fuzz::MemoryFile file(data, size);
    std::string reason;
    if (vac::SourceKindOf(file.Path(), reason) != vac::TSourceKind::Sound) return 0;
    vac::TMMSoundFile sound;
    try {
        sound.SetFileName(file.Path());
        sound.ChainOpen();
        sound.ChainStart();
        std::vector<char> block(sizeof(vac::TMMBufferHeader) + 2304);
        auto* header = reinterpret_cast<vac::TMMBufferHeader*>(block.data());
        // An endless stream is no file: stop after an hour of audio.
        for (int i = 0; i < 200000; ++i) {
            *header = vac::TMMBufferHeader{};
            header->lpData = block.data() + sizeof(vac::TMMBufferHeader);
            header->dwBufferLength = 2304;
            bool more = false;
            sound.FillBuffer(header, more);
            if (!more) break;
        }
    } catch (const vac::Exception&) {
    }
    sound.ChainClose();
    return 0;
}
