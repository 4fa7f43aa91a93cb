// The main window: its controls, its settings and the commands that are
// neither the batch nor the track list.
#include "app/LameMP3Encoder.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/About.h"
#include "app/ExtCmdProcess.h"
#include "app/ExternalBatchRun.h"
#include "app/Progress.h"
#include "app/vlhhctrl.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "encoders/ui/FhgOptions.h"
#include "external/ui/ExtMP3Encoder.h"
#include "engine/AudioFiles.h"
#include "engine/MMHTimer.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/Registry.h"
#include "support/ConfigStore.h"
#include "support/StringFunc.h"
#include "support/ui/OutputDestination.h"
#include "support/ui/SelectFont.h"
#include "support/ui/VLButton.h"
#include "tags/ui/AudioFileInfo.h"
#include "tags/ui/DataId3Tag.h"
#include "tracklist/ui/M3UListBox.h"
#include "tracklist/ui/M3UOptions.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"
#include "ui/Glyphs.h"

namespace vac {

namespace {

// The floor for the window's width, and the width it opens with before the stored settings are
// read. UpdateMinimumSize raises the limit above this when the layout needs more room, so a wider
// button row needs no change here.
constexpr int kMinWidth = 569;
constexpr int kMinHeight = 210;

// `def` is usually the value the window has already, as in RegText("DstDirectory", outputFolder_),
// so a name with nothing stored leaves that value as it was.
std::string RegText(const char* name, const std::string& def) {
    return ReadRegValue(HKEY_CURRENT_USER, SettingsKey, name, Variant(def)).AsString();
}
int RegInt(const char* name, int def) { return ReadRegValue(HKEY_CURRENT_USER, SettingsKey, name, Variant(def)).AsInt(); }
bool RegBool(const char* name, bool def) {
    return ReadRegValue(HKEY_CURRENT_USER, SettingsKey, name, Variant(def)).AsBool();
}
// Within StoreSettings these writes stand under a TRegWriteBatch and count on its Commit; FirstRun
// calls this with no batch around it.
void Put(const char* name, const Variant& v) { WriteRegValue(HKEY_CURRENT_USER, SettingsKey, name, v); }

// These buttons carry a picture and no text, so a screen reader depends on the accessible name. It
// is kept shorter than the hint, which is a whole sentence in places.
TVLButton* PanelButton(QWidget* parent, const char* name, TGlyph glyph, const char* hint, const char* accessible) {
    auto* b = Named(new TVLButton(parent), name);
    b->SetPicture(GlyphIcon(glyph, b));
    b->SetHint(QString::fromUtf8(hint));
    b->setAccessibleName(QString::fromUtf8(accessible));
    b->setFixedSize(41, 41);
    return b;
}

TVLButton* WideButton(QWidget* parent, const char* name, const char* caption, TGlyph glyph) {
    auto* b = Named(new TVLButton(parent), name);
    b->setText(QString::fromUtf8(caption));
    b->SetPicture(GlyphIcon(glyph, b));
    b->setFixedSize(92, 25);
    return b;
}

// The program's icon, drawn as the installed SVG draws it.
QIcon ProgramIcon() {
    QPixmap pm(128, 128);
    // A new QPixmap holds undefined pixels: without this fill the corners outside the rounded
    // square would show whatever was in memory.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x11, 0x11, 0x11));
    p.drawRoundedRect(6, 6, 116, 116, 18, 18);
    QPen wave(QColor(0x33, 0xff, 0x33), 7, Qt::SolidLine, Qt::RoundCap);
    p.setPen(wave);
    p.drawLine(20, 64, 28, 64);
    p.drawLine(36, 44, 36, 84);
    p.drawLine(48, 30, 48, 98);
    p.drawLine(60, 50, 60, 78);
    // The pen is taken away again, or the arrow and the note would get a green outline 7 wide from
    // the wave's pen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xee, 0xee));
    p.drawPolygon(QPolygon({QPoint(70, 64), QPoint(84, 50), QPoint(84, 59), QPoint(94, 59), QPoint(94, 69),
                            QPoint(84, 69), QPoint(84, 78)}));
    p.setBrush(QColor(0x33, 0xff, 0x33));
    p.drawEllipse(QPointF(91, 82), 9, 7);
    p.drawRect(97, 36, 5, 46);
    p.drawPolygon(QPolygon({QPoint(102, 36), QPoint(87, 42), QPoint(87, 50), QPoint(102, 44)}));
    return QIcon(pm);
}

}  // namespace

// The wording has three cases: 0 gives "The track list is empty", 1 gives "1 track in the list", 2
// gives "2 tracks in the list". The function touches no window, so ShowListStatus just passes it
// the count.
std::string ListStatusText(std::size_t tracks) {
    if (tracks == 0) return "The track list is empty";
    return GroupedNumber(tracks) + (tracks == 1 ? " track" : " tracks") + " in the list";
}

// Dialogs open over the window (a window manager may place them itself).
void TFormVantShell::CenterOver(QWidget* dialog) const {
    // Sized before it is placed, so that the place is worked out from the size the dialog will
    // have when it opens.
    dialog->adjustSize();
    PlaceOver(dialog, this);
}

// The order matters. The controls are built first, then the long-lived dialogs, then the timer and
// the runner's callbacks, and FormCreate comes last because LoadSettings writes into the list, the
// tool bar and the option forms. A new control or form that takes part in the settings must exist
// before FormCreate.
TFormVantShell::TFormVantShell(QWidget* owner) : TFormHHCtrl(owner) {
    setObjectName(QStringLiteral("TFormVantShell"));
    // Escape must not end the whole program from its main window, where it is easily pressed once
    // too often after a dialog.
    SetCloseOnEscape(false);
    setWindowTitle(Qs(ProgramName.empty() ? std::string("Vantle Audio Converter") : ProgramName));
    // fromTheme takes the drawn icon as its fallback, so the window has a picture even where the
    // icon theme knows no such name.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("vantle-audio-converter"), ProgramIcon()));
    SetHelpContext(this, 1000);
    // The list file lives with the settings, not wherever the program was started.
    SessionFile = TFileInfo::FolderOf(Registry::HiveFile(HKEY_CURRENT_USER)) + "/VantleAudioConverter.m3u";
    ApplicationHelpFile() = "VantleAudioConverter.chm";
    SetHelpFile(ApplicationHelpFile());

    BuildMenu();
    BuildToolBar();
    BuildPanels();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout reserves the menu bar's height itself. That needs MainMenu1 to exist, so
    // BuildMenu has to run before this point, as BuildToolBar and BuildPanels must for the two
    // widgets added next.
    layout->setMenuBar(MainMenu1);
    layout->addWidget(tbSpeedButtons);
    layout->addWidget(panelMain, 1);
    StatusBar1 = Named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);
    BuildAddingPanel();
    UpdateMinimumSize();
    // Connects to the model of lbOriginals and to StatusBar1, so it can run no earlier than after
    // both have been made.
    WatchListForStatus();

