/*
 * Starts a program in a process group of its own, with its output and error led into two pipes,
 * and later watches, signals and reaps it. Spawn builds the object only after posix_spawnp
 * succeeds; from then on the object owns the pipe read ends, the pidfd if there is one, and the
 * duty to reap. HasExited only peeks, so the pid stays reserved until Reap sets reaped_, after
 * which SignalGroup does nothing.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vac {
namespace {

// Resetting to -1 lets the destructor run after CloseOut or CloseErr without closing a number that
// has since been reused.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

std::unique_ptr<TChildProcess> TChildProcess::Spawn(const std::vector<std::string>& argv, std::string& error) {
    error.clear();
    if (argv.empty() || argv[0].empty()) {
        error = "The command line names no program";
        return nullptr;
    }
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) CloseFd(*fd);
        return nullptr;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lose close-on-exec, so 1 and 2 survive the exec.
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2);
    // Descriptors the program opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // Its own group, so a stop reaches what it starts; default signal handling
    // and an empty mask, whatever this process has set up for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Group 0 makes the child's own pid the group id, which SignalGroup's kill(-pid_) relies on.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    // While the parent held a write end, its reads would never reach end of file.
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (rc != 0) {
        error = std::strerror(rc);
        CloseFd(out[0]);
        CloseFd(err[0]);
        return nullptr;
    }
    std::unique_ptr<TChildProcess> child(new TChildProcess);
    child->pid_ = pid;
    child->out_ = out[0];
    child->err_ = err[0];
    // Only the read ends become non-blocking; the child's writes still block on a full pipe.
    for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
    child->pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child->pidFd_ >= 0) ::fcntl(child->pidFd_, F_SETFD, FD_CLOEXEC);
#endif
    return child;
}

TChildProcess::~TChildProcess() {
    // The kill comes first because Reap waits without a time limit.
    if (!reaped_) {
        SignalGroup(SIGKILL);
        Reap();
    }
    CloseFd(out_);
    CloseFd(err_);
    CloseFd(pidFd_);
}

void TChildProcess::CloseOut() { CloseFd(out_); }
void TChildProcess::CloseErr() { CloseFd(err_); }

bool TChildProcess::HasExited() {
    if (reaped_) return true;
    siginfo_t info;
    // For a child still running, waitid succeeds and si_pid stays zero, which is the test below.
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
}

void TChildProcess::SignalGroup(int signal) {
    // An unreaped child keeps its id, so the group cannot be someone else's.
    if (!reaped_) ::kill(-pid_, signal);
}

int TChildProcess::Reap() {
    if (reaped_) return status_;
    int status = 0;
    pid_t rc;
    while ((rc = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = rc == pid_ ? status : -1;
    return status_;
}

}  // namespace vac
