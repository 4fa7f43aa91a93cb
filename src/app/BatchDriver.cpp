// The main window's batch: a front end over BatchRunner, as vantle-encode is.
// One track at a time; a converted (or decoded) track leaves the list and its
// MP3 goes to the converted-files list, a failed one stays and is named at the end.
#include <QLabel>
#include <cmath>

#include "app/LameMP3Encoder.h"
#include "app/Progress.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "encoders/ui/FhgOptions.h"
#include "engine/MMHTimer.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "tracklist/M3UPlaylist.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

int Percent(double part, double whole) { return whole > 0 ? static_cast<int>(std::nearbyint(part * 100.0 / whole)) : 0; }

}  // namespace

BatchOptions TFormVantShell::OptionsForBatch(BatchMode mode) {
    BatchOptions o;
    o.mode = mode;
    o.outputFolder = outputFolder_;
    options_->ReadSettings(o.settings);
    o.settings.dwMpegVersion = 1;
    o.encoder = connectedSink_ == vletLameEnc ? EncoderSink::Lame : EncoderSink::Fhg;
    o.systemFolder = TVLConstants::GetWindowsFolder();
    o.parallel = 1;
    o.writeId3v2 = options_->WriteId3v2();
    return o;
}

void TFormVantShell::pbConvertClick() { StartBatch(BatchMode::Encode); }

void TFormVantShell::pbDecodeClick() { StartBatch(BatchMode::Decode); }

void TFormVantShell::StartBatch(BatchMode mode) {
    // One batch at a time; tracks added meanwhile wait for the next Encode.
    if (runner_.Running()) return;
    BatchTotal = lbOriginals->Count();
    if (BatchTotal == 0) return;
    lbOriginals->SetItemIndex(0);
    const std::string w = TVLConstants::GetWindowsFolder();
    // Decoding needs no encoder library.
    if (mode == BatchMode::Encode && !EncoderLibraryPresent(w)) {
        ShowMissingCodecWindow("No encoder library was found in " + w + ".");
        return;
    }
    batchMode_ = mode;
    // The folder the user chose, whatever the label shows for a focused track.
    playlistFolder_ = outputFolder_;
    StopRequested = false;
    TracksStarted = 0;
    failures_.clear();
    warnings_.clear();
    batchIds_.clear();
    std::vector<BatchTrack> tracks;
    for (int i = 0; i < BatchTotal; ++i) {
        tracks.push_back(BatchTrack{lbOriginals->GetLine(i), lbOriginals->GetData(i)->Clone()});
        batchIds_.push_back(lbOriginals->IdAt(i));
    }
    try {
        runner_.Start(std::move(tracks), OptionsForBatch(mode));
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
        return;
    }
    pbConvert->setEnabled(false);
    miEncode->setEnabled(false);
    pbDecode->setEnabled(false);
    miDecode->setEnabled(false);
    pbStop->setEnabled(true);
    progress_->BeginBatch(BatchTotal);
    if (!progress_->isVisible()) CenterOver(progress_);
    HiTimer->SetEnabled(true);
}

void TFormVantShell::pbStopClick() {
    if (!runner_.Running()) return;
    StopRequested = true;
    runner_.Stop();
}

void TFormVantShell::TrackStarted(std::size_t index) {
    ++TracksStarted;
    const int row = lbOriginals->IndexOfId(batchIds_.at(index));
    if (row >= 0) lbOriginals->SetItemIndex(row);
    progress_->SetTrack(runner_.Track(index).source, static_cast<int>(index) + 1, BatchTotal);
    UpdateProgress();
}

void TFormVantShell::TrackDone(const TrackResult& r) {
    const int row = lbOriginals->IndexOfId(batchIds_.at(r.index));
    if (r.Ok()) {
        if (!r.warning.empty()) warnings_.push_back(r.source + ": " + r.warning);
        // The playlist is of MP3 files; a decoded track leaves the list all the same.
        if (batchMode_ == BatchMode::Encode) lbConvertedFiles->Add(r.target, *runner_.Track(r.index).track);
        if (row >= 0) DeleteTrack(row);
    } else if (r.error != TrackError::Stopped) {
        failures_.push_back(r.source + ": " + r.message);
    }
}

void TFormVantShell::BatchDone() {
    FinishBatch();
    // Decided now: the batch may have created the folder.
    PlaylistPath = PlaylistPathFor(playlistFolder_);
    if (!StopRequested && batchMode_ == BatchMode::Encode && lbConvertedFiles->Count() > 0) {
        try {
            // The playlist carries what the playlist options ask for.
            TM3UPlaylistOptions options;
            options.Load(SettingsKey);
            SavePlaylist(lbConvertedFiles->List(), PlaylistPath, options);
        } catch (const Exception& e) {
            failures_.push_back("The playlist " + PlaylistPath + " could not be written: " + e.Message());
        }
    }
    std::string text;
    if (!failures_.empty()) {
        text = failures_.size() == 1 ? "This track could not be converted:" : "These tracks could not be converted:";
        for (const std::string& f : failures_) text += "\n" + f;
    }
    if (!warnings_.empty()) {
        if (!text.empty()) text += "\n\n";
        text += "Converted, but worth a look:";
        for (const std::string& w : warnings_) text += "\n" + w;
    }
    failures_.clear();
    warnings_.clear();
    // A batch stopped by a signal ends the program: nobody is there to answer.
    if (!text.empty() && !endingForSignal_) MessageDlg(text, mtWarning, mbOK);
}

void TFormVantShell::UpdateProgress() {
    if (!runner_.Running()) return;
    progress_->SetOverall(Percent(TracksStarted, BatchTotal));
    int file = 0;
    for (const BatchRunner::Progress& p : runner_.RunningProgress())
        file = Percent(static_cast<double>(p.done), static_cast<double>(p.total));
    progress_->SetFileProgress(file);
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
    progress_->Close();
}

bool TFormVantShell::StopForClose() {
    if (MessageDlg("A batch is running. Stop it and close the window?", mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    pbStopClick();
    // The runner removes what the stopped track wrote half, then ends the batch.
    ProcessMessagesUntil([this] { return !runner_.Running(); }, std::chrono::seconds(60));
    return !runner_.Running();
}

}  // namespace vac
