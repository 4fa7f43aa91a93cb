#pragma once
// The pump: drives a chain, pulling buffers from upstream and pushing them
// downstream on a worker thread, and hands the end of a run back to the main
// thread through the main-thread queue.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/MMDSPObj.h"
#include "platform/Event.h"

namespace vac {

class EMMTriggerError : public Exception {
public:
    using Exception::Exception;
};

// A pool of zero-filled blocks that are kept across runs.
class TMMAllocator {
public:
    TMMAllocator() = default;
    ~TMMAllocator() { FreeAll(); }
    TMMAllocator(const TMMAllocator&) = delete;
    TMMAllocator& operator=(const TMMAllocator&) = delete;

    // A block of at least `size` bytes (zero-filled when new), or null.
    void* Allocate(std::size_t size);
    // Gives the block back to the pool and clears the caller's reference.
    void Release(void*& block);
    void FreeAll();

private:
    struct Entry {
        void* block;
        std::size_t size;
        int uses;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Lifetime: the elements a trigger drives belong to its owner, who destroys (or
// closes) the trigger before them. The destructor first ends the pump thread
// (the cycle in progress finishes its delivery; a cycle waiting for the main
// thread is served when the destructor runs there), then closes the chain,
// firing OnStop and OnClose as Close does; a handler cannot reopen it then.
// Destroy it on the main thread, like every other call: from an OnClose
// handler too, but not from a handler running on the pump thread. Stop
// messages it posted and that arrive after it is gone are dropped.
class TMMTrigger : public TMMCustomSoundComponent {
public:
    TMMTrigger();
    ~TMMTrigger() override;

    // Values below 32 are raised to 32; a new value while open is an error.
    void SetBufferSize(std::int32_t size) override;
    std::int32_t Interval() const { return interval_; }
    void SetInterval(std::int32_t ms) { interval_ = std::max(ms, 0); }

    virtual void RaiseTriggerError(const std::string& message);
    virtual void Open();
    virtual void Close();
    virtual void Start();
    virtual void Pause();
    virtual void Restart();
    virtual void Stop();

    void ChainOpen() override { Open(); }
    void ChainClose() override { Close(); }
    void ChainStart() override { Start(); }
    void ChainPause() override { Pause(); }
    void ChainRestart() override { Restart(); }
    void ChainStop() override { Stop(); }
    void SetStreamFormat(const WAVEFORMATEX* format) override;
    // Deliveries from upstream are dropped: the trigger delivers its own buffer.
    void DeliverBuffer(PWaveHdr) override {}

    // Bytes delivered in the current run.
    std::uint64_t BytesDelivered() const;

    // An error that ended a run, closed or stopped the chain is shown through
    // the message hook; an owner that reports errors itself turns that off and
    // reads the last one (kept until the next Open).
    bool ShowErrors = true;
    const std::string& LastError() const { return lastError_; }

    TNotifyEvent OnError, OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose;
    TMMErrorEvent OnErrorEx;
    TMMBufferEvent OnBufferFilled;

private:
    struct Shared;
    std::uint32_t Fill();
    void PumpCycle();
    void PumpThread(std::shared_ptr<Shared> shared);
    void StopCompletion();
    void EndThread();
    void PostStop();
    void HandleStopMessage(std::uint64_t run);
    void FireError();
    void ReportError(const std::string& message);
    void Deliver() { TMMDSPComponent::DeliverBuffer(buffer_); }

    std::atomic<std::int32_t> interval_{0};
    PWaveHdr buffer_ = nullptr;
    bool moreBuffers_ = false;
    bool closing_ = false;
    bool closePending_ = false;
    bool dying_ = false;  // the destructor runs: nothing opens again
    TMMAllocator pool_;
    std::shared_ptr<Shared> shared_;  // state the pump thread and posted messages share
    std::thread thread_;
    std::shared_ptr<TMMTrigger*> alive_;  // posted stop messages check it
    std::uint64_t run_ = 0;               // a stop posted for an earlier run is ignored
    std::string lastError_;
};

}  // namespace vac
