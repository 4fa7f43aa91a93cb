#pragma once
// A child process started without a shell, in a process group of its own, so
// that it can be ended together with whatever it started.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vac {

class TChildProcess {
public:
    // Starts argv[0] (looked up in PATH when it has no "/") with the caller's
    // environment and folder, standard input from /dev/null and standard
    // output and error into two non-blocking pipes. Returns null and sets
    // `error` to the reason when it cannot be started.
    static std::unique_ptr<TChildProcess> Spawn(const std::vector<std::string>& argv, std::string& error);

    // Kills the group and reaps the child when that has not happened yet.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    int OutFd() const { return out_; }
    int ErrFd() const { return err_; }
    // A descriptor that turns readable when the child exits, or -1 when the
    // system has none (then poll HasExited).
    int ExitFd() const { return pidFd_; }
    void CloseOut();
    void CloseErr();

    // True once the child has ended; it is not reaped, so its group id stays
    // reserved for SignalGroup.
    bool HasExited();
    // Sends `signal` to every process of the child's group; nothing once reaped.
    void SignalGroup(int signal);
    // Waits for the child and returns its wait status, or -1 when it was
    // reaped elsewhere (SIGCHLD ignored) and its status is lost.
    int Reap();

private:
    TChildProcess() = default;

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int pidFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace vac
