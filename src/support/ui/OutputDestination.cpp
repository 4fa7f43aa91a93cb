/*
 * Lets the user choose an output folder, a file name pattern and what to do when an output is
 * already there. The folder list holds one absolute folder and signals each change of it, which
 * the dialog copies into the edit field; the field's text is what GetFolder returns, so it may
 * name a folder that does not exist yet. Each edit of the pattern is checked and shown as an
 * example path. A caller sets the values, runs Execute, and reads them back when it returns true.
 */
#include "support/ui/OutputDestination.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStorageInfo>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"
#include "ui/FormHHCtrl.h"

namespace vac {

namespace {

// Holds an item's full path. The item's text is only an indented folder name, which could not be
// turned back into a path.
constexpr int kDirRole = Qt::UserRole + 1;

// The example line: two lines at most, wrapped at words (or anywhere in a long
// one), the rest elided in the middle, where the folders are and the file name
// is kept. Its text never widens the dialog; text() stays whole.
class TExampleLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return {fontMetrics().averageCharWidth() * 30, Lines()}; }
    QSize minimumSizeHint() const override { return {0, Lines()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect r = contentsRect();
        const QFontMetrics fm = fontMetrics();
        const QString full = text();
        // The layout is used only to find where the first line breaks; the painter draws the text
        // itself. One line is enough, as all that follows the break goes into the second line and
        // is elided there.
        QTextLayout layout(full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        // Stands when the layout gives no line: the whole text then counts as the first line and
        // nothing is left for the second.
        int firstEnd = static_cast<int>(full.size());
        if (first.isValid()) {
            first.setLineWidth(r.width());
            firstEnd = first.textStart() + first.textLength();
        }
        layout.endLayout();
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
        painter.drawText(QRect(r.left(), r.top(), r.width(), fm.height()), flags, full.left(firstEnd));
        if (const QString rest = full.mid(firstEnd); !rest.isEmpty())
            painter.drawText(QRect(r.left(), r.top() + fm.lineSpacing(), r.width(), fm.height()), flags,
                             fm.elidedText(rest, Qt::ElideMiddle, r.width()));
    }

private:
    // Counts two lines whatever the text is, so both size hints keep the same height while the
    // user types. The second line is painted one lineSpacing below the first, which this height
    // has to cover.
    int Lines() const { return fontMetrics().lineSpacing() * 2 + 2 + contentsMargins().top() + contentsMargins().bottom(); }
};

// Lime on black, as the track list.
void ListLook(QWidget* w, const QFont& font, const QColor& text, const QColor& back) {
    w->setFont(font);
    QPalette p = w->palette();
    // Active and Inactive get the same colours, so the look stays when the window loses the focus.
    // The Disabled group is left as it was. The selection swaps the two colours.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Base, back);
        p.setColor(g, QPalette::Text, text);
        p.setColor(g, QPalette::Window, back);
        p.setColor(g, QPalette::WindowText, text);
        p.setColor(g, QPalette::ButtonText, text);
        p.setColor(g, QPalette::Button, back);
        p.setColor(g, QPalette::Highlight, text);
        p.setColor(g, QPalette::HighlightedText, back);
    }
    w->setPalette(p);
}

// One spelling for each folder, so that SetDirectory can compare folders as text: "/music/./rock/"
// becomes "/music/rock". A relative path is taken from the current folder. Symbolic links are not
// resolved, so a link and its target count as two folders.
std::string Absolute(const std::string& folder) {
    return Ss(QDir::cleanPath(QDir(Qs(folder)).absolutePath()));
}

}  // namespace

// ---------------------------------------------------------------- folder list

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        try {
            // The path is copied out of the item first, because SetDirectory refills the list and
            // that deletes the item. The exception is caught here since Qt does not support one
            // leaving a slot.
            SetDirectory(Ss(item->data(kDirRole).toString()));
        } catch (const Exception& e) {
            ShowMessageBox(e.Message());
        }
    });
}

// Throws before anything is changed, so the list keeps its old folder when the new one is not
// there. Setting the folder already shown neither refills the list nor emits the signal. Otherwise
// the list is filled before DirectoryChanged goes out, so a receiver finds the new state.
void TDirectoryListBox::SetDirectory(const std::string& folder) {
    if (!DirectoryExists(folder)) throw EInOutError("Cannot open the folder " + folder, ENOENT);
    const std::string absolute = Absolute(folder);
    if (absolute == directory_) return;
    directory_ = absolute;
    Fill();
    emit DirectoryChanged();
}

