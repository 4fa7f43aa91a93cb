// The main window's batch: a front end over BatchRunner, as vantle-encode is.
// Several tracks run at once ("Tracks at once" in the output options); a
// converted (or decoded) track leaves the list as soon as it ends, its MP3
// goes to the converted-files list in the list's order, a failed one stays
// and is named at the end, and the status line says how the batch went.
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/LameMP3Encoder.h"
#include "app/Progress.h"
#include "app/SummaryWindow.h"
#include "format/PathText.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "encoders/ui/FhgOptions.h"
#include "engine/MMHTimer.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"
#include "support/Paths.h"
#include "support/ui/VLButton.h"
#include "tracklist/M3UList.h"
#include "tracklist/M3UPlaylist.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

// Short tracks end by the hundred a second: the rows and the progress window
// are redone at most this often, not once per start and end.
constexpr std::chrono::milliseconds kRowChangesEvery{50};

int Percent(double part, double whole) { return whole > 0 ? static_cast<int>(std::nearbyint(part * 100.0 / whole)) : 0; }

// How the progress window names a running track: its title and album, else
// its path below the folder it was added with, so two files of one name differ.
std::string RunningName(const BatchTrack& t) {
    const TM3UData& d = *t.track;
    if (d.HasTitle()) return d.GetAlbum().empty() ? d.GetTitle() : d.GetTitle() + " \u2014 " + d.GetAlbum();
    const std::string name = FileNamePart(t.source);
    return d.GetSubFolder().empty() ? name : d.GetSubFolder() + "/" + name;
}

}  // namespace

std::string BatchEndText(const BatchEndCounts& c) {
    const char* verb = c.decode ? "decoded" : "converted";
    std::string text = c.stopped ? "Stopped: " : "";
    // Tracks skipped are done, but not converted.
    if (c.converted + c.skipped == c.total)
        text += std::to_string(c.converted) + (c.converted == 1 ? " track " : " tracks ") + verb;
    else
        text += std::to_string(c.converted) + " of " + std::to_string(c.total) + (c.total == 1 ? " track " : " tracks ") + verb;
    text += " in " + TFormProgress::FormatDuration(c.elapsed);
    if (c.atOnce > 1) text += " (" + std::to_string(c.atOnce) + " at once)";
    if (c.skipped > 0) text += "; " + GroupedNumber(static_cast<std::size_t>(c.skipped)) + " skipped (their files are there)";
    if (c.failed > 0) text += "; " + std::to_string(c.failed) + " could not be " + verb;
    return text;
}

BatchOptions TFormVantShell::OptionsForBatch(BatchMode mode) {
    BatchOptions o;
    o.mode = mode;
    o.outputFolder = outputFolder_;
    options_->ReadSettings(o.settings);
    o.settings.dwMpegVersion = 1;
    o.encoder = connectedSink_ == vletLameEnc ? EncoderSink::Lame : EncoderSink::Fhg;
    o.systemFolder = TVLConstants::GetWindowsFolder();
    o.parallel = options_->TracksAtOnce();
    o.writeId3v2 = options_->WriteId3v2();
    o.output = options_->OutputFormat();
    o.pattern = namePattern_;
    o.existing = existingOutput_;
    o.embedCover = options_->EmbedCover();
    o.coverMaxSize = options_->CoverMaxSize();
    o.copyFolderImages = options_->CopyFolderImages();
    o.replayGain = options_->ReplayGain();
    o.channels = options_->Channels();
    o.lossy = options_->LossySources();
    return o;
}

std::string TFormVantShell::ExampleOutput(const std::string& pattern) {
    const int i = lbOriginals->ItemIndex();
    if (i < 0 || i >= lbOriginals->Count()) return {};
    const TM3UData& track = *lbOriginals->GetData(i);
    const TOutputFormat format = TrackOutputFormat(track, options_->OutputFormat());
    // Whether its disc counts, as the batch of the whole list will find.
    bool severalDiscs = false;
    if (PatternUsesDisc(pattern)) {
        std::vector<const TM3UData*> all;
        for (int k = 0; k < lbOriginals->Count(); ++k) all.push_back(lbOriginals->GetData(k));
        severalDiscs = SeveralDiscAlbums(all).count(DiscAlbumKeyOf(track)) != 0;
    }
    return TargetBelowFolder(track, lbOriginals->GetLine(i), OutputExtension(format.Kind), pattern, severalDiscs);
}

