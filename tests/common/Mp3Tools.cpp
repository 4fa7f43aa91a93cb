/*
 * Makes known PCM signals, decodes MP3 streams through libmpg123 and measures how well the decoded
 * audio matches a source. Signals and decoded audio share one layout, interleaved 16-bit samples,
 * so the measuring functions index both alike. The stream can also be examined without decoding
 * it: frame headers are followed from one to the next, and a header found that way locates the
 * Xing or Info tag inside its frame. The external checker mp3val judges whole files besides.
 */
#include "common/Mp3Tools.h"

#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac::test {

Pcm Tones(const std::vector<double>& hz, int rate, std::size_t frames, double amplitude) {
    Pcm out(frames * hz.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < hz.size(); ++c)
            out[i * hz.size() + c] = static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * hz[c] * static_cast<double>(i) / rate)));
    return out;
}

Pcm Sweep(int channels, int rate, std::size_t frames, double amplitude) {
    Pcm out(frames * static_cast<std::size_t>(channels));
    const double seconds = static_cast<double>(frames) / rate;
    for (int c = 0; c < channels; ++c) {
        // Channels sweep different bands, so a swap would show.
        const double f0 = 200.0 * (c + 1), f1 = 3000.0 * (c + 1);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The phase is the integral of the frequency, whose slope is (f1 - f0) / seconds;
            // hence the 2 in the divisor. Using the momentary frequency times t instead would
            // sweep twice as far.
            const double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
        }
    }
    return out;
}

Pcm Noise(int channels, std::size_t frames, double amplitude, std::uint32_t seed) {
    // A fixed seed makes each run produce the same samples, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    Pcm out(frames * static_cast<std::size_t>(channels));
    for (auto& s : out) s = static_cast<std::int16_t>(std::lround(dist(gen)));
    return out;
}

Bytes ToBytes(const Pcm& pcm) {
    Bytes b(pcm.size() * 2);
    // Copies the samples in the host's byte order, so the result is little-endian on a
    // little-endian machine.
    std::memcpy(b.data(), pcm.data(), b.size());
    return b;
}

Pcm MixToMono(const Pcm& stereo) {
    Pcm mono(stereo.size() / 2);
    // The sum is computed as int, so two loud samples cannot overflow it. Division drops the
    // fraction towards zero: -3 and 0 give -1.
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    return mono;
}

Decoded DecodeFile(const std::string& path, bool gapless) {
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> mh(mpg123_new(nullptr, &err), mpg123_delete);
    if (!mh) throw std::runtime_error("mpg123_new failed");
    mpg123_param2(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param2(mh.get(), gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Clears the accepted formats, then allows just signed 16-bit at each rate the library knows.
    // The read loop below views the buffer as int16_t and depends on this, and it has to be set
    // before the stream is opened.
    mpg123_format_none(mh.get());
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh.get(), path.c_str()) != MPG123_OK) throw std::runtime_error("cannot open " + path);

    Decoded d;
    int encoding = 0;
    if (mpg123_getformat(mh.get(), &d.rate, &d.channels, &encoding) != MPG123_OK)
        throw std::runtime_error(std::string("no MPEG audio: ") + mpg123_strerror(mh.get()));
    d.reportedLength = mpg123_length(mh.get());
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        std::size_t done = 0;
        const int r = mpg123_read(mh.get(), buf.data(), buf.size(), &done);
        const auto* s = reinterpret_cast<const std::int16_t*>(buf.data());
        // Append before looking at the result code, since the call that reports the end or a new
        // format may also have delivered samples. `done` counts bytes, hence the halving.
        d.pcm.insert(d.pcm.end(), s, s + done / 2);
        if (r == MPG123_DONE) break;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            mpg123_getformat(mh.get(), &rate, &channels, &encoding);
            // Decoded holds one rate and one channel count for all its samples, so a real change
            // cannot be represented; a repeated announcement of the same format is harmless.
            if (rate != d.rate || channels != d.channels) throw std::runtime_error("format changed mid-stream");
            continue;
        }
        if (r != MPG123_OK) throw std::runtime_error(std::string("decode error: ") + mpg123_strerror(mh.get()));
    }
    mpg123_close(mh.get());
    return d;
}

