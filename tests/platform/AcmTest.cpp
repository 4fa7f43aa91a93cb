// The ACM calls as the converter uses them, and the PCM conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AcmTestUtil.h"
#include "platform/Acm.h"

namespace vac {
namespace {

using test::ConvertAll;
using test::Pcm;
using test::ToBytes;
using test::ToSamples;

// Asks whether a conversion is possible without opening it, so there is no handle to close. Extra
// flags are combined with the query flag.
MMRESULT Query(const WAVEFORMATEX& from, const WAVEFORMATEX& to, DWORD flags = 0) {
    return acmStreamOpen(nullptr, nullptr, &from, &to, nullptr, 0, 0, ACM_STREAMOPENF_QUERY | flags);
}

// An open stream with one prepared header over its own buffers.
struct Prepared {
    HACMSTREAM has = nullptr;
    // The header keeps raw pointers into both vectors, so neither may be resized once it is
    // prepared.
    std::vector<std::uint8_t> src, dst;
    ACMSTREAMHEADER h{};

    // srcBytes is the largest input Convert can take later. The steps depend on each other: the
    // open stream gives the destination size, and the buffers must have their final size before
    // the header is prepared over them.
    Prepared(const WAVEFORMATEX& from, const WAVEFORMATEX& to, DWORD srcBytes) : src(srcBytes) {
        EXPECT_EQ(acmStreamOpen(&has, nullptr, &from, &to, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
        DWORD dstBytes = 0;
        EXPECT_EQ(acmStreamSize(has, srcBytes, &dstBytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        dst.resize(dstBytes);
        h.cbStruct = sizeof h;
        h.pbSrc = src.data();
        h.cbSrcLength = srcBytes;
        h.pbDst = dst.data();
        h.cbDstLength = dstBytes;
        EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    }
    // Unprepares before closing, and puts back both lengths first because unpreparing checks them
    // against the prepared ones. A header that is not prepared is skipped.
    ~Prepared() {
        if (h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) {
            h.cbSrcLength = static_cast<DWORD>(src.size());
            h.cbDstLength = static_cast<DWORD>(dst.size());
            acmStreamUnprepareHeader(has, &h, 0);
        }
        acmStreamClose(has, 0);
    }
    // The input must not be longer than the srcBytes of the constructor, since std::copy does not
    // check the room in src. The result is a copy of the bytes written, so the next call may
    // overwrite dst.
    std::vector<std::uint8_t> Convert(const std::vector<std::uint8_t>& in, DWORD flags) {
        std::copy(in.begin(), in.end(), src.begin());
        h.cbSrcLength = static_cast<DWORD>(in.size());
        EXPECT_EQ(acmStreamConvert(has, &h, flags), MMSYSERR_NOERROR);
        return {dst.begin(), dst.begin() + h.cbDstLengthUsed};
    }
};

TEST(AcmTest, IsThereAtVersionTwoOrLater) {
    EXPECT_TRUE(AcmAvailable());
    // The high word holds the major and minor version, one byte each, so 0x0200 is 2.0; the build
    // number in the low word is ignored.
    EXPECT_GE(acmGetVersion() >> 16, 0x0200u);
}

// ---- PCM

TEST(AcmTest, PcmSampleSizeAndChannelsConvertExactly) {
    struct Case {
        const char* what;
        WAVEFORMATEX from, to;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };
    // 8-bit samples are unsigned around 0x80, so 0xFF is 127 * 256 = 32512. Going down, 32767
    // would round to 128 steps and saturates at 127, or 0xFF, while -129 is just beyond half a
    // step and gives -1, or 0x7F. The 24-bit input is little-endian and follows the same rounding:
    // 128, 384 and -129 become 0, 2 and -1.
    const Case cases[] = {
        {"8 to 16 bits", Pcm(8, 1, 8000), Pcm(16, 1, 8000), {0x00, 0x80, 0xFF, 0x40},
         ToBytes({-32768, 0, 32512, -16384})},
        // Narrowing rounds a tie to the even value: 128 is 0.5, 384 is 1.5 of an 8-bit step.
        {"16 to 8 bits rounds and saturates", Pcm(16, 1, 8000), Pcm(8, 1, 8000),
         ToBytes({-32768, 0, 32767, 127, 128, 384, -129}), {0x00, 0x80, 0xFF, 0x80, 0x80, 0x82, 0x7F}},
        {"mono to stereo", Pcm(16, 1, 8000), Pcm(16, 2, 8000), ToBytes({1, -2}), ToBytes({1, 1, -2, -2})},
        {"stereo to mono averages", Pcm(16, 2, 8000), Pcm(16, 1, 8000), ToBytes({100, 300, -1, -2}),
         ToBytes({200, -2})},
        {"8-bit stereo to 16-bit mono", Pcm(8, 2, 8000), Pcm(16, 1, 8000), {0x80, 0x82, 0x00, 0x00},
         ToBytes({256, -32768})},
        {"24 to 16 bits", Pcm(24, 1, 8000), Pcm(16, 1, 8000), {0x80, 0x00, 0x00, 0x80, 0x01, 0x00, 0x7F, 0xFF, 0xFF},
         ToBytes({0, 2, -1})},
        {"same format copies", Pcm(16, 2, 8000), Pcm(16, 2, 8000), ToBytes({5, -6, 7, -8}),
         ToBytes({5, -6, 7, -8})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertAll(&c.from, &c.to, c.in, 4096), c.out) << c.what;
        // A trailing partial frame is dropped at the end, never read past.
        if (c.from.nBlockAlign > 1) {
            // One extra byte cannot complete a frame of two or more bytes, so the output must not
            // change. With 8-bit mono it would be a full frame, hence the condition.
            std::vector<std::uint8_t> ragged(c.in);
            ragged.push_back(0x55);
            EXPECT_EQ(ConvertAll(&c.from, &c.to, ragged, 4096), c.out) << c.what << " (ragged)";
        }
    }
}

TEST(AcmTest, RateConversionKeepsFrequencyAndLevel) {
    struct Case {
        WAVEFORMATEX from, to;
        DWORD flags;
    };
    const Case cases[] = {
        {Pcm(16, 1, 22050), Pcm(16, 1, 44100), 0},
        {Pcm(16, 1, 22050), Pcm(16, 1, 44100), ACM_STREAMOPENF_NONREALTIME},
        {Pcm(16, 2, 44100), Pcm(16, 2, 8000), 0},
        {Pcm(8, 1, 11025), Pcm(8, 2, 48000), ACM_STREAMOPENF_NONREALTIME},  // with channels is one stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.nSamplesPerSec) + " -> " + std::to_string(c.to.nSamplesPerSec));
        const std::size_t frames = c.from.nSamplesPerSec / 2;  // half a second
        const std::vector<std::int16_t> tone = test::Sine(1000, 10000, c.from.nSamplesPerSec, frames, c.from.nChannels);
        std::vector<std::uint8_t> in = ToBytes(tone);
        if (c.from.wBitsPerSample == 8) {
            in.clear();
            // The shift keeps the high byte and the offset makes it unsigned: 10000 gives 39 + 128
            // = 167. Reading it back below gives 39 * 256 = 9984, a loss the tolerance of 150 has
            // to cover.
            for (std::int16_t s : tone) in.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
        }
        std::vector<std::uint8_t> outBytes = ConvertAll(&c.from, &c.to, in, 8192, c.flags);
        std::vector<std::int16_t> out;
        if (c.to.wBitsPerSample == 8) {
            for (std::uint8_t b : outBytes) out.push_back(static_cast<std::int16_t>((b - 128) * 256));
        } else {
            out = ToSamples(outBytes);
        }
        // 11025 frames from 22050 to 44100 Hz give 22050. Where the division is not exact it
        // rounds down, so the check allows one frame either way.
        const std::size_t want = frames * c.to.nSamplesPerSec / c.from.nSamplesPerSec;
        ASSERT_NEAR(double(out.size() / c.to.nChannels), double(want), 1.0);
        // Away from the edges, where the filter starts and stops.
        const std::size_t edge = c.to.nSamplesPerSec / 20 * c.to.nChannels;
        // The edge is a twentieth of a second in frames times the channel count, for example 2400
        // * 2 = 4800 values at 48000 Hz stereo. Being a multiple of the channel count, it keeps
        // channel 0 first in mid.
        const std::vector<std::int16_t> mid(out.begin() + edge, out.end() - edge);
        for (unsigned ch = 0; ch < c.to.nChannels; ++ch) {
            EXPECT_NEAR(test::ToneAmplitude(mid, 1000, c.to.nSamplesPerSec, c.to.nChannels, ch), 10000, 150);
            // A second probe, at 1000 Hz times the source rate over the target rate, must find
            // next to nothing. For 22050 to 44100 that is 500 Hz.
            EXPECT_LT(test::ToneAmplitude(mid, 1000.0 * c.from.nSamplesPerSec / c.to.nSamplesPerSec,
                                          c.to.nSamplesPerSec, c.to.nChannels, ch),
                      150);
            // The tone probe looks at a single frequency, while the RMS counts all energy, so
            // added noise or distortion shows here. A clean sine of amplitude 10000 has an RMS of
            // about 7071.
            EXPECT_NEAR(test::Rms(mid, c.to.nChannels, ch), 10000 / std::sqrt(2.0), 150);
        }
    }
}

TEST(AcmTest, RateConversionStreamsTheSameInAnyPieceSize) {
    const WAVEFORMATEX from = Pcm(16, 2, 22050), to = Pcm(16, 2, 44100);
    const std::vector<std::uint8_t> in = ToBytes(test::Sine(440, 12000, 22050, 11025, 2));
    // The output of a single large piece serves as the reference for the smaller ones. Doubling
    // the rate at the same frame size must give exactly twice the bytes.
    const std::vector<std::uint8_t> whole = ConvertAll(&from, &to, in, in.size());
    EXPECT_EQ(whole.size(), 2 * in.size());
    // A frame is 4 bytes here, so pieces of 6 end in the middle of one.
    for (std::size_t piece : {4096, 1000, 6}) EXPECT_EQ(ConvertAll(&from, &to, in, piece), whole) << piece;
}

// The converter builds its stream chain around this rule.
TEST(AcmTest, OneStreamDoesNotChangeRateAndSampleSizeTogether) {
    const WAVEFORMATEX from = Pcm(8, 1, 22050), to = Pcm(16, 2, 44100);
    // These two change both rate and sample size. The two queries after them change one of these
    // along with the channels, which a single stream accepts.
    EXPECT_EQ(Query(from, to), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(Query(Pcm(16, 1, 22050), Pcm(8, 1, 44100)), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(Query(Pcm(16, 1, 22050), Pcm(16, 2, 44100)), MMSYSERR_NOERROR);
    EXPECT_EQ(Query(Pcm(8, 1, 22050), Pcm(16, 2, 22050)), MMSYSERR_NOERROR);
    EXPECT_EQ(Query(Pcm(16, 4, 8000), Pcm(16, 2, 8000)), ACMERR_NOTPOSSIBLE);  // only mono and stereo mix

    // The intermediate format the converter asks for: rate and channels of
    // the target, sample size of the source. Both legs then open.
    WAVEFORMATEX mid = to;
    // The flags hold on to the channels and rate already in mid; the sample size is not
    // restricted, so it comes from the source and replaces the 16 bits copied from the target.
    ASSERT_EQ(acmFormatSuggest(nullptr, &from, &mid, sizeof mid,
                               ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC),
              MMSYSERR_NOERROR);
    EXPECT_EQ(mid.wBitsPerSample, 8);
    EXPECT_EQ(mid.nChannels, 2);
    EXPECT_EQ(mid.nSamplesPerSec, 44100u);
    std::vector<std::uint8_t> in;
    for (std::int16_t s : test::Sine(1000, 10000, 22050, 11025)) in.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
    // The inner call changes rate and channels at 8 bits, the outer one widens the result to 16
    // bits.
    const std::vector<std::int16_t> out = ToSamples(ConvertAll(&mid, &to, ConvertAll(&from, &mid, in, 8192), 8192));
    ASSERT_NEAR(double(out.size()), 2 * 22050.0, 2.0);
    // 4410 interleaved values are 2205 stereo frames, a twentieth of a second cut from either end.
    // The count is even, so the left channel stays first.
    const std::vector<std::int16_t> middle(out.begin() + 4410, out.end() - 4410);
    EXPECT_NEAR(test::ToneAmplitude(middle, 1000, 44100, 2, 0), 10000, 200);
    EXPECT_NEAR(test::ToneAmplitude(middle, 1000, 44100, 2, 1), 10000, 200);
}

TEST(AcmTest, PcmSuggestionChangesOnlyTheRestrictedFields) {
    const WAVEFORMATEX src = Pcm(8, 1, 22050);
    struct Case {
        DWORD flags;
        WAVEFORMATEX ask;
        WAVEFORMATEX want;
    };
    // Fields without a flag come from the source whatever the ask says: asking for 16-bit stereo
    // at 8000 Hz with just the sample size flagged gives 16 bits, but still mono at 22050.
    const Case cases[] = {
        {0, WAVEFORMATEX{}, src},
        {ACM_FORMATSUGGESTF_WFORMATTAG, Pcm(16, 2, 8000), src},
        {ACM_FORMATSUGGESTF_WBITSPERSAMPLE, Pcm(16, 2, 8000), Pcm(16, 1, 22050)},
        {ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC, Pcm(16, 2, 8000), Pcm(8, 2, 8000)},
        {ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE,
         Pcm(16, 2, 8000), Pcm(16, 2, 8000)},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX got = c.ask;
        // Junk in cbSize must be overwritten as well, since the comparison covers the whole
        // record.
        got.cbSize = 77;
        ASSERT_EQ(acmFormatSuggest(nullptr, &src, &got, sizeof got, c.flags), MMSYSERR_NOERROR) << c.flags;
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0) << c.flags;
    }
    // Fields no PCM converter can make.
    WAVEFORMATEX bad = Pcm(12, 1, 22050);
    EXPECT_EQ(acmFormatSuggest(nullptr, &src, &bad, sizeof bad, ACM_FORMATSUGGESTF_WBITSPERSAMPLE), ACMERR_NOTPOSSIBLE);
    bad = Pcm(16, 1, 0);
    EXPECT_EQ(acmFormatSuggest(nullptr, &src, &bad, sizeof bad, ACM_FORMATSUGGESTF_NSAMPLESPERSEC), ACMERR_NOTPOSSIBLE);
    // The rate in this record is still 0, but the flag restricts just the tag, so the refusal is
    // due to the tag.
    bad.wFormatTag = WAVE_FORMAT_ADPCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, &src, &bad, sizeof bad, ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
}

// ---- calls, flags and error codes

TEST(AcmTest, BadArgumentsAndFlagsAreRefusedWithTheirCodes) {
    const WAVEFORMATEX a = Pcm(16, 1, 8000), b = Pcm(8, 1, 8000);
    WAVEFORMATEX out{};
    // An invented driver handle: a null driver lets the system choose, and this one must be turned
    // down in both calls that take a driver.
    const HACMDRIVER driver = reinterpret_cast<HACMDRIVER>(8);
    EXPECT_EQ(acmFormatSuggest(nullptr, &a, &out, sizeof out, 0x1), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmFormatSuggest(nullptr, nullptr, &out, sizeof out, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmFormatSuggest(nullptr, &a, nullptr, sizeof out, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmFormatSuggest(nullptr, &a, &out, 8, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmFormatSuggest(driver, &a, &out, sizeof out, 0), MMSYSERR_INVALHANDLE);

    HACMSTREAM has = nullptr;
    EXPECT_EQ(acmStreamOpen(&has, nullptr, &a, &b, nullptr, 0, 0, 0x100), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, &a, &b, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC), ACMERR_NOTPOSSIBLE);
    // The content does not matter, a non-null filter pointer is enough for the refusal.
    const int filter = 0;
    EXPECT_EQ(acmStreamOpen(&has, nullptr, &a, &b, &filter, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &a, &b, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, nullptr, &b, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&has, driver, &a, &b, nullptr, 0, 0, 0), MMSYSERR_INVALHANDLE);
    // None of the refused opens above may leave a value in the handle.
    EXPECT_EQ(has, nullptr);
    // A query opens nothing, with or without a handle to fill.
    EXPECT_EQ(acmStreamOpen(&has, nullptr, &a, &b, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(has, nullptr);

    Prepared p(a, b, 64);
    DWORD n = 0;
    EXPECT_EQ(acmStreamSize(p.has, 64, &n, 2), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamSize(p.has, 64, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamSize(p.has, 0, &n, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamSize(p.has, 64, &n, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // 64 bytes are 32 samples of 16 bits, which become 32 bytes at 8 bits. The estimate may be
    // larger but not smaller.
    EXPECT_GE(n, 32u);
    EXPECT_EQ(acmStreamSize(p.has, 1, &n, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    // In the other direction, one 8-bit output byte takes one 16-bit source sample.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(acmStreamConvert(p.has, &p.h, 0x2), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamConvert(p.has, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamReset(p.has, 1), MMSYSERR_INVALFLAG);
    // A refused close leaves the stream open, so the destructor of p can still unprepare and close
    // it.
    EXPECT_EQ(acmStreamClose(p.has, 1), MMSYSERR_INVALFLAG);
}

TEST(AcmTest, HeadersFollowPrepareConvertUnprepare) {
    const WAVEFORMATEX from = Pcm(16, 1, 8000), to = Pcm(8, 1, 8000);
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, &from, &to, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    std::vector<std::uint8_t> src = ToBytes({0, 256, 512, -256}), dst(4);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = 8;
    h.pbDst = dst.data();
    h.cbDstLength = 4;
    // The three user fields belong to the caller, and the conversion further down must leave them
    // as they are.
    h.dwUser = 42;
    h.dwSrcUser = 8;
    h.dwDstUser = 4;

    EXPECT_EQ(acmStreamConvert(has, &h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), ACMERR_UNPREPARED);
    h.cbStruct = sizeof h - 1;
    EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_INVALPARAM);
    h.cbStruct = sizeof h;
    // A leftover DONE flag does not stop preparation, and preparing clears it so that PREPARED
    // alone remains.
    h.fdwStatus = ACMSTREAMHEADER_STATUSF_DONE;
    ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(h.fdwStatus, ACMSTREAMHEADER_STATUSF_PREPARED);

    // A shorter source than prepared is fine; a longer one or other buffers are not.
    h.cbSrcLength = 6;
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(h.fdwStatus, ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    EXPECT_EQ(h.cbSrcLengthUsed, 6u);
    // 6 source bytes are three samples: 0, 256 and 512 become 0x80, 0x81 and 0x82.
    EXPECT_EQ(h.cbDstLengthUsed, 3u);
    EXPECT_EQ(dst[0], 0x80);
    EXPECT_EQ(dst[1], 0x81);
    EXPECT_EQ(dst[2], 0x82);
    EXPECT_EQ(h.dwUser, 42u);
    EXPECT_EQ(h.dwSrcUser, 8u);
    EXPECT_EQ(h.dwDstUser, 4u);
    h.cbSrcLength = 9;
    EXPECT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_INVALPARAM);
    h.cbSrcLength = 8;
    // A pointer that differs from the prepared one is refused even if it lies in the same buffer,
    // both for converting and for unpreparing.
    h.pbDst = dst.data() + 1;
    EXPECT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_INVALPARAM);
    h.pbDst = dst.data();

    // Unpreparing needs the lengths it was prepared with.
    h.cbDstLength = 3;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_INVALPARAM);
    h.cbDstLength = 4;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_FALSE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    // The header is back where it began: converting needs a new prepare.
    EXPECT_EQ(acmStreamConvert(has, &h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
}

TEST(AcmTest, BadAndStaleHandlesAreRefused) {
    const WAVEFORMATEX a = Pcm(16, 1, 8000), b = Pcm(16, 2, 8000);
    // Both streams have the same formats and sizes, so when one refuses the other's header,
    // ownership is the reason.
    Prepared one(a, b, 16), two(a, b, 16);
    const HACMSTREAM made_up = reinterpret_cast<HACMSTREAM>(0x1234);
    DWORD n = 0;
    for (HACMSTREAM bad : {HACMSTREAM{nullptr}, made_up}) {
        EXPECT_EQ(acmStreamSize(bad, 16, &n, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamPrepareHeader(bad, &one.h, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamConvert(bad, &one.h, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamUnprepareHeader(bad, &one.h, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamReset(bad, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamClose(bad, 0), MMSYSERR_INVALHANDLE);
    }
    // A header belongs to the stream it was prepared for.
    EXPECT_EQ(acmStreamConvert(two.has, &one.h, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamUnprepareHeader(two.has, &one.h, 0), MMSYSERR_INVALPARAM);

    HACMSTREAM closed = nullptr;
    ASSERT_EQ(acmStreamOpen(&closed, nullptr, &a, &b, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamClose(closed, 0), MMSYSERR_NOERROR);
    // Closing twice gives an error code, and the number of a closed stream is not accepted by
    // later calls either.
    EXPECT_EQ(acmStreamClose(closed, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamReset(closed, 0), MMSYSERR_INVALHANDLE);
    // Handles are not reused, so the closed one stays dead after new opens.
    Prepared three(a, b, 16);
    EXPECT_NE(three.has, closed);
    EXPECT_EQ(acmStreamSize(closed, 16, &n, 0), MMSYSERR_INVALHANDLE);
}

// Reset, and a conversion flagged START, forget the filter state and the
// output still queued: what follows comes out as from a fresh stream.
TEST(AcmTest, ResetAndStartBeginAfresh) {
    // A rate change is used because its filter carries earlier samples into later output;
    // leftovers from the first tone would show in the second.
    const WAVEFORMATEX from = Pcm(16, 1, 22050), to = Pcm(16, 1, 44100);
    const std::vector<std::uint8_t> first = ToBytes(test::Sine(300, 9000, 22050, 2000));
    const std::vector<std::uint8_t> second = ToBytes(test::Sine(700, 5000, 22050, 2000));
    // 2000 mono samples of 16 bits make 4000 bytes, so one call holds a whole tone.
    Prepared fresh(from, to, 4000);
    std::vector<std::uint8_t> want = fresh.Convert(second, 0);

    Prepared used(from, to, 4000);
    used.Convert(first, 0);
    ASSERT_EQ(acmStreamReset(used.has, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(used.Convert(second, 0), want);

    // Each round plays the first tone again to dirty the stream, then clears it in a different
    // way.
    used.Convert(first, 0);
    EXPECT_EQ(used.Convert(second, ACM_STREAMCONVERTF_START), want);

    // A zero-byte START|END conversion (how the converter resets) gives nothing.
    used.Convert(first, 0);
    EXPECT_TRUE(used.Convert({}, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END).empty());
    // Needs no START flag, because the empty conversion before it has already cleared the stream.
    EXPECT_EQ(used.Convert(second, 0), want);
}

// ---- test scopes

TEST(AcmTest, UnavailableScopeHidesTheAcmButLetsStreamsClose) {
    const WAVEFORMATEX a = Pcm(16, 1, 8000), b = Pcm(8, 1, 8000);
    HACMSTREAM has = nullptr;
    // Opened before the scope begins, since no stream can be opened inside it.
    ASSERT_EQ(acmStreamOpen(&has, nullptr, &a, &b, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    {
        ScopedAcmUnavailable none;
        EXPECT_FALSE(AcmAvailable());
        EXPECT_EQ(acmGetVersion(), 0u);
        WAVEFORMATEX out{};
        EXPECT_EQ(acmFormatSuggest(nullptr, &a, &out, sizeof out, 0), MMSYSERR_NODRIVER);
        EXPECT_EQ(Query(a, a), MMSYSERR_NODRIVER);
        DWORD n = 0;
        EXPECT_EQ(acmStreamSize(has, 16, &n, 0), MMSYSERR_NODRIVER);
        {
            // The end of an inner scope must not bring the ACM back while the outer one is still
            // alive.
            ScopedAcmUnavailable nested;
        }
        EXPECT_FALSE(AcmAvailable());
        // Reset and close go on working where sizing was refused, so code that loses the ACM
        // midway can still release its streams.
        EXPECT_EQ(acmStreamReset(has, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(AcmAvailable());
    EXPECT_EQ(Query(a, b), MMSYSERR_NOERROR);
}

TEST(AcmTest, VersionAndMissingDriverScopes) {
    {
        // Version 1.0: the calls remain available, and just the reported number changes until the
        // scope ends.
        ScopedAcmVersion old(0x01000000);
        EXPECT_TRUE(AcmAvailable());
        EXPECT_EQ(acmGetVersion(), 0x01000000u);
    }
    EXPECT_EQ(acmGetVersion(), ACM_VERSION);

    WAVEFORMATEX gsm{};
    gsm.wFormatTag = WAVE_FORMAT_GSM610;
    gsm.nChannels = 1;
    gsm.nSamplesPerSec = 8000;
    // 8000 samples per second in blocks of 320 are 25 blocks, and 25 * 65 bytes make 1625.
    gsm.nAvgBytesPerSec = 1625;
    gsm.nBlockAlign = 65;
    gsm.cbSize = 2;
    // The GSM record has 2 extra bytes for its samples per block, low byte first: 320 is 0x0140,
    // stored as 0x40 and 0x01. A bare WAVEFORMATEX has no room for them, hence the byte buffer.
    std::vector<std::uint8_t> bytes(sizeof(WAVEFORMATEX) + 2);
    std::memcpy(bytes.data(), &gsm, sizeof gsm);
    bytes[sizeof(WAVEFORMATEX)] = 320 & 0xFF;
    bytes[sizeof(WAVEFORMATEX) + 1] = 320 >> 8;
    const test::FormatBlock record(bytes);
    const WAVEFORMATEX pcm = Pcm(16, 1, 8000);
    EXPECT_EQ(Query(*record.get(), pcm), MMSYSERR_NOERROR);
    {
        ScopedAcmDriverMissing noGsm(WAVE_FORMAT_GSM610);
        EXPECT_EQ(Query(*record.get(), pcm), ACMERR_NOTPOSSIBLE);
        WAVEFORMATEX out{};
        EXPECT_EQ(acmFormatSuggest(nullptr, record.get(), &out, sizeof out, 0), ACMERR_NOTPOSSIBLE);
        EXPECT_EQ(Query(Pcm(8, 1, 8000), pcm), MMSYSERR_NOERROR);  // others are still there
        // The two scopes add up, so now neither GSM nor PCM is available. Both end at the closing
        // brace, and the last two queries check that each driver is back.
        ScopedAcmDriverMissing noPcm(WAVE_FORMAT_PCM);
        EXPECT_EQ(Query(Pcm(8, 1, 8000), pcm), ACMERR_NOTPOSSIBLE);
    }
    EXPECT_EQ(Query(*record.get(), pcm), MMSYSERR_NOERROR);
    EXPECT_EQ(Query(Pcm(8, 1, 8000), pcm), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace vac
