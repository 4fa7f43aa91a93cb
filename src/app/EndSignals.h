#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C, a closed
// terminal) end the window program as its owner would: the handler only
// writes a byte to a pipe, and the main thread does the rest.
#include <functional>

class QObject;

namespace vac {

// Catches the three signals from now on. Call it early: a signal that comes
// before OnEndSignal is kept until then.
void CatchEndSignals();
// What the three signals did before CatchEndSignals, again.
void ReleaseEndSignals();
// Runs `onSignal` on the main thread for each signal caught, while `owner` lives.
void OnEndSignal(QObject* owner, std::function<void()> onSignal);

}  // namespace vac