void TFormVantShell::pbConvertClick() { StartBatch(OptionsForBatch(BatchMode::Encode)); }

void TFormVantShell::pbDecodeClick() { StartBatch(OptionsForBatch(BatchMode::Decode)); }

bool TFormVantShell::StartBatch(const BatchOptions& options) {
    // One batch at a time; tracks added meanwhile wait for the next one.
    if (runner_.Running()) return false;
    BatchTotal = lbOriginals->Count();
    if (BatchTotal == 0) return false;
    lbOriginals->SetItemIndex(0);
    // Decoding needs no encoder library, and the other formats' writers are built in.
    bool mp3 = false;
    for (int i = 0; i < lbOriginals->Count() && !mp3; ++i)
        mp3 = TrackOutputFormat(*lbOriginals->GetData(i), options.output).Kind == TOutputKind::Mp3;
    if (options.mode == BatchMode::Encode && mp3) {
        const std::string w = TVLConstants::GetWindowsFolder();
        if (!EncoderLibraryPresent(w)) {
            ShowMissingCodecWindow("No encoder library was found in " + w + ".");
            return false;
        }
    }
    // The folder the user chose, whatever the label shows for a focused track.
    playlistFolder_ = outputFolder_;
    StopRequested = false;
    TracksStarted = 0;
    summary_ = TBatchSummary{};
    summary_.total = static_cast<std::size_t>(BatchTotal);
    summary_.decode = options.mode == BatchMode::Decode;
    batchIds_.clear();
    rowChanges_.clear();
    batchEnd_ = BatchEndCounts{};
    batchStart_ = std::chrono::steady_clock::now();
    std::vector<BatchTrack> tracks;
    // The FhG library converts one track at a time: the rows the window needs.
    int others = 0;
    bool fhg = false;
    for (int i = 0; i < BatchTotal; ++i) {
        tracks.push_back(BatchTrack{lbOriginals->GetLine(i), lbOriginals->GetData(i)->Clone()});
        batchIds_.push_back(lbOriginals->IdAt(i));
        if (options.mode == BatchMode::Encode &&
            ChooseEncoderSink(*tracks.back().track, options.encoder, options.systemFolder) == EncoderSink::Fhg)
            fhg = true;
        else
            ++others;
    }
    BatchOptions run = options;
    sync_.reset();
    if (options.existing == TExistingOutput::Sync && options.mode == BatchMode::Encode) {
        if (!StartSync(tracks, run)) return false;
        summary_.total = tracks.size();
        BatchTotal = static_cast<int>(tracks.size());
    }
    const int atOnce = std::max(1, std::min(options.parallel, others + (fhg ? 1 : 0)));
    try {
        runner_.Start(std::move(tracks), run);
        lbOriginals->SetStateAll(TTrackState::Waiting);
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
        return false;
    }
    pbConvert->setEnabled(false);
    miEncode->setEnabled(false);
    pbDecode->setEnabled(false);
    miDecode->setEnabled(false);
    pbStop->setEnabled(true);
    StatusBar1->showMessage(QStringLiteral("%1 %2 %3%4...")
                                .arg(summary_.decode ? QStringLiteral("Decoding") : QStringLiteral("Converting"))
                                .arg(BatchTotal)
                                .arg(BatchTotal == 1 ? QStringLiteral("track") : QStringLiteral("tracks"))
                                .arg(atOnce > 1 ? QStringLiteral(", up to %1 at once").arg(atOnce) : QString()));
    progress_->BeginBatch(BatchTotal, atOnce);
    if (!progress_->isVisible()) CenterOver(progress_);
    HiTimer->SetEnabled(true);
    return true;
}

