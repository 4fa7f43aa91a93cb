#pragma once
// Joins the Qt-free services to Qt: the main-thread queue wakes Qt's event
// loop and ProcessMessages() runs Qt's pending events; the message hook shows
// real message boxes and windows.
#include <functional>
#include <memory>
#include <string>

namespace vac {

// Installs the main-thread queue bridge for the life of the object. Create it
// on the main thread after the QApplication and destroy it before.
class TGuiBridge {
public:
    TGuiBridge();
    ~TGuiBridge();
    TGuiBridge(const TGuiBridge&) = delete;
    TGuiBridge& operator=(const TGuiBridge&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Shows the missing-codec window for the message text; the window lives above
// this layer, so its owner hands it in.
using MissingCodecWindowFn = std::function<void(const std::string&)>;

// Fills the message hook: Information, Warning and Error become message
// boxes, MissingCodec opens `missingCodec` (an error box when it is empty).
// A message from another thread is shown on the main thread.
void InstallGuiMessageHook(MissingCodecWindowFn missingCodec);

}  // namespace vac
