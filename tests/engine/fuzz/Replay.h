#pragma once
// What the fuzz targets do with one input file, shared with the test that
// replays the inputs they found: recognise the file, read it to its end as
// the chain would, and for a compressed WAV decode its samples to PCM.
// Errors the readers raise are answers, not faults.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/AudioFiles.h"
#include "engine/MMACMCvt.h"
#include "engine/MMDSPObj.h"
#include "engine/MMSoundFile.h"
#include "engine/MMWave.h"

namespace vac::fuzz {

inline void ReplaySoundFile(const std::string& path) {
    std::string reason;
    if (SourceKindOf(path, reason) != TSourceKind::Sound) return;
    TMMSoundFile sound;
    try {
        sound.SetFileName(path);
        sound.ChainOpen();
        sound.ChainStart();
        std::vector<char> block(sizeof(TMMBufferHeader) + 2304);
        auto* header = reinterpret_cast<TMMBufferHeader*>(block.data());
        // An endless stream is no file: stop after an hour of audio.
        for (int i = 0; i < 200000; ++i) {
            *header = TMMBufferHeader{};
            header->lpData = block.data() + sizeof(TMMBufferHeader);
            header->dwBufferLength = 2304;
            bool more = false;
            sound.FillBuffer(header, more);
            if (!more) break;
        }
    } catch (const Exception&) {
    }
    sound.ChainClose();
}

inline void ReplayWaveFile(const std::string& path) {
    if (!IsWaveFile(path)) return;
    try {
        TMMWave wave;
        wave.SetFileName(path);
        wave.OpenFile();
        std::vector<std::uint8_t> samples;
        std::vector<std::uint8_t> block(2304);
        for (int i = 0; i < 4096; ++i) {
            const std::int64_t n = wave.ReadSamples(block.data(), static_cast<std::int64_t>(block.size()));
            if (n <= 0) break;
            samples.insert(samples.end(), block.begin(), block.begin() + n);
        }
        const WaveFormatPtr pcm = SuggestPCM(wave.Format());
        if (!pcm || pcm->wFormatTag == 0 || !FormatsDiffer(wave.Format(), pcm.get())) return;
        PACMConversion conv = OpenConversion(wave.Format(), pcm.get(), cqHigh, 2304);
        if (!conv) return;
        for (std::size_t pos = 0; pos < samples.size();) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(samples.size() - pos, conv->srcBlock));
            std::memcpy(conv->Input(), samples.data() + pos, n);
            pos += n;
            if (ConvertBlock(*conv, n) < 0) break;
        }
        for (int round = 0; round < 256 && FinishBlock(*conv, 0) > 0; ++round) {
        }
        CloseConversion(conv);
    } catch (const Exception&) {
    }
}

}  // namespace vac::fuzz
