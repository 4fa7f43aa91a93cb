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
// wrong with it ("no sample rate"). Every format needs 1..kMaxWaveChannels
// channels and a sample rate; PCM 1..32 bits, IEEE float 32 or 64 bits (their
// block alignment and byte rate follow from these: DeriveSampleLayout); any
// other format a block alignment and a byte rate other than 0.
std::string WaveFormatProblem(const WAVEFORMATEX& f);

// Sets a usable PCM or float record's block alignment to the channels times
// the whole bytes of a sample, and its byte rate from that, as other readers
// do: the file's own values are not trusted. A note for the user when the
// block alignment given was another ("its header gives a block alignment of 2
// bytes for 2 channels of 16 bits; read as 4 bytes"), else empty.
std::string DeriveSampleLayout(WAVEFORMATEX& f);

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