// For "/music/rock" the rows are "/", "music" after 2 spaces and "rock" after 4, then the
// subfolders of rock after 6. Activating a row above the current one therefore goes up, and one
// below it goes down.
void TDirectoryListBox::Fill() {
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The way down from the root, one step of indent each.
    QStringList parts = Qs(directory_).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QStringLiteral("/");
    auto* root = new QListWidgetItem(open, QStringLiteral("/"), this);
    root->setData(kDirRole, path);
    int depth = 1;
    for (const QString& part : parts) {
        // The root already ends in "/", so the first part is joined without another: "/" and
        // "music" give "/music", not "//music".
        path = path == QLatin1String("/") ? path + part : path + QLatin1Char('/') + part;
        auto* item = new QListWidgetItem(open, QString(depth * 2, QLatin1Char(' ')) + part, this);
        item->setData(kDirRole, path);
        ++depth;
    }
    // Has to come before the subfolders are added: at this point the last row is the current
    // folder itself.
    setCurrentRow(count() - 1);
    // Hidden folders are not listed, as QDir::Hidden is not among the filters.
    QStringList subfolders = QDir(Qs(directory_)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subfolders) {
        auto* item = new QListWidgetItem(closed, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kDirRole, QDir(Qs(directory_)).filePath(name));
    }
}

// ---------------------------------------------------------------- dialog