bool TFormVantShell::StartSync(std::vector<BatchTrack>& tracks, BatchOptions& options) {
    // Gone are only sources below the folders this list's tracks were added from.
    std::set<std::string> roots;
    for (const BatchTrack& t : tracks) {
        std::string folder = FolderPart(t.source);
        const std::string sub = t.track->GetSubFolder();
        if (!sub.empty() && folder.size() > sub.size() && folder.ends_with("/" + sub))
            folder.resize(folder.size() - sub.size() - 1);
        roots.insert(folder.empty() ? "." : folder);
    }
    try {
        std::vector<std::string> made;
        MakeFolders(outputFolder_, made);
        sync_ = std::make_unique<TLibrarySyncRun>(outputFolder_, tracks, options,
                                                  std::vector<std::string>(roots.begin(), roots.end()));
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
        return false;
    }
    const std::vector<std::string> removals = sync_->Removals();
    bool remove = true;
    if (!removals.empty()) {
        std::vector<TSummaryLine> lines;
        for (const std::string& r : removals) lines.push_back({r, "its source is gone"});
        ShowFileList(this, "Keep in step", "The sources of these files are gone:", "Files to remove", lines);
        remove = MessageDlg((removals.size() == 1 ? std::string("Remove this file")
                                                  : "Remove these " + GroupedNumber(removals.size()) + " files") +
                                " from the output folder?",
                            mtConfirmation, TMsgDlgButtons(mbYes) | mbNo) == mrYes;
    }
    std::vector<std::string> notes;
    std::vector<quint64> ids;
    std::set<std::size_t> converting;
    try {
        std::vector<BatchTrack> rest = sync_->Apply(tracks, options, remove, notes);
        for (const TSyncPlan::Convert& c : sync_->Plan().convert) {
            ids.push_back(batchIds_.at(c.track));
            converting.insert(c.track);
        }
        tracks = std::move(rest);
    } catch (const Exception& e) {
        sync_.reset();
        ShowMessageBox(e.Message());
        return false;
    }
    for (const std::string& n : notes) summary_.problems.push_back(n);
    // What is in step already leaves the list: it is done.
    std::vector<int> inStep;
    for (std::size_t i = 0; i < batchIds_.size(); ++i)
        if (!converting.count(i)) inStep.push_back(lbOriginals->IndexOfId(batchIds_[i]));
    lbOriginals->DeleteRows(std::move(inStep));
    batchIds_ = std::move(ids);
    summary_.sync = true;
    summary_.unchanged = sync_->unchanged;
    summary_.moved = sync_->moved;
    summary_.removed = sync_->removed;
    return true;
}

void TFormVantShell::pbStopClick() {
    if (!runner_.Running()) return;
    StopRequested = true;
    runner_.Stop();
}

void TFormVantShell::TrackStarted(std::size_t index) {
    ++TracksStarted;
    batchEnd_.atOnce = std::max(batchEnd_.atOnce, TracksStarted - static_cast<int>(runner_.Finished()));
    rowChanges_.push_back({RowChange::Started, batchIds_.at(index), {}});
    RowsChanged();
}

void TFormVantShell::TrackFinished(const TrackResult& r) {
    if (sync_)
        if (const std::string problem = sync_->Finished(runner_, r); !problem.empty())
            summary_.problems.push_back(r.target + ": " + problem);
    // A converted track leaves the list, whichever ends first; one whose
    // file was there says so until the batch ends; a failed one says why.
    const RowChange::Kind kind = r.Ok() && !r.skipped            ? RowChange::Leaves
                                 : r.skipped                      ? RowChange::Skipped
                                 : r.error == TrackError::Stopped ? RowChange::Waits
                                                                  : RowChange::Failed;
    rowChanges_.push_back({kind, batchIds_.at(r.index), kind == RowChange::Failed ? r.message : std::string()});
    // The last one shows at once: the full gauge, before the batch's end closes the window.
    if (runner_.Finished() == runner_.Count())
        UpdateProgress();
    else
        RowsChanged();
}

