// What the FhG adapter and sink hand the library, seen by a recording
// stand-in for it. The adapter and its ancillary count start fresh in each test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "EncodeChain.h"
#include "encoders/FhgBinding.h"
#include "encoders/MMVant.h"
#include "fixtures/RecordingFhg.h"
#include "FreshEncoders.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

using test::Pcm;

constexpr std::int32_t kTrue = BE_TRUE;
// Compared with the exception's message letter for letter.
const std::string kEngineError = "Unknoen exception in Vantle MP3 Engine.";

// A record as the options would give it, with nothing switched on.
BE_CONFIG Record() {
    BE_CONFIG c = BeConfigZero();
    c.dwConfig = BE_CONFIG_LAME;
    c.dwSampleRate = 44100;
    c.dwReSampleRate = 44100;
    c.dwBitrate = 128;
    return c;
}

// Runs the real adapter against the recording library. A test scripts the library through
// fake->does, opens a stream, and then reads from fake->saw what the library was given.
class FhgAdapterTest : public test::FreshEncoders {
protected:
    void SetUp() override {
        FreshEncoders::SetUp();
        InitRegistryPaths();
        // Must come before LoadFhgLibrary, so that the recording library is the one configured
        // when the binding loads.
        WriteRegValue(HKEY_LOCAL_MACHINE, MakerKey, "FhgEncoder", std::string(VAC_RECORDING_FHG));
        ASSERT_NE(LoadFhgLibrary(), nullptr);
        // The same module, so the same state as the binding's.
        ASSERT_TRUE(module.Load(VAC_RECORDING_FHG));
        fake = reinterpret_cast<FakeFhgInstance_t>(module.Symbol("FakeFhgInstance"))();
        out.assign(TVLLameEncoder::kOutputBufferSize, 0);
    }

    // Opens a stream as the sink would; the record keeps the adapter's changes.
    std::uint32_t Open(BE_CONFIG& c, unsigned channels = 2) {
        // Clears what was recorded but leaves `does` alone, so a test sets the behaviour first and
        // then opens. The sequence and call counts start again at each Open, even one that is
        // refused.
        fake->saw = FakeFhgRecord{};
        samples = outSize = 0;
        return adapter().InitStream(c, channels, samples, outSize, stream);
    }
    // Lets a test pass Record() directly when it has no interest in the adapter's changes. The
    // named parameter is an lvalue, so this calls the overload above and not itself.
    std::uint32_t Open(BE_CONFIG&& c, unsigned channels = 2) { return Open(c, channels); }
    void Close() { EXPECT_EQ(adapter().CloseStream(stream), 0); }
    static TVLLameEncoder& adapter() { return VantleEncoder(); }
    // One letter for each library call in order: O is the open, E an encode with input, D one
    // without input, C the close.
    std::string Sequence() const { return fake->saw.sequence; }

    DynamicLibrary module;
    FakeFhg* fake = nullptr;
    std::uint32_t samples = 0, outSize = 0;
    std::uintptr_t stream = 0;
    std::vector<std::uint8_t> out;  // exactly the size the adapter reports
};

