/*
 * Links processing elements into a chain and carries formats, buffers and control calls along it.
 * Linking two elements stops the chain, sets both ends of the link and then sends the upstream
 * format down, where by default each element stores its own copy and passes it on. Buffers go
 * downstream on delivery and are requested upstream on filling. A sound component turns one open,
 * start, stop or close on itself into a walk over its neighbours, changing its own flags last. A
 * thread flag decides whether a handler must move to the main thread.
 */
#include "engine/MMDSPObj.h"

#include "platform/MainQueue.h"
#include "platform/StringTable.h"

namespace vac {

TMMDSPComponent::TMMDSPComponent() = default;

// A derived destructor may already have run BeginDestroy, and the flag keeps it from running
// twice.
TMMDSPComponent::~TMMDSPComponent() {
    if (!destroying_) BeginDestroy();
}

void TMMDSPComponent::BeginDestroy() {
    // Set first, so that clearing the links and the format below no longer pushes formats
    // downstream from here.
    destroying_ = true;
    SetInput(nullptr);
    SetOutput(nullptr);
    SetStreamFormat(nullptr);
}

void TMMDSPComponent::SyncFormat() {
    if (!FormatsMayTravel()) return;
    // With an input, its format enters here and by default travels on to the output; a chain head
    // sends its own format instead.
    if (input_)
        InputFormatChanged(input_->StreamFormat());
    else if (output_)
        output_->InputFormatChanged(StreamFormat());
}

void TMMDSPComponent::SetInput(TMMDSPComponent* component) {
    // Null skips the publishing and acceptance checks, so a link can always be dropped.
    if (component == input_ || (component && !PublishesInput())) return;
    if (component && !CanAcceptInput(component)) return;
    // Stops while the old links still exist, because a sound component's ChainStop walks them.
    ChainStop();
    if (TMMDSPComponent* old = input_) {
        if (old->output_ == this) old->AttachOutput(nullptr);
        AttachInput(nullptr);
        InputFormatChanged(nullptr);
    }
    if (!component) return;
    // An element has one output, so the component's former consumer loses its input before the new
    // link is made.
    if (TMMDSPComponent* former = component->output_; former && former->input_ == component)
        former->AttachInput(nullptr);
    AttachInput(component);
    component->AttachOutput(this);
    SyncFormat();
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* component) {
    if (component == output_ || (component && !PublishesOutput())) return;
    if (component && !CanAcceptOutput(component)) return;
    ChainStop();
    if (TMMDSPComponent* old = output_) {
        if (old->input_ == this) old->AttachInput(nullptr);
        // The old consumer has lost its source, so it is told that there is no format any more.
        old->InputFormatChanged(nullptr);
        AttachOutput(nullptr);
    }
    if (!component) return;
    if (TMMDSPComponent* former = component->input_; former && former->output_ == component)
        former->AttachOutput(nullptr);
    AttachOutput(component);
    component->AttachInput(this);
    SyncFormat();
}

void TMMDSPComponent::SetStreamFormat(const WAVEFORMATEX* format) {
    // Compares pointers, not contents: passing back the stored format skips the stop and the copy
    // but still sends it downstream.
    if (format != format_.get()) {
        if (started_) ChainStop();
        // Copied before the old format is released, so a failing copy leaves the old one in place.
        WaveFormatPtr copy = CopyWaveFormat(format);
        format_ = std::move(copy);
    }
    if (FormatsMayTravel() && output_) output_->InputFormatChanged(StreamFormat());
}

std::int32_t TMMDSPComponent::BufferSize() const {
    return opened_ ? static_cast<std::int32_t>(effectiveSize_) : bufferSize_;
}

void TMMDSPComponent::SetBufferSize(std::int32_t size) {
    // Compares with the requested size, not the rounded one; while open, BufferSize keeps giving
    // the rounded size until the next ChainOpen.
    if (size == bufferSize_) return;
    if (started_) ChainStop();
    bufferSize_ = size;
}

void TMMDSPComponent::InputFormatChanged(const WAVEFORMATEX* format) { SetStreamFormat(format); }

void TMMDSPComponent::ChainOpen() {
    if (opened_) return;
    if (const WAVEFORMATEX* f = StreamFormat()) {
        // A zero block size would divide by zero in the rounding below.
        if (f->nBlockAlign == 0) throw EMMDSPError(LoadResString(28089));
        const std::uint32_t align = f->nBlockAlign;
        const std::uint32_t asked = bufferSize_ > 0 ? static_cast<std::uint32_t>(bufferSize_) : 0;
        // Rounds down to whole sample blocks, with one block as the minimum: 2048 asked at align 6
        // gives 341 * 6 = 2046, and 3 asked at align 4 gives 4.
        effectiveSize_ = std::max(asked / align * align, align);
    } else {
        effectiveSize_ = static_cast<std::uint32_t>(bufferSize_);
    }
    opened_ = true;
    started_ = false;
    paused_ = false;
}

void TMMDSPComponent::ChainClose() { opened_ = false; }

void TMMDSPComponent::ChainStart() {
    if (opened_ && !started_) started_ = true;
}

void TMMDSPComponent::ChainPause() { paused_ = true; }

void TMMDSPComponent::ChainRestart() { paused_ = false; }

void TMMDSPComponent::ChainStop() {
    if (started_) {
        started_ = false;
        paused_ = false;
    }
}

void TMMDSPComponent::ChainReset() {}

void TMMDSPComponent::DeliverBuffer(PWaveHdr lpWaveHdr) {
    // The handler sees the buffer before the elements downstream do.
    if (OnBufferReady) OnBufferReady(this, lpWaveHdr);
    if (output_) output_->DeliverBuffer(lpWaveHdr);
}

void TMMDSPComponent::FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) {
    if (OnBufferLoad) OnBufferLoad(this, lpWaveHdr, moreBuffers);
    if (input_) input_->FillBuffer(lpWaveHdr, moreBuffers);
}

