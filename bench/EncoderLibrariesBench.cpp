// Encoding speed of the two encoder libraries, as the sinks drive them:
// whole chunks into lame_enc.dll, 2304-byte buffers with 8192 bytes of
// room into vlfhgenc.dll. Prints seconds of audio encoded per second.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "lame_enc/LameEnc.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "vlfhgenc/FhgEnc.h"

namespace {

// Encodes one shared buffer of noise with each of the two MP3 libraries at several quality
// settings and prints the speed relative to playback. LameEnc and FhgEnc each load their library,
// look up its functions by name, open a stream, feed it the samples, flush it and close it. Both
// return the elapsed seconds, or -1 when the library does not load or the stream does not open,
// which Report prints as a failure. The clock starts after loading, so stream setup, flushing and
// closing count but the library load does not.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;

std::vector<std::int16_t> Music() {
    // Noise is the hardest case for the encoder's bit allocation.
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> d(-12000, 12000);
    // Interleaved stereo, so two values per frame: 44100 * 60 * 2 = 5,292,000 samples.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kRate) * kSeconds * 2);
    for (auto& s : pcm) s = static_cast<std::int16_t>(d(gen));
    return pcm;
}

// F has to match the exported function's real signature, since the cast checks nothing.
template <typename F>
F Get(const vac::DynamicLibrary& lib, const char* name) {
    return reinterpret_cast<F>(lib.Symbol(name));
}

double LameEnc(const std::vector<std::int16_t>& pcm, std::int32_t preset) {
    vac::DynamicLibrary lib;
    if (!lib.Load(vac::SystemFolder() + "/lame_enc.dll")) return -1;
    auto init = Get<beInitStream_t>(lib, "beInitStream");
    auto encode = Get<beEncodeChunk_t>(lib, "beEncodeChunk");
    auto deinit = Get<beDeinitStream_t>(lib, "beDeinitStream");
    auto close = Get<beCloseStream_t>(lib, "beCloseStream");
    BE_CONFIG c = BeConfigZero();
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    c.dwStructSize = 331;
    c.dwSampleRate = c.dwReSampleRate = kRate;
    c.nMode = BE_MP3_MODE_JSTEREO;
    c.dwBitrate = 128;
    c.nPreset = preset;
    std::uint32_t chunk = 0, size = 0, stream = 0, got = 0;
    const auto start = std::chrono::steady_clock::now();
    if (init(&c, &chunk, &size, &stream) != 0) return -1;
    std::vector<std::uint8_t> out(size);
    // The chunk size comes from init and counts 16-bit samples over both channels, not bytes or
    // frames, so it steps through pcm directly. Only full chunks are sent.
    for (std::size_t pos = 0; pos + chunk <= pcm.size(); pos += chunk)
        encode(stream, chunk, pcm.data() + pos, out.data(), &got);
    // Writes out what the encoder still holds, so it must come before the stream is closed.
    deinit(stream, out.data(), &got);
    close(stream);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double FhgEnc(const std::vector<std::int16_t>& pcm, std::uint32_t quality) {
    vac::DynamicLibrary lib;
    if (!lib.Load(vac::SystemFolder() + "/vlfhgenc.dll")) return -1;
    auto open = Get<EncOpen_t>(lib, "EncOpen");
    auto setFormat = Get<EncSetOutputFormat_t>(lib, "EncSetOutputFormat");
    auto encode = Get<EncEncode_t>(lib, "EncEncode");
    auto close = Get<EncClose_t>(lib, "EncClose");
    // Sample rate, channels and bits per second, the same 128 kbit/s as in the other library's
    // run.
    const std::uint32_t format[3] = {kRate, 2, 128000};
    const auto start = std::chrono::steady_clock::now();
    void* h = open(kRate, 2, quality);
    if (!h) return -1;
    setFormat(h, format);
    std::vector<std::uint8_t> out(8192);
    std::uint32_t consumed = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
    // Here pos counts bytes, hence size() * 2. A buffer of 2304 bytes is 576 stereo frames, and
    // 10,584,000 bytes give 4593 full buffers.
    for (std::size_t pos = 0; pos + 2304 <= pcm.size() * 2; pos += 2304)
        encode(h, bytes + pos, 2304, &consumed, out.data(), 8192, nullptr, nullptr);
    // Calls without input drain the encoder, until one returns no more output.
    while (encode(h, nullptr, 0, &consumed, out.data(), 8192, nullptr, nullptr) > 0) {
    }
    close(h);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, double seconds) {
    if (seconds < 0)
        std::printf("%-32s failed\n", what);
    else
        std::printf("%-32s %6.1f x real time (%.2f s for %d s)\n", what, kSeconds / seconds, seconds, kSeconds);
}

}  // namespace

int main() {
    // All runs encode the same samples, so their speeds compare directly.
    const auto pcm = Music();
    Report("lame_enc 128k joint, normal", LameEnc(pcm, BE_PRESET_NORMAL));
    Report("lame_enc 128k joint, fast", LameEnc(pcm, BE_PRESET_FAST));
    Report("lame_enc 128k joint, high", LameEnc(pcm, BE_PRESET_HIGH_QUALITY));
    Report("vlfhgenc 128k joint, normal", FhgEnc(pcm, 1));
    Report("vlfhgenc 128k joint, fast", FhgEnc(pcm, 0));
    return 0;
}