TEST_F(FhgAdapterTest, InitStreamConfiguresTheLibraryFromTheRecord) {
    BE_CONFIG c = Record();
    c.dwSampleRate = 32000;
    c.dwReSampleRate = 48000;
    c.dwBitrate = 96;
    c.nMode = BE_MP3_MODE_JSTEREO;
    c.nPreset = BE_PRESET_HIGH_QUALITY;
    c.dwPsyModel = 1;
    c.bCRC = kTrue;
    c.bCopyright = kTrue;
    c.btReserved[BE_RESERVED_MIDSIDE] = 1;
    ASSERT_EQ(Open(c), FHG_INIT_OK);
    EXPECT_EQ(samples, 1152u);
    EXPECT_EQ(outSize, 65535u);
    EXPECT_NE(stream, 0u);
    EXPECT_EQ(Sequence(), "OGFS");
    // The two rates are easily swapped: dwReSampleRate is the rate of the samples going in and
    // opens the encoder, while dwSampleRate is the rate of the MP3 and goes into the format.
    EXPECT_EQ(fake->saw.openRate, 48000u);
    EXPECT_EQ(fake->saw.openChannels, 2u);
    EXPECT_EQ(fake->saw.openQuality, 2u);
    EXPECT_EQ(fake->saw.format[0], 32000u);
    EXPECT_EQ(fake->saw.format[1], 2u);
    // The record holds kilobits per second, the library takes bits: 96 becomes 96000.
    EXPECT_EQ(fake->saw.format[2], 96000u);
    const FHG_ENC_CONFIG& l = fake->saw.config;
    EXPECT_EQ(l.reserved, 0u);
    EXPECT_EQ(l.paddingMode, 1u);
    EXPECT_EQ(l.allowIntensity, 0);
    EXPECT_EQ(l.allowMidSide, kTrue);
    EXPECT_EQ(l.allowDownmix, 0);
    EXPECT_EQ(l.crc, kTrue);
    EXPECT_EQ(l.vbr, 0u);
    EXPECT_EQ(l.privateBit, 0);
    EXPECT_EQ(l.copyright, kTrue);
    EXPECT_EQ(l.original, 0);
    Close();
    EXPECT_EQ(Sequence(), "OGFSC");
    EXPECT_FALSE(adapter().StreamOpen());
}

TEST_F(FhgAdapterTest, QualityPaddingVbrAndPermissionsAreMapped) {
    struct Quality {
        std::int32_t preset;
        std::uint32_t quality;
    };
    // Presets 1 and 3 give quality 0 and preset 2 gives 2; the others tried here, -1 included,
    // fall back to 1.
    for (const Quality q : {Quality{0, 1}, Quality{1, 0}, Quality{2, 2}, Quality{3, 0}, Quality{4, 1}, Quality{-1, 1}}) {
        BE_CONFIG c = Record();
        c.nPreset = q.preset;
        ASSERT_EQ(Open(c), FHG_INIT_OK);
        EXPECT_EQ(fake->saw.openQuality, q.quality) << "preset " << q.preset;
        // Each pass has to close its stream, because the adapter refuses a second one while the
        // first is open.
        Close();
    }
    struct Padding {
        std::uint32_t psyModel, padding;
    };
    // Only 1 and 2 pass through as padding modes; the other values tried give 0.
    for (const Padding p : {Padding{0, 0}, Padding{1, 1}, Padding{2, 2}, Padding{3, 0}, Padding{1000, 0}}) {
        BE_CONFIG c = Record();
        c.dwPsyModel = p.psyModel;
        ASSERT_EQ(Open(c), FHG_INIT_OK);
        EXPECT_EQ(fake->saw.config.paddingMode, p.padding) << "dwPsyModel " << p.psyModel;
        Close();
    }
    // The options' VBR quality 0..10; 0 and 10 mean off.
    const std::uint32_t vbr[] = {0, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0};
    // From 1 to 9 the library gets 100 - 10 * q, so quality 3 becomes 70. Any non-zero bEnableVBR
    // switches it on, so both all ones and a plain 1 are tried.
    for (std::int32_t q = 0; q <= 10; ++q)
        for (BE_BOOL on : {kTrue, 1, 0}) {
            BE_CONFIG c = Record();
            c.bEnableVBR = on;
            c.nVBRQuality = q;
            ASSERT_EQ(Open(c), FHG_INIT_OK);
            EXPECT_EQ(fake->saw.config.vbr, on ? vbr[q] : 0u) << "quality " << q << ", on " << on;
            Close();
        }
    // Only 1 counts as a permission here; the sink turns the options' 255 into 1.
    struct Permission {
        std::uint8_t value;
        std::int32_t allowed;
    };
    for (const Permission p : {Permission{0, 0}, Permission{1, kTrue}, Permission{255, 0}})
        for (std::size_t i : {BE_RESERVED_INTENSITY, BE_RESERVED_MIDSIDE, BE_RESERVED_DOWNMIX}) {
            BE_CONFIG c = Record();
            c.btReserved[i] = p.value;
            ASSERT_EQ(Open(c), FHG_INIT_OK);
            const FHG_ENC_CONFIG& l = fake->saw.config;
            const std::int32_t got[] = {l.allowIntensity, l.allowMidSide, l.allowDownmix};
            // Looks at all three permissions each time, so that a byte wired to the wrong one, or
            // to more than one, shows up.
            for (std::size_t j = 0; j < 3; ++j)
                EXPECT_EQ(got[j], j == i ? p.allowed : 0) << "btReserved[" << i << "] = " << int(p.value);
            Close();
        }
}

