#include "engine/MMHTimer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Event.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "platform/StringTable.h"

namespace vac {

using namespace std::chrono_literals;

namespace {

constexpr int kMaxPendingTicks = 10;

// Best effort: raising a thread's priority needs rights a user rarely has.
void ApplyPriority(pid_t tid, TThreadPriority p) {
    static const int niceness[] = {19, 10, 5, 0, -5, -10, -20};
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceness[p]);
}

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

}  // namespace

// The periodic tick source.
struct TMMHiTimer::Ticker {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::atomic<std::uint64_t> ticks{0};
    std::thread thread;

    // The ticker thread: every `period` a tick to the timer thread, or
    // without one a tick posted to the main thread.
    void Run(std::chrono::milliseconds period, const std::weak_ptr<TMMHiTimer*>& alive,
             const std::shared_ptr<ThreadState>& timerThread, std::uint64_t id);
};

// The timer thread of thread mode; shared with the thread, which touches
// nothing else once its OnTimer has returned.
struct TMMHiTimer::ThreadState {
    std::mutex mutex;
    std::condition_variable cv;
    bool tick = false;
    bool stop = false;
    std::atomic<bool> inSynchronize{false};
    std::atomic<bool> ended{false};
    std::atomic<pid_t> tid{0};
    std::thread::id threadId;
    AutoResetEvent ack;
    std::thread thread;
    TNotifyEvent handler;
    bool synchronize = true;

    // The timer thread: OnTimer once for each tick until it is stopped.
    void Run(TThreadPriority priority, const std::weak_ptr<TMMHiTimer*>& alive);
    // One tick's OnTimer: on the main thread (Synchronize) or on this thread.
    // An error in it is shown on the main thread, where message hooks run.
    void Fire(const std::weak_ptr<TMMHiTimer*>& alive);
};

void TMMHiTimer::ThreadState::Run(TThreadPriority priority, const std::weak_ptr<TMMHiTimer*>& alive) {
    tid = CurrentTid();
    ApplyPriority(tid, priority);
    ack.Set();
    for (;;) {
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return tick || stop; });
            if (stop) break;
            tick = false;
        }
        Fire(alive);
    }
    ended = true;
}

void TMMHiTimer::ThreadState::Fire(const std::weak_ptr<TMMHiTimer*>& alive) {
    try {
        if (synchronize) {
            Synchronize([&] {
                auto self = alive.lock();
                bool stopped;
                {
                    std::lock_guard lock(mutex);
                    stopped = stop;
                }
                if (!self || stopped || !(*self)->Enabled()) return;
                inSynchronize = true;
                try {
                    handler(*self);
                } catch (...) {
                    inSynchronize = false;
                    throw;
                }
                inSynchronize = false;
            });
        } else if (auto self = alive.lock(); self && (*self)->Enabled()) {
            handler(*self);
        }
    } catch (const std::exception& e) {
        Post([text = std::string(e.what())] { ShowMessage(MessageKind::Error, text); });
    } catch (...) {
        Post([] { ShowMessage(MessageKind::Error, "Unknown error"); });
    }
}

void TMMHiTimer::Ticker::Run(std::chrono::milliseconds period, const std::weak_ptr<TMMHiTimer*>& alive,
                             const std::shared_ptr<ThreadState>& timerThread, std::uint64_t id) {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mutex);
    for (;;) {
        if (cv.wait_until(lock, next, [&] { return stop; })) break;
        lock.unlock();
        ++ticks;
        if (timerThread)
            SignalTick(*timerThread);
        else if (auto self = alive.lock())
            (*self)->PostTick(id);
        lock.lock();
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + period;  // do not catch up on missed ticks in a burst
    }
}

TMMHiTimer::TMMHiTimer() : alive_(std::make_shared<TMMHiTimer*>(this)) {}

TMMHiTimer::~TMMHiTimer() {
    destroying_ = true;
    onTimer_ = nullptr;
    enabled_ = false;
    Reapply();
    JoinRetired(true);
    // What is left is a thread whose OnTimer is destroying this timer right now:
    // it cannot be waited for from inside that event, and it ends as soon as the
    // event returns, touching only its own shared state.
    for (auto& t : retired_) t->thread.detach();
    *alive_ = nullptr;  // for a posted tick that is running and holds the reference
    alive_.reset();
}

void TMMHiTimer::SetCallBackMode(TMMCBMode mode) {
    if (mode == mode_) return;
    if (mode == cmCallback) {
        ShowMessage(MessageKind::Warning,
                    "The timer cannot call its event at interrupt time on this system; it keeps the mode it had.");
        return;
    }
    mode_ = mode;
    Reapply();
}

void TMMHiTimer::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    Reapply();
}

void TMMHiTimer::SetInterval(std::int32_t ms) {
    if (ms == interval_) return;
    interval_ = ms;
    Reapply();
}

void TMMHiTimer::SetPriority(TThreadPriority p) {
    if (p == priority_) return;
    priority_ = p;
    if (thread_ && thread_->tid) ApplyPriority(thread_->tid, p);
}

void TMMHiTimer::SetSynchronize(bool v) {
    if (v == synchronize_) return;
    synchronize_ = v;
    Reapply();
}

void TMMHiTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    Reapply();
}