Decoded DecodeBytes(const Bytes& mp3, bool gapless) {
    TempDir dir;
    const std::string path = dir.File("stream.mp3");
    WriteBytes(path, mp3);
    return DecodeFile(path, gapless);
}

namespace {

constexpr int kMpeg1Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kMpeg2Kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
constexpr int kRates[3] = {44100, 48000, 32000};

// Decodes the four header bytes at `pos`, or gives nothing when they are no usable Layer III
// header. For FF FB 90 00: version bits 3 mean MPEG 1, layer bits 1 mean Layer III, the set low
// bit means no CRC, bitrate index 9 is 128 kbps and rate index 0 is 44100 Hz. The length is 144 *
// 128 * 1000 / 44100 = 417 bytes, or 418 with padding.
std::optional<FrameHeader> ParseHeader(const Bytes& data, std::size_t pos) {
    if (pos + 4 > data.size()) return std::nullopt;
    const std::uint8_t* h = data.data() + pos;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    FrameHeader f;
    f.offset = pos;
    switch ((h[1] >> 3) & 3) {
        case 0: f.version = 25; break;
        case 2: f.version = 2; break;
        case 3: f.version = 1; break;
        default: return std::nullopt;
    }
    if (((h[1] >> 1) & 3) != 1) return std::nullopt;  // Layer III only
    f.crc = (h[1] & 1) == 0;
    const int bi = h[2] >> 4, ri = (h[2] >> 2) & 3;
    // Index 0 is free format, whose frame length the header does not tell; bitrate index 15 and
    // rate index 3 are not valid.
    if (bi == 0 || bi == 15 || ri == 3) return std::nullopt;
    f.bitrateKbps = f.version == 1 ? kMpeg1Kbps[bi] : kMpeg2Kbps[bi];
    // MPEG 2 halves the MPEG 1 rates and MPEG 2.5 quarters them: 44100 becomes 22050 or 11025.
    f.rate = kRates[ri] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
    f.padding = (h[2] >> 1) & 1;
    f.privateBit = h[2] & 1;
    f.mode = h[3] >> 6;
    f.copyright = (h[3] >> 3) & 1;
    f.original = (h[3] >> 2) & 1;
    f.emphasis = h[3] & 3;
    const int perFrame = f.version == 1 ? 144 : 72;
    // The division must round down before the padding byte is added, or the walk would land beside
    // the next header.
    f.length = static_cast<std::size_t>(perFrame * f.bitrateKbps * 1000 / f.rate + (f.padding ? 1 : 0));
    return f;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

std::vector<FrameHeader> WalkFrames(const Bytes& data, bool* complete, std::size_t begin) {
    std::vector<FrameHeader> frames;
    std::size_t pos = begin;
    // Stops at the first bytes that are no header, or at a frame cut short, which is not listed.
    // Nothing is searched for, so `begin` has to be past a leading ID3v2 tag, and a trailing tag
    // leaves `complete` false.
    while (auto f = ParseHeader(data, pos)) {
        if (pos + f->length > data.size()) break;
        frames.push_back(*f);
        pos += f->length;
    }
    if (complete) *complete = pos == data.size();
    return frames;
}

std::size_t Id3v2Size(const Bytes& data) {
    if (data.size() < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') return 0;
    // Each size byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257. The ten header bytes
    // are not included in it, nor is the optional ten-byte footer that flag 0x10 announces.
    const std::size_t size = (std::size_t{data[6]} << 21) | (std::size_t{data[7]} << 14) | (std::size_t{data[8]} << 7) | data[9];
    return 10 + size + ((data[5] & 0x10) ? 10 : 0);
}

// Looks behind the side information, whose size depends on version and channel count; in MPEG 1
// stereo the tag starts 4 + 32 = 36 bytes into the frame. The frame must lie wholly inside `data`,
// as those listed by WalkFrames do.
std::optional<VbrTag> ReadVbrTag(const Bytes& data, const FrameHeader& f) {
    const bool mono = f.mode == 3;
    const std::size_t side = f.version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // Writers differ on whether a frame's CRC moves the tag.
    for (std::size_t crc : {std::size_t{0}, std::size_t{2}}) {
        const std::size_t at = f.offset + 4 + side + crc;
        if (at + 16 > f.offset + f.length) break;
        const std::uint8_t* p = data.data() + at;
        VbrTag tag;
        tag.id.assign(reinterpret_cast<const char*>(p), 4);
        if (tag.id != "Xing" && tag.id != "Info") {
            // Without a CRC there is no second position to try.
            if (!f.crc) break;
            continue;
        }
        const std::uint32_t flags = Be32(p + 4);
        std::size_t field = 8;
        // Fields are present only when flagged, so the byte count sits at offset 12 after a frame
        // count and at offset 8 without one.
        if (flags & 1) {
            tag.frames = Be32(p + field);
            field += 4;
        }
        if (flags & 2) tag.bytes = Be32(p + field);
        return tag;
    }
    return std::nullopt;
}

// Gives about 1 for a pure tone at `hz` and about 0 when the energy lies elsewhere; silence gives
// 0. The caller keeps `from` and `to` within the decoded frames, as there is no bounds check.
double ToneShare(const Decoded& d, int channel, double hz, std::size_t from, std::size_t to) {
    // Goertzel against the plain energy of the same stretch.
    const double w = 2 * std::numbers::pi * hz / static_cast<double>(d.rate);
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double x = d.pcm[i * static_cast<std::size_t>(d.channels) + static_cast<std::size_t>(channel)];
        energy += x * x;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double n = static_cast<double>(to - from);
    // A sine of amplitude A over n frames has power (A * n / 2)^2 and energy A^2 * n / 2, so this
    // scaling brings it to 1.
    return energy > 0 ? 2 * power / (n * energy) : 0;
}

Alignment Align(const Pcm& source, int sourceChannels, const Decoded& d, int ch, long maxLag) {
    const std::size_t sc = static_cast<std::size_t>(sourceChannels), dc = static_cast<std::size_t>(d.channels);
    const std::size_t n = source.size() / sc;
    // Clamping the channel lets a mono source be compared with either channel of a stereo decode.
    auto src = [&](std::size_t i) { return static_cast<double>(source[i * sc + std::min<std::size_t>(ch, sc - 1)]); };
    auto dec = [&](std::size_t i) {
        // Frames past the decoded end read as silence, so a lag may run over it and a truncated
        // decode lowers the correlation.
        return i < d.Frames() ? static_cast<double>(d.pcm[i * dc + static_cast<std::size_t>(ch)]) : 0.0;
    };
    auto correlate = [&](long lag, std::size_t from, std::size_t to) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double x = src(i), y = dec(i + static_cast<std::size_t>(lag));
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    // Find the lag on a window, then measure over the whole source.
    const std::size_t from = n / 3, to = std::min(n, from + 4096);
    Alignment best;
    // Lies below the lowest possible correlation, -1, so lag 0 is always taken first. The strict
    // comparison keeps the smallest lag on a tie.
    double bestC = -2;
    for (long lag = 0; lag <= maxLag; ++lag) {
        const double c = correlate(lag, from, to);
        if (c > bestC) {
            bestC = c;
            best.lag = lag;
        }
    }
    best.correlation = correlate(best.lag, 0, n);
    return best;
}

double TailRms(const Decoded& d, int ch, std::size_t from) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = from; i < d.Frames(); ++i, ++count) {
        const double x = d.pcm[i * static_cast<std::size_t>(d.channels) + static_cast<std::size_t>(ch)];
        sum += x * x;
    }
    // A start at or beyond the end leaves nothing to average and gives 0.
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

std::vector<std::string> Mp3valProblems(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"/usr/bin/mp3val"};
    argv.insert(argv.end(), files.begin(), files.end());
    const ProcessResult r = RunProcess(argv);
    // A failed run is returned as a problem, so it cannot pass for an empty, good result.
    if (r.exitCode != 0) return {"mp3val did not run: " + r.err};
    std::vector<std::string> problems;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        // Searching backwards from position 0 makes this a test of the line's beginning.
        if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) problems.push_back(line);
        start = end + 1;
    }
    return problems;
}

::testing::AssertionResult Mp3LengthIs(const std::string& path, double frames, double tolerance) {
    const auto got = static_cast<double>(DecodeFile(path, true).Frames());
    if (std::fabs(got - frames) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " decodes to " << got << " frames, not " << frames;
}

}  // namespace vac::test
