#pragma once
// A periodic timer whose OnTimer runs on the main thread (window mode, or
// thread mode with Synchronize) or on a timer thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/MMObj.h"

namespace vac {

class EMMHiTimerError : public Exception {
public:
    using Exception::Exception;
};

enum TMMCBMode { cmWindow = 0, cmCallback = 1, cmThread = 2 };
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TMMHiTimer : public TObject {
public:
    TMMHiTimer();
    ~TMMHiTimer() override;
    TMMHiTimer(const TMMHiTimer&) = delete;
    TMMHiTimer& operator=(const TMMHiTimer&) = delete;

    TMMCBMode CallBackMode() const { return mode_; }
    // cmCallback (ticks at interrupt time) is refused with a message.
    void SetCallBackMode(TMMCBMode mode);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    std::int32_t Interval() const { return interval_; }
    void SetInterval(std::int32_t ms);
    TThreadPriority Priority() const { return priority_; }
    void SetPriority(TThreadPriority p);
    bool GetSynchronize() const { return synchronize_; }
    void SetSynchronize(bool v);
    // Whether stopping waits for the timer thread to end. Without it the thread
    // is joined later (at the next change or at destruction): no timer thread
    // outlives its timer, unless the timer is destroyed from its own OnTimer.
    bool WaitForTerminate() const { return waitForTerminate_; }
    void SetWaitForTerminate(bool v) { waitForTerminate_ = v; }
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

    // Ticks in window mode that are posted but not yet handled.
    int PendingTicks() const { return pending_; }
    // Whether a timer runs, and how often it has ticked since it started.
    bool Active() const { return ticker_ != nullptr; }
    std::uint64_t TickCount() const;

private:
    struct ThreadState;
    struct Ticker;
    void Reapply();
    void StartTimerThread();
    void StartTicker();
    void StopTimerThread(bool forceWait);
    static bool InItsOwnEvent(const ThreadState& t);
    static void JoinTimerThread(ThreadState& t);
    // Joins stopped timer threads: those that have ended, or with `all` every
    // one that is not running the event that called this.
    void JoinRetired(bool all);
    void StopTicker();
    static void SignalTick(ThreadState& t);
    void PostTick(std::uint64_t id);
    void FireOnMainThread(std::uint64_t id);

    TMMCBMode mode_ = cmWindow;
    std::atomic<bool> enabled_{true};
    std::int32_t interval_ = 1000;
    TThreadPriority priority_ = tpNormal;
    bool synchronize_ = true;
    bool waitForTerminate_ = false;
    TNotifyEvent onTimer_;
    bool destroying_ = false;

    std::shared_ptr<Ticker> ticker_;
    std::shared_ptr<ThreadState> thread_;
    std::vector<std::shared_ptr<ThreadState>> retired_;  // stopped, not yet joined
    std::atomic<int> pending_{0};
    std::atomic<std::uint64_t> timerId_{0};
    std::shared_ptr<TMMHiTimer*> alive_;
};

}  // namespace vac
