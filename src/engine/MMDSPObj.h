#pragma once
// The component chain: elements linked upstream (Input) and downstream
// (Output), a wave format travelling downstream, buffers filled from upstream
// and delivered downstream, and the sound components that drive a chain.
#include <cstdint>
#include <thread>

#include "engine/MMObj.h"
#include "platform/WaveFormat.h"

namespace vac {

struct TMMLoopRec {
    std::int32_t dwLoop;        // looping enabled
    std::int32_t dwLoopCnt;     // 0 = endless
    std::int32_t dwLoopTmpCnt;  // loops remaining
    std::uint32_t dwLooped;     // all ones when a loop restart happened in this buffer
};

// A buffer travelling along the chain; its data area follows it directly in
// the same allocation.
struct TMMBufferHeader {
    char* lpData;
    std::uint32_t dwBufferLength;   // capacity asked for; after a fill, the valid bytes
    std::uint32_t dwBytesRecorded;  // valid bytes written by the last fill
    std::uint32_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;
    TMMBufferHeader* lpNext;
    std::uint32_t reserved;
    std::uint32_t dwReserved[3];
    TMMLoopRec LoopRec;
};

class TMMDSPComponent : public TObject {
public:
    TMMDSPComponent();
    ~TMMDSPComponent() override;
    TMMDSPComponent(const TMMDSPComponent&) = delete;
    TMMDSPComponent& operator=(const TMMDSPComponent&) = delete;

    // Which links a class offers: a sink offers only Input.
    virtual bool PublishesInput() const { return true; }
    virtual bool PublishesOutput() const { return true; }
    // Sound components drive a chain (the pump); walks stop at them.
    virtual bool IsSoundComponent() const { return false; }

    virtual void SyncFormat();
    TMMDSPComponent* Input() const { return input_; }
    TMMDSPComponent* Output() const { return output_; }
    virtual void SetInput(TMMDSPComponent* component);
    virtual void SetOutput(TMMDSPComponent* component);
    virtual void SetStreamFormat(const WAVEFORMATEX* format);
    const WAVEFORMATEX* StreamFormat() const { return format_.get(); }
    virtual std::int32_t BufferSize() const;
    virtual void SetBufferSize(std::int32_t size);
    virtual void InputFormatChanged(const WAVEFORMATEX* format);
    virtual void ChainOpen();
    virtual void ChainClose();
    virtual void ChainStart();
    virtual void ChainPause();
    virtual void ChainRestart();
    virtual void ChainStop();
    virtual void ChainReset();
    // The input ended: called once after the last buffer of a run, on the
    // thread that delivered it, before the stop. An element that holds
    // samples hands them on here and a sink may end its stream, so that work
    // is not left to the stop on the main thread. By default nothing.
    virtual void ChainEnd() {}
    virtual void DeliverBuffer(PWaveHdr lpWaveHdr);
    virtual void FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers);
    virtual void AttachInput(TMMDSPComponent* component) { input_ = component; }
    virtual void AttachOutput(TMMDSPComponent* component) { output_ = component; }
    virtual bool CanAcceptInput(const TMMDSPComponent* component) const;
    virtual bool CanAcceptOutput(const TMMDSPComponent* component) const;

    // Streaming from a stored form: between BeginLoading and Loaded no format
    // travels; Loaded pushes the stored format downstream.
    void BeginLoading() { loading_ = true; }
    virtual void Loaded();
    bool Loading() const { return loading_; }
    bool Destroying() const { return destroying_; }

    bool Opened() const { return opened_; }
    bool Started() const { return started_; }
    bool Paused() const { return paused_; }

    TMMBufferEvent OnBufferReady;
    TMMBufferLoadEvent OnBufferLoad;

protected:
    // Flags, for sound components whose own state maps onto them.
    void SetOpened(bool v) { opened_ = v; }
    void SetStarted(bool v) { started_ = v; }
    void SetPaused(bool v) { paused_ = v; }
    // Whether formats may travel now (not loading and not being destroyed).
    bool FormatsMayTravel() const { return !loading_ && !destroying_; }
    // For a Loaded override that pushes its format itself.
    void EndLoading() { loading_ = false; }
    // Derived destructors call this first, so the links are dropped while the
    // object is still whole.
    void BeginDestroy();

private:
    TMMDSPComponent* input_ = nullptr;
    TMMDSPComponent* output_ = nullptr;
    WaveFormatPtr format_;
    std::int32_t bufferSize_ = 2048;
    std::uint32_t effectiveSize_ = 2048;
    bool opened_ = false;
    bool started_ = false;
    bool paused_ = false;
    bool loading_ = false;
    bool destroying_ = false;
};

// A component that drives a whole chain: its open, start, stop and close
// walk the chain.
class TMMCustomSoundComponent : public TMMDSPComponent {
public:
    bool IsSoundComponent() const override { return true; }
    void ChainOpen() override { WalkOpen(); }
    void ChainClose() override { WalkClose(); }
    void ChainStart() override { WalkStart(); }
    void ChainPause() override { WalkPause(); }
    void ChainRestart() override { WalkRestart(); }
    void ChainStop() override { WalkStop(); }
    void ChainReset() override { WalkReset(); }

protected:
    void WalkOpen();
    void WalkClose();
    void WalkStart();
    void WalkPause();
    void WalkRestart();
    void WalkStop();
    void WalkReset();

private:
    enum class Op { Open, Close, Start, Pause, Restart, Stop, Reset };
    TMMDSPComponent* FirstElement();
    void Apply(TMMDSPComponent* c, Op op);
    void ApplyBase(Op op);
    void WalkForward(Op op);
    void WalkBackward(Op op);
};

class TMMTrigger;

// The base of the engine's worker threads. Code running on one of them can
// have a handler run on the main thread with RunInMainThread.
class TMMDSPThread {
public:
    explicit TMMDSPThread(TMMTrigger* trigger) : trigger_(trigger) {}
    virtual ~TMMDSPThread() = default;
    TMMTrigger* Trigger() const { return trigger_; }
    // Marks the calling thread as an engine worker thread (for RunInMainThread).
    static void RegisterCurrentThread(bool registered);
    static bool CurrentThreadIsDSPThread();

private:
    TMMTrigger* trigger_;
};

// Runs `handler(component)` on the main thread when called from an engine
// worker thread (waiting for it), otherwise directly.
void RunInMainThread(const TNotifyEvent& handler, TObject* component);

}  // namespace vac