    options_ = new TFormFhgOptions(this, ProgramKey);
    // A widget with a parent is normally drawn inside it; the Dialog flag makes this form a window
    // of its own that still belongs to, and is deleted with, the main window. The two forms below
    // get the flag for the same reason.
    options_->setWindowFlag(Qt::Dialog);
    BE_CONFIG config = BeConfigZero();
    // RestoreSettings fills the structure and ShowSettings puts it into the form's controls, in
    // that order. LoadSettings and the list's format column ask the form itself, so it has to show
    // the stored choice before either is used. The same pair undoes a cancelled edit in
    // pbLameOptionsClick.
    options_->RestoreSettings(config);
    options_->ShowSettings(config);
    outputDestination_ = new TFormOutputDestination(this);
    outputDestination_->ExampleFor = [this](const std::string& pattern) { return ExampleOutput(pattern); };
    outputDestination_->setWindowFlag(Qt::Dialog);
    audioFileInfo_ = new TFormAudioFileInfo(this);
    audioFileInfo_->setWindowFlag(Qt::Dialog);
    audioFileInfo_->OptionsKey = ProgramKey;

    HiTimer = std::make_unique<TMMHiTimer>();
    // Created switched off: a tick calls UpdateProgress, which has nothing to report until a batch
    // runs.
    HiTimer->SetEnabled(false);
    HiTimer->SetInterval(100);
    HiTimer->SetOnTimer([this](TObject*) { UpdateProgress(); });

    // These four callbacks hold a bare `this`. The destructor takes them back before the members
    // go, and a callback added here has to be cleared there as well.
    runner_.OnTrackStarted = [this](std::size_t index) { TrackStarted(index); };
    runner_.OnTrackFinished = [this](const TrackResult& r) { TrackFinished(r); };
    runner_.OnTrackDone = [this](const TrackResult& r) { TrackDone(r); };
    runner_.OnBatchDone = [this] { BatchDone(); };

