#pragma once
// The one way Qt-free code shows a message to the user. The GUI installs a
// hook that opens a message box or window; the command-line encoder prints a
// line on stderr; tests record what would have been shown.
#include <functional>
#include <string>

namespace vac {

enum class MessageKind {
    Information,
    Warning,
    Error,
    MissingCodec,  // no encoder library could be loaded: the GUI offers where to get one
};

using MessageHookFn = std::function<void(MessageKind, const std::string&)>;

// Installs `hook` and returns the previous one. An empty hook restores the
// default, which writes the text to stderr.
MessageHookFn SetMessageHook(MessageHookFn hook);

// Runs the hook at once on the main thread; from any other thread the message
// is posted to the main-thread queue and shown when the main thread gets to it.
void ShowMessage(MessageKind kind, const std::string& text);

}  // namespace vac
