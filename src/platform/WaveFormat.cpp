/*
 * Judges wave format records, repairs their layout and makes heap copies of them.
 * DeriveSampleLayout changes a record only after WaveFormatProblem finds nothing wrong with it, so
 * the two share one set of limits. Owned records come from AllocWaveFormat, whose calloc block
 * WaveFormatDeleter gives back with free; CopyWaveFormat and MakePCMFormat both go through it.
 */
#include "platform/WaveFormat.h"

#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"

namespace vac {

std::size_t WaveFormatSize(const WAVEFORMATEX* format) {
    if (!format) return 0;
    // cbSize is not read for PCM, so a stray value there cannot make a copy read past the 18
    // bytes.
    return format->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + format->cbSize;
}

namespace {

bool SamplesOfWholeBytes(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

// Rounds a sample up to whole bytes before multiplying: 2 channels of 12 bits give 2 * ((12 + 7) /
// 8) = 4 bytes.
unsigned DerivedBlockAlign(const WAVEFORMATEX& f) { return f.nChannels * ((f.wBitsPerSample + 7u) / 8u); }

}  // namespace

std::string WaveFormatProblem(const WAVEFORMATEX& f) {
    const auto n = [](unsigned v) { return std::to_string(v); };
    if (f.nChannels == 0) return "no channels";
    if (f.nChannels > kMaxWaveChannels) return n(f.nChannels) + " channels (" + n(kMaxWaveChannels) + " at most)";
    if (f.nSamplesPerSec == 0) return "no sample rate";
    if (f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 0 || f.wBitsPerSample > 32))
        return "PCM samples of " + n(f.wBitsPerSample) + " bits (1 to 32)";
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample != 32 && f.wBitsPerSample != 64)
        return "float samples of " + n(f.wBitsPerSample) + " bits (32 or 64)";
    // Whole samples side by side: the layout follows from the channels and bits alone.
    if (SamplesOfWholeBytes(f)) return {};
    // Here the bits say nothing certain about the layout, so the record's own two values are
    // needed.
    if (f.nBlockAlign == 0) return "a block alignment of 0";
    return f.nAvgBytesPerSec == 0 ? "no byte rate" : "";
}

std::string DeriveSampleLayout(WAVEFORMATEX& f) {
    if (!SamplesOfWholeBytes(f) || !WaveFormatProblem(f).empty()) return {};
    const unsigned align = DerivedBlockAlign(f);
    std::string note;
    if (f.nBlockAlign != align)
        note = "its header gives a block alignment of " + std::to_string(f.nBlockAlign) + " bytes for " +
               std::to_string(f.nChannels) + (f.nChannels == 1 ? " channel" : " channels") + " of " +
               std::to_string(f.wBitsPerSample) + " bits; read as " + std::to_string(align) + " bytes";
    // The cast loses nothing: the checks passed above allow at most 1024 channels of 8 bytes,
    // which is 8192.
    f.nBlockAlign = static_cast<std::uint16_t>(align);
    f.nAvgBytesPerSec = align * f.nSamplesPerSec;
    return note;
}

void WaveFormatDeleter::operator()(WAVEFORMATEX* p) const noexcept { std::free(p); }

WaveFormatPtr AllocWaveFormat(std::size_t size) {
    // Callers may touch each field of the record, so a smaller request still gets all 18 bytes.
    if (size < sizeof(WAVEFORMATEX)) size = sizeof(WAVEFORMATEX);
    void* block = std::calloc(1, size);
    if (!block) throw EOutOfMemory();
    return WaveFormatPtr(static_cast<WAVEFORMATEX*>(block));
}

WaveFormatPtr CopyWaveFormat(const WAVEFORMATEX* format) {
    if (!format) return nullptr;
    const std::size_t size = WaveFormatSize(format);
    WaveFormatPtr copy = AllocWaveFormat(size);
    std::memcpy(copy.get(), format, size);
    // Only the 18 bytes were copied, so a cbSize left standing would announce data that the block
    // does not hold.
    if (copy->wFormatTag == WAVE_FORMAT_PCM) copy->cbSize = 0;
    return copy;
}

WAVEFORMATEX PcmFormat(unsigned bits, unsigned channels, std::uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<std::uint16_t>(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<std::uint16_t>(bits);
    f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    f.cbSize = 0;
    return f;
}

WaveFormatPtr MakePCMFormat(unsigned bits, unsigned channels, std::uint32_t rate) {
    const WAVEFORMATEX f = PcmFormat(bits, channels, rate);
    return CopyWaveFormat(&f);
}

}  // namespace vac