bool TMMDSPComponent::CanAcceptInput(const TMMDSPComponent* component) const {
    if (!component || component == this || !component->PublishesOutput()) return false;
    // Asks down the chain so that no loop can form: in A to B to C, offering C as input of A
    // reaches C, which finds itself and refuses.
    return output_ ? output_->CanAcceptInput(component) : true;
}

bool TMMDSPComponent::CanAcceptOutput(const TMMDSPComponent* component) const {
    if (!component || component == this || !component->PublishesInput()) return false;
    return input_ ? input_->CanAcceptOutput(component) : true;
}

void TMMDSPComponent::Loaded() {
    // Cleared before the call below, which would otherwise not pass the format on.
    loading_ = false;
    SetStreamFormat(StreamFormat());
}

// ---------------------------------------------------------------- sound component walks

TMMDSPComponent* TMMCustomSoundComponent::FirstElement() {
    TMMDSPComponent* first = this;
    for (TMMDSPComponent* c = Input(); c; c = c->Input()) {
        // Elements behind another sound component are that one's to drive, so the walk then starts
        // at this component.
        if (c->IsSoundComponent()) return this;
        first = c;
    }
    return first;
}

void TMMCustomSoundComponent::Apply(TMMDSPComponent* c, Op op) {
    switch (op) {
        case Op::Open: c->ChainOpen(); break;
        case Op::Close: c->ChainClose(); break;
        case Op::Start: c->ChainStart(); break;
        case Op::Pause: c->ChainPause(); break;
        case Op::Restart: c->ChainRestart(); break;
        case Op::Stop: c->ChainStop(); break;
        case Op::Reset: c->ChainReset(); break;
    }
}

// The qualified calls bypass the overrides; a virtual call would start the same walk again without
// end.
void TMMCustomSoundComponent::ApplyBase(Op op) {
    switch (op) {
        case Op::Open: TMMDSPComponent::ChainOpen(); break;
        case Op::Close: TMMDSPComponent::ChainClose(); break;
        case Op::Start: TMMDSPComponent::ChainStart(); break;
        case Op::Pause: TMMDSPComponent::ChainPause(); break;
        case Op::Restart: TMMDSPComponent::ChainRestart(); break;
        case Op::Stop: TMMDSPComponent::ChainStop(); break;
        case Op::Reset: TMMDSPComponent::ChainReset(); break;
    }
}

// Open, start, pause, restart, reset: from the chain head downstream; another
// sound component downstream gets the operation too and ends the walk.
void TMMCustomSoundComponent::WalkForward(Op op) {
    for (TMMDSPComponent* c = FirstElement(); c; c = c->Output()) {
        if (c == this) continue;
        // Must precede the open, which derives the rounded size from this value.
        if (op == Op::Open) c->SetBufferSize(BufferSize());
        Apply(c, op);
        // That component has already continued the walk downstream itself, and its FirstElement
        // stopped at this one, so nothing is visited twice.
        if (c->IsSoundComponent()) break;
    }
    ApplyBase(op);
}

// Stop, close: first the next sound component downstream, then the plain
// elements from the chain head, stopping before another sound component.
// Every element gets its stop or close even when one before it fails; the
// first error is raised afterwards.
void TMMCustomSoundComponent::WalkBackward(Op op) {
    std::exception_ptr error;
    auto apply = [&](TMMDSPComponent* c) {
        try {
            Apply(c, op);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    };
    for (TMMDSPComponent* c = Output(); c; c = c->Output()) {
        if (c->IsSoundComponent()) {
            apply(c);
            break;
        }
    }
    for (TMMDSPComponent* c = FirstElement(); c; c = c->Output()) {
        if (c == this) continue;
        if (c->IsSoundComponent()) break;
        apply(c);
    }
    // Runs before the rethrow, so this component's own flags are cleared even when an element
    // failed.
    ApplyBase(op);
    if (error) std::rethrow_exception(error);
}

void TMMCustomSoundComponent::WalkOpen() { WalkForward(Op::Open); }
void TMMCustomSoundComponent::WalkClose() { WalkBackward(Op::Close); }
void TMMCustomSoundComponent::WalkStart() { WalkForward(Op::Start); }
void TMMCustomSoundComponent::WalkPause() { WalkForward(Op::Pause); }
void TMMCustomSoundComponent::WalkRestart() { WalkForward(Op::Restart); }
void TMMCustomSoundComponent::WalkStop() { WalkBackward(Op::Stop); }
void TMMCustomSoundComponent::WalkReset() { WalkForward(Op::Reset); }

// ---------------------------------------------------------------- threads

namespace {
// Each thread has its own copy, false until that thread registers itself.
thread_local bool t_isDSPThread = false;
}

void TMMDSPThread::RegisterCurrentThread(bool registered) { t_isDSPThread = registered; }

bool TMMDSPThread::CurrentThreadIsDSPThread() { return t_isDSPThread; }

void RunInMainThread(const TNotifyEvent& handler, TObject* component) {
    if (!handler) return;
    if (!IsMainThread() && TMMDSPThread::CurrentThreadIsDSPThread())
        Synchronize([&] { handler(component); });
    else
        handler(component);
}

}  // namespace vac
