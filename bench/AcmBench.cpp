// Throughput of the ACM codecs, as a multiple of real time, for 60 s of
// audio converted in the converter's 8192-byte steps. Run by hand:
//   build/bin/bench_acm
// Decoding speed does not depend on the content, so the ADPCM and GSM runs
// decode noise; MPEG decodes the test fixture over and over.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/Acm.h"

using namespace vac;

namespace {

// Converts a minute of generated or repeated audio through one ACM stream at a time and prints how
// much faster than playback each conversion ran. Main builds a source and a target format plus
// matching input bytes, Run pushes them through the codec and fills a Timing, and Report prints
// it. A Timing whose seconds are still negative means the stream did not open, so nothing was
// measured. Tone and Noise make their input in memory, while ReadWave takes the MPEG stream and
// its format from a file; that run is left out when the file cannot be read.
struct Timing {
    double seconds = -1;  // spent converting
    double audio = 0;     // seconds of audio that came out
};

Timing Run(const WAVEFORMATEX* from, const WAVEFORMATEX* to, const std::vector<std::uint8_t>& src, DWORD flags) {
    Timing t;
    HACMSTREAM has = nullptr;
    if (acmStreamOpen(&has, nullptr, from, to, nullptr, 0, 0, flags) != MMSYSERR_NOERROR) return t;
    // Rounds the step down to whole source blocks: GSM's 65-byte blocks give 8192 - 2 = 8190,
    // while 2048-byte ADPCM blocks keep 8192.
    const DWORD block = 8192 - 8192 % from->nBlockAlign;
    DWORD dstCap = 0;
    // Both buffers are sized for four steps, so the bytes carried over from one conversion fit in
    // front of the next step.
    acmStreamSize(has, 4 * block, &dstCap, ACM_STREAMSIZEF_SOURCE);
    std::vector<std::uint8_t> sbuf(4 * block), dbuf(dstCap);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = sbuf.data();
    h.cbSrcLength = 4 * block;
    h.pbDst = dbuf.data();
    h.cbDstLength = dstCap;
    acmStreamPrepareHeader(has, &h, 0);
    // Opening the stream and allocating the buffers stay outside the measured time; the copying in
    // the loop is inside it.
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t left = 0, out = 0;
    for (std::size_t pos = 0; pos < src.size(); pos += block) {
        const std::size_t n = std::min<std::size_t>(block, src.size() - pos);
        std::memcpy(sbuf.data() + left, src.data() + pos, n);
        h.cbSrcLength = static_cast<DWORD>(left + n);
        // With this flag the codec converts whole blocks only, so part of the source may stay
        // unused; cbSrcLengthUsed tells how much was taken.
        acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
        out += h.cbDstLengthUsed;
        left = h.cbSrcLength - h.cbSrcLengthUsed;
        // The unused tail moves to the front, where the next step is appended behind it. The two
        // ranges can overlap, hence memmove.
        std::memmove(sbuf.data(), sbuf.data() + h.cbSrcLengthUsed, left);
    }
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.audio = double(out) / to->nAvgBytesPerSec;
    // ACM wants the header unprepared with the buffer length it was prepared with, and the loop
    // has changed that length.
    h.cbSrcLength = 4 * block;
    acmStreamUnprepareHeader(has, &h, 0);
    acmStreamClose(has, 0);
    return t;
}

// The fixed seed gives the same bytes on every run, so timings of different runs compare.
std::vector<std::uint8_t> Noise(std::size_t n) {
    std::mt19937 rng(1);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// A 440 Hz sine as interleaved 16-bit samples, low byte first, with the same value in each
// channel. 60 s at 22050 Hz stereo is 1,323,000 frames, or 5,292,000 bytes.
std::vector<std::uint8_t> Tone(unsigned ch, std::uint32_t rate, double seconds) {
    std::vector<std::uint8_t> v;
    const auto frames = static_cast<std::size_t>(rate * seconds);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(10000 * std::sin(2 * 3.14159265 * 440 * i / rate));
        for (unsigned c = 0; c < ch; ++c) {
            v.push_back(static_cast<std::uint8_t>(s));
            v.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    return v;
}

void Report(const char* what, Timing t) {
    if (t.seconds < 0)
        std::printf("%-40s cannot open\n", what);
    else
        std::printf("%-40s %8.0fx real time (%.1f s of audio)\n", what, t.audio / t.seconds, t.audio);
}

// The fmt and data chunks of a RIFF/WAVE file, no checks: bench input only.
bool ReadWave(const char* path, std::vector<std::uint8_t>& fmt, std::vector<std::uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Chunks start after the 12 bytes of RIFF, size and WAVE. A file that cannot be opened leaves
    // b empty, so the loop does not run and the result is false.
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        std::uint32_t size;
        std::memcpy(&size, &b[pos + 4], 4);
        if (pos + 8 + size > b.size()) break;
        if (!std::memcmp(&b[pos], "fmt ", 4)) fmt.assign(b.begin() + pos + 8, b.begin() + pos + 8 + size);
        if (!std::memcmp(&b[pos], "data", 4)) data.assign(b.begin() + pos + 8, b.begin() + pos + 8 + size);
        // Chunks are padded to even length, and the size field leaves the pad byte out: a 5-byte
        // chunk advances pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    // The caller reads fmt through a WAVEFORMATEX pointer, so a shorter chunk is refused.
    return fmt.size() >= sizeof(WAVEFORMATEX) && !data.empty();
}

}  // namespace

int main() {
    constexpr double kSeconds = 60;
    const WAVEFORMATEX s22 = PcmFormat(16, 2, 22050), s44 = PcmFormat(16, 2, 44100), s48 = PcmFormat(16, 2, 48000);
    const std::vector<std::uint8_t> tone22 = Tone(2, 22050, kSeconds), tone44 = Tone(2, 44100, kSeconds);
    Report("PCM 22050 -> 44100 stereo", Run(&s22, &s44, tone22, 0));
    Report("PCM 22050 -> 44100 stereo, high quality", Run(&s22, &s44, tone22, ACM_STREAMOPENF_NONREALTIME));
    Report("PCM 44100 -> 48000 stereo, high quality", Run(&s44, &s48, tone44, ACM_STREAMOPENF_NONREALTIME));
    const WAVEFORMATEX m8 = PcmFormat(8, 1, 44100), st16 = PcmFormat(16, 2, 44100);
    Report("PCM 8-bit mono -> 16-bit stereo", Run(&m8, &st16, Noise(44100 * 60), 0));

    // The 18-byte WAVEFORMATEX is followed by cbSize = 2 bytes of codec data, which is why the
    // format lives in a byte buffer.
    std::vector<std::uint8_t> ima(20);
    WAVEFORMATEX* f = reinterpret_cast<WAVEFORMATEX*>(ima.data());
    *f = WAVEFORMATEX{WAVE_FORMAT_IMA_ADPCM, 2, 44100, 44100, 2048, 4, 2};
    ima[18] = 0xF9, ima[19] = 0x07;  // 2041 samples per block
    // Bytes for 60 s: 2,646,000 frames at 2041 per 2048-byte block, about 1296 blocks.
    Report("IMA ADPCM stereo 44100", Run(f, &st16, Noise(2048 * 44100 * kSeconds / 2041), 0));

    std::vector<std::uint8_t> gsm(20);
    f = reinterpret_cast<WAVEFORMATEX*>(gsm.data());
    *f = WAVEFORMATEX{WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2};
    // Little-endian 0x0140, 320 samples per block: 8000 / 320 = 25 blocks of 65 bytes make the
    // 1625 bytes per second above.
    gsm[18] = 0x40, gsm[19] = 0x01;
    const WAVEFORMATEX m16 = PcmFormat(16, 1, 8000);
    Report("GSM 6.10 8000", Run(f, &m16, Noise(1625 * kSeconds), 0));

    std::vector<std::uint8_t> fmt, data, mp3;
    if (ReadWave(VAC_MP3_FIXTURE, fmt, data)) {
        const auto* mf = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
        while (mp3.size() < mf->nAvgBytesPerSec * kSeconds) mp3.insert(mp3.end(), data.begin(), data.end());
        Report("MPEG layer 3 stereo 44100, 96 kbit/s", Run(mf, &st16, mp3, 0));
    }
    return 0;
}
