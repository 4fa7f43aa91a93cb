#include "tags/ui/AudioFileInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "encoders/ui/FhgOptions.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"
#include "support/StringFunc.h"
#include "support/ui/Numeric.h"
#include "support/ui/OutputDestination.h"
#include "support/ui/VLButton.h"
#include "tags/Genres.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr int kHelpContext = 5300;

bool IsNumber(const std::string& s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return std::stoi(s) <= 65535;
}

}  // namespace

TFormAudioFileInfo::TFormAudioFileInfo(QWidget* owner) : TFormHHCtrl(owner) {
    setObjectName(QStringLiteral("TFormAudioFileInfo"));
    setWindowTitle(QStringLiteral("Audio File Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpContext(this, kHelpContext);

    panelDSP = Named(new QFrame(this), "panelDSP");
    panelDSP->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panelDSP->setLineWidth(2);
    auto box = [this](const char* name) {
        auto* c = Named(new QCheckBox(panelDSP), name);
        c->setChecked(true);
        return c;
    };
    cbArtistOn = box("cbArtistOn");
    cbAlbumOn = box("cbAlbumOn");
    cbNameOn = box("cbNameOn");
    cbYearOn = box("cbYearOn");
    cbGenreOn = box("cbGenreOn");
    cbPathOn = box("cbPathOn");
    dfsArtist = Named(new QLineEdit(panelDSP), "dfsArtist");
    dfsAlbum = Named(new QLineEdit(panelDSP), "dfsAlbum");
    dfsName = Named(new QLineEdit(panelDSP), "dfsName");
    dfsName->setReadOnly(true);
    dfnYear = Named(new TEditWord(panelDSP), "dfnYear");
    dfnYear->SetValue(2003);
    dfnYear->setMaximumWidth(80);
    cbGenre = Named(new QComboBox(panelDSP), "cbGenre");
    cbGenre->setEditable(true);
    cbGenre->setInsertPolicy(QComboBox::NoInsert);
    for (const char* g : GenreNames) cbGenre->addItem(QString::fromUtf8(g));
    cbGenre->setCurrentIndex(-1);
    cbGenre->setEditText(QString());
    dfsPath = Named(new QLineEdit(panelDSP), "dfsPath");
    pbOpenFile = Named(new TVLButton(panelDSP), "pbOpenFile");
    pbOpenFile->SetPicture(style()->standardIcon(QStyle::SP_DirOpenIcon));
    pbOpenFile->SetHint(QStringLiteral("Choose the track's output folder"));
    pbLameOptions = Named(new TVLButton(panelDSP), "pbLameOptions");
    pbLameOptions->SetPicture(style()->standardIcon(QStyle::SP_MediaVolume));
    pbLameOptions->SetHint(QStringLiteral("Edit MP3 Options here"));
    pbLameOptions->setFixedSize(41, 41);

    struct Row {
        QCheckBox* check;
        const char* label;
        const char* labelName;
        QWidget* field;
    };
    const Row rows[] = {
        {cbArtistOn, "&Artist.....", "lblArtist", dfsArtist}, {cbAlbumOn, "A&lbum.....", "lblAlbum", dfsAlbum},
        {cbNameOn, "&Name", "lblName", dfsName},              {cbYearOn, "&Year..............", "lblYear", dfnYear},
        {cbGenreOn, "&Genre", "lblGenre", cbGenre},           {cbPathOn, "&Path......", "lblPath", dfsPath},
    };
    auto* grid = new QGridLayout(panelDSP);
    int r = 0;
    for (const Row& row : rows) {
        auto* label = Named(new QLabel(QString::fromUtf8(row.label), panelDSP), row.labelName);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        label->setBuddy(row.field);
        row.check->setAccessibleName(QStringLiteral("Take over ") + QString::fromUtf8(row.label).remove(QLatin1Char('&')).remove(QLatin1Char('.')));
        grid->addWidget(row.check, r, 0);
        grid->addWidget(label, r, 1);
        if (row.field == dfnYear) {
            auto* h = new QHBoxLayout;
            h->addWidget(dfnYear);
            h->addStretch();
            grid->addLayout(h, r, 2);
        } else if (row.field == dfsPath) {
            auto* h = new QHBoxLayout;
            h->addWidget(dfsPath, 1);
            h->addWidget(pbOpenFile);
            grid->addLayout(h, r, 2);
        } else {
            grid->addWidget(row.field, r, 2);
        }
        ++r;
    }
    grid->addWidget(pbLameOptions, 0, 3, 2, 1, Qt::AlignTop | Qt::AlignRight);
    grid->setColumnStretch(2, 1);
    dfsArtist->setMinimumWidth(300);
    dfsPath->setMinimumWidth(260);

    pbOK = MakeDialogButton(this, "pbOK", "OK", QStyle::SP_DialogOkButton, "Keep these values");
    pbCancel = MakeDialogButton(this, "pbCancel", "Cancel", QStyle::SP_DialogCancelButton, "Forget the changes");
    pbHelp = MakeDialogButton(this, "pbHelp", "Help", QStyle::SP_DialogHelpButton, "Help on the audio file options");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pbOK);
    buttons->addWidget(pbCancel);
    buttons->addWidget(pbHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panelDSP);
    layout->addLayout(buttons);
    resize(QSize(387, 244).expandedTo(sizeHint()));

    font_.font = font();
    font_.color = QColor(0, 255, 0);
    ApplyFont(font_, Qt::black);

    connect(pbOK, &TVLButton::clicked, this, [this] { pbOKClick(); });
    connect(pbCancel, &TVLButton::clicked, this, [this] { pbCancelClick(); });
    connect(pbHelp, &TVLButton::clicked, this, [this] { pbHelpClick(); });
    connect(pbOpenFile, &TVLButton::clicked, this, [this] { pbOpenFileClick(); });
    connect(pbLameOptions, &TVLButton::clicked, this, [this] { pbLameOptionsClick(); });
}

bool TFormAudioFileInfo::EditRecord(TM3UData& record, bool multi) {
    working_.AssignFrom(record, false);
    working_.SetComment(record.GetComment());
    BE_CONFIG settings = BeConfigZero();
    record.GetSettings(settings);
    working_.SetSettings(settings);
    ok_ = false;
    cbNameOn->setEnabled(false);
    dfsName->setEnabled(!multi);
    if (multi) cbNameOn->setChecked(false);
    dfsArtist->setText(Qs(working_.GetArtist()));
    dfsAlbum->setText(Qs(working_.GetAlbum()));
    SetComboText(cbGenre, Qs(working_.GetGenre()));
    dfsPath->setText(Qs(working_.GetPath()));
    dfsName->setText(multi ? QString() : Qs(working_.GetName()));
    const std::string year = working_.GetYear();
    if (year != "0" && IsNumber(year)) dfnYear->SetValue(static_cast<std::uint16_t>(std::stoi(year)));
    ShowModal();
    if (!ok_) return false;
    if (cbArtistOn->isChecked()) working_.SetArtist(Ss(dfsArtist->text()));
    if (cbAlbumOn->isChecked()) working_.SetAlbum(Ss(dfsAlbum->text()));
    if (cbYearOn->isChecked()) {
        try {
            working_.SetYear(std::to_string(dfnYear->Value()));
        } catch (const Exception&) {
        }
    }
    if (cbGenreOn->isChecked()) working_.SetGenre(Ss(cbGenre->currentText()));
    if (cbPathOn->isChecked()) working_.SetPath(Ss(dfsPath->text()));
    record.AssignFrom(working_, true);
    return true;
}

void TFormAudioFileInfo::ApplyFont(const TFont& font, const QColor& color) {
    font_ = font;
    color_ = color;
    for (QWidget* w : std::initializer_list<QWidget*>{dfsArtist, dfsAlbum, dfsName, dfnYear, cbGenre, dfsPath}) {
        w->setFont(font.font);
        QPalette p = w->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(g, QPalette::Base, color);
            p.setColor(g, QPalette::Text, font.color);
            p.setColor(g, QPalette::Button, color);
            p.setColor(g, QPalette::ButtonText, font.color);
        }
        w->setPalette(p);
    }
}

