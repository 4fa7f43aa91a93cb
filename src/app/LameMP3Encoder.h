#pragma once
// The main window: the track list, the batch encoder over BatchRunner, the
// menu, tool bar and button panel, and the settings kept under SettingsKey.
// The window and its settings, the batch driver and the track list commands
// live in three .cpp files of this one class.
#include <QPointer>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/BatchRunner.h"
#include "batch/LibrarySync.h"
#include "batch/BatchSummary.h"
#include "encoders/BeConfig.h"
#include "support/Variant.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;

namespace vac {

class TFormAudioFileInfo;
class TFormFhgOptions;
class TFormOutputDestination;
class TFormProgress;
class TExternalBatchRun;
class TM3uListBox;
class TMMHiTimer;
class TVLButton;

// The main window's own error class.
class VantShellError : public Exception {
public:
    using Exception::Exception;
};

// How a batch went, for the status line at its end.
struct BatchEndCounts {
    int total = 0;
    int converted = 0;
    int failed = 0;  // stopped tracks are neither
    int skipped = 0;  // their files were there already
    int atOnce = 0;  // the most tracks that ran side by side
    bool stopped = false;
    bool decode = false;
    std::chrono::seconds elapsed{0};
};
// "4 tracks converted in 0:02 (2 at once)", "Stopped: 1 of 4 tracks ...",
// "...; 1 could not be converted".
std::string BatchEndText(const BatchEndCounts& counts);
// The status line once the list changed: "12 tracks in the list", "1 track
// in the list", "The track list is empty".
std::string ListStatusText(std::size_t tracks);

class TFormVantShell : public TFormHHCtrl {
    Q_OBJECT
public:
    explicit TFormVantShell(QWidget* owner = nullptr);
    ~TFormVantShell() override;

    void GetHelpTopic(int helpContext, std::string& topic) override;

    // Window and settings.
    virtual void FormCreate();
    // Writes the settings and the track list (each only when it changed);
    // a failure is said, with its reason.
    virtual void SaveSettings();
    virtual void LoadSettings();
    // Writes the settings this window changed since it read or last wrote
    // them, in one replace of the settings file, so another window's (or a
    // hand edit's) values stay. False, with the reason, when that fails.
    virtual bool StoreSettings(std::string* error = nullptr);
    // Writes the track list to SessionFile when it changed since it was
    // loaded or saved. False, with the reason, when that fails.
    virtual bool StoreList(std::string* error = nullptr);
    // The end of the session by a signal (a logout, Ctrl+C): a running batch
    // is stopped as Stop does and waited for, the list and the settings are
    // saved, and the window closes without a question.
    virtual void CloseForSignal();
    // Files and folders another start of the program hands over (or the
    // program's own arguments): the window comes to the front and adds them
    // as a drop adds them, a slice at a time through the event loop, with a
    // progress line and Stop while that takes a while. Files that are not
    // there are named at the end (a long list in the summary window).
    virtual void AddFromOutside(const std::vector<std::string>& paths);
    // Handed-over files still waiting to be added.
    bool AddingFromOutside() const;
    // Adds no more of them (what was added stays).
    virtual void pbStopAddingClick();
    // The output folder label: the output folder, or the focused track's own
    // folder marked as such.
    void UpdateFolderLabel();
    // The focused track's output below its folder by `pattern`; empty without one.
    std::string ExampleOutput(const std::string& pattern);
    virtual std::string GetSourceFolder() const { return sourceFolder_; }
    virtual void SetSourceFolder(const std::string& folder) { sourceFolder_ = folder; }
    virtual std::string GetOutputFolder() const { return outputFolder_; }
    virtual void SetOutputFolder(const std::string& folder);
    virtual void ApplyListFont(const TFont& font, const QColor& color);
    virtual void SelectEncoderSink(TVLMP3EncoderType type);

    // Commands of the window.
    virtual void pbLameOptionsClick();
    virtual void pbSaveFolderClick();
    virtual void miHideToolbarClick();
    virtual void miAboutClick();
    virtual void pbHelpClick();
    virtual void sbHomepageClick();
    virtual void sbMailClick();
    virtual void miFontClick();
    virtual void ExternalEncoderDecoder1Click();
    virtual void pbToExternalEncoderClick();
    virtual void miM3UOptionsClick();
    virtual void miId3TagClick();
    virtual void mExitClick() { Close(); }

