#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/TestUtil.h"
#include "engine/MMHTimer.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 20s;

struct Recorder {
    std::atomic<int> ticks{0};
    std::atomic<int> onMain{0};
    std::atomic<int> offMain{0};
    TNotifyEvent Handler() {
        return [this](TObject*) {
            ++ticks;
            if (IsMainThread())
                ++onMain;
            else
                ++offMain;
        };
    }
};

TEST(HiTimerTest, FiresOnTheThreadItsModeAsksFor) {
    struct Case {
        TMMCBMode mode;
        bool synchronize;
        bool expectMain;
    };
    for (const Case& c : {Case{cmWindow, true, true}, Case{cmThread, true, true}, Case{cmThread, false, false}}) {
        Recorder rec;
        TMMHiTimer timer;
        timer.SetEnabled(false);
        timer.SetCallBackMode(c.mode);
        timer.SetSynchronize(c.synchronize);
        timer.SetInterval(5);
        timer.SetOnTimer(rec.Handler());
        timer.SetEnabled(true);
        ASSERT_TRUE(ProcessMessagesUntil([&] { return rec.ticks >= 3; }, kDeadline)) << c.mode;
        timer.SetEnabled(false);
        EXPECT_EQ(rec.onMain > 0, c.expectMain) << c.mode;
        EXPECT_EQ(rec.offMain > 0, !c.expectMain) << c.mode;
        ProcessMessages();
    }
}

TEST(HiTimerTest, NoTimerWithoutIntervalEnabledOrHandler) {
    Recorder rec;
    TMMHiTimer timer;
    EXPECT_FALSE(timer.Active());  // no handler
    timer.SetOnTimer(rec.Handler());
    EXPECT_TRUE(timer.Active());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Active());
    timer.SetInterval(10);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Active());
}

TEST(HiTimerTest, DisablingInsideItsOwnEventDoesNotWait) {
    for (bool synchronize : {true, false}) {
        TMMHiTimer timer;
        timer.SetEnabled(false);
        timer.SetCallBackMode(cmThread);
        timer.SetSynchronize(synchronize);
        timer.SetWaitForTerminate(true);
        timer.SetInterval(2);
        std::atomic<bool> done{false};
        std::chrono::steady_clock::duration took{};
        timer.SetOnTimer([&](TObject*) {
            if (done) return;
            const auto t0 = std::chrono::steady_clock::now();
            timer.SetEnabled(false);
            took = std::chrono::steady_clock::now() - t0;
            done = true;
        });
        timer.SetEnabled(true);
        ASSERT_TRUE(ProcessMessagesUntil([&] { return done.load(); }, kDeadline));
        // Waiting for itself would have hung until the 5 s give-up.
        EXPECT_LT(took, 2s) << synchronize;
        EXPECT_FALSE(timer.Active());
    }
}

TEST(HiTimerTest, WindowModeQueuesAtMostTenTicks) {
    Recorder rec;
    TMMHiTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer(rec.Handler());
    // The main thread is busy: ticks pile up.
    ASSERT_TRUE(test::WaitUntil([&] { return timer.TickCount() >= 30; }));
    EXPECT_EQ(timer.PendingTicks(), 10);
    timer.SetEnabled(false);  // stops the ticks; the queued ones are for an old timer now
    ProcessMessages();
    EXPECT_EQ(rec.ticks, 0);

    Recorder second;
    timer.SetOnTimer(second.Handler());
    timer.SetEnabled(true);
    ASSERT_TRUE(test::WaitUntil([&] { return timer.TickCount() >= 30; }));
    timer.SetOnTimer(second.Handler());  // re-applied: the queued ticks are dropped, new ones may come
    const std::uint64_t before = timer.TickCount();
    ProcessMessages();
    EXPECT_LE(second.ticks, 10);
    EXPECT_LE(static_cast<std::uint64_t>(second.ticks), before);
}

TEST(HiTimerTest, CallbackModeIsRefusedWithAMessage) {
    std::vector<std::string> shown;
    auto old = SetMessageHook([&](MessageKind, const std::string& text) { shown.push_back(text); });
    TMMHiTimer timer;
    timer.SetCallBackMode(cmCallback);
    SetMessageHook(old);
    EXPECT_EQ(timer.CallBackMode(), cmWindow);
    EXPECT_EQ(shown, std::vector<std::string>{
                         "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95"});
}

}  // namespace
}  // namespace vac
