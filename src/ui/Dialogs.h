#pragma once
// Message boxes, file dialogs and the shell's "open", with hooks for tests:
// while a DialogScript is alive nothing blocks. Each message box is recorded
// and answered from the script, each modal form is shown without a modal run
// and handed to the script, and file dialogs and "open" take scripted answers.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace vac {

class TForm;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
};
using TMsgDlgButtons = unsigned;

// Modal results, as forms and message boxes return them.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

// The application's title: the caption of plain message boxes.
std::string& ApplicationTitle();

// A message box with the type's caption ("Error", "Warning", ...); returns the
// modal result of the button pressed (Escape or closing gives mrCancel, or
// mrNo / mrOk when there is no Cancel button).
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
// A plain box with the application's title and an OK button.
void ShowMessageBox(const std::string& text);

// What a file dialog shows and starts from. Filter is
// "Description|pattern;pattern|Description|pattern".
struct FileDialogSetup {
    std::string Title{};
    std::string InitialDir{};
    std::string Filter{};
    int FilterIndex = 1;  // 1-based, as chosen on return
    std::string DefaultExt{};
    std::string FileName{};  // the (first) file chosen
    bool AllowMultiSelect = false;
    bool OverwritePrompt = true;  // Save only
};

// A file dialog: `TFileDialog dialog(TFileDialog::Open, {.Title = "...", .Filter = "..."});`
class TFileDialog : public FileDialogSetup {
public:
    enum Kind { Open, Save, Folder };  // Folder: one folder that is there
    explicit TFileDialog(Kind kind, FileDialogSetup setup = {}) : FileDialogSetup(std::move(setup)), kind_(kind) {}

    std::vector<std::string> Files;  // every file chosen

    // True when the user chose a file; FileName and Files hold the choice.
    // It opens over `parent`'s window (the active window without one).
    bool Execute(QWidget* parent = nullptr);

    // The Qt form of Filter ("Description (pattern);;...").
    static QString QtFilter(const std::string& filter);

private:
    // The dialog as Execute shows it; Qt's own widgets instead of the
    // desktop's dialog when `qtWidgets`.
    std::unique_ptr<QFileDialog> Build(QWidget* parent, bool qtWidgets) const;

    Kind kind_;
};

// Opens a URL or a local file with the desktop's handler. False when it
// could not be handed on.
bool ShellOpen(const QUrl& url);

// What a test saw and how it answers.
struct ShownMessage {
    TMsgDlgType type;
    std::string caption;
    std::string text;
};

class DialogScript {
public:
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Answers for the next message boxes, in order. Without one, a box is
    // answered with its first button (OK, Yes, ...).
    void AnswerMessage(int modalResult) { messageAnswers.push_back(modalResult); }
    // Called with each form shown modally; it may press its buttons. A form
    // still open afterwards is closed with mrCancel.
    std::function<void(TForm&)> OnModalForm;
    // Called with each file dialog, built and shown as it would be (not
    // modal); the scripted answer follows. For pictures of the dialogs.
    std::function<void(QFileDialog&)> OnFileDialog;
    // Answers for the next file dialogs: the files, or nothing for Cancel.
    void AnswerFile(std::optional<std::vector<std::string>> files) { fileAnswers.push_back(std::move(files)); }
    // What ShellOpen returns; the URLs are recorded, never opened.
    bool shellOpenResult = true;

    std::vector<ShownMessage> messages;
    std::vector<std::string> modalForms;  // objectName of each form run modally
    std::vector<std::string> fileDialogs; // title of each file dialog
    std::vector<std::string> fileFilters; // filter of each file dialog
    std::vector<QUrl> opened;             // URLs given to ShellOpen

    std::deque<int> messageAnswers;
    std::deque<std::optional<std::vector<std::string>>> fileAnswers;

    // The script in force, or null.
    static DialogScript* Active();

private:
    DialogScript* previous_;
};

}  // namespace vac