    // The batch: Encode writes MP3 files, Decode 16-bit PCM WAV files; both
    // run the list through the same runner and rules.
    virtual void pbConvertClick();
    // Starts a batch over the whole list with these options (Encode or
    // Decode); false when none started (empty list, no encoder library).
    virtual bool StartBatch(const BatchOptions& options);
    // A run keeping the output folder in step: its record, the question before removing, the tracks to convert.
    bool StartSync(std::vector<BatchTrack>& tracks, BatchOptions& options);
    virtual void pbDecodeClick();
    virtual void pbStopClick();
    virtual void UpdateProgress();
    virtual void FinishBatch();
    bool BatchRunning() const { return runner_.Running(); }

    // Track list commands.
    virtual void pbFolderClick();
    virtual void pbRemoveClick();
    virtual void pbRemoveAllClick();
    virtual void miRemoveClick();
    virtual void miRemoveAllClick();
    virtual void lbOriginalsDblClick();
    virtual void lbOriginalsEnter();
    virtual void miSaveClick();
    virtual void miSaveAsClick();
    virtual void miLoadClick();
    // `subFolder`: the file's folder below a folder that was added.
    virtual void AddTrack(const std::string& path, const std::string& subFolder = {});
    virtual void DeleteTrack(int index);
    // Files as Add adds them, each with its source's tags; a folder adds its
    // audio files (by the Add dialog's extensions), sorted, recursively.
    virtual void AddDropped(const std::vector<std::string>& paths);
    // Add Folder: a folder and every folder below it.
    virtual void pbAddFolderClick();

    // State the commands keep (persisted ones under SettingsKey).
    std::string DialogFolder;
    std::string SessionFile = "VantleAudioConverter.m3u";
    std::string LoadFolder;
    std::string AddFolder;
    std::string SaveFolder;
    std::string PlaylistPath = "playlist.m3u";
    bool StopRequested = false;
    int BatchTotal = 0;
    int TracksStarted = 0;

    TFormFhgOptions* OptionsDialog() const { return options_; }
    TFormOutputDestination* OutputDestination() const { return outputDestination_; }
    TFormAudioFileInfo* AudioFileInfo() const { return audioFileInfo_; }
    TFormProgress* ProgressWindow() const { return progress_; }
    const BatchRunner& Runner() const { return runner_; }
    bool ToolbarShown() const;
    TVLMP3EncoderType ConnectedSink() const { return connectedSink_; }

