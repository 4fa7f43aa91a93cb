#pragma once
// Command lines for external encoders: quoting and splitting by the Windows
// rules, the command of a track and of a single file, the command file, and
// whether a track's run succeeded. A path always goes in as one quoted
// argument, so nothing in a file name is ever interpreted.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "external/CommandRunner.h"

namespace vac {

// One external program as the definitions dialog holds it.
struct TExternalDefinition {
    std::string Program;
    std::string Arguments;  // "$1" stands for the source, "$2" for the output
    std::string Extension;  // of the output files, without the dot
    bool ReplaceSpaces = false;
    int RunMode = 0;  // 0 background, 1 minimized, 2 normal
};

// `text` in double quotes, written so that SplitCommandLine gives it back as
// one argument whatever it holds (quotes, backslashes, blanks).
std::string QuoteArgument(const std::string& text);

// The arguments of a command line by the Windows rules: blanks and tabs
// separate arguments outside double quotes; 2n backslashes and a quote give n
// backslashes and open or close quoting, 2n+1 backslashes and a quote give n
// backslashes and a literal quote; other backslashes are literal; "" inside
// quotes is a literal quote. The program name follows the same rules.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// With `replaceSpaces` every blank becomes "_"; otherwise `text` unchanged.
std::string ApplySpaceRule(const std::string& text, bool replaceSpaces);

// The program quoted, a blank, the arguments and a blank.
std::string CommandTemplate(const TExternalDefinition& definition);

struct TTrackCommand {
    std::string CommandLine;
    // The output the track is to have; empty when the arguments have no
    // "$2", so the program chooses its own output.
    std::string OutputFile;
    // What "$2" names in a batch: a hidden file beside OutputFile with its
    // extension (programs choose their format by it), which JudgeTrack puts
    // in place or removes. Empty when "$2" names OutputFile itself.
    std::string TempFile;
};

// The command of one track of the batch. Its output goes to `ownFolder` when
// that exists or can be made with its parents, else to `displayedFolder`,
// which is made only in place of an own folder (TFolderMaking::Own); raises
// EInOutError when that folder is empty or no temp file can be made there.
// The output is named as the built-in batch names its files (OutputNameFor),
// with " (2)", " (3)" ... while `taken` says an earlier track has the name's
// key (OutputNameKey). The first "$1" of the arguments becomes the quoted
// source path, the first "$2" the quoted path of the track's temp file: made
// empty beside the output (hidden, ending in the output's extension); a
// batch run puts it in place or removes it (JudgeTrack, RemoveTempFiles). A
// placeholder the arguments quote already ("$1") gets the path escaped for
// the inside of the quotes. Placeholders are looked for in the arguments
// only, never in the program or in the paths put in.
TTrackCommand BuildTrackCommand(const TExternalDefinition& definition, const std::string& source,
                                const std::string& ownFolder, const std::string& displayedFolder,
                                const std::function<bool(const std::string& key)>& taken = nullptr);
// Removes the temp files of `commands` from index `from` on: tracks that will not run.
void RemoveTempFiles(const std::vector<TTrackCommand>& commands, std::size_t from = 0);

// The command that runs one file through a definition: "$1" becomes the
// quoted source and a blank, "$2" the quoted `outputBase` "." extension and a
// blank (no blank inside quotes the arguments give). Replace Spaces applies to
// the output's file name.
TTrackCommand BuildConvertFileCommand(const TExternalDefinition& definition, const std::string& source,
                                      const std::string& outputBase);

// Runs one file through a definition and waits (RunCommandLine with the
// definition's run mode). The source file is left where it is.
TCommandResult ConvertFile(const TExternalDefinition& definition, const std::string& source,
                           const std::string& outputBase, std::string* outputFile = nullptr);

// The executable file a command line naming `program` starts: `program`
// itself when it holds a "/", else the first match in PATH. Empty when there
// is no such executable file.
std::string FindProgram(const std::string& program);

// The last percentage (0 to 100) a line of a program's output shows, as
// progress counters print it ("In:45.2%", "[ 80%]"); nothing when none.
std::optional<int> PercentInLine(const std::string& line);

// $XDG_CACHE_HOME/vantle-audio-converter/commands.txt (~/.cache by default).
std::string CommandFilePath();

// `text` as one word of a POSIX shell: in single quotes, a quote as '\''.
std::string ShellQuote(const std::string& text);

// The command file's text: a POSIX shell script ("#!/bin/sh") with one line
// per track that runs the program with the arguments the batch gives it,
// each single-quoted, so `sh` runs exactly those and nothing a file name
// holds; an output goes in place as the batch puts it (exit status 0 and a
// file that is not empty), else its temp file is removed.
std::string CommandScript(const std::vector<TTrackCommand>& commands);

// Writes CommandScript to the command file: all of it or, on failure, the
// file as it was. Returns its path. Raises EInOutError.
std::string WriteCommandFile(const std::vector<TTrackCommand>& commands);

struct TTrackVerdict {
    bool Succeeded = false;
    std::string Reason;  // why not, for a person to read
};

// A track succeeded when its program exited with status 0 and its output file
// (when it names one) exists.
TTrackVerdict JudgeTrack(const TCommandResult& result, const std::string& outputFile);
// The same for a batch's track with a temp file: it succeeded when its
// program exited with status 0 and wrote a file that is not empty, which then
// takes the output's name; in every other case the temp file is removed and
// an older output stays as it was.
TTrackVerdict JudgeTrack(const TCommandResult& result, const TTrackCommand& command);

// Runs the commands of a batch one after the other, without blocking the main
// thread, and judges each track. Callbacks run on the main thread; a handler
// may stop or destroy the batch.
class TExternalBatch {
public:
    std::function<void(std::size_t index)> OnTrackStart;
    std::function<void(std::size_t index, const TOutputLine& line)> OnOutput;
    std::function<void(std::size_t index, const TCommandResult& result, const TTrackVerdict& verdict)> OnTrackEnd;
    // After the last track, or after a stop; `stopped` tells which.
    std::function<void(bool stopped)> OnFinished;

    explicit TExternalBatch(int runMode = 0);
    ~TExternalBatch();
    TExternalBatch(const TExternalBatch&) = delete;
    TExternalBatch& operator=(const TExternalBatch&) = delete;

    int GetRunMode() const { return runner_.GetRunMode(); }
    // Raises Exception while a batch is running.
    void Start(std::vector<TTrackCommand> commands);
    // Stops the running track; the tracks after it are not started.
    void Stop();
    bool Running() const { return running_; }
    std::size_t Count() const { return commands_.size(); }
    // The track running now, or the number of tracks finished.
    std::size_t Current() const { return current_; }
    std::size_t Succeeded() const { return succeeded_; }

private:
    void StartCurrent();
    void Finish();
    void TrackEnded(const TCommandResult& result);

    TCommandRunner runner_;
    std::vector<TTrackCommand> commands_;
    std::size_t current_ = 0;
    std::size_t succeeded_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vac
