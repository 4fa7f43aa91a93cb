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
    SetMainQueueBridge({}, {});
}

TEST(AutoResetEventTest, ResetsAfterEachWait) {
    AutoResetEvent ev;
    EXPECT_FALSE(ev.WaitFor(1ms));
    ev.Set();
    EXPECT_TRUE(ev.WaitFor(0ms));
    EXPECT_FALSE(ev.WaitFor(1ms));
    std::thread setter([&] { ev.Set(); });
    ev.Wait();
    setter.join();
    AutoResetEvent initiallySet(true);
    EXPECT_TRUE(initiallySet.WaitFor(0ms));
}

}  // namespace
}  // namespace vac
