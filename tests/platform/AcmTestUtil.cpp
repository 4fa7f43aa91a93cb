/*
 * Reads WAV and raw PCM fixtures, pushes sample bytes through an ACM stream and measures the
 * resulting signal. ReadWave splits RIFF chunks into a WaveFile, while ReadPcm16 takes a whole
 * file as samples. ConvertAll works on bytes, so ToBytes and ToSamples belong on either side of
 * it, and Sine can supply a synthetic input. Samples are 16-bit little-endian with interleaved
 * channels. Problems are reported as non-fatal gtest failures, so the functions still return,
 * possibly with empty or partial results.
 */
#include "AcmTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace vac::test {
namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian: bytes 10 01 00 00 give 0x110, that is 272. The top byte is widened to unsigned
// first, since 0x80 or more shifted by 24 does not fit an int.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

}  // namespace

FormatBlock::FormatBlock(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    // Pads short records so that get() can be read as a whole WAVEFORMATEX. A 16-byte PCM fmt
    // chunk ends before cbSize, which then reads as 0.
    if (bytes_.size() < sizeof(WAVEFORMATEX)) bytes_.resize(sizeof(WAVEFORMATEX), 0);
}

std::vector<std::uint8_t> FormatBlock::Bytes(const WAVEFORMATEX& f) {
    std::vector<std::uint8_t> b(sizeof f);
    std::memcpy(b.data(), &f, sizeof f);
    return b;
}

std::string AcmFixture(const std::string& name) { return std::string(VAC_ACM_FIXTURES) + "/" + name; }

WaveFile ReadWave(const std::string& path) {
    WaveFile w;
    const std::vector<std::uint8_t> b = ReadAll(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        ADD_FAILURE() << path << " is not RIFF/WAVE";
        return w;
    }
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint32_t size = U32(b.data() + pos + 4);
        const std::uint8_t* body = b.data() + pos + 8;
        // The loop condition keeps pos + 8 within the file, so this subtraction cannot wrap below
        // zero.
        if (size > b.size() - pos - 8) {
            ADD_FAILURE() << path << ": chunk runs past the end";
            return w;
        }
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
            w.format = FormatBlock(std::vector<std::uint8_t>(body, body + size));
        } else if (std::memcmp(b.data() + pos, "fact", 4) == 0 && size >= 4) {
            w.fact = U32(body);
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            w.data.assign(body, body + size);
        }
        // Chunks start on even offsets: a 5-byte body advances pos by 8 + 5 + 1 = 14. If the last
        // chunk lacks its pad byte, pos just passes the end and the loop stops.
        pos += 8 + size + (size & 1);
    }
    // Fails only when no fmt chunk was found, because a block built from one is padded to this
    // size.
    EXPECT_GE(w.format.size(), sizeof(WAVEFORMATEX)) << path;
    return w;
}

