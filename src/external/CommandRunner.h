#pragma once
// Runs one external command line without blocking the main thread: the
// program's output lines and its end come back as callbacks on the main
// thread (through the main-thread queue).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vac {

struct TCommandResult {
    enum class TEnd { Exited, Signalled, Stopped, NotStarted };
    TEnd End = TEnd::NotStarted;
    int ExitStatus = -1;     // Exited: the program's exit status; -1 when unknown
    int Signal = 0;          // Signalled (or Stopped): the signal that ended it
    std::string Program;     // the program as the command line names it
    std::string StartError;  // NotStarted: why
    std::vector<std::string> ErrorTail;  // the last lines of its error output
};

struct TOutputLine {
    std::string Text;
    bool IsError = false;  // from its error output
};

// Create, use and destroy a runner on the main thread. Destroying it stops a
// running program and drops callbacks that have not run yet.
class TCommandRunner {
public:
    // How long a stopped program has to end after SIGTERM before SIGKILL.
    static constexpr std::chrono::milliseconds StopGrace{400};
    // Error lines kept for TCommandResult::ErrorTail.
    static constexpr std::size_t ErrorTailLines = 5;

    // Each line of output, with its ending ("\n", "\r\n" or a lone "\r", so
    // progress counters come through) removed.
    std::function<void(const TOutputLine&)> OnOutput;
    // The end of the run: always exactly once per Start, after its last line.
    std::function<void(const TCommandResult&)> OnEnd;

    explicit TCommandRunner(int runMode = 0);
    ~TCommandRunner();
    TCommandRunner(const TCommandRunner&) = delete;
    TCommandRunner& operator=(const TCommandRunner&) = delete;

    // 0 background (the window shows the output at the end), 1 minimized and
    // 2 normal (the window shows it as it comes). It does not change the run.
    int GetRunMode() const { return runMode_; }
    void SetRunMode(int runMode) { runMode_ = runMode; }

    // Splits `commandLine` with SplitCommandLine and starts it without a
    // shell. A program that cannot be started ends the run with NotStarted.
    // Raises Exception while a run is going on.
    void Start(const std::string& commandLine);
    // Ends the program and everything it started (its process group):
    // SIGTERM, then SIGKILL after StopGrace. OnEnd follows with Stopped.
    void Stop();
    // From Start until OnEnd has been called.
    bool Running() const { return running_; }

private:
    struct Link;
    struct Run;
    class Worker;
    static void DeliverLines(const Link& link, std::uint64_t serial, const std::vector<TOutputLine>& lines);
    static void Finish(const Link& link, std::uint64_t serial, const TCommandResult& result);

    int runMode_;
    bool running_ = false;
    std::uint64_t serial_ = 0;
    std::shared_ptr<Link> link_;
    std::unique_ptr<Run> run_;
    std::thread worker_;
};

// Runs `commandLine` and waits for its end, processing the main thread's
// messages meanwhile (so a window stays alive). Main thread only. Never
// raises: a failure is in the result. `onOutput` sees each line.
TCommandResult RunCommandLine(const std::string& commandLine, int runMode,
                              const std::function<void(const TOutputLine&)>& onOutput = {});

}  // namespace vac
