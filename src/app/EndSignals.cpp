#include "app/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace vac {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
struct sigaction g_before[3];
bool g_caught = false;
// Set once someone acts on the pipe; before that nothing is open that could be
// left half done, and waiting for a loop that is not running yet would only
// keep the user waiting (a hand-over, a slow start).
volatile sig_atomic_t g_deferred = 0;

void OnSignal(int) {
    if (!g_deferred) ::_exit(0);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchEndSignals() {
    if (g_caught) return;
    g_deferred = 0;
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &g_before[i]);
    g_caught = true;
}

void ReleaseEndSignals() {
    if (!g_caught) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_before[i], nullptr);
    g_caught = false;
}

void OnEndSignal(QObject* owner, std::function<void()> onSignal) {
    if (g_pipe[0] < 0) return;
    g_deferred = 1;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        onSignal();
    });
}

}  // namespace vac
