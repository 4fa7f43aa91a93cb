/*
 * Runs chains of a wave file source, a trigger and a sink, and checks the copied data, the order
 * of events, the error paths and the teardown. The trigger's pump delivers buffers off the main
 * thread, while the stop reaches the main thread as a posted message, so a test must pump messages
 * before a run can finish. GateSink stops the pump at a known point or makes a delivery fail, and
 * Driver records the events and closes the trigger when it stops. The usual order is to set up the
 * sink, start, wait until a delivery is inside, act on the trigger, then release the gate and wait
 * for the close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::PcmShape;

// Bounds both the message pumping and the wait at the gate, so a hung pump fails the test instead
// of blocking it.
constexpr auto kDeadline = 20s;

// A sink that can hold a delivery until the test lets it go, or fail it.
class GateSink : public TMMDSPComponent {
public:
    bool PublishesOutput() const override { return false; }
    // Runs on the pump's thread. entered_ counts arrivals, even those still held; deliveries_
    // counts those past the gate, failed ones included; bytes_ counts only what was accepted.
    // Tests pick the counter that matches the point they wait for.
    void DeliverBuffer(PWaveHdr hdr) override {
        ++entered_;
        {
            // The lock ends with this block, so the failure, the call to the main thread and the
            // base delivery all run without it and Inside or Hold cannot get stuck behind them.
            std::unique_lock lock(mutex_);
            ++inside_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
            --inside_;
        }
        // FailFrom(3) lets deliveries 0, 1 and 2 pass and fails every later one. FailOnceAt(1)
        // fails only the second, because the count then moves on to 2. The initial -1 fails none.
        if (failAfter_ >= 0 && deliveries_ >= failAfter_ && (!failOnce_ || deliveries_ == failAfter_)) {
            // Counted before the throw: otherwise the count would stay at failAfter_ and a sink
            // meant to fail once would fail on every retry.
            ++deliveries_;
            throw Exception("sink failed");
        }
        if (waitForMain) Synchronize([] {});  // as an element whose event runs on the main thread
        bytes_ += hdr->dwBytesRecorded;
        ++deliveries_;
        TMMDSPComponent::DeliverBuffer(hdr);
    }
    int Inside() {
        std::lock_guard lock(mutex_);
        return inside_;
    }
    // Affects deliveries that have not yet passed the gate. Calling it before Start makes sure
    // that the first one is caught.
    void Hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Returns false when no delivery arrives in time, so callers assert on it before they act on a
    // held cycle.
    bool WaitInside() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kDeadline, [&] { return inside_ > 0; });
    }
    // The failure settings are plain fields that the pump reads without the lock, so they are set
    // before Start.
    void FailFrom(int delivery) { failAfter_ = delivery; }
    bool failStop = false;
    // Whether the sink was started is read first, and the throw comes after the base class has
    // stopped it. A further stop of a sink that is no longer started therefore does not throw.
    void ChainStop() override {
        const bool fail = failStop && Started();
        TMMDSPComponent::ChainStop();
        if (fail) throw Exception("stop failed");
    }
    void FailOnceAt(int delivery) {
        failAfter_ = delivery;
        failOnce_ = true;
    }
    bool waitForMain = false;
    std::atomic<int> entered_{0};
    std::atomic<int> deliveries_{0};
    std::atomic<std::uint64_t> bytes_{0};

private:
    std::mutex mutex_;
    // Serves both directions, a delivery arriving and the gate opening, which is why both sides
    // use notify_all.
    std::condition_variable cv_;
    bool open_ = true;
    int inside_ = 0;
    int failAfter_ = -1;
    bool failOnce_ = false;
};

// The batch's way of driving a trigger: Close on OnStop, note OnClose.
struct Driver {
    // Takes over the trigger's events with handlers that capture this, so a run has to be closed
    // before the driver goes away. A test may replace single handlers afterwards.
    explicit Driver(TMMTrigger& t) : trigger(t) {
        t.OnOpen = [this](TObject*) { Note("open"); };
        t.OnStart = [this](TObject*) { Note("start"); };
        t.OnStop = [this](TObject*) {
            Note("stop");
            trigger.Close();
        };
        t.OnClose = [this](TObject*) {
            Note("close");
            closed = true;
        };
        // Errors are counted without Note, so they appear neither in events nor in offMain.
        t.OnError = [this](TObject*) { ++errors; };
    }
    void Note(const std::string& what) {
        events.push_back(what);
        // Stays true once set, so a single event on the wrong thread is enough to show at the end.
        if (!IsMainThread()) offMain = true;
    }
    // Has to pump: stop and close run on this thread, and a plain wait would keep them from
    // happening.
    bool WaitClosed() {
        return ProcessMessagesUntil([&] { return closed; }, kDeadline);
    }
    TMMTrigger& trigger;
    std::vector<std::string> events;
    bool closed = false;
    bool offMain = false;
    std::atomic<int> errors{0};
};

class TriggerTest : public ::testing::Test {
protected:
    // The name is fixed, so a second call in the same test replaces the earlier source.
    std::string WriteSource(const PcmShape& shape, const Bytes& samples) {
        const std::string path = dir.File("in.wav");
        test::WriteBytes(path, test::PcmWav(shape, samples));
        return path;
    }
    test::TempDir dir;
};

// A wave file source, a trigger and a gate sink, driven by a Driver.
struct GateChain {
    explicit GateChain(const std::string& source) : driver(trigger) {
        src.Wave().SetFileName(source);
        trigger.SetInput(&src);
        sink.SetInput(&trigger);
    }
    // The order of the members matters twice: the tests unpack the chain as src, sink, trigger,
    // driver, and the driver needs a trigger that is already constructed.
    TMMWaveFile src;
    GateSink sink;
    TMMTrigger trigger;
    Driver driver;
};

TEST_F(TriggerTest, CopiesAFileSampleForSample) {
    struct Case {
        PcmShape shape;
        std::size_t frames;
    };
    // Every case ends in a partly filled buffer of 2304 bytes. For example, 60000 stereo 16-bit
    // frames are 240000 bytes, or 104 full buffers and 384 bytes, while a single mono frame is
    // only 2 bytes.
    const Case cases[] = {
        {{8, 1, 8000}, 100},       {{8, 2, 22050}, 30000},  {{16, 1, 11025}, 1},
        {{16, 2, 44100}, 500},     {{16, 2, 48000}, 60000}, {{16, 1, 32000}, 577},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape.bits << " bit, " << c.shape.channels << " ch, " << c.shape.rate
                                        << " Hz, " << c.frames << " frames");
        const Bytes samples = test::MakePcm(c.shape, c.frames);
        TMMWaveFile src, sink;
        TMMTrigger trigger;
        trigger.SetBufferSize(2304);
        src.Wave().SetFileName(WriteSource(c.shape, samples));
        trigger.SetInput(&src);
        sink.SetInput(&trigger);
        // Nothing exists under the output name in the first round, so the requirement is lifted
        // before the name is set.
        sink.Wave().SetFileMustExist(false);
        sink.Wave().SetFileName(dir.File("out.wav"));
        sink.OnOpen = [&](TObject*) { sink.Wave().SetInfo(mmioFOURCC('I', 'S', 'F', 'T'), "Vantle"); };
        Driver driver(trigger);
        trigger.Start();
        ASSERT_TRUE(driver.WaitClosed());
        EXPECT_EQ(driver.events, (std::vector<std::string>{"open", "start", "stop", "close"}));
        EXPECT_FALSE(driver.offMain);

        const Bytes out = test::ReadBytes(dir.File("out.wav"));
        const auto chunks = test::TopChunks(out);
        ASSERT_EQ(chunks.size(), 4u);
        EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 12), "WAVE");
        // The RIFF size leaves out its own field and the four-byte id before it, hence the file
        // length less 8.
        EXPECT_EQ(test::Le32(out, 4), out.size() - 8);
        EXPECT_EQ(chunks[0].id, "fmt ");
        // The 16 bytes of the PCM fields and the two-byte cbSize.
        EXPECT_EQ(chunks[0].body.size(), 18u);
        EXPECT_EQ(test::Le16(chunks[0].body, 16), 0);  // cbSize
        EXPECT_EQ(chunks[1].id, "data");
        EXPECT_TRUE(chunks[1].body == samples);
        EXPECT_EQ(chunks[2].id, "fact");
        // Counts frames, not bytes: 500 for the case whose data chunk holds 2000 bytes.
        EXPECT_EQ(test::Le32(chunks[2].body, 0), c.frames);
        EXPECT_EQ(chunks[3].id, "LIST");
        EXPECT_EQ(std::string(chunks[3].body.begin(), chunks[3].body.begin() + 8), "INFOISFT");
        EXPECT_TRUE(IsWaveFile(dir.File("out.wav")));
    }
}

// The old file has its LIST chunk behind the data, where the new samples have to go. The text must
// survive this, and the samples must form one data chunk with the old ones first.
TEST_F(TriggerTest, ContinuedFileKeepsItsTextsAndGainsTheNewSamples) {
    const PcmShape shape{16, 1, 8000};
    const Bytes old = test::MakePcm(shape, 300, 1), fresh = test::MakePcm(shape, 5000, 2);
    Bytes name{'O', 'l', 'd', 0};
    test::WriteBytes(dir.File("out.wav"),
                     test::Riff(test::Concat({test::Chunk("fmt ", test::PcmFmtBody(shape)), test::Chunk("data", old),
                                              test::ListChunk("INFO", test::Chunk("INAM", name))})));
    TMMWaveFile src, sink;
    TMMTrigger trigger;
    src.Wave().SetFileName(WriteSource(shape, fresh));
    trigger.SetInput(&src);
    sink.SetInput(&trigger);
    sink.SetOverwriteExisting(false);
    sink.Wave().SetFileName(dir.File("out.wav"));
    Driver driver(trigger);
    trigger.Start();
    ASSERT_TRUE(driver.WaitClosed());

    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, dir.File("out.wav")), WIOERR_NOERROR);
    // The 300 samples already in the file and the 5000 new ones.
    EXPECT_EQ(cb->dwDataSamples, 5300);
    EXPECT_EQ(cb->info[static_cast<std::size_t>(InfoIndex(mmioFOURCC('I', 'N', 'A', 'M')))].value_or(""), "Old");
    const auto chunks = test::TopChunks(test::ReadBytes(dir.File("out.wav")));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_TRUE(chunks[1].body == test::Concat({old, fresh}));
}

TEST_F(TriggerTest, StopDuringACycleCompletesAfterIt) {
    const PcmShape shape{16, 2, 44100};
    GateChain chain(WriteSource(shape, test::MakePcm(shape, 44100)));
    auto& [src, sink, trigger, driver] = chain;
    sink.Hold();
    trigger.Start();
    ASSERT_TRUE(sink.WaitInside());
    trigger.Stop();  // the cycle is still delivering
    // Gives a stop that came too early the chance to show itself; the events must be unchanged
    // afterwards.
    ProcessMessages();
    EXPECT_EQ(driver.events, (std::vector<std::string>{"open", "start"}));
    EXPECT_TRUE(trigger.Started());
    // Still 0, since a held delivery is counted only once it has passed the gate.
    const int deliveredBefore = sink.deliveries_;
    sink.Release();
    ASSERT_TRUE(driver.WaitClosed());
    EXPECT_EQ(driver.events, (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_FALSE(driver.offMain);
    EXPECT_EQ(sink.deliveries_, deliveredBefore + 1);  // the held delivery ended, no more came
}

// Close must not block on a running cycle: it returns with the chain still open, and the stop and
// close events follow once the delivery has ended.
TEST_F(TriggerTest, CloseDuringACycleReturnsAndFinishesLater) {
    const PcmShape shape{16, 2, 44100};
    GateChain chain(WriteSource(shape, test::MakePcm(shape, 44100)));
    auto& [src, sink, trigger, driver] = chain;
    std::vector<std::string> events;
    bool closed = false;
    // These replace the driver's handlers, so the stop event does not call Close here and the
    // pending Close has to finish the job alone.
    trigger.OnStop = [&](TObject*) { events.push_back("stop"); };
    trigger.OnClose = [&](TObject*) {
        events.push_back("close");
        closed = true;
    };
    sink.Hold();
    trigger.Start();
    ASSERT_TRUE(sink.WaitInside());
    trigger.Close();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(trigger.Opened());
    sink.Release();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return closed; }, kDeadline));
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "close"}));
    EXPECT_FALSE(trigger.Opened());
    EXPECT_FALSE(src.Opened());
    EXPECT_FALSE(sink.Opened());
    trigger.Close();  // a closed trigger does nothing
    EXPECT_EQ(events.size(), 2u);
}

// Start opens the chain before it starts it. With no samples the start fails, so the chain is
// closed again without a stop event, and the caller gets an exception instead of waiting for a
// close.
TEST_F(TriggerTest, EmptyFileAndMissingFormatFailWithTheirTexts) {
    const PcmShape shape{16, 2, 44100};
    TMMWaveFile src, sink;
    TMMTrigger trigger;
    src.Wave().SetFileName(WriteSource(shape, {}));
    trigger.SetInput(&src);
    sink.SetInput(&trigger);
    Driver driver(trigger);
    try {
        trigger.Start();
        FAIL() << "no error";
    } catch (const EMMTriggerError& e) {
        EXPECT_EQ(e.Message(), "TriggerStart:\n\rUnable to start device");
    }
    EXPECT_FALSE(trigger.Opened());
    EXPECT_EQ(driver.events, (std::vector<std::string>{"open", "close"}));  // no stop
    // The one failed start reaches OnError twice.
    EXPECT_EQ(driver.errors, 2);

    // Without an input there is no format to open with, so Open itself throws and the trigger
    // stays closed.
    TMMTrigger lonely;
    try {
        lonely.Open();
        FAIL() << "no error";
    } catch (const EMMTriggerError& e) {
        EXPECT_EQ(e.Message(), "TriggerOpen:\n\rInvalid wave format");
    }
    EXPECT_FALSE(lonely.Opened());
}

TEST_F(TriggerTest, BufferSizeRules) {
    const PcmShape shape{16, 2, 44100};
    TMMWaveFile src;
    TMMTrigger trigger;
    // 10 is below the smallest size the trigger takes, and it uses 32 instead.
    trigger.SetBufferSize(10);
    EXPECT_EQ(trigger.BufferSize(), 32);
    trigger.SetBufferSize(2304);
    src.Wave().SetFileName(WriteSource(shape, test::MakePcm(shape, 10)));
    trigger.SetInput(&src);
    trigger.Open();
    EXPECT_EQ(trigger.BufferSize(), 2304);
    // While the device is open, only a real change is refused; setting the current size again is
    // allowed.
    EXPECT_NO_THROW(trigger.SetBufferSize(2304));
    try {
        trigger.SetBufferSize(4096);
        FAIL() << "no error";
    } catch (const EMMTriggerError& e) {
        EXPECT_EQ(e.Message(), "Change to property while device was open");
    }
    trigger.Close();
    trigger.SetBufferSize(4096);
    EXPECT_EQ(trigger.BufferSize(), 4096);
}

TEST_F(TriggerTest, SinkErrorReachesTheErrorEventsAndClosesTheChain) {
    const PcmShape shape{16, 2, 44100};
    GateChain chain(WriteSource(shape, test::MakePcm(shape, 44100)));
    auto& [src, sink, trigger, driver] = chain;
    std::atomic<int> errorEx{0};
    // Leaves the handled flag as it came, so the error ends the run.
    trigger.OnErrorEx = [&](TObject*, bool&) { ++errorEx; };
    std::vector<std::string> shown;
    auto old = SetMessageHook([&](MessageKind, const std::string& text) { shown.push_back(text); });
    sink.FailFrom(3);
    trigger.Start();
    ASSERT_TRUE(driver.WaitClosed());
    SetMessageHook(old);
    EXPECT_EQ(errorEx, 1);
    EXPECT_EQ(driver.errors, 1);
    EXPECT_EQ(shown, std::vector<std::string>{"sink failed"});
    EXPECT_FALSE(driver.offMain);
    EXPECT_FALSE(src.Opened());
    // Three accepted deliveries and the failed fourth. The sink would have refused any later one
    // too, so the count also shows that none was tried.
    EXPECT_EQ(sink.deliveries_, 4);
}

// The stop is reached in two ways, from the end of the data and from Close. In both, the sink's
// exception must end up as a message while the whole chain still closes.
TEST_F(TriggerTest, AnElementFailingToStopStillLetsTheChainClose) {
    const PcmShape shape{16, 2, 44100};
    for (bool closeWhileRunning : {false, true}) {
        GateChain chain(WriteSource(shape, test::MakePcm(shape, 5000)));
        auto& [src, sink, trigger, driver] = chain;
        std::vector<std::string> shown;
        auto old = SetMessageHook([&](MessageKind, const std::string& text) { shown.push_back(text); });
        sink.failStop = true;
        if (closeWhileRunning) {
            trigger.Pause();  // no cycle can be running when Close stops the chain
            trigger.Start();
            trigger.Close();
        } else {
            trigger.Start();  // the end of the data stops the chain
        }
        ASSERT_TRUE(driver.WaitClosed()) << closeWhileRunning;  // a batch waiting for OnClose is not left hanging
        SetMessageHook(old);
        EXPECT_EQ(driver.events.back(), "close");
        EXPECT_FALSE(trigger.Opened());
        EXPECT_FALSE(src.Opened());
        EXPECT_FALSE(sink.Opened());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0], "stop failed");
    }
}

TEST_F(TriggerTest, HandledErrorsKeepTheRunGoing) {
    const PcmShape shape{16, 2, 44100};
    // 2304 frames of 4 bytes are 9216 bytes, which makes the four buffers of 2304 bytes set below.
    GateChain chain(WriteSource(shape, test::MakePcm(shape, 2304)));  // 4 buffers
    auto& [src, sink, trigger, driver] = chain;
    trigger.SetBufferSize(2304);
    trigger.SetInterval(1);  // the paced path as well
    // Marking the error as handled is what lets the trigger carry on instead of stopping the
    // chain.
    trigger.OnErrorEx = [&](TObject*, bool& handled) { handled = true; };
    sink.FailOnceAt(1);
    trigger.Start();
    ASSERT_TRUE(driver.WaitClosed());
    // The failed buffer is offered again, then the run goes on to the end.
    EXPECT_EQ(sink.deliveries_, 5);
    // The failed attempt adds to the deliveries but not to the bytes, so 9216 means that each
    // buffer was accepted once.
    EXPECT_EQ(sink.bytes_, 2304u * 4);
    EXPECT_EQ(driver.events.back(), "close");
}

TEST_F(TriggerTest, PauseHoldsDeliveriesUntilRestart) {
    const PcmShape shape{16, 2, 44100};
    GateChain chain(WriteSource(shape, test::MakePcm(shape, 44100)));
    auto& [src, sink, trigger, driver] = chain;
    trigger.Pause();  // paused before the run: Start must not let the pump go
    trigger.Start();
    EXPECT_TRUE(trigger.Paused());
    EXPECT_EQ(sink.deliveries_, 0);
    trigger.Restart();
    ASSERT_TRUE(driver.WaitClosed());
    // All 176400 bytes arrive, so the pause lost nothing and repeated nothing.
    EXPECT_EQ(sink.bytes_, 44100u * 4);
}

// The owner may destroy a trigger whatever it is doing; its pump must be gone
// (joined, not left running on a freed object) when the destructor returns.
TEST_F(TriggerTest, DestroyedAtAnyMomentEndsItsPumpFirst) {
    const PcmShape shape{16, 2, 44100};
    const std::string longSource = WriteSource(shape, test::MakePcm(shape, 44100));
    // At 100 frames, or 400 bytes, the run ends after its first delivery, which the StopPosted
    // case needs.
    const std::string shortSource = dir.File("short.wav");
    test::WriteBytes(shortSource, test::PcmWav(shape, test::MakePcm(shape, 100)));
    enum Moment { Running, MidDelivery, WaitingForMain, StopPending, StopPosted, ClosePending, Paused };
    const char* names[] = {"running", "mid-delivery", "waiting for the main thread", "stop pending",
                           "stop posted", "close pending", "paused"};
    // The exact point the pump has reached varies from run to run, so each moment is repeated to
    // let the destructor meet it slightly earlier or later.
    for (Moment m : {Running, MidDelivery, WaitingForMain, StopPending, StopPosted, ClosePending, Paused})
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(testing::Message() << names[m] << ", round " << round);
            TMMWaveFile src;
            GateSink sink;
            auto trigger = std::make_unique<TMMTrigger>();
            src.Wave().SetFileName(m == StopPosted ? shortSource : longSource);
            trigger->SetInput(&src);
            sink.SetInput(trigger.get());
            int closes = 0;
            // Closes through the sender, not through the unique_ptr: reset clears that pointer
            // before it deletes the object, so it would be null in a stop event raised by the
            // destructor.
            trigger->OnStop = [&](TObject* t) { static_cast<TMMTrigger*>(t)->Close(); };
            trigger->OnClose = [&](TObject*) { ++closes; };
            std::thread releaser;
            switch (m) {
                case Running:
                    trigger->Start();
                    ASSERT_TRUE(test::WaitUntil([&] { return sink.entered_ > 2; }));
                    break;
                case MidDelivery:
                case StopPending:
                case ClosePending:
                    sink.Hold();
                    trigger->Start();
                    ASSERT_TRUE(sink.WaitInside());
                    if (m == StopPending) trigger->Stop();
                    if (m == ClosePending) trigger->Close();
                    // A stop or close asked for during a delivery stays pending, so the destructor
                    // still finds an open chain.
                    ASSERT_TRUE(trigger->Opened());
                    releaser = std::thread([&] { sink.Release(); });  // while the destructor waits, or before
                    break;
                case WaitingForMain:
                    // The pump waits for a call on the main thread, which goes into the destructor
                    // without pumping. The destructor has to end that wait itself, or both threads
                    // would hang.
                    sink.waitForMain = true;
                    trigger->Start();
                    ASSERT_TRUE(test::WaitUntil([&] { return sink.entered_ > 0; }));
                    break;
                case StopPosted:
                    trigger->Start();  // one buffer: the pump posts the stop at once
                    // Waits without pumping, so the stop message is not handled before the trigger
                    // is destroyed.
                    ASSERT_TRUE(test::WaitUntil([&] { return sink.deliveries_ > 0; }));
                    break;
                case Paused:
                    trigger->Start();
                    ASSERT_TRUE(test::WaitUntil([&] { return sink.entered_ > 0; }));
                    trigger->Pause();
                    break;
            }
            trigger.reset();
            const int delivered = sink.deliveries_;
            EXPECT_EQ(sink.Inside(), 0);
            // The destructor closes an open chain and reports it once, even where a Close was
            // already pending.
            EXPECT_EQ(closes, 1);
            EXPECT_FALSE(src.Opened());
            EXPECT_FALSE(sink.Opened());
            // Comes before the sink goes out of scope, since the releaser uses it, and a
            // std::thread still joinable at its own destruction would end the program.
            if (releaser.joinable()) releaser.join();
            ProcessMessages();  // stop messages of the gone trigger are dropped
            EXPECT_EQ(sink.deliveries_, delivered);
        }
}

// A batch moves on from OnClose and may drop the finished chain there, however
// the close came about.
TEST_F(TriggerTest, OnCloseMayDestroyTheTrigger) {
    const PcmShape shape{16, 2, 44100};
    const std::string source = WriteSource(shape, test::MakePcm(shape, 5000));
    // The close comes from the stop event at the end of the data, from a Close left pending during
    // a cycle, or from a second Close made after the cycle but before its stop message is handled.
    enum Way { EndOfData, CloseDuringACycle, CloseAgainBeforeTheStop };
    for (Way way : {EndOfData, CloseDuringACycle, CloseAgainBeforeTheStop}) {
        SCOPED_TRACE(way);
        TMMWaveFile src;
        GateSink sink;
        auto trigger = std::make_unique<TMMTrigger>();
        src.Wave().SetFileName(source);
        trigger->SetInput(&src);
        sink.SetInput(trigger.get());
        trigger->OnStop = [&](TObject*) { trigger->Close(); };
        // Destroys the trigger while its own Close is still on the call stack, so nothing after
        // the event may touch the object.
        trigger->OnClose = [&](TObject*) { trigger.reset(); };
        if (way != EndOfData) sink.Hold();
        trigger->Start();
        if (way != EndOfData) {
            ASSERT_TRUE(sink.WaitInside());
            trigger->Close();  // left pending
            sink.Release();
        }
        if (way == CloseAgainBeforeTheStop) {
            ASSERT_TRUE(WaitForMessages(kDeadline));  // the cycle has ended and posted the stop
            trigger->Close();
            // The second Close finishes at once on this thread, so the trigger is already gone
            // when the call returns.
            EXPECT_EQ(trigger, nullptr);
        }
        ASSERT_TRUE(ProcessMessagesUntil([&] { return trigger == nullptr; }, kDeadline));
        // The source and the sink outlive the trigger, so they can still be asked whether the
        // chain was closed.
        EXPECT_FALSE(src.Opened());
        EXPECT_FALSE(sink.Opened());
    }
}

}  // namespace
}  // namespace vac
