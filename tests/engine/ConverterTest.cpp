// The PCM converter in real chains: source -> trigger -> converter -> sink,
// pumped on the trigger's thread and stopped and closed on this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>

#include "../platform/AcmTestUtil.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "engine/MMACMCvt.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::PcmShape;

constexpr auto kDeadline = 20s;

// Keeps everything that reaches the end of the chain.
class RecordingSink : public TMMDSPComponent {
public:
    bool PublishesOutput() const override { return false; }
    void DeliverBuffer(PWaveHdr hdr) override {
        {
            std::lock_guard lock(mutex_);
            const int n = deliveries++;
            onMain = onMain || IsMainThread();
            if (n == failAt || (failAt >= 0 && failFromThen && n > failAt)) throw Exception("sink failed");
            headers.push_back(hdr);
            pieces.push_back(hdr->dwBytesRecorded);
            bytes.insert(bytes.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
        }
        TMMDSPComponent::DeliverBuffer(hdr);
    }
    int Deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries;
    }

    int failAt = -1;
    bool failFromThen = false;  // every delivery from failAt on fails
    int deliveries = 0;
    bool onMain = false;  // anything was delivered on the main thread
    std::vector<const TMMBufferHeader*> headers;
    std::vector<std::uint32_t> pieces;
    Bytes bytes;

private:
    std::mutex mutex_;
};

// A source of bytes from memory, for inputs a wave file does not give
// (the wave reader hands out whole blocks only).
class MemorySource : public TMMDSPComponent {
public:
    bool PublishesInput() const override { return false; }
    void Load(const WAVEFORMATEX* format, Bytes data) {
        data_ = std::move(data);
        SetStreamFormat(format);
    }
    void ChainStart() override {
        TMMDSPComponent::ChainStart();
        pos_ = 0;
    }
    void FillBuffer(PWaveHdr hdr, bool& moreBuffers) override {
        const std::size_t n = std::min<std::size_t>(hdr->dwBufferLength, data_.size() - pos_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, hdr->lpData);
        hdr->dwBytesRecorded = static_cast<std::uint32_t>(n);
        pos_ += n;
        moreBuffers = pos_ < data_.size();
    }

private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// Hands each buffer on in pieces of a fixed size, noting how many
// deliveries reached the sink because of each piece.
class Splitter : public TMMDSPComponent {
public:
    explicit Splitter(std::uint32_t piece) : piece_(piece) {}
    void DeliverBuffer(PWaveHdr hdr) override {
        for (std::uint32_t pos = 0; pos < hdr->dwBytesRecorded; pos += piece_) {
            TMMBufferHeader part{};
            part.lpData = hdr->lpData + pos;
            part.dwBytesRecorded = part.dwBufferLength = std::min(piece_, hdr->dwBytesRecorded - pos);
            const int before = sink->Deliveries();
            TMMDSPComponent::DeliverBuffer(&part);
            caused.push_back({part.dwBytesRecorded, sink->Deliveries() - before});
        }
    }
    RecordingSink* sink = nullptr;
    std::vector<std::pair<std::uint32_t, int>> caused;  // piece size, deliveries it caused

private:
    std::uint32_t piece_;
};

// The chain as the batch drives it: Close on stop, wait for the close here.
template <typename Source>
struct Chain {
    RecordingSink sink;
    TMMPCMConverter converter;
    TMMTrigger trigger;
    Source source;
    bool closed = false;
    std::vector<std::string> shown;
    MessageHookFn oldHook;
    std::mutex pumpedMutex;
    std::vector<std::pair<const TMMBufferHeader*, std::uint32_t>> pumped;  // what the trigger delivered

    explicit Chain(TMMDSPComponent* middle = nullptr) {
        trigger.SetBufferSize(2304);
        trigger.SetInput(&source);
        if (middle) {
            middle->SetInput(&trigger);
            converter.SetInput(middle);
        } else {
            converter.SetInput(&trigger);
        }
        sink.SetInput(&converter);
        trigger.OnStop = [this](TObject*) { trigger.Close(); };
        trigger.OnClose = [this](TObject*) { closed = true; };
        trigger.OnBufferReady = [this](TObject*, PWaveHdr hdr) {
            std::lock_guard lock(pumpedMutex);
            pumped.emplace_back(hdr, hdr->dwBytesRecorded);
        };
        oldHook = SetMessageHook([this](MessageKind, const std::string& text) { shown.push_back(text); });
    }
    ~Chain() { SetMessageHook(oldHook); }

