#include "platform/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<QueuedProc> items;
    std::thread::id mainThread = std::this_thread::get_id();
    std::function<void()> wake;
    std::function<void()> pumpGui;
};

Queue& TheQueue() {
    static Queue q;
    return q;
}

// Captured during static initialisation, which runs on the process's first thread.
[[maybe_unused]] const bool kMainThreadCaptured = (TheQueue(), true);

void ReportUnhandled(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        ShowMessage(MessageKind::Error, e.Message());
    } catch (const std::exception& e) {
        ShowMessage(MessageKind::Error, e.what());
    } catch (...) {
        ShowMessage(MessageKind::Error, "Unknown error");
    }
}

}  // namespace

void Post(QueuedProc fn) {
    Queue& q = TheQueue();
    std::function<void()> wake;
    {
        std::lock_guard lock(q.mutex);
        q.items.push_back(std::move(fn));
        wake = q.wake;
    }
    q.posted.notify_all();
    if (wake) wake();
}

void Synchronize(QueuedProc fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    Post([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

bool ProcessMessages() {
    Queue& q = TheQueue();
    std::deque<QueuedProc> batch;
    std::function<void()> pumpGui;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.items);
        pumpGui = q.pumpGui;
    }
    for (auto& fn : batch) {
        try {
            fn();
        } catch (...) {
            ReportUnhandled(std::current_exception());
        }
    }
    if (pumpGui) pumpGui();
    return !batch.empty();
}

bool WaitForMessages(std::chrono::milliseconds timeout) {
    Queue& q = TheQueue();
    std::unique_lock lock(q.mutex);
    return q.posted.wait_for(lock, timeout, [&] { return !q.items.empty(); });
}

bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        ProcessMessages();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Short waits: `done` may become true through another thread without a post.
        WaitForMessages(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                 std::chrono::milliseconds(5)));
    }
}

bool IsMainThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return q.mainThread == std::this_thread::get_id();
}

void SetMainThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.mainThread = std::this_thread::get_id();
}

void SetMainQueueBridge(std::function<void()> wake, std::function<void()> pumpGui) {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(wake);
    q.pumpGui = std::move(pumpGui);
}

}  // namespace vac