void TFormVantShell::RowsChanged() {
    if (!rowChangesTimer_) {
        rowChangesTimer_ = new QTimer(this);
        rowChangesTimer_->setSingleShot(true);
        connect(rowChangesTimer_, &QTimer::timeout, this, [this] { UpdateProgress(); });
    }
    if (rowChangesTimer_->isActive()) return;
    // A change after a quiet while shows at once: long tracks look as they always did.
    const auto since = std::chrono::steady_clock::now() - rowChangesShown_;
    if (since >= kRowChangesEvery)
        UpdateProgress();
    else
        rowChangesTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(kRowChangesEvery - since));
}

void TFormVantShell::ShowRowChanges() {
    rowChangesShown_ = std::chrono::steady_clock::now();
    if (rowChangesTimer_) rowChangesTimer_->stop();
    if (rowChanges_.empty()) return;
    std::vector<RowChange> changes;
    changes.swap(rowChanges_);
    std::vector<int> leaving;
    quint64 current = 0;  // the last track started, unless it left again
    for (const RowChange& c : changes) {
        const int row = lbOriginals->IndexOfId(c.id);
        if (row < 0) continue;
        switch (c.kind) {
            case RowChange::Started:
                current = c.id;
                lbOriginals->SetState(row, TTrackState::Converting, 0);
                break;
            case RowChange::Leaves:
                if (current == c.id) current = 0;
                leaving.push_back(row);
                break;
            case RowChange::Skipped: lbOriginals->SetState(row, TTrackState::Skipped); break;
            case RowChange::Waits: lbOriginals->SetState(row, TTrackState::None); break;
            case RowChange::Failed: lbOriginals->SetState(row, TTrackState::Failed, 0, c.reason); break;
        }
    }
    if (current != 0) lbOriginals->SetItemIndex(lbOriginals->IndexOfId(current));
    // All at once: the table is laid out anew once, not once per row.
    lbOriginals->DeleteRows(std::move(leaving));
}

void TFormVantShell::TrackDone(const TrackResult& r) {
    // In the list's order: the converted-files list and the end's message.
    if (r.Ok()) {
        ++(r.skipped ? summary_.skipped : summary_.converted);
        // A converted file by its path below the output folder, as the playlist names it.
        if (!r.warning.empty()) summary_.warnings.push_back({PathBelow(r.target, playlistFolder_), r.warning});
        // The playlist is of the converted files, and of those that were there already.
        // A file converted (or kept) again is listed once.
        if (!summary_.decode && convertedLines_.insert(r.target).second) {
            lbConvertedFiles->Add(r.target, *runner_.Track(r.index).track);
            // The playlist's format line: a track without a format of its own was written in the options'.
            if (TM3UData* d = lbConvertedFiles->GetData(lbConvertedFiles->Count() - 1); d->GetFormat().empty()) {
                d->SetFormat(options_->OutFormatText());
                d->SetEncoder(options_->EncoderDescription());
            }
        }
    } else {
        if (r.error != TrackError::Stopped) summary_.failures.push_back({r.source, r.message});
        // A track that ended its album says what became of the album's gain, a stopped one too.
        if (!r.warning.empty()) summary_.warnings.push_back({r.source, r.warning});
    }
}

