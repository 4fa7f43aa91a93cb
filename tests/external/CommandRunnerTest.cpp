/*
 * Runs shell scripts and system tools through the command runner and the track batch, and checks
 * the lines, end states and files that come back. Results arrive through callbacks that run while
 * the main queue is pumped, so a test starts a command and then pumps until its Recorder or
 * BatchLog has seen the end or a time limit passes. Tests that need just the outcome use
 * RunCommandLine, which returns it directly, and pass it to JudgeTrack. Where a program leaves
 * children, its script prints their pid so that the test can watch them disappear.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "external/CommandRunner.h"
#include "external/ExtCommand.h"
#include "platform/Exceptions.h"
#include "platform/MainQueue.h"

namespace vac {
namespace {

using namespace std::chrono_literals;
using TEnd = TCommandResult::TEnd;

// Picks one stream's lines in arrival order, so a test need not depend on how output and error
// lines interleave.
std::vector<std::string> Texts(const std::vector<TOutputLine>& lines, bool errors) {
    std::vector<std::string> out;
    for (const TOutputLine& l : lines)
        if (l.IsError == errors) out.push_back(l.Text);
    return out;
}

// A runner whose lines and end are collected.
struct Recorder {
    TCommandRunner runner;
    std::vector<TOutputLine> lines;
    // Empty until OnEnd has run, so it doubles as the flag both waits look at.
    std::optional<TCommandResult> end;

    // Both callbacks capture this, so a Recorder has to stay where it was built; a moved one would
    // still report into the old object.
    Recorder() {
        runner.OnOutput = [this](const TOutputLine& l) { lines.push_back(l); };
        runner.OnEnd = [this](const TCommandResult& r) { end = r; };
    }
    bool WaitEnd(std::chrono::milliseconds timeout = 20s) {
        return ProcessMessagesUntil([&] { return end.has_value(); }, timeout);
    }
    // The end of the run also stops the wait, so a program that exits too early fails the test at
    // once and not after 20 seconds. The count is compared again because the end may have been
    // what stopped it.
    bool WaitLines(std::size_t count) {
        return ProcessMessagesUntil([&] { return lines.size() >= count || end.has_value(); }, 20s) &&
               lines.size() >= count;
    }
};

TEST(CommandRunner, CapturesOutputAndErrorLinesAndTheExitStatus) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.File("my tools"));
    // The printf covers the line breaks: "\r\n" is one break, a lone "\r" is one too, the empty
    // line is kept as "", and "last" arrives although no newline follows it. The blank in the
    // folder name makes QuoteArgument necessary below.
    const std::string script =
        test::Script(dir, "my tools/out.sh", "echo one; echo two >&2; printf 'a\\r\\nb\\rc\\n\\nlast'; echo 'x y' >&2");
    std::vector<TOutputLine> seen;
    const TCommandResult result = RunCommandLine(QuoteArgument(script), 0, [&](const TOutputLine& l) {
        seen.push_back(l);
    });
    EXPECT_EQ(result.End, TEnd::Exited);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Program, script);
    EXPECT_EQ(Texts(seen, false), (std::vector<std::string>{"one", "a", "b", "c", "", "last"}));
    EXPECT_EQ(Texts(seen, true), (std::vector<std::string>{"two", "x y"}));
    EXPECT_EQ(result.ErrorTail, (std::vector<std::string>{"two", "x y"}));
}

TEST(CommandRunner, LosesNoLinesOfALongOutput) {
    Recorder r;
    // This is about 589 kB of text, far more than a pipe normally holds, so the lines are complete
    // only if the pipe is drained while seq still writes.
    r.runner.Start("seq 1 100000");
    ASSERT_TRUE(r.WaitEnd());
    ASSERT_EQ(r.lines.size(), 100000u);
    EXPECT_EQ(r.lines.front().Text, "1");
    EXPECT_EQ(r.lines.back().Text, "100000");
    EXPECT_EQ(r.end->ExitStatus, 0);
}

TEST(CommandRunner, ProgramFromPathOrFolderGetsItsArgumentsAsSplit) {
    for (const std::string program : {"echo", "/bin/echo"}) {
        // echo joins its arguments with one blank, so the two blanks in "a  b" survive only inside
        // a single argument. $HOME and the backquotes come back unchanged because no shell reads
        // the line.
        const TCommandResult result =
            RunCommandLine(program + R"( "a  b" c\"d $HOME `id`)", 2, [&](const TOutputLine& l) {
                EXPECT_EQ(l.Text, R"(a  b c"d $HOME `id`)") << program;
            });
        EXPECT_EQ(result.End, TEnd::Exited) << program;
        EXPECT_EQ(result.ExitStatus, 0) << program;
    }
}

// Keeps the current folder for the life of the object.
class ScopedChdir {
public:
    // The initialiser reads the current folder before the body changes it; if the change throws,
    // there is nothing to restore.
    explicit ScopedChdir(const std::string& to) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedChdir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(CommandRunner, HostileFileNameReachesTheProgramAsOneArgument) {
    test::TempDir dir;
    // Declared after dir and so destroyed before it: the process has left the folder when dir's
    // destructor runs.
    ScopedChdir here(dir.Path());
    const std::string source = dir.File(R"(a "b" $(touch pwned) ;c.wav)");
    test::WriteFile(source, "RIFF");
    // Prints the argument count and each argument in brackets, so a name split at a blank or quote
    // would show as a count other than 2. The last step writes to "$2", which JudgeTrack needs to
    // find.
    const std::string script = test::Script(dir, "args.sh", R"(echo "$#"; for a; do echo "[$a]"; done; echo x > "$2")");
    const TExternalDefinition def{script, "$1 $2", "mp3"};
    const TTrackCommand command = BuildTrackCommand(def, source, "", dir.File("out"));
    // The redirection in the script cannot create a folder, so it has to be there before the run.
    std::filesystem::create_directories(dir.File("out"));

    std::vector<std::string> lines;
    const TCommandResult result =
        RunCommandLine(command.CommandLine, 0, [&](const TOutputLine& l) { lines.push_back(l.Text); });
    EXPECT_EQ(lines, (std::vector<std::string>{"2", "[" + source + "]", "[" + command.TempFile + "]"}));
    EXPECT_EQ(command.OutputFile, dir.File(R"(out/a "b" $(touch pwned) ;c.mp3)"));
    // JudgeTrack does more than judge: on success it moves the temp file to the output name, which
    // is what the next two checks rely on.
    EXPECT_TRUE(JudgeTrack(result, command).Succeeded);
    EXPECT_TRUE(std::filesystem::exists(command.OutputFile));
    EXPECT_FALSE(std::filesystem::exists(command.TempFile));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::TestRoot()))
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(CommandRunner, ReportsTheEndOfAFailingProgram) {
    test::TempDir dir;
    struct Case {
        const char* body;
        TEnd end;
        int status;
        int signal;
        std::vector<std::string> tail;
    };
    // The tail keeps the last five error lines, so e1 to e7 leave e3 to e7. A program killed by a
    // signal has no exit status and reports -1 with the signal number, here 9 from the script
    // killing itself.
    const Case cases[] = {
        {"echo 'cannot open input' >&2; exit 3", TEnd::Exited, 3, 0, {"cannot open input"}},
        {"for i in 1 2 3 4 5 6 7; do echo e$i >&2; done; exit 1", TEnd::Exited, 1, 0, {"e3", "e4", "e5", "e6", "e7"}},
        {"kill -KILL $$", TEnd::Signalled, -1, 9, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string script = test::Script(dir, "fail" + std::to_string(n++) + ".sh", c.body);
        const TCommandResult result = RunCommandLine(QuoteArgument(script), 1);
        EXPECT_EQ(result.End, c.end) << c.body;
        EXPECT_EQ(result.ExitStatus, c.status) << c.body;
        EXPECT_EQ(result.Signal, c.signal) << c.body;
        EXPECT_EQ(result.ErrorTail, c.tail) << c.body;
        EXPECT_FALSE(JudgeTrack(result, "").Succeeded) << c.body;
    }
}

TEST(CommandRunner, ProgramThatCannotStartEndsTheRunWithTheReason) {
    test::TempDir dir;
    test::WriteFile(dir.File("plain.sh"), "#!/bin/sh\nexit 0\n");
    ::chmod(dir.File("plain.sh").c_str(), 0644);
    // The first four reasons are the system's texts for a failed start; a file without execute
    // permission and a folder both give "Permission denied". A blank line has no program to try,
    // so its reason is the runner's own.
    const std::pair<std::string, std::string> cases[] = {
        {"vac-no-such-program-anywhere -x", "No such file or directory"},
        {QuoteArgument(dir.File("missing")), "No such file or directory"},
        {QuoteArgument(dir.File("plain.sh")), "Permission denied"},
        {QuoteArgument(dir.Path()), "Permission denied"},
        {"  ", "The command line names no program"},
    };
    for (const auto& [line, reason] : cases) {
        Recorder r;
        r.runner.Start(line);
        // Always reported later, never from inside Start.
        EXPECT_FALSE(r.end.has_value()) << line;
        // A failed start still counts as running until its end is delivered, so callers see the
        // same start and end sequence as for any other run.
        EXPECT_TRUE(r.runner.Running()) << line;
        ASSERT_TRUE(r.WaitEnd()) << line;
        EXPECT_EQ(r.end->End, TEnd::NotStarted) << line;
        EXPECT_EQ(r.end->StartError, reason) << line;
        EXPECT_FALSE(r.runner.Running()) << line;
        EXPECT_FALSE(JudgeTrack(*r.end, "").Succeeded) << line;
    }
}

TEST(CommandRunner, StopEndsTheProgramAndWhatItStartedWithinASecond) {
    test::TempDir dir;
    // The second one ignores SIGTERM, and so does its sleep: only SIGKILL ends them.
    for (const std::string prefix : {"", "trap '' TERM; "}) {
        // The script prints the pid of its background sleep and then waits. If the shell outlived
        // the stop, "never" would arrive as a second line.
        const std::string script = test::Script(dir, "sleeper.sh", prefix + "sleep 30 & echo $!; wait; echo never");
        Recorder r;
        r.runner.Start(QuoteArgument(script));
        ASSERT_TRUE(r.WaitLines(1)) << prefix;
        const pid_t sleeper = std::stoi(r.lines[0].Text);
        r.runner.Stop();
        ASSERT_TRUE(r.WaitEnd(1s)) << prefix;
        EXPECT_EQ(r.end->End, TEnd::Stopped) << prefix;
        EXPECT_EQ(r.lines.size(), 1u) << prefix;
        // The sleeper is the script's child and not this process's, so it cannot be waited for
        // directly and is polled until it is gone.
        EXPECT_TRUE(test::WaitUntil([&] { return test::Gone(sleeper); }, 5s)) << prefix;
        EXPECT_EQ(JudgeTrack(*r.end, "").Reason, "Stopped");
    }
}

TEST(CommandRunner, StopReachesAProgramThatWritesWithoutPause) {
    Recorder r;
    r.runner.Start("yes flood");
    ASSERT_TRUE(r.WaitLines(1000));
    r.runner.Stop();
    ASSERT_TRUE(r.WaitEnd());
    EXPECT_EQ(r.end->End, TEnd::Stopped);
    // The last line may be cut where the kill found it.
    for (std::size_t i = 0; i + 1 < r.lines.size(); ++i) ASSERT_EQ(r.lines[i].Text, "flood") << i;
    // rfind with position 0 matches at the start only, so this accepts any beginning of "flood",
    // such as "flo", as the last line.
    EXPECT_EQ(std::string("flood").rfind(r.lines.back().Text, 0), 0u) << r.lines.back().Text;
}

TEST(CommandRunner, EndsWhenTheProgramEndsThoughWhatItLeftBehindWritesOn) {
    test::TempDir dir;
    // The background yes inherits the output pipe and keeps it open after the script exits, so a
    // runner that waited for end of file would never finish. Its pid goes to the error stream to
    // stay clear of the flood.
    const std::string script = test::Script(dir, "leave.sh", "yes leftover & echo $! >&2; echo done");
    Recorder r;
    r.runner.Start(QuoteArgument(script));
    ASSERT_TRUE(r.WaitEnd());
    EXPECT_EQ(r.end->End, TEnd::Exited);
    EXPECT_EQ(r.end->ExitStatus, 0);
    const std::vector<std::string> out = Texts(r.lines, false);
    EXPECT_NE(std::find(out.begin(), out.end(), "done"), out.end());
    ASSERT_EQ(r.end->ErrorTail.size(), 1u);
    // With the pipe closed it has nowhere to write.
    const pid_t writer = std::stoi(r.end->ErrorTail[0]);
    EXPECT_TRUE(test::WaitUntil([&] { return test::Gone(writer); }, 5s));
}

TEST(CommandRunner, DestroyingARunnerEndsItsProgramAtAnyMoment) {
    test::TempDir dir;
    const std::string script = test::Script(dir, "busy.sh", "sleep 30 & echo $!; while :; do echo tick; done");
    {
        // Right after the start, before anything was read.
        Recorder r;
        r.runner.Start(QuoteArgument(script));
    }
    pid_t sleeper = 0;
    {
        // While lines are pouring in and callbacks are queued.
        Recorder r;
        r.runner.Start(QuoteArgument(script));
        ASSERT_TRUE(r.WaitLines(50));
        // The script prints the pid before its loop starts, so it is the first line. It is copied
        // out because the Recorder goes at the end of this block.
        sleeper = std::stoi(r.lines[0].Text);
    }
    EXPECT_TRUE(test::WaitUntil([&] { return test::Gone(sleeper); }, 5s));
    // Callbacks posted for the dead runners run into nothing.
    ProcessMessagesUntil([] { return false; }, 50ms);
}

TEST(CommandRunner, OneRunAtATimeAndTheEndMayStartTheNext) {
    Recorder r;
    std::vector<std::string> order;
    int ends = 0;
    // These replace the Recorder's own callbacks, so its lines and end stay empty and the wait
    // below watches the counter.
    r.runner.OnOutput = [&](const TOutputLine& l) { order.push_back(l.Text); };
    r.runner.OnEnd = [&](const TCommandResult& result) {
        order.push_back("end " + std::to_string(result.ExitStatus));
        // Start is refused during a run, so the runner must already be idle when it calls OnEnd.
        // The first end starts run2, the second run3, and the third starts nothing.
        if (++ends < 3) r.runner.Start("echo run" + std::to_string(ends + 1));
    };
    r.runner.Start("echo run1");
    EXPECT_THROW(r.runner.Start("echo again"), Exception);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return ends == 3; }, 20s));
    EXPECT_EQ(order, (std::vector<std::string>{"run1", "end 0", "run2", "end 0", "run3", "end 0"}));
    EXPECT_FALSE(r.runner.Running());
    r.runner.Stop();  // nothing to stop
}

TEST(CommandRunner, ConvertsAWaveFileWithSoxAndKeepsTheSource) {
    if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    const std::string source = dir.File(R"(my "mix" $(x).wav)");
    test::WriteBytes(source, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 4410)));
    // No blank stands between "$1" and "-r" because ConvertFile adds one after the path. The true
    // turns on blank replacement, which makes "out put" into "out_put.wav".
    const TExternalDefinition def{"sox", "$1-r 8000 $2", "wav", true, 1};
    std::string output;
    const TCommandResult result = ConvertFile(def, source, dir.File("out put"), &output);
    EXPECT_EQ(output, dir.File("out_put.wav"));
    const TTrackVerdict verdict = JudgeTrack(result, output);
    EXPECT_TRUE(verdict.Succeeded) << verdict.Reason;
    EXPECT_TRUE(std::filesystem::exists(source));
    const test::Bytes converted = test::ReadBytes(output);
    ASSERT_GT(converted.size(), 28u);
    EXPECT_EQ(test::Le32(converted, 24), 8000u);  // the fmt chunk's rate
}


// Turns each callback of a batch into one line of text, so a single comparison checks order, track
// index and content together.
struct BatchLog {
    std::vector<std::string> events;
    std::optional<bool> finished;

    // The callbacks hold this log's address, so assigning a fresh BatchLog to it clears the record
    // and leaves it attached.
    void Attach(TExternalBatch& batch) {
        batch.OnTrackStart = [this](std::size_t i) { events.push_back("start " + std::to_string(i)); };
        batch.OnOutput = [this](std::size_t i, const TOutputLine& l) {
            events.push_back("line " + std::to_string(i) + " " + l.Text);
        };
        batch.OnTrackEnd = [this](std::size_t i, const TCommandResult&, const TTrackVerdict& v) {
            events.push_back("end " + std::to_string(i) + " " + (v.Succeeded ? "ok" : v.Reason));
        };
        batch.OnFinished = [this](bool stopped) { finished = stopped; };
    }
    bool Wait() { return ProcessMessagesUntil([&] { return finished.has_value(); }, 20s); }
};

TEST(ExternalBatch, RunsTheTracksInOrderAndJudgesEach) {
    test::TempDir dir;
    const std::string script = test::Script(dir, "enc.sh", R"(echo "$1"; case "$1" in *bad*) exit 2;; *none*) ;; *) echo x > "$2";; esac)");
    const TExternalDefinition def{script, "$1 $2", "out"};
    std::vector<TTrackCommand> commands;
    // The output folder exists, so each temp file is created empty in advance. That is why
    // "none.wav" is judged to have written nothing and not to have created nothing.
    for (const char* name : {"good.wav", "bad.wav", "none.wav"})
        commands.push_back(BuildTrackCommand(def, dir.File(name), "", dir.Path()));
    TExternalBatch batch(2);
    BatchLog log;
    log.Attach(batch);
    batch.Start(commands);
    EXPECT_THROW(batch.Start(commands), Exception);
    ASSERT_TRUE(log.Wait());
    EXPECT_FALSE(*log.finished);
    EXPECT_EQ(log.events, (std::vector<std::string>{
                              "start 0", "line 0 " + dir.File("good.wav"), "end 0 ok",
                              "start 1", "line 1 " + dir.File("bad.wav"), "end 1 The program ended with exit status 2",
                              "start 2", "line 2 " + dir.File("none.wav"),
                              "end 2 The program wrote nothing for \"" + dir.File("none.out") + "\""}));
    EXPECT_EQ(batch.Succeeded(), 1u);
    // One past the last index: all three tracks are done.
    EXPECT_EQ(batch.Current(), 3u);
    EXPECT_FALSE(batch.Running());

    // An empty batch ends too, later.
    log = {};
    batch.Start({});
    EXPECT_FALSE(log.finished.has_value());
    ASSERT_TRUE(log.Wait());
    EXPECT_FALSE(*log.finished);
}

TEST(ExternalBatch, StopEndsTheRunningTrackAndStartsNoOther) {
    test::TempDir dir;
    const std::string script = test::Script(dir, "slow.sh", "echo go; exec sleep 30");
    const std::vector<TTrackCommand> commands(3, TTrackCommand{QuoteArgument(script), "", ""});
    TExternalBatch batch;
    BatchLog log;
    log.Attach(batch);
    // Set after Attach to replace the logging handler, which is why no "line" event is expected.
    // Stop is called from inside a callback here.
    batch.OnOutput = [&](std::size_t, const TOutputLine&) { batch.Stop(); };
    batch.Start(commands);
    ASSERT_TRUE(log.Wait());
    EXPECT_TRUE(*log.finished);
    EXPECT_EQ(log.events, (std::vector<std::string>{"start 0", "end 0 Stopped"}));
}

TEST(ExternalBatch, AHandlerMayDestroyTheBatch) {
    test::TempDir dir;
    const std::string script = test::Script(dir, "many.sh", "echo a; echo b; echo c");
    for (int when = 0; when < 3; ++when) {
        auto batch = std::make_unique<TExternalBatch>();
        int calls = 0;
        // Lives outside the batch, so it stays valid when the reset destroys the handler that
        // called it.
        auto destroy = [&](int at) {
            ++calls;
            if (at == when) batch.reset();
        };
        // Acts on the second track only, so the batch is destroyed while it moves from one track
        // to the next; the list below therefore needs two tracks.
        batch->OnTrackStart = [&](std::size_t i) { if (i == 1) destroy(0); };
        batch->OnOutput = [&](std::size_t, const TOutputLine&) { destroy(1); };
        batch->OnTrackEnd = [&](std::size_t, const TCommandResult&, const TTrackVerdict&) { destroy(2); };
        batch->Start(std::vector<TTrackCommand>(2, TTrackCommand{QuoteArgument(script), "", ""}));
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !batch; }, 20s)) << when;
        // Taken once the batch is gone; pumping the queue further must not raise it.
        const int seen = calls;
        ProcessMessagesUntil([] { return false; }, 50ms);
        EXPECT_EQ(calls, seen) << when;
    }
}

}  // namespace
}  // namespace vac
