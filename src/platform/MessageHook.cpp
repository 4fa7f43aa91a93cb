#include "platform/MessageHook.h"

#include <cstdio>
#include <mutex>

#include "platform/MainQueue.h"

namespace vac {
namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

MessageHookFn& Hook() {
    static MessageHookFn hook;
    return hook;
}

void DefaultHook(MessageKind kind, const std::string& text) {
    const char* prefix = kind == MessageKind::Information ? "" : kind == MessageKind::Warning ? "warning: " : "error: ";
    std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
}

// Each thread's own: a batch's worker gathers what its track would show.
TMessageCapture*& Capture() {
    thread_local TMessageCapture* capture = nullptr;
    return capture;
}

}  // namespace

// Captures form a stack linked through previous_, so they must be destroyed in the reverse order
// of their creation.
TMessageCapture::TMessageCapture() : previous_(Capture()) { Capture() = this; }

TMessageCapture::~TMessageCapture() { Capture() = previous_; }

MessageHookFn SetMessageHook(MessageHookFn hook) {
    std::lock_guard lock(HookMutex());
    MessageHookFn old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

void ShowMessage(MessageKind kind, const std::string& text) {
    if (TMessageCapture* capture = Capture()) {
        capture->texts_.push_back(text);
        return;
    }
    // A hook opens windows and touches state of the main thread: never run it elsewhere.
    if (!IsMainThread()) {
        Post([kind, text] { ShowMessage(kind, text); });
        return;
    }
    MessageHookFn hook;
    {
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    if (hook)
        hook(kind, text);
    else
        DefaultHook(kind, text);
}

}  // namespace vac
