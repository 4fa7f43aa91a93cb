// libFuzzer target for the program's own RIFF/WAVE reader: any bytes parse or
// are refused, and the samples of what parses are read and, when compressed,
// decoded to PCM, without a crash, a hang or a read past a buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzFile.h"
#include "engine/MMACMCvt.h"
#include "engine/MMWave.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vac::fuzz::MemoryFile file(data, size);
    if (!vac::IsWaveFile(file.Path())) return 0;
    try {
        vac::TMMWave wave;
        wave.SetFileName(file.Path());
        wave.OpenFile();
        std::vector<std::uint8_t> samples;
        std::vector<std::uint8_t> block(2304);
        for (int i = 0; i < 4096; ++i) {
            const std::int64_t n = wave.ReadSamples(block.data(), static_cast<std::int64_t>(block.size()));
            if (n <= 0) break;
            samples.insert(samples.end(), block.begin(), block.begin() + n);
        }
        const vac::WaveFormatPtr pcm = vac::SuggestPCM(wave.Format());
        if (!pcm || pcm->wFormatTag == 0 || !vac::FormatsDiffer(wave.Format(), pcm.get())) return 0;
        vac::PACMConversion conv = vac::OpenConversion(wave.Format(), pcm.get(), vac::cqHigh, 2304);
        if (!conv) return 0;
        for (std::size_t pos = 0; pos < samples.size();) {
            const vac::DWORD n = static_cast<vac::DWORD>(std::min<std::size_t>(samples.size() - pos, conv->srcBlock));
            std::memcpy(conv->Input(), samples.data() + pos, n);
            pos += n;
            if (vac::ConvertBlock(*conv, n) < 0) break;
        }
        for (int round = 0; round < 256 && vac::FinishBlock(*conv, 0) > 0; ++round) {
        }
        vac::CloseConversion(conv);
    } catch (const vac::Exception&) {
    }
    return 0;
}