TFormOutputDestination::TFormOutputDestination(QWidget* owner) : TOkCancelHelpForm(owner) {
    setObjectName(QStringLiteral("TFormOutputDestination"));
    setWindowTitle(QStringLiteral("Output Folder"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpContext(this, 3000);

    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(3);
    Panel2 = Named(new QFrame(Panel1), "Panel2");
    Panel2->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    dfsPath = Named(new QLineEdit(Panel2), "dfsPath");
    dfsPath->setAccessibleName(QStringLiteral("Output folder"));
    lbSelectPath = Named(new TDirectoryListBox(Panel2), "lbSelectPath");
    lbSelectPath->setAccessibleName(QStringLiteral("Folders"));
    cbDrives = Named(new QComboBox(Panel2), "cbDrives");
    cbDrives->setAccessibleName(QStringLiteral("Volumes"));
    constexpr int kWidth = 110;
    pbCreateFolder = MakeDialogButton(Panel1, "pbCreateFolder", "Create &Folder", QStyle::SP_FileDialogNewFolder,
                                      "Create the folder with its parents", kWidth);
    // Must run before OkCancelHelpRow and the use of pbOK below, which copy the button pointers;
    // until this call they are null.
    MakeOkCancelHelp(Panel1, "Use this folder", "Keep the output folder", "Help on the output folder", kWidth);

    auto* left = new QVBoxLayout(Panel2);
    left->addWidget(dfsPath);
    left->addWidget(lbSelectPath, 1);
    left->addWidget(cbDrives);
    lbSelectPath->setMinimumSize(257, 153);
    dfsPath->setMinimumWidth(257);
    QBoxLayout* right = MakeButtonRow(*this, {.leading = OkCancelHelpRow({{pbCreateFolder, [this] { pbCreateFolderClick(); }}}),
                                              .defaultButton = pbOK,
                                              .vertical = true});
    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(16, 16, 16, 16);
    auto* inner = new QHBoxLayout;
    inner->addWidget(Panel2, 1);
    inner->addSpacing(8);
    inner->addLayout(right);
    column->addLayout(inner, 1);
    // Creates gbNames, which is added to the column just below, and fills in the default pattern
    // with its example.
    BuildNaming();
    column->addSpacing(8);
    column->addWidget(gbNames);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Panel1);
    resize(QSize(433, 268).expandedTo(sizeHint()));

    TFont look;
    look.font = font();
    look.color = QColor(0, 255, 0);
    SetFont(look, Qt::black);

    // Connected before the first SetDirectory, so that change reaches the edit field too.
    connect(lbSelectPath, &TDirectoryListBox::DirectoryChanged, this, [this] { lbSelectPathChange(); });
    // `activated` comes only from a choice by the user, so filling the combo box in FillDrives
    // does not move the folder list.
    connect(cbDrives, &QComboBox::activated, this, [this] { cbDrivesChange(); });

    FillDrives();
    try {
        // The current folder may have been removed since the program started; the list then begins
        // at the root.
        lbSelectPath->SetDirectory(Ss(QDir::currentPath()));
    } catch (const Exception&) {
        lbSelectPath->SetDirectory("/");
    }
    dfsPath->setText(Qs(lbSelectPath->Directory()));
}

void TFormOutputDestination::BuildNaming() {
    gbNames = Named(new QGroupBox(QStringLiteral("File names"), Panel1), "gbNames");
    edPattern = Named(new QLineEdit(gbNames), "edPattern");
    edPattern->setAccessibleName(QStringLiteral("File name pattern"));
    edPattern->setToolTip(QStringLiteral(
        "How each file is named below the output folder; \"/\" makes folders.\n"
        "Fields: {artist} {album} {title} {track} {track:02} {year} {genre}\n"
        "{albumartist} (else \"Various Artists\" for a compilation, else the artist)\n"
        "{disc} {disc:02} (only for an album of several discs) {disctotal} {tracktotal} {composer}\n"
        "{name} (the source's name) {folder} (its folder below the folder added)\n"
        "[ ... ]: left out when a field in it is empty, as in [{disc}-]{track:02}"));
    edPattern->setPlaceholderText(QString::fromUtf8(kDefaultOutputPattern));
    // Two lines of room: a library's example is long, and the dialog must neither jump nor widen with it.
    lblExample = Named(new TExampleLabel(gbNames), "lblExample");
    lblExample->setTextFormat(Qt::PlainText);
    lblExample->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* fields = Named(new QLabel(QStringLiteral("{artist} {albumartist} {album} {title} {track:02} {disc} {disctotal} "
                                                   "{tracktotal} {year} {genre} {composer} {name} {folder} \u2014 "
                                                   "[{disc}-]: left out when its field is empty"),
                               gbNames),
                         "lblFields");
    fields->setWordWrap(true);
    cbExisting = Named(new QComboBox(gbNames), "cbExisting");
    cbExisting->setAccessibleName(QStringLiteral("When a file is there"));
    // The order is that of TExistingOutput, from Rename at 0 to Sync at 4: SetExisting and
    // GetExisting convert between index and value by a cast. A new mode needs its text at the same
    // place here and a higher limit in GetExisting.
    for (const char* text : {"Keep it; name the new file \"name (2)\"", "Skip the track (it counts as done)",
                             "Replace it once the new file is complete", "Replace it when the source is newer",
                             "Keep in step with the sources (the folder's library record)"})
        cbExisting->addItem(QString::fromUtf8(text));
    auto* form = new QFormLayout(gbNames);
    auto* patternLabel = new QLabel(QStringLiteral("&Pattern:"), gbNames);
    patternLabel->setBuddy(edPattern);
    auto* existingLabel = new QLabel(QStringLiteral("&When a file is there:"), gbNames);
    existingLabel->setBuddy(cbExisting);
    form->addRow(patternLabel, edPattern);
    form->addRow(QString(), fields);
    form->addRow(QString(), lblExample);
    form->addRow(existingLabel, cbExisting);
    connect(edPattern, &QLineEdit::textChanged, this, [this] { UpdateExample(); });
    SetPattern(kDefaultOutputPattern);
}

void TFormOutputDestination::SetPattern(const std::string& pattern) {
    edPattern->setText(Qs(pattern));
    // setText emits textChanged only when the text differs. This call brings the example up to
    // date also when the same pattern is set again, for instance after ExampleFor has changed.
    UpdateExample();
}

std::string TFormOutputDestination::GetPattern() const {
    // Blanks around the pattern are dropped, and a field left blank means the default, which is
    // also its placeholder text. Callers thus never get an empty pattern.
    const std::string pattern = Ss(edPattern->text().trimmed());
    return pattern.empty() ? std::string(kDefaultOutputPattern) : pattern;
}

void TFormOutputDestination::SetExisting(TExistingOutput mode) { cbExisting->setCurrentIndex(static_cast<int>(mode)); }

TExistingOutput TFormOutputDestination::GetExisting() const {
    // A combo box with no selection has the index -1, which becomes 0, Rename, the mode that
    // writes over nothing.
    return static_cast<TExistingOutput>(std::clamp(cbExisting->currentIndex(), 0, 4));
}

void TFormOutputDestination::ShowNaming(bool shown) { gbNames->setVisible(shown); }

// Shows the first that applies: the problem with the pattern, the path ExampleFor gives, or a path
// made from sample values. The check comes first because ExpandOutputPattern needs a good pattern.
void TFormOutputDestination::UpdateExample() {
    // A long example is elided on the screen; the tip has it whole.
    const auto show = [this](const QString& text) {
        lblExample->setText(text);
        lblExample->setToolTip(text);
    };
    const std::string pattern = GetPattern();
    if (const std::string problem = OutputPatternProblem(pattern); !problem.empty())
        return show(QStringLiteral("Not a pattern: ") + Qs(problem));
    // ExampleFor may be unset, and may return an empty text when it has no example; both lead to
    // the sample values below.
    std::string example = ExampleFor ? ExampleFor(pattern) : std::string();
    if (!example.empty()) return show(QStringLiteral("The focused track: ") + Qs(example));
    TNameFields f;
    f.artist = "Artist";
    f.album = "Album";
    f.title = "Title";
    f.track = 1;
    f.tracktotal = 12;
    f.albumartist = "Artist";
    f.composer = "Composer";
    f.disc = 1;
    f.disctotal = 2;
    f.year = "2020";
    f.genre = "Rock";
    f.name = "01 Title";
    f.folder = "Artist/Album";
    // The 4 keeps room in the last part for the extension added after it. With these values
    // "{artist}/[{disc}-]{track:02} - {title}" gives "Artist/1-01 - Title" and then the extension.
    show(QStringLiteral("For example: ") + Qs(ExpandOutputPattern(pattern, f, 4) + exampleExtension_));
}

void TFormOutputDestination::SetExampleExtension(const std::string& extension) {
    if (extension == exampleExtension_) return;
    exampleExtension_ = extension;
    UpdateExample();
}

void TFormOutputDestination::FillDrives() {
    cbDrives->clear();
    // The root and the home folder are offered whatever is mounted. Each entry's text is the path
    // itself, which cbDrivesChange reads back.
    std::vector<std::string> roots{"/", Ss(QDir::homePath())};
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const std::string root = Ss(v.rootPath());
        // Volumes a person keeps files on, not the system's own mounts.
        if (!v.isValid() || !v.isReady() || v.isReadOnly()) continue;
        // rfind with position 0 tests whether the text begins so: "/media/usb" is kept, "/boot" is
        // passed over.
        if (root.rfind("/media/", 0) != 0 && root.rfind("/mnt/", 0) != 0 && root.rfind("/run/media/", 0) != 0) continue;
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    for (const std::string& r : roots) cbDrives->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), Qs(r));
}

