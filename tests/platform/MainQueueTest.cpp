/*
 * Exercises the queue through which other threads hand work to the main thread. `Post` queues a
 * call and returns, while `Synchronize` waits until its call has run and passes on what it threw.
 * Queued calls run while the main thread is inside `ProcessMessages` or `ProcessMessagesUntil`;
 * `WaitServingSynchronize` runs only the calls that a worker is waiting on. A worker that calls
 * `Synchronize` must therefore be served before it is joined. The message hook and the bridge
 * outlive a single call, so each test that sets one puts it back before its captured locals go
 * away.
 */
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/Event.h"
#include "platform/Exceptions.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

using namespace std::chrono_literals;

TEST(MainQueueTest, PostedWorkRunsOnTheMainThreadInOrder) {
    ASSERT_TRUE(IsMainThread());
    std::vector<int> order;
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        for (int i = 0; i < 3; ++i)
            Post([&order, i] {
                EXPECT_TRUE(IsMainThread());
                order.push_back(i);
            });
        posted = true;
    });
    // Joining before pumping works because `Post` does not wait. It also makes the following read
    // of `order` free of any race with the worker.
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the main thread asks
    EXPECT_TRUE(ProcessMessagesUntil([&] { return order.size() == 3; }, 10s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainQueueTest, SynchronizeWaitsForTheMainThreadAndCarriesErrors) {
    int value = 0;
    Synchronize([&] { value = 1; });  // on the main thread: at once
    EXPECT_EQ(value, 1);

    std::atomic<int> stage{0};
    std::string caught;
    std::thread worker([&] {
        Synchronize([&] { value = 2; });
        stage = 1;
        try {
            Synchronize([] { throw Exception("from main"); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
        stage = 2;
    });
    // The pumping has to come before the join: the worker is blocked inside `Synchronize` until
    // the main thread runs its call, so joining first would leave both threads waiting for each
    // other.
    EXPECT_TRUE(ProcessMessagesUntil([&] { return stage == 2; }, 10s));
    worker.join();
    EXPECT_EQ(value, 2);
    EXPECT_EQ(caught, "from main");
}

TEST(MainQueueTest, AnErrorInPostedWorkIsShownNotLost) {
    std::vector<std::string> shown;
    auto old = SetMessageHook([&](MessageKind kind, const std::string& text) {
        EXPECT_EQ(kind, MessageKind::Error);
        shown.push_back(text);
    });
    bool after = false;
    Post([] { throw EInOutError("disk gone", 5); });
    Post([&] { after = true; });
    ProcessMessages();
    // The hook holds a reference to `shown`, so it must be replaced before this scope ends.
    SetMessageHook(old);
    EXPECT_EQ(shown, std::vector<std::string>{"disk gone"});
    EXPECT_TRUE(after);
}

TEST(MainQueueTest, BridgeIsWokenAndPumped) {
    std::atomic<int> wakes{0};
    int pumps = 0;
    SetMainQueueBridge([&] { ++wakes; }, [&] { ++pumps; });
    std::thread([] { Post([] {}); }).join();
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(ProcessMessages());
    EXPECT_EQ(pumps, 1);
    // Both callbacks refer to locals of this test and must not stay installed after it.
    SetMainQueueBridge({}, {});
}

TEST(MainQueueTest, MessagesFromOtherThreadsReachTheHookOnTheMainThread) {
    std::vector<std::pair<std::string, bool>> shown;  // text, on the main thread
    auto old = SetMessageHook([&](MessageKind, const std::string& text) { shown.emplace_back(text, IsMainThread()); });
    ShowMessage(MessageKind::Information, "from main");
    EXPECT_EQ(shown.size(), 1u);  // at once
    std::thread([] { ShowMessage(MessageKind::Error, "from a worker"); }).join();
    EXPECT_EQ(shown.size(), 1u);  // not on the worker
    EXPECT_TRUE(ProcessMessages());
    SetMessageHook(old);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"from main", true}, {"from a worker", true}}));
}

TEST(MainQueueTest, OtherThreadsCannotRunTheQueue) {
    bool ran = false;
    Post([&] { ran = true; });
    std::thread([] {
        EXPECT_FALSE(ProcessMessages());
        EXPECT_FALSE(ProcessMessagesUntil([] { return false; }, 10ms));
        // A condition that already holds makes no difference: away from the main thread the result
        // is false.
        EXPECT_FALSE(ProcessMessagesUntil([] { return true; }, 10ms));
    }).join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(ProcessMessages());
    EXPECT_TRUE(ran);
}

// What a destructor on the main thread does to join a worker that may be
// waiting for the main thread: it must serve that wait, and run nothing else.
TEST(MainQueueTest, WaitServingSynchronizeRunsOnlyTheCallsWorkersWaitOn) {
    std::vector<std::string> order;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        Post([&] { order.push_back("post"); });
        // This call is queued behind the post, yet it alone runs during the wait; the post stays
        // queued until `ProcessMessages`.
        Synchronize([&] { order.push_back("synchronize"); });
        workerDone = true;
    });
    WaitServingSynchronize([&] { return workerDone.load(); });
    worker.join();
    EXPECT_EQ(order, std::vector<std::string>{"synchronize"});
    ProcessMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"synchronize", "post"}));

    // The wait may itself run from queued work, with the worker's call queued behind it.
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> joined{false}, served{false};
        std::thread w([&] {
            Post([&] {
                // This wait runs inside the outer `ProcessMessagesUntil`. The call that sets
                // `served` is queued after this one, so the nested wait has to reach it itself, or
                // neither thread would get any further.
                WaitServingSynchronize([&] { return served.load(); });
                joined = true;
            });
            Synchronize([&] { served = true; });
        });
        ASSERT_TRUE(ProcessMessagesUntil([&] { return joined.load(); }, 10s)) << round;
        w.join();
    }
}

TEST(AutoResetEventTest, ResetsAfterEachWait) {
    AutoResetEvent ev;
    EXPECT_FALSE(ev.WaitFor(1ms));
    ev.Set();
    EXPECT_TRUE(ev.WaitFor(0ms));
    EXPECT_FALSE(ev.WaitFor(1ms));
    std::thread setter([&] { ev.Set(); });
    // The setter may run before or after this wait begins. Both orders work, because a set event
    // stays set until one wait uses it up.
    ev.Wait();
    setter.join();
    AutoResetEvent initiallySet(true);
    EXPECT_TRUE(initiallySet.WaitFor(0ms));
}

}  // namespace
}  // namespace vac