    // Size and place are set before FormCreate because LoadSettings takes geometry() as the
    // default for Left, Top, Width and Height. With nothing stored, the window therefore opens 569
    // by 355 in the middle of the primary screen.
    resize(kMinWidth, 355);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

// The body runs while all members still exist, so this is the place to cut every path that leads
// back into the window: first the runner's callbacks, then the timer, then the list's questions.
// Members and child widgets are destroyed afterwards and could otherwise call into an object that
// is partly gone.
TFormVantShell::~TFormVantShell() {
    runner_.OnTrackStarted = nullptr;
    runner_.OnTrackFinished = nullptr;
    runner_.OnTrackDone = nullptr;
    runner_.OnBatchDone = nullptr;
    HiTimer->SetEnabled(false);
    // The list outlives this object's own members while its children go: it
    // must not ask a window that is half gone for a row's format.
    lbOriginals->FormatOf = nullptr;
    lbOriginals->OnFilesDropped = nullptr;
}

// Menu entries share their handlers with the tool bar and the panel: pbFolderClick, for one, runs
// from miAdd, sbLoad and pbOPen. A change to such a handler reaches each of these places, and a
// new condition belongs in the handler, not at one of its callers.
void TFormVantShell::BuildMenu() {
    MainMenu1 = Named(new QMenuBar(this), "MainMenu1");
    auto item = [this](QMenu* menu, const char* name, const char* caption, const QKeySequence& key, auto handler) {
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(QString::fromLatin1(name));
        // An entry built with {} as its key gets no shortcut. The window is the connection's
        // context object, so the handler is disconnected when the window is destroyed.
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    QMenu* list = MainMenu1->addMenu(QStringLiteral("Track &List"));
    miLoad = item(list, "miLoad", "&Load", {}, [this] { miLoadClick(); });
    miSave = item(list, "miSave", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { miSaveClick(); });
    miSaveAs = item(list, "miSaveAs", "Save &As", {}, [this] { miSaveAsClick(); });
    list->addSeparator();
    mExit = item(list, "mExit", "E&xit", {}, [this] { mExitClick(); });

    QMenu* edit = MainMenu1->addMenu(QStringLiteral("&Edit"));
    miEditM3UInfo = item(edit, "miEditM3UInfo", "&Audio File Options", {}, [this] { lbOriginalsDblClick(); });
    miId3Tag = item(edit, "miId3Tag", "&ID3 Tag of an MP3 File...", QKeySequence(Qt::CTRL | Qt::Key_I),
                    [this] { miId3TagClick(); });
    miAdd = item(edit, "miAdd", "A&dd", QKeySequence(Qt::CTRL | Qt::Key_A), [this] { pbFolderClick(); });
    miAddFolder = item(edit, "miAddFolder", "Add &Folder...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
                       [this] { pbAddFolderClick(); });
    miEncode = item(edit, "miEncode", "&Encode", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { pbConvertClick(); });
    miDecode = item(edit, "miDecode", "De&code", QKeySequence(Qt::CTRL | Qt::Key_D), [this] { pbDecodeClick(); });
    miRemove = item(edit, "miRemove", "&Remove", QKeySequence(Qt::Key_Delete), [this] { miRemoveClick(); });
    miRemoveAll = item(edit, "miRemoveAll", "Remove A&ll", QKeySequence(Qt::CTRL | Qt::Key_Delete),
                       [this] { miRemoveAllClick(); });

    QMenu* opts = MainMenu1->addMenu(QStringLiteral("&Options"));
    ExternalEncoderDecoder1 = item(opts, "ExternalEncoderDecoder1", "E&xternal Encoder/Decoder",
                                   QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ExternalEncoderDecoder1Click(); });
    miLameOptions = item(opts, "miLameOptions", "&Output Options", QKeySequence(Qt::CTRL | Qt::Key_M),
                         [this] { pbLameOptionsClick(); });
    miM3UOptions = item(opts, "miM3UOptions", "M3&U Options", QKeySequence(Qt::CTRL | Qt::Key_U),
                        [this] { miM3UOptionsClick(); });
    miOutputFolder = item(opts, "miOutputFolder", "Output Fol&der", QKeySequence(Qt::CTRL | Qt::Key_0),
                          [this] { pbSaveFolderClick(); });
    miFont = item(opts, "miFont", "&Font", QKeySequence(Qt::CTRL | Qt::Key_F), [this] { miFontClick(); });
    opts->addSeparator();
    miHideToolbar = item(opts, "miHideToolbar", "&Hide Toolbar", {}, [this] { miHideToolbarClick(); });
    // Qt flips the check mark before it emits triggered, so miHideToolbarClick already reads the
    // new state.
    miHideToolbar->setCheckable(true);

    QMenu* help = MainMenu1->addMenu(QStringLiteral("&Help"));
    miIndex = item(help, "miIndex", "&Index", QKeySequence(Qt::CTRL | Qt::Key_H), [this] { pbHelpClick(); });
    miAbout = item(help, "miAbout", "&About", {}, [this] { miAboutClick(); });
    for (QMenu* m : {list, edit, opts, help}) WatchMenu(m);
}

void TFormVantShell::BuildToolBar() {
    tbSpeedButtons = Named(new QToolBar(this), "tbSpeedButtons");
    tbSpeedButtons->setIconSize(QSize(18, 18));
    tbSpeedButtons->setMovable(false);
    auto button = [this](const char* name, TGlyph glyph, const char* hint, auto handler) {
        auto* b = Named(new QToolButton(tbSpeedButtons), name);
        b->setIcon(GlyphIcon(glyph, b));
        b->setToolTip(QString::fromUtf8(hint));
        // The button shows an icon alone, so the hint serves a second time as the name a screen
        // reader speaks.
        b->setAccessibleName(QString::fromUtf8(hint));
        b->setAutoRaise(true);
        b->setFixedSize(23, 23);
        connect(b, &QToolButton::clicked, this, handler);
        tbSpeedButtons->addWidget(b);
        return b;
    };
    sbNew = button("sbNew", TGlyph::New, "Clear the track list", [this] { pbRemoveAllClick(); });
    sbLoad = button("sbLoad", TGlyph::Open, "Add audio files to the track list", [this] { pbFolderClick(); });
    tbSpeedButtons->addSeparator();
    sbFont = button("sbFont", TGlyph::Font, "Edit font and color", [this] { miFontClick(); });
    tbSpeedButtons->addSeparator();
    sbBrowser = button("sbBrowser", TGlyph::Home, "The program's pages in the help", [this] { sbHomepageClick(); });
    sbMail = button("sbMail", TGlyph::Support, "Support: how to use the buttons", [this] { sbMailClick(); });
    sbHelp = button("sbHelp", TGlyph::Help, "Open the help file.", [this] { pbHelpClick(); });
}

void TFormVantShell::BuildPanels() {
    panelMain = Named(new QFrame(this), "panelMain");
    panelMain->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panelMain->setLineWidth(3);
    lbOriginals = Named(new TM3uListBox(panelMain), "lbOriginals");
    lbOriginals->setAccessibleName(QStringLiteral("Track list"));
    lbConvertedFiles = Named(new TM3uListBox(panelMain), "lbConvertedFiles");
    lbConvertedFiles->hide();
    // Both lists share the double click and the event filter; the filter reports focus entering
    // either of them to lbOriginalsEnter.
    for (TM3uListBox* box : {lbOriginals, lbConvertedFiles}) {
        connect(box, &TM3uListBox::itemDoubleClicked, this, [this] { lbOriginalsDblClick(); });
        box->installEventFilter(this);
    }
    lbOriginals->OnFilesDropped = [this](const std::vector<std::string>& paths) { AddDropped(paths); };
    // The label names the folder of the focused track, if it has one of its own, so it has to
    // follow the focus.
    connect(lbOriginals, &TM3uListBox::currentRowChanged, this, [this] { UpdateFolderLabel(); });
    // The header, on the list's thread, only for the rows that are shown.
    lbOriginals->LengthOf = [](const std::string& line) { return AudioSeconds(line); };
    // A track's own format comes before the one chosen in the options, which is why the answer can
    // change without the track changing; pbLameOptionsClick refreshes the list for that.
    // `options_` is created after this function has run, so the list must hold no rows until then.
    // The constructor keeps to that: rows are loaded in FormCreate.
    lbOriginals->FormatOf = [this](const TM3UData& track) {
        return std::string(OutputFormatName(TrackOutputFormat(track, options_->OutputFormat()).Kind));
    };

    panelBackground = Named(new QFrame(panelMain), "panelBackground");
    panelBackground->setFixedHeight(105);
    panelBackground->setAutoFillBackground(true);
    lblOutputFolderCaption = BoldLabel(panelBackground, "lblOutputFolderCaption", QStringLiteral("Output Folder"));
    lblOutputFolder = BoldLabel(panelBackground, "lblOutputFolder", QString());
    lblOutputFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblOutputFolder->installEventFilter(this);
    lblOutputFolder->setMinimumWidth(100);
    // With the Ignored policy the text's length has no say in the layout: a long path cannot widen
    // the window. It also keeps UpdateFolderLabel stable, since the text it sets on a resize does
    // not cause another resize. The minimum of 100 above keeps the label from vanishing.
    lblOutputFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panelButtons = Named(new QFrame(panelBackground), "panelButtons");
    panelButtons->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    pbConvert = PanelButton(panelButtons, "pbConvert", TGlyph::Play, "Encode the files in the track list", "Encode");
    pbDecode = PanelButton(panelButtons, "pbDecode", TGlyph::Decode,
                           "Decode the files in the track list to WAV files", "Decode");
    SetHelpContext(pbDecode, kDecodeHelpContext);
    pbToExternalEncoder = PanelButton(panelButtons, "pbToExternalEncoder", TGlyph::External,
                                      "Encode the files in the track list with an external encoder", "External encoder");
    pbStop = PanelButton(panelButtons, "pbStop", TGlyph::Stop, "Stop the encoding", "Stop");
    // Nothing runs yet when the window opens, so there is nothing to stop.
    pbStop->setEnabled(false);
    pbOPen = PanelButton(panelButtons, "pbOPen", TGlyph::Add, "Add audio files to the track list", "Add");
    pbSaveFolder = PanelButton(panelButtons, "pbSaveFolder", TGlyph::Folder, "Select Output Folder", "Output folder");
    pbLameOptions = PanelButton(panelButtons, "pbLameOptions", TGlyph::Options,
                                "The output format and its settings", "Output options");
    pbRemove = PanelButton(panelButtons, "pbRemove", TGlyph::Remove,
                           "Remove the selected file(s) in the track list", "Remove");
    pbRemoveAll = PanelButton(panelButtons, "pbRemoveAll", TGlyph::RemoveAll, "Clear the track list", "Remove all");
    pbHelp = WideButton(panelBackground, "pbHelp", "Help", TGlyph::Help);
    pbClose = WideButton(panelBackground, "pbClose", "Close", TGlyph::Close);

    auto* row = new QHBoxLayout(panelButtons);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(4);
    for (TVLButton* b : {pbConvert, pbDecode, pbToExternalEncoder, pbStop, pbOPen, pbSaveFolder, pbLameOptions, pbRemove,
                         pbRemoveAll})
        row->addWidget(b);
    auto* folder = new QHBoxLayout;
    folder->addWidget(lblOutputFolderCaption);
    folder->addSpacing(8);
    folder->addWidget(lblOutputFolder, 1);
    QBoxLayout* side = MakeButtonRow(*this, {.trailing = {{pbHelp, [this] { pbHelpClick(); }}, {pbClose, [this] { Close(); }}},
                                             .vertical = true});
    auto* bottom = new QGridLayout(panelBackground);
    bottom->setContentsMargins(8, 6, 8, 6);
    bottom->addLayout(folder, 0, 0, 1, 2);
    bottom->addWidget(panelButtons, 1, 0, Qt::AlignLeft | Qt::AlignBottom);
    bottom->addLayout(side, 1, 1, Qt::AlignRight | Qt::AlignBottom);
    bottom->setColumnStretch(0, 1);

    auto* main = new QVBoxLayout(panelMain);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    // The list has the stretch and panelBackground a fixed height of 105, so extra height in the
    // window goes to the rows.
    main->addWidget(lbOriginals, 1);
    main->addWidget(panelBackground);

    connect(pbConvert, &TVLButton::clicked, this, [this] { pbConvertClick(); });
    connect(pbDecode, &TVLButton::clicked, this, [this] { pbDecodeClick(); });
    connect(pbToExternalEncoder, &TVLButton::clicked, this, [this] { pbToExternalEncoderClick(); });
    connect(pbStop, &TVLButton::clicked, this, [this] { pbStopClick(); });
    connect(pbOPen, &TVLButton::clicked, this, [this] { pbFolderClick(); });
    connect(pbSaveFolder, &TVLButton::clicked, this, [this] { pbSaveFolderClick(); });
    connect(pbLameOptions, &TVLButton::clicked, this, [this] { pbLameOptionsClick(); });
    connect(pbRemove, &TVLButton::clicked, this, [this] { pbRemoveClick(); });
    connect(pbRemoveAll, &TVLButton::clicked, this, [this] { pbRemoveAllClick(); });
}

void TFormVantShell::GetHelpTopic(int helpContext, std::string& topic) { topic = ShellHelpTopic(helpContext); }

// The current directory is the starting value for each folder, and LoadSettings then uses these as
// its defaults; set after it, they would wipe out what was stored. The progress window follows
// because ApplyListFont at the end gives it the font and colours too.
void TFormVantShell::FormCreate() {
    const std::string here = Ss(QDir::currentPath());
    SetOutputFolder(here);
    SetSourceFolder(here);
    DialogFolder = LoadFolder = AddFolder = SaveFolder = here;
    LoadSettings();
    progress_ = new TFormProgress(this, HelpFile());
    progress_->setWindowFlag(Qt::Tool);
    progress_->OnStop = [this] { pbStopClick(); };
    // LoadSettings puts the stored font on lbOriginals alone; this call hands it on to the second
    // list, the option forms and the progress window.
    ApplyListFont(lbOriginals->ListFont(), lbOriginals->ListColor());
}

// Activation comes again each time the window gets the focus back, also after the message shown
// below, so the flag is set before anything is opened. The work waits for the event loop: first
// the trouble with the list file that OpenSessionList left in `startMessage_`, then the first-run
// question.
void TFormVantShell::FormActivate() {
    if (firstRunAsked_) return;
    firstRunAsked_ = true;
    // Said and asked over the window, once it is on the screen.
    QTimer::singleShot(0, this, [this] {
        if (!startMessage_.empty()) {
            const std::string text = std::move(startMessage_);
            // A moved-from string is valid but its content is not specified, so it is emptied
            // explicitly. That happens before MessageDlg, which runs events while it waits.
            startMessage_.clear();
            MessageDlg(text, mtWarning, mbOK);
        }
        FirstRun();
    });
}

void TFormVantShell::FirstRun() {
    // What counts is that the value exists, not what it says: a stored false ends the question
    // just as true does.
    if (RegValueExists(HKEY_CURRENT_USER, SettingsKey, "Installed")) return;
    const std::string text =
        "The program was installed with default options, please\r\n"
        "take the time to enter mp3 format and Output folder.\r\n"
        "For information how to set the options just press the Help\r\n"
        "button in each form. If you skip this procedure the default\r\n"
        "options will be used.";
    if (MessageDlg(text, mtInformation, mbYes | mbNo) == mrYes) {
        pbLameOptionsClick();
        pbSaveFolderClick();
    }
    // Written after either answer, so No is not asked again at the next start. A program ended
    // while the question is open has stored nothing and asks once more.
    Put("Installed", Variant(true));
}

void TFormVantShell::SetOutputFolder(const std::string& folder) {
    outputFolder_ = folder;
    UpdateFolderLabel();
}

// Shows the folder the focused track will use: its own if it has one, otherwise the window's. The
// index is checked at both ends, since there may be no focused row, and the count may have shrunk
// since. Called when the focus moves, the window's folder changes or the label is resized.
void TFormVantShell::UpdateFolderLabel() {
    const int i = lbOriginals->ItemIndex();
    const std::string own = i >= 0 && i < lbOriginals->Count() ? lbOriginals->GetData(i)->GetPath() : std::string();
    if (own.empty()) {
        lblOutputFolder->setText(Qs(outputFolder_));
        lblOutputFolder->setToolTip(Qs(outputFolder_));
        return;
    }
    // The mark must show whatever the width: a long folder gives way in its middle.
    const QString mark = QStringLiteral("  (this track's own folder)");
    const QFontMetrics metrics(lblOutputFolder->font());
    // The path gets what the mark leaves over, but at least eight average characters. A label 400
    // wide with a mark of 150 leaves 250 for the path; one only 100 wide would leave -50, and with
    // characters 7 wide the path gets 56 instead. The tool tip has the path in full.
    const int room = std::max(lblOutputFolder->width() - metrics.horizontalAdvance(mark), metrics.averageCharWidth() * 8);
    lblOutputFolder->setText(metrics.elidedText(Qs(own), Qt::ElideMiddle, room) + mark);
    lblOutputFolder->setToolTip(Qs(own) + mark);
}

// isHidden tells what was asked for. isVisible would say false for as long as the main window
// itself is not on the screen.
bool TFormVantShell::ToolbarShown() const { return !tbSpeedButtons->isHidden(); }

// The one list of what is stored, used both for saving and for the snapshot LoadSettings takes.
// The names have to match those LoadSettings reads: a setting added on one side alone is either
// never saved or never read. "HelpFile" is read there and left out here on purpose of this
// pairing, so a save does not write it.
std::vector<std::pair<std::string, Variant>> TFormVantShell::CurrentSettings() const {
    // geometry() leaves out the window's frame, and KeepOnScreen sets the same measure with
    // setGeometry. Using the framed position on one side would shift the window a little at each
    // start.
    const QRect r = geometry();
    const TFont font = lbOriginals->ListFont();
    return {
        {"SrcDirectory", Variant(sourceFolder_)},
        {"DstDirectory", Variant(outputFolder_)},
        {"NamePattern", Variant(namePattern_)},
        {"ExistingFiles", Variant(ExistingOutputKey(existingOutput_))},
        {"Left", Variant(r.x())},
        {"Top", Variant(r.y())},
        {"Width", Variant(r.width())},
        {"Height", Variant(r.height())},
        {"SessionFile", Variant(SessionFile)},
        {"FontColor", Variant(static_cast<int>(ToColorRef(font.color)))},
        {"FontName", Variant(Ss(font.font.family()))},
        {"lbOriginals.Font.Style", Variant(font.font.bold() ? "Bold" : "Normal")},
        {"lbOriginals.Color", Variant(static_cast<int>(ToColorRef(lbOriginals->ListColor())))},
        {"OutDirectory", Variant(DialogFolder)},
        {"LoadDirectory", Variant(LoadFolder)},
        {"AddDirectory", Variant(AddFolder)},
        {"SaveDirectory", Variant(SaveFolder)},
        {"miHideToolbar", Variant(miHideToolbar->isChecked())},
        {"lbOriginals.Columns", Variant(lbOriginals->VisibleColumnsText())},
        {"lbOriginals.ColumnWidths", Variant(lbOriginals->ColumnWidthsText())},
    };
}

// Writes just what this window changed, so two open windows do not undo each other. Both read
// Width 569; the other is widened and stores 700; this one still has 569, equal to its snapshot,
// so it leaves the 700 alone. False means the commit failed, with the reason in `error`.
bool TFormVantShell::StoreSettings(std::string* error) {
    const auto values = CurrentSettings();
    TRegWriteBatch batch;
    for (const auto& [name, value] : values) {
        const auto seen = settingsSeen_.find(name);
        const bool changed = seen == settingsSeen_.end() || !(seen->second == value);
        // A value not stored when it was read is stored, unless another window has meanwhile.
        const bool wanted = settingsMissing_.count(name) && !RegValueExists(HKEY_CURRENT_USER, SettingsKey, name);
        if (changed || wanted) Put(name.c_str(), value);
    }
    // On failure the snapshot stays as it was, so the next save finds the same differences and
    // tries them again.
    if (!batch.Commit(error)) return false;
    for (const auto& [name, value] : values) settingsSeen_[name] = value;
    settingsMissing_.clear();
    return true;
}

bool TFormVantShell::StoreList(std::string* error) {
    // An unchanged list counts as saved and its file is not touched, so callers may ask as often
    // as they like.
    if (!lbOriginals->Modified()) return true;
    try {
        // The settings folder is the program's own: on a first run it may not be there yet.
        const std::string settingsFolder = TFileInfo::FolderOf(Registry::HiveFile(HKEY_CURRENT_USER));
        // Just the settings folder is created on demand. When the list is kept elsewhere and that
        // folder is gone, the save is left to fail and give its reason.
        if (TFileInfo::FolderOf(SessionFile) == settingsFolder) ForceDirectories(settingsFolder);
        lbOriginals->SaveToFile(SessionFile);
        return true;
    } catch (const Exception& e) {
        // `error` may be null: the external batch's end calls this without one and lets the result
        // go.
        if (error) *error = e.Message();
        return false;
    }
}

// Tries the settings even when the list has failed, so one problem does not cost the other part.
// An empty result means both were saved; otherwise it holds one paragraph for each failure, for a
// message box or the terminal.
std::string TFormVantShell::SaveAll() {
    std::string text;
    std::string error;
    // Reasons come with or without a full stop: "Disk full" becomes "Disk full.", and "Disk full."
    // stays as it is.
    auto sentence = [](std::string reason) { return reason.ends_with('.') ? reason : reason + "."; };
    if (!StoreList(&error)) text = "The track list could not be saved. " + sentence(error);
    if (!StoreSettings(&error)) {
        if (!text.empty()) text += "\n\n";
        text += "The settings could not be saved. " + sentence(error);
    }
    return text;
}

void TFormVantShell::SaveSettings() {
    if (const std::string failed = SaveAll(); !failed.empty()) MessageDlg(failed, mtError, mbOK);
}

// Reads in a fixed order: plain values first, then the snapshot for later saves, and the list file
// last. An exception ends the reading with a message; what was set by then stays, and the rest
// keeps the values from FormCreate.
void TFormVantShell::LoadSettings() {
    try {
        SelectEncoderSink(options_->FhgSelected() ? vletFraunhofer : vletLameEnc);
        SetSourceFolder(RegText("SrcDirectory", sourceFolder_));
        SetOutputFolder(RegText("DstDirectory", outputFolder_));
        // A hand-edited pattern that names no file falls back to the plain one.
        namePattern_ = RegText("NamePattern", namePattern_);
        if (!OutputPatternProblem(namePattern_).empty()) namePattern_ = kDefaultOutputPattern;
        // A stored word that ParseExistingOutput does not know leaves the present choice in place.
        existingOutput_ = ParseExistingOutput(RegText("ExistingFiles", ExistingOutputKey(existingOutput_))).value_or(existingOutput_);
        const QRect r = geometry();
        // Hand-edited numbers must not make a window larger than the screen.
        auto bounded = [](int v) { return std::clamp(v, -1000000, 1000000); };
        // The bound also keeps QRect's int arithmetic in range: its right edge is left + width -
        // 1, which would overflow with 2000000000 in both, while 1000000 in both gives 1999999.
        // KeepOnScreen then fits the result to a real screen.
        KeepOnScreen(QRect(bounded(RegInt("Left", r.x())), bounded(RegInt("Top", r.y())),
                           bounded(RegInt("Width", r.width())), bounded(RegInt("Height", r.height()))));
        SessionFile = RegText("SessionFile", SessionFile);
        TFont font = lbOriginals->ListFont();
        font.color = FromColorRef(static_cast<std::uint32_t>(RegInt("FontColor", static_cast<int>(ToColorRef(font.color)))));
        font.font.setFamily(ResolveFontFamily(Qs(RegText("FontName", Ss(font.font.family())))));
        const std::string style = RegText("lbOriginals.Font.Style", "Normal");
        DialogFolder = RegText("OutDirectory", DialogFolder);
        LoadFolder = RegText("LoadDirectory", LoadFolder);
        AddFolder = RegText("AddDirectory", AddFolder);
        SaveFolder = RegText("SaveDirectory", SaveFolder);
        const bool hide = RegBool("miHideToolbar", miHideToolbar->isChecked());
        // setChecked does not emit triggered, so miHideToolbarClick does not run here and the tool
        // bar has to be shown or hidden by the next line.
        miHideToolbar->setChecked(hide);
        tbSpeedButtons->setVisible(!hide);
        // The comparison is exact: "Bold" gives bold, and any other text, "bold" included, gives
        // the normal weight.
        font.font.setBold(style == "Bold");
        const QColor back = FromColorRef(static_cast<std::uint32_t>(RegInt("lbOriginals.Color", static_cast<int>(ToColorRef(lbOriginals->ListColor())))));
        lbOriginals->SetListFont(font, back);
        lbOriginals->SetColumnsText(RegText("lbOriginals.Columns", lbOriginals->VisibleColumnsText()),
                                    RegText("lbOriginals.ColumnWidths", lbOriginals->ColumnWidthsText()));
        ApplicationHelpFile() = RegText("HelpFile", ApplicationHelpFile());
        // What is stored now is what a later save compares with.
        settingsSeen_.clear();
        settingsMissing_.clear();
        // The snapshot is taken from the window, not from the stored text, so a corrected value
        // does not count as the user's change. A stored Width of 5000 on a screen 1920 wide opens
        // at 1920, and 1920 is what a save compares with. Names with no stored value are
        // remembered apart, so that the next save can add them.
        for (const auto& [name, value] : CurrentSettings()) {
            settingsSeen_[name] = value;
            if (!RegValueExists(HKEY_CURRENT_USER, SettingsKey, name)) settingsMissing_.insert(name);
        }
        // Must come after the snapshot: if the list cannot be read, SessionFile gets a fresh name,
        // which then differs from the one in `settingsSeen_` and is stored with the next save.
        OpenSessionList();
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
    }
}

namespace {

// A list file in the settings folder that no file has the name of yet.
std::string FreshSessionFile() {
    const std::string folder = TFileInfo::FolderOf(Registry::HiveFile(HKEY_CURRENT_USER));
    std::string name;
    // A folder that cannot be looked into ends the search: the save will say why it fails.
    for (int n = 2; n < 100000; ++n) {
        name = folder + "/VantleAudioConverter-" + std::to_string(n) + ".m3u";
        struct stat st {};
        // lstat does not follow links, so a name held by a dangling link counts as taken. With
        // "-2" present and "-3" free, the search ends at "-3".
        if (::lstat(name.c_str(), &st) != 0) break;
    }
    return name;
}

}  // namespace

// Opens the list of the last session. A missing file is the normal first start and passes
// silently; any other failure is put into `startMessage_`, because the window is not on the screen
// yet, and FormActivate shows it later. The handler for EInOutError stands first, since the
// general one would otherwise catch it and the error code would go unread.
void TFormVantShell::OpenSessionList() {
    try {
        lbOriginals->LoadFromFile(SessionFile);
        return;
    } catch (const EInOutError& e) {
        // No list yet: a new session.
        if (e.ErrorCode == ENOENT) return;
        startMessage_ = e.Message();
    } catch (const Exception& e) {
        startMessage_ = e.Message();
    }
    // Neither the file that could not be read nor another list is ever saved over.
    if (lbOriginals->Count() > 0) lbOriginals->Clear();
    SessionFile = FreshSessionFile();
    startMessage_ += "\n\nThat file is left as it is. The track list starts empty and is kept in \"" + SessionFile + "\".";
}

// Fits a stored rectangle to the screens there are now. It takes the screen holding the top left
// corner, else the first one the rectangle touches, else the primary one, so a window last used on
// a monitor since unplugged comes back into view.
void TFormVantShell::KeepOnScreen(const QRect& wanted) {
    const QScreen* screen = QGuiApplication::screenAt(wanted.topLeft());
    for (const QScreen* s : QGuiApplication::screens())
        if (!screen && s->availableGeometry().intersects(wanted)) screen = s;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // With no screen known there is nothing to fit to, so just the minimum size is kept.
        setGeometry(QRect(wanted.topLeft(), wanted.size().expandedTo(minimumSize())));
        return;
    }
    const QRect area = screen->availableGeometry();
    // The minimum is applied last and wins over the screen: a wanted width of 3000 on an area of
    // 1920 gives 1920, but on an area of 500 it gives the minimum, at least 569.
    const int width = std::max(std::min(wanted.width(), area.width()), minimumWidth());
    const int height = std::max(std::min(wanted.height(), area.height()), minimumHeight());
    // QRect's right() is the last pixel inside, hence the + 1. On an area from 0 to 1919 a window
    // 800 wide may start at 1120 at most, so a stored 1800 becomes 1120. The inner max matters
    // when the window is wider than the area: std::clamp needs its upper bound no lower than its
    // lower one.
    const int left = std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - width));
    const int top = std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height));
    setGeometry(left, top, width, height);
}

