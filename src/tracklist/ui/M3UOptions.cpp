/*
 * Lets the user edit the playlist choices stored under a key. EditM3UOptions builds the form,
 * LoadOptions lays the stored values over the controls' initial states, and Execute runs the
 * dialog and saves on OK. The controls themselves are the working copy: Options() gathers them
 * into a TM3UPlaylistOptions and ShowOptions() spreads one back. result_ carries the outcome from
 * the button handlers to Execute. Loading has to come before Execute, and cancelling leaves the
 * stored choices as they were.
 */
#include "tracklist/ui/M3UOptions.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

// Appended as it stands to the help file's name, giving one string that names the file and the
// page in it.
constexpr const char* kTopic = "::/M3UOptions.htm";
constexpr int kHelpContext = 2300;

}  // namespace

TFormM3UOptions::TFormM3UOptions(QWidget* owner) : TOkCancelHelpForm(owner) {
    setObjectName(QStringLiteral("TFormM3UOptions"));
    setWindowTitle(QStringLiteral("M3U Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpFile(ApplicationHelpFile());
    SetHelpContext(this, kHelpContext);

    panelDSP = Named(new QGroupBox(QStringLiteral("Track values"), this), "panelDSP");
    cbArtist = CheckBox(panelDSP, "cbArtist", "&Artist");
    cbAlbum = CheckBox(panelDSP, "cbAlbum", "A&lbum");
    cbYear = CheckBox(panelDSP, "cbYear", "&Year");
    cbFormat = CheckBox(panelDSP, "cbFormat", "&Format");
    cbEncoder = CheckBox(panelDSP, "cbEncoder", "&Encoder");
    cbGenre = CheckBox(panelDSP, "cbGenre", "&Genre");
    auto* checks = new QGridLayout(panelDSP);
    checks->addWidget(cbArtist, 0, 0);
    checks->addWidget(cbAlbum, 1, 0);
    checks->addWidget(cbYear, 2, 0);
    checks->addWidget(cbFormat, 0, 1);
    checks->addWidget(cbEncoder, 1, 1);
    checks->addWidget(cbGenre, 2, 1);

    panelSave = Named(new QGroupBox(QStringLiteral("Paths"), this), "panelSave");
    rbRelativePath = RadioButton(panelSave, "rbRelativePath", "&Relative path");
    rbAbsolutePath = RadioButton(panelSave, "rbAbsolutePath", "Absolute path");
    // Relative paths, the file name below and the unticked boxes are the defaults: LoadOptions
    // starts from these states, and they remain wherever the key has no value.
    rbRelativePath->setChecked(true);
    auto* paths = new QVBoxLayout(panelSave);
    paths->addWidget(rbRelativePath);
    paths->addWidget(rbAbsolutePath);
    paths->addStretch();

    Panel2 = Named(new QGroupBox(this), "Panel2");
    dfsFileName = Named(new QLineEdit(QStringLiteral("default.m3u"), Panel2), "dfsFileName");
    {
        QPalette p = dfsFileName->palette();
        p.setColor(QPalette::Base, Qt::black);
        p.setColor(QPalette::Text, QColor(0, 255, 0));
        dfsFileName->setPalette(p);
    }
    lblFileName = Named(new QLabel(QStringLiteral("M3U &File"), Panel2), "lblFileName");
    lblFileName->setBuddy(dfsFileName);
    pbOpenFile = Named(new TVLButton(Panel2), "pbOpenFile");
    pbOpenFile->SetPicture(style()->standardIcon(QStyle::SP_DialogOpenButton));
    pbOpenFile->SetHint(QStringLiteral("Choose the playlist file"));
    auto* file = new QHBoxLayout(Panel2);
    file->addWidget(lblFileName);
    file->addWidget(dfsFileName, 1);
    file->addWidget(pbOpenFile);

    MakeOkCancelHelp(this, "Keep these choices", "Forget the changes", "Help on the playlist options");

    auto* top = new QHBoxLayout;
    top->addWidget(panelDSP, 1);
    top->addWidget(panelSave);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Panel2);
    layout->addLayout(MakeButtonRow(*this, {.trailing = OkCancelHelpRow(),
                                            .defaultButton = pbOK}));
    // The window keeps to the size its layout asks for and can't be resized by hand, so the
    // field's minimum width below helps decide how wide the dialog is.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dfsFileName->setMinimumWidth(220);

    // The lambda calls a virtual method, so an override of pbOpenFileClick in a derived form is
    // the one that runs.
    connect(pbOpenFile, &TVLButton::clicked, this, [this] { pbOpenFileClick(); });
}

bool TFormM3UOptions::GetArtist() const { return cbArtist->isChecked(); }
void TFormM3UOptions::SetArtist(bool value) { cbArtist->setChecked(value); }
bool TFormM3UOptions::GetAlbum() const { return cbAlbum->isChecked(); }
void TFormM3UOptions::SetAlbum(bool value) { cbAlbum->setChecked(value); }
bool TFormM3UOptions::GetYear() const { return cbYear->isChecked(); }
void TFormM3UOptions::SetYear(bool value) { cbYear->setChecked(value); }
bool TFormM3UOptions::GetFormat() const { return cbFormat->isChecked(); }
void TFormM3UOptions::SetFormat(bool value) { cbFormat->setChecked(value); }
bool TFormM3UOptions::GetEncoder() const { return cbEncoder->isChecked(); }
void TFormM3UOptions::SetEncoder(bool value) { cbEncoder->setChecked(value); }
bool TFormM3UOptions::GetGenre() const { return cbGenre->isChecked(); }
void TFormM3UOptions::SetGenre(bool value) { cbGenre->setChecked(value); }
bool TFormM3UOptions::GetRelativePath() const { return rbRelativePath->isChecked(); }
void TFormM3UOptions::SetRelativePath(bool value) {
    // Both calls are needed. Qt won't uncheck the checked button of an exclusive group, so with
    // false the first call does nothing while relative is checked, and the second checks absolute,
    // which unchecks relative.
    rbRelativePath->setChecked(value);
    rbAbsolutePath->setChecked(!value);
}
std::string TFormM3UOptions::GetFileName() const { return Ss(dfsFileName->text()); }
void TFormM3UOptions::SetFileName(const std::string& value) { dfsFileName->setText(Qs(value)); }

TM3UPlaylistOptions TFormM3UOptions::Options() const {
    TM3UPlaylistOptions o;
    o.Artist = GetArtist();
    o.Album = GetAlbum();
    o.Year = GetYear();
    o.Format = GetFormat();
    o.Encoder = GetEncoder();
    o.Genre = GetGenre();
    o.RelativePath = GetRelativePath();
    o.FileName = GetFileName();
    return o;
}

void TFormM3UOptions::ShowOptions(const TM3UPlaylistOptions& o) {
    SetArtist(o.Artist);
    SetAlbum(o.Album);
    SetYear(o.Year);
    SetFormat(o.Format);
    SetEncoder(o.Encoder);
    SetGenre(o.Genre);
    SetRelativePath(o.RelativePath);
    SetFileName(o.FileName);
}

bool TFormM3UOptions::Execute(const std::string& key) {
    try {
        // Cleared before the run, so that a second run on the same form can't return an earlier
        // OK.
        result_ = false;
        ShowModal();
        if (!result_) return false;
        SaveOptions(key);
        return true;
    } catch (...) {
        return false;
    }
}

void TFormM3UOptions::SaveOptions(const std::string& key) {
    try {
        // A failed save is shown with its reason instead of being thrown to the caller.
        if (std::string error; !Options().Save(key, &error))
            MessageDlg("The playlist options could not be saved. " + error, mtError, mbOK);
    } catch (...) {
    }
}

void TFormM3UOptions::LoadOptions(const std::string& key) {
    try {
        // Load fills a record that already holds the controls' states, which is how values absent
        // under the key keep what the form shows. If it throws, ShowOptions isn't reached and the
        // controls stay unchanged.
        TM3UPlaylistOptions o = Options();
        o.Load(key);
        ShowOptions(o);
    } catch (...) {
    }
}

void TFormM3UOptions::ApplyFont(const TFont& font, const QColor& color) {
    QFont f = dfsFileName->font();
    f.setFamily(font.font.family());
    f.setBold(font.font.bold());
    f.setItalic(font.font.italic());
    // pointSizeF() is -1 for a font sized in pixels; the field's own point size is used then. A
    // font of 12 points gives the field 12 points.
    f.setPointSizeF(font.font.pointSizeF() > 0 ? font.font.pointSizeF() : f.pointSizeF());
    dfsFileName->setFont(f);
    QPalette p = dfsFileName->palette();
    p.setColor(QPalette::Text, font.color);
    p.setColor(QPalette::Base, color);
    dfsFileName->setPalette(p);
}

void TFormM3UOptions::GetHelpTopic(int, std::string& topic) { topic = kTopic; }

void TFormM3UOptions::pbOKClick() {
    // Set before Finish, since Execute reads it once the modal run is over.
    result_ = true;
    Finish(mrOk);
}

void TFormM3UOptions::pbCancelClick() {
    result_ = false;
    Finish(mrCancel);
}

void TFormM3UOptions::pbHelpClick() { ShowTopic(this, HelpFile() + kTopic); }

void TFormM3UOptions::pbOpenFileClick() {
    // A save dialog, because the playlist need not exist yet. It only picks a name and writes
    // nothing, so there is no overwrite question. A name typed without an extension, such as mix,
    // comes back as mix.m3u.
    TFileDialog dialog(TFileDialog::Save, {.Title = "Save Media List",
                                           .Filter = "MP3 Unit (*.M3U)|*.M3U;*.m3u",
                                           .DefaultExt = "m3u",
                                           .FileName = GetFileName(),
                                           .OverwritePrompt = false});
    if (dialog.Execute(this)) SetFileName(dialog.FileName);
}

bool EditM3UOptions(QWidget* parent, const std::string& key) {
    TFormM3UOptions form(parent);
    form.LoadOptions(key);
    return form.Execute(key);
}

}  // namespace vac
