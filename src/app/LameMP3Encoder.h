#pragma once
// The main window: the track list, the batch encoder over BatchRunner, the
// menu, tool bar and button panel, and the settings kept under SettingsKey.
// The window and its settings, the batch driver and the track list commands
// live in three .cpp files of this one class.
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchRunner.h"
#include "encoders/BeConfig.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QToolBar;
class QToolButton;

namespace vac {

class TFileDialog;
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

class TFormVantShell : public TFormHHCtrl {
    Q_OBJECT
public:
    explicit TFormVantShell(QWidget* owner = nullptr);
    ~TFormVantShell() override;

    void GetHelpTopic(int helpContext, std::string& topic) override;

    // Window and settings.
    virtual void FormCreate();
    virtual void SaveSettings();
    virtual void LoadSettings();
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
    virtual void pbDecodeClick() {}
    virtual void mExitClick() { Close(); }

    // The batch.
    virtual void pbConvertClick();
    virtual void pbStopClick();
    virtual void UpdateProgress();
    virtual void FinishBatch();
    bool BatchRunning() const { return runner_.Running(); }

    // Track list commands.
    virtual void pbFolderClick();
    virtual void OpenDialogTypeChange(TFileDialog& dialog);
    virtual void pbRemoveClick();
    virtual void pbRemoveAllClick();
    virtual void miRemoveClick();
    virtual void miRemoveAllClick();
    virtual void lbOriginalsDblClick();
    virtual void lbOriginalsEnter();
    virtual void miSaveClick();
    virtual void miSaveAsClick();
    virtual void miLoadClick();
    virtual void AddTrack(const std::string& path);
    virtual void DeleteTrack(int index);
    // Files as Add adds them; a folder adds its wave files, sorted, recursively.
    virtual void AddDropped(const std::vector<std::string>& paths);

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
    QAction* miEncode;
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildToolBar();
    void BuildPanels();
    void FirstRun();
    void KeepOnScreen();
    void CenterOver(QWidget* dialog) const;
    BatchOptions OptionsForBatch();
    void TrackStarted(std::size_t index);
    void TrackDone(const TrackResult& result);
    void BatchDone();
    bool StopForClose();

    std::string sourceFolder_;
    std::string outputFolder_;
    TVLMP3EncoderType connectedSink_ = vletFraunhofer;
    TFormFhgOptions* options_ = nullptr;
    TFormOutputDestination* outputDestination_ = nullptr;
    TFormAudioFileInfo* audioFileInfo_ = nullptr;
    TFormProgress* progress_ = nullptr;
    std::unique_ptr<TMMHiTimer> HiTimer;
    BatchRunner runner_;
    QPointer<TExternalBatchRun> externalRun_;  // the external batch, while it lives
    std::vector<quint64> batchIds_;       // the list items of the running batch, by runner index
    std::vector<std::string> failures_;   // "file: reason" of the batch's failed tracks
    std::vector<std::string> warnings_;   // "file: warning" of tracks converted with one
    bool firstRunAsked_ = false;
    std::string playlistFolder_;  // the output folder shown when the batch began
};

}  // namespace vac
