#include "platform/MessageHook.h"

#include <cstdio>
#include <mutex>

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

}  // namespace

MessageHookFn SetMessageHook(MessageHookFn hook) {
    std::lock_guard lock(HookMutex());
    MessageHookFn old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

void ShowMessage(MessageKind kind, const std::string& text) {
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
