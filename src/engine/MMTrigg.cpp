#include "engine/MMTrigg.h"

#include <cstdlib>
#include <cstring>

#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "platform/StringTable.h"

namespace vac {

using namespace std::chrono_literals;

namespace {
const std::string kLfCr = "\n\r";
// How long Open waits for the new thread to report that it runs, before it gives up and raises.
constexpr auto kThreadTimeout = 5000ms;

// Rethrowing is how the type behind an exception_ptr is found, so the pointer must not be null.
std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}
// The trigger a weak reference names, or null once it is destroyed: a message
// that is running may hold the last strong copy of the reference.
TMMTrigger* Live(const std::weak_ptr<TMMTrigger*>& ref) {
    // Null comes back in two cases: the reference itself is gone, or it still exists but the
    // destructor has cleared the pointer in it.
    const auto p = ref.lock();
    return p ? *p : nullptr;
}
}  // namespace

// ---------------------------------------------------------------- TMMAllocator

void* TMMAllocator::Allocate(std::size_t size) {
    std::lock_guard lock(mutex_);
    Entry* chosen = nullptr;
    // An exact fit is looked for before a larger block. With free blocks of 4096 and 1024 bytes, a
    // request for 1024 takes the second and one for 2000 takes the first. A reused block keeps its
    // old contents; only a new one is zeroed.
    for (Entry& e : entries_)
        if (e.uses == 0 && e.size == size) {
            chosen = &e;
            break;
        }
    if (!chosen)
        for (Entry& e : entries_)
            if (e.uses == 0 && e.size >= size) {
                chosen = &e;
                break;
            }
    if (!chosen) {
        void* block = std::calloc(1, size);
        if (!block) return nullptr;
        // If the list cannot grow, the block would have no owner, so it is freed and the caller
        // sees the same null as when memory runs out.
        try {
            entries_.push_back({block, size, 0});
        } catch (...) {
            std::free(block);
            return nullptr;
        }
        chosen = &entries_.back();
    }
    ++chosen->uses;
    return chosen->block;
}

// The memory stays in the list for a later Allocate and only the caller's pointer is cleared. A
// null or unknown block matches no entry and changes no count.
void TMMAllocator::Release(void*& block) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_)
        if (e.block == block && e.uses > 0) {
            --e.uses;
            break;
        }
    block = nullptr;
}

// Blocks are freed even while in use, so whoever holds one must have released it first.
void TMMAllocator::FreeAll() {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) std::free(e.block);
    entries_.clear();
}

// ---------------------------------------------------------------- shared state

struct TMMTrigger::Shared {
    // The critical section: the byte total, the busy count and the stop marks.
    std::mutex cs;
    std::uint64_t bytesTotal = 0;
    // Cycles in progress: StopCompletion may finish a stop only when this is 0.
    int busy = 0;
    bool stopPending = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> runActive{false};  // Started, as the pump thread sees it

    // The go and terminate events and the pause, waited on together.
    std::mutex sigMutex;
    std::condition_variable sigCv;
    // A flag, not a count: signals that arrive together make one cycle.
    bool go = false;
    // Not cleared once set; the next Open makes a new Shared instead.
    bool terminate = false;
    bool paused = false;

    AutoResetEvent ack;
    std::atomic<bool> ended{false};  // the pump thread has left its loop
    std::mutex endMutex;
    std::condition_variable endCv;  // told when `ended` turns true

    // The flag changes under sigMutex, so a waiter cannot test it, miss the change and then sleep
    // through the notification.
    void Signal(bool Shared::*flag, bool value = true) {
        {
            std::lock_guard lock(sigMutex);
            this->*flag = value;
        }
        sigCv.notify_all();
    }
};

// ---------------------------------------------------------------- TMMTrigger

TMMTrigger::TMMTrigger() : alive_(std::make_shared<TMMTrigger*>(this)) {}

TMMTrigger::~TMMTrigger() {
    dying_ = true;
    // The pump runs this object's code and the chain's: it ends before anything
    // else goes. The cycle in progress delivers its buffer and fills no more.
    if (shared_) {
        {
            std::lock_guard lock(shared_->cs);
            if (shared_->busy != 0) shared_->stopPending = true;
        }
        shared_->stopping = true;
    }
    // Once the thread has been joined no cycle is busy, so the stop inside the Close below cannot
    // be put off.
    EndThread();
    Close();
    *alive_ = nullptr;
    // Stop and error messages still queued find no trigger from here on.
    alive_.reset();
    BeginDestroy();
    pool_.FreeAll();
}

void TMMTrigger::RaiseTriggerError(const std::string& message) {
    FireError();
    throw EMMTriggerError(message);
}

void TMMTrigger::FireError() {
    if (OnError) OnError(this);
}