TEST_F(FhgAdapterTest, ZeroRateAndBitRateTakeTheDefaults) {
    BE_CONFIG c = Record();
    c.dwSampleRate = 0;
    c.dwBitrate = 0;
    // Passed as a named record because the adapter writes the defaults back into it, as the checks
    // on c below expect.
    ASSERT_EQ(Open(c), FHG_INIT_OK);
    EXPECT_EQ(fake->saw.format[0], 44100u);
    EXPECT_EQ(fake->saw.format[2], 192000u);
    EXPECT_EQ(c.dwSampleRate, 44100u);
    EXPECT_EQ(c.dwBitrate, 192u);
    Close();
}

TEST_F(FhgAdapterTest, LibraryHearsWhatItGetsAndWhatToWrite) {
    struct Row {
        unsigned inputChannels;
        std::int32_t mode;
        std::uint32_t opened, written;
    };
    // The library is opened with the input's channel count and told separately how many to write.
    // Stereo input in mono mode is therefore opened with 2 and written as 1, while mono input
    // stays at 1 even when the mode says stereo.
    for (const Row r : {Row{2, BE_MP3_MODE_STEREO, 2, 2}, Row{2, BE_MP3_MODE_JSTEREO, 2, 2}, Row{2, BE_MP3_MODE_MONO, 2, 1},
                        Row{1, BE_MP3_MODE_STEREO, 1, 1}, Row{1, BE_MP3_MODE_MONO, 1, 1}}) {
        BE_CONFIG c = Record();
        c.nMode = r.mode;
        ASSERT_EQ(Open(c, r.inputChannels), FHG_INIT_OK);
        EXPECT_EQ(fake->saw.openChannels, r.opened) << r.inputChannels << " channels, mode " << r.mode;
        EXPECT_EQ(fake->saw.format[1], r.written) << r.inputChannels << " channels, mode " << r.mode;
        Close();
    }
}

TEST_F(FhgAdapterTest, RefusedAndHalfOpenStreams) {
    // A refused open must stop there: no further library call, not even a close, and no stream
    // left open in the adapter.
    fake->does.openFails = true;
    EXPECT_EQ(Open(Record()), FHG_INIT_REFUSED);
    EXPECT_EQ(Sequence(), "O");
    EXPECT_FALSE(adapter().StreamOpen());

    fake->does = {};
    fake->does.noConfiguration = true;
    // A library that gives no configuration does not fail the stream; only the last call, S, is
    // left out.
    EXPECT_EQ(Open(Record()), FHG_INIT_OK);
    EXPECT_EQ(Sequence(), "OGF");
    // One encoder handle per process: a second stream is refused, the first untouched.
    std::uintptr_t first = stream;
    EXPECT_EQ(Open(Record()), FHG_INIT_ERROR);
    // Open cleared the record before the refusal, so an empty sequence proves that the library was
    // not called at all.
    EXPECT_EQ(Sequence(), "");
    stream = first;
    Close();
    EXPECT_EQ(adapter().CloseStream(stream), FHG_ERR_HANDLE);  // already closed
    // One C for two CloseStream calls: the second was turned down before it reached the library.
    EXPECT_EQ(Sequence(), "C");
}

