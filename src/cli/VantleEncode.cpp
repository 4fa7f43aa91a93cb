// vantle-encode: converts WAV files to MP3 through the program's audio chain,
// without the window.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchRules.h"
#include "cli/EncodeOptions.h"
#include "encoders/FhgBinding.h"
#include "encoders/LameBinding.h"
#include "encoders/MMLame.h"
#include "encoders/MMVant.h"
#include "engine/MMACMCvt.h"
#include "engine/MMHTimer.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/ConfigStore.h"
#include "tags/TrackTag.h"
#include "tracklist/M3UList.h"

using namespace vac;

namespace {

// What went wrong with the file in hand, as the chain and the hook report it.
struct Current {
    std::string error;
    bool closed = false;
};
Current g_current;

void Report(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "vantle-encode: %s: %s\n", file.c_str(), reason.c_str());
}

// One message per line, whatever the chain's texts hold ("\n\r" joins parts).
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r') c = ' ';
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    }
    return out;
}

// One file to convert: its source, where it goes, its settings and its tag values.
struct Job {
    std::string source;
    std::unique_ptr<TM3UData> track;
    BE_CONFIG settings;
    std::string target;
};

class Converter {
public:
    explicit Converter(const cli::EncodeOptions& options) : options_(options) {
        // The window's chain: wave file -> trigger -> PCM converter -> sink.
        trigger_.SetBufferSize(2304);
        trigger_.SetInput(&source_);
        ApplyMainWindowSettings(converter_);
        converter_.SetInput(&trigger_);
        if (options.encoder == "fhg") {
            auto fhg = std::make_unique<TMMVantEnc>();
            SetMainWindowDesign(*fhg);
            fhg_ = fhg.get();
            sink_ = std::move(fhg);
        } else {
            auto lame = std::make_unique<TMMLameEnc>();
            lame_ = lame.get();
            sink_ = std::move(lame);
        }
        sink_->SetInput(&converter_);
        trigger_.OnStop = [this](TObject*) { trigger_.Close(); };
        trigger_.OnClose = [](TObject*) { g_current.closed = true; };
        progress_.SetEnabled(false);
        progress_.SetInterval(100);
        progress_.SetOnTimer([this](TObject*) { ShowProgress(); });
        showProgress_ = ::isatty(STDERR_FILENO) == 1;
    }

    // Converts and tags one file; false (after reporting why) when it failed.
    bool Convert(Job& job) {
        g_current = Current{};
        const std::string& file = job.source;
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
            sink_->SetFileName(job.target);
            sink_->SetFileType(options_.wavContainer ? ftWAV : ftRAW);
            if (lame_) lame_->ApplySettings(job.settings);
            if (fhg_) {
                // Without --rate the MP3 keeps the source's rate.
                if (options_.rate == 0) job.settings.dwSampleRate = source_.Wave().Format()->nSamplesPerSec;
                fhg_->ApplySettings(job.settings);
            }
            name_ = FileNamePart(file);
            if (showProgress_) progress_.SetEnabled(true);
            trigger_.Start();
        } catch (const ELameEncError&) {
            progress_.SetEnabled(false);
            Report(file, "cannot load the encoder library " + LameLibraryFile());
            return false;
        } catch (const Exception& e) {
            progress_.SetEnabled(false);
            std::string reason = OneLine(e.Message());
            if (lame_ && e.Message() == "Unsupported Input Format")
                reason += " (the lame encoder takes 16-bit audio at 32000, 44100 or 48000 Hz; --encoder fhg takes other rates)";
            if (!g_current.error.empty() && g_current.error != e.Message()) reason += " (" + OneLine(g_current.error) + ")";
            // Nothing was written: an older file of that name stays.
            Report(file, reason);
            return false;
        }
        ProcessMessagesUntil([] { return g_current.closed; }, std::chrono::hours(24 * 365));
        progress_.SetEnabled(false);
        if (showProgress_) std::fprintf(stderr, "\r\033[K");
        std::string failure = g_current.error;
        if (failure.empty() && sink_->WriteFailed()) failure = "could not write " + job.target + " (disk full?)";
        if (failure.empty()) {
            StampTrack(*job.track, job.target);
            failure = g_current.error;  // a tag that could not be written
        }
        if (!failure.empty()) {
            if (fhg_ && failure == "Unknoen exception in Vantle MP3 Engine.")
                failure += " (the encoder refused these settings; from 8000 to 12000 Hz it takes at most 64 kbit/s, "
                           "from 16000 to 24000 Hz at most 160)";
            Report(file, OneLine(failure));
            DeleteFile(job.target);  // what this run wrote is not a converted track
            return false;
        }
        std::printf("%s\n", job.target.c_str());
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
    TMMWaveFile source_;
    TMMTrigger trigger_;
    TMMPCMConverter converter_;
    std::unique_ptr<TMMEncoderSink> sink_;
    TMMLameEnc* lame_ = nullptr;
    TMMVantEnc* fhg_ = nullptr;
    TMMHiTimer progress_;
    bool showProgress_ = false;
    std::string name_;
};