void TFormVantShell::ApplyListFont(const TFont& font, const QColor& color) {
    lbOriginals->SetListFont(font, color);
    lbConvertedFiles->SetListFont(font, QColor(Qt::gray));
    options_->ApplyFont(font, color);
    outputDestination_->SetFont(font, color);
    audioFileInfo_->ApplyFont(font, color);
    // Null until FormCreate has made the progress window; the forms above exist from the
    // constructor on.
    if (progress_) progress_->SetColors(font, color);
}

// A running batch keeps the encoder it started with, and the call is then dropped, not postponed.
// Any type other than vletLameEnc selects vletFraunhofer.
void TFormVantShell::SelectEncoderSink(TVLMP3EncoderType type) {
    if (runner_.Running()) return;
    connectedSink_ = type == vletLameEnc ? vletLameEnc : vletFraunhofer;
}

void TFormVantShell::pbLameOptionsClick() {
    try {
        const std::string w = TVLConstants::GetWindowsFolder();
        // One of the three libraries is enough to open the options; the missing-codec window
        // appears when none of them is there.
        if (!FileExists(w + "/lame_enc.dll") && !FileExists(w + "/vlfhgenct.dll") && !FileExists(w + "/vlfhgencr.dll")) {
            ShowMissingCodecWindow("No encoder library was found in " + w + ".");
            return;
        }
        CenterOver(options_);
        if (options_->Execute()) {
            BE_CONFIG config = BeConfigZero();
            options_->ReadSettings(config);
            SelectEncoderSink(options_->EncoderType());
            lbOriginals->Refresh();  // the format the tracks follow
        } else {
            // The form lives as long as the window and would show the cancelled edits the next
            // time. Reading the stored settings back into it discards them.
            BE_CONFIG config = BeConfigZero();
            options_->RestoreSettings(config);
            options_->ShowSettings(config);
        }
    } catch (const Exception&) {
        ShowMessageBox("Unable to edit the options for the Lame Encoder!");
    }
}

