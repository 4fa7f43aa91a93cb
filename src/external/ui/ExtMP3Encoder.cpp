/*
 * Shows a modal dialog for editing external encoder definitions, keeps them in the registry-style
 * settings, and runs commands built from its fields. The widgets hold the working state:
 * Definition takes a snapshot of them, and the conversion and template calls work from that
 * snapshot, saved or not. The fields as last stored lie directly under the key in subKey_, beside
 * the history lists, and each named definition lies in a subkey of its own. Changing the name
 * reads that subkey back into the fields, so code that sets the name for other reasons blocks the
 * box's signals. Storing writes the shared values, the histories and the named definition as one
 * batch.
 */
#include "external/ui/ExtMP3Encoder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr int kHelpContext = 7300;
constexpr const char* kHelpTopic = "::/ExternalEncoder.htm";

// NoInsert keeps Enter from adding typed text to the list, so histories grow only in WriteHistory.
// The width follows the minimum contents length and not the longest entry, so a long path in a
// history does not widen the dialog.
QComboBox* EditableBox(QWidget* parent, const char* name) {
    auto* box = Named(new QComboBox(parent), name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(40);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

// The buddy gets the focus when the caption's "&" shortcut is pressed, since a label cannot take
// it itself.
QLabel* BoxLabel(QWidget* parent, const char* name, const char* caption, QWidget* buddy) {
    auto* l = Named(new QLabel(QString::fromUtf8(caption), parent), name);
    l->setBuddy(buddy);
    return l;
}

// Callers that fill a field pass its present text as `def`, so a value that is not stored leaves
// the field as it is.
std::string RegText(const std::string& key, const char* name, const std::string& def) {
    return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsString();
}

bool RegBool(const std::string& key, const char* name, bool def) {
    return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsBool();
}

// Sets only the edit text and selects no list entry. On dfsName this emits editTextChanged, which
// reloads the definition unless signals are blocked.
void SetText(QComboBox* box, const std::string& text) { box->setEditText(Qs(text)); }

}  // namespace

// The states given to the widgets here double as defaults, because LoadDefinitions passes what a
// widget shows as the fallback for its value. The widgets must therefore be complete before it
// runs.
TFormExtMP3Encoder::TFormExtMP3Encoder(QWidget* owner, const std::string& key) : TOkCancelHelpForm(owner) {
    setObjectName(QStringLiteral("TFormExtMP3Encoder"));
    setWindowTitle(QStringLiteral("External MP3 Encoders"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    dfsName = EditableBox(this, "dfsName");
    dfsProgram = EditableBox(this, "dfsProgram");
    dfsArguments = EditableBox(this, "dfsArguments");
    dfsFileExtension = EditableBox(this, "dfsFileExtension");
    dfsFileExtension->setMinimumContentsLength(8);
    dfsFileExtension->addItems({QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("wma")});
    // Stays in place when no extension is stored.
    dfsFileExtension->setEditText(QStringLiteral("wav"));
    lblName = BoxLabel(this, "lblName", "&Name", dfsName);
    lblProgram = BoxLabel(this, "lblProgram", "&Program", dfsProgram);
    lblArguments = BoxLabel(this, "lblArguments", "&Arguments", dfsArguments);
    lblFileExtension = BoxLabel(this, "lblFileExtension", "File &Extension...........", dfsFileExtension);

    pbNew = MakeDialogButton(this, "pbNew", "&New", QStyle::SP_FileIcon);
    pbBrowse = MakeDialogButton(this, "pbBrowse", "&Browse...", QStyle::SP_DirOpenIcon);
    pbSave = MakeDialogButton(this, "pbSave", "&Save", QStyle::SP_DialogSaveButton);
    MakeOkCancelHelp(this);

    gbRunMode = Named(new QGroupBox(QStringLiteral("How to show the encoder's output"), this), "gbRunMode");
    // The three buttons share gbRunMode as parent, which makes them exclusive among themselves.
    rbBackground = Named(new QRadioButton(QStringLiteral("Back&ground"), gbRunMode), "rbBackground");
    rbMinimized = Named(new QRadioButton(QStringLiteral("&Minimized"), gbRunMode), "rbMinimized");
    rbNormal = Named(new QRadioButton(QStringLiteral("N&ormal"), gbRunMode), "rbNormal");
    rbBackground->setChecked(true);
    auto* modes = new QHBoxLayout(gbRunMode);
    modes->addWidget(rbBackground);
    modes->addWidget(rbMinimized);
    modes->addWidget(rbNormal);
    modes->addStretch();
    cbReplaceSpaces = Named(new QCheckBox(QStringLiteral("&Replace Spaces"), this), "cbReplaceSpaces");

    auto* fields = new QGridLayout;
    fields->addWidget(lblName, 0, 0);
    fields->addWidget(dfsName, 0, 1);
    fields->addWidget(pbNew, 0, 2);
    fields->addWidget(lblProgram, 1, 0);
    fields->addWidget(dfsProgram, 1, 1);
    fields->addWidget(pbBrowse, 1, 2);
    fields->addWidget(lblArguments, 2, 0);
    fields->addWidget(dfsArguments, 2, 1);
    fields->addWidget(lblFileExtension, 3, 0);
    auto* extension = new QHBoxLayout;
    extension->addWidget(dfsFileExtension);
    extension->addSpacing(16);
    extension->addWidget(cbReplaceSpaces);
    extension->addStretch();
    fields->addLayout(extension, 3, 1);
    fields->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(gbRunMode);
    layout->addLayout(MakeButtonRow(*this, {.leading = {{pbSave, [this] { pbSaveClick(); }}},
                                            .trailing = OkCancelHelpRow(),
                                            .defaultButton = pbOK}));
    // Ties the dialog to its size hint, so it cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    hints_ = {
        {dfsName, QStringLiteral("A friendly name for the specific encoder, in general file name and arguments. "
                                 "Choose among saved encoder names for different options.")},
        {dfsFileExtension, QStringLiteral("A friendly name for the specific encoder, in general file name and "
                                          "arguments. Choose among saved encoder names for different options.")},
        {dfsProgram, QStringLiteral("The encoder program; any executable file.")},
        {dfsArguments, QStringLiteral("This field is for the arguments you want to pass to the encoder program.")},
        {rbBackground, QStringLiteral("Encode all tracks in background. The programs' output is shown when all "
                                      "tracks are done; Stop ends a running program.")},
        {rbMinimized, QStringLiteral("Show the last line of a program's output while it encodes a track. "
                                     "Stop ends a running program.")},
        {rbNormal, QStringLiteral("Show all of a program's output while it encodes a track. Stop ends a running "
                                  "program.")},
        {pbNew, QStringLiteral("Clear the name, program and arguments for a new encoder")},
        {pbBrowse, QStringLiteral("Choose the encoder program")},
        {pbSave, QStringLiteral("Store the encoder")},
        {pbOK, QStringLiteral("Store the encoder and use it")},
        {pbCancel, QStringLiteral("Close without using an encoder")},
        {pbHelp, QStringLiteral("Help on external encoders")},
    };
    // Needs hints_ filled, as it only walks that list.
    ShowHints(true);

    connect(pbNew, &TVLButton::clicked, this, [this] { pbNewClick(); });
    connect(pbBrowse, &TVLButton::clicked, this, [this] { pbBrowseClick(); });
    // Typing or choosing a name brings back what is stored under it.
    connect(dfsName, &QComboBox::editTextChanged, this, [this] { dfsNameExtChange(); });

    FormCreate();
    // Must come before LoadDefinitions, which calls dfsNameExtChange, and that builds the name's
    // key from subKey_.
    subKey_ = key;
    LoadDefinitions(key);
}

void TFormExtMP3Encoder::FormCreate() {
    SetHelpFile(ApplicationHelpFile());
    SetHelpContexts();
}

// The context number is ignored: every context leads to the same topic.
void TFormExtMP3Encoder::GetHelpTopic(int, std::string& topic) { topic = kHelpTopic; }

void TFormExtMP3Encoder::FormHelp() { ShowTopic(this, ApplicationHelpFile() + kHelpTopic); }

// The vac:: is needed here and in ApplySpaceRule and ConvertFile: inside the class the member of
// the same name hides the free function.
std::string TFormExtMP3Encoder::CommandTemplate() const { return vac::CommandTemplate(Definition()); }
std::string TFormExtMP3Encoder::ProgramPath() const { return Ss(dfsProgram->currentText()); }
std::string TFormExtMP3Encoder::ArgumentsText() const { return Ss(dfsArguments->currentText()); }
std::string TFormExtMP3Encoder::OutputExtension() const { return Ss(dfsFileExtension->currentText()); }

// The numbers are those of TExternalDefinition::RunMode. Background is what remains when neither
// other button is checked.
int TFormExtMP3Encoder::RunMode() const {
    if (rbNormal->isChecked()) return 2;
    if (rbMinimized->isChecked()) return 1;
    return 0;
}

TExternalDefinition TFormExtMP3Encoder::Definition() const {
    TExternalDefinition d;
    d.Program = ProgramPath();
    d.Arguments = ArgumentsText();
    d.Extension = OutputExtension();
    d.ReplaceSpaces = cbReplaceSpaces->isChecked();
    d.RunMode = RunMode();
    return d;
}

// Turning hints off clears only the tool tips; the accessible descriptions are set either way, so
// screen readers keep them.
void TFormExtMP3Encoder::ShowHints(bool show) {
    for (const auto& [widget, hint] : hints_) {
        widget->setToolTip(show ? hint : QString());
        widget->setAccessibleDescription(hint);
    }
}

void TFormExtMP3Encoder::SetHelpContexts() {
    // The element type is spelled out because the pointers are of different classes, from which a
    // plain braced list could not deduce one.
    for (QObject* o : std::initializer_list<QObject*>{this, dfsName, dfsProgram, dfsArguments, rbBackground,
                                                      rbMinimized, rbNormal})
        SetHelpContext(o, kHelpContext);
}

std::string TFormExtMP3Encoder::ApplySpaceRule(const std::string& text) const {
    return vac::ApplySpaceRule(text, cbReplaceSpaces->isChecked());
}

// Later reads win over earlier ones: first the last used values under `key`, then the named
// definition, then the values prefixed with the name, and at the end the shared extension.
// Reordering these steps changes what the user sees.
void TFormExtMP3Encoder::LoadDefinitions(const std::string& key) {
    // Loading sets the name itself; the named definition is read once, in its place.
    const QSignalBlocker block(dfsName);
    SetText(dfsName, RegText(key, "Name", Ss(dfsName->currentText())));
    SetText(dfsProgram, RegText(key, "Program", ProgramPath()));
    SetText(dfsArguments, RegText(key, "Argument", ArgumentsText()));
    dfsNameExtChange();
    // Qt ignores unchecking the checked button of an exclusive group, so only a stored true moves
    // the choice. With false, false, true stored, Background stays checked through the first two
    // lines and the third moves the choice to Normal; if several are true, the last one wins.
    rbBackground->setChecked(RegBool(key, "rbBackground", rbBackground->isChecked()));
    rbMinimized->setChecked(RegBool(key, "rbMinimized", rbMinimized->isChecked()));
    rbNormal->setChecked(RegBool(key, "rbNormal", rbNormal->isChecked()));
    cbReplaceSpaces->setChecked(RegBool(key, "ReplaceSpaces", cbReplaceSpaces->isChecked()));
    for (const auto& [box, name] : {std::pair{dfsName, "Names"}, std::pair{dfsProgram, "Programs"},
                                    std::pair{dfsArguments, "Arguments"}}) {
        // Clearing and refilling the box changes its edit text, so the text is kept here and put
        // back after the items are in.
        const QString text = box->currentText();
        box->clear();
        // A history edited by hand may be huge: its newest entries within the limit are taken.
        std::string stored = RegText(key, name, "");
        if (stored.size() > MaxHistoryText) {
            // The search starts inside the part that fits, and the entry cut by that point is
            // dropped whole. With a limit of 10 and 25 bytes stored it starts at 15; a line end at
            // 17 leaves the 7 bytes from 18 on. Without a line end there, nothing is kept.
            const std::size_t from = stored.find('\n', stored.size() - MaxHistoryText);
            stored = from == std::string::npos ? std::string() : stored.substr(from + 1);
        }
        box->addItems(SplitHistory(stored));
        box->setEditText(text);
    }
    // For the name "abc" the values "abcProgram" and "abcArguments" directly under subKey_ are
    // looked up too, and where present they replace what came from the name's own subkey.
    const std::string name = Ss(dfsName->currentText());
    if (RegValueExists(HKEY_CURRENT_USER, subKey_, name + "Program"))
        SetText(dfsProgram, RegText(subKey_, (name + "Program").c_str(), ProgramPath()));
    if (RegValueExists(HKEY_CURRENT_USER, subKey_, name + "Arguments"))
        SetText(dfsArguments, RegText(subKey_, (name + "Arguments").c_str(), ArgumentsText()));
    // Read last, so a stored shared extension replaces the one dfsNameExtChange took from the
    // name's subkey.
    SetText(dfsFileExtension, RegText(key, "FileExtension", OutputExtension()));
}

// Runs on each change of the text, so while "abcd" is typed, a definition stored as "abc" is
// loaded on the way. If "abcd" has none, the fields keep the values of "abc", as the present texts
// are the defaults.
void TFormExtMP3Encoder::dfsNameExtChange() {
    // Without a name the key would be the one of the history lists.
    if (dfsName->currentText().isEmpty()) return;
    const std::string key = subKey_ + "\\" + Ss(dfsName->currentText());
    SetText(dfsProgram, RegText(key, "Program", ProgramPath()));
    SetText(dfsArguments, RegText(key, "Arguments", ArgumentsText()));
    SetText(dfsFileExtension, RegText(key, "Extension", OutputExtension()));
}

// New texts go to the end, so the first entry is the oldest; a text already listed keeps its
// place. Case counts: "abc" and "Abc" are two entries.
void TFormExtMP3Encoder::WriteHistory(const std::string& key, const char* name, QComboBox* box) {
    const QString current = box->currentText();
    if (!current.isEmpty() && box->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        box->addItem(current);
        box->setEditText(current);
    }
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    // The oldest entries give way to keep the stored text within its limit.
    std::string text = JoinHistory(items);
    // With a limit of 10, three entries of 5 bytes each make 15, so the first is dropped and 10
    // remain, which fits. One entry longer than the limit leaves the list empty, which ends the
    // loop. Only the stored text shrinks; the box keeps its entries.
    while (text.size() > MaxHistoryText && !items.isEmpty()) {
        items.removeFirst();
        text = JoinHistory(items);
    }
    WriteRegValue(HKEY_CURRENT_USER, key, name, Variant(text));
}

// Failures are shown in a message box and not passed on, so callers cannot tell whether the values
// were stored.
void TFormExtMP3Encoder::StoreDefinitions(const std::string& key) {
    try {
        // One write of the settings file for all of them.
        TRegWriteBatch batch;
        // Later name changes then look for definitions under the key they were stored in.
        subKey_ = key;
        WriteRegValue(HKEY_CURRENT_USER, key, "Name", Variant(Ss(dfsName->currentText())));
        WriteRegValue(HKEY_CURRENT_USER, key, "Program", Variant(ProgramPath()));
        // The singular "Argument" is the last used text; "Arguments" under the same key is the
        // history list. In a name's subkey, "Arguments" is the definition's own text.
        WriteRegValue(HKEY_CURRENT_USER, key, "Argument", Variant(ArgumentsText()));
        WriteRegValue(HKEY_CURRENT_USER, key, "rbBackground", Variant(rbBackground->isChecked()));
        WriteRegValue(HKEY_CURRENT_USER, key, "rbMinimized", Variant(rbMinimized->isChecked()));
        WriteRegValue(HKEY_CURRENT_USER, key, "rbNormal", Variant(rbNormal->isChecked()));
        WriteRegValue(HKEY_CURRENT_USER, key, "FileExtension", Variant(OutputExtension()));
        WriteRegValue(HKEY_CURRENT_USER, key, "ReplaceSpaces", Variant(cbReplaceSpaces->isChecked()));
        {
            // Adding the name to its list may emit editTextChanged, and dfsNameExtChange would
            // then put the old stored program and arguments over the edited ones before
            // StoreDefinition below has written them.
            const QSignalBlocker block(dfsName);
            WriteHistory(key, "Names", dfsName);
        }
        WriteHistory(key, "Programs", dfsProgram);
        WriteHistory(key, "Arguments", dfsArguments);
        StoreDefinition(key);
        if (std::string error; !batch.Commit(&error))
            MessageDlg("The external encoder definitions could not be saved. " + error, mtError, mbOK);
    } catch (const std::exception& e) {
        MessageDlg(e.what(), mtError, mbOK);
    }
}

// The value names must match those dfsNameExtChange reads. Run mode and Replace Spaces are not
// part of a named definition; they are stored once for all names.
void TFormExtMP3Encoder::StoreDefinition(const std::string& key) {
    const std::string own = key + "\\" + Ss(dfsName->currentText());
    WriteRegValue(HKEY_CURRENT_USER, own, "Program", Variant(ProgramPath()));
    WriteRegValue(HKEY_CURRENT_USER, own, "Arguments", Variant(ArgumentsText()));
    WriteRegValue(HKEY_CURRENT_USER, own, "Extension", Variant(OutputExtension()));
}

TCommandResult TFormExtMP3Encoder::ConvertFile(const std::string& source, const std::string& outputBase) {
    return vac::ConvertFile(Definition(), source, outputBase);
}

// Takes only the run mode from the dialog; the command line is passed on as given, with no
// placeholders or spaces replaced here.
TCommandResult TFormExtMP3Encoder::RunCommand(const std::string& commandLine) {
    return RunCommandLine(commandLine, RunMode());
}

bool TFormExtMP3Encoder::Execute() {
    ShowModal();
    return Confirmed();
}

void TFormExtMP3Encoder::CloseWith(int result) {
    Finish(result);
}

// Extension, run mode and Replace Spaces keep their values for the new encoder.
void TFormExtMP3Encoder::pbNewClick() {
    const QSignalBlocker block(dfsName);
    dfsName->setEditText({});
    dfsProgram->setEditText({});
    dfsArguments->setEditText({});
}

void TFormExtMP3Encoder::pbBrowseClick() {
    const std::string current = ProgramPath();
    std::string folder;
    if (DirectoryExists(FolderPart(current))) folder = FolderPart(current);
    TFileDialog dialog(TFileDialog::Open,
                       {.Title = "Choose the encoder program", .InitialDir = folder, .Filter = "Executable file|*"});
    if (!dialog.Execute(this)) return;
    // The filter lets any file through, so whether it can be run is checked here, before the field
    // is changed.
    if (FindProgram(dialog.FileName).empty()) {
        MessageDlg("The file \"" + dialog.FileName + "\" is not a program that can be run.", mtError, mbOK);
        return;
    }
    SetText(dfsProgram, dialog.FileName);
}

// Leaves the dialog open. StoreDefinitions handles its own errors, so ok_ stays true after a
// failed write as well.
void TFormExtMP3Encoder::pbSaveClick() {
    ok_ = true;
    StoreDefinitions(subKey_);
}

// The program is looked up before anything is stored. If it is not found, nothing is written and
// the dialog closes with mrCancel, so mrOk means that FindProgram found the program.
void TFormExtMP3Encoder::pbOKClick() {
    if (!FindProgram(ProgramPath()).empty()) {
        pbSaveClick();
    } else {
        MessageDlg("The external program \"" + ProgramPath() +
                       "\" can't be found!\nGive its full path, or install it so that it is found in PATH "
                       "(for example with apt-get).",
                   mtError, mbOK);
        ok_ = false;
    }
    CloseWith(ok_ ? mrOk : mrCancel);
}

void TFormExtMP3Encoder::pbCancelClick() {
    ok_ = false;
    CloseWith(mrCancel);
}

void TFormExtMP3Encoder::pbHelpClick() { FormHelp(); }

void TFormExtMP3Encoder::lblReplaceSpacesClick() { cbReplaceSpaces->toggle(); }

void TFormExtMP3Encoder::ApplyFont(const TFont& font, const QColor& color) {
    for (QComboBox* box : {dfsName, dfsProgram, dfsArguments, dfsFileExtension}) ApplyFieldLook(box, font, color);
}

// Each entry, the last included, ends in "\r\n", so it takes two bytes more of the history limit
// than its text.
std::string TFormExtMP3Encoder::JoinHistory(const QStringList& items) {
    std::string text;
    for (const QString& item : items) text += Ss(item) + "\r\n";
    return text;
}

// Takes lines ending in "\r\n" or "\n" alike. "a\r\nb\r\n" splits into "a\r", "b\r" and an empty
// rest, which gives "a" and "b"; empty lines are dropped.
QStringList TFormExtMP3Encoder::SplitHistory(const std::string& text) {
    QStringList items;
    for (QString line : Qs(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!line.isEmpty()) items << line;
    }
    return items;
}

}  // namespace vac
