#pragma once
// The one way Qt-free code shows a message to the user. The GUI installs a
// hook that opens a message box or window; the command-line encoder prints a
// line on stderr; tests record what would have been shown.
#include <functional>
#include <string>
#include <vector>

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

// While one lives on a thread, what ShowMessage would show from that thread is
// kept in it instead: work that reports into a result of its own, such as a
// track of a batch, says its trouble there and never stops to ask. The
// innermost one gathers.
class TMessageCapture {
public:
    TMessageCapture();
    ~TMessageCapture();
    TMessageCapture(const TMessageCapture&) = delete;
    TMessageCapture& operator=(const TMessageCapture&) = delete;

    const std::vector<std::string>& Texts() const { return texts_; }

private:
    friend void ShowMessage(MessageKind, const std::string&);
    TMessageCapture* previous_;
    std::vector<std::string> texts_;
};

}  // namespace vac
