/*
 * Runs top-level windows, either alone or in a nested event loop that holds the caller until a
 * result is set, the form closes or it is destroyed. The loop lives on ShowModal's stack, and
 * loop_ points to it only during the run, which is also how the form knows that it is modal. Under
 * a DialogScript no loop is made and the script's callback acts on the shown form instead. The
 * helpers at the end place windows and make named controls.
 */
#include "ui/Form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>

#include "ui/Dialogs.h"

namespace vac {

// Passes the length, so a zero byte inside the text does not cut it short.
QString Qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string Ss(const QString& s) { return s.toUtf8().toStdString(); }

// Qt::Window keeps the form a window of its own although it has a parent, which still deletes it.
TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window) {}

TForm::~TForm() {
    // A form destroyed during its modal run must end the loop, or ShowModal would go on waiting.
    if (loop_) loop_->exit();
}

namespace {

// The window a form without a place of its own opens over: its owner's, else the active one.
const QWidget* OwnerWindow(const QWidget* form) {
    const QWidget* owner = form->parentWidget() ? form->parentWidget()->window() : QApplication::activeWindow();
    // The active window can be the form itself, and a hidden owner gives no useful place; both
    // count as no owner.
    return owner && owner != form && owner->isVisible() ? owner : nullptr;
}

}  // namespace

void TForm::PlaceForShowing(bool always) {
    // Moving the form sets WA_Moved, so after the first placing Show leaves it where it is, while
    // ShowModal places it anew each time.
    if (isVisible() || (!always && testAttribute(Qt::WA_Moved))) return;
    // At the size the showing gives it.
    if (!testAttribute(Qt::WA_Resized)) adjustSize();
    if (const QWidget* owner = OwnerWindow(this)) {
        PlaceOver(this, owner);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        QRect r(QPoint(0, 0), frameGeometry().size());
        r.moveCenter(room.center());
        // The maximum keeps the top left corner in view: a frame 2000 wide centred on a screen
        // 1920 wide would start at -40 and is put at 0.
        move(std::max(r.left(), room.left()), std::max(r.top(), room.top()));
    }
}

int TForm::ShowModal() {
    // Forms are reused, so the last run's result must go before the form is shown.
    modalResult_ = mrNone;
    // A modal form opens over the window it was opened from, wherever that is now.
    PlaceForShowing(true);
    if (DialogScript* script = DialogScript::Active()) {
        // Under a test script nothing blocks: the script plays the user.
        script->modalForms.push_back(Ss(objectName()));
        QPointer<TForm> self(this);
        show();
        if (script->OnModalForm && self) script->OnModalForm(*this);
        // The callback may have deleted the form, so no member can be touched before this check.
        if (!self) return mrCancel;
        if (isVisible()) Close();
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        return modalResult_;
    }
    const Qt::WindowModality oldModality = windowModality();
    // Qt applies a change of modality only when a window is next shown, so this comes before
    // show(), and the old value returns once the form is hidden.
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    loop_ = &loop;
    QPointer<TForm> self(this);
    loop.exec(QEventLoop::DialogExec);
    // After a deletion inside the loop only locals may be used; loop_ went with the form.
    if (!self) return mrCancel;
    loop_ = nullptr;
    if (isVisible()) hide();
    setWindowModality(oldModality);
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return modalResult_;
}

void TForm::Show() {
    PlaceForShowing(false);
    show();
    raise();
    activateWindow();
}

void TForm::Close() { close(); }

// Stores mrNone without ending anything. Other results hide the form directly, so closeEvent takes
// no part.
void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone) {
        if (loop_) loop_->exit();
        hide();
    }
}

void TForm::Finish(int result) {
    if (Modal())
        SetModalResult(result);
    else
        Close();
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restore from minimised, and do not
    // count as a new showing.
    if (!event->spontaneous()) FormActivate();
}

void TForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close leaves the modal loop running.
    if (!event->isAccepted()) return;
    if (modalResult_ == mrNone && loop_) modalResult_ = mrCancel;
    if (loop_) loop_->exit();
}

void TForm::keyPressEvent(QKeyEvent* event) {
    if (closeOnEscape_ && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Close();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, which is masked out, while Shift+Enter goes on to
    // QWidget. So does Enter when the default button is hidden or disabled.
    if (enter && defaultButton_ && defaultButton_->isVisible() && defaultButton_->isEnabled() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        defaultButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption) {
    return Named(new QCheckBox(QString::fromUtf8(caption), parent), name);
}

QRadioButton* RadioButton(QWidget* parent, const char* name, const char* caption) {
    return Named(new QRadioButton(QString::fromUtf8(caption), parent), name);
}

// Centres first, then shifts. On a screen 1920 wide, a window 1000 wide over an owner 800 wide at
// x 1500 would start at 1400 and run off the right edge, so it moves to 920.
void PlaceOver(QWidget* window, const QWidget* owner) {
    if (!owner) return;
    QRect r(QPoint(0, 0), window->size());
    r.moveCenter(owner->geometry().center());
    if (const QScreen* screen = owner->screen() ? owner->screen() : window->screen()) {
        const QRect room = screen->availableGeometry();
        if (r.right() > room.right()) r.moveRight(room.right());
        if (r.bottom() > room.bottom()) r.moveBottom(room.bottom());
        // Last: a window larger than the screen keeps its title bar on it.
        if (r.left() < room.left()) r.moveLeft(room.left());
        if (r.top() < room.top()) r.moveTop(room.top());
    }
    window->move(r.topLeft());
}

QLabel* BoldLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy) {
    auto* l = Named(new QLabel(text, parent), name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    if (buddy) l->setBuddy(buddy);
    return l;
}

}  // namespace vac
