#include "external/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>

#include "external/ExtCommand.h"
#include "platform/Exceptions.h"
#include "platform/MainQueue.h"
#include "platform/Process.h"

namespace vac {

// What posted callbacks hold: the runner, until it is destroyed.
struct TCommandRunner::Link {
    TCommandRunner* owner = nullptr;
    // Output posted and not yet delivered; past a limit the worker stops
    // reading, so a busy main thread holds the program back instead of
    // queueing without end.
    std::atomic<std::size_t> queuedBytes{0};
};

// What the main thread and the worker share for one run.
struct TCommandRunner::Run {
    std::atomic<bool> stop{false};
    int wake[2] = {-1, -1};
    ~Run() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    void Wake() const {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &c, 1);
    }
};

namespace {

// A line longer than this is passed on in pieces rather than held without end.
constexpr std::size_t kMaxLine = 64 * 1024;
// Read per stream and wake-up, so a stop is seen however fast a program writes.
constexpr std::size_t kReadSlice = 256 * 1024;
constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;

class LineSplitter {
public:
    LineSplitter(bool isError, std::deque<std::string>* tail) : isError_(isError), tail_(tail) {}

    void Feed(const char* data, std::size_t size, std::vector<TOutputLine>& out) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n' && afterCr_) {
                afterCr_ = false;  // the "\n" of a "\r\n"
                continue;
            }
            afterCr_ = c == '\r';
            if (c == '\n' || c == '\r') {
                Emit(out);
            } else {
                partial_.push_back(c);
                if (partial_.size() >= kMaxLine) Emit(out);
            }
        }
    }

    void Finish(std::vector<TOutputLine>& out) {
        if (!partial_.empty()) Emit(out);
    }

private:
    void Emit(std::vector<TOutputLine>& out) {
        if (isError_ && !partial_.empty()) {
            tail_->push_back(partial_);
            if (tail_->size() > TCommandRunner::ErrorTailLines) tail_->pop_front();
        }
        out.push_back({std::move(partial_), isError_});
        partial_.clear();
    }

    bool isError_;
    std::deque<std::string>* tail_;
    std::string partial_;
    bool afterCr_ = false;
};

