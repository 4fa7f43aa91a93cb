#pragma once
// Helpers of the ACM tests: a minimal RIFF/WAVE reader for the fixtures and a
// loop that runs a whole buffer through ACM streams the way the converter does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Acm.h"

namespace vac::test {

// A format record in its own correctly sized block.
class FormatBlock {
public:
    FormatBlock() = default;
    explicit FormatBlock(std::vector<std::uint8_t> bytes);
    explicit FormatBlock(const WAVEFORMATEX& f) : FormatBlock(Bytes(f)) {}
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(bytes_.data()); }
    const WAVEFORMATEX* get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes_.data()); }
    WAVEFORMATEX* operator->() { return get(); }
    std::uint8_t* extra() { return bytes_.data() + sizeof(WAVEFORMATEX); }
    std::size_t size() const { return bytes_.size(); }

private:
    static std::vector<std::uint8_t> Bytes(const WAVEFORMATEX& f);
    std::vector<std::uint8_t> bytes_;
};

struct WaveFile {
    FormatBlock format;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> fact;
};

// Path of a file in tests/platform/fixtures/acm.
std::string AcmFixture(const std::string& name);
// Reads fmt, fact and data; fails the test on a malformed file.
WaveFile ReadWave(const std::string& path);
std::vector<std::int16_t> ReadPcm16(const std::string& path);
std::vector<std::int16_t> ToSamples(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ToBytes(const std::vector<std::int16_t>& samples);

inline WAVEFORMATEX Pcm(unsigned bits, unsigned channels, std::uint32_t rate) { return PcmFormat(bits, channels, rate); }

// Converts `src` from `from` to `to` in one stream: source pieces of at most
// `piece` bytes go into a source buffer of 4 pieces, whole blocks are
// converted, left-over bytes move to the front, and END drains at the end.
// Destination buffers are sized by acmStreamSize exactly, so an overrun shows
// under the address sanitizer. Fails the test on any ACM error.
std::vector<std::uint8_t> ConvertAll(const WAVEFORMATEX* from, const WAVEFORMATEX* to,
                                     const std::vector<std::uint8_t>& src, std::size_t piece,
                                     DWORD openFlags = 0);

// Signal measures.
double Rms(const std::vector<std::int16_t>& s, unsigned channels = 1, unsigned channel = 0);
// Power of one frequency (Goertzel), as the amplitude of a sine at it.
double ToneAmplitude(const std::vector<std::int16_t>& s, double freq, double rate, unsigned channels = 1,
                     unsigned channel = 0);
// Signal-to-error ratio in dB of `got` against `ref` over their common length,
// after `offset` samples of `got` are skipped.
double SnrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got, std::size_t offset = 0);
std::vector<std::int16_t> Sine(double freq, double amplitude, std::uint32_t rate, std::size_t frames,
                               unsigned channels = 1);

}  // namespace vac::test
