/*
 * Exercises the high-resolution timer through its setters: which thread runs its event, when it
 * counts as active, how ticks queue up, and what is left once it is disabled or destroyed. The
 * test body is the main thread, so window-mode and synchronized events run only while it pumps
 * messages with ProcessMessages or ProcessMessagesUntil. test::WaitUntil waits without pumping,
 * which lets a test pile ticks up or keep the timer thread waiting. Handlers may run on the
 * timer's own thread, so what they share with the test is atomic, guarded by a mutex, or ordered
 * by an atomic flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/TestUtil.h"
#include "engine/MMHTimer.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

using namespace std::chrono_literals;
// A ceiling for waits that end as soon as their condition holds; reaching it fails the test.
constexpr auto kDeadline = 20s;

// Counts events and sorts them by thread. The handler captures this, so the recorder has to stay
// alive for as long as the timer can call it.
struct Recorder {
    std::atomic<int> ticks{0};
    std::atomic<int> onMain{0};
    std::atomic<int> offMain{0};
    TNotifyEvent Handler() {
        return [this](TObject*) {
            // The total rises before the per-thread count, so a polling test can briefly see them
            // differ. The checks therefore ask whether a side is above zero, not whether the sums
            // agree.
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
        // A fresh timer is already enabled and has an interval, so it would start as soon as it
        // got a handler. Turned off first, it starts with all its settings in place.
        timer.SetEnabled(false);
        timer.SetCallBackMode(c.mode);
        timer.SetSynchronize(c.synchronize);
        timer.SetInterval(5);
        timer.SetOnTimer(rec.Handler());
        timer.SetEnabled(true);
        ASSERT_TRUE(ProcessMessagesUntil([&] { return rec.ticks >= 3; }, kDeadline)) << c.mode;
        timer.SetEnabled(false);
        // Together the two checks demand one side only: for the unsynchronized thread case, onMain
        // must be zero and offMain above zero.
        EXPECT_EQ(rec.onMain > 0, c.expectMain) << c.mode;
        EXPECT_EQ(rec.offMain > 0, !c.expectMain) << c.mode;
        // Drains what this round left in the queue before the recorder goes and the next case
        // begins.
        ProcessMessages();
    }
}

// A timer runs only with a handler, a nonzero interval and the enabled flag together; each one is
// taken away in turn.
TEST(HiTimerTest, NoTimerWithoutIntervalEnabledOrHandler) {
    Recorder rec;
    TMMHiTimer timer;
    EXPECT_FALSE(timer.Active());  // no handler
    timer.SetOnTimer(rec.Handler());
    EXPECT_TRUE(timer.Active());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Active());
    // The interval is put back so that only the disabling can explain the last check.
    timer.SetInterval(10);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Active());
}

// With waiting for termination on, disabling normally waits for the timer thread. Here the handler
// either runs on that thread or, synchronized, on the main thread while the timer thread waits for
// it, so such a wait could not end.
TEST(HiTimerTest, DisablingInsideItsOwnEventDoesNotWait) {
    for (bool synchronize : {true, false}) {
        TMMHiTimer timer;
        timer.SetEnabled(false);
        timer.SetCallBackMode(cmThread);
        timer.SetSynchronize(synchronize);
        timer.SetWaitForTerminate(true);
        timer.SetInterval(2);
        std::atomic<bool> done{false};
        // Not atomic itself: it is written before done is set and read after done is seen.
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
    // Thirty or more ticks were counted but none handled, so the count goes on while the queue
    // stays at its limit of 10.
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

// The refusal is a message, not an exception, and the timer stays in window mode, the one it
// starts in.
TEST(HiTimerTest, CallbackModeIsRefusedWithAMessage) {
    std::vector<std::string> shown;
    auto old = SetMessageHook([&](MessageKind, const std::string& text) { shown.push_back(text); });
    TMMHiTimer timer;
    timer.SetCallBackMode(cmCallback);
    // The hook refers to a local vector, so the old one goes back as soon as the call is over.
    SetMessageHook(old);
    EXPECT_EQ(timer.CallBackMode(), cmWindow);
    EXPECT_EQ(shown, std::vector<std::string>{
                         "The timer cannot call its event at interrupt time on this system; it keeps the mode it had."});
}

// Whatever a timer is doing when its owner destroys it, its threads are gone
// when the destructor returns: an OnTimer still running then would use a freed
// timer.
TEST(HiTimerTest, DestroyedAtAnyMomentLeavesNoThreadBehind) {
    // Used as an index into names, so both lists must keep the same order.
    enum Moment { Ticking, InsideOnTimer, Stopped, Disabled };
    const char* names[] = {"ticking", "inside OnTimer", "stopped, not waited for", "disabled"};
    struct Mode {
        TMMCBMode mode;
        bool synchronize;
    };
    for (const Mode md : {Mode{cmWindow, true}, Mode{cmThread, true}, Mode{cmThread, false}})
        for (Moment m : {Ticking, InsideOnTimer, Stopped, Disabled})
            for (int round = 0; round < 50; ++round) {
                SCOPED_TRACE(testing::Message() << "mode " << md.mode << (md.synchronize ? " synchronized, " : ", ")
                                                << names[m] << ", round " << round);
                // Off the main thread, OnTimer can be held inside until the destructor runs.
                const bool hold = !md.synchronize && (m == InsideOnTimer || m == Stopped);
                std::mutex mutex;
                std::condition_variable cv;
                // Without a hold the gate starts open and the handler passes straight through.
                bool open = !hold;
                int inside = 0;
                std::atomic<int> ticks{0};
                auto timer = std::make_unique<TMMHiTimer>();
                timer->SetEnabled(false);
                timer->SetCallBackMode(md.mode);
                timer->SetSynchronize(md.synchronize);
                timer->SetInterval(1);
                timer->SetOnTimer([&](TObject* sender) {
                    std::unique_lock lock(mutex);
                    ++inside;
                    cv.notify_all();
                    cv.wait(lock, [&] { return open; });
                    // The interval is 1, or 2 after the Stopped step, so each completed call
                    // raises ticks above zero.
                    ticks += static_cast<TMMHiTimer*>(sender)->Interval();  // the timer must still be there
                    --inside;
                });
                timer->SetEnabled(true);
                if (hold) {
                    std::unique_lock lock(mutex);
                    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return inside > 0; }));
                } else if (m == InsideOnTimer) {
                    // The timer thread waits for the main thread, which is about to destroy the timer.
                    ASSERT_TRUE(test::WaitUntil([&] { return timer->TickCount() > 2; }));
                } else {
                    // The window mode and synchronized ticks need the main thread to run.
                    ASSERT_TRUE(ProcessMessagesUntil([&] { return ticks > 0; }, kDeadline));
                }
                if (m == Stopped) {
                    timer->SetWaitForTerminate(false);
                    timer->SetInterval(2);  // the old thread is stopped and not waited for
                }
                if (m == Disabled) timer->SetEnabled(false);
                // The main thread is about to block in the destructor while the handler waits for
                // the gate, so another thread has to open it.
                std::thread releaser;
                if (hold)
                    releaser = std::thread([&] {  // while the destructor waits, or before
                        std::lock_guard lock(mutex);
                        open = true;
                        cv.notify_all();
                    });
                timer.reset();
                {
                    // Checked before the releaser is joined: the destructor alone must have seen
                    // the handler out.
                    std::lock_guard lock(mutex);
                    EXPECT_EQ(inside, 0);
                }
                if (releaser.joinable()) releaser.join();
                const int after = ticks;
                ProcessMessages();  // ticks posted for the gone timer are dropped
                EXPECT_EQ(ticks, after);
            }
}

// The destructor runs inside the event it would otherwise wait for: on the timer's own thread in
// the last mode, on the main thread in the other two.
TEST(HiTimerTest, DestroyedFromItsOwnEvent) {
    struct Mode {
        TMMCBMode mode;
        bool synchronize;
    };
    for (const Mode md : {Mode{cmWindow, true}, Mode{cmThread, true}, Mode{cmThread, false}}) {
        const bool synchronize = md.synchronize;
        auto timer = std::make_unique<TMMHiTimer>();
        timer->SetEnabled(false);
        timer->SetCallBackMode(md.mode);
        timer->SetSynchronize(synchronize);
        timer->SetInterval(1);
        std::atomic<bool> done{false};
        timer->SetOnTimer([&](TObject*) {
            // Once stopped it gets no second call; `done` is the last thing of this test it touches.
            timer.reset();
            done = true;
        });
        timer->SetEnabled(true);
        ASSERT_TRUE(ProcessMessagesUntil([&] { return done.load(); }, kDeadline)) << md.mode << synchronize;
    }
}

// An exception leaving the handler reaches the message hook on the main thread, even when the tick
// ran on the timer thread.
TEST(HiTimerTest, AnErrorInOnTimerIsShownOnTheMainThread) {
    for (bool synchronize : {true, false}) {
        std::vector<std::pair<std::string, bool>> shown;
        auto old = SetMessageHook([&](MessageKind, const std::string& text) { shown.emplace_back(text, IsMainThread()); });
        TMMHiTimer timer;
        timer.SetEnabled(false);
        timer.SetCallBackMode(cmThread);
        timer.SetSynchronize(synchronize);
        timer.SetInterval(1);
        std::atomic<bool> thrown{false};
        timer.SetOnTimer([&](TObject*) {
            // Only the first tick throws, so exactly one message is expected however many ticks
            // follow.
            if (thrown.exchange(true)) return;
            throw Exception("tick failed");
        });
        timer.SetEnabled(true);
        EXPECT_TRUE(ProcessMessagesUntil([&] { return !shown.empty(); }, kDeadline)) << synchronize;
        timer.SetEnabled(false);
        SetMessageHook(old);
        EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"tick failed", true}})) << synchronize;
    }
}

}  // namespace
}  // namespace vac
