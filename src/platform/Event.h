#pragma once
// An auto-reset event: Set wakes one waiter (or the next one to wait), after
// which the event is reset again.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vac {

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_one();
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }

    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
        set_ = false;
    }

    // True when the event was set within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
        set_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

}  // namespace vac