void TFormVantShell::pbSaveFolderClick() {
    try {
        outputDestination_->SetFolder(DialogFolder);
        outputDestination_->SetFont(lbOriginals->ListFont(), lbOriginals->ListColor());
        // The output folder replaces DialogFolder in the dialog if it still exists. If it has been
        // removed, the dialog starts from DialogFolder instead.
        if (DirectoryExists(outputFolder_)) outputDestination_->SetFolder(outputFolder_);
        outputDestination_->SetPattern(namePattern_);
        outputDestination_->SetExisting(existingOutput_);
        // The example without a focused track is named as the chosen format names its files.
        outputDestination_->SetExampleExtension(OutputExtension(options_->OutputFormat().Kind));
        CenterOver(outputDestination_);
        // Folder, pattern and the rule for existing files are taken over together, or on Cancel
        // not at all. The dialog is filled anew at each opening, so cancelled entries do not come
        // back.
        if (outputDestination_->Execute()) {
            SetOutputFolder(outputDestination_->GetFolder());
            namePattern_ = outputDestination_->GetPattern();
            existingOutput_ = outputDestination_->GetExisting();
        }
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
    }
}

void TFormVantShell::miHideToolbarClick() {
    // The check mark says "hidden".
    tbSpeedButtons->setVisible(!miHideToolbar->isChecked());
}

