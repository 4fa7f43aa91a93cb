#pragma once
// The main-thread queue: work that must run on the main thread (component
// events, the end of a pump run, timer ticks) is posted here from any thread
// and run when the main thread processes its messages.
#include <chrono>
#include <functional>

namespace vac {

using QueuedProc = std::function<void()>;

// Runs `fn` later on the main thread.
void Post(QueuedProc fn);

// Runs `fn` on the main thread and waits for it. On the main thread it runs at
// once. An exception thrown by `fn` is rethrown to the caller.
void Synchronize(QueuedProc fn);

// Runs what is queued now (and, with a GUI bridge installed, the GUI's pending
// events). Returns true when anything ran. On any other thread than the main
// thread it runs nothing and returns false.
bool ProcessMessages();

// Blocks until something is queued or `timeout` passes; true when something is.
bool WaitForMessages(std::chrono::milliseconds timeout);

// Processes messages until `done()` is true or `timeout` passes; true when done.
// Off the main thread it does nothing and returns false.
bool ProcessMessagesUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout);

// Waits until `done()` is true. On the main thread it meanwhile runs the
// Synchronize calls other threads are blocked in (and nothing else), so a
// worker waiting for the main thread can still reach what `done` waits for:
// call it before joining a worker from the main thread.
void WaitServingSynchronize(const std::function<bool()>& done);
// Wakes the WaitServingSynchronize calls at once, after a thread made their
// `done` true: a join on the main thread then waits no longer than the thread.
void WakeWaiting();

bool IsMainThread();

// Makes the calling thread the main thread. By default it is the thread that
// started the process.
void SetMainThread();

// The GUI bridge: `wake` is called (from any thread) after each Post so the
// GUI's event loop runs ProcessMessages soon; `pumpGui` runs the GUI's own
// pending events from inside ProcessMessages. Either may be empty.
void SetMainQueueBridge(std::function<void()> wake, std::function<void()> pumpGui);

}  // namespace vac
