#pragma once
// The window at the end of a batch: the counts first, then the failed tracks
// with their reasons and the converted ones worth a look, in lists that
// scroll, and a button that copies all of it. It never grows past the screen.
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

    // Fills the window (the caption says what kind of batch it was).
    void SetSummary(const TBatchSummary& summary, const std::string& caption = "Batch conversion");
    const TBatchSummary& Summary() const { return summary_; }
    void GetHelpTopic(int helpContext, std::string& topic) override;

    // Puts SummaryText on the clipboard.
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

private:
    void FitToScreen();

    TBatchSummary summary_;
};

// Shows the summary modally over `owner`.
void ShowBatchSummary(QWidget* owner, const TBatchSummary& summary, const std::string& caption = "Batch conversion");

}  // namespace vac