void TFormVantShell::miAboutClick() {
    TFormAbout about(this);
    CenterOver(&about);
    about.ShowModal();
}

// The file name is looked up at each click, so a "HelpFile" setting read by LoadSettings is
// honoured here.
void TFormVantShell::pbHelpClick() { TVLHHCtrl::ShowTopic(this, ApplicationHelpFile() + help::kWelcome); }
void TFormVantShell::sbHomepageClick() { TVLHHCtrl::ShowTopic(this, ApplicationHelpFile() + help::kWelcome); }
void TFormVantShell::sbMailClick() { TVLHHCtrl::ShowTopic(this, ApplicationHelpFile() + help::kButtons); }

void TFormVantShell::miFontClick() {
    TFormSelectFont dialog(this, help::kFontBackground);
    dialog.ShowSettings(lbOriginals->ListFont(), lbOriginals->ListColor());
    CenterOver(&dialog);
    if (!dialog.Execute()) return;
    TFont font = lbOriginals->ListFont();
    QColor color = lbOriginals->ListColor();
    dialog.ReadSettings(font, color);
    ApplyListFont(font, color);
}

void TFormVantShell::miM3UOptionsClick() { EditM3UOptions(this, SettingsKey); }

void TFormVantShell::miId3TagClick() { EditTagOfChosenFile(this); }

