#pragma once
// The wave format record and the owned copies every chain element keeps.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vac {

#pragma pack(push, 1)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;  // bytes of format-specific data that follow
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using PWaveFormatEx = WAVEFORMATEX*;

constexpr std::uint16_t WAVE_FORMAT_UNKNOWN = 0x0000;
constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr std::uint16_t WAVE_FORMAT_ADPCM = 0x0002;
constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr std::uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr std::uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr std::uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr std::uint16_t WAVE_FORMAT_GSM610 = 0x0031;
constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Size of a format record: 18 for PCM, 18 + cbSize otherwise, 0 for none.
std::size_t WaveFormatSize(const WAVEFORMATEX* format);

// More channels than any audio file has (libsndfile's own limit).
constexpr unsigned kMaxWaveChannels = 1024;

// Empty when the rest of the program can compute with `f`; otherwise what is
// wrong with it ("the block alignment of 24 bytes does not match 6 channels of
// 24 bits (18 bytes)"). PCM needs 1..32 bits and a block alignment of whole
// bytes per sample times the channels; every format a block alignment and a
// byte rate other than 0, 1..kMaxWaveChannels channels and a sample rate.
// A PCM byte rate is not judged: readers compute it.
std::string WaveFormatProblem(const WAVEFORMATEX& f);

struct WaveFormatDeleter {
    void operator()(WAVEFORMATEX* p) const noexcept;
};
// A zero-filled heap block holding one format record.
using WaveFormatPtr = std::unique_ptr<WAVEFORMATEX, WaveFormatDeleter>;

// A private copy of `format` (nothing for none); a PCM copy gets cbSize 0.
// Raises EOutOfMemory when the block cannot be allocated.
WaveFormatPtr CopyWaveFormat(const WAVEFORMATEX* format);
// A zero-filled record of `size` bytes (at least 18).
WaveFormatPtr AllocWaveFormat(std::size_t size);
// The PCM record for the given sample size, channels and rate.
WAVEFORMATEX PcmFormat(unsigned bits, unsigned channels, std::uint32_t rate);
// The same as an owned copy.
WaveFormatPtr MakePCMFormat(unsigned bits, unsigned channels, std::uint32_t rate);

}  // namespace vac