std::vector<std::int16_t> ToSamples(const std::vector<std::uint8_t>& bytes) {
    // An odd trailing byte is dropped: 5 bytes make 2 samples.
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

std::vector<std::uint8_t> ToBytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> b(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        b[2 * i] = static_cast<std::uint8_t>(samples[i]);
        b[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
    }
    return b;
}

std::vector<std::int16_t> ReadPcm16(const std::string& path) { return ToSamples(ReadAll(path)); }

std::vector<std::uint8_t> ConvertAll(const WAVEFORMATEX* from, const WAVEFORMATEX* to,
                                     const std::vector<std::uint8_t>& src, std::size_t piece, DWORD openFlags) {
    std::vector<std::uint8_t> out;
    HACMSTREAM has = nullptr;
    MMRESULT rc = acmStreamOpen(&has, nullptr, from, to, nullptr, 0, 0, openFlags);
    EXPECT_EQ(rc, MMSYSERR_NOERROR) << "open";
    if (rc != MMSYSERR_NOERROR) return out;
    const std::size_t align = std::max<std::size_t>(from->nBlockAlign, 1);
    // Rounds the piece down to whole source blocks, but to no less than one. With 256-byte blocks,
    // 1000 becomes 768 and 100 becomes 256.
    const std::size_t nominal = std::max(piece - piece % align, align);
    const DWORD srcCap = static_cast<DWORD>(4 * nominal);
    DWORD dstCap = 0;
    EXPECT_EQ(acmStreamSize(has, srcCap, &dstCap, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    std::vector<std::uint8_t> sbuf(srcCap);
    std::vector<std::uint8_t> dbuf(dstCap);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = sbuf.data();
    h.cbSrcLength = srcCap;
    h.pbDst = dbuf.data();
    h.cbDstLength = dstCap;
    EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);

    std::size_t left = 0, pos = 0;
    bool ok = true;
    // One convert call: appends n source bytes behind the `left` unconverted ones, collects the
    // output and moves what was not consumed to the front. It clears ok on failure, which stops
    // further calls but still lets the stream be closed.
    auto step = [&](std::size_t n, DWORD flags) {
        if (left + n > srcCap) {
            ADD_FAILURE() << "left-over source keeps growing";
            ok = false;
            return;
        }
        if (n) std::memcpy(sbuf.data() + left, src.data() + pos, n);
        pos += n;
        h.cbSrcLength = static_cast<DWORD>(left + n);
        h.cbDstLength = dstCap;
        rc = acmStreamConvert(has, &h, flags);
        EXPECT_EQ(rc, MMSYSERR_NOERROR);
        EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_LE(h.cbSrcLengthUsed, h.cbSrcLength);
        EXPECT_LE(h.cbDstLengthUsed, dstCap);
        if (rc != MMSYSERR_NOERROR) {
            ok = false;
            return;
        }
        out.insert(out.end(), dbuf.begin(), dbuf.begin() + h.cbDstLengthUsed);
        left = h.cbSrcLength - h.cbSrcLengthUsed;
        // The ranges can overlap, so memcpy would not do: with 100 of 300 bytes used, 200 bytes
        // move down by 100.
        std::memmove(sbuf.data(), sbuf.data() + h.cbSrcLengthUsed, left);
    };
    while (ok && pos < src.size()) step(std::min(nominal, src.size() - pos), ACM_STREAMCONVERTF_BLOCKALIGN);
    if (ok) step(0, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
    EXPECT_EQ(left, 0u) << "the end left source unconverted";
    // One END call must drain everything: a destination sized by
    // acmStreamSize holds it all.
    if (ok) {
        const std::size_t before = out.size();
        step(0, ACM_STREAMCONVERTF_END);
        EXPECT_EQ(out.size(), before) << "output remained after the end";
    }
    // ACM wants the header unprepared with the buffer lengths it was prepared with, and step() has
    // changed them.
    h.cbSrcLength = srcCap;
    h.cbDstLength = dstCap;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
    return out;
}

double Rms(const std::vector<std::int16_t>& s, unsigned channels, unsigned channel) {
    double sum = 0;
    std::size_t n = 0;
    // Steps over interleaved frames, so channels must not be 0. Samples 3, 9, 4, 9 with two
    // channels give sqrt((9 + 16) / 2) for channel 0.
    for (std::size_t i = channel; i < s.size(); i += channels, ++n) sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / n) : 0;
}

double ToneAmplitude(const std::vector<std::int16_t>& s, double freq, double rate, unsigned channels,
                     unsigned channel) {
    const double w = 2 * std::numbers::pi * freq / rate;
    double re = 0, im = 0;
    std::size_t n = 0;
    for (std::size_t i = channel; i < s.size(); i += channels, ++n) {
        re += s[i] * std::cos(w * n);
        im -= s[i] * std::sin(w * n);
    }
    // A sine of amplitude A correlates to A * n / 2 over whole cycles, whatever its phase, hence
    // the factor 2 / n. Over a partial cycle the result is approximate.
    return n ? 2 * std::hypot(re, im) / n : 0;
}

double SnrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got, std::size_t offset) {
    double sig = 0, err = 0;
    for (std::size_t i = 0; i < ref.size() && i + offset < got.size(); ++i) {
        const double d = double(ref[i]) - got[i + offset];
        sig += double(ref[i]) * ref[i];
        err += d * d;
    }
    // Identical signals would divide by zero, so 200 stands for a perfect match. No overlap gives
    // 200 too. An error energy of 1/100 of the signal's gives 20 dB.
    return err == 0 ? 200 : 10 * std::log10(sig / err);
}

std::vector<std::int16_t> Sine(double freq, double amplitude, std::uint32_t rate, std::size_t frames,
                               unsigned channels) {
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        // The amplitude must stay within 32767 for the rounded value to fit the sample type.
        const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * f / rate)));
        for (unsigned c = 0; c < channels; ++c) s[f * channels + c] = v;
    }
    return s;
}

}  // namespace vac::test