void TFormVantShell::BatchDone() {
    ShowRowChanges();
    // What the batch did not reach waits no more; a skipped track is done and leaves.
    std::vector<int> skipped;
    for (const quint64 id : batchIds_) {
        const int row = lbOriginals->IndexOfId(id);
        if (row < 0) continue;
        if (lbOriginals->State(row) == TTrackState::Skipped)
            skipped.push_back(row);
        else if (lbOriginals->State(row) != TTrackState::Failed)
            lbOriginals->SetState(row, TTrackState::None);
    }
    lbOriginals->DeleteRows(std::move(skipped));
    FinishBatch();
    if (sync_) {
        for (const std::string& note : sync_->Done(StopRequested)) summary_.problems.push_back(note);
        summary_.converted = sync_->converted;
    }
    // Every result has come in by now: the counts are the summary's.
    batchEnd_.total = static_cast<int>(summary_.total);
    batchEnd_.converted = static_cast<int>(summary_.converted);
    batchEnd_.skipped = static_cast<int>(summary_.skipped);
    batchEnd_.failed = static_cast<int>(summary_.failures.size());
    batchEnd_.decode = summary_.decode;
    batchEnd_.stopped = StopRequested;
    batchEnd_.elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - batchStart_);
    StatusBar1->showMessage(Qs(BatchEndText(batchEnd_)));
    // Decided now: the batch may have created the folder.
    PlaylistPath = PlaylistPathFor(playlistFolder_);
    if (!StopRequested && !summary_.decode && (lbConvertedFiles->Count() > 0 || sync_)) {
        try {
            // The playlist carries what the playlist options ask for.
            TM3UPlaylistOptions options;
            options.Load(SettingsKey);
            if (sync_) {
                // The playlist is of the whole library, not only of this run's files.
                const TM3UList& converted = lbConvertedFiles->List();
                std::map<std::string, const TM3UData*> known;
                for (int i = 0; i < converted.Count(); ++i) known[converted.GetLine(i)] = converted.GetData(i);
                TM3UList library;
                for (const std::string& output : sync_->Outputs()) {
                    const auto k = known.find(output);
                    const TM3UData blank;
                    library.Add(output, k != known.end() ? *k->second : blank);
                }
                SavePlaylist(library, PlaylistPath, options);
            } else {
                SavePlaylist(lbConvertedFiles->List(), PlaylistPath, options);
            }
        } catch (const Exception& e) {
            summary_.problems.push_back("The playlist " + PlaylistPath + " could not be written: " + e.Message());
        }
    }
    const TBatchSummary summary = std::move(summary_);
    summary_ = TBatchSummary{};
    sync_.reset();  // the folder is free for the next run
    // A batch stopped by a signal ends the program: nobody is there to read it.
    if (summary.WorthShowing() && !endingForSignal_) ShowBatchSummary(this, summary, summary.decode ? "Batch decoding" : "Batch conversion");
}

void TFormVantShell::UpdateProgress() {
    ShowRowChanges();
    if (!runner_.Running()) return;
    const BatchRunner::Audio audio = runner_.AudioProgress();
    progress_->SetBatchProgress(audio.done, audio.total, runner_.Finished() == runner_.Count());
    std::vector<TFormProgress::TRunningTrack> rows;
    for (const BatchRunner::Progress& p : runner_.RunningProgress()) {
        const BatchTrack& t = runner_.Track(p.index);
        const int percent = Percent(static_cast<double>(p.done), static_cast<double>(p.total));
        rows.push_back({t.source, percent, RunningName(t)});
        if (const int row = lbOriginals->IndexOfId(batchIds_.at(p.index)); row >= 0)
            lbOriginals->SetState(row, TTrackState::Converting, percent);
    }
    progress_->SetRunningTracks(rows);
    progress_->SetFileProgress(rows.empty() ? 0 : rows.front().percent);
    progress_->SetBatchCounts(static_cast<int>(runner_.Finished()), static_cast<int>(runner_.Count()),
                              static_cast<int>(rows.size()));
    progress_->ShowProgress();
}

void TFormVantShell::FinishBatch() {
    progress_->SetOverall(0);
    progress_->SetFileProgress(0);
    pbConvert->setEnabled(true);
    miEncode->setEnabled(true);
    pbDecode->setEnabled(true);
    miDecode->setEnabled(true);
    pbStop->setEnabled(false);
    pbOPen->setEnabled(true);
    HiTimer->SetEnabled(false);
    progress_->EndBatch();
}

bool TFormVantShell::StopForClose() {
    if (MessageDlg("A batch is running. Stop it and close the window?", mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    pbStopClick();
    // The runner removes what the stopped tracks wrote half, then ends the batch.
    ProcessMessagesUntil([this] { return !runner_.Running(); }, std::chrono::seconds(60));
    return !runner_.Running();
}

}  // namespace vac