// The files of the command line, each with the tag values of the options.
std::vector<Job> JobsForFiles(const cli::EncodeOptions& o) {
    std::vector<Job> jobs;
    for (const std::string& file : o.files) {
        auto track = std::make_unique<TM3UData>(o.artist, o.album, "", "", false, o.year, "", "", o.genre, file, false);
        track->SetComment(o.comment);
        jobs.push_back(Job{file, std::move(track), cli::SettingsFor(o), {}});
    }
    return jobs;
}

// The tracks of a saved track list, each with its own values.
std::vector<Job> JobsForTrackList(const cli::EncodeOptions& o) {
    TM3UList list;
    list.LoadFromFile(o.tracklist);
    std::vector<Job> jobs;
    for (int i = 0; i < list.Count(); ++i) {
        Job job{list.GetLine(i), list.GetData(i)->Clone(), cli::SettingsFor(o), {}};
        ApplyTrackFormat(job.settings, *job.track);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void PrintDryRun(const std::vector<Job>& jobs) {
    bool first = true;
    for (const Job& job : jobs) {
        if (!first) std::printf("\n");
        first = false;
        const TM3UData& t = *job.track;
        const char* mode = job.settings.nMode == BE_MP3_MODE_MONO     ? "mono"
                           : job.settings.nMode == BE_MP3_MODE_JSTEREO ? "joint stereo"
                                                                       : "stereo";
        const std::pair<const char*, std::string> lines[] = {
            {"source", job.source},
            {"target", job.target},
            {"title", t.GetName()},
            {"artist", t.GetArtist()},
            {"album", t.GetAlbum()},
            {"year", TrackYear(t)},
            {"genre", t.GetGenre()},
            {"comment", t.GetComment()},
            {"folder", t.GetPath()},
            {"format", t.GetFormat()},
            {"encoder", t.GetEncoder()},
            {"sample rate", std::to_string(job.settings.dwSampleRate)},
            {"bit rate", std::to_string(job.settings.dwBitrate)},
            {"mode", mode},
        };
        for (const auto& [key, value] : lines) std::printf("%s: %s\n", key, value.c_str());
    }
}

int PrintInfo(const std::vector<std::string>& files) {
    bool allOk = true;
    bool first = true;
    for (const std::string& file : files) {
        if (!FileExists(file)) {
            Report(file, "no such file");
            allOk = false;
            continue;
        }
        TMPEGAudio mpeg;
        mpeg.SetFileName(file);
        if (!first) std::printf("\n");
        first = false;
        std::printf("File: %s\n", file.c_str());
        for (const std::string& line : TagInfoLines(mpeg)) std::printf("%s\n", line.c_str());
        std::printf("Title: %s\nArtist: %s\nAlbum: %s\nYear: %s\nComment: %s\nTrack: %u\nGenre: %s\n",
                    mpeg.Title().c_str(), mpeg.Artist().c_str(), mpeg.Album().c_str(), mpeg.Year().c_str(),
                    mpeg.Comment().c_str(), static_cast<unsigned>(mpeg.Track()), mpeg.GenreText().c_str());
    }
    return allOk ? 0 : 1;
}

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
    if (options.info) return PrintInfo(options.files);

    std::vector<Job> jobs;
    try {
        jobs = options.tracklist.empty() ? JobsForFiles(options) : JobsForTrackList(options);
    } catch (const Exception& e) {
        Report(options.tracklist, OneLine(e.Message()));
        return 1;
    }
    bool allOk = true;
    for (Job& job : jobs) {
        try {
            job.target = PrepareTrackTarget(*job.track, job.source, options.outputFolder, !options.dryRun);
        } catch (const Exception& e) {
            Report(job.source, OneLine(e.Message()));
            allOk = false;
        }
    }
    if (options.dryRun) {
        PrintDryRun(jobs);
        return allOk ? 0 : 1;
    }

    InitRegistryPaths();
    SetMessageHook([](MessageKind kind, const std::string& text) {
        if (kind == MessageKind::MissingCodec) return;  // reported with the file
        if (g_current.error.empty()) g_current.error = text;
    });
    Converter converter(options);
    for (Job& job : jobs) {
        if (job.target.empty()) continue;
        allOk = converter.Convert(job) && allOk;
    }
    return allOk ? 0 : 1;
}
