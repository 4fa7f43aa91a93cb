/*
 * Drives the encoder library through its exported functions, loaded at run time, and judges the
 * MP3 stream by walking its frames and decoding it. Most tests share one loaded library; Open sets
 * up an encoder and Encode feeds it, drains it and closes it. Order matters: format, configuration
 * and the request for a header frame come before the first encoding call, a call with no input
 * ends the stream, and the header frame can be fetched only between that end and the close. Input
 * lengths are in bytes, two for each 16-bit sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "common/Mp3Tools.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "vlfhgenc/FhgEnc.h"

namespace vac::test {
namespace {

// Samples by which decoded audio lags behind its source when nothing is trimmed: 576 from the
// encoder and 529 from the decoder, 1105 together.
constexpr long kDecodedDelay = 576 + 529;
// The RMS of a sine with a peak of 8000, about 5657. It is the measure for how quiet the end of a
// decoded stream must be.
constexpr double kSweepRms = 8000 / 1.4142;

// Keeps the loaded library together with the functions found in it, which are of use only while it
// stays loaded.
struct FhgLib {
    DynamicLibrary lib;
    EncOpen_t open = nullptr;
    EncGetCurrentConfiguration_t getConfig = nullptr;
    EncSetOutputFormat_t setFormat = nullptr;
    EncSetConfiguration_t setConfig = nullptr;
    EncEncode_t encode = nullptr;
    EncClose_t close = nullptr;
    EncGetSupportedFormatList_t formats = nullptr;
    EncGetVBRIndexTable_t vbrTable = nullptr;
    EncSetInfoFrame_t setInfoFrame = nullptr;
    EncGetInfoFrame_t getInfoFrame = nullptr;

    // Succeeds only if every function is found, so the tests call the pointers without checking
    // them one by one.
    bool Load(const std::string& name) {
        if (!lib.Load(SystemFolder() + "/" + name)) return false;
        open = reinterpret_cast<EncOpen_t>(lib.Symbol("EncOpen"));
        getConfig = reinterpret_cast<EncGetCurrentConfiguration_t>(lib.Symbol("EncGetCurrentConfiguration"));
        setFormat = reinterpret_cast<EncSetOutputFormat_t>(lib.Symbol("EncSetOutputFormat"));
        setConfig = reinterpret_cast<EncSetConfiguration_t>(lib.Symbol("EncSetConfiguration"));
        encode = reinterpret_cast<EncEncode_t>(lib.Symbol("EncEncode"));
        close = reinterpret_cast<EncClose_t>(lib.Symbol("EncClose"));
        formats = reinterpret_cast<EncGetSupportedFormatList_t>(lib.Symbol("EncGetSupportedFormatList"));
        vbrTable = reinterpret_cast<EncGetVBRIndexTable_t>(lib.Symbol("EncGetVBRIndexTable"));
        setInfoFrame = reinterpret_cast<EncSetInfoFrame_t>(lib.Symbol("EncSetInfoFrame"));
        getInfoFrame = reinterpret_cast<EncGetInfoFrame_t>(lib.Symbol("EncGetInfoFrame"));
        return open && getConfig && setFormat && setConfig && encode && close && formats && vbrTable && setInfoFrame &&
               getInfoFrame;
    }
};

// Loads the library at the first call and never deletes the object, so the pointers hold until the
// process ends. If loading throws, the static stays uninitialised and the next call tries again.
const FhgLib& Fhg() {
    static FhgLib* l = [] {
        auto* l = new FhgLib;
        if (!l->Load("vlfhgenc.dll")) throw std::runtime_error("cannot load vlfhgenc.dll: " + l->lib.Error());
        return l;
    }();
    return *l;
}

// True is passed as -1, with all bits set. The library has to take other values that are not zero
// as true as well, which SetsTheHeaderBits tries with 1 and 0x10.
constexpr std::int32_t kTrue = -1;

struct StreamSetup {
    std::uint32_t inRate = 44100, inChannels = 2, quality = 1;
    std::uint32_t outRate = 44100, outChannels = 2, outBps = 128000;
    // Filled by position, so the values must follow the field order of FHG_ENC_CONFIG. A change to
    // that structure has to be matched here.
    FHG_ENC_CONFIG cfg{0, 0, 0, kTrue, kTrue, 0, 0, 0, 0, kTrue};
};

// Opens and configures an encoder the way the program does: through the
// library's own configuration structure.
void* Open(const StreamSetup& s) {
    const FhgLib& l = Fhg();
    void* h = l.open(s.inRate, s.inChannels, s.quality);
    if (!h) return nullptr;
    // The pointer leads to the encoder's own structure. It is overwritten in place and then handed
    // back, so that the library checks and takes over the values.
    auto* cfg = static_cast<FHG_ENC_CONFIG*>(l.getConfig(h));
    EXPECT_NE(cfg, nullptr);
    const std::uint32_t format[3] = {s.outRate, s.outChannels, s.outBps};
    // The results of setFormat and setConfig are not looked at here. A format that cannot be
    // encoded shows itself as the error of the first encoding call, which
    // RefusesWhatItCannotEncode relies on.
    l.setFormat(h, format);
    *cfg = s.cfg;
    l.setConfig(h, cfg);
    return h;
}

struct Output {
    std::int32_t error = 0;  // the first negative result
    Bytes mp3;
};

// Feeds `pcm` in pieces of `inStep()` bytes with `outSpace()` bytes of room
// per call, then ends the stream and drains it; checks the call contract
// on the way.
Output Encode(const StreamSetup& s, const Pcm& pcm, const std::function<std::uint32_t()>& inStep = {},
           const std::function<std::uint32_t()>& outSpace = {}) {
    const FhgLib& l = Fhg();
    Output run;
    void* h = Open(s);
    EXPECT_NE(h, nullptr);
    if (!h) return run;
    const auto* in = reinterpret_cast<const std::uint8_t*>(pcm.data());
    const std::size_t total = pcm.size() * 2;
    Bytes out(65536);
    // 14 characters and the closing zero; the count passed along is 14, so the zero is not offered
    // as data.
    const std::uint8_t ancillary[15] = "Ancillary Data";
    std::uint32_t ancRemaining = 14;
    // Makes one encoding call and checks it. A negative result is kept in run.error, which stops
    // both the feeding and the draining loop; any other result is the number of bytes put into
    // out.
    auto call = [&](const std::uint8_t* p, std::uint32_t n) {
        std::uint32_t space = outSpace ? outSpace() : static_cast<std::uint32_t>(out.size());
        if (n == 0) space = std::max(space, 1u);  // no room would end the drain early
        // No call passes more than 8192 bytes, so if the library left this value alone it could
        // not match n below.
        std::uint32_t consumed = 12345;
        const std::uint32_t before = ancRemaining;
        const std::int32_t r = l.encode(h, p, n, &consumed, out.data(), space, ancillary, &ancRemaining);
        EXPECT_LE(ancRemaining, before);
        if (r < 0) {
            run.error = r;
            return r;
        }
        // All input must be taken even when there is little or no room for output. What does not
        // fit waits in the encoder for a later call.
        EXPECT_EQ(consumed, n);
        EXPECT_LE(static_cast<std::uint32_t>(r), space);
        run.mp3.insert(run.mp3.end(), out.begin(), out.begin() + r);
        return r;
    };
    for (std::size_t pos = 0; pos < total && run.error == 0;) {
        // The last piece is cut to what remains. Pieces may end inside a sample, since the step is
        // in bytes.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(inStep ? inStep() : 8192, total - pos));
        call(in + pos, n);
        // Advancing by n without looking at consumed is right only because call checks that the
        // two are equal.
        pos += n;
    }
    // Counts the draining calls that still gave bytes. There must be at least one, because the
    // encoder holds back audio until it is told that the input has ended.
    int calls = 0;
    while (run.error == 0 && call(nullptr, 0) > 0) ++calls;
    if (run.error == 0) {
        EXPECT_GT(calls, 0);
        EXPECT_EQ(call(nullptr, 0), 0);  // stays ended
    }
    EXPECT_EQ(l.close(h), 0);
    return run;
}

// One conversion and what its frames must say. headerMode is the mode field of the MP3 frame
// header: 0 for stereo, 1 for joint stereo, 3 for mono.
struct RoundTrip {
    const char* what;
    std::uint32_t inRate, inChannels, outRate, outChannels, kbps;
    std::int32_t midSide;
    int headerMode;
    std::int32_t downmix = kTrue;
};

// googletest finds this by its name and prints the label instead of the raw bytes of the
// structure.
void PrintTo(const RoundTrip& r, std::ostream* os) { *os << r.what; }

class FhgEncRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FhgEncRoundTripTest, DecodesToTheSource) {
    const RoundTrip p = GetParam();
    StreamSetup s;
    s.inRate = p.inRate;
    s.inChannels = p.inChannels;
    s.outRate = p.outRate;
    s.outChannels = p.outChannels;
    s.outBps = p.kbps * 1000;
    s.cfg.allowMidSide = p.midSide;
    s.cfg.allowDownmix = p.downmix;
    // A second and a half and 77 samples more, so that the source does not end with a frame: at
    // 44100 Hz that is 66227 samples, 57 frames of 1152 and 563 over.
    const std::size_t n = p.inRate * 3 / 2 + 77;
    const Output run = Encode(s, Sweep(static_cast<int>(p.inChannels), static_cast<int>(p.inRate), n));
    ASSERT_EQ(run.error, 0);

    bool complete = false;
    const auto frames = WalkFrames(run.mp3, &complete);
    ASSERT_TRUE(complete);
    ASSERT_FALSE(frames.empty());
    // Without a request through setInfoFrame the stream must start with audio, not with a header
    // frame.
    EXPECT_FALSE(ReadVbrTag(run.mp3, frames[0]));
    for (const auto& f : frames) {
        ASSERT_EQ(f.rate, static_cast<int>(p.outRate));
        ASSERT_EQ(f.bitrateKbps, static_cast<int>(p.kbps));
        ASSERT_EQ(f.mode, p.headerMode);
    }

    // What should come out: the same sweep at the output rate, mixed or
    // doubled to the output channels.
    const std::size_t outN = n * p.outRate / p.inRate;
    const Pcm sweep = Sweep(static_cast<int>(p.inChannels), static_cast<int>(p.outRate), outN);
    Pcm expected;
    if (p.inChannels == p.outChannels) {
        expected = sweep;
    } else if (p.inChannels == 2) {
        for (std::size_t i = 0; i < outN; ++i)
            expected.push_back(static_cast<std::int16_t>((sweep[2 * i] + sweep[2 * i + 1]) / 2));
    } else {
        for (std::int16_t v : sweep) expected.insert(expected.end(), {v, v});
    }

    const Decoded d = DecodeBytes(run.mp3, false);
    EXPECT_EQ(d.rate, static_cast<long>(p.outRate));
    EXPECT_EQ(d.channels, static_cast<int>(p.outChannels));
    const int samplesPerFrame = frames[0].SamplesPerFrame();
    for (int ch = 0; ch < d.channels; ++ch) {
        const Alignment a = Align(expected, static_cast<int>(p.outChannels), d, ch, 3000);
        // The lag is known exactly only without resampling; otherwise just the match at the lag
        // found is checked.
        if (p.inRate == p.outRate) {
            EXPECT_EQ(a.lag, kDecodedDelay);
        }
        EXPECT_GT(a.correlation, 0.97) << "channel " << ch;
        // The whole source must come out after the lag, followed by less than one frame and 64
        // samples of padding. For the joint stereo row that is at least 66227 + 1105 = 67332
        // samples and fewer than 68548.
        EXPECT_GE(d.Frames(), outN + static_cast<std::size_t>(a.lag));
        EXPECT_LT(d.Frames(), outN + static_cast<std::size_t>(a.lag) + static_cast<std::size_t>(samplesPerFrame) + 64);
        // Past the end of the source, with 256 samples for the sound to die away, the level must
        // stay below a tenth of the sweep's, about 566.
        EXPECT_LT(TailRms(d, ch, outN + static_cast<std::size_t>(a.lag) + 256), 0.1 * kSweepRms) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FhgEncRoundTripTest,
    ::testing::Values(RoundTrip{"joint", 44100, 2, 44100, 2, 128, kTrue, 1},
                      RoundTrip{"plain stereo", 44100, 2, 44100, 2, 160, 0, 0},
                      RoundTrip{"half rate", 44100, 2, 22050, 2, 96, kTrue, 1},
                      RoundTrip{"downmix", 44100, 2, 44100, 1, 64, kTrue, 3},
                      // One output channel is an explicit request: mixed without the permission too.
                      RoundTrip{"downmix not allowed", 44100, 2, 44100, 1, 64, kTrue, 3, 0},
                      RoundTrip{"mono to stereo", 22050, 1, 22050, 2, 64, 0, 0},
                      RoundTrip{"mono 48 kHz", 48000, 1, 48000, 1, 96, kTrue, 3},
                      RoundTrip{"telephone", 8000, 1, 8000, 1, 16, kTrue, 3}),
    [](const auto& info) {
        // Test names may not contain spaces, so "half rate" becomes half_rate.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(FhgEncTest, SetsTheHeaderBits) {
    struct Row {
        std::int32_t crc, priv, copyright, original;
    };
    // At most one flag is set in each row, so a flag that ends up in another one's header bit is
    // noticed.
    for (const Row row : {Row{0, 0, 0, 0}, Row{kTrue, 0, 0, 0}, Row{0, 1, 0, 0}, Row{0, 0, 0x10, 0},
                          Row{0, 0, 0, kTrue}}) {
        StreamSetup s;
        s.cfg.crc = row.crc;
        s.cfg.privateBit = row.priv;
        s.cfg.copyright = row.copyright;
        s.cfg.original = row.original;
        const Output run = Encode(s, Noise(2, 20000));
        ASSERT_EQ(run.error, 0);
        bool complete = false;
        const auto frames = WalkFrames(run.mp3, &complete);
        ASSERT_TRUE(complete);
        for (const auto& f : frames) {
            ASSERT_EQ(f.crc, row.crc != 0);
            ASSERT_EQ(f.privateBit, row.priv != 0);
            ASSERT_EQ(f.copyright, row.copyright != 0);
            ASSERT_EQ(f.original, row.original != 0);
        }
    }
}

TEST(FhgEncTest, VbrSettingPicksTheQuality) {
    const Pcm src = Sweep(2, 44100, 44100);
    std::size_t previous = 0;
    // The setting runs the other way from libmp3lame's scale, where 0 is best: quality is 10 less
    // a tenth of the setting, so 90 gives 10 - 9 = 1.
    for (std::uint32_t vbr : {10u, 50u, 90u}) {  // libmp3lame quality 9, 5, 1
        StreamSetup s;
        s.cfg.vbr = vbr;
        const Output run = Encode(s, src);
        ASSERT_EQ(run.error, 0);
        std::set<int> rates;
        for (const auto& f : WalkFrames(run.mp3)) rates.insert(f.bitrateKbps);
        // A constant bit rate would leave a single value in the set.
        EXPECT_GT(rates.size(), 1u) << vbr;
        EXPECT_GT(run.mp3.size(), previous) << "better quality, more bytes: " << vbr;
        previous = run.mp3.size();
        EXPECT_GT(Align(src, 2, DecodeBytes(run.mp3, false), 0, 1200).correlation, 0.95);
    }
}

// Any input cut and any output room give the same stream; odd bytes wait
// for their partner.
TEST(FhgEncTest, StreamDoesNotDependOnCallSizes) {
    const Pcm src = Noise(2, 30000, 10000, 4);
    for (std::uint32_t channels : {2u, 1u}) {
        StreamSetup s;
        s.inChannels = channels;
        s.outChannels = channels;
        const Pcm pcm = channels == 2 ? src : Pcm(src.begin(), src.begin() + 30000);
        const Output whole = Encode(s, pcm);
        ASSERT_EQ(whole.error, 0);
        // A fixed seed gives the same cuts on each run, so a failure can be repeated.
        std::mt19937 gen(channels);
        // Pieces of 1 to 999 bytes split samples and stereo pairs, and 0 to 5 bytes of room force
        // nearly all output to wait. While draining, Encode raises a room of 0 to 1, or the loop
        // would take the empty answer for the end.
        const Output pieces = Encode(
            s, pcm, [&] { return std::uniform_int_distribution<std::uint32_t>(1, 999)(gen); },
            [&] { return std::uniform_int_distribution<std::uint32_t>(0, 5)(gen); });
        ASSERT_EQ(pieces.error, 0);
        EXPECT_EQ(whole.mp3, pieces.mp3) << channels << " channels";
    }
}

TEST(FhgEncTest, EndedStreamRefusesInputAndStaysEmpty) {
    const FhgLib& l = Fhg();
    void* h = Open(StreamSetup{});
    ASSERT_NE(h, nullptr);
    const Pcm pcm = Noise(2, 5000);
    Bytes out(65536);
    std::uint32_t consumed = 0;
    // There is no room for output, yet all 10000 bytes must be taken. Ancillary data is optional,
    // so both of its pointers may be null.
    ASSERT_GE(l.encode(h, reinterpret_cast<const std::uint8_t*>(pcm.data()), 10000, &consumed, out.data(), 0, nullptr,
                       nullptr),
              0);
    EXPECT_EQ(consumed, 10000u);
    // A flush call with no room still ends the stream; the bytes wait.
    EXPECT_EQ(l.encode(h, nullptr, 0, &consumed, out.data(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(l.encode(h, reinterpret_cast<const std::uint8_t*>(pcm.data()), 4, &consumed, out.data(), 100, nullptr,
                       nullptr),
              FHG_ERR_ENDED);
    EXPECT_EQ(consumed, 0u);
    std::size_t drained = 0;
    // Each call offers 1000 bytes, so the total expected below, over 1000, takes at least two
    // calls to collect.
    for (std::int32_t r; (r = l.encode(h, nullptr, 0, &consumed, out.data(), 1000, nullptr, nullptr)) > 0;)
        drained += static_cast<std::size_t>(r);
    EXPECT_GT(drained, 1000u);
    EXPECT_EQ(l.encode(h, nullptr, 0, &consumed, out.data(), 1000, nullptr, nullptr), 0);
    EXPECT_EQ(l.close(h), 0);
}

TEST(FhgEncTest, RefusesWhatItCannotEncode) {
    const FhgLib& l = Fhg();
    struct OpenArgs {
        std::uint32_t rate, channels, quality;
    };
    // Each row has one value out of range next to two good ones, so the refusal can only come from
    // that one.
    for (const OpenArgs a : {OpenArgs{0, 2, 1}, OpenArgs{999, 2, 1}, OpenArgs{400000, 2, 1}, OpenArgs{44100, 0, 1},
                             OpenArgs{44100, 3, 1}, OpenArgs{44100, 2, 3}})
        EXPECT_EQ(l.open(a.rate, a.channels, a.quality), nullptr) << a.rate << "/" << a.channels << "/" << a.quality;

    const Pcm pcm = Noise(2, 2000);
    // Gives the result of the first encoding call, where a bad output format is reported, as Open
    // itself still returns a handle.
    auto encodeResult = [&](const StreamSetup& s) {
        void* h = Open(s);
        EXPECT_NE(h, nullptr);
        Bytes out(65536);
        std::uint32_t consumed = 0;
        const std::int32_t r = l.encode(h, reinterpret_cast<const std::uint8_t*>(pcm.data()), 4000, &consumed,
                                        out.data(), 65536, nullptr, nullptr);
        l.close(h);
        return r;
    };
    // 22050 Hz is an MPEG-2 rate, whose Layer III bit rates end at 160 kbit/s, so 192000 is
    // refused there although it is valid at 44100 Hz.
    const std::vector<std::pair<const char*, std::function<void(StreamSetup&)>>> bad = {
        {"output rate", [](StreamSetup& s) { s.outRate = 44000; }},
        {"output channels", [](StreamSetup& s) { s.outChannels = 3; }},
        {"bit rate", [](StreamSetup& s) { s.outBps = 0; }},
        {"bit rate for the rate", [](StreamSetup& s) { s.outRate = 22050; s.outBps = 192000; }},
    };
    for (const auto& [what, change] : bad) {
        StreamSetup s;
        change(s);
        EXPECT_EQ(encodeResult(s), FHG_ERR_FORMAT) << what;
    }
    StreamSetup vbr;
    vbr.outRate = 22050;
    vbr.outBps = 192000;  // unused in VBR
    vbr.cfg.vbr = 50;
    // The same rate and bit rate as in the last refused row pass here, because a variable bit rate
    // does not use the figure.
    EXPECT_GE(encodeResult(vbr), 0);

    void* h = l.open(44100, 2, 1);
    ASSERT_NE(h, nullptr);
    auto* cfg = static_cast<FHG_ENC_CONFIG*>(l.getConfig(h));
    const std::uint32_t format[3] = {44100, 2, 128000};
    EXPECT_EQ(l.setFormat(h, nullptr), FHG_ERR_ARGUMENT);
    EXPECT_EQ(l.setConfig(h, nullptr), FHG_ERR_ARGUMENT);
    // A copy outside the encoder: refusing it must leave the encoder's own structure as it was.
    FHG_ENC_CONFIG padding = *cfg;
    padding.paddingMode = 3;
    EXPECT_EQ(l.setConfig(h, &padding), FHG_ERR_ARGUMENT);
    EXPECT_EQ(cfg->paddingMode, 0u);
    cfg->paddingMode = 3;  // written in place, as the program does
    EXPECT_EQ(l.setConfig(h, cfg), FHG_ERR_ARGUMENT);
    // The caller has already overwritten the field through the pointer, so the library must put an
    // accepted value back when it refuses the new one.
    EXPECT_EQ(cfg->paddingMode, 0u);
    Bytes out(65536);
    std::uint32_t consumed = 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(pcm.data());
    EXPECT_EQ(l.encode(h, in, 4, nullptr, out.data(), 100, nullptr, nullptr), FHG_ERR_ARGUMENT);
    EXPECT_EQ(l.encode(h, nullptr, 4, &consumed, out.data(), 100, nullptr, nullptr), FHG_ERR_ARGUMENT);
    EXPECT_EQ(l.encode(h, in, 4, &consumed, nullptr, 100, nullptr, nullptr), FHG_ERR_ARGUMENT);
    // The first successful call. From here on the stream has begun, which the refused calls before
    // it did not bring about.
    ASSERT_GE(l.encode(h, in, 4000, &consumed, out.data(), 65536, nullptr, nullptr), 0);
    // Settings are fixed once encoding has begun.
    EXPECT_EQ(l.setFormat(h, format), FHG_ERR_STARTED);
    EXPECT_EQ(l.setConfig(h, cfg), FHG_ERR_STARTED);
    EXPECT_EQ(l.close(h), 0);

    // A closed handle, a null one and one never handed out reach nothing.
    for (void* bogus : {h, static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234)}) {
        EXPECT_EQ(l.getConfig(bogus), nullptr);
        EXPECT_EQ(l.setFormat(bogus, format), FHG_ERR_HANDLE);
        EXPECT_EQ(l.setConfig(bogus, &padding), FHG_ERR_HANDLE);
        EXPECT_EQ(l.encode(bogus, in, 4, &consumed, out.data(), 100, nullptr, nullptr), FHG_ERR_HANDLE);
        EXPECT_EQ(l.close(bogus), FHG_ERR_HANDLE);
    }
}

TEST(FhgEncTest, ListsRatesAndVbrSettings) {
    const FhgLib& l = Fhg();
    const std::vector<std::uint32_t> rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // Without a buffer the call returns how many entries there are; with one it returns how many
    // it wrote.
    ASSERT_EQ(l.formats(nullptr, 0), 9);
    std::vector<std::uint32_t> got(12, 7);
    ASSERT_EQ(l.formats(got.data(), 12), 9);
    EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.begin() + 9), rates);
    // The buffer was filled with 7, so a 7 after the last entry shows that nothing was written
    // beyond it. The call with room for 3 is checked the same way.
    EXPECT_EQ(got[9], 7u);
    std::fill(got.begin(), got.end(), 7);
    ASSERT_EQ(l.formats(got.data(), 3), 3);
    EXPECT_EQ(got[2], 12000u);
    EXPECT_EQ(got[3], 7u);

    ASSERT_EQ(l.vbrTable(nullptr, 0), 10);
    std::vector<std::uint32_t> table(10);
    ASSERT_EQ(l.vbrTable(table.data(), 10), 10);
    EXPECT_EQ(table, (std::vector<std::uint32_t>{100, 90, 80, 70, 60, 50, 40, 30, 20, 10}));
}

// The program looks for the library under three names; each is complete.
TEST(FhgEncTest, EveryNameLoadsAndEncodes) {
    for (const char* name : {"vlfhgenc.dll", "vlfhgencr.dll", "vlfhgenct.dll"}) {
        // Each name gets an object of its own instead of the shared one, and Load also checks that
        // all functions are there.
        FhgLib l;
        ASSERT_TRUE(l.Load(name)) << name << ": " << l.lib.Error();
        void* h = l.open(44100, 1, 0);
        ASSERT_NE(h, nullptr) << name;
        const Pcm pcm = Tones({440}, 44100, 4410);
        Bytes out(65536);
        std::uint32_t consumed = 0;
        EXPECT_GE(l.encode(h, reinterpret_cast<const std::uint8_t*>(pcm.data()), 8820, &consumed, out.data(), 65536,
                           nullptr, nullptr),
                  0);
        // 4410 samples are under four frames; ending the stream must still bring out the audio
        // held back.
        EXPECT_GT(l.encode(h, nullptr, 0, &consumed, out.data(), 65536, nullptr, nullptr), 0) << name;
        EXPECT_EQ(l.close(h), 0);
    }
}

// The header frame asked for makes a stream decode to exactly its input,
// constant or variable bit rate, resampled or not.
TEST(FhgEncTest, InfoFrameMakesTheLengthExact) {
    const FhgLib& l = Fhg();
    struct Case {
        std::uint32_t inRate, outRate, vbr;
        const char* id;
    } cases[] = {{44100, 44100, 0, "Info"}, {48000, 48000, 60, "Xing"}, {22050, 44100, 0, "Info"}, {8000, 16000, 80, "Xing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inRate) + " -> " + std::to_string(c.outRate));
        StreamSetup s;
        s.inRate = c.inRate;
        s.outRate = c.outRate;
        // 128 kbit/s for the MPEG-1 rates, from 32000 Hz up, and half of it for the lower ones.
        s.outBps = c.outRate >= 32000 ? 128000 : 64000;
        s.cfg.vbr = c.vbr;
        void* h = Open(s);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(l.setInfoFrame(h, kTrue), 0);
        const std::size_t n = c.inRate / 3 + 17;
        const Pcm pcm = Sweep(2, static_cast<int>(c.inRate), n);
        Bytes out(1 << 20), mp3;
        std::uint32_t consumed = 0, anc = 0;
        std::int32_t r = l.encode(h, reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                  static_cast<std::uint32_t>(pcm.size() * 2), &consumed, out.data(), 1 << 20, nullptr, &anc);
        ASSERT_GE(r, 0);
        mp3.assign(out.begin(), out.begin() + r);
        EXPECT_EQ(l.setInfoFrame(h, 0), FHG_ERR_STARTED);  // the first frame is already out
        // The frame holds totals that are known only at the end, so it is refused until the stream
        // has been ended.
        EXPECT_EQ(l.getInfoFrame(h, out.data(), 4096), FHG_ERR_NOT_ENDED);
        while ((r = l.encode(h, nullptr, 0, &consumed, out.data(), 1 << 20, nullptr, &anc)) > 0)
            mp3.insert(mp3.end(), out.begin(), out.begin() + r);
        ASSERT_EQ(r, 0);

        const std::int32_t size = l.getInfoFrame(h, nullptr, 0);
        const auto frames = WalkFrames(mp3);
        ASSERT_GT(frames.size(), 2u);
        // The stream already begins with a placeholder of exactly this size, so the finished frame
        // can be written over it without moving the audio.
        ASSERT_EQ(static_cast<std::size_t>(size), frames[0].length);
        EXPECT_EQ(l.getInfoFrame(h, out.data(), static_cast<std::uint32_t>(size - 1)), FHG_ERR_ARGUMENT);
        ASSERT_EQ(l.getInfoFrame(h, mp3.data(), static_cast<std::uint32_t>(size)), size);
        EXPECT_EQ(l.close(h), 0);
        const auto tag = ReadVbrTag(mp3, WalkFrames(mp3)[0]);
        ASSERT_TRUE(tag);
        // "Info" marks a constant bit rate and "Xing" a variable one.
        EXPECT_EQ(tag->id, c.id);
        // The header frame does not count itself.
        EXPECT_EQ(tag->frames, frames.size() - 1);
        const Decoded d = DecodeBytes(mp3, true);
        // Resampling may round, so one sample of difference is allowed: 2683 samples at 8000 Hz
        // should give 5366 at 16000 Hz.
        EXPECT_NEAR(static_cast<double>(d.Frames()), std::round(static_cast<double>(n) * c.outRate / c.inRate), 1.0);
    }
    // Not asked for: no frame kept, none to give.
    void* h = Open(StreamSetup{});
    ASSERT_NE(h, nullptr);
    // 0 here means that there is no header frame, not an error; a closed handle gives an error
    // instead, as the last check shows.
    EXPECT_EQ(l.getInfoFrame(h, nullptr, 0), 0);
    EXPECT_EQ(l.close(h), 0);
    EXPECT_EQ(l.setInfoFrame(h, kTrue), FHG_ERR_HANDLE);
}

}  // namespace
}  // namespace vac::test

namespace vac::test {
namespace {

// A bit rate whose frames are too small for the header frame: libmp3lame
// keeps none, so the library puts a frame of a larger bit rate in front and
// gives the header frame for it; every stream is exact.
TEST(FhgEncTest, InfoFrameThatNoFrameCanHoldIsAFrameOfItsOwn) {
    // At 44100 Hz a frame has 144 x bit rate / sample rate bytes: 182 at 56 kbit/s, too few for
    // the header frame, and 208 at 64, which is enough. From 24000 Hz down the factor is 72, so at
    // 16000 Hz 32 kbit/s gives 144 bytes and 40 gives 180.
    const FhgLib& l = Fhg();
    struct Case {
        std::uint32_t rate, channels, kbps;
        bool fits;
    } cases[] = {{44100, 2, 56, false}, {44100, 2, 64, true}, {16000, 2, 32, false},
                 {16000, 1, 40, true},  {8000, 1, 8, false},  {24000, 2, 56, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s");
        StreamSetup s;
        s.inRate = s.outRate = c.rate;
        s.inChannels = s.outChannels = c.channels;
        s.outBps = c.kbps * 1000;
        void* h = Open(s);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(l.setInfoFrame(h, kTrue), 0);
        const std::size_t n = c.rate / 5 + 17;
        const Pcm pcm = Sweep(static_cast<int>(c.channels), static_cast<int>(c.rate), n);
        Bytes out(1 << 20), mp3;
        std::uint32_t consumed = 0, anc = 0;
        std::int32_t r = l.encode(h, reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                  static_cast<std::uint32_t>(pcm.size() * 2), &consumed, out.data(), 1 << 20, nullptr, &anc);
        ASSERT_GE(r, 0);
        mp3.assign(out.begin(), out.begin() + r);
        while ((r = l.encode(h, nullptr, 0, &consumed, out.data(), 1 << 20, nullptr, &anc)) > 0)
            mp3.insert(mp3.end(), out.begin(), out.begin() + r);
        ASSERT_EQ(r, 0);

        const std::int32_t size = l.getInfoFrame(h, nullptr, 0);
        bool complete = false;
        const auto frames = WalkFrames(mp3, &complete);
        ASSERT_TRUE(complete);
        ASSERT_GT(frames.size(), 2u);
        ASSERT_EQ(static_cast<std::size_t>(size), frames[0].length);
        ASSERT_EQ(l.getInfoFrame(h, mp3.data(), static_cast<std::uint32_t>(size)), size);
        EXPECT_EQ(l.close(h), 0);
        // frames was read before the header frame was written in, but its first entry still holds,
        // as the new frame has the same place and length.
        const auto tag = ReadVbrTag(mp3, frames[0]);
        ASSERT_TRUE(tag.has_value());
        EXPECT_EQ(*tag->frames, frames.size() - 1);
        // The byte count includes the header frame, while the frame count above leaves it out.
        EXPECT_EQ(*tag->bytes, mp3.size());
        EXPECT_EQ(frames[1].bitrateKbps, static_cast<int>(c.kbps));
        // Only a header frame that fits has the stream's own bit rate; otherwise the first frame
        // has another, while the audio from the second frame on keeps the one asked for.
        EXPECT_EQ(frames[0].bitrateKbps == static_cast<int>(c.kbps), c.fits);
        // Input and output rates are equal here, so the length must match exactly, without the one
        // sample allowed when resampling.
        EXPECT_EQ(DecodeBytes(mp3, true).Frames(), n);
    }
}

}  // namespace
}  // namespace vac::test
