#pragma once
// The form base: a top-level window that can be shown alone (Show) or run
// modally (ShowModal) until its ModalResult is set or it is closed. Closing
// only hides it, so a form is created once and reused.
#include <QWidget>
#include <string>

class QAbstractButton;
class QCheckBox;
class QEventLoop;
class QLabel;
class QRadioButton;

namespace vac {

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* owner = nullptr);
    ~TForm() override;

    // Shows the form and runs until ModalResult is set or the form closes;
    // returns the result (mrCancel when closed without one). It opens over
    // its owner's window (or the active one), never at the screen's corner.
    int ShowModal();
    // Shows the form; the first time over its owner's window, later where
    // it was left.
    void Show();
    // Hides the form; a modal run ends with mrCancel unless a result is set.
    void Close();

    int ModalResult() const { return modalResult_; }
    // A non-zero result ends a modal run.
    void SetModalResult(int result);
    bool Modal() const { return loop_ != nullptr; }
    // What an OK or Cancel button does: ends a modal run with `result`, or
    // closes a form shown without one.
    void Finish(int result);

    // Escape closes the form (as Cancel) when set; dialogs keep the default.
    void SetCloseOnEscape(bool on) { closeOnEscape_ = on; }
    // The button that Enter presses when the control with the focus does not
    // take Enter itself (a button takes it for itself).
    void SetDefaultButton(QAbstractButton* button) { defaultButton_ = button; }

protected:
    // Each time the form is shown.
    virtual void FormActivate() {}
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Moves a hidden form over its owner's window (else to the screen's
    // middle); `always` or not yet placed.
    void PlaceForShowing(bool always);

    int modalResult_ = 0;
    QEventLoop* loop_ = nullptr;
    bool closeOnEscape_ = true;
    QAbstractButton* defaultButton_ = nullptr;
};

// Sets a control's name as its object name too, and returns the control:
// `auto* pbOK = Named(new TVLButton(this), "pbOK");`
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A check box or radio button that carries its own caption.
QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption);
QRadioButton* RadioButton(QWidget* parent, const char* name, const char* caption);

// Moves `window` (at its present size) to the middle of `owner`, then as far
// as it takes to stand whole on the owner's screen: a window manager may place
// it otherwise, and without one it would open at the screen's corner.
void PlaceOver(QWidget* window, const QWidget* owner);

// A bold caption; `buddy` (when given) takes the focus for its & shortcut.
QLabel* BoldLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy = nullptr);

QString Qs(const std::string& s);
std::string Ss(const QString& s);

}  // namespace vac
