/*
 * Tests how chain elements link, pass formats along, size their buffers and walk the chain on
 * open, start, stop and close. Probe wraps a component class, notes each chain call in a shared
 * log, then forwards to the base, which does the real work. Tests that only look at links or
 * formats pass a null log; the walk tests compare the log with an exact sequence. Elements live on
 * the stack and unlink themselves when destroyed, so a log is declared before the probes that
 * write to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/MMDSPObj.h"

namespace vac {
namespace {

using Log = std::vector<std::string>;

// A chain element that records the operations it receives.
template <typename Base>
class Probe : public Base {
public:
    Probe(std::string name, Log* log, bool hasInput = true, bool hasOutput = true)
        : name_(std::move(name)), log_(log), hasInput_(hasInput), hasOutput_(hasOutput) {}
    bool PublishesInput() const override { return hasInput_; }
    bool PublishesOutput() const override { return hasOutput_; }
    void ChainOpen() override {
        // Noted before the base call, because the base may go on to other elements: the log then
        // shows the order in which elements are entered. The size is the one in force on entry,
        // before this element's own open.
        Note("open:" + std::to_string(this->BufferSize()));
        Base::ChainOpen();
    }
    void ChainClose() override {
        Note("close");
        Base::ChainClose();
    }
    void ChainStart() override {
        Note("start");
        Base::ChainStart();
    }
    void ChainStop() override {
        Note("stop");
        Base::ChainStop();
    }

private:
    void Note(const std::string& what) {
        // The log belongs to the test and may be null, in which case nothing is recorded.
        if (log_) log_->push_back(name_ + " " + what);
    }
    std::string name_;
    Log* log_;
    bool hasInput_, hasOutput_;
};

using Element = Probe<TMMDSPComponent>;
using Sound = Probe<TMMCustomSoundComponent>;

WaveFormatPtr Pcm(unsigned bits, unsigned channels, std::uint32_t rate) { return MakePCMFormat(bits, channels, rate); }

// A refused link is silent: no exception is expected, only unchanged ends on both elements.
TEST(ChainTest, RefusedLinksLeaveEverythingAsItWas) {
    Element a("a", nullptr), b("b", nullptr), c("c", nullptr);
    Element sink("sink", nullptr, true, false);
    b.SetInput(&a);
    c.SetInput(&b);  // a -> b -> c
    a.SetInput(&a);
    EXPECT_EQ(a.Input(), nullptr);
    a.SetInput(&sink);  // a sink offers no Output
    EXPECT_EQ(a.Input(), nullptr);
    a.SetInput(&c);  // c is downstream of a: no cycle
    EXPECT_EQ(a.Input(), nullptr);
    EXPECT_EQ(c.Output(), nullptr);
    c.SetOutput(&a);  // the mirror image
    EXPECT_EQ(c.Output(), nullptr);
    EXPECT_EQ(a.Input(), nullptr);
    sink.SetOutput(&a);  // a sink cannot have an Output
    EXPECT_EQ(sink.Output(), nullptr);
}

TEST(ChainTest, RelinkingMovesBothEndsAndTheFormats) {
    Element x("x", nullptr), a("a", nullptr), c("c", nullptr), b("b", nullptr), d("d", nullptr);
    auto fx = Pcm(16, 2, 44100), fb = Pcm(8, 1, 22050);
    x.SetStreamFormat(fx.get());
    b.SetStreamFormat(fb.get());
    a.SetInput(&x);
    c.SetInput(&a);  // x -> a -> c
    d.SetInput(&b);  // b -> d
    ASSERT_EQ(c.StreamFormat()->nSamplesPerSec, 44100u);

    // Both elements already have partners, x for a and d for b. The new link must drop both old
    // ones, and b's 22050 Hz format must pass through a to c.
    a.SetInput(&b);
    EXPECT_EQ(x.Output(), nullptr);
    EXPECT_EQ(d.Input(), nullptr);
    EXPECT_EQ(a.Input(), &b);
    EXPECT_EQ(b.Output(), &a);
    EXPECT_EQ(c.StreamFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(c.StreamFormat()->wBitsPerSample, 8);

    a.SetInput(nullptr);  // breaking the link clears the formats downstream
    EXPECT_EQ(a.StreamFormat(), nullptr);
    EXPECT_EQ(c.StreamFormat(), nullptr);
    EXPECT_EQ(b.Output(), nullptr);

    a.SetOutput(&d);  // output side: c loses its input and its format
    EXPECT_EQ(c.Input(), nullptr);
    EXPECT_EQ(d.Input(), &a);
}

TEST(ChainTest, FreeingTheMiddleUnlinksBothNeighbours) {
    Element x("x", nullptr), y("y", nullptr);
    auto f = Pcm(16, 1, 8000);
    x.SetStreamFormat(f.get());
    {
        Element m("m", nullptr);
        m.SetInput(&x);
        y.SetInput(&m);
        // Proves the format travelled through m; otherwise the null check after m's destruction
        // would pass without testing anything.
        ASSERT_NE(y.StreamFormat(), nullptr);
    }
    EXPECT_EQ(x.Output(), nullptr);
    EXPECT_EQ(y.Input(), nullptr);
    EXPECT_EQ(y.StreamFormat(), nullptr);
}

TEST(ChainTest, EffectiveBufferSizeFollowsTheBlockAlign) {
    struct Case {
        unsigned blockAlign;
        std::int32_t expected;
    };
    // The size is rounded down to whole blocks, but never below one block: 2304 with blocks of 10
    // gives 230 * 10 = 2300, while a block of 5000 raises it to 5000.
    for (const Case& c : {Case{4, 2304}, Case{10, 2300}, Case{5000, 5000}, Case{1, 2304}}) {
        Element e("e", nullptr);
        auto f = Pcm(16, 2, 44100);
        f->nBlockAlign = static_cast<std::uint16_t>(c.blockAlign);
        e.SetStreamFormat(f.get());
        e.SetBufferSize(2304);
        e.ChainOpen();
        EXPECT_EQ(e.BufferSize(), c.expected) << c.blockAlign;
        e.ChainClose();
        // Closing brings back the requested size, so rounding does not build up over repeated
        // opens.
        EXPECT_EQ(e.BufferSize(), 2304);
    }
    // Without a format there is no block to round to, and the requested size is used as it is.
    Element none("none", nullptr);
    none.SetBufferSize(1000);
    none.ChainOpen();
    EXPECT_EQ(none.BufferSize(), 1000);

    Element broken("broken", nullptr);
    auto f = Pcm(16, 2, 44100);
    // A zero block size cannot be rounded to; the open must throw and leave the element closed.
    f->nBlockAlign = 0;
    broken.SetStreamFormat(f.get());
    EXPECT_THROW(broken.ChainOpen(), Exception);
    EXPECT_FALSE(broken.Opened());
}

TEST(ChainTest, StoredFormatsArePrivateCopies) {
    Element e("e", nullptr);
    auto pcm = AllocWaveFormat(18 + 6);
    *pcm = *Pcm(16, 2, 44100);
    // Set after the structure assignment, which copies only the 18-byte header and overwrites
    // cbSize.
    pcm->cbSize = 6;
    e.SetStreamFormat(pcm.get());
    EXPECT_NE(e.StreamFormat(), pcm.get());
    // For PCM the extra bytes are dropped from the stored copy, whereas the ADPCM format below
    // keeps its own.
    EXPECT_EQ(e.StreamFormat()->cbSize, 0);

    auto adpcm = AllocWaveFormat(18 + 2);
    adpcm->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    adpcm->cbSize = 2;
    // Offset 18 is the first byte after the header, so finding it in the copy shows that the extra
    // data was copied too.
    reinterpret_cast<std::uint8_t*>(adpcm.get())[18] = 0xF9;
    e.SetStreamFormat(adpcm.get());
    EXPECT_EQ(e.StreamFormat()->cbSize, 2);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(e.StreamFormat())[18], 0xF9);
    e.SetStreamFormat(nullptr);
    EXPECT_EQ(e.StreamFormat(), nullptr);
}

TEST(ChainTest, SoundComponentWalksTheChainInOrder) {
    Log log;
    Element src("src", &log), conv("conv", &log), sink("sink", &log, true, false);
    Sound pump("pump", &log);
    auto f = Pcm(16, 2, 44100);
    src.SetStreamFormat(f.get());
    pump.SetInput(&src);
    conv.SetInput(&pump);
    sink.SetInput(&conv);
    pump.SetBufferSize(2304);
    log.clear();  // linking stops each element

    pump.ChainOpen();
    // The pump comes first, then its upstream side, then downstream. Only the pump was given 2304,
    // yet the others report it on entry, so they have its size before their own open runs.
    EXPECT_EQ(log, (Log{"pump open:2304", "src open:2304", "conv open:2304", "sink open:2304"}));
    log.clear();
    pump.ChainStart();
    EXPECT_EQ(log, (Log{"pump start", "src start", "conv start", "sink start"}));
    log.clear();
    pump.ChainStop();
    EXPECT_EQ(log, (Log{"pump stop", "src stop", "conv stop", "sink stop"}));
    log.clear();
    pump.ChainClose();
    EXPECT_EQ(log, (Log{"pump close", "src close", "conv close", "sink close"}));
    EXPECT_FALSE(sink.Opened());
}

TEST(ChainTest, AnotherSoundComponentEndsTheWalk) {
    Log log;
    Element head("head", &log), mid("mid", &log), tail("tail", &log, true, false);
    Sound first("first", &log), second("second", &log);
    auto f = Pcm(16, 2, 44100);
    head.SetStreamFormat(f.get());
    first.SetInput(&head);
    mid.SetInput(&first);
    second.SetInput(&mid);
    tail.SetInput(&second);
    log.clear();

    first.ChainOpen();
    // The second pump opens with the first and walks its own part of the chain.
    EXPECT_EQ(log, (Log{"first open:2048", "head open:2048", "mid open:2048", "second open:2048", "tail open:2048"}));
    log.clear();
    first.ChainStop();
    // Stop: the next pump downstream first, then the plain elements up to it.
    EXPECT_EQ(log, (Log{"first stop", "second stop", "tail stop", "head stop", "mid stop"}));
}

}  // namespace
}  // namespace vac