// Reads and stores under ExternalEncoderKey, the key the external batch falls back to when its
// request names none. Definitions edited here are therefore the ones pbToExternalEncoderClick
// offers.
void TFormVantShell::ExternalEncoderDecoder1Click() {
    TFormExtMP3Encoder dialog(this, ExternalEncoderKey);
    dialog.ApplyFont(lbOriginals->ListFont(), lbOriginals->ListColor());
    CenterOver(&dialog);
    if (dialog.Execute()) dialog.StoreDefinitions(ExternalEncoderKey);
}

void TFormVantShell::pbToExternalEncoderClick() {
    // The built-in and the external batch exclude each other, as both take converted tracks out of
    // the same list.
    if (runner_.Running() || (externalRun_ && externalRun_->Running())) return;
    TExternalBatchRequest request;
    std::vector<quint64> ids;
    for (int i = 0; i < lbOriginals->Count(); ++i) {
        // Tracks and ids are filled in step, so the index the batch reports later fits both.
        request.Tracks.push_back({lbOriginals->GetLine(i), lbOriginals->GetData(i)->GetPath()});
        ids.push_back(lbOriginals->IdAt(i));
    }
    request.DisplayedOutputFolder = outputFolder_;
    request.ListFont = lbOriginals->ListFont();
    request.ListColor = lbOriginals->ListColor();
    // Rows move as converted tracks leave: each is found by its id.
    request.OnTrackConverted = [this, ids](std::size_t index) {
        if (index >= ids.size()) return;
        // With rows A, B and C, A leaves first and B moves from row 1 to row 0; deleting row 1 for
        // the second track would hit C. A negative row means the track is no longer in the list,
        // and there is nothing to delete.
        if (const int row = lbOriginals->IndexOfId(ids[index]); row >= 0) DeleteTrack(row);
    };
    // A failure here is said when the window closes, which saves again.
    request.OnBatchDone = [this](const std::vector<TExternalFailure>&, bool) { StoreList(); };
    // Null when nothing was started, which the test at the top reads as not running.
    externalRun_ = RunExternalBatch(this, std::move(request));
}