// The first message is the one kept until the next Open clears it; later ones are still shown.
void TMMTrigger::ReportError(const std::string& message) {
    if (lastError_.empty()) lastError_ = message;
    if (ShowErrors) ShowMessage(MessageKind::Error, message);
}

void TMMTrigger::SetBufferSize(std::int32_t size) {
    // Setting the present size again is accepted even while open. Otherwise the trigger must be
    // closed, which also means its buffer is back in the pool and can be freed; sizes below 32 are
    // raised to 32.
    if (size == BufferSize()) return;
    if (Opened()) RaiseTriggerError(LoadResString(28060));
    pool_.FreeAll();
    TMMDSPComponent::SetBufferSize(std::max(size, 32));
}

void TMMTrigger::SetStreamFormat(const WAVEFORMATEX* format) {
    Close();
    TMMDSPComponent::SetStreamFormat(format);
}

std::uint64_t TMMTrigger::BytesDelivered() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->cs);
    return shared_->bytesTotal;
}

std::uint32_t TMMTrigger::Fill() {
    moreBuffers_ = false;
    // The full length is restored each time because the previous fill cut it to what was recorded.
    // With a buffer size of 4096 and 1000 bytes recorded, the length becomes 1000, and the next
    // fill offers 4096 again.
    buffer_->dwBufferLength = static_cast<std::uint32_t>(BufferSize());
    buffer_->dwBytesRecorded = 0;
    buffer_->LoopRec.dwLoop = 0;
    TMMDSPComponent::FillBuffer(buffer_, moreBuffers_);
    if (buffer_->dwBytesRecorded > buffer_->dwBufferLength) buffer_->dwBytesRecorded = buffer_->dwBufferLength;
    buffer_->dwBufferLength = buffer_->dwBytesRecorded;
    // An empty buffer ends the run whatever the source said about more to come.
    if (buffer_->dwBytesRecorded == 0) moreBuffers_ = false;
    return buffer_->dwBytesRecorded;
}

void TMMTrigger::Open() {
    if (!StreamFormat()) RaiseTriggerError("TriggerOpen:" + kLfCr + LoadResString(28089));
    if (Opened()) Close();
    // Close may have been put off by a busy cycle, or this call may come from inside a close or
    // the destructor. Nothing is opened then, and callers test Opened() again.
    if (Opened() || closing_ || dying_) return;
    try {
        closing_ = false;
        closePending_ = false;
        lastError_.clear();
        WalkOpen();

        shared_ = std::make_shared<Shared>();
        try {
            // The thread holds its own reference to the shared state.
            thread_ = std::thread([this, shared = shared_] { PumpThread(shared); });
        } catch (...) {
            RaiseTriggerError("Trigger:" + kLfCr + LoadResString(28088));
        }
        if (!shared_->ack.WaitFor(kThreadTimeout)) RaiseTriggerError("Trigger:" + kLfCr + LoadResString(28088));

        const std::size_t size = static_cast<std::size_t>(BufferSize());
        if (!buffer_) {
            // Header and samples are one block, with lpData pointing just past the header. Only
            // the header is cleared below.
            buffer_ = static_cast<PWaveHdr>(pool_.Allocate(sizeof(TMMBufferHeader) + size));
            if (!buffer_) RaiseTriggerError(LoadResString(28064));
        }
        std::memset(buffer_, 0, sizeof(TMMBufferHeader));
        buffer_->lpData = reinterpret_cast<char*>(buffer_ + 1);
        buffer_->dwBufferLength = static_cast<std::uint32_t>(size);

        SetOpened(true);
        SetStarted(false);
        SetPaused(false);
        if (OnOpen) OnOpen(this);
    } catch (...) {
        FireError();
        // Close returns at once on a trigger that is not open, so it is marked open here to have
        // the chain, thread and buffer undone.
        SetOpened(true);
        Close();
        SetOpened(false);
        SetStarted(false);
        SetPaused(false);
        throw;
    }
}

void TMMTrigger::Start() {
    try {
        if (!Opened()) Open();
        if (!Opened() || Started()) return;
        {
            std::lock_guard lock(shared_->cs);
            shared_->busy = 0;
            shared_->stopPending = false;
            shared_->bytesTotal = 0;
        }
        shared_->stopping = false;
        WalkStart();
        moreBuffers_ = true;
        SetStarted(true);
        // A new number makes stop messages left over from an earlier run recognisable.
        ++run_;
        shared_->runActive = true;
        // Filling here lets a source without data fail the Start call itself instead of the pump.
        if (Fill() > 0 && OnBufferFilled) OnBufferFilled(this, buffer_);
        if (buffer_->dwBytesRecorded != 0) {
            if (!Paused()) shared_->Signal(&Shared::go);
            if (OnStart) OnStart(this);
        } else {
            shared_->runActive = false;
            WalkStop();
            try {
                RaiseTriggerError("TriggerStart:" + kLfCr + LoadResString(28080));
            } catch (...) {
                Close();
                throw;
            }
        }
    } catch (...) {
        FireError();
        Close();
        SetOpened(false);
        SetStarted(false);
        SetPaused(false);
        throw;
    }
}