TEST_F(FhgAdapterTest, EncodeChunkFeedsTheLibraryUntilItTookEverything) {
    // The chunk is 1152 samples over both channels, or 2304 bytes. At 1000 bytes a call the
    // library takes 1000, 1000 and 304, so three calls give 300 bytes of output.
    fake->does.consumeLimit = 1000;
    fake->does.bytesPerCall = 100;
    fake->does.ancillaryPerCall = 5;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    const Pcm pcm = test::Noise(2, 576);
    std::uint32_t bytes = 0;
    ASSERT_EQ(adapter().EncodeChunk(stream, 1152, pcm.data(), out.data(), bytes), 0u);
    EXPECT_EQ(bytes, 300u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 300), std::string(300, 'E'));
    ASSERT_EQ(fake->saw.encodeCalls, 3);
    struct Seen {
        std::uint32_t input, remaining;
        char first;
    };
    // The ancillary text shrinks by 5 a call, from 14 to 9 to 4, and the last call takes the 4
    // that are left. The first letter shows that the pointer moves along with the count.
    const Seen seen[] = {{2304, 14, 'A'}, {1304, 9, 'l'}, {304, 4, 'D'}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fake->saw.encodes[i].inputBytes, seen[i].input) << i;
        EXPECT_EQ(fake->saw.encodes[i].outputSpace, 8192u) << i;
        EXPECT_EQ(fake->saw.encodes[i].ancillaryRemaining, seen[i].remaining) << i;
        EXPECT_EQ(fake->saw.encodes[i].ancillaryFirst, seen[i].first) << i;
    }
    EXPECT_EQ(adapter().AncillaryRemaining(), 0u);
    std::uint64_t sum = 0;
    // Shifts each sample to 0..65535 so that the sum cannot go negative. A match shows that the
    // input pointer advanced by what the library took, without skipping or repeating samples.
    for (std::int16_t s : pcm) sum += static_cast<std::uint64_t>(s + 32768);
    EXPECT_EQ(fake->saw.inputSum, sum);
    Close();

    // The ancillary text is gone for good, also for the next stream.
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    ASSERT_EQ(adapter().EncodeChunk(stream, 1152, pcm.data(), out.data(), bytes), 0u);
    EXPECT_EQ(fake->saw.encodes[0].ancillaryRemaining, 0u);
    EXPECT_EQ(fake->saw.encodes[0].ancillaryFirst, '\0');
    Close();
}

TEST_F(FhgAdapterTest, EncodeChunkNeverWritesPastTheOutputBuffer) {
    // Taking 100 bytes at a time needs 24 calls for 2304 bytes, and at 8192 bytes of output each
    // they would far exceed the buffer.
    fake->does.consumeLimit = 100;
    fake->does.bytesPerCall = 8192;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    const Pcm pcm = test::Noise(2, 576);
    std::uint32_t bytes = 0;
    // out is exactly as large as reported: the sanitizer build sees any overrun.
    ASSERT_EQ(adapter().EncodeChunk(stream, 1152, pcm.data(), out.data(), bytes), 0u);
    EXPECT_EQ(bytes, 65535u);
    EXPECT_EQ(fake->saw.inputTaken, 2304u);
    // Seven full calls use 57344 bytes, which leaves 8191 for the eighth. From the ninth on the
    // library is offered no space, yet it is still called until all input is taken.
    EXPECT_EQ(fake->saw.encodes[7].outputSpace, 65535u - 7 * 8192);
    EXPECT_EQ(fake->saw.encodes[8].outputSpace, 0u);
    Close();
}

TEST_F(FhgAdapterTest, LibraryErrorsAndStallsRaiseTheEngineError) {
    const Pcm pcm = test::Noise(2, 576);
    std::uint32_t bytes = 0;
    // Reads `stream` at each call, so changing the member further down also changes the handle
    // used here.
    auto encode = [&] { return adapter().EncodeChunk(stream, 1152, pcm.data(), out.data(), bytes); };

    fake->does.consumeNothing = true;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    try {
        encode();
        ADD_FAILURE() << "no error from a library that takes nothing";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kEngineError);
    }
    // The adapter gives up after this many calls without progress instead of looping for ever.
    EXPECT_EQ(fake->saw.encodeCalls, TVLLameEncoder::kMaxIdleCalls);
    // The exception leaves the stream open, so it still has to be closed, and closing must
    // succeed.
    Close();

    fake->does = {};
    fake->does.failAtCall = 1;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    try {
        encode();
        ADD_FAILURE() << "no error from a failing library";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kEngineError);
    }
    const std::uintptr_t open = stream;
    stream = open + 1;  // not the open stream: the library is not called
    EXPECT_NE(encode(), 0u);
    EXPECT_NE(adapter().DeinitStream(stream, out.data(), bytes), 0u);
    // Still the one failing call from above; neither call with the wrong handle added another.
    EXPECT_EQ(fake->saw.encodeCalls, 1);
    stream = open;
    Close();
}