void TFormVantShell::WatchListForStatus() {
    // Once per turn of the event loop: a folder of thousands adds them one by one.
    listStatus_ = new QTimer(this);
    // Each start() of a running timer begins it anew, so a thousand rows added in one go end in a
    // single timeout and one status line.
    listStatus_->setSingleShot(true);
    listStatus_->setInterval(0);
    connect(listStatus_, &QTimer::timeout, this, [this] { ShowListStatus(); });
    // A batch's lines stay while it runs (its converted tracks leave the list).
    const auto changed = [this] {
        if (!runner_.Running()) listStatus_->start();
    };
    const QAbstractItemModel* model = lbOriginals->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    // A line written since (a batch's end, its last tracks leaving the list) is newer than the change.
    connect(StatusBar1, &QStatusBar::messageChanged, this, [this](const QString& text) {
        // The window's own line also arrives here and must not count as someone else's, hence the
        // comparison. Any other text stops a pending update, which would otherwise overwrite it a
        // moment later.
        if (text != listStatusText_) listStatus_->stop();
    });
}

void TFormVantShell::ShowListStatus() {
    // Checked again although the timer is not started during a batch: one may have begun between
    // the start and the timeout.
    if (runner_.Running()) return;
    // Stored before it is shown, because showMessage emits messageChanged and the handler compares
    // with this text.
    listStatusText_ = Qs(ListStatusText(static_cast<std::size_t>(lbOriginals->Count())));
    StatusBar1->showMessage(listStatusText_);
}

void TFormVantShell::UpdateMinimumSize() {
    // Never below the window's own limits, and never so small that a control is cut:
    // what the layout needs now (the tool bar shown or not, the font, the status line's panel).
    QSize least(kMinWidth, kMinHeight);
    // expandedTo takes the larger value in each direction: 569 by 210 against a layout needing 640
    // by 180 gives 640 by 210.
    if (layout()) least = least.expandedTo(layout()->totalMinimumSize());
    // Set only when it differs, since this runs in answer to a layout request and a new minimum
    // can itself ask for another layout.
    if (least != minimumSize()) setMinimumSize(least);
}

bool TFormVantShell::event(QEvent* event) {
    // The base class goes first, so the layout has dealt with the request before its minimum is
    // read.
    const bool handled = TFormHHCtrl::event(event);
    if (event->type() == QEvent::LayoutRequest) UpdateMinimumSize();
    // Made smaller than that from outside (no window manager keeps the limit): it snaps back.
    if (event->type() == QEvent::Resize && isVisible() && (width() < minimumWidth() || height() < minimumHeight()))
        QTimer::singleShot(0, this, [this] { resize(size().expandedTo(minimumSize())); });
    return handled;
}

bool TFormVantShell::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == lbOriginals || watched == lbConvertedFiles) && event->type() == QEvent::FocusIn)
        lbOriginalsEnter();
    // The middle of a long path is cut to the label's width, so a new width needs a new cut.
    if (watched == lblOutputFolder && event->type() == QEvent::Resize) UpdateFolderLabel();
    return TFormHHCtrl::eventFilter(watched, event);
}

// True lets the window close. A running batch has to be stopped first, then the list and the
// settings are saved, and if that fails the user decides. Both StopForClose and the questions let
// events through, so `endingForSignal_` is looked at again after each of them.
bool TFormVantShell::ConfirmClose() {
    // A signal may come while a question waits: it has stopped and saved, and the window goes.
    if (runner_.Running() && !StopForClose()) return endingForSignal_;
    if (endingForSignal_) return true;
    // What the list holds now is what is saved: the rest of a hand-over is not added.
    EndOutsideAdd(false);
    const std::string failed = SaveAll();
    // The order of the three tests counts: nothing is asked when saving worked, and the flag is
    // read after the question has returned, because a signal may have closed it with an answer
    // other than Yes.
    return failed.empty() ||
           MessageDlg(failed + "\n\nClose anyway? What could not be saved is lost.", mtWarning, mbYes | mbNo) == mrYes ||
           endingForSignal_;
}

void TFormVantShell::CloseForSignal() {
    // The waits below process events, so a second signal can arrive in the middle of this one. The
    // flag, set before anything else, turns it away, and it also tells ConfirmClose and closeEvent
    // to ask nothing more.
    if (endingForSignal_) return;
    endingForSignal_ = true;
    using namespace std::chrono_literals;
    // Files handed over and already answered are added before the list is saved, as
    // far as a session's end gives time for; the rest of a hand-over is not added.
    for (const auto until = std::chrono::steady_clock::now() + 3s; outside_ && std::chrono::steady_clock::now() < until;)
        AddOutsideSlice();
    EndOutsideAdd(false);
    // As Stop does: the running program or track ends and leaves no partial file.
    if (externalRun_ && externalRun_->Running()) {
        // Quietly, as a closing message would wait for an answer. The wait tests the pointer as
        // well as the state, since the run can be gone by the time it is looked at. With the 3
        // seconds above and 10 for each kind of run, the waiting is limited to about 23 seconds.
        externalRun_->Stop(true);
        ProcessMessagesUntil([this] { return !externalRun_ || !externalRun_->Running(); }, 10s);
    }
    if (runner_.Running()) {
        pbStopClick();
        ProcessMessagesUntil([this] { return !runner_.Running(); }, 10s);
    }
    // Nobody is there to answer a question: a failure goes to the terminal.
    if (const std::string failed = SaveAll(); !failed.empty())
        std::fprintf(stderr, "vantle-audio-converter: %s\n", failed.c_str());
    // A dialog or a question still open ends as Cancel.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible()) w->close();
    // Leads to closeEvent, which sees the flag and skips ConfirmClose, so nothing is asked or
    // saved a second time.
    close();
    // A close already under way (a question of its own was open) ends once this returns;
    // the program ends with it in any case.
    if (QApplication::instance() && property("vacMainWindow").toBool()) QApplication::exit(0);
}

void TFormVantShell::closeEvent(QCloseEvent* event) {
    // A signal's end has stopped and saved already, and asks nothing.
    if (!endingForSignal_ && !ConfirmClose()) {
        // An ignored close event leaves the window open, with the batch and list as ConfirmClose
        // left them.
        event->ignore();
        return;
    }
    TFormHHCtrl::closeEvent(event);
    // The base class may still refuse the close, so the program is ended only once the event has
    // stayed accepted.
    if (event->isAccepted()) {
        EndOutsideAdd(false);
        // The progress window is a top-level tool window and would stay on the screen by itself
        // after the main window has closed.
        progress_->hide();
        // The program ends with its main window, whatever else is open.
        if (QApplication::instance() && property("vacMainWindow").toBool()) QApplication::quit();
    }
}

}  // namespace vac
