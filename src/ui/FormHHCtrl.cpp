/*
 * Turns an F1 press into a help address and opens it. Context numbers sit on controls and actions
 * as a dynamic property; a shortcut serves the focused control, while an event filter serves open
 * menus, which must first be registered through WatchMenu. Both routes ask the virtual
 * GetHelpTopic for the topic and append it to the form's help file name.
 */
#include "ui/FormHHCtrl.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QVariant>

#include "ui/HelpViewer.h"

namespace vac {

namespace {
constexpr const char* kHelpContextProperty = "helpContext";
}

std::string& ApplicationHelpFile() {
    static std::string file = "VantleAudioConverter.chm";
    return file;
}

void SetHelpContext(QObject* object, int context) { object->setProperty(kHelpContextProperty, context); }

int HelpContext(const QObject* object) {
    const QVariant v = object ? object->property(kHelpContextProperty) : QVariant();
    return v.isValid() ? v.toInt() : 0;
}

TFormHHCtrl::TFormHHCtrl(QWidget* owner) : TForm(owner) {
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        HelpForControl(focus && focus->window() == this ? focus : this);
    });
}

void TFormHHCtrl::GetHelpTopic(int, std::string& topic) { topic.clear(); }

void TFormHHCtrl::HelpForControl(QWidget* control) {
    int context = 0;
    // The walk stops at the first window, so a context set on the owner behind this form is not
    // picked up.
    for (QWidget* w = control; w; w = w->parentWidget()) {
        context = HelpContext(w);
        if (context != 0 || w == this || w->isWindow()) break;
    }
    if (context == 0) return;
    std::string topic;
    GetHelpTopic(context, topic);
    // The two parts are simply joined, so a topic brings its own separator: "a.chm" and
    // "::/page.htm" give "a.chm::/page.htm".
    ShowTopic(this, HelpFile() + topic);
}

void TFormHHCtrl::HelpForMenuItem(QAction* item) {
    std::string topic;
    GetHelpTopic(HelpContext(item), topic);
    ShowTopic(this, HelpFile() + topic);
}

// Covers the submenus present at the time of the call; one attached later has to be watched
// separately.
void TFormHHCtrl::WatchMenu(QMenu* menu) {
    menu->installEventFilter(this);
    for (QAction* a : menu->actions())
        if (QMenu* sub = a->menu()) WatchMenu(sub);
}

bool TFormHHCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            if (QAction* item = menu->activeAction()) {
                HelpForMenuItem(item);
                return true;
            }
        }
    }
    return TForm::eventFilter(watched, event);
}

void TFormHHCtrl::ShowTopic(QWidget* handle, const std::string& fileAndTopic) { HtmlHelp(handle, fileAndTopic); }

}  // namespace vac
