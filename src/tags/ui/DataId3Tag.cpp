#include "tags/ui/DataId3Tag.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>
#include <ctime>

#include "support/ui/Numeric.h"
#include "support/ui/VLButton.h"
#include "tags/Genres.h"
#include "tags/TrackTag.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr const char* kTopic = "::/menus/id3_tag_editor.htm";
constexpr int kUnknownEntry = GenreCount;  // "Unknown", after the table
constexpr std::uint8_t kNoGenre = 255;

// The fields' look: lime on black.
void LimeOnBlack(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, QColor(0, 255, 0));
    // A list-only combo box draws as a button.
    p.setColor(QPalette::Button, Qt::black);
    p.setColor(QPalette::ButtonText, QColor(0, 255, 0));
    w->setPalette(p);
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    return localtime_r(&now, &tm) ? tm.tm_year + 1900 : 2005;
}

// The tag's year as the field shows it: its number, or nothing.
QString YearFieldText(const std::string& year) {
    bool ok = false;
    const int v = Qs(year).trimmed().toInt(&ok);
    return ok && v >= 0 && v <= 9999 ? QString::number(v) : QString();
}

// Tag fields hold one line.
std::string OneLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return Ss(text);
}

}  // namespace

TFromDataId3Tag::TFromDataId3Tag(QWidget* owner) : TFormHHCtrl(owner), mpeg_(std::make_unique<TMPEGAudio>()) {
    setObjectName(QStringLiteral("TFromDataId3Tag"));
    setWindowTitle(QStringLiteral("ID3 Tag Data"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpFile(ApplicationHelpFile());

    PanelMP3Options = Named(new QGroupBox(QStringLiteral("MP3 Options"), this), "PanelMP3Options");
    mData = Named(new QPlainTextEdit(PanelMP3Options), "mData");
    mData->setReadOnly(true);
    mData->setLineWrapMode(QPlainTextEdit::NoWrap);
    mData->setMinimumSize(230, 300);
    LimeOnBlack(mData);
    (new QVBoxLayout(PanelMP3Options))->addWidget(mData);

    PanelTrackInfo = Named(new QGroupBox(QStringLiteral("Track"), this), "PanelTrackInfo");
    dfsArtist = Named(new QLineEdit(PanelTrackInfo), "dfsArtist");
    dfsName = Named(new QLineEdit(PanelTrackInfo), "dfsName");
    dfsAlbum = Named(new QLineEdit(PanelTrackInfo), "dfsAlbum");
    for (QLineEdit* e : {dfsArtist, dfsName, dfsAlbum}) e->setMaxLength(TMPEGAudio::TextLength);
    cbGenre = Named(new QComboBox(PanelTrackInfo), "cbGenre");
    for (const char* name : GenreNames) cbGenre->addItem(QString::fromUtf8(name));
    cbGenre->addItem(QStringLiteral("Unknown"));
    cbGenre->setMaxVisibleItems(20);
    dfnYear = Named(new TEditWord(PanelTrackInfo), "dfnYear");
    dfnYear->setValidator(new QIntValidator(0, 9999, dfnYear));
    dfnYear->setMaxLength(TMPEGAudio::YearLength);
    dfnYear->clear();
    dfnTrack = Named(new TEditByte(PanelTrackInfo), "dfnTrack");
    dfnTrack->setValidator(new QIntValidator(0, 255, dfnTrack));
    dfnTrack->setMaxLength(3);
    for (QWidget* w : std::initializer_list<QWidget*>{dfsArtist, dfsName, dfsAlbum, cbGenre, dfnYear, dfnTrack})
        LimeOnBlack(w);
    lblArtist = BoldLabel(PanelTrackInfo, "lblArtist", QStringLiteral("&Artist"), dfsArtist);
    lblName = BoldLabel(PanelTrackInfo, "lblName", QStringLiteral("&Name"), dfsName);
    lblAlbum = BoldLabel(PanelTrackInfo, "lblAlbum", QStringLiteral("A&lbum"), dfsAlbum);
    lblGenre = BoldLabel(PanelTrackInfo, "lblGenre", QStringLiteral("&Genre"), cbGenre);
    lblYear = BoldLabel(PanelTrackInfo, "lblYear", QStringLiteral("&Year"), dfnYear);
    lblTrack = BoldLabel(PanelTrackInfo, "lblTrack", QStringLiteral("&Track"), dfnTrack);
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(dfnYear);
    numbers->addWidget(lblTrack);
    numbers->addWidget(dfnTrack);
    dfnYear->setFixedWidth(dfnYear->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    dfnTrack->setFixedWidth(dfnTrack->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
    numbers->addStretch();
    auto* fields = new QFormLayout(PanelTrackInfo);
    fields->addRow(lblArtist, dfsArtist);
    fields->addRow(lblName, dfsName);
    fields->addRow(lblAlbum, dfsAlbum);
    fields->addRow(lblGenre, cbGenre);
    fields->addRow(lblYear, numbers);
    dfsArtist->setMinimumWidth(dfsArtist->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('n'))));

    PanelComment = Named(new QGroupBox(QStringLiteral("&Comment"), this), "PanelComment");
    mComment = Named(new QPlainTextEdit(PanelComment), "mComment");
    mComment->setTabChangesFocus(true);
    mComment->setFixedHeight(mComment->fontMetrics().lineSpacing() * 3 + 12);
    LimeOnBlack(mComment);
    (new QVBoxLayout(PanelComment))->addWidget(mComment);

    pbOK = MakeDialogButton(this, "pbOK", "OK", QStyle::SP_DialogOkButton, "Write the tag into the file");
    pbCancel = MakeDialogButton(this, "pbCancel", "Cancel", QStyle::SP_DialogCancelButton, "Leave the file as it is");
    pbHelp = MakeDialogButton(this, "pbHelp", "Help", QStyle::SP_DialogHelpButton, "Help on the tag data");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pbOK);
    buttons->addWidget(pbCancel);
    buttons->addWidget(pbHelp);

    auto* right = new QVBoxLayout;
    right->addWidget(PanelTrackInfo);
    right->addWidget(PanelComment);
    right->addStretch();
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(PanelMP3Options);
    layout->addLayout(right, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    SetDefaultButton(pbOK);

    SetHelpContext(this, 3000);
    SetHelpContext(mData, 3100);
    SetHelpContext(dfsArtist, 3200);
    SetHelpContext(dfsName, 3300);
    SetHelpContext(dfsAlbum, 3400);
    SetHelpContext(dfnYear, 3500);
    SetHelpContext(dfnTrack, 3600);
    SetHelpContext(mComment, 3700);
    SetHelpContext(cbGenre, 3800);

    connect(pbOK, &TVLButton::clicked, this, [this] { pbOKClick(); });
    connect(pbCancel, &TVLButton::clicked, this, [this] { pbCancelClick(); });
    connect(pbHelp, &TVLButton::clicked, this, [this] { pbHelpClick(); });
}

TFromDataId3Tag::~TFromDataId3Tag() = default;

void TFromDataId3Tag::GetHelpTopic(int helpContext, std::string& topic) {
    const char* anchor = "";
    switch (helpContext) {
        case 3100: anchor = "#Options"; break;
        case 3200: anchor = "#Artist"; break;
        case 3300: anchor = "#Name"; break;
        case 3400: anchor = "#Album"; break;
        case 3500: anchor = "#Year"; break;
        case 3600: anchor = "#Track"; break;
        case 3700: anchor = "#Comment"; break;
        case 3800: anchor = "#Genre"; break;
        default: break;
    }
    topic = std::string(kTopic) + anchor;
}

void TFromDataId3Tag::LoadFile(const std::string& path) {
    try {
        mpeg_->SetFileName(path);
        QStringList lines;
        for (const std::string& line : TagInfoLines(*mpeg_)) lines << Qs(line);
        mData->setPlainText(lines.join(QLatin1Char('\n')));
        dfsArtist->setText(Qs(mpeg_->GetArtist()));
        dfsAlbum->setText(Qs(mpeg_->Album()));
        dfsName->setText(Qs(mpeg_->GetTitle()));
        dfnTrack->SetValue(mpeg_->Track());
        // An editor that showed no year would write "0" over the file's.
        dfnYear->setText(mpeg_->HasTag() ? YearFieldText(mpeg_->Year()) : QString());
        const int genre = mpeg_->Genre();
        cbGenre->setCurrentIndex(genre < GenreCount ? genre : kUnknownEntry);
    } catch (...) {
        cbGenre->setCurrentIndex(0);
    }
    mComment->setPlainText(Qs(mpeg_->Comment()));
    mData->setEnabled(mpeg_->IsValid());
}

void TFromDataId3Tag::FillFields(const std::string& path, const std::string& artist, const std::string& album,
                                 std::uint16_t year, const std::string& name, std::uint8_t track,
                                 const std::string& genre) {
    LoadFile(path);
    dfsArtist->setText(Qs(artist));
    dfsName->setText(Qs(name));
    dfsAlbum->setText(Qs(album));
    dfnYear->setText(QString::number(year != 0 ? year : CurrentYear()));
    const int i = cbGenre->findText(Qs(genre), Qt::MatchFixedString);
    if (!genre.empty() && i >= 0) cbGenre->setCurrentIndex(i);
    dfnTrack->SetValue(track);
    mpeg_->SetFileName(path);
}

int TFromDataId3Tag::WriteTrackTag(const std::string& path, const std::string& artist, const std::string& album,
                                   std::uint16_t year, const std::string& name, std::uint8_t track,
                                   const std::string& genre, const std::string& comment) {
    FillFields(path, artist, album, year, name, track, genre);
    mComment->setPlainText(Qs(comment));
    // The batch and vantle-encode write through the same code.
    const int rc = vac::WriteTrackTag(path, artist, album, year, name, track, genre, comment);
    mpeg_->SetFileName(path);
    return rc;
}

int TFromDataId3Tag::SaveTag() {
    TTagFields fields;
    fields.Artist = OneLine(dfsArtist->text());
    fields.Title = OneLine(dfsName->text());
    fields.Album = OneLine(dfsAlbum->text());
    fields.Year = dfnYear->text().trimmed().isEmpty() ? std::string() : std::to_string(dfnYear->Value());
    const int genre = cbGenre->currentIndex();
    fields.Genre = genre >= 0 && genre < GenreCount ? static_cast<std::uint8_t>(genre) : kNoGenre;
    fields.Track = dfnTrack->text().trimmed().isEmpty() ? 0 : dfnTrack->Value();
    fields.Comment = OneLine(mComment->toPlainText());
    const int rc = WriteTagFields(mpeg_->GetFileName(), fields);
    mpeg_->SetFileName(mpeg_->GetFileName());
    return rc;
}

void TFromDataId3Tag::pbOKClick() {
    SetResult(true);
    const int rc = SaveTag();
    // A failed write keeps the window open, so the edits are not lost.
    if (rc != 0) {
        SetResult(false);
        return;
    }
    Finish(mrOk);
}

void TFromDataId3Tag::pbCancelClick() {
    SetResult(false);
    Finish(mrCancel);
}

void TFromDataId3Tag::pbHelpClick() { ShowTopic(this, HelpFile() + kTopic); }

bool EditTagOfFile(QWidget* parent, const std::string& path) {
    TFromDataId3Tag form(parent);
    form.LoadFile(path);
    form.SetResult(false);
    form.ShowModal();
    return form.GetResult();
}

bool EditTagOfChosenFile(QWidget* parent) {
    TFileDialog dialog(TFileDialog::Open);
    dialog.Title = "ID3 Tag of an MP3 File";
    dialog.Filter = "MP3 Files (*.mp3)|*.mp3;*.MP3";
    if (!dialog.Execute(parent)) return false;
    return EditTagOfFile(parent, dialog.FileName);
}

}  // namespace vac
