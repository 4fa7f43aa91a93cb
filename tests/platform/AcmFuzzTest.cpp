// Random and damaged input through every codec, in random pieces with random
// flags, into destinations sized exactly as acmStreamSize says: nothing may
// crash, hang or write past a buffer (the sanitizer build checks the latter).
// The seeds are fixed, so a failure repeats.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "AcmTestUtil.h"
#include "platform/Acm.h"

namespace vac {
namespace {

using test::AcmFixture;
using test::FormatBlock;

// One conversion to try. The source is a FormatBlock because compressed records carry extra bytes
// behind the WAVEFORMATEX; the target is plain PCM and needs none.
struct Target {
    std::string name;
    FormatBlock from;
    WAVEFORMATEX to;
    std::vector<std::uint8_t> sample;  // real data to damage, if any
};

std::vector<Target> Targets() {
    std::vector<Target> t;
    for (const char* name : {"alaw_m8k", "mulaw_s11k", "ima_m8k", "ima_s11k", "ms_m8k", "ms_s11k", "gsm_m8k",
                             "mp3_s44k", "f32_m8k", "f64_s11k", "s24_s11k"}) {
        test::WaveFile w = test::ReadWave(AcmFixture(std::string(name) + ".wav"));
        const WAVEFORMATEX* f = w.format.get();
        t.push_back({name, w.format, test::Pcm(16, f->nChannels, f->nSamplesPerSec), w.data});
    }
    // Index 7 is mp3_s44k in the list above, so a name inserted before it silently changes which
    // format gets altered here. It is taken as a separate object since the push_back below may
    // move the vector's elements.
    Target mono = t[7];  // MPEG declared mono at another rate than its frames
    mono.name = "mp3 as mono 22050";
    mono.from->nChannels = 1;
    mono.from->nSamplesPerSec = 22050;
    mono.to = test::Pcm(16, 1, 22050);
    t.push_back(mono);
    // These three have no sample data, so Fill gives them purely random bytes. They change either
    // the rate or the sample size, not both, because one stream refuses to do the two together.
    t.push_back({"pcm 22050 to 44100", FormatBlock(test::Pcm(16, 2, 22050)), test::Pcm(16, 2, 44100), {}});
    t.push_back({"pcm 48000 to 8000", FormatBlock(test::Pcm(8, 1, 48000)), test::Pcm(8, 2, 8000), {}});
    t.push_back({"pcm 24 to 8 bits", FormatBlock(test::Pcm(24, 2, 8000)), test::Pcm(8, 1, 8000), {}});
    return t;
}

// Writes n bytes, either damaged real data or pure noise. An empty sample is tested first, which
// keeps the remainders below from dividing by zero.
void Fill(std::mt19937& rng, std::uint8_t* p, std::size_t n, const std::vector<std::uint8_t>& sample) {
    if (!sample.empty() && rng() % 2) {
        // Real data with about one byte in fifty changed.
        const std::size_t at = rng() % sample.size();
        // Starts at a random offset and wraps around the end, so a short sample can fill a longer
        // buffer.
        for (std::size_t i = 0; i < n; ++i) {
            p[i] = sample[(at + i) % sample.size()];
            if (rng() % 50 == 0) p[i] = static_cast<std::uint8_t>(rng());
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng());
    }
}

// Opens a stream and runs `rounds` conversions of random pieces through it.
void Pound(std::mt19937& rng, const WAVEFORMATEX* from, const WAVEFORMATEX* to, int rounds,
           const std::vector<std::uint8_t>& sample) {
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, from, to, nullptr, 0, 0, rng() % 2 ? ACM_STREAMOPENF_NONREALTIME : 0),
              MMSYSERR_NOERROR);
    // Between 1 and 12000: zero is excluded because acmStreamSize refuses a length of 0.
    const DWORD srcCap = 1 + rng() % 12000;
    DWORD dstCap = 0;
    ASSERT_EQ(acmStreamSize(has, srcCap, &dstCap, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // Plain arrays: their bounds are exactly what the sanitizer guards.
    std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[srcCap]);
    std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[dstCap]);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.get();
    h.cbSrcLength = srcCap;
    h.pbDst = dst.get();
    h.cbDstLength = dstCap;
    ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    // Runs one pass more than rounds. With rounds = 3 there are three random pieces, then a last
    // one of zero bytes flagged END that drains what the stream still holds.
    for (int r = 0; r <= rounds; ++r) {
        const bool last = r == rounds;
        h.cbSrcLength = last ? 0 : static_cast<DWORD>(rng() % (srcCap + 1));
        // Source bytes a call did not take are not offered again: each pass refills the buffer,
        // which adds further breaks to the data.
        Fill(rng, src.get(), h.cbSrcLength, sample);
        DWORD flags = rng() % 4 ? ACM_STREAMCONVERTF_BLOCKALIGN : 0;
        if (rng() % 20 == 0) flags |= ACM_STREAMCONVERTF_START;
        if (last || rng() % 10 == 0) flags |= ACM_STREAMCONVERTF_END;
        if (rng() % 25 == 0) {
            ASSERT_EQ(acmStreamReset(has, 0), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(acmStreamConvert(has, &h, flags), MMSYSERR_NOERROR);
        // What holds for whatever input: no more is taken than was offered, no more is written
        // than fits, and the output ends on a whole frame.
        ASSERT_LE(h.cbSrcLengthUsed, h.cbSrcLength);
        ASSERT_LE(h.cbDstLengthUsed, dstCap);
        ASSERT_EQ(h.cbDstLengthUsed % to->nBlockAlign, 0u);
    }
    // The source length varied in the loop and must be the prepared one again for unpreparing. The
    // destination length never changed.
    h.cbSrcLength = srcCap;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
}

TEST(AcmFuzzTest, RandomAndDamagedDataNeverBreakAStream) {
    // One generator runs through the whole test, so adding a target or a draw changes the input of
    // whatever comes after it.
    std::mt19937 rng(20240611);
    for (const Target& t : Targets()) {
        SCOPED_TRACE(t.name);
        for (int i = 0; i < 10; ++i) {
            Pound(rng, t.from.get(), &t.to, 1 + static_cast<int>(rng() % 30), t.sample);
            // A fatal assertion leaves only Pound, not its caller, so the test has to stop itself.
            if (HasFatalFailure()) return;
        }
    }
}

// Records of random content: refused, or opened and run without harm.
TEST(AcmFuzzTest, RandomFormatRecordsAreRefusedOrWork) {
    std::mt19937 rng(1789);
    const std::uint16_t tags[] = {WAVE_FORMAT_PCM,       WAVE_FORMAT_ADPCM,     WAVE_FORMAT_IEEE_FLOAT,
                                  WAVE_FORMAT_ALAW,      WAVE_FORMAT_MULAW,     WAVE_FORMAT_IMA_ADPCM,
                                  WAVE_FORMAT_GSM610,    WAVE_FORMAT_MPEGLAYER3, WAVE_FORMAT_EXTENSIBLE};
    const std::uint32_t rates[] = {0, 8000, 22050, 44100, 48000, 999, 768001, 0xFFFFFFFF};
    const std::uint16_t small[] = {0, 1, 2, 3, 4, 8, 16, 24, 32, 64, 65, 256, 320, 1152, 0xFFFF};
    auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
    int opened = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::uint16_t cbSize = static_cast<std::uint16_t>(rng() % 3 ? rng() % 48 : rng() % 2000);
        // The buffer is as long as cbSize will claim, so a codec that keeps to the record stays
        // inside it.
        std::vector<std::uint8_t> bytes(sizeof(WAVEFORMATEX) + cbSize);
        // Three bytes in four are kept below 8, since small values are more likely to pass for
        // real fields.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 4 ? rng() % 8 : rng());
        FormatBlock f(bytes);
        f->wFormatTag = rng() % 10 ? pick(tags) : static_cast<std::uint16_t>(rng());
        f->nChannels = rng() % 4 ? 1 + rng() % 2 : pick(small);
        f->nSamplesPerSec = pick(rates);
        f->wBitsPerSample = pick(small);
        // Half of the records get a block align that fits: 2 channels of 16 bits give 4. Channels
        // and bits must be set before this, and 1u keeps the product of two large 16-bit values
        // from overflowing a signed int.
        f->nBlockAlign = rng() % 2 ? static_cast<std::uint16_t>(f->nChannels * 1u * f->wBitsPerSample / 8) : pick(small);
        // The random fill also overwrote cbSize, so the true value is put back.
        f->cbSize = cbSize;
        if (cbSize >= 4 && rng() % 2) {  // plausible samples-per-block and coefficient count
            f.extra()[0] = static_cast<std::uint8_t>(rng());
            f.extra()[1] = static_cast<std::uint8_t>(rng() % 4);
            f.extra()[2] = static_cast<std::uint8_t>(rng() % 10);
            f.extra()[3] = 0;
        }
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        if (acmFormatSuggest(nullptr, f.get(), &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
            continue;
        const WAVEFORMATEX other = test::Pcm(16, 1 + rng() % 2, pick(rates));
        // Either answer is acceptable here; the call just has to return for a target that nobody
        // suggested.
        acmStreamOpen(nullptr, nullptr, f.get(), &other, nullptr, 0, 0, ACM_STREAMOPENF_QUERY);
        // Querying first sorts out refusals, because Pound treats a failed open as a test failure.
        if (acmStreamOpen(nullptr, nullptr, f.get(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) != MMSYSERR_NOERROR)
            continue;
        ++opened;
        Pound(rng, f.get(), &pcm, 3, {});
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(opened, 50);  // the records are not all refused, so the run means something
}

}  // namespace
}  // namespace vac
