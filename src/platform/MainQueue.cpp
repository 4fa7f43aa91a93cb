/*
 * Queues closures from many threads and runs them on one designated main thread. Posting appends
 * an item under a single mutex, signals waiters and calls the optional wake hook; the main thread
 * later takes items out and runs them with the mutex released, so a closure may itself post or
 * query the queue. A blocking call wraps its closure so that the exception travels back to the
 * waiting thread, while one from a plain post is shown as an error message. Two kinds of waiting
 * sit on top: one runs everything due until a condition holds, the other runs just the blocking
 * calls and leaves plain posts in place.
 */
#include "platform/MainQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MessageHook.h"

namespace vac {
namespace {

struct Item {
    QueuedProc fn;
    bool sync;  // a Synchronize call: its thread waits until it has run
    // Assigned under the mutex in queue order, starting at 1, so the front item has the lowest
    // number; ProcessMessages relies on this to know where to stop.
    std::uint64_t seq;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Item> items;
    std::uint64_t lastSeq = 0;
    std::thread::id mainThread = std::this_thread::get_id();
    std::function<void()> wake;
    std::function<void()> pumpGui;
};

// Built on first use, so a post made during another file's static initialisation still finds a
// constructed queue. The thread making that first call becomes the main thread until SetMainThread
// changes it.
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

// The hook is copied under the lock but called after it is released: a hook that calls
// IsMainThread or ProcessMessages would otherwise lock the non-recursive mutex twice.
void Enqueue(QueuedProc fn, bool sync) {
    Queue& q = TheQueue();
    std::function<void()> wake;
    {
        std::lock_guard lock(q.mutex);
        q.items.push_back({std::move(fn), sync, ++q.lastSeq});
        wake = q.wake;
    }
    q.posted.notify_all();
    if (wake) wake();
}

// Catching here keeps one failing closure from ending the caller's loop and stranding the items
// behind it.
void Run(Item& item) {
    try {
        item.fn();
    } catch (...) {
        ReportUnhandled(std::current_exception());
    }
}

}  // namespace

void Post(QueuedProc fn) { Enqueue(std::move(fn), false); }

void Synchronize(QueuedProc fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    // The closure captures this function's locals by reference, which holds because the function
    // does not return before `done` is set. Notifying with doneMutex held keeps the waiter from
    // leaving, and destroying doneCv, in the middle of the notify call.
    Enqueue(
        [&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(doneMutex);
            done = true;
            doneCv.notify_all();
        },
        true);
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

bool ProcessMessages() {
    if (!IsMainThread()) return false;
    Queue& q = TheQueue();
    std::function<void()> pumpGui;
    std::uint64_t last;
    {
        std::lock_guard lock(q.mutex);
        // Marks the end of this pass. With lastSeq at 5, a closure that posts again creates number
        // 6, which stays for the next pass, so a self-reposting closure cannot keep the loop
        // going.
        last = q.lastSeq;
        pumpGui = q.pumpGui;
    }
    // One at a time, so a handler that waits for a worker (a destructor joining
    // it) still finds the worker's Synchronize call in the queue.
    bool ran = false;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(q.mutex);
            if (q.items.empty() || q.items.front().seq > last) break;
            item = std::move(q.items.front());
            q.items.pop_front();
        }
        Run(item);
        ran = true;
    }
    if (pumpGui) pumpGui();
    return ran;
}

bool WaitForMessages(std::chrono::milliseconds timeout) {
    Queue& q = TheQueue();
    std::unique_lock lock(q.mutex);
    return q.posted.wait_for(lock, timeout, [&] { return !q.items.empty(); });
}

// One pass runs before `done` is first tested, so even a zero timeout handles what is already
// queued. With 12 ms left and no posts, the waits are at most 5, 5 and 2 ms.
bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (!IsMainThread()) return false;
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

void WaitServingSynchronize(const std::function<bool()>& done) {
    Queue& q = TheQueue();
    const bool serve = IsMainThread();
    auto hasSync = [&] {
        for (const Item& item : q.items)
            if (item.sync) return true;
        return false;
    };
    for (;;) {
        if (serve) {
            // Blocking calls are moved out under the lock and run after it is released; plain
            // posts keep their places and order.
            std::vector<Item> calls;
            {
                std::lock_guard lock(q.mutex);
                for (auto it = q.items.begin(); it != q.items.end();)
                    if (it->sync) {
                        calls.push_back(std::move(*it));
                        it = q.items.erase(it);
                    } else {
                        ++it;
                    }
            }
            for (Item& call : calls) Run(call);
        }
        if (done()) return;
        // `done` turns true on another thread, which may say so (WakeWaiting); else short waits.
        std::unique_lock lock(q.mutex);
        // The predicate runs with the queue's mutex held, so `done` must not call Post,
        // IsMainThread or anything else that locks it. hasSync reads the items and needs that same
        // lock.
        q.posted.wait_for(lock, std::chrono::milliseconds(1), [&] { return (serve && hasSync()) || done(); });
    }
}

void WakeWaiting() {
    Queue& q = TheQueue();
    // Under the lock: a waiter between its look at `done` and its wait still hears it.
    std::lock_guard lock(q.mutex);
    q.posted.notify_all();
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

// Enqueue and ProcessMessages work on copies, so an old hook may still be running on another
// thread after this returns.
void SetMainQueueBridge(std::function<void()> wake, std::function<void()> pumpGui) {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(wake);
    q.pumpGui = std::move(pumpGui);
}

}  // namespace vac
