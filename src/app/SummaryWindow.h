#pragma once
// The window at the end of a batch: the counts first, then the failed tracks
// with their reasons and the converted ones worth a look, in lists that
// scroll, and a button that copies all of it. It never grows past the screen.
// Any long list of files with a reason each (files handed over that could
// not be added) is shown in it too.
#include <string>

#include "batch/BatchSummary.h"
#include "ui/FormHHCtrl.h"

class QLabel;
class QTreeWidget;

namespace vac {

class TVLButton;

class TFormBatchSummary : public TFormHHCtrl {
    Q_OBJECT
public:
    explicit TFormBatchSummary(QWidget* owner = nullptr);

    // Fills the window (the caption says what kind of batch it was), each
    // file once (OneLinePerFile).
    void SetSummary(const TBatchSummary& summary, const std::string& caption = "Batch conversion");
    // Fills the window with one list of files, each with its reason, under
    // `heading` (the failed-tracks list holds them, captioned `listCaption`).
    void SetFileList(const std::string& caption, const std::string& heading, const std::string& listCaption,
                     const std::vector<TSummaryLine>& lines);
    const TBatchSummary& Summary() const { return summary_; }
    void GetHelpTopic(int helpContext, std::string& topic) override;

    // Puts the window's text on the clipboard (SummaryText for a batch).
    virtual void pbCopyClick();

    QLabel* lblCounts;
    QLabel* lblFailed;
    QTreeWidget* tvFailed;
    QLabel* lblWarnings;
    QTreeWidget* tvWarnings;
    QLabel* lblProblems;
    TVLButton* pbCopy;
    TVLButton* pbOK;
    TVLButton* pbHelp;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a list's reason and folder columns need to show their texts whole.
    struct TColumnNeeds {
        int reason = 0;
        int folder = 0;
    };
    static TColumnNeeds Fill(QTreeWidget* tree, const std::vector<TSummaryLine>& lines);
    void FitToScreen();
    void FitColumns();

    TColumnNeeds failedNeeds_;
    TColumnNeeds warningNeeds_;

    TBatchSummary summary_;
    std::string copyText_;
};

// The summary with each file named once: a failed track's note joins its
// reason instead of listing it again among the converted ones.
TBatchSummary OneLinePerFile(const TBatchSummary& summary);

// Shows the summary modally over `owner`.
void ShowBatchSummary(QWidget* owner, const TBatchSummary& summary, const std::string& caption = "Batch conversion");
// Shows a list of files with their reasons modally over `owner` (SetFileList).
void ShowFileList(QWidget* owner, const std::string& caption, const std::string& heading,
                  const std::string& listCaption, const std::vector<TSummaryLine>& lines);

}  // namespace vac