    QMenuBar* MainMenu1;
    QAction* miLoad;
    QAction* miSave;
    QAction* miSaveAs;
    QAction* mExit;
    QAction* miEditM3UInfo;
    QAction* miAdd;
    QAction* miAddFolder;
    QAction* miEncode;
    QAction* miDecode;
    QAction* miRemove;
    QAction* miRemoveAll;
    QAction* ExternalEncoderDecoder1;
    QAction* miLameOptions;
    QAction* miM3UOptions;
    QAction* miId3Tag;
    QAction* miOutputFolder;
    QAction* miFont;
    QAction* miHideToolbar;
    QAction* miAbout;
    QAction* miIndex;
    QToolBar* tbSpeedButtons;
    QToolButton* sbNew;
    QToolButton* sbLoad;
    QToolButton* sbFont;
    QToolButton* sbBrowser;
    QToolButton* sbMail;
    QToolButton* sbHelp;
    QFrame* panelMain;
    TM3uListBox* lbOriginals;
    TM3uListBox* lbConvertedFiles;
    QFrame* panelBackground;
    QLabel* lblOutputFolderCaption;
    QLabel* lblOutputFolder;
    QStatusBar* StatusBar1;  // how the last batch went
    QWidget* pnlAdding;      // in the status bar while handed-over files are added
    QLabel* lblAdding;
    QProgressBar* pgAdding;
    QPushButton* pbStopAdding;
    QFrame* panelButtons;
    TVLButton* pbConvert;
    TVLButton* pbDecode;
    TVLButton* pbToExternalEncoder;
    TVLButton* pbStop;
    TVLButton* pbOPen;
    TVLButton* pbSaveFolder;
    TVLButton* pbLameOptions;
    TVLButton* pbRemove;
    TVLButton* pbRemoveAll;
    TVLButton* pbHelp;
    TVLButton* pbClose;

protected:
    // The first showing asks the first-run question (once per user).
    void FormActivate() override;
    void closeEvent(QCloseEvent* event) override;
    // Keeps the minimum size at what the layout needs as it changes.
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildToolBar();
    void BuildPanels();
    void FirstRun();
    void KeepOnScreen(const QRect& wanted);
    // The smallest size at which every control is whole.
    void UpdateMinimumSize();
    // The status line follows the list's changes once a batch has ended.
    void WatchListForStatus();
    void ShowListStatus();
    void OpenSessionList();
    // The values SaveSettings keeps, by name.
    std::vector<std::pair<std::string, Variant>> CurrentSettings() const;
    // Saves settings and list; what failed, one sentence each.
    std::string SaveAll();
    // Whether the window may close: a running batch stopped, everything saved or given up.
    bool ConfirmClose();
    void CenterOver(QWidget* dialog) const;
    BatchOptions OptionsForBatch(BatchMode mode);
    void TrackStarted(std::size_t index);
    void TrackFinished(const TrackResult& result);
    void TrackDone(const TrackResult& result);
    void BatchDone();
    // The list follows the batch's tracks a few times a second, not at each start and end.
    void RowsChanged();
    void ShowRowChanges();
    bool StopForClose();
    void BuildAddingPanel();
    void AddOutsideSlice();
    // Ends the adding; `report` names the files that were not there.
    void EndOutsideAdd(bool report);

    struct OutsideAdd;
    struct OutsideAddDelete {
        void operator()(OutsideAdd* add) const;
    };
    std::unique_ptr<OutsideAdd, OutsideAddDelete> outside_;  // the hand-over being added, if any
    QTimer* addSlice_ = nullptr;                            // the next slice of it
    QTimer* listStatus_ = nullptr;                          // the status line's next count of the list
    QString listStatusText_;                                // the count it showed last

    std::string sourceFolder_;
    std::string outputFolder_;
    std::string namePattern_ = kDefaultOutputPattern;  // the outputs' names below their folder
    TExistingOutput existingOutput_ = TExistingOutput::Rename;
    TVLMP3EncoderType connectedSink_ = vletFraunhofer;
    TFormFhgOptions* options_ = nullptr;
    TFormOutputDestination* outputDestination_ = nullptr;
    TFormAudioFileInfo* audioFileInfo_ = nullptr;
    TFormProgress* progress_ = nullptr;
    std::unique_ptr<TMMHiTimer> HiTimer;
    BatchRunner runner_;
    std::unique_ptr<TLibrarySyncRun> sync_;  // a run keeping the output folder in step
    QPointer<TExternalBatchRun> externalRun_;  // the external batch, while it lives
    std::vector<quint64> batchIds_;       // the list items of the running batch, by runner index
    struct RowChange {
        enum Kind : std::uint8_t { Started, Leaves, Skipped, Waits, Failed } kind;
        quint64 id;
        std::string reason;
    };
    std::vector<RowChange> rowChanges_;   // what the list does not show yet, in the order it came
    QTimer* rowChangesTimer_ = nullptr;
    std::chrono::steady_clock::time_point rowChangesShown_;
    TBatchSummary summary_;               // what the end of the running batch tells
    std::set<std::string> convertedLines_;  // the files lbConvertedFiles lists
    bool firstRunAsked_ = false;
    bool endingForSignal_ = false;
    std::string startMessage_;    // what went wrong at start, said once the window shows
    std::string playlistFolder_;  // the output folder when the batch began
    BatchEndCounts batchEnd_;
    std::chrono::steady_clock::time_point batchStart_;
    // The settings as this window last read or wrote them, and those the
    // store did not have when they were read.
    std::map<std::string, Variant> settingsSeen_;
    std::set<std::string> settingsMissing_;
};

}  // namespace vac
