/*
 * Copies 16-bit mono or stereo PCM unchanged into a WAV file: the base sink gathers delivered
 * bytes into chunks, passes them through EncodeSamples and writes the result.
 */
#include "encoders/DecodeSink.h"

#include <cstring>

namespace vac {

TMMDecodeSink::TMMDecodeSink() { SetFileType(ftWAV); }

TMMDecodeSink::~TMMDecodeSink() {
    // Closing here flushes held samples while these overrides can still be called; from the base
    // destructor virtual calls no longer reach them.
    ChainClose();
    BeginDestroy();
}

bool TMMDecodeSink::PrepareOpen() {
    if (FileName().empty()) return false;
    if (FileType() != ftWAV) throw Exception("A decoded file is a WAV file");
    // Not null here: ChainOpen returns before this call when there is no format.
    const WAVEFORMATEX* f = StreamFormat();
    if (f->wFormatTag != WAVE_FORMAT_PCM || f->wBitsPerSample != 16 || f->nChannels < 1 || f->nChannels > 2)
        throw Exception("Unsupported Input Format");
    return true;
}

void TMMDecodeSink::StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const {
    const WAVEFORMATEX* f = StreamFormat();
    channels = f ? f->nChannels : 0;
    sampleRate = f ? f->nSamplesPerSec : 0;
    bitsPerSecond = f ? f->nAvgBytesPerSec * 8 : 0;
}

WaveFormatPtr TMMDecodeSink::ContainerFormat() const {
    const WAVEFORMATEX* f = StreamFormat();
    return MakePCMFormat(16, f->nChannels, f->nSamplesPerSec);
}

void TMMDecodeSink::OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) {
    // Whole sample frames per chunk: the last, partial chunk stays whole frames too.
    samplesPerChunk = 4608;
    // In bytes: a full chunk of 4608 samples, or 2304 stereo frames, takes 9216.
    outputSize = samplesPerChunk * 2;
}

std::uint32_t TMMDecodeSink::EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) {
    std::memcpy(out, samples, count * 2u);
    return count * 2u;
}

}  // namespace vac
