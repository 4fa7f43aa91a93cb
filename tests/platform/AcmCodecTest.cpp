// The decoders against what ffmpeg makes of the same files (see
// fixtures/acm/MAKE.md), and the format records they accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "AcmTestUtil.h"
#include "platform/Acm.h"

namespace vac {
namespace {

using test::AcmFixture;
using test::ConvertAll;
using test::FormatBlock;
using test::ReadPcm16;
using test::ReadWave;
using test::ToSamples;

// Fills in nothing but the PCM tag and lets the codec choose rate, channels and sample size, which
// makes the result the decoder's own preferred output. The check is an EXPECT because a gtest
// ASSERT cannot be used in a function that returns a value; after a failure the caller still gets
// the record as it then stands.
WAVEFORMATEX SuggestPcm(const WAVEFORMATEX* f) {
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, f, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
    return pcm;
}

// Builds the failure message for a mismatch, so that a failed comparison does not print thousands
// of samples. For want {1, 2, 3} and got {1, 5} it gives "lengths 3/2, first difference at 1: 2 vs
// 5".
std::string FirstDifference(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got) {
    std::ostringstream s;
    // The form with both end iterators stops at the shorter sequence, so unequal lengths are fine
    // here.
    const auto m = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
    s << "lengths " << want.size() << "/" << got.size();
    // When one sequence is a prefix of the other there is no differing pair to dereference, and
    // the lengths alone tell the story.
    if (m.first != want.end() && m.second != got.end())
        s << ", first difference at " << (m.first - want.begin()) << ": " << *m.first << " vs " << *m.second;
    return s.str();
}

// ---- exact decoders

class AcmExactDecoder : public ::testing::TestWithParam<const char*> {};

// Decodes the whole fixture three times with different piece sizes and wants the same samples bit
// for bit. Decoder state must therefore not depend on where the input happens to be cut.
TEST_P(AcmExactDecoder, MatchesTheReferenceInAnyPieceSize) {
    const std::string name = GetParam();
    const test::WaveFile w = ReadWave(AcmFixture(name + ".wav"));
    const std::vector<std::int16_t> ref = ReadPcm16(AcmFixture(name + ".s16"));
    const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
    EXPECT_EQ(pcm.wBitsPerSample, 16);
    EXPECT_EQ(pcm.nChannels, w.format.get()->nChannels);
    EXPECT_EQ(pcm.nSamplesPerSec, w.format.get()->nSamplesPerSec);
    for (std::size_t piece : {std::size_t{8192}, std::size_t{1000}, std::size_t{37}}) {
        const std::vector<std::int16_t> got = ToSamples(ConvertAll(w.format.get(), &pcm, w.data, piece));
        EXPECT_TRUE(got == ref) << "piece " << piece << ": " << FirstDifference(ref, got);
        // The fact count is per channel, so the interleaved total is divided by the channel count
        // first. More samples than declared are accepted, since a block codec may fill up its last
        // block. Fixtures with "cut" in their name are exempt from this count but still have to
        // match the reference.
        if (w.fact && name.find("cut") == std::string::npos) {
            EXPECT_GE(got.size() / pcm.nChannels, *w.fact);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AcmExactDecoder,
                         ::testing::Values("alaw_m8k", "mulaw_s11k", "ima_m8k", "ima_s11k", "ima_m8k_cut",
                                           "ima_sox_m8k", "ms_m8k", "ms_s11k", "ms_s11k_cut", "f32_m8k",
                                           "f64_s11k"));

// Decoders of another make (or rounding where the reference cuts): same
// length, every sample within one step. Measured: GSM identical to ffmpeg's
// own GSM decoder, MPEG within 1 (103 dB SNR), 24-bit within 1 (ffmpeg drops
// the low byte, the ACM rounds).
class AcmCloseDecoder : public ::testing::TestWithParam<const char*> {};

// Allows a difference of one per sample but none in length, for decoders whose rounding may differ
// from the reference.
TEST_P(AcmCloseDecoder, IsWithinOneStepOfTheReference) {
    const std::string name = GetParam();
    const test::WaveFile w = ReadWave(AcmFixture(name + ".wav"));
    const std::vector<std::int16_t> ref = ReadPcm16(AcmFixture(name + ".s16"));
    const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
    for (std::size_t piece : {std::size_t{8192}, std::size_t{333}}) {
        const std::vector<std::int16_t> got = ToSamples(ConvertAll(w.format.get(), &pcm, w.data, piece));
        // This has to be fatal: the loop below indexes got with positions from ref, and a shorter
        // got would be read past its end.
        ASSERT_EQ(got.size(), ref.size()) << piece;
        if (w.fact) {
            EXPECT_GE(got.size() / pcm.nChannels, *w.fact);
        }
        // Both samples are promoted to int before the subtraction, so even -32768 against 32767
        // does not overflow. The fatal check stops at the first bad sample instead of reporting
        // thousands.
        for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_LE(std::abs(got[i] - ref[i]), 1) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AcmCloseDecoder,
                         ::testing::Values("gsm_m8k", "gsm_sox_m8k", "mp3_s44k", "s24_s11k"));

// The record's coefficient table is the one used: rotate it, point every
// block's predictor index at the same pair in the new order, and the
// decoding must not change.
TEST(AcmCodecTest, MsAdpcmUsesTheCoefficientTableOfItsRecord) {
    test::WaveFile w = ReadWave(AcmFixture("ms_s11k.wav"));
    const std::vector<std::int16_t> ref = ReadPcm16(AcmFixture("ms_s11k.s16"));
    const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
    // In an MS ADPCM record the extra bytes start with the samples per block (bytes 0 and 1) and
    // the number of coefficient pairs (bytes 2 and 3). The pairs follow from offset 4, two 16-bit
    // values or 4 bytes apiece.
    std::uint8_t* pairs = w.format.extra() + 4;
    const unsigned count = w.format.extra()[2];
    // Fatal because the rotation and the index arithmetic below both rely on this count.
    ASSERT_EQ(count, 7u);
    // Moves the table one pair to the left: pair 0 goes to the end and pair i to place i - 1.
    std::rotate(pairs, pairs + 4, pairs + 4 * count);
    const unsigned ch = w.format.get()->nChannels;
    // An MS ADPCM block opens with one predictor index byte per channel, so the first ch bytes of
    // each block are the ones to rewrite.
    for (std::size_t block = 0; block < w.data.size(); block += w.format.get()->nBlockAlign) {
        for (unsigned c = 0; c < ch; ++c) {
            std::uint8_t& index = w.data[block + c];
            ASSERT_LT(index, count);
            // Follows the rotation: index 3 becomes 2, and index 0 becomes (0 + 7 - 1) % 7 = 6.
            // Adding count before taking one away matters, as 0 - 1 would wrap around in unsigned
            // arithmetic and give a wrong remainder.
            index = static_cast<std::uint8_t>((index + count - 1) % count);
        }
    }
    const std::vector<std::int16_t> got = ToSamples(ConvertAll(w.format.get(), &pcm, w.data, 4096));
    EXPECT_TRUE(got == ref) << FirstDifference(ref, got);
}

TEST(AcmCodecTest, MpegGoesOnAfterGarbageInTheData) {
    const test::WaveFile w = ReadWave(AcmFixture("mp3_s44k.wav"));
    const std::vector<std::int16_t> ref = ReadPcm16(AcmFixture("mp3_s44k.s16"));
    std::vector<std::uint8_t> data = w.data;
    // A fixed seed gives the same 700 junk bytes on each run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> junk(700);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    // The junk goes in after a third of the data, which leaves good frames on both sides: the
    // decoder has to lose its place and find it again.
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 3), junk.begin(), junk.end());
    const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
    const std::vector<std::int16_t> got = ToSamples(ConvertAll(w.format.get(), &pcm, data, 1024));
    // A frame or two around the junk may be lost; the rest is decoded.
    EXPECT_GT(got.size(), ref.size() * 3 / 4);
    // Compares the last 9216 samples, counted from the end. Lost frames shift whatever follows
    // them, so positions counted from the start would no longer line up, while the two ends still
    // do.
    const std::vector<std::int16_t> tailRef(ref.end() - 2 * 4608, ref.end());
    const std::vector<std::int16_t> tailGot(got.end() - 2 * 4608, got.end());
    // 40 dB means an error of about a hundredth of the signal's amplitude, so the tail has to be
    // the same sound but not the same bits.
    EXPECT_GT(test::SnrDb(tailRef, tailGot), 40.0);
}

// ---- suggestions and what decoders refuse

TEST(AcmCodecTest, DecodersSuggestTheirOwnRateAndChannelsOnly) {
    for (const char* name : {"alaw_m8k", "ima_s11k", "ms_m8k", "gsm_m8k", "mp3_s44k", "f32_m8k", "s24_s11k"}) {
        SCOPED_TRACE(name);
        const test::WaveFile w = ReadWave(AcmFixture(std::string(name) + ".wav"));
        const WAVEFORMATEX* src = w.format.get();
        WAVEFORMATEX out{};
        // Without flags the contents of out are no restriction, and the codec is free to choose
        // the whole record.
        ASSERT_EQ(acmFormatSuggest(nullptr, src, &out, sizeof out, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(out.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(out.wBitsPerSample, 16);
        // The derived fields must agree with the main ones: a mono source at 8000 Hz gives a block
        // align of 2 and 16000 bytes per second.
        EXPECT_EQ(out.nBlockAlign, 2 * src->nChannels);
        EXPECT_EQ(out.nAvgBytesPerSec, out.nBlockAlign * src->nSamplesPerSec);
        // A query only asks whether the stream could be opened. It needs no handle and leaves
        // nothing to close.
        EXPECT_EQ(acmStreamOpen(nullptr, nullptr, src, &out, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);

        // One restriction flag together with a record whose restricted field the decoder cannot
        // deliver.
        struct Ask {
            DWORD flag;
            WAVEFORMATEX want;
        };
        // 3 - nChannels swaps mono and stereo: 1 gives 2 and 2 gives 1. The 48000 entry works only
        // while no fixture in the list has that rate, and the last entry asks for the compressed
        // format itself as output.
        const Ask refused[] = {
            {ACM_FORMATSUGGESTF_NCHANNELS, test::Pcm(16, 3 - src->nChannels, src->nSamplesPerSec)},
            {ACM_FORMATSUGGESTF_NSAMPLESPERSEC, test::Pcm(16, src->nChannels, 48000)},
            {ACM_FORMATSUGGESTF_WBITSPERSAMPLE, test::Pcm(8, src->nChannels, src->nSamplesPerSec)},
            {ACM_FORMATSUGGESTF_WFORMATTAG, *src},
        };
        for (const Ask& a : refused) {
            // The call may write to its destination record, so it gets a copy and a.want stays
            // intact for the open below.
            WAVEFORMATEX d = a.want;
            EXPECT_EQ(acmFormatSuggest(nullptr, src, &d, sizeof d, a.flag), ACMERR_NOTPOSSIBLE) << a.flag;
            // The tag entry is a copy of *src as a bare WAVEFORMATEX, without the extra bytes its
            // cbSize may count, so it is not used as the target of an open.
            if (a.flag != ACM_FORMATSUGGESTF_WFORMATTAG) {
                EXPECT_EQ(acmStreamOpen(nullptr, nullptr, src, &a.want, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
                          ACMERR_NOTPOSSIBLE);
            }
        }
        // The restriction that matches is met.
        WAVEFORMATEX same = test::Pcm(16, src->nChannels, src->nSamplesPerSec);
        EXPECT_EQ(acmFormatSuggest(nullptr, src, &same, sizeof same,
                                   ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC),
                  MMSYSERR_NOERROR);
    }
}

TEST(AcmCodecTest, MalformedFormatRecordsAreRefused) {
    // Names a good fixture and the change that spoils its record. The lambdas capture nothing,
    // which lets them convert to a plain function pointer.
    struct Case {
        const char* fixture;
        const char* what;
        void (*spoil)(FormatBlock&);
    };
    // Several cases miss a limit by one. An ima_m8k block holds 505 samples, 0x01F9, so a low byte
    // of 0xFA claims 506. Seven coefficient pairs need 4 + 7 * 4 = 32 extra bytes, and cbSize says
    // 31. A stereo MS ADPCM header takes 2 * 7 = 14 bytes, and the block has 13. In an extensible
    // record the extra bytes hold the valid bits at 0, the channel mask at 2 and the sub-format
    // GUID from 6, 22 bytes in total.
    const Case cases[] = {
        {"alaw_m8k", "no channels", [](FormatBlock& f) { f->nChannels = 0; }},
        {"alaw_m8k", "block align not one byte per channel", [](FormatBlock& f) { f->nBlockAlign = 2; }},
        {"mulaw_s11k", "rate zero", [](FormatBlock& f) { f->nSamplesPerSec = 0; }},
        {"mulaw_s11k", "absurd rate", [](FormatBlock& f) { f->nSamplesPerSec = 90000000; }},
        {"mulaw_s11k", "absurd channels", [](FormatBlock& f) {
             // Both fields change together so that the block align still equals one byte per
             // channel, and the channel count is the one thing wrong.
             f->nChannels = 300;
             f->nBlockAlign = 300;
         }},
        {"ima_m8k", "no block align", [](FormatBlock& f) { f->nBlockAlign = 0; }},
        {"ima_m8k", "no extra bytes", [](FormatBlock& f) { f->cbSize = 0; }},
        {"ima_m8k", "more samples per block than it holds", [](FormatBlock& f) { f.extra()[0] = 0xFA; }},
        {"ima_s11k", "3-bit samples", [](FormatBlock& f) { f->wBitsPerSample = 3; }},
        {"ms_m8k", "no coefficients", [](FormatBlock& f) { f.extra()[2] = f.extra()[3] = 0; }},
        {"ms_m8k", "coefficient table longer than cbSize", [](FormatBlock& f) { f->cbSize = 31; }},
        {"ms_s11k", "block smaller than its header", [](FormatBlock& f) { f->nBlockAlign = 13; }},
        {"gsm_m8k", "64-byte blocks", [](FormatBlock& f) { f->nBlockAlign = 64; }},
        {"gsm_m8k", "160 samples per block", [](FormatBlock& f) { f.extra()[0] = 160, f.extra()[1] = 0; }},
        {"gsm_m8k", "stereo", [](FormatBlock& f) { f->nChannels = 2; }},
        {"gsm_m8k", "no extra bytes", [](FormatBlock& f) { f->cbSize = 0; }},
        {"mp3_s44k", "a rate MPEG does not have", [](FormatBlock& f) { f->nSamplesPerSec = 44000; }},
        {"mp3_s44k", "three channels", [](FormatBlock& f) { f->nChannels = 3; }},
        {"f32_m8k", "16-bit float", [](FormatBlock& f) {
             // Sample size and block align stay consistent with each other here too, so the
             // refusal must come from the sample size.
             f->wBitsPerSample = 16;
             f->nBlockAlign = 2;
         }},
        {"f64_s11k", "block align of another size", [](FormatBlock& f) { f->nBlockAlign = 8; }},
        {"s24_s11k", "short extension", [](FormatBlock& f) { f->cbSize = 20; }},
        {"s24_s11k", "sub-format not of the family", [](FormatBlock& f) { f.extra()[9] = 0x11; }},
        {"s24_s11k", "ADPCM sub-format", [](FormatBlock& f) { f.extra()[6] = WAVE_FORMAT_ADPCM; }},
        {"s24_s11k", "more valid bits than the container", [](FormatBlock& f) { f.extra()[0] = 32; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + c.what);
        test::WaveFile w = ReadWave(AcmFixture(std::string(c.fixture) + ".wav"));
        // Taken before the record is spoiled: the target of the open below is then one the intact
        // fixture converts to, and a refusal can come only from the source record.
        const WAVEFORMATEX good = SuggestPcm(w.format.get());
        c.spoil(w.format);
        const WAVEFORMATEX* src = w.format.get();
        WAVEFORMATEX out{};
        EXPECT_EQ(acmFormatSuggest(nullptr, src, &out, sizeof out, 0), ACMERR_NOTPOSSIBLE);
        // Starts as a non-null value, because the last check has to show that a failed open writes
        // null to the handle.
        HACMSTREAM has = reinterpret_cast<HACMSTREAM>(1);
        EXPECT_EQ(acmStreamOpen(&has, nullptr, src, &good, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
        EXPECT_EQ(has, nullptr);
    }
}

// ---- block rules

// Without BLOCKALIGN the stream takes every byte and completes a partial
// block from the next call; the output is the same as with whole blocks.
TEST(AcmCodecTest, WithoutBlockAlignPartialBlocksAreKeptForTheNextCall) {
    for (const char* name : {"ima_s11k", "ms_s11k", "gsm_m8k"}) {
        SCOPED_TRACE(name);
        const test::WaveFile w = ReadWave(AcmFixture(std::string(name) + ".wav"));
        const std::vector<std::int16_t> ref = ReadPcm16(AcmFixture(std::string(name) + ".s16"));
        const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
        HACMSTREAM has = nullptr;
        ASSERT_EQ(acmStreamOpen(&has, nullptr, w.format.get(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
        // 97 is prime, so the cuts drift through the blocks and fall at many different offsets
        // within them.
        constexpr DWORD kPiece = 97;
        DWORD dstCap = 0;
        ASSERT_EQ(acmStreamSize(has, kPiece, &dstCap, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        std::vector<std::uint8_t> src(w.data), dst(dstCap), out;
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = src.data();
        // The header is prepared over the whole buffer. Later calls may state a shorter source
        // length than the prepared one but not a longer one.
        h.cbSrcLength = static_cast<DWORD>(src.size());
        h.pbDst = dst.data();
        h.cbDstLength = dstCap;
        ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
        for (std::size_t pos = 0; pos < src.size(); pos += kPiece) {
            // Slide the prepared window over the data by moving the bytes in.
            const std::size_t n = std::min<std::size_t>(kPiece, src.size() - pos);
            // The buffer addresses must stay those the header was prepared with, so each piece is
            // copied to the front of src instead of moving pbSrc.
            std::copy(w.data.begin() + static_cast<std::ptrdiff_t>(pos),
                      w.data.begin() + static_cast<std::ptrdiff_t>(pos + n), src.begin());
            h.cbSrcLength = static_cast<DWORD>(n);
            ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
            // The full piece counts as used even if it ends inside a block, since the stream
            // itself holds the remainder.
            EXPECT_EQ(h.cbSrcLengthUsed, n);
            out.insert(out.end(), dst.begin(), dst.begin() + h.cbDstLengthUsed);
        }
        // Unpreparing requires the prepared length again, and the loop has left the length of the
        // last piece here.
        h.cbSrcLength = static_cast<DWORD>(src.size());
        EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
        const std::vector<std::int16_t> got = ToSamples(out);
        // No call carried END, so a partial block still held by the stream would be missing here;
        // the data has to end on a block boundary.
        EXPECT_TRUE(got == ref) << FirstDifference(ref, got);
    }
}

TEST(AcmCodecTest, BlockAlignTakesWholeBlocksAndEndTakesTheRest) {
    const test::WaveFile w = ReadWave(AcmFixture("ima_m8k.wav"));  // 256-byte blocks of 505 samples
    const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, w.format.get(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    // 600 bytes are two whole blocks and 88 bytes of a third. The destination has room for four
    // blocks of 505 samples, 1010 bytes each.
    std::vector<std::uint8_t> src(w.data.begin(), w.data.begin() + 600), dst(4 * 1010);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = 600;
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<DWORD>(dst.size());
    ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    // Two blocks of 256 bytes are taken, and the 88 bytes after them stay with the caller to be
    // offered again.
    EXPECT_EQ(h.cbSrcLengthUsed, 512u);
    EXPECT_EQ(h.cbDstLengthUsed, 2u * 1010);
    // A destination too small for a block takes nothing.
    h.cbDstLength = 1000;
    // A block decodes to 1010 bytes and the destination now states 1000. The call still succeeds,
    // so callers have to look at the used lengths to notice that nothing moved.
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, 0u);
    EXPECT_EQ(h.cbDstLengthUsed, 0u);
    // END converts the 88-byte partial block: 1 + (88 - 4) / 4 * 8 samples.
    std::copy(src.begin() + 512, src.begin() + 600, src.begin());
    // The stream did not keep the tail under BLOCKALIGN, which is why the caller has moved it to
    // the front of the same buffer.
    h.cbSrcLength = 88;
    h.cbDstLength = static_cast<DWORD>(dst.size());
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, 88u);
    EXPECT_EQ(h.cbDstLengthUsed, 2u * 169);
    // Back to the prepared length, as unpreparing demands; the destination length was already
    // restored above.
    h.cbSrcLength = 600;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
}

// Sizes both ways hold what one conversion gives, for every codec family.
TEST(AcmCodecTest, StreamSizesAreAlwaysEnough) {
    for (const char* name : {"alaw_m8k", "ima_s11k", "ms_m8k", "gsm_m8k", "mp3_s44k", "f64_s11k"}) {
        SCOPED_TRACE(name);
        const test::WaveFile w = ReadWave(AcmFixture(std::string(name) + ".wav"));
        const WAVEFORMATEX pcm = SuggestPcm(w.format.get());
        HACMSTREAM has = nullptr;
        ASSERT_EQ(acmStreamOpen(&has, nullptr, w.format.get(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
        const DWORD n = static_cast<DWORD>(w.data.size());
        DWORD dstSize = 0, srcSize = 0;
        ASSERT_EQ(acmStreamSize(has, n, &dstSize, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        // Feeds the first answer back in the other direction, which makes the two estimates check
        // each other.
        ASSERT_EQ(acmStreamSize(has, dstSize, &srcSize, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
        // A partial block at the end need not survive the round trip. With 600 bytes in blocks of
        // 256 the answer has to reach 512.
        EXPECT_GE(srcSize, n - n % w.format.get()->nBlockAlign);
        std::vector<std::uint8_t> src(w.data), dst(dstSize);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = src.data();
        h.cbSrcLength = n;
        h.pbDst = dst.data();
        h.cbDstLength = dstSize;
        ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
        // One call takes the whole file, with END to bring out what the codec would otherwise hold
        // back. Its output must be complete, so a size estimate that is too small shows up as a
        // short result.
        ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        EXPECT_EQ(h.cbSrcLengthUsed, n);
        const std::vector<std::int16_t> ref = ReadPcm16(AcmFixture(std::string(name) + ".s16"));
        EXPECT_EQ(h.cbDstLengthUsed, 2 * ref.size());
        EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
    }
}

}  // namespace
}  // namespace vac
