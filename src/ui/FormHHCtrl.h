#pragma once
// The help-enabled form: F1 turns the help context of the control that has the
// focus (or of its nearest parent that has one), or of the menu item under the
// request, into a topic through GetHelpTopic and opens it in the help viewer.
#include <string>

#include "ui/Form.h"

class QAction;
class QMenu;

namespace vac {

// The application's help file ("VantleAudioConverter.chm" until set).
std::string& ApplicationHelpFile();

// The help context of a control, form or menu item; 0 when none is set.
void SetHelpContext(QObject* object, int context);
int HelpContext(const QObject* object);

class TFormHHCtrl : public TForm {
    Q_OBJECT
public:
    explicit TFormHHCtrl(QWidget* owner = nullptr);

    // The topic for a help context; the base gives an empty topic.
    virtual void GetHelpTopic(int helpContext, std::string& topic);

    const std::string& HelpFile() const { return helpFile_; }
    void SetHelpFile(std::string file) { helpFile_ = std::move(file); }

    // A help request naming a control: the first non-zero context from the
    // control up to the form decides; none shows nothing.
    void HelpForControl(QWidget* control);
    // A help request naming a menu item; its context may be 0.
    void HelpForMenuItem(QAction* item);
    // F1 while `menu` (or a menu below it) is open asks for its active item.
    void WatchMenu(QMenu* menu);

    // The help caller: shows a help file followed by a topic.
    static void ShowTopic(QWidget* handle, const std::string& fileAndTopic);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string helpFile_;
};

}  // namespace vac
