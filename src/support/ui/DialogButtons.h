#pragma once
// The OK, Cancel and Help buttons that end a dialog, made one way in every
// dialog: each runs the dialog's pbOKClick, pbCancelClick or pbHelpClick.
#include <vector>

#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"

namespace vac {

template <typename Form>
class TOkCancelHelpForm : public Form {
public:
    using Form::Form;

    virtual void pbOKClick() = 0;
    virtual void pbCancelClick() = 0;
    virtual void pbHelpClick() = 0;

    TVLButton* pbOK = nullptr;
    TVLButton* pbCancel = nullptr;
    TVLButton* pbHelp = nullptr;

protected:
    // The three buttons, in `parent`; a dialog that shows its hints its own
    // way passes none.
    void MakeOkCancelHelp(QWidget* parent, const char* okHint = nullptr, const char* cancelHint = nullptr,
                          const char* helpHint = nullptr, int minWidth = 92) {
        pbOK = MakeDialogButton(parent, "pbOK", "OK", QStyle::SP_DialogOkButton, okHint, minWidth);
        pbCancel = MakeDialogButton(parent, "pbCancel", "Cancel", QStyle::SP_DialogCancelButton, cancelHint, minWidth);
        pbHelp = MakeDialogButton(parent, "pbHelp", "Help", QStyle::SP_DialogHelpButton, helpHint, minWidth);
    }
    // `before`, then OK, Cancel and Help: the end of the dialog's button row.
    std::vector<RowButton> OkCancelHelpRow(std::vector<RowButton> before = {}) {
        before.push_back({pbOK, [this] { pbOKClick(); }});
        before.push_back({pbCancel, [this] { pbCancelClick(); }});
        before.push_back({pbHelp, [this] { pbHelpClick(); }});
        return before;
    }
};

}  // namespace vac