TEST_F(FhgAdapterTest, DeinitStreamDrainsTheLibrary) {
    // Three calls return 500 bytes each and a fourth returns none, which ends the drain: 1500
    // bytes and four D's.
    fake->does.drainCalls = 3;
    fake->does.drainBytes = 500;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    std::uint32_t bytes = 0;
    ASSERT_EQ(adapter().DeinitStream(stream, out.data(), bytes), 0u);
    EXPECT_EQ(bytes, 1500u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 1500), std::string(1500, 'D'));
    EXPECT_EQ(Sequence(), "OGFSDDDD");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fake->saw.encodes[i].inputBytes, 0u);
        // Each call is offered all the space that is left, 65535, 65035, 64535 and 64035, and not
        // the 8192 at most that EncodeChunk offers.
        EXPECT_EQ(fake->saw.encodes[i].outputSpace, 65535u - 500u * static_cast<std::uint32_t>(i));
    }
    Close();

    // An end larger than the buffer, or a failing library, is an error, never a cut.
    fake->does.drainCalls = 100;
    fake->does.drainBytes = 9000;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    EXPECT_NE(adapter().DeinitStream(stream, out.data(), bytes), 0u);
    Close();
    fake->does = {};
    fake->does.failAtCall = 1;
    ASSERT_EQ(Open(Record()), FHG_INIT_OK);
    EXPECT_NE(adapter().DeinitStream(stream, out.data(), bytes), 0u);
    Close();
}

// Sends whole wave files through source, trigger and sink, so the sink opens, feeds, drains and
// closes the stream itself instead of the fixture's Open and Close.
class FhgSinkFakeTest : public FhgAdapterTest {
protected:
    // Every call writes the same in.wav, so a source must be used before the next one is made.
    std::string Source(const Pcm& pcm, unsigned channels, std::uint32_t rate) {
        const std::string path = dir.File("in.wav");
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, test::ToBytes(pcm)));
        return path;
    }
    test::TempDir dir;
};

TEST_F(FhgSinkFakeTest, EachTrackOpensWithItsOwnSettings) {
    test::EncodeChain<TMMVantEnc> chain;
    BE_CONFIG c = Record();
    c.dwSampleRate = 16000;
    c.dwReSampleRate = 44100;  // what the options say; the source says 32000
    c.dwBitrate = 64;
    c.nMode = BE_MP3_MODE_MONO;
    c.nPreset = BE_PRESET_VOICE;
    c.dwPsyModel = 2;
    c.bOriginal = kTrue;
    c.bEnableVBR = kTrue;
    c.nVBRQuality = 3;
    for (std::size_t i : {BE_RESERVED_INTENSITY, BE_RESERVED_MIDSIDE, BE_RESERVED_DOWNMIX}) c.btReserved[i] = BE_RESERVED_YES;
    // Settings are applied before each Run, since the stream is opened with what the sink holds by
    // then.
    chain.sink.ApplySettings(c);
    ASSERT_TRUE(chain.Run(Source(test::Noise(2, 5000), 2, 32000), dir.File("one.mp3")));
    EXPECT_TRUE(chain.shown.empty());
    EXPECT_EQ(fake->saw.openRate, 32000u);
    EXPECT_EQ(fake->saw.openChannels, 2u);  // mono is asked of the library, not done here
    EXPECT_EQ(fake->saw.openQuality, 0u);
    EXPECT_EQ(fake->saw.format[0], 16000u);
    EXPECT_EQ(fake->saw.format[1], 1u);
    EXPECT_EQ(fake->saw.format[2], 64000u);
    const FHG_ENC_CONFIG& l = fake->saw.config;
    EXPECT_EQ(l.paddingMode, 2u);
    EXPECT_EQ(l.allowIntensity, kTrue);
    EXPECT_EQ(l.allowMidSide, kTrue);
    EXPECT_EQ(l.allowDownmix, kTrue);
    EXPECT_EQ(l.original, kTrue);
    EXPECT_EQ(l.crc, 0);
    EXPECT_EQ(l.vbr, 70u);
    EXPECT_EQ(fake->saw.inputTaken, 5000u * 4);  // both channels reach the library
    // The options' 255 has become 1 in the sink's own copy, the only value the adapter accepts as
    // a permission.
    EXPECT_EQ(chain.sink.StreamConfig().btReserved[BE_RESERVED_DOWNMIX], 1);

    // The next track of the run without downmix: the library hears FALSE.
    c.btReserved[BE_RESERVED_DOWNMIX] = 0;
    chain.sink.ApplySettings(c);
    ASSERT_TRUE(chain.Run(Source(test::Noise(2, 5000), 2, 32000), dir.File("two.mp3")));
    EXPECT_EQ(fake->saw.config.allowDownmix, 0);
    EXPECT_EQ(fake->saw.config.allowMidSide, kTrue);
}