bool TMMHiTimer::InItsOwnEvent(const ThreadState& t) {
    // Its own thread runs this code, or its OnTimer runs here through
    // Synchronize while the thread waits for it to return.
    return std::this_thread::get_id() == t.threadId || (t.inSynchronize && IsMainThread());
}

void TMMHiTimer::JoinTimerThread(ThreadState& t) {
    // The thread may be waiting in Synchronize for the main thread.
    WaitServingSynchronize([&t] { return t.ended.load(); });
    t.thread.join();
}

void TMMHiTimer::StopTimerThread(bool forceWait) {
    std::shared_ptr<ThreadState> t = std::move(thread_);
    if (!t) return;
    {
        std::lock_guard lock(t->mutex);
        t->stop = true;
    }
    t->cv.notify_all();
    if ((waitForTerminate_ || forceWait) && !InItsOwnEvent(*t))
        JoinTimerThread(*t);
    else
        retired_.push_back(std::move(t));  // joined by a later re-apply or the destructor
}

void TMMHiTimer::JoinRetired(bool all) {
    std::vector<std::shared_ptr<ThreadState>> joining;
    for (auto& t : std::exchange(retired_, {})) {
        if (InItsOwnEvent(*t) || (!all && !t->ended))
            retired_.push_back(std::move(t));
        else
            joining.push_back(std::move(t));
    }
    for (auto& t : joining) JoinTimerThread(*t);
}

void TMMHiTimer::StopTicker() {
    std::shared_ptr<Ticker> tk = std::move(ticker_);
    if (!tk) return;
    {
        std::lock_guard lock(tk->mutex);
        tk->stop = true;
    }
    tk->cv.notify_all();
    tk->thread.join();  // the ticker never waits for anyone, so this is quick
}

void TMMHiTimer::Reapply() {
    // The ticker goes first: once it is joined nothing else touches the timer thread.
    StopTicker();
    StopTimerThread(destroying_);
    JoinRetired(false);
    ++timerId_;  // ticks posted for the old timer are dropped
    pending_ = 0;
    if (interval_ == 0 || !enabled_ || !onTimer_) return;
    if (mode_ == cmThread) StartTimerThread();
    StartTicker();
}

void TMMHiTimer::StartTimerThread() {
    auto t = std::make_shared<ThreadState>();
    t->handler = onTimer_;
    t->synchronize = synchronize_;
    const TThreadPriority priority = priority_;
    std::weak_ptr<TMMHiTimer*> alive = alive_;
    try {
        t->thread = std::thread([t, priority, alive] { t->Run(priority, alive); });
    } catch (...) {
        throw EMMHiTimerError("HiTimer:\n\r" + LoadResString(28088));
    }
    t->threadId = t->thread.get_id();
    thread_ = t;
    if (!t->ack.WaitFor(5000ms)) {
        StopTimerThread(false);
        throw EMMHiTimerError("HiTimer:\n\r" + LoadResString(28088));
    }
}

void TMMHiTimer::StartTicker() {
    auto tk = std::make_shared<Ticker>();
    const auto period = std::chrono::milliseconds(interval_);
    std::weak_ptr<TMMHiTimer*> alive = alive_;
    std::shared_ptr<ThreadState> timerThread = thread_;
    const std::uint64_t id = timerId_;
    ticker_ = tk;  // before the first tick can reach a handler that looks at it
    try {
        // Held until the thread object is stored: a handler that stops the
        // timer from another thread takes this lock before it joins.
        std::lock_guard hold(tk->mutex);
        tk->thread = std::thread([tk, period, alive, timerThread, id] { tk->Run(period, alive, timerThread, id); });
    } catch (...) {
        ticker_.reset();
        StopTimerThread(false);
        throw EOutOfResources("Not enough timers available");
    }
}

std::uint64_t TMMHiTimer::TickCount() const { return ticker_ ? ticker_->ticks.load() : 0; }

void TMMHiTimer::SignalTick(ThreadState& t) {
    {
        std::lock_guard lock(t.mutex);
        t.tick = true;  // ticks that arrive while OnTimer runs collapse into one
    }
    t.cv.notify_all();
}

void TMMHiTimer::PostTick(std::uint64_t id) {
    // At most ten ticks wait for the main thread.
    int pending = pending_.load();
    do {
        if (pending >= kMaxPendingTicks) return;
    } while (!pending_.compare_exchange_weak(pending, pending + 1));
    std::weak_ptr<TMMHiTimer*> alive = alive_;
    Post([alive, id] {
        if (auto self = alive.lock(); self && *self) (*self)->FireOnMainThread(id);
    });
}

void TMMHiTimer::FireOnMainThread(std::uint64_t id) {
    if (id != timerId_) return;
    // OnTimer may destroy the timer: a copy of the handler runs, and the count
    // is only touched while the timer is there.
    const std::weak_ptr<TMMHiTimer*> alive = alive_;
    auto handled = [&] {
        if (auto self = alive.lock(); self && *self && id == timerId_) --pending_;
    };
    try {
        if (const TNotifyEvent onTimer = onTimer_; onTimer && enabled_) onTimer(this);
    } catch (...) {
        handled();
        throw;
    }
    handled();
}

}  // namespace vac