void TMMTrigger::PumpCycle() {
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.cs);
        if (!s.runActive || s.stopping) return;
        ++s.busy;
    }
    // An end that failed posts no stop: the error's own close (posted by the
    // pump thread) stops the chain, and the error is known before OnStop runs.
    bool endFailed = false;
    auto finish = [&](bool raised = false) {
        bool post = false;
        {
            std::lock_guard lock(s.cs);
            if (--s.busy == 0 && (s.stopPending || !moreBuffers_)) {
                s.stopping = true;
                post = !(raised && endFailed);
            }
        }
        if (post) PostStop();
    };
    auto stopPending = [&] {
        std::lock_guard lock(s.cs);
        return s.stopPending;
    };
    try {
        {
            std::lock_guard lock(s.cs);
            s.bytesTotal += buffer_->dwBufferLength;
        }
        Deliver();
        bool ended = !moreBuffers_;  // the start's fill was the last
        if (moreBuffers_ && !stopPending()) {
            if (Fill() == 0) RaiseTriggerError(LoadResString(28081));
            if (!stopPending()) {
                if (OnBufferFilled) OnBufferFilled(this, buffer_);
                if (!moreBuffers_) {
                    Deliver();
                    ended = true;
                }
            }
        }
        // The tails (a resampler's, an encoder's last frames) are worked off
        // here, on this track's own thread, not by the stop on the main one.
        if (ended && !stopPending()) {
            endFailed = true;
            for (TMMDSPComponent* c = Output(); c && !c->IsSoundComponent(); c = c->Output()) c->ChainEnd();
            endFailed = false;
        }
    } catch (...) {
        bool handled = false;
        try {
            FireError();
            if (OnErrorEx) OnErrorEx(this, handled);
        } catch (...) {
        }
        finish(!handled);
        if (!handled) throw;
        return;
    }
    finish();
}

void TMMTrigger::PumpThread(std::shared_ptr<Shared> shared) {
    TMMDSPThread::RegisterCurrentThread(true);
    Shared& s = *shared;
    s.ack.Set();
    std::exception_ptr error;
    for (;;) {
        {
            std::unique_lock lock(s.sigMutex);
            s.sigCv.wait(lock, [&] { return s.go || s.terminate; });
            if (s.terminate) break;
            s.go = false;
            s.sigCv.wait(lock, [&] { return !s.paused || s.terminate; });
            if (s.terminate) break;
        }
        if (!s.stopping) {
            try {
                PumpCycle();
            } catch (...) {
                error = std::current_exception();
                break;
            }
        }
        if (!s.stopping) {
            if (const int ms = interval_; ms > 0) {
                std::unique_lock lock(s.sigMutex);
                s.sigCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.terminate; });
            } else {
                std::this_thread::yield();
            }
        }
        if (!s.stopping) s.Signal(&Shared::go);
    }
    if (error) {
        // The error is shown and the trigger closed on the main thread, where
        // every other close happens.
        std::weak_ptr<TMMTrigger*> alive = alive_;
        Post([alive, error] {
            TMMTrigger* self = Live(alive);
            if (!self) {
                ShowMessage(MessageKind::Error, MessageOf(error));
                return;
            }
            self->ReportError(MessageOf(error));
            if (self->Opened()) self->Close();
        });
    }
    {
        std::lock_guard lock(s.endMutex);
        s.ended = true;
    }
    s.endCv.notify_all();
    WakeWaiting();  // a close serving the main thread's queue meanwhile goes on at once
}

void TMMTrigger::PostStop() {
    std::weak_ptr<TMMTrigger*> alive = alive_;
    const std::uint64_t run = run_;
    Post([alive, run] {
        if (TMMTrigger* self = Live(alive)) self->HandleStopMessage(run);
    });
}

void TMMTrigger::HandleStopMessage(std::uint64_t run) {
    // A message posted by run 3 that arrives during run 4 must not stop run 4.
    if (run != run_) return;
    try {
        Stop();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Stored before Close so that an OnClose handler can read it.
        lastError_ = MessageOf(error);
        Close();
        ReportError(MessageOf(error));
    }
}

void TMMTrigger::Stop() {
    if (!Started() && !Paused()) return;
    try {
        shared_->stopping = true;
        // This may only mark the stop as pending, in which case Stop returns with the trigger
        // still started.
        StopCompletion();
    } catch (...) {
        FireError();
        Close();
        throw;
    }
}