void TFormOutputDestination::cbDrivesChange() {
    // A volume can be gone since the list was filled; SetDirectory then throws, and the folder
    // list and the edit field stay as they were.
    try {
        lbSelectPath->SetDirectory(Ss(cbDrives->currentText()));
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
    }
}

void TFormOutputDestination::SetFolder(const std::string& folder) {
    dfsPath->setText(Qs(folder));
    // The list follows when the folder is there; the typed text stays either way.
    if (DirectoryExists(folder)) {
        lbSelectPath->SetDirectory(folder);
        // Set again because SetDirectory's signal has put the list's absolute form into the field:
        // for "/music/" the list holds "/music", while the field goes on showing "/music/".
        dfsPath->setText(Qs(folder));
    }
}

std::string TFormOutputDestination::GetFolder() const { return Ss(dfsPath->text()); }

void TFormOutputDestination::SetFont(const TFont& font, const QColor& color) {
    // `color` is the background; the text colour comes with the font.
    for (QWidget* w : std::initializer_list<QWidget*>{dfsPath, lbSelectPath, cbDrives}) ListLook(w, font.font, font.color, color);
}

bool TFormOutputDestination::Execute() {
    // Cleared on each run, so an earlier OK does not count. Closing the window without a button
    // leaves it false, the same as Cancel.
    confirmed_ = false;
    ShowModal();
    return confirmed_;
}

void TFormOutputDestination::FormActivate() {
    if (dfsPath->text().isEmpty()) dfsPath->setText(Qs(lbSelectPath->Directory()));
    dfsPath->setFocus();
}

void TFormOutputDestination::lbSelectPathChange() { dfsPath->setText(Qs(lbSelectPath->Directory())); }

void TFormOutputDestination::pbCreateFolderClick() {
    const std::string folder = GetFolder();
    try {
        // The exception only leads to the handler below, which gives one message for every
        // failure, with the folder as typed; its own text is not shown.
        if (folder.empty() || !ForceDirectories(folder)) throw EInOutError("cannot create " + folder, EACCES);
        lbSelectPath->SetDirectory(folder);
        dfsPath->setText(Qs(folder));
    } catch (const Exception&) {
        ShowMessageBox("Unable to create the path \"" + folder + "\".");
    }
}

void TFormOutputDestination::pbOKClick() {
    // A bad pattern keeps the dialog open, but only while the naming group is in use: after
    // ShowNaming(false) the user could not correct it. isHidden tells just that, whereas isVisible
    // would also depend on the window being shown.
    if (const std::string problem = OutputPatternProblem(GetPattern()); !problem.empty() && !gbNames->isHidden()) {
        ShowMessageBox("The file name pattern \"" + GetPattern() + "\" names no file: " + problem + ".");
        edPattern->setFocus();
        return;
    }
    confirmed_ = true;
    if (CreateOnOK) pbCreateFolderClick();
    Finish(mrOk);
}

void TFormOutputDestination::pbCancelClick() {
    confirmed_ = false;
    Finish(mrCancel);
}

void TFormOutputDestination::pbHelpClick() {
    TFormHHCtrl::ShowTopic(this, ApplicationHelpFile() + "::/outputfolder.htm");
}

}  // namespace vac