// Reads what is there now, up to `limit` bytes; false at the end of the stream.
bool ReadAvailable(int fd, LineSplitter& splitter, std::vector<TOutputLine>& out, std::size_t limit) {
    char buf[16384];
    for (std::size_t total = 0; total < limit;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            splitter.Feed(buf, static_cast<std::size_t>(n), out);
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

std::size_t Pending(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

}  // namespace

TCommandRunner::TCommandRunner(int runMode) : runMode_(runMode), link_(std::make_shared<Link>()) {
    link_->owner = this;
}

TCommandRunner::~TCommandRunner() {
    link_->owner = nullptr;
    if (run_) {
        run_->stop = true;
        run_->Wake();
    }
    if (worker_.joinable()) worker_.join();
}

void TCommandRunner::Start(const std::string& commandLine) {
    if (running_) throw Exception("A command is running already");
    const std::vector<std::string> argv = SplitCommandLine(commandLine);
    const std::uint64_t serial = ++serial_;
    const std::shared_ptr<Link> link = link_;
    running_ = true;

    TCommandResult result;
    if (!argv.empty()) result.Program = argv[0];
    std::string error;
    std::unique_ptr<TChildProcess> child = TChildProcess::Spawn(argv, error);
    auto run = std::make_unique<Run>();
    if (child && ::pipe2(run->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        child.reset();  // kills and reaps it
    }
    if (!child) {
        result.End = TCommandResult::TEnd::NotStarted;
        result.StartError = error;
        Post([link, serial, result] { Finish(*link, serial, result); });
        return;
    }
    run_ = std::move(run);
    Run* shared = run_.get();

    try {
        worker_ = std::thread([link, serial, shared, result, child = std::move(child)]() mutable {
            std::deque<std::string> tail;
            LineSplitter outLines(false, &tail), errLines(true, &tail);
            auto post = [&](std::vector<TOutputLine>& lines) {
                if (lines.empty()) return;
                std::size_t bytes = 0;
                for (const TOutputLine& l : lines) bytes += l.Text.size() + 1;
                link->queuedBytes += bytes;
                Post([link, serial, bytes, lines = std::move(lines)] {
                    DeliverLines(*link, serial, lines);
                    link->queuedBytes -= bytes;
                });
                lines.clear();
            };
            using Clock = std::chrono::steady_clock;
            bool termSent = false, killSent = false;
            Clock::time_point killAt{};
            std::vector<TOutputLine> lines;
            for (;;) {
                const bool held = link->queuedBytes > kMaxQueued;
                int timeout = child->ExitFd() >= 0 && !held ? -1 : 20;
                if (termSent && !killSent) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt - Clock::now()).count();
                    const int wait = static_cast<int>(std::max<long long>(left, 1));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
                pollfd fds[4] = {{held ? -1 : child->OutFd(), POLLIN, 0},
                                 {held ? -1 : child->ErrFd(), POLLIN, 0},
                                 {shared->wake[0], POLLIN, 0},
                                 {child->ExitFd(), POLLIN, 0}};
                ::poll(fds, 4, timeout);  // EINTR or not: the checks below decide
                if (!held && child->OutFd() >= 0 && !ReadAvailable(child->OutFd(), outLines, lines, kReadSlice))
                    child->CloseOut();
                if (!held && child->ErrFd() >= 0 && !ReadAvailable(child->ErrFd(), errLines, lines, kReadSlice))
                    child->CloseErr();
                char drain[64];
                while (::read(shared->wake[0], drain, sizeof drain) > 0) {
                }
                if (shared->stop && !termSent) {
                    child->SignalGroup(SIGTERM);
                    termSent = true;
                    killAt = Clock::now() + StopGrace;
                }
                if (termSent && !killSent && Clock::now() >= killAt) {
                    child->SignalGroup(SIGKILL);
                    killSent = true;
                }
                if (!child->HasExited()) {
                    post(lines);
                    continue;
                }
                // It has ended. What it wrote is in the pipes; a process it left
                // behind may hold them open and go on writing, so read only what
                // is there now.
                if (termSent) child->SignalGroup(SIGKILL);
                if (child->OutFd() >= 0) ReadAvailable(child->OutFd(), outLines, lines, Pending(child->OutFd()));
                if (child->ErrFd() >= 0) ReadAvailable(child->ErrFd(), errLines, lines, Pending(child->ErrFd()));
                outLines.Finish(lines);
                errLines.Finish(lines);
                post(lines);
                const int status = child->Reap();
                if (status != -1 && WIFEXITED(status)) {
                    result.End = TCommandResult::TEnd::Exited;
                    result.ExitStatus = WEXITSTATUS(status);
                } else if (status != -1 && WIFSIGNALED(status)) {
                    result.End = TCommandResult::TEnd::Signalled;
                    result.Signal = WTERMSIG(status);
                } else {
                    result.End = TCommandResult::TEnd::Exited;
                }
                if (termSent) result.End = TCommandResult::TEnd::Stopped;
                result.ErrorTail.assign(tail.begin(), tail.end());
                Post([link, serial, result] { Finish(*link, serial, result); });
                return;
            }
        });
    } catch (const std::system_error& e) {
        // The lambda, and with it the child, is gone: killed and reaped.
        run_.reset();
        running_ = false;
        throw EOutOfResources(std::string("Cannot start a thread: ") + e.what());
    }
}

void TCommandRunner::Stop() {
    if (!running_ || !run_) return;
    run_->stop = true;
    run_->Wake();
}

void TCommandRunner::DeliverLines(const Link& link, std::uint64_t serial, const std::vector<TOutputLine>& lines) {
    for (const TOutputLine& line : lines) {
        // A handler may stop, restart or destroy the runner: look again each time.
        TCommandRunner* owner = link.owner;
        if (!owner || owner->serial_ != serial || !owner->OnOutput) return;
        const auto onOutput = owner->OnOutput;
        onOutput(line);
    }
}

void TCommandRunner::Finish(const Link& link, std::uint64_t serial, const TCommandResult& result) {
    TCommandRunner* owner = link.owner;
    if (!owner || owner->serial_ != serial) return;
    if (owner->worker_.joinable()) owner->worker_.join();
    owner->run_.reset();
    owner->running_ = false;
    // The handler may start the next run or destroy the runner.
    if (const auto onEnd = owner->OnEnd) onEnd(result);
}

TCommandResult RunCommandLine(const std::string& commandLine, int runMode,
                              const std::function<void(const TOutputLine&)>& onOutput) {
    if (!IsMainThread()) {
        TCommandResult result;
        result.StartError = "Commands are run from the main thread only";
        return result;
    }
    std::optional<TCommandResult> result;
    try {
        TCommandRunner runner(runMode);
        runner.OnOutput = onOutput;
        runner.OnEnd = [&](const TCommandResult& r) { result = r; };
        runner.Start(commandLine);
        while (!result) ProcessMessagesUntil([&] { return result.has_value(); }, std::chrono::hours(1));
    } catch (const std::exception& e) {
        if (!result) {
            result.emplace();
            result->StartError = e.what();
        }
    }
    return *result;
}

}  // namespace vac
