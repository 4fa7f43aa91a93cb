/*
 * Turns the chosen encoder definition into one command per track and runs the commands behind a
 * progress window. RunExternalBatch does what can fail early, then makes the run object and hands
 * it over to Begin, which wires the callbacks and starts the batch. Commands and tracks are
 * numbered separately, since a refused track has no command; trackOf_ leads from one to the other.
 * Finished gathers the failures into one list, and closing the window afterwards deletes the run.
 */
#include "app/ExternalBatchRun.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <set>

#include "app/ExtCmdProcess.h"
#include "batch/BatchRules.h"
#include "batch/BatchSummary.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/Exceptions.h"
#include "support/OutputNames.h"
#include "support/ConfigStore.h"
#include "ui/Dialogs.h"

namespace vac {

// Nothing outlives an early return: temporary files of the commands built so far are removed, and
// the run object is made only once the command file is written.
TExternalBatchRun* RunExternalBatch(QWidget* parent, TExternalBatchRequest request) {
    if (request.Tracks.empty()) return nullptr;
    const std::string key = request.Key.empty() ? ExternalEncoderKey : request.Key;
    TExternalDefinition definition;
    {
        TFormExtMP3Encoder dialog(parent, key);
        if (request.ListFont) dialog.ApplyFont(*request.ListFont, request.ListColor);
        if (!dialog.Execute()) return nullptr;
        definition = dialog.Definition();
    }
    if (FindProgram(definition.Program).empty()) {
        MessageDlg("The file \"" + definition.Program + "\" can't be found!\nPlease check the path and file name!",
                   mtError, mbOK);
        return nullptr;
    }

    std::vector<TTrackCommand> commands;
    std::vector<std::size_t> trackOf;
    std::vector<TExternalFailure> refused;
    std::set<std::string> names;  // of the outputs given so far
    // Holds names by reference, so each track is checked against the outputs given to the tracks
    // before it.
    const auto taken = [&names](const std::string& key) { return names.count(key) != 0; };
    try {
        for (std::size_t i = 0; i < request.Tracks.size(); ++i) {
            const TExternalTrack& track = request.Tracks[i];
            TTrackCommand command =
                BuildTrackCommand(definition, track.Source, track.OwnFolder, request.DisplayedOutputFolder, taken);
            // A program told to write over its own input destroys the only copy.
            if (!command.OutputFile.empty() && SameFile(command.OutputFile, track.Source)) {
                refused.push_back({i, track.Source, "The output file would replace the source file"});
                // This command never enters commands, so the clean-up in the handlers below
                // wouldn't reach its files.
                RemoveTempFiles({command});
                continue;
            }
            if (!command.OutputFile.empty()) names.insert(OutputNameKey(command.OutputFile));
            commands.push_back(std::move(command));
            // With tracks 0, 1 and 2 and track 1 refused, trackOf is {0, 2}: command 1 belongs to
            // track 2.
            trackOf.push_back(i);
        }
    } catch (const Exception& e) {
        RemoveTempFiles(commands);
        MessageDlg(e.Message(), mtError, mbOK);
        return nullptr;
    }

    std::string commandFile;
    try {
        commandFile = WriteCommandFile(commands);
    } catch (const Exception& e) {
        RemoveTempFiles(commands);
        MessageDlg("The command file could not be written: " + e.Message(), mtError, mbOK);
        return nullptr;
    }

    auto* run = new TExternalBatchRun(parent, std::move(request), definition.RunMode);
    // Set before Begin, which shows this path in the window.
    run->commandFile_ = commandFile;
    run->failures_ = std::move(refused);
    run->Begin(std::move(commands), std::move(trackOf));
    return run;
}

TExternalBatchRun::TExternalBatchRun(QWidget* parent, TExternalBatchRequest request, int runMode)
    : QObject(parent), request_(std::move(request)), batch_(std::make_unique<TExternalBatch>(runMode)) {
    window_ = new TFormExternalCommandProcress(parent, runMode);
    // The list must not change under the batch: the main window waits, but its
    // event loop goes on.
    if (parent) window_->setWindowModality(Qt::WindowModal);
    if (request_.ListFont) window_->SetColors(*request_.ListFont, request_.ListColor);
}

TExternalBatchRun::~TExternalBatchRun() {
    // No callbacks into an owner that is going away.
    batch_.reset();
    // The pointer is a QPointer, null if the window has gone already, and deleting null does
    // nothing.
    delete window_.data();
}

bool TExternalBatchRun::Running() const { return batch_ && batch_->Running(); }

void TExternalBatchRun::Stop(bool quietly) {
    // Once quiet, the run stays quiet: a later plain Stop doesn't bring the message back.
    quiet_ = quiet_ || quietly;
    if (batch_) batch_->Stop();
}

void TExternalBatchRun::Begin(std::vector<TTrackCommand> commands, std::vector<std::size_t> trackOf) {
    commands_ = std::move(commands);
    trackOf_ = std::move(trackOf);
    TFormExternalCommandProcress* w = window_;
    const std::size_t count = request_.Tracks.size();
    w->SetCommandFile(commandFile_);
    w->OnStop = [this] { Stop(); };
    w->OnClosed = [this] {
        // Deferred because this runs inside the window's own close event, and the destructor
        // deletes that window.
        if (finished_) deleteLater();
    };

    batch_->OnTrackStart = [this, count](std::size_t i) {
        const std::size_t track = trackOf_[i];
        window_->StartTrack(track, count, request_.Tracks[track].Source, commands_[i].CommandLine);
    };
    batch_->OnOutput = [this](std::size_t, const TOutputLine& line) { window_->AddOutput(line.Text, line.IsError); };
    batch_->OnTrackEnd = [this, count](std::size_t i, const TCommandResult&, const TTrackVerdict& verdict) {
        const std::size_t track = trackOf_[i];
        window_->EndTrack(track, count, verdict.Succeeded, verdict.Reason);
        if (verdict.Succeeded) {
            // Works on a copy of the function, which stays alive through the call whatever the
            // handler does to the request.
            if (const auto converted = request_.OnTrackConverted) converted(track);
        } else {
            failures_.push_back({track, request_.Tracks[track].Source, verdict.Reason});
        }
    };
    batch_->OnFinished = [this](bool stopped) { Finished(stopped); };

    w->BeginBatch(static_cast<int>(count));
    w->ShowProgress();
    // Comes last, so that the first callback finds the commands, the track numbers and the window
    // ready.
    batch_->Start(commands_);
}

void TExternalBatchRun::Finished(bool stopped) {
    finished_ = true;
    // After a run to the end nothing is left to add here. With 5 commands and Current() at 3,
    // commands 3 and 4 are entered.
    for (std::size_t i = batch_->Current(); i < commands_.size(); ++i) {
        const std::size_t track = trackOf_[i];
        failures_.push_back({track, request_.Tracks[track].Source, "Not started: the batch was stopped"});
    }
    // Refused tracks went in before any program ran, so a refused track 4 would otherwise stand
    // ahead of a failed track 1.
    std::sort(failures_.begin(), failures_.end(),
              [](const TExternalFailure& a, const TExternalFailure& b) { return a.Index < b.Index; });
    TBatchSummary summary;
    summary.total = request_.Tracks.size();
    // Holds as long as each unconverted track has exactly one entry: 10 tracks with 1 refused and
    // 2 failed leave 7.
    summary.converted = summary.total - failures_.size();
    for (const TExternalFailure& f : failures_) summary.failures.push_back({f.Source, f.Reason});
    window_->FinishBatch(summary.converted, summary.total, stopped);
    if (const auto done = request_.OnBatchDone) done(failures_, stopped);
    if (failures_.empty() || quiet_) return;
    // Out of the batch's own callback before a message waits for the user.
    const std::string text = NotConvertedMessage(summary, stopped);
    // The window is the timer's context, so if it is deleted first the message is dropped. The
    // text is captured by value because the run may be gone by then.
    QTimer::singleShot(0, window_, [text] { MessageDlg(text, mtWarning, mbOK); });
}

}  // namespace vac
