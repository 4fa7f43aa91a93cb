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

// The worker thread of one run: reads the program's output and posts it in
// batches, ends the program when asked, and posts its end.
class TCommandRunner::Worker {
public:
    Worker(std::shared_ptr<Link> link, std::uint64_t serial, const Run& run, TCommandResult result,
           std::unique_ptr<TChildProcess> child)
        : link_(std::move(link)), serial_(serial), run_(run), result_(std::move(result)), child_(std::move(child)) {}

    void Work() {
        for (;;) {
            // Past the limit the pipes are left alone until the main thread catches up.
            const bool held = link_->queuedBytes > kMaxQueued;
            Wait(held);
            if (!held) ReadOutput();
            char drain[64];
            while (::read(run_.wake[0], drain, sizeof drain) > 0) {
            }
            EndWhenStopped();
            if (child_->HasExited()) break;
            PostLines();
        }
        Ended();
    }

private:
    using Clock = std::chrono::steady_clock;

    // Until there is output, a wake-up, the end, or the time to escalate a stop.
    void Wait(bool held) const {
        int timeout = child_->ExitFd() >= 0 && !held ? -1 : 20;
        if (termSent_ && !killSent_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(killAt_ - Clock::now()).count();
            const int wait = static_cast<int>(std::max<long long>(left, 1));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        pollfd fds[4] = {{held ? -1 : child_->OutFd(), POLLIN, 0},
                         {held ? -1 : child_->ErrFd(), POLLIN, 0},
                         {run_.wake[0], POLLIN, 0},
                         {child_->ExitFd(), POLLIN, 0}};
        ::poll(fds, 4, timeout);  // EINTR or not: the checks after it decide
    }

    void ReadOutput() {
        if (child_->OutFd() >= 0 && !ReadAvailable(child_->OutFd(), outLines_, lines_, kReadSlice)) child_->CloseOut();
        if (child_->ErrFd() >= 0 && !ReadAvailable(child_->ErrFd(), errLines_, lines_, kReadSlice)) child_->CloseErr();
    }

    // SIGTERM to the group at the stop, SIGKILL when it has not ended StopGrace later.
    void EndWhenStopped() {
        if (run_.stop && !termSent_) {
            child_->SignalGroup(SIGTERM);
            termSent_ = true;
            killAt_ = Clock::now() + StopGrace;
        }
        if (termSent_ && !killSent_ && Clock::now() >= killAt_) {
            child_->SignalGroup(SIGKILL);
            killSent_ = true;
        }
    }

    void PostLines() {
        if (lines_.empty()) return;
        std::size_t bytes = 0;
        for (const TOutputLine& l : lines_) bytes += l.Text.size() + 1;
        link_->queuedBytes += bytes;
        Post([link = link_, serial = serial_, bytes, lines = std::move(lines_)] {
            DeliverLines(*link, serial, lines);
            link->queuedBytes -= bytes;
        });
        lines_.clear();
    }

    // The program has ended. What it wrote is in the pipes; a process it left
    // behind may hold them open and go on writing, so read only what is there now.
    void Ended() {
        if (termSent_) child_->SignalGroup(SIGKILL);
        if (child_->OutFd() >= 0) ReadAvailable(child_->OutFd(), outLines_, lines_, Pending(child_->OutFd()));
        if (child_->ErrFd() >= 0) ReadAvailable(child_->ErrFd(), errLines_, lines_, Pending(child_->ErrFd()));
        outLines_.Finish(lines_);
        errLines_.Finish(lines_);
        PostLines();
        const int status = child_->Reap();
        if (status != -1 && WIFEXITED(status)) {
            result_.End = TCommandResult::TEnd::Exited;
            result_.ExitStatus = WEXITSTATUS(status);
        } else if (status != -1 && WIFSIGNALED(status)) {
            result_.End = TCommandResult::TEnd::Signalled;
            result_.Signal = WTERMSIG(status);
        } else {
            result_.End = TCommandResult::TEnd::Exited;
        }
        if (termSent_) result_.End = TCommandResult::TEnd::Stopped;
        result_.ErrorTail.assign(tail_.begin(), tail_.end());
        Post([link = link_, serial = serial_, result = result_] { Finish(*link, serial, result); });
    }

    const std::shared_ptr<Link> link_;
    const std::uint64_t serial_;
    const Run& run_;
    TCommandResult result_;
    const std::unique_ptr<TChildProcess> child_;
    std::deque<std::string> tail_;
    LineSplitter outLines_{false, &tail_}, errLines_{true, &tail_};
    std::vector<TOutputLine> lines_;
    bool termSent_ = false, killSent_ = false;
    Clock::time_point killAt_{};
};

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
            Worker(link, serial, *shared, std::move(result), std::move(child)).Work();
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
