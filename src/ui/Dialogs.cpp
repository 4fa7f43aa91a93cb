/*
 * Shows message boxes and file dialogs and hands URLs to the desktop, each behind a check for an
 * active DialogScript. With a script, the request is recorded and answered from the script's
 * queues or result field; without one, the real Qt dialog or desktop service runs. Message boxes
 * go through one helper that turns the button set into Qt buttons and the click back into a modal
 * result. File dialogs are built by one function for both paths, so a script sees the settings a
 * user would.
 */
#include "ui/Dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include "ui/Form.h"

namespace vac {

namespace {

// Gives the pointer by reference because the script's constructor and destructor assign through
// it.
DialogScript*& ActiveScript() {
    static DialogScript* script = nullptr;
    return script;
}

const char* TypeCaption(TMsgDlgType type) {
    switch (type) {
        case mtWarning: return "Warning";
        case mtError: return "Error";
        case mtInformation: return "Information";
        case mtConfirmation: return "Confirm";
        default: return "";
    }
}

struct ButtonMap {
    TMsgDlgBtn button;
    QMessageBox::StandardButton qt;
    int result;
};

// The table serves three uses: adding buttons, turning a click back into a result, and choosing
// the unscripted default. Its order decides that default, so moving an entry changes what tests
// get.
constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

// The first table entry in the set wins, whatever order the caller wrote: mbCancel | mbOK gives
// mrOk, because mbOK stands earlier.
int FirstButtonResult(TMsgDlgButtons buttons) {
    for (const auto& b : kButtons)
        if (buttons & b.button) return b.result;
    return mrOk;
}

int ShowBox(const std::string& caption, const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    // Done before the script check, so a scripted box and a real one both treat an empty set as
    // OK.
    if (buttons == 0) buttons = mbOK;
    if (DialogScript* script = DialogScript::Active()) {
        script->messages.push_back({type, caption, text});
        if (script->messageAnswers.empty()) return FirstButtonResult(buttons);
        // The scripted answer is returned as it is, without a check that the box offers such a
        // button.
        const int answer = script->messageAnswers.front();
        script->messageAnswers.pop_front();
        return answer;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
        case mtWarning: icon = QMessageBox::Warning; break;
        case mtError: icon = QMessageBox::Critical; break;
        case mtInformation: icon = QMessageBox::Information; break;
        case mtConfirmation: icon = QMessageBox::Question; break;
        default: break;
    }
    QMessageBox box(icon, Qs(caption), Qs(text), QMessageBox::NoButton, QApplication::activeWindow());
    for (const auto& b : kButtons)
        if (buttons & b.button) box.addButton(b.qt);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A null button means the box ended without a click; the fallbacks below then choose the
    // result.
    if (clicked) {
        const auto standard = box.standardButton(clicked);
        for (const auto& b : kButtons)
            if (b.qt == standard) return b.result;
    }
    // The mildest answer the set offers: Yes with No gives mrNo, and Yes, No and Cancel gives
    // mrCancel.
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    return mrOk;
}

}  // namespace

std::string& ApplicationTitle() {
    static std::string title = "Vantle Audio Converter";
    return title;
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return ShowBox(TypeCaption(type), text, type, buttons);
}

void ShowMessageBox(const std::string& text) { ShowBox(ApplicationTitle(), text, mtCustom, mbOK); }

// Takes the parts in pairs, so a last description without patterns is dropped and an empty filter
// gives an empty string. "Wave files (*.wav)|*.wav;*.wave|All files|*.*" becomes "Wave files
// (*.wav *.wave);;All files (*)".
QString TFileDialog::QtFilter(const std::string& filter) {
    const QStringList parts = Qs(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // To Qt "*.*" asks for a dot in the name; "*" also lets files without an extension
        // through.
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        QString description = parts[i];
        // "Wave files (*.wav)" already names its patterns.
        description.remove(QRegularExpression(QStringLiteral("\\s*\\([^)]*\\)\\s*$")));
        out << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return out.join(QStringLiteral(";;"));
}

std::unique_ptr<QFileDialog> TFileDialog::Build(QWidget* parent, bool qtWidgets) const {
    auto dialog = std::make_unique<QFileDialog>(parent, Qs(Title), Qs(InitialDir));
    // Before anything else: the other settings go to the kind of dialog chosen.
    if (qtWidgets) dialog->setOption(QFileDialog::DontUseNativeDialog);
    const QString qtFilter = QtFilter(Filter);
    if (!qtFilter.isEmpty()) {
        dialog->setNameFilters(qtFilter.split(QStringLiteral(";;")));
        const QStringList names = dialog->nameFilters();
        // FilterIndex counts from 1, so 2 selects names[1]. A value outside the list is passed
        // over and leaves Qt's own choice.
        if (FilterIndex >= 1 && FilterIndex <= names.size()) dialog->selectNameFilter(names[FilterIndex - 1]);
    }
    // Qt adds this suffix to a typed name that has none, and drops a leading dot from it.
    if (!DefaultExt.empty()) dialog->setDefaultSuffix(Qs(DefaultExt));
    if (kind_ == Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!OverwritePrompt) dialog->setOption(QFileDialog::DontConfirmOverwrite);
    } else if (kind_ == Folder) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!FileName.empty()) dialog->selectFile(Qs(FileName));
    return dialog;
}