void TMMTrigger::StopCompletion() {
    if (!Started() && !Paused()) return;
    {
        std::lock_guard lock(shared_->cs);
        if (shared_->busy != 0) {
            // The cycle in progress posts the stop again when it ends.
            shared_->stopPending = true;
            return;
        }
        shared_->stopPending = false;
    }
    SetStarted(false);
    SetPaused(false);
    shared_->runActive = false;
    // A pump held by a pause wakes, finds stopping set, skips its cycle and waits for the next go.
    shared_->Signal(&Shared::paused, false);
    WalkStop();
    // The handler may close the trigger, and an OnClose then destroy it.
    const std::weak_ptr<TMMTrigger*> alive = alive_;
    if (const TNotifyEvent onStop = OnStop) onStop(this);
    if (!Live(alive)) return;
    // Resumes a Close that had met a busy cycle.
    if (closePending_) Close();
}

void TMMTrigger::Close() {
    // A nested call during a close is ignored, unless that close is pending and this call is the
    // one that completes it.
    if (!Opened() || (closing_ && !closePending_)) return;
    closing_ = true;
    const std::weak_ptr<TMMTrigger*> alive = alive_;
    const bool show = ShowErrors;
    // Reported on this object while it lives; a handler may have destroyed it.
    auto report = [&](const std::exception_ptr& e) {
        if (TMMTrigger* self = Live(alive))
            self->ReportError(MessageOf(e));
        else if (show)
            ShowMessage(MessageKind::Error, MessageOf(e));
    };
    // An element that fails while the chain stops or closes must not keep the
    // trigger open: the chain still closes, OnClose still fires (a batch waits
    // for it), and the error is shown.
    std::exception_ptr error;
    try {
        if (Started() || Paused()) Stop();
    } catch (...) {
        error = std::current_exception();
    }
    if (!Live(alive) || !Opened()) {
        // An OnStop handler's Close finished the job (a pending close resumes
        // there), and its OnClose may have destroyed the trigger.
        if (error) report(error);
        return;
    }
    if (shared_) {
        std::lock_guard lock(shared_->cs);
        if (shared_->stopPending) {
            // closing_ stays set as well. The busy cycle posts the stop when it ends, and
            // StopCompletion then calls Close again.
            closePending_ = true;
            return;
        }
    }
    closePending_ = false;
    SetOpened(false);
    SetStarted(false);
    SetPaused(false);
    try {
        WalkClose();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // The pump uses the buffer, so its thread ends before the buffer is released.
    EndThread();
    void* block = buffer_;
    pool_.Release(block);
    buffer_ = nullptr;
    // Cleared before OnClose, so the handler can open the trigger again.
    closing_ = false;
    // OnClose may ask what went wrong.
    if (error && lastError_.empty()) lastError_ = MessageOf(error);
    try {
        // A copy: the handler may destroy the trigger (and this member with it).
        if (const TNotifyEvent onClose = OnClose) onClose(this);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    if (error) report(error);
}

void TMMTrigger::EndThread() {
    if (!thread_.joinable()) return;
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.sigMutex);
        s.terminate = true;
        s.paused = false;
    }
    s.sigCv.notify_all();
    {
        // An idle pump thread ends at once: told, not polled, as the batch
        // ends a chain per track.
        std::unique_lock lock(s.endMutex);
        s.endCv.wait_for(lock, std::chrono::milliseconds(1), [&s] { return s.ended.load(); });
    }
    // A cycle always ends, but one may wait for the main thread (an element's
    // event run there): if this is the main thread, it serves that wait.
    WaitServingSynchronize([&s] { return s.ended.load(); });
    thread_.join();
}

void TMMTrigger::Pause() {
    try {
        if (!Opened()) Open();
        if (!Opened() || Paused()) return;
        // Before a start there is no cycle to hold: Start sees Paused() and withholds the first
        // go, which Restart then gives.
        if (Started()) shared_->Signal(&Shared::paused);
        WalkPause();
        SetPaused(true);
        if (OnPause) OnPause(this);
    } catch (...) {
        FireError();
        Close();
        throw;
    }
}

void TMMTrigger::Restart() {
    if (!Started() || !Paused()) return;
    try {
        {
            std::lock_guard lock(shared_->sigMutex);
            shared_->paused = false;
            shared_->go = true;  // a run started while paused has not had its first signal yet
        }
        shared_->sigCv.notify_all();
        SetPaused(false);
        WalkRestart();
        if (OnRestart) OnRestart(this);
    } catch (...) {
        FireError();
        Close();
        throw;
    }
}

}  // namespace vac