    bool Run() {
        closed = false;
        trigger.Start();
        return ProcessMessagesUntil([this] { return closed; }, kDeadline);
    }
};

const WAVEFORMATEX* SinkFormat(const RecordingSink& sink) { return sink.StreamFormat(); }

void ExpectPcm(const WAVEFORMATEX* f, unsigned bits, unsigned channels, std::uint32_t rate) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->wBitsPerSample, bits);
    EXPECT_EQ(f->nChannels, channels);
    EXPECT_EQ(f->nSamplesPerSec, rate);
}

// Whole pieces of output frames, none larger than the converter's buffer.
void ExpectPieces(const RecordingSink& sink, unsigned frameBytes) {
    for (std::uint32_t n : sink.pieces) {
        EXPECT_LE(n, 2304u);
        EXPECT_EQ(n % frameBytes, 0u);
    }
}

Bytes Fixture(const std::string& name) { return test::ReadBytes(test::AcmFixture(name)); }

// IMA ADPCM of random nibbles: any bytes are valid data.
Bytes ImaFmtBody(unsigned channels, std::uint32_t rate, unsigned blockAlign) {
    const unsigned spb = (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
    const Bytes extra{static_cast<std::uint8_t>(spb), static_cast<std::uint8_t>(spb >> 8)};
    return test::FmtBody(WAVE_FORMAT_IMA_ADPCM, channels, rate, rate * blockAlign / spb, blockAlign, 4, extra);
}

Bytes Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

class ConverterTest : public ::testing::Test {
protected:
    std::string WritePcm(const PcmShape& shape, const Bytes& samples) {
        const std::string path = dir.File("in.wav");
        test::WriteBytes(path, test::PcmWav(shape, samples));
        return path;
    }
    std::string WriteWav(const Bytes& fmtBody, const Bytes& data) {
        const std::string path = dir.File("in.wav");
        test::WriteBytes(path, test::Riff(test::Concat({test::Chunk("fmt ", fmtBody), test::Chunk("data", data)})));
        return path;
    }
    test::TempDir dir;
};

TEST_F(ConverterTest, PcmPassesThroughUntouchedWithAutoConvert) {
    for (const PcmShape shape : {PcmShape{16, 2, 44100}, PcmShape{8, 1, 22050}}) {
        SCOPED_TRACE(testing::Message() << shape.bits << " bit, " << shape.channels << " ch, " << shape.rate << " Hz");
        const Bytes samples = test::MakePcm(shape, 30001);
        Chain<TMMWaveFile> chain;
        ApplyMainWindowSettings(chain.converter);
        bool streamDuringRun = false;
        chain.sink.OnBufferReady = [&](TObject*, PWaveHdr) {
            streamDuringRun = streamDuringRun || chain.converter.Conversion() != nullptr;
        };
        chain.source.Wave().SetFileName(WritePcm(shape, samples));
        ASSERT_TRUE(chain.Run());

        EXPECT_FALSE(chain.converter.FormatsDiffering());
        EXPECT_FALSE(streamDuringRun);
        ExpectPcm(SinkFormat(chain.sink), shape.bits, shape.channels, shape.rate);
        // The very buffers of the pump, in order, with their sizes.
        ASSERT_EQ(chain.sink.headers.size(), chain.pumped.size());
        for (std::size_t i = 0; i < chain.pumped.size(); ++i) {
            EXPECT_EQ(chain.sink.headers[i], chain.pumped[i].first);
            EXPECT_EQ(chain.sink.pieces[i], chain.pumped[i].second);
        }
        EXPECT_TRUE(chain.sink.bytes == samples);
        EXPECT_TRUE(chain.shown.empty());
    }
}

// The decoded data against the reference decoding beside each fixture.
TEST_F(ConverterTest, CompressedInputIsDecodedToItsSuggestedPcm) {
    for (const char* name : {"ima_m8k", "ima_s11k", "ms_s11k", "alaw_m8k", "gsm_m8k"}) {
        SCOPED_TRACE(name);
        const test::WaveFile w = test::ReadWave(test::AcmFixture(std::string(name) + ".wav"));
        Chain<TMMWaveFile> chain;
        ApplyMainWindowSettings(chain.converter);
        chain.source.Wave().SetFileName(test::AcmFixture(std::string(name) + ".wav"));
        ASSERT_TRUE(chain.Run());

        const WAVEFORMATEX* in = w.format.get();
        ExpectPcm(SinkFormat(chain.sink), 16, in->nChannels, in->nSamplesPerSec);
        EXPECT_TRUE(chain.sink.bytes == Fixture(std::string(name) + ".s16"))
            << chain.sink.bytes.size() << " bytes decoded";
        ExpectPieces(chain.sink, 2u * in->nChannels);
        EXPECT_TRUE(chain.shown.empty());
    }
}

// The main window's settings with AutoConvert off: 44100 Hz, 16 bits,
// stereo. The ACM changes rate and sample size only in separate streams.
TEST_F(ConverterTest, RequiredFormatIsReachedThroughIntermediateFormats) {
    struct Case {
        PcmShape in;
        std::size_t stages;
    };
    for (const Case& c : {Case{{8, 1, 22050}, 2}, Case{{16, 1, 22050}, 1}, Case{{16, 2, 44100}, 0}}) {
        SCOPED_TRACE(testing::Message() << c.in.bits << " bit, " << c.in.channels << " ch, " << c.in.rate << " Hz");
        const std::size_t frames = 22050 + 777;  // no whole number of buffers
        Chain<TMMWaveFile> chain;
        ApplyMainWindowSettings(chain.converter);
        chain.converter.SetAutoConvert(false);
        std::size_t stages = 0;
        chain.sink.OnBufferReady = [&](TObject*, PWaveHdr) {
            if (const TACMConversion* conv = chain.converter.Conversion()) stages = conv->stages.size();
        };
        const Bytes samples = test::MakePcm(c.in, frames);
        chain.source.Wave().SetFileName(WritePcm(c.in, samples));
        ASSERT_TRUE(chain.Run());

        ExpectPcm(SinkFormat(chain.sink), 16, 2, 44100);
        EXPECT_EQ(stages, c.stages);
        ExpectPieces(chain.sink, 4);
        // Every input frame arrives, the resampler's tail included, and all
        // of it from the pump thread: the main thread's stop finds nothing left.
        const std::size_t outFrames = frames * 44100 / c.in.rate;
        EXPECT_EQ(chain.sink.bytes.size(), outFrames * 4);
        EXPECT_FALSE(chain.sink.onMain);
        // The input's tones (550 Hz, and 990 Hz on a second channel) at their level;
        // a mono input is heard on both sides.
        const std::vector<std::int16_t> out = test::ToSamples(chain.sink.bytes);
        for (unsigned ch : {0u, 1u}) {
            const double freq = c.in.channels == 1 ? 550 : 440.0 * (ch + 1) + 110;
            EXPECT_NEAR(test::ToneAmplitude(out, freq, 44100, 2, ch), 0.6 * 32767, 0.03 * 32767) << ch;
        }
        EXPECT_TRUE(chain.shown.empty());
    }
}

// An input that ends inside an ADPCM block: the last partial block is
// converted at the end of the input, on the pump thread, before the sink
// flushes.
TEST_F(ConverterTest, LastPartialBlockReachesTheSinkAtTheEndOfTheInput) {
    for (const char* name : {"ima_m8k_cut", "ms_s11k_cut"}) {
        SCOPED_TRACE(name);
        const test::WaveFile w = test::ReadWave(test::AcmFixture(std::string(name) + ".wav"));
        ASSERT_NE(w.data.size() % w.format.get()->nBlockAlign, 0u);
        Chain<MemorySource> chain;
        ApplyMainWindowSettings(chain.converter);
        chain.source.Load(w.format.get(), w.data);
        ASSERT_TRUE(chain.Run());
        EXPECT_TRUE(chain.sink.bytes == Fixture(std::string(name) + ".s16"))
            << chain.sink.bytes.size() << " bytes decoded";
        EXPECT_FALSE(chain.sink.onMain);
    }
}

// The trigger's buffers cut into pieces that end inside input blocks.
TEST_F(ConverterTest, RemainderShorterThanABlockIsCarriedIntoTheNextPiece) {
    const Bytes reference = Fixture("ima_m8k.s16");
    for (std::uint32_t piece : {100u, 300u, 37u}) {
        SCOPED_TRACE(piece);
        Splitter splitter(piece);
        Chain<TMMWaveFile> chain(&splitter);
        splitter.sink = &chain.sink;
        ApplyMainWindowSettings(chain.converter);
        chain.source.Wave().SetFileName(test::AcmFixture("ima_m8k.wav"));
        ASSERT_TRUE(chain.Run());

        EXPECT_TRUE(chain.sink.bytes == reference) << chain.sink.bytes.size() << " bytes decoded";
        // A piece that completes no 256-byte block gives no output.
        std::uint32_t seen = 0;
        for (const auto& [size, deliveries] : splitter.caused) {
            const bool completesBlock = (seen + size) / 256 > seen / 256;
            EXPECT_EQ(deliveries > 0, completesBlock) << "piece ending at " << seen + size;
            seen += size;
        }
    }
}

// The drain hands its output on in pieces; when the sink fails on one of
// them, the rest is dropped, and the close does not try again.
TEST_F(ConverterTest, StopDropsWhatWasNotHandedOnAfterAFailedDrain) {
    const Bytes record = ImaFmtBody(2, 44100, 2048);  // a fmt body is the format record
    Chain<MemorySource> chain;
    ApplyMainWindowSettings(chain.converter);
    // One whole block (2041 frames: 4 pieces) and a partial one (1489 frames: 3 pieces).
    chain.source.Load(reinterpret_cast<const WAVEFORMATEX*>(record.data()), Noise(2048 + 1500, 5));
    chain.sink.failAt = 5;  // the second piece of the drain
    ASSERT_TRUE(chain.Run());

    EXPECT_EQ(chain.shown, (std::vector<std::string>{"sink failed"}));
    EXPECT_EQ(chain.sink.deliveries, 6);
    EXPECT_EQ(chain.sink.bytes.size(), 2041u * 4 + 2304);
    EXPECT_FALSE(chain.trigger.Opened());
    EXPECT_EQ(chain.converter.Conversion(), nullptr);
}

// A sink that failed during the run gets no drain: the run's error is shown
// once and the chain still closes.
TEST_F(ConverterTest, NoDrainIntoASinkThatFailedDuringTheRun) {
    const PcmShape shape{16, 1, 22050};
    Chain<TMMWaveFile> chain;
    ApplyMainWindowSettings(chain.converter);
    chain.converter.SetAutoConvert(false);
    chain.source.Wave().SetFileName(WritePcm(shape, test::MakePcm(shape, 30000)));
    chain.sink.failAt = 3;
    chain.sink.failFromThen = true;
    ASSERT_TRUE(chain.Run());
    EXPECT_EQ(chain.shown, (std::vector<std::string>{"sink failed"}));
    EXPECT_EQ(chain.sink.deliveries, 4);
    EXPECT_FALSE(chain.trigger.Opened());
    EXPECT_EQ(chain.converter.Conversion(), nullptr);
}

TEST_F(ConverterTest, WithoutAUsableAcmDifferingFormatsFailAtOpen) {
    const PcmShape same{16, 2, 44100}, other{16, 1, 22050};
    for (int scope = 0; scope < 2; ++scope) {
        SCOPED_TRACE(scope == 0 ? "no ACM" : "ACM 1.99");
        std::optional<ScopedAcmUnavailable> hidden;
        std::optional<ScopedAcmVersion> old;
        if (scope == 0)
            hidden.emplace();
        else
            old.emplace(0x01630000);

        const Bytes ima = test::Riff(test::Concat(
            {test::Chunk("fmt ", ImaFmtBody(1, 8000, 256)), test::Chunk("data", Noise(2048, 1))}));
        const std::string imaPath = dir.File("ima.wav");
        test::WriteBytes(imaPath, ima);
        for (const std::string& input : {WritePcm(other, test::MakePcm(other, 5000)), imaPath}) {
            Chain<TMMWaveFile> chain;
            ApplyMainWindowSettings(chain.converter);
            chain.converter.SetAutoConvert(false);
            chain.source.Wave().SetFileName(input);
            try {
                chain.trigger.Start();
                ADD_FAILURE() << "no error for " << input;
            } catch (const EMMConverterError& e) {
                EXPECT_EQ(e.Message(), "Unable to convert to destination format");
            }
            EXPECT_FALSE(chain.trigger.Opened());
            EXPECT_EQ(chain.sink.deliveries, 0);
        }

        Chain<TMMWaveFile> chain;
        ApplyMainWindowSettings(chain.converter);
        chain.converter.SetAutoConvert(false);
        const Bytes samples = test::MakePcm(same, 5000);
        chain.source.Wave().SetFileName(WritePcm(same, samples));
        ASSERT_TRUE(chain.Run());
        EXPECT_TRUE(chain.sink.bytes == samples);
    }
}

TEST_F(ConverterTest, PropertyRules) {
    TMMPCMConverter c;
    EXPECT_TRUE(c.AutoConvert());
    EXPECT_EQ(c.Quality(), cqLow);
    EXPECT_EQ(c.SampleRate(), 11025);
    EXPECT_EQ(c.BitLength(), b8Bit);
    EXPECT_EQ(c.Mode(), mMono);
    EXPECT_EQ(c.Required(), TMMRequiredParams::All());

    for (const auto& [asked, stored] : {std::pair{5000, 8000}, {7999, 8000}, {8000, 8000}, {44100, 44100},
                                         {88200, 88200}, {88201, 88200}, {192000, 88200}, {-1, 8000}}) {
        c.SetSampleRate(asked);
        EXPECT_EQ(c.SampleRate(), stored) << asked;
    }
    c.SetMode(mStereo);
    c.SetMode(static_cast<TMMMode>(7));
    EXPECT_EQ(c.Mode(), mStereo);

    TMMPCMConverter main;
    ApplyMainWindowSettings(main);
    EXPECT_EQ(main.Quality(), cqHigh);
    EXPECT_EQ(main.SampleRate(), 44100);
    EXPECT_EQ(main.BitLength(), b16Bit);
    EXPECT_EQ(main.Mode(), mStereo);
    EXPECT_EQ(main.Required(), TMMRequiredParams::All());
    EXPECT_TRUE(main.AutoConvert());
}

TEST_F(ConverterTest, RequestedFormatMustBeConvertiblePcm) {
    TMMPCMConverter c;
    const auto pcm = [](unsigned bits, unsigned channels, std::uint32_t rate) {
        WaveFormatPtr f = MakePCMFormat(bits, channels, rate);
        return *f;
    };
    WAVEFORMATEX adpcm = pcm(16, 2, 44100);
    adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
    for (const WAVEFORMATEX& f : {adpcm, pcm(24, 2, 44100), pcm(16, 3, 44100), pcm(16, 0, 44100),
                                  pcm(16, 2, 3999), pcm(16, 2, 100001)}) {
        // Packed fields are copied before they are streamed.
        SCOPED_TRACE(testing::Message() << unsigned{f.wFormatTag} << "/" << unsigned{f.wBitsPerSample} << "/"
                                        << unsigned{f.nChannels} << "/" << std::uint32_t{f.nSamplesPerSec});
        try {
            c.SetStreamFormat(&f);
            ADD_FAILURE() << "accepted";
        } catch (const EMMConverterError& e) {
            EXPECT_EQ(e.Message(), "Invalid WaveFormat");
        }
        EXPECT_EQ(c.RequestedFormat(), nullptr);
    }
    c.SetStreamFormat(nullptr);
    const WAVEFORMATEX low = pcm(8, 1, 4000), high = pcm(16, 2, 100000);
    c.SetStreamFormat(&low);
    c.SetStreamFormat(&high);
    ASSERT_NE(c.RequestedFormat(), nullptr);
    EXPECT_EQ(c.RequestedFormat()->nSamplesPerSec, 100000u);

    // The plain ACM converter converts to the requested format.
    const PcmShape in{16, 1, 22050};
    TMMWaveFile src;
    src.Wave().SetFileName(WritePcm(in, test::MakePcm(in, 100)));
    TMMACMConverter acm;
    acm.SetInput(&src);
    EXPECT_FALSE(acm.FormatsDiffering());
    ExpectPcm(acm.StreamFormat(), 16, 1, 22050);
    const WAVEFORMATEX wanted = pcm(16, 2, 44100);
    acm.SetStreamFormat(&wanted);
    EXPECT_TRUE(acm.FormatsDiffering());
    EXPECT_TRUE(acm.ConversionPossible());
    ExpectPcm(acm.StreamFormat(), 16, 2, 44100);
}

// Random bytes in the data chunk of every compressed format, decoded as is
// and on to the main window's format: the run ends, nothing crashes.
TEST_F(ConverterTest, GarbageInCompressedDataNeverCrashesOrHangsTheChain) {
    for (const char* name : {"ima_s11k", "ms_m8k", "gsm_m8k", "mp3_s44k", "mulaw_s11k"}) {
        const Bytes fmt = test::TopChunks(Fixture(std::string(name) + ".wav")).at(0).body;
        for (const bool autoConvert : {true, false}) {
            for (const unsigned seed : {1u, 2u}) {
                SCOPED_TRACE(testing::Message() << name << (autoConvert ? ", decoded" : ", to 44100/16/2")
                                                << ", seed " << seed);
                Chain<TMMWaveFile> chain;
                ApplyMainWindowSettings(chain.converter);
                chain.converter.SetAutoConvert(autoConvert);
                chain.source.Wave().SetFileName(WriteWav(fmt, Noise(20000 + seed * 333, seed)));
                ASSERT_TRUE(chain.Run());
                const WAVEFORMATEX* out = SinkFormat(chain.sink);
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(out->wFormatTag, WAVE_FORMAT_PCM);
                ExpectPieces(chain.sink, out->nBlockAlign);
            }
        }
    }
}

}  // namespace
}  // namespace vac
