/*
 * Tests the lame_enc library through its exported C functions, loaded at run time instead of being
 * linked. Encode drives one stream through init, encode and deinit and gathers the bytes, which
 * the tests then walk frame by frame, decode and hold against the source signal. Deinit flushes
 * but leaves the handle valid, and the header functions work only between that flush and close, so
 * the header tests keep the stream open and close it themselves. The other tests cover refusals,
 * calls out of order and two threads at once. The loaded function table is the one thing the tests
 * share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "lame_enc/LameEnc.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"

namespace vac::test {
namespace {

// Counted in samples per channel, 1105 in all. It is both the lag at which decoded sound must line
// up with the source and the least surplus in the decoded length.
constexpr long kDecodedDelay = 576 + 529;  // encoder delay plus the decoder's own
// The RMS of a sine with a peak of 8000, about 5657. The silence check after the end takes a tenth
// of it, about 566, as its limit.
constexpr double kSweepRms = 8000 / 1.4142;

// The function pointers are good only while the library stays loaded, so they are kept in one
// object with its handle. They are null until Lame() fills them in.
struct LameLib {
    DynamicLibrary lib;
    beInitStream_t init = nullptr;
    beEncodeChunk_t encode = nullptr;
    beDeinitStream_t deinit = nullptr;
    beCloseStream_t close = nullptr;
    beVersion_t version = nullptr;
    beWriteVBRHeader_t writeVbrHeader = nullptr;
    beGetInfoFrame_t getInfoFrame = nullptr;
};

// Loads the library on the first call and hands out the same table afterwards. Initialisation of a
// local static is guarded by the language, so threads may call this at once. The object is never
// deleted, which keeps the library loaded and the pointers valid until the process ends. A failed
// load throws, and the next call tries again.
const LameLib& Lame() {
    static LameLib* l = [] {
        auto* l = new LameLib;
        const std::string path = SystemFolder() + "/lame_enc.dll";
        if (!l->lib.Load(path)) throw std::runtime_error(l->lib.Error());
        // The casts are taken on trust by the compiler: a function type that differs from the
        // export still builds and only goes wrong when called.
        l->init = reinterpret_cast<beInitStream_t>(l->lib.Symbol("beInitStream"));
        l->encode = reinterpret_cast<beEncodeChunk_t>(l->lib.Symbol("beEncodeChunk"));
        l->deinit = reinterpret_cast<beDeinitStream_t>(l->lib.Symbol("beDeinitStream"));
        l->close = reinterpret_cast<beCloseStream_t>(l->lib.Symbol("beCloseStream"));
        l->version = reinterpret_cast<beVersion_t>(l->lib.Symbol("beVersion"));
        l->writeVbrHeader = reinterpret_cast<beWriteVBRHeader_t>(l->lib.Symbol("beWriteVBRHeader"));
        l->getInfoFrame = reinterpret_cast<beGetInfoFrame_t>(l->lib.Symbol("beGetInfoFrame"));
        return l;
    }();
    return *l;
}

// A valid constant bit rate configuration that the tests then alter one field at a time.
// dwSampleRate is the output rate and dwReSampleRate the input rate; both get the same value, so
// nothing is resampled unless a test changes one. Fields not set here keep what BeConfigZero gives
// them.
BE_CONFIG Config(std::uint32_t rate, std::int32_t mode, std::uint32_t kbps) {
    BE_CONFIG c = BeConfigZero();
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    // The version and size are checked by init: version 2 and size 330 are refused, while 331 and
    // 332 are both accepted.
    c.dwStructSize = 331;
    c.dwSampleRate = rate;
    c.dwReSampleRate = rate;
    c.nMode = mode;
    c.dwBitrate = kbps;
    // Tests leave this at 1 even for output rates such as 8000 and 16000, and init takes it.
    c.dwMpegVersion = 1;
    return c;
}

// Every mode but mono carries two channels, dual channel included.
int Channels(const BE_CONFIG& c) { return c.nMode == BE_MP3_MODE_MONO ? 1 : 2; }

// What Encode leaves behind: the whole stream, the handle and the chunk size. The handle is still
// open only if Encode was told not to close. The chunk counts samples over both channels, so it is
// 2304 for stereo and 1152 for mono.
struct Encoded {
    Bytes mp3;
    std::uint32_t stream = 0;
    std::uint32_t chunk = 0;
};

// Runs `pcm` through a stream in calls of `step(chunk)` samples and flushes
// it; the stream is left open for beWriteVBRHeader unless `close`.
Encoded Encode(BE_CONFIG cfg, const Pcm& pcm, bool close = true,
               const std::function<std::uint32_t(std::uint32_t)>& step = {}) {
    // The configuration comes in by value, so init works on a copy and runs on different threads
    // share none.
    const LameLib& l = Lame();
    Encoded e;
    std::uint32_t bufSize = 0;
    EXPECT_EQ(l.init(&cfg, &e.chunk, &bufSize, &e.stream), BE_ERR_SUCCESSFUL);
    EXPECT_NE(e.stream, 0u);
    EXPECT_EQ(e.chunk, 1152u * static_cast<std::uint32_t>(Channels(cfg)));
    // One buffer of the size init asked for serves each encode call and the flush too, so the
    // checks of got against bufSize cover the whole life of the stream.
    Bytes buf(bufSize);
    std::size_t pos = 0;
    while (pos < pcm.size()) {
        // Counts are in samples over all channels. With 132500 samples of stereo the default makes
        // 57 calls of 2304 and a last one of 1172. A step function must return at least 1, or the
        // loop would not advance, and a multiple of the channel count, as half a frame is refused.
        const std::uint32_t n = std::min<std::uint32_t>(step ? step(e.chunk) : e.chunk,
                                                        static_cast<std::uint32_t>(pcm.size() - pos));
        std::uint32_t got = 0;
        const std::uint32_t r = l.encode(e.stream, n, pcm.data() + pos, buf.data(), &got);
        EXPECT_EQ(r, BE_ERR_SUCCESSFUL);
        // Stops at the first refusal instead of reporting it once for each remaining chunk; the
        // flush below still runs.
        if (r != BE_ERR_SUCCESSFUL) break;
        EXPECT_LE(got, bufSize);
        e.mp3.insert(e.mp3.end(), buf.begin(), buf.begin() + got);
        pos += n;
    }
    std::uint32_t got = 0;
    // Draws out what the encoder still holds. It has to come after the last encode call, because a
    // flushed stream takes no more samples, and before close, which ends the handle.
    EXPECT_EQ(l.deinit(e.stream, buf.data(), &got), BE_ERR_SUCCESSFUL);
    EXPECT_LE(got, bufSize);
    e.mp3.insert(e.mp3.end(), buf.begin(), buf.begin() + got);
    // A caller that passes false owns the open stream and has to close it.
    if (close) {
        EXPECT_EQ(l.close(e.stream), BE_ERR_SUCCESSFUL);
    }
    return e;
}

TEST(LameEncTest, ReportsItsVersion) {
    // The minor number starts at 9 so that the expected 0 must have been written by the call. The
    // second call only has to return: both pointers may be null.
    std::uint32_t major = 0, minor = 9;
    Lame().version(&major, &minor);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 0u);
    Lame().version(nullptr, nullptr);
}

// One rate serves as input and output. headerMode is the two-bit mode field each frame must carry:
// 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
struct CbrCase {
    std::uint32_t rate;
    std::int32_t mode;
    std::uint32_t kbps;
    int headerMode;
};

// GoogleTest finds this by the argument's type and prints it for a failing case in place of the
// raw bytes of the struct.
void PrintTo(const CbrCase& c, std::ostream* os) { *os << c.rate << " Hz, mode " << c.mode << ", " << c.kbps << " kbit/s"; }

class LameEncCbrTest : public ::testing::TestWithParam<CbrCase> {};

// Tones in, the same tones out at the right rate, channels and length, with
// nothing but silence after the end and no header frame.
TEST_P(LameEncCbrTest, DecodesToTheSource) {
    const CbrCase p = GetParam();
    BE_CONFIG cfg = Config(p.rate, p.mode, p.kbps);
    const int channels = Channels(cfg);
    // At 44100 Hz this is 66250 samples per channel, or 57 chunks of 1152 and 586 left over, so
    // the flush has a partly filled frame to deal with.
    const std::size_t n = p.rate * 3 / 2 + 100;  // ends inside a chunk
    const Pcm src = Sweep(channels, static_cast<int>(p.rate), n);
    const Encoded e = Encode(cfg, src);

    bool complete = false;
    const auto frames = WalkFrames(e.mp3, &complete);
    ASSERT_TRUE(complete);
    ASSERT_FALSE(frames.empty());
    EXPECT_FALSE(ReadVbrTag(e.mp3, frames[0]));
    for (const auto& f : frames) {
        ASSERT_EQ(f.bitrateKbps, static_cast<int>(p.kbps));
        ASSERT_EQ(f.rate, static_cast<int>(p.rate));
        ASSERT_EQ(f.mode, p.headerMode);
    }

    // Decoded without trimming, so the encoder delay and the padding are still in the result and
    // whole frames can be counted.
    const Decoded d = DecodeBytes(e.mp3, false);
    EXPECT_EQ(d.rate, static_cast<long>(p.rate));
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.Frames(), frames.size() * 1152);
    // Source, encoder delay, then padding of less than a frame beyond what
    // the decoder's delay needs.
    EXPECT_GE(d.Frames(), n + kDecodedDelay);
    // The two bounds together leave room for one frame count. For 66250 samples the least is
    // 67355, so 59 frames with 67968 samples pass, while 58 fall short and 60, with 69120, exceed
    // the limit of 68507.
    EXPECT_LT(d.Frames(), n + kDecodedDelay + 1152);
    for (int ch = 0; ch < channels; ++ch) {
        const Alignment a = Align(src, channels, d, ch, 3000);
        EXPECT_EQ(a.lag, kDecodedDelay) << "channel " << ch;
        EXPECT_GT(a.correlation, 0.99) << "channel " << ch;
        // After the end only the codec's ringing, far below the signal.
        EXPECT_LT(TailRms(d, ch, n + kDecodedDelay + 256), 0.1 * kSweepRms) << "channel " << ch;
    }
}

// Covers the four values of the header's mode field and the three MPEG-1 sample rates.
INSTANTIATE_TEST_SUITE_P(RatesAndModes, LameEncCbrTest,
                         ::testing::Values(CbrCase{32000, BE_MP3_MODE_STEREO, 128, 0},
                                           CbrCase{44100, BE_MP3_MODE_JSTEREO, 192, 1},
                                           CbrCase{48000, BE_MP3_MODE_DUALCHANNEL, 256, 2},
                                           CbrCase{44100, BE_MP3_MODE_MONO, 64, 3},
                                           CbrCase{48000, BE_MP3_MODE_MONO, 96, 3}),
                         [](const auto& info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores. The two mono cases differ in rate and bit rate, so
                             // their names do too.
                             return std::to_string(info.param.rate) + "Hz_mode" + std::to_string(info.param.mode) +
                                    "_" + std::to_string(info.param.kbps) + "kbps";
                         });

TEST(LameEncTest, SetsTheHeaderBits) {
    struct Row {
        // These are integers, not bools: anything but zero counts as set, which is why the checks
        // below compare against zero before matching the frame's bit.
        BE_BOOL crc, priv, copyright, original;
        std::uint32_t emphasis;
    };
    for (const Row row : {Row{0, 0, 0, 0, 0}, Row{BE_TRUE, 0, 0, 0, 0}, Row{0, 1, 0x100, 0, 1},
                          Row{0, 0, 0, BE_TRUE, 3}, Row{BE_TRUE, BE_TRUE, BE_TRUE, BE_TRUE, 0}}) {
        BE_CONFIG cfg = Config(44100, BE_MP3_MODE_JSTEREO, 128);
        cfg.bCRC = row.crc;
        cfg.bPrivate = row.priv;
        cfg.bCopyright = row.copyright;
        cfg.bOriginal = row.original;
        cfg.dwEmphasis = row.emphasis;
        // 20000 samples per channel fill more than 17 frames, enough for the check that there are
        // over 10.
        const Encoded e = Encode(cfg, Noise(2, 20000));
        bool complete = false;
        const auto frames = WalkFrames(e.mp3, &complete);
        ASSERT_TRUE(complete);
        ASSERT_GT(frames.size(), 10u);
        for (const auto& f : frames) {
            ASSERT_EQ(f.crc, row.crc != 0);
            ASSERT_EQ(f.privateBit, row.priv != 0);
            ASSERT_EQ(f.copyright, row.copyright != 0);
            ASSERT_EQ(f.original, row.original != 0);
            ASSERT_EQ(f.emphasis, static_cast<int>(row.emphasis));
        }
        // With the CRC on, two more bytes stand between the header and the side information, so a
        // set bit without the bytes to match would upset the decoder.
        EXPECT_NO_THROW(DecodeBytes(e.mp3, false));
    }
}

// The stream does not depend on how the caller cuts its calls.
TEST(LameEncTest, ShortCallsGiveTheSameStream) {
    // A fixed seed keeps the cuts the same from run to run, so a failure can be repeated.
    std::mt19937 gen(7);
    for (std::int32_t mode : {BE_MP3_MODE_JSTEREO, BE_MP3_MODE_MONO}) {
        BE_CONFIG cfg = Config(44100, mode, 160);
        const Pcm src = Noise(Channels(cfg), 30000, 12000, 3);
        const Bytes whole = Encode(cfg, src).mp3;
        const Bytes pieces = Encode(cfg, src, true, [&](std::uint32_t chunk) {
            const std::uint32_t c = static_cast<std::uint32_t>(Channels(cfg));
            // Draws a number of sample frames and multiplies by the channels, so no call splits a
            // stereo pair. For stereo that gives even counts from 2 to 2304, for mono anything
            // from 1 to 1152.
            return std::uniform_int_distribution<std::uint32_t>(1, chunk / c)(gen) * c;
        }).mp3;
        EXPECT_EQ(whole, pieces) << "mode " << mode;
    }
}

TEST(LameEncTest, ResamplesFromTheInputRate) {
    // Config puts 32000 in both rates; the next line then makes the input 48000, so one second of
    // source must come out as one second at 32000.
    BE_CONFIG cfg = Config(32000, BE_MP3_MODE_MONO, 64);
    cfg.dwReSampleRate = 48000;
    const Pcm src = Tones({1000}, 48000, 48000);
    const Decoded d = DecodeBytes(Encode(cfg, src).mp3, false);
    EXPECT_EQ(d.rate, 32000);
    // Whole frames only: 32000 + 1105 = 33105 samples need 29 frames, or 33408. The margin allows
    // a frame of padding and 100 samples for the resampler.
    EXPECT_NEAR(static_cast<double>(d.Frames()), 32000 + kDecodedDelay, 1152 + 100);
    // Measured well inside the signal, clear of both ends. Samples passed on without conversion
    // would sound at 1000 * 32000 / 48000, about 667 Hz, and fail here.
    EXPECT_GT(ToneShare(d, 0, 1000, 4000, 28000), 0.95);

    // A missing rate is the other one.
    for (bool outputMissing : {true, false}) {
        // Both rates start at 48000 and one is cleared, so the output must be 48000 whichever is
        // left. Only when both are zero does init refuse.
        BE_CONFIG c = Config(48000, BE_MP3_MODE_MONO, 64);
        (outputMissing ? c.dwSampleRate : c.dwReSampleRate) = 0;
        EXPECT_EQ(DecodeBytes(Encode(c, Tones({1000}, 48000, 9600)).mp3, false).rate, 48000);
    }
}

// Bit rates and rates that stress the output buffer: it must always do.
TEST(LameEncTest, OutputBufferSuffices) {
    struct Row {
        std::uint32_t in, out;
        std::int32_t mode, preset;
        std::uint32_t kbps;
        bool noRes;
    };
    // The hardest row for the buffer is 1000 to 48000 Hz: a chunk of 1152 samples grows to 55296,
    // which is 48 frames of 960 bytes at 320 kbit/s, or 46080 bytes from about one call. The row
    // from 384000 to 8000 Hz is the reverse: a chunk shrinks to 24 samples, so many calls pass
    // before a frame is full.
    for (const Row row : {Row{48000, 48000, BE_MP3_MODE_STEREO, BE_PRESET_HIGH_QUALITY, 320, true},
                          Row{8000, 48000, BE_MP3_MODE_JSTEREO, BE_PRESET_FAST, 320, false},
                          Row{48000, 8000, BE_MP3_MODE_JSTEREO, BE_PRESET_NORMAL, 8, false},
                          Row{44100, 16000, BE_MP3_MODE_MONO, BE_PRESET_VOICE, 32, false},
                          Row{1000, 48000, BE_MP3_MODE_MONO, BE_PRESET_NORMAL, 320, false},
                          Row{384000, 8000, BE_MP3_MODE_JSTEREO, BE_PRESET_NORMAL, 64, false}}) {
        BE_CONFIG cfg = Config(row.out, row.mode, row.kbps);
        cfg.dwReSampleRate = row.in;
        cfg.nPreset = row.preset;
        cfg.bNoRes = BeBool(row.noRes);
        // As many samples per channel as the input rate, so each row encodes one second. Encode
        // itself checks that no call returns more than the buffer holds.
        const Encoded e = Encode(cfg, Noise(Channels(cfg), row.in, 32000, row.in));
        bool complete = false;
        WalkFrames(e.mp3, &complete);
        EXPECT_TRUE(complete) << row.in << " -> " << row.out;
        EXPECT_EQ(DecodeBytes(e.mp3, false).rate, static_cast<long>(row.out));
    }
}

TEST(LameEncTest, RefusesConfigurationsItCannotHonour) {
    // Each entry spoils one thing in a configuration that is otherwise valid, so the refusal can
    // only come from that. Several sit just past a limit: VBR quality runs from 0 to 10 and is
    // tried at -1 and 11. Bit rates are judged together with the output rate: 144 exists for
    // MPEG-2 but not at 44100 Hz, and 192 is more than MPEG-2 Layer III offers at 22050 Hz.
    const std::vector<std::pair<const char*, std::function<void(BE_CONFIG&)>>> cases = {
        {"kind", [](BE_CONFIG& c) { c.dwConfig = 0; }},
        {"version", [](BE_CONFIG& c) { c.dwStructVersion = 2; }},
        {"size", [](BE_CONFIG& c) { c.dwStructSize = 330; }},
        {"no rate", [](BE_CONFIG& c) { c.dwSampleRate = c.dwReSampleRate = 0; }},
        {"output rate", [](BE_CONFIG& c) { c.dwSampleRate = 44000; }},
        {"input rate", [](BE_CONFIG& c) { c.dwReSampleRate = 999; }},
        {"mode", [](BE_CONFIG& c) { c.nMode = 4; }},
        {"preset", [](BE_CONFIG& c) { c.nPreset = 9; }},
        {"emphasis", [](BE_CONFIG& c) { c.dwEmphasis = 2; }},
        {"no bit rate", [](BE_CONFIG& c) { c.dwBitrate = 0; }},
        {"odd bit rate", [](BE_CONFIG& c) { c.dwBitrate = 130; }},
        {"MPEG-2 bit rate at 44.1 kHz", [](BE_CONFIG& c) { c.dwBitrate = 144; }},
        {"too fast for 22.05 kHz", [](BE_CONFIG& c) { c.dwSampleRate = 22050; c.dwBitrate = 192; }},
        {"too fast for 8 kHz", [](BE_CONFIG& c) { c.dwSampleRate = 8000; c.dwBitrate = 80; }},
        {"VBR quality", [](BE_CONFIG& c) { c.bEnableVBR = BE_TRUE; c.nVBRQuality = 11; }},
        {"negative VBR quality", [](BE_CONFIG& c) { c.bEnableVBR = BE_TRUE; c.nVBRQuality = -1; }},
        {"VBR ceiling", [](BE_CONFIG& c) { c.bEnableVBR = BE_TRUE; c.dwMaxBitrate = 500; }},
    };
    for (const auto& [what, change] : cases) {
        BE_CONFIG cfg = Config(44100, BE_MP3_MODE_JSTEREO, 128);
        change(cfg);
        // The 7 shows whether a refused init touched the caller's handle, which must keep its old
        // value.
        std::uint32_t chunk = 7, size = 7, stream = 7;
        EXPECT_EQ(Lame().init(&cfg, &chunk, &size, &stream), BE_ERR_INVALID_CONFIG) << what;
        EXPECT_EQ(stream, 7u) << what;
    }

    BE_CONFIG cfg = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    std::uint32_t chunk = 0, size = 0, stream = 0;
    // A missing pointer is told apart from a bad configuration by its own error code, even though
    // cfg is valid here.
    EXPECT_EQ(Lame().init(nullptr, &chunk, &size, &stream), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Lame().init(&cfg, nullptr, &size, &stream), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Lame().init(&cfg, &chunk, nullptr, &stream), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Lame().init(&cfg, &chunk, &size, nullptr), BE_ERR_INVALID_ARGUMENT);

    // The full-size record and a VBR stream whose CBR bit rate is meaningless are fine.
    cfg.dwStructSize = 332;
    // A bit rate of 0 is refused for a constant rate, as the table above shows, but passes once
    // VBR is on. Quality 10 is the highest accepted.
    cfg.bEnableVBR = BE_TRUE;
    cfg.nVBRQuality = 10;
    cfg.dwBitrate = 0;
    ASSERT_EQ(Lame().init(&cfg, &chunk, &size, &stream), BE_ERR_SUCCESSFUL);
    // A stream may be closed without having encoded or flushed anything.
    EXPECT_EQ(Lame().close(stream), BE_ERR_SUCCESSFUL);
}

// The order of the calls is the test: refusals on a live stream first, then one good chunk, the
// flush, and the close, with the calls that each step rules out tried right after it.
TEST(LameEncTest, RefusesBadHandlesAndCallsOutOfOrder) {
    const LameLib& l = Lame();
    BE_CONFIG cfg = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    std::uint32_t chunk = 0, size = 0, stream = 0;
    ASSERT_EQ(l.init(&cfg, &chunk, &size, &stream), BE_ERR_SUCCESSFUL);
    Bytes out(size);
    // Two samples longer than a chunk, so that the oversized call below still points at real
    // memory.
    const Pcm pcm(chunk + 2);
    // Starts at 99 so that the 0 after the first refusal must have been written by the failing
    // call.
    std::uint32_t got = 99;

    EXPECT_EQ(l.encode(0, 2, pcm.data(), out.data(), &got), BE_ERR_INVALID_STREAM);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(l.encode(stream + 1000, 2, pcm.data(), out.data(), &got), BE_ERR_INVALID_STREAM);
    EXPECT_EQ(l.encode(stream, 3, pcm.data(), out.data(), &got), BE_ERR_INVALID_ARGUMENT);  // half a frame
    // A whole number of stereo frames, so it is the length and not the alignment that gets this
    // refused.
    EXPECT_EQ(l.encode(stream, chunk + 2, pcm.data(), out.data(), &got), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(l.encode(stream, 2, nullptr, out.data(), &got), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(l.encode(stream, 2, pcm.data(), nullptr, &got), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(l.encode(stream, 2, pcm.data(), out.data(), nullptr), BE_ERR_INVALID_ARGUMENT);
    // A refused flush must not flush: the stream still has to take the full chunk encoded below.
    EXPECT_EQ(l.deinit(stream, out.data(), nullptr), BE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(l.deinit(stream + 1000, out.data(), &got), BE_ERR_INVALID_STREAM);

    // None of the refusals above may have harmed the stream.
    EXPECT_EQ(l.encode(stream, chunk, pcm.data(), out.data(), &got), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(l.deinit(stream, out.data(), &got), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(l.deinit(stream, out.data(), &got), BE_ERR_INVALID_STREAM);  // flushed once only
    EXPECT_EQ(l.encode(stream, 2, pcm.data(), out.data(), &got), BE_ERR_INVALID_STREAM);
    // Flushing ends encoding but not the handle, so close succeeds once; after that the handle is
    // as unknown as one never issued.
    EXPECT_EQ(l.close(stream), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(l.close(stream), BE_ERR_INVALID_STREAM);
    EXPECT_EQ(l.encode(stream, 2, pcm.data(), out.data(), &got), BE_ERR_INVALID_STREAM);
    EXPECT_EQ(l.close(0), BE_ERR_INVALID_STREAM);
}

// Streams share nothing: two at once on two threads give what each gives alone.
TEST(LameEncTest, StreamsOnTwoThreadsAreIndependent) {
    const BE_CONFIG a = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    BE_CONFIG b = Config(48000, BE_MP3_MODE_MONO, 64);
    b.bEnableVBR = BE_TRUE;
    b.nVBRQuality = 3;
    // The two streams differ in rate, channels, bit rate mode and signal, so state leaking from
    // one to the other would show in the bytes.
    const Pcm pa = Noise(2, 60000, 10000, 11), pb = Tones({300}, 48000, 60000);
    // The reference runs come first, one after the other. They also load the library, so the
    // threads only read the function table.
    const Bytes aloneA = Encode(a, pa).mp3, aloneB = Encode(b, pb).mp3;
    Bytes togetherA, togetherB;
    std::thread ta([&] { togetherA = Encode(a, pa).mp3; });
    std::thread tb([&] { togetherB = Encode(b, pb).mp3; });
    // Each thread writes its own result alone, and joining both makes those results visible here
    // before they are compared.
    ta.join();
    tb.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
}

// quality is given to the encoder in each case but matters for VBR; the constant rate case leaves
// it at 0. A maxKbps of 0 sets no ceiling, and the test then checks none.
struct TaggedCase {
    std::uint32_t rate;
    std::int32_t mode;
    bool vbr;
    std::int32_t quality;
    std::uint32_t maxKbps;
    BE_BOOL crc;
};

void PrintTo(const TaggedCase& c, std::ostream* os) {
    *os << c.rate << " Hz, mode " << c.mode << (c.vbr ? ", VBR " : ", CBR ") << c.quality << ", max " << c.maxKbps
        << (c.crc ? ", CRC" : "");
}

class LameEncVbrHeaderTest : public ::testing::TestWithParam<TaggedCase> {};

// The reserved first frame becomes a header that counts the frames, and a
// decoder that reads it trims the stream back to the source length.
TEST_P(LameEncVbrHeaderTest, HeaderMakesTheLengthExact) {
    const TaggedCase p = GetParam();
    BE_CONFIG cfg = Config(p.rate, p.mode, 128);
    cfg.bEnableVBR = BeBool(p.vbr);
    cfg.nVBRQuality = p.quality;
    cfg.dwMaxBitrate = p.maxKbps;
    cfg.bWriteVBRHeader = BE_TRUE;
    cfg.bCRC = p.crc;
    const int channels = Channels(cfg);
    // One second and a bit: 44433 samples at 44100 Hz, which is 38 frames and 657 samples over.
    // The length is no multiple of 1152, so it comes out right only if the header's delay and
    // padding are right.
    const std::size_t n = p.rate + 333;
    const Pcm src = Sweep(channels, static_cast<int>(p.rate), n);
    const Encoded e = Encode(cfg, src, false);

    TempDir dir;
    const std::string path = dir.File("tagged.mp3");
    WriteBytes(path, e.mp3);
    // The function gets a path and no handle, and it needs the stream still open, so it has to
    // come before close.
    EXPECT_EQ(Lame().writeVbrHeader(path.c_str()), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(Lame().close(e.stream), BE_ERR_SUCCESSFUL);

    const Bytes file = ReadBytes(path);
    // The header replaces the reserved frame in place; nothing is inserted and nothing after that
    // frame may change.
    ASSERT_EQ(file.size(), e.mp3.size());
    bool complete = false;
    const auto frames = WalkFrames(file, &complete);
    ASSERT_TRUE(complete);
    ASSERT_GT(frames.size(), 2u);
    EXPECT_TRUE(std::equal(file.begin() + static_cast<long>(frames[0].length), file.end(),
                           e.mp3.begin() + static_cast<long>(frames[0].length)));
    const auto tag = ReadVbrTag(file, frames[0]);
    ASSERT_TRUE(tag);
    // By convention the tag reads Xing for a variable bit rate and Info for a constant one.
    EXPECT_EQ(tag->id, p.vbr ? "Xing" : "Info");
    ASSERT_TRUE(tag->frames);
    // The two counts differ in scope: the frame count leaves out the header frame, while the byte
    // count includes it.
    EXPECT_EQ(*tag->frames, frames.size() - 1);
    ASSERT_TRUE(tag->bytes);
    EXPECT_EQ(*tag->bytes, file.size());

    std::set<int> rates;
    // Starts after the header frame, whose bit rate says nothing about the audio.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        rates.insert(frames[i].bitrateKbps);
        if (p.maxKbps) {
            ASSERT_LE(frames[i].bitrateKbps, static_cast<int>(p.maxKbps));
        }
    }
    // A constant stream must show one bit rate and a variable one at least two.
    EXPECT_EQ(rates.size() > 1, p.vbr);

    const Decoded d = DecodeFile(path, true);
    // The decoder now honours the header: it reports the source length and drops delay and
    // padding, unlike the untrimmed decoding in the constant bit rate test.
    EXPECT_EQ(d.reportedLength, static_cast<long long>(n));
    EXPECT_EQ(d.Frames(), n);
    EXPECT_GT(Align(src, channels, d, 0, 100).correlation, 0.9);
}

// The variable cases take both ends of the quality range, 0 and 10, and one ceiling of 96 kbit/s;
// the constant case shows that the header does not depend on VBR.
INSTANTIATE_TEST_SUITE_P(Streams, LameEncVbrHeaderTest,
                         ::testing::Values(TaggedCase{44100, BE_MP3_MODE_JSTEREO, true, 4, 0, 0},
                                           TaggedCase{48000, BE_MP3_MODE_MONO, true, 10, 96, BE_TRUE},
                                           TaggedCase{32000, BE_MP3_MODE_STEREO, true, 0, 0, 0},
                                           TaggedCase{44100, BE_MP3_MODE_JSTEREO, false, 0, 0, BE_TRUE}),
                         [](const auto& info) {
                             const TaggedCase& p = info.param;
                             return std::to_string(p.rate) + "Hz_mode" + std::to_string(p.mode) +
                                    (p.vbr ? "_vbr" + std::to_string(p.quality) : std::string("_cbr")) +
                                    (p.crc ? "_crc" : "");
                         });

// A tagged stream of a second of noise, left open for beWriteVBRHeader.
Encoded TaggedStream() {
    BE_CONFIG cfg = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    cfg.bEnableVBR = BE_TRUE;
    cfg.nVBRQuality = 4;
    cfg.bWriteVBRHeader = BE_TRUE;
    return Encode(cfg, Noise(2, 44100, 6000, 9), false);
}

// Lowest byte first, as RIFF sizes are stored: 44100 is 0xAC44 and becomes 44 AC 00 00.
Bytes Le32Bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

TEST(LameEncTest, VbrHeaderLandsAtTheStartOfTheMpegData) {
    const Encoded e = TaggedStream();
    TempDir dir;
    const std::string raw = dir.File("raw.mp3");
    WriteBytes(raw, e.mp3);
    ASSERT_EQ(Lame().writeVbrHeader(raw.c_str()), BE_ERR_SUCCESSFUL);
    const Bytes tagged = ReadBytes(raw);
    // The tag frame is cut out of the first file and serves below as the reference for the copy
    // from memory and for the wrapped files.
    const std::size_t tagSize = WalkFrames(tagged)[0].length;
    const Bytes tagFrame(tagged.begin(), tagged.begin() + static_cast<long>(tagSize));
    EXPECT_EQ(Lame().writeVbrHeader(raw.c_str()), BE_ERR_SUCCESSFUL);  // again: same bytes
    EXPECT_EQ(ReadBytes(raw), tagged);

    // The same frame from memory, for a writer that keeps the file open.
    ASSERT_NE(Lame().getInfoFrame, nullptr);
    // Room to spare: the largest MPEG-1 Layer III frame, 320 kbit/s at 32000 Hz, has 1440 bytes.
    // The call reports the size used, and the buffer is cut to it before comparing.
    Bytes frame(4096);
    std::uint32_t size = 0;
    ASSERT_EQ(Lame().getInfoFrame(e.stream, frame.data(), static_cast<std::uint32_t>(frame.size()), &size),
              BE_ERR_SUCCESSFUL);
    frame.resize(size);
    EXPECT_EQ(frame, tagFrame);
    EXPECT_EQ(Lame().getInfoFrame(e.stream, nullptr, 0, &size), BE_ERR_INVALID_ARGUMENT);
    {
        // Before the flush the frame cannot count the stream yet.
        BE_CONFIG cfg = Config(44100, BE_MP3_MODE_JSTEREO, 128);
        cfg.bWriteVBRHeader = BE_TRUE;
        std::uint32_t chunk = 0, bufSize = 0, open = 0;
        ASSERT_EQ(Lame().init(&cfg, &chunk, &bufSize, &open), BE_ERR_SUCCESSFUL);
        Bytes early(4096);
        EXPECT_EQ(Lame().getInfoFrame(open, early.data(), 4096, &size), BE_ERR_INVALID_STREAM);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(Lame().close(open), BE_ERR_SUCCESSFUL);
    }

    // ID3v2 tag with a footer (size is sync-safe: 0x101 = 257 bytes).
    Bytes id3 = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 1};
    // Ten bytes of header, 257 of body and ten of footer put the MPEG data at offset 277. The last
    // size bytes, 2 and 1, mean 2 * 128 + 1; read as plain bytes they would give 513 and miss the
    // stream.
    id3.resize(10 + 257 + 10, 0x41);
    // A WAVE file with an odd-sized chunk before the data and one after it.
    const Bytes fmt(30, 0x55), fact = Le32Bytes(44100), note{'n', 'o', 't', 'e', 's'};
    // Each pair is what stands before and after the stream. An empty second part marks the ID3v2
    // layout, and the loop uses that to tell whether it has to build a data chunk.
    const std::vector<std::pair<Bytes, Bytes>> layouts = {
        {id3, {}},
        {Riff(Concat({Chunk("fmt ", fmt), Chunk("fact", fact), Chunk("note", note)})), Chunk("LIST", note)},
    };
    for (const auto& [before, after] : layouts) {
        Bytes file = before;
        Bytes trailer = after;
        if (!after.empty()) {
            // Put a data chunk header in front of the stream and fix the RIFF size.
            const Bytes head = Chunk("data", {});
            // Only the four letters of the chunk's name are taken; the size that follows is the
            // stream's real length.
            file.insert(file.end(), head.begin(), head.begin() + 4);
            const Bytes size = Le32Bytes(static_cast<std::uint32_t>(e.mp3.size()));
            file.insert(file.end(), size.begin(), size.end());
        }
        const std::size_t start = file.size();
        file.insert(file.end(), e.mp3.begin(), e.mp3.end());
        // RIFF chunks start at even offsets, so an odd stream gets a zero byte after it that its
        // size does not count.
        if (e.mp3.size() & 1 && !trailer.empty()) file.push_back(0);
        file.insert(file.end(), trailer.begin(), trailer.end());
        if (!after.empty()) {
            // The RIFF size leaves out the first eight bytes, the name and the size itself, and
            // sits at offset 4. It can only be worked out once the trailing chunk is in place.
            const Bytes riffSize = Le32Bytes(static_cast<std::uint32_t>(file.size() - 8));
            std::copy(riffSize.begin(), riffSize.end(), file.begin() + 4);
        }
        const std::string path = dir.File("wrapped");
        WriteBytes(path, file);
        ASSERT_EQ(Lame().writeVbrHeader(path.c_str()), BE_ERR_SUCCESSFUL);
        // The expected file is the input with the tag frame laid over the stream's first bytes, so
        // a change anywhere else fails as well.
        Bytes expected = file;
        std::copy(tagFrame.begin(), tagFrame.end(), expected.begin() + static_cast<long>(start));
        EXPECT_EQ(ReadBytes(path), expected) << (after.empty() ? "ID3v2" : "WAVE");
    }
    EXPECT_EQ(Lame().close(e.stream), BE_ERR_SUCCESSFUL);
}

TEST(LameEncTest, VbrHeaderRefusesFilesWithoutTheReservedFrame) {
    TempDir dir;
    // This stream stays open through the refusals, so they come from the files and not from a
    // missing stream.
    const Encoded e = TaggedStream();
    BE_CONFIG plain = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    const Bytes untagged = Encode(plain, Noise(2, 44100, 6000, 9)).mp3;

    // Each file lacks something different: the reserved frame, the whole of it, a data chunk, or
    // MPEG audio behind it. The last entry keeps the reserved frame intact and overwrites all that
    // follows, so finding that frame alone is not enough.
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"audio first", untagged},
        {"tiny", Bytes{0xFF, 0xFB, 0x90}},
        {"empty", Bytes{}},
        {"WAVE without data", Riff(Chunk("fmt ", Bytes(30, 1)))},
        {"WAVE data too short", Riff(Concat({Chunk("fmt ", Bytes(30, 1)), Chunk("data", Bytes(e.mp3.begin(), e.mp3.begin() + 100))}))},
        {"reserved frame cut short", Bytes(e.mp3.begin(), e.mp3.begin() + 200)},
        {"something else after the frame", [&] {
             Bytes b = e.mp3;
             std::fill(b.begin() + static_cast<long>(WalkFrames(b)[0].length), b.end(), 0x11);
             return b;
         }()},
    };
    for (const auto& [what, content] : files) {
        const std::string path = dir.File("f.mp3");
        WriteBytes(path, content);
        EXPECT_EQ(Lame().writeVbrHeader(path.c_str()), BE_ERR_NO_VBR_FRAME) << what;
        // A refused file must be left byte for byte as it was.
        EXPECT_EQ(ReadBytes(path), content) << what;
    }
    // A path that cannot be opened as a file, missing or a directory, has an error of its own,
    // apart from a file that opens but holds the wrong content.
    EXPECT_EQ(Lame().writeVbrHeader(dir.File("missing.mp3").c_str()), BE_ERR_FILE);
    EXPECT_EQ(Lame().writeVbrHeader(dir.Path().c_str()), BE_ERR_FILE);
    EXPECT_EQ(Lame().writeVbrHeader(nullptr), BE_ERR_INVALID_ARGUMENT);

    // Once the stream is closed there is nothing to write.
    const std::string path = dir.File("ok.mp3");
    // The content is what the other tests see accepted; only the closed stream makes the
    // difference, and the file must stay untouched.
    WriteBytes(path, e.mp3);
    EXPECT_EQ(Lame().close(e.stream), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(Lame().writeVbrHeader(path.c_str()), BE_ERR_INVALID_STREAM);
    EXPECT_EQ(ReadBytes(path), e.mp3);
}

}  // namespace
}  // namespace vac::test

namespace vac::test {
namespace {

// Below about 2.5 bits per sample one frame is too small for the header:
// libmp3lame keeps no frame for it, so the library puts a frame of its own in
// front, of the smallest bit rate that holds it, and every stream is exact.
TEST(LameEncTest, HeaderThatNoFrameCanHoldGetsAFrameOfItsOwn) {
    // fits says whether a frame at the stream's own bit rate holds the header. In MPEG-1 stereo
    // that takes 4 bytes of frame header, 32 of side information and 156 of tag, 192 in all. At
    // 44100 Hz a frame has 182 bytes at 56 kbit/s and 208 at 64, so only the second fits. At 48000
    // Hz and 64 kbit/s it has exactly 192, and the two CRC bytes tip it over.
    struct Case {
        std::uint32_t rate;
        std::int32_t mode;
        std::uint32_t kbps;
        bool fits;
        bool crc;
    } cases[] = {{44100, BE_MP3_MODE_JSTEREO, 32, false, false}, {44100, BE_MP3_MODE_STEREO, 56, false, false},
                 {44100, BE_MP3_MODE_STEREO, 64, true, false},   {44100, BE_MP3_MODE_MONO, 48, false, false},
                 {44100, BE_MP3_MODE_MONO, 56, true, false},     {48000, BE_MP3_MODE_MONO, 56, false, false},
                 {32000, BE_MP3_MODE_STEREO, 40, false, false},  {32000, BE_MP3_MODE_STEREO, 48, true, false},
                 {48000, BE_MP3_MODE_STEREO, 64, false, true},   {44100, BE_MP3_MODE_JSTEREO, 32, false, true}};
    TempDir dir;
    for (const Case& c : cases)
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, mode " << c.mode << ", " << c.kbps << " kbit/s"
                                            << (c.crc ? ", CRC" : "") << (inMemory ? ", beGetInfoFrame" : ""));
            BE_CONFIG cfg = Config(c.rate, c.mode, c.kbps);
            cfg.bWriteVBRHeader = BE_TRUE;
            cfg.bCRC = BeBool(c.crc);
            const int channels = Channels(cfg);
            // A fifth of a second and 77 samples, 8897 at 44100 Hz: short, but several frames long
            // and not a multiple of 1152.
            const std::size_t n = c.rate / 5 + 77;
            const Encoded e = Encode(cfg, Sweep(channels, static_cast<int>(c.rate), n), false);
            Bytes mp3 = e.mp3;
            const std::string path = dir.File("low.mp3");
            // Both ways of getting the header must give the same kind of file. Here the caller
            // lays the frame over the start of the stream, which works only because the stream
            // already reserves that space, whichever size the frame has.
            if (inMemory) {
                std::uint8_t frame[4096];
                std::uint32_t size = 0;
                ASSERT_EQ(Lame().getInfoFrame(e.stream, frame, sizeof frame, &size), BE_ERR_SUCCESSFUL);
                ASSERT_GT(size, 4u);
                ASSERT_LE(size, mp3.size());
                std::copy(frame, frame + size, mp3.begin());
                WriteBytes(path, mp3);
            } else {
                WriteBytes(path, mp3);
                EXPECT_EQ(Lame().writeVbrHeader(path.c_str()), BE_ERR_SUCCESSFUL);
            }
            EXPECT_EQ(Lame().close(e.stream), BE_ERR_SUCCESSFUL);

            const Bytes file = ReadBytes(path);
            bool complete = false;
            const auto frames = WalkFrames(file, &complete);
            ASSERT_TRUE(complete);
            ASSERT_GT(frames.size(), 2u);
            const auto tag = ReadVbrTag(file, frames[0]);
            ASSERT_TRUE(tag.has_value());
            EXPECT_EQ(*tag->frames, frames.size() - 1);
            EXPECT_EQ(*tag->bytes, file.size());
            EXPECT_EQ(frames[0].crc, c.crc);
            // Frame 1 is the first with audio, and it must keep the bit rate asked for even where
            // the header frame uses a larger one.
            EXPECT_EQ(frames[1].bitrateKbps, static_cast<int>(c.kbps));
            // A larger frame than the stream's where the stream's is too small.
            EXPECT_EQ(frames[0].bitrateKbps == static_cast<int>(c.kbps), c.fits);
            // Trimming to the exact source length has to work with both kinds of header frame.
            EXPECT_EQ(DecodeFile(path, true).Frames(), n);
        }
}

}  // namespace
}  // namespace vac::test
