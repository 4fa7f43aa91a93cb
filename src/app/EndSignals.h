#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C, a closed
// terminal) end the window program as its owner would. Until something is
// open that a signal must close properly, the program simply ends with 0;
// from then on the handler only writes a byte to a pipe and the main thread
// does the rest once its loop runs.
#include <functional>

class QObject;

namespace vac {

// Catches the three signals from now on; the first line of main. Until
// OnEndSignal is called, a signal ends the process at once with status 0.
void CatchEndSignals();
// What the three signals did before CatchEndSignals, again.
void ReleaseEndSignals();
// Runs `onSignal` on the main thread for each signal caught, while `owner`
// lives; a signal caught before is acted on once the event loop runs.
void OnEndSignal(QObject* owner, std::function<void()> onSignal);

}  // namespace vac