// When the result is false, Files, FileName and FilterIndex keep their earlier values: both paths
// check for a choice before they write. A scripted answer never changes FilterIndex.
bool TFileDialog::Execute(QWidget* parent) {
    // Over the window it was opened from (the desktop's dialog too, as its transient), not at the screen's corner.
    parent = parent ? parent->window() : QApplication::activeWindow();
    if (DialogScript* script = DialogScript::Active()) {
        script->fileDialogs.push_back(Title);
        script->fileFilters.push_back(Filter);
        if (script->OnFileDialog) {
            // The dialog as it would open, shown without a modal run.
            const std::unique_ptr<QFileDialog> dialog = Build(parent, true);
            dialog->show();
            // Runs before the answer is taken from the queue, so the callback may still add the
            // answer for this very dialog. The dialog is destroyed when this block ends.
            script->OnFileDialog(*dialog);
        }
        std::optional<std::vector<std::string>> answer;
        if (!script->fileAnswers.empty()) {
            answer = std::move(script->fileAnswers.front());
            script->fileAnswers.pop_front();
        }
        // An empty queue, a queued nullopt and a queued empty list all count as Cancel. Past this
        // check Files.front() has an element to read.
        if (!answer || answer->empty()) return false;
        Files = *answer;
        FileName = Files.front();
        return true;
    }
    const std::unique_ptr<QFileDialog> dialog = Build(parent, false);
    if (dialog->exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return false;
    Files.clear();
    for (const QString& f : chosen) Files.push_back(Ss(f));
    FileName = Files.front();
    // Turns the position back into the 1-based form: the second filter, at position 1, gives 2.
    // Without a match indexOf gives -1 and the result is 0, which Build passes over next time.
    FilterIndex = static_cast<int>(dialog->nameFilters().indexOf(dialog->selectedNameFilter())) + 1;
    return true;
}

bool ShellOpen(const QUrl& url) {
    if (DialogScript* script = DialogScript::Active()) {
        script->opened.push_back(url);
        return script->shellOpenResult;
    }
    return QDesktopServices::openUrl(url);
}

// Scripts nest: each remembers the one before it and puts it back when it ends. They must
// therefore end in the reverse order of their making, as local variables do.
DialogScript::DialogScript() : previous_(ActiveScript()) { ActiveScript() = this; }
DialogScript::~DialogScript() { ActiveScript() = previous_; }
DialogScript* DialogScript::Active() { return ActiveScript(); }

}  // namespace vac