TEST_F(FhgSinkFakeTest, EveryPieceIsWrittenAndTheEndLast) {
    fake->does.bytesPerCall = 10;
    fake->does.drainCalls = 2;
    fake->does.drainBytes = 7;
    const std::size_t frames = 5000;  // not a whole number of 576-frame chunks
    const Pcm pcm = test::Noise(2, frames);
    test::EncodeChain<TMMVantEnc> chain;
    chain.sink.ApplySettings(Record());
    ASSERT_TRUE(chain.Run(Source(pcm, 2, 44100), dir.File("out.mp3")));
    EXPECT_TRUE(chain.shown.empty());

    const std::size_t bytes = frames * 4;
    // Rounds up: 5000 frames are 20000 bytes, which makes eight full chunks of 2304 and a ninth of
    // 1568.
    const int chunks = static_cast<int>((bytes + 2303) / 2304);
    ASSERT_EQ(fake->saw.encodeCalls, chunks + 3);  // then the end: two calls with bytes, one empty
    for (int i = 0; i < chunks - 1; ++i) ASSERT_EQ(fake->saw.encodes[i].inputBytes, 2304u) << i;
    // The last chunk holds only what was left over, no older samples.
    EXPECT_EQ(fake->saw.encodes[chunks - 1].inputBytes, bytes % 2304);
    EXPECT_EQ(fake->saw.inputTaken, bytes);
    std::uint64_t sum = 0;
    for (std::int16_t s : pcm) sum += static_cast<std::uint64_t>(s + 32768);
    EXPECT_EQ(fake->saw.inputSum, sum);
    // Skips the four calls that open and configure the stream. The drain must follow the last
    // chunk, and the close must follow the drain.
    EXPECT_EQ(std::string(fake->saw.sequence).substr(4), std::string(chunks, 'E') + "DDDC");
    // Nine chunks of 10 bytes and then two drained pieces of 7, 104 bytes in all, with nothing
    // lost between sink and file.
    EXPECT_EQ(test::ReadFile(dir.File("out.mp3")), std::string(10 * chunks, 'E') + std::string(14, 'D'));
}

TEST_F(FhgSinkFakeTest, LibraryThatRefusesTheStream) {
    fake->does.openFails = true;
    test::EncodeChain<TMMVantEnc> chain;
    try {
        // The refusal is expected to leave Run as an exception and not through the message hook,
        // with sink and trigger closed and no output file left behind.
        chain.Run(Source(test::Noise(2, 5000), 2, 44100), dir.File("out.mp3"));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to init Vantle MP3 Plug In.");
    }
    EXPECT_TRUE(chain.shown.empty());
    EXPECT_FALSE(chain.sink.EncoderOpen());
    EXPECT_FALSE(chain.trigger.Opened());
    EXPECT_FALSE(FileExists(dir.File("out.mp3")));
}

}  // namespace
}  // namespace vac
