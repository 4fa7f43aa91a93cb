#pragma once
// The external batch: the user picks and confirms an encoder definition, one
// command line per track is built and written to the command file, and the
// commands run one after the other in the progress window while the main
// window's event loop goes on. A track counts as converted when its program
// exited with 0 and its output exists; every other track is reported with its
// reason at the end.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "external/ExtCommand.h"
#include "ui/Font.h"

class QWidget;

namespace vac {

class TFormExternalCommandProcress;

struct TExternalTrack {
    std::string Source;     // the track's file
    std::string OwnFolder;  // its own output folder; empty for none
};

struct TExternalFailure {
    std::size_t Index;  // in the tracks handed in
    std::string Source;
    std::string Reason;
};

struct TExternalBatchRequest {
    std::vector<TExternalTrack> Tracks;
    std::string DisplayedOutputFolder;
    // The definitions' key; empty means ExternalEncoderKey.
    std::string Key;
    // The track list's look for the definitions dialog's boxes.
    std::optional<TFont> ListFont;
    QColor ListColor;
    // Each converted track, as it is done.
    std::function<void(std::size_t index)> OnTrackConverted;
    // The end: the tracks not converted, with their reasons, and whether Stop ended the batch.
    std::function<void(const std::vector<TExternalFailure>& failed, bool stopped)> OnBatchDone;
};

class TExternalBatchRun : public QObject {
    Q_OBJECT
public:
    ~TExternalBatchRun() override;

    bool Running() const;
    // Ends the running program and starts no other. `quietly`: the end
    // shows no message (nobody is there to answer it).
    void Stop(bool quietly = false);
    TFormExternalCommandProcress* Window() const { return window_; }
    const std::string& CommandFile() const { return commandFile_; }

private:
    friend TExternalBatchRun* RunExternalBatch(QWidget*, TExternalBatchRequest);
    TExternalBatchRun(QWidget* parent, TExternalBatchRequest request, int runMode);
    void Begin(std::vector<TTrackCommand> commands, std::vector<std::size_t> trackOf);
    void Finished(bool stopped);

    TExternalBatchRequest request_;
    std::unique_ptr<TExternalBatch> batch_;
    QPointer<TFormExternalCommandProcress> window_;
    std::string commandFile_;
    std::vector<TTrackCommand> commands_;
    std::vector<std::size_t> trackOf_;  // the track of each command
    std::vector<TExternalFailure> failures_;
    bool finished_ = false;
    bool quiet_ = false;
};

// pbToExternalEncoderClick. Returns the running batch (a child of `parent`,
// deleted once it has ended and its window is closed), or null when nothing
// was started: an empty track list, the dialog cancelled, the program
// missing, no output folder, or the command file could not be written (each
// but the first two with a message).
TExternalBatchRun* RunExternalBatch(QWidget* parent, TExternalBatchRequest request);

}  // namespace vac
