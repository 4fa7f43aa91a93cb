// vantle-encode: converts WAV files to MP3 through the program's audio chain,
// without the window.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/BatchRules.h"
#include "cli/EncodeOptions.h"
#include "encoders/LameBinding.h"
#include "encoders/MMLame.h"
#include "engine/MMHTimer.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/ConfigStore.h"

using namespace vac;

namespace {

// What went wrong with the file in hand, as the chain and the hook report it.
struct Current {
    std::string file;
    std::string error;
    bool closed = false;
};
Current g_current;

void Report(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "vantle-encode: %s: %s\n", file.c_str(), reason.c_str());
}

// One message per line, whatever the chain's texts hold ("\n\r" joins parts).
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    return out;
}

class Converter {
public:
    explicit Converter(const cli::EncodeOptions& options) : options_(options), settings_(cli::SettingsFor(options)) {
        trigger_.SetBufferSize(2304);
        trigger_.SetInput(&source_);
        sink_.SetInput(&trigger_);
        trigger_.OnStop = [this](TObject*) { trigger_.Close(); };
        trigger_.OnClose = [](TObject*) { g_current.closed = true; };
        progress_.SetEnabled(false);
        progress_.SetInterval(100);
        progress_.SetOnTimer([this](TObject*) { ShowProgress(); });
        showProgress_ = ::isatty(STDERR_FILENO) == 1;
    }

    // Converts one file; false (after reporting why) when it failed.
    bool Convert(const std::string& file) {
        g_current = Current{file, {}, false};
        const std::string target = (std::filesystem::path(options_.outputFolder) / FileNamePart(Mp3NameFor(file))).string();
        if (!FileExists(file)) {
            Report(file, DirectoryExists(file) ? "is a folder, not a WAV file" : "no such file");
            return false;
        }
        if (!IsWaveFile(file)) {
            Report(file, "not a WAV file (no RIFF/WAVE header with a format and a data chunk)");
            return false;
        }
        try {
            source_.Wave().SetFileName(file);
            sink_.SetFileName(target);
            sink_.SetFileType(options_.wavContainer ? ftWAV : ftRAW);
            sink_.ApplySettings(settings_);
            name_ = FileNamePart(file);
            if (showProgress_) progress_.SetEnabled(true);
            trigger_.Start();
        } catch (const ELameEncError&) {
            progress_.SetEnabled(false);
            Report(file, "cannot load the encoder library " + LameLibraryFile());
            return false;
        } catch (const Exception& e) {
            progress_.SetEnabled(false);
            Report(file, OneLine(e.Message()));
            DeleteFile(target);
            return false;
        }
        ProcessMessagesUntil([] { return g_current.closed; }, std::chrono::hours(24 * 365));
        progress_.SetEnabled(false);
        if (showProgress_) std::fprintf(stderr, "\r\033[K");
        std::string failure = g_current.error;
        if (failure.empty() && sink_.WriteFailed()) failure = "could not write " + target + " (disk full?)";
        if (!failure.empty()) {
            Report(file, OneLine(failure));
            DeleteFile(target);
            return false;
        }
        std::printf("%s\n", target.c_str());
        std::fflush(stdout);
        return true;
    }

private:
    void ShowProgress() {
        const std::int64_t size = source_.Wave().DataSize();
        const int percent = size > 0 ? static_cast<int>(source_.Wave().Position() * 100 / size) : 0;
        std::fprintf(stderr, "\r\033[K%s  %d%%", name_.c_str(), percent);
        std::fflush(stderr);
    }

    const cli::EncodeOptions& options_;
    BE_CONFIG settings_;
    TMMWaveFile source_;
    TMMTrigger trigger_;
    TMMLameEnc sink_;
    TMMHiTimer progress_;
    bool showProgress_ = false;
    std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
    cli::EncodeOptions options;
    try {
        options = cli::ParseEncodeOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "vantle-encode: %s\nTry 'vantle-encode --help'.\n", e.message.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(cli::UsageText(), stdout);
        return 0;
    }
    if (!ForceDirectories(options.outputFolder)) {
        std::fprintf(stderr, "vantle-encode: cannot create the output folder %s\n", options.outputFolder.c_str());
        return 1;
    }
    InitRegistryPaths();
    SetMessageHook([](MessageKind kind, const std::string& text) {
        if (kind == MessageKind::MissingCodec) return;  // reported with the file
        if (g_current.error.empty()) g_current.error = text;
    });

    Converter converter(options);
    bool allOk = true;
    for (const std::string& file : options.files) allOk = converter.Convert(file) && allOk;
    return allOk ? 0 : 1;
}