void TFormAudioFileInfo::pbOKClick() {
    ok_ = true;
    Finish(mrOk);
}

void TFormAudioFileInfo::pbCancelClick() {
    ok_ = false;
    Finish(mrCancel);
}

void TFormAudioFileInfo::pbHelpClick() { ShowTopic(this, ApplicationHelpFile() + "::/audio_file_options.htm"); }

void TFormAudioFileInfo::pbOpenFileClick() {
    try {
        TFormOutputDestination dialog(this);
        // Picking a folder creates nothing: a folder is made when a track is
        // encoded into it, or with the dialog's own create button.
        dialog.CreateOnOK = false;
        // The list opens at the nearest folder that exists; the typed text stays.
        std::string start = Ss(dfsPath->text());
        while (!start.empty() && !DirectoryExists(start)) start = TFileInfo::FolderOf(start);
        if (!start.empty()) dialog.SetFolder(start);
        dialog.SetFolder(Ss(dfsPath->text()));
        dialog.SetFont(font_, color_);
        if (dialog.Execute()) dfsPath->setText(Qs(dialog.GetFolder()));
    } catch (const Exception&) {
    }
}

void TFormAudioFileInfo::pbLameOptionsClick() {
    try {
        TFormFhgOptions options(this, OptionsKey.empty() ? ProgramKey : OptionsKey);
        BE_CONFIG settings = BeConfigZero();
        working_.GetSettings(settings);
        options.ShowSettings(settings);
        options.ApplyFont(font_, color_);
        if (!options.Execute()) return;
        working_.SetFormat(options.OutFormatText());
        working_.SetEncoder(options.EncoderDescription());
    } catch (const Exception&) {
    }
}

}  // namespace vac
