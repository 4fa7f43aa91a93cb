#include "external/ExtCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "support/OutputNames.h"
#include "support/Paths.h"
#include "support/StringFunc.h"

namespace vac {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// `text` for the inside of double quotes: a quote gets a backslash, and
// backslashes before it are doubled; so are trailing ones when a quote follows.
std::string EscapeInQuotes(const std::string& text, bool quoteFollows) {
    std::string out;
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(quoteFollows ? backslashes * 2 : backslashes, '\\');
    return out;
}

// Whether each position of `text` is inside double quotes, by SplitCommandLine's rules.
std::vector<bool> InsideQuotes(const std::string& text) {
    const std::size_t n = text.size();
    std::vector<bool> inside(n + 1, false);
    bool quoted = false;
    for (std::size_t i = 0; i < n;) {
        if (text[i] == '\\') {
            const std::size_t start = i;
            while (i < n && text[i] == '\\') inside[i++] = quoted;
            if (i < n && text[i] == '"' && (i - start) % 2 == 1) inside[i++] = quoted;  // an escaped quote
        } else if (text[i] == '"') {
            inside[i] = quoted;
            if (quoted && i + 1 < n && text[i + 1] == '"') {
                inside[i + 1] = quoted;
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else {
            inside[i++] = quoted;
        }
    }
    inside[n] = quoted;
    return inside;
}

std::size_t TrailingBackslashes(const std::string& text) {
    const std::size_t last = text.find_last_not_of('\\');
    return text.size() - (last == std::string::npos ? 0 : last + 1);
}

// Puts `first` for the first "$1" and `second` for the first "$2" of
// `arguments`, each as text of the one argument the placeholder stands in:
// written inside quotes, and escaped there, so that nothing in it can end the
// argument or change the arguments around it. A bare placeholder gets quotes
// of its own and `suffix` after them. Placeholders are found in `arguments` as
// given, so one inside an inserted path stays text.
std::string Substitute(const std::string& arguments, const std::string& first, const std::string& second,
                       const std::string& suffix, bool* hasSecond) {
    const std::size_t p1 = arguments.find("$1");
    const std::size_t p2 = arguments.find("$2");
    if (hasSecond) *hasSecond = p2 != std::string::npos;
    const std::vector<bool> inside = InsideQuotes(arguments);
    const std::size_t n = arguments.size();
    // Whether the arguments go on, past backslashes, with a quote from `from`.
    auto quoteAt = [&](std::size_t from) {
        while (from < n && arguments[from] == '\\') ++from;
        return from < n && arguments[from] == '"';
    };
    std::string out;
    out.reserve(n + first.size() + second.size() + 8);
    for (std::size_t i = 0; i < n;) {
        if (i != p1 && i != p2) {
            out += arguments[i++];
            continue;
        }
        const std::string& text = i == p1 ? first : second;
        std::size_t next = i + 2;
        std::string open, close;
        if (!inside[i]) {
            if (i > 0 && arguments[i - 1] == '"' && inside[i - 1]) {
                // A quote that closed right before it would read as "" with
                // one put in: take it away and stay inside. The backslashes
                // before it stood for half as many.
                out.pop_back();
                out.resize(out.size() - TrailingBackslashes(out) / 2);
            } else {
                open = "\"";
            }
            if (suffix.empty() && next < n && arguments[next] == '"') {
                ++next;  // the quote that opens there: already inside
            } else {
                close = "\"" + suffix;
            }
        }
        const bool quoteAfter = !close.empty() || quoteAt(next);
        const std::string insert = open + EscapeInQuotes(text, quoteAfter);
        // Backslashes just before it were literal; before a quote they must be doubled to stay so.
        const std::size_t lead = insert.find_first_not_of('\\');
        if (lead == std::string::npos ? quoteAfter : insert[lead] == '"') out.append(TrailingBackslashes(out), '\\');
        out += insert + close;
        i = next;
    }
    return out;
}

[[noreturn]] void RaiseIo(const char* what, const std::string& path, int error) {
    throw EInOutError(std::string(what) + " " + Quoted(path) + ": " + std::strerror(error), error);
}

}  // namespace

std::string QuoteArgument(const std::string& text) { return "\"" + EscapeInQuotes(text, true) + "\""; }

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    const std::size_t n = commandLine.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = commandLine[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string ApplySpaceRule(const std::string& text, bool replaceSpaces) {
    if (!replaceSpaces) return text;
    std::string out = text;
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

std::string CommandTemplate(const TExternalDefinition& definition) {
    return QuoteArgument(definition.Program) + " " + definition.Arguments + " ";
}

TTrackCommand BuildTrackCommand(const TExternalDefinition& definition, const std::string& source,
                                const std::string& ownFolder, const std::string& displayedFolder,
                                const std::function<bool(const std::string& key)>& taken) {
    const std::string outputFolder = TrackOutputFolder(ownFolder, displayedFolder, TFolderMaking::Own);
    // The built-in batch's rules: the source's name with the output's
    // extension, " (2)" for a name an earlier track of the batch has.
    std::string output = OutputNameFor(outputFolder + "/" + FileNamePart(source), "." + definition.Extension);
    if (taken) output = FreeOutputName(output, [&taken](const std::string& c) { return taken(OutputNameKey(c)); });
    // The program writes beside the output, into a file made for it here (so
    // nobody else can put a link there first), with the output's extension,
    // by which programs choose their format; only a finished file takes the
    // output's name. A folder that is not there is not made here: the
    // program's own failure to write there is what the user sees.
    const bool hasOutput = definition.Arguments.find("$2") != std::string::npos;
    std::string temp;
    if (hasOutput && !DirectoryExists(outputFolder)) {
        temp = TempNameBeside(output, "." + definition.Extension);
    } else if (hasOutput) {
        int error = 0;
        temp = CreateTempBeside(output, error, "." + definition.Extension);
        if (temp.empty())
            throw EInOutError("Unable to create a file beside " + output + ": " + std::strerror(error), error);
    }
    const std::string arguments = Substitute(definition.Arguments, source, temp, "", nullptr);
    return {QuoteArgument(definition.Program) + " " + arguments + " ", hasOutput ? output : std::string(), temp};
}

void RemoveTempFiles(const std::vector<TTrackCommand>& commands, std::size_t from) {
    for (std::size_t i = from; i < commands.size(); ++i)
        if (!commands[i].TempFile.empty()) ::unlink(commands[i].TempFile.c_str());
}

TTrackCommand BuildConvertFileCommand(const TExternalDefinition& definition, const std::string& source,
                                      const std::string& outputBase) {
    // Only the name: a folder with its blanks replaced would not exist.
    const std::string name = FileNamePart(outputBase);
    const std::string output = outputBase.substr(0, outputBase.size() - name.size()) +
                               ApplySpaceRule(name, definition.ReplaceSpaces) + "." + definition.Extension;
    bool hasOutput = false;
    // The source keeps its blanks: it is an existing file.
    const std::string arguments = Substitute(definition.Arguments, source, output, " ", &hasOutput);
    return {QuoteArgument(definition.Program) + " " + arguments, hasOutput ? output : std::string(), {}};
}

TCommandResult ConvertFile(const TExternalDefinition& definition, const std::string& source,
                           const std::string& outputBase, std::string* outputFile) {
    const TTrackCommand command = BuildConvertFileCommand(definition, source, outputBase);
    if (outputFile) *outputFile = command.OutputFile;
    return RunCommandLine(command.CommandLine, definition.RunMode);
}

std::string FindProgram(const std::string& program) {
    auto executable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return executable(program) ? program : std::string();
    const char* env = std::getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::optional<int> PercentInLine(const std::string& line) {
    std::optional<int> found;
    for (std::size_t i = line.find('%'); i != std::string::npos; i = line.find('%', i + 1)) {
        std::size_t start = i;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.')) --start;
        if (start == i || line[start] == '.') continue;
        const double value = std::strtod(line.substr(start, i - start).c_str(), nullptr);
        if (value >= 0.0 && value <= 100.0) found = static_cast<int>(value);
    }
    return found;
}

std::string CommandFilePath() {
    return XdgFolder(XdgKind::Cache) + "/vantle-audio-converter/commands.txt";
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string CommandScript(const std::vector<TTrackCommand>& commands) {
    std::string text =
        "#!/bin/sh\n"
        "# The external encoder batch, one line per track: each program with the\n"
        "# arguments it was given. An output takes its name only when its program\n"
        "# ended with status 0 and wrote something; else its temp file is removed.\n";
    for (const TTrackCommand& command : commands) {
        std::string line;
        for (const std::string& argument : SplitCommandLine(command.CommandLine)) {
            if (!line.empty()) line += ' ';
            line += ShellQuote(argument);
        }
        if (line.empty()) continue;
        if (!command.TempFile.empty()) {
            const std::string temp = ShellQuote(command.TempFile);
            // -T: a link to a folder at the output's name is replaced, not moved into.
            line += " && [ -s " + temp + " ] && mv -fT -- " + temp + " " + ShellQuote(command.OutputFile) +
                    " || rm -f -- " + temp;
        }
        text += line + "\n";
    }
    return text;
}

std::string WriteCommandFile(const std::vector<TTrackCommand>& commands) {
    const std::string path = CommandFilePath();
    const std::string folder = FolderPart(path);
    if (!ForceDirectories(folder)) RaiseIo("Cannot create", folder, errno ? errno : EIO);
    if (const int error = ReplaceFileContents(path, CommandScript(commands)); error != 0)
        RaiseIo("Cannot write", path, error);
    return path;
}

TTrackVerdict JudgeTrack(const TCommandResult& result, const std::string& outputFile) {
    using TEnd = TCommandResult::TEnd;
    std::string reason;
    switch (result.End) {
        case TEnd::NotStarted:
            reason = Quoted(result.Program) + " could not be started: " + result.StartError;
            return {false, reason};
        case TEnd::Stopped:
            return {false, "Stopped"};
        case TEnd::Signalled:
            reason = "The program was ended by signal " + std::to_string(result.Signal);
            if (const char* name = ::strsignal(result.Signal)) reason += std::string(" (") + name + ")";
            break;
        case TEnd::Exited:
            if (result.ExitStatus == 0) {
                if (outputFile.empty() || FileExists(outputFile)) return {true, {}};
                reason = "The program did not create " + Quoted(outputFile);
            } else if (result.ExitStatus < 0) {
                reason = "The program's exit status is unknown";
            } else {
                reason = "The program ended with exit status " + std::to_string(result.ExitStatus);
            }
            break;
    }
    if (!result.ErrorTail.empty()) {
        reason += ":";
        for (const std::string& line : result.ErrorTail) reason += "\n" + line;
    }
    return {false, reason};
}

TTrackVerdict JudgeTrack(const TCommandResult& result, const TTrackCommand& command) {
    if (command.TempFile.empty()) return JudgeTrack(result, command.OutputFile);
    struct stat st {};
    // A link put at the temp file's name is no output.
    const bool wrote = ::lstat(command.TempFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    TTrackVerdict verdict;
    if (result.End == TCommandResult::TEnd::Exited && result.ExitStatus == 0) {
        if (wrote && st.st_size > 0) {
            const int error = CommitFile(command.TempFile, command.OutputFile);
            if (error == 0) return {true, {}};
            verdict = {false, "The output could not take the name " + Quoted(command.OutputFile) + ": " +
                                  std::strerror(error)};
        } else {
            verdict = {false, wrote ? "The program wrote nothing for " + Quoted(command.OutputFile)
                                    : "The program did not create " + Quoted(command.OutputFile)};
        }
    } else {
        verdict = JudgeTrack(result, std::string());
    }
    // A failed, stopped or empty run leaves no trace; an older output stays as it was.
    ::unlink(command.TempFile.c_str());
    return verdict;
}

}  // namespace vac

namespace vac {

TExternalBatch::TExternalBatch(int runMode) : runner_(runMode) {
    runner_.OnOutput = [this](const TOutputLine& line) {
        // Copies: a handler may destroy the batch, and with it the handler.
        if (const auto onOutput = OnOutput) onOutput(current_, line);
    };
    runner_.OnEnd = [this](const TCommandResult& result) { TrackEnded(result); };
}

TExternalBatch::~TExternalBatch() {
    *alive_ = false;
    if (running_) RemoveTempFiles(commands_, current_);
}

void TExternalBatch::Start(std::vector<TTrackCommand> commands) {
    if (running_) throw Exception("A batch is running already");
    commands_ = std::move(commands);
    current_ = 0;
    succeeded_ = 0;
    stopping_ = false;
    running_ = true;
    if (commands_.empty()) {
        // Reported later, as every end is.
        const std::weak_ptr<bool> alive = alive_;
        Post([this, alive] {
            if (!alive.expired() && running_) Finish();
        });
        return;
    }
    StartCurrent();
}

void TExternalBatch::Stop() {
    if (!running_) return;
    stopping_ = true;
    runner_.Stop();
}

void TExternalBatch::Finish() {
    running_ = false;
    // The tracks a stop left out leave no empty file behind.
    RemoveTempFiles(commands_, current_);
    if (const auto onFinished = OnFinished) onFinished(stopping_);
}

void TExternalBatch::StartCurrent() {
    const std::weak_ptr<bool> alive = alive_;
    if (const auto onTrackStart = OnTrackStart) onTrackStart(current_);
    if (alive.expired() || !running_) return;
    if (stopping_) {
        Finish();
        return;
    }
    try {
        runner_.Start(commands_[current_].CommandLine);
    } catch (...) {
        running_ = false;
        RemoveTempFiles(commands_, current_);
        throw;
    }
}

void TExternalBatch::TrackEnded(const TCommandResult& result) {
    const std::weak_ptr<bool> alive = alive_;
    const TTrackVerdict verdict = JudgeTrack(result, commands_[current_]);
    if (verdict.Succeeded) ++succeeded_;
    if (const auto onTrackEnd = OnTrackEnd) onTrackEnd(current_, result, verdict);
    if (alive.expired()) return;
    ++current_;
    if (stopping_ || current_ >= commands_.size()) {
        Finish();
        return;
    }
    StartCurrent();
}

}  // namespace vac
