/*
 * Shows the MPEG data and tag texts of one file and writes edited texts back to its ID3 tags.
 * LoadFile reads the file through mpeg_, fills the fields and keeps their state in loaded_;
 * SaveTag compares the fields with that state and writes only when something differs. After a
 * successful write the file is read again and loaded_ is renewed, so LoadFile has to come before
 * SaveTag. EditTagOfFile runs this as a dialog, while the member WriteTrackTag fills the fields
 * from its arguments and writes at once.
 */
#include "tags/ui/DataId3Tag.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "support/ui/Numeric.h"
#include "support/ui/VLButton.h"
#include "tags/Genres.h"
#include "tags/TrackTag.h"
#include "tags/ui/TagFields.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr const char* kTopic = "::/menus/id3_tag_editor.htm";
// The list holds the genre table in order, so an entry's index below this one is also its ID3v1
// genre number. Entries after it are names added by SelectGenre.
constexpr int kUnknownEntry = GenreCount;  // "Unknown", after the table
// ID3v1 stores the genre as one byte, and 255 is the usual value for none.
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


// Tag fields hold one line.
std::string OneLine(QString text) {
    // The pair goes first so that it becomes one space: "a\r\nb" gives "a b", where replacing the
    // two characters singly would give two spaces.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return Ss(text);
}

}  // namespace

TFromDataId3Tag::TFromDataId3Tag(QWidget* owner) : TOkCancelHelpForm(owner), mpeg_(std::make_unique<TMPEGAudio>()) {
    setObjectName(QStringLiteral("TFromDataId3Tag"));
    setWindowTitle(QStringLiteral("ID3 Tag Data"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpFile(ApplicationHelpFile());

    PanelMP3Options = Named(new QGroupBox(QStringLiteral("MP3 Options"), this), "PanelMP3Options");
    mData = Named(new QPlainTextEdit(PanelMP3Options), "mData");
    mData->setReadOnly(true);
    mData->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Wide enough for the longest line, the exact length with delay and padding.
    mData->setMinimumSize(mData->fontMetrics().horizontalAdvance(QStringLiteral("Samples: 12345678 (delay 1234, padding 1234)")) + 24, 330);
    LimeOnBlack(mData);
    (new QVBoxLayout(PanelMP3Options))->addWidget(mData);

    PanelTrackInfo = Named(new QGroupBox(QStringLiteral("Track"), this), "PanelTrackInfo");
    dfsArtist = Named(new QLineEdit(PanelTrackInfo), "dfsArtist");
    dfsName = Named(new QLineEdit(PanelTrackInfo), "dfsName");
    dfsAlbum = Named(new QLineEdit(PanelTrackInfo), "dfsAlbum");
    cbGenre = Named(new QComboBox(PanelTrackInfo), "cbGenre");
    // The order must stay that of the table, because LoadFile and SaveTag use the index as the
    // genre number.
    for (const char* name : GenreNames) cbGenre->addItem(QString::fromUtf8(name));
    cbGenre->addItem(QStringLiteral("Unknown"));
    cbGenre->setMaxVisibleItems(20);
    dfnYear = Named(new TEditWord(PanelTrackInfo), "dfnYear");
    MakeYearField(dfnYear);
    dfnTrack = Named(new TEditWord(PanelTrackInfo), "dfnTrack");
    MakeTrackField(dfnTrack);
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
    dfnTrack->setFixedWidth(dfnTrack->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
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
    // Tab moves on to the next field instead of entering a tab character into the comment.
    mComment->setTabChangesFocus(true);
    mComment->setFixedHeight(mComment->fontMetrics().lineSpacing() * 3 + 12);
    LimeOnBlack(mComment);
    (new QVBoxLayout(PanelComment))->addWidget(mComment);

    MakeOkCancelHelp(this, "Write the tag into the file", "Leave the file as it is", "Help on the tag data");

    auto* right = new QVBoxLayout;
    right->addWidget(PanelTrackInfo);
    right->addWidget(PanelComment);
    right->addStretch();
    right->addLayout(MakeButtonRow(*this, {.trailing = OkCancelHelpRow(),
                                           .defaultButton = pbOK}));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(PanelMP3Options);
    layout->addLayout(right, 1);
    // Ties the window to the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // These numbers are matched in GetHelpTopic, so a change here needs the same change there.
    // 3000 has no case of its own and opens the page at its top.
    SetHelpContext(this, 3000);
    SetHelpContext(mData, 3100);
    SetHelpContext(dfsArtist, 3200);
    SetHelpContext(dfsName, 3300);
    SetHelpContext(dfsAlbum, 3400);
    SetHelpContext(dfnYear, 3500);
    SetHelpContext(dfnTrack, 3600);
    SetHelpContext(mComment, 3700);
    SetHelpContext(cbGenre, 3800);
}

TFromDataId3Tag::~TFromDataId3Tag() = default;

// Turns a field's help number into a page with an anchor: 3500 gives
// "::/menus/id3_tag_editor.htm#Year". A number without a case gives the page alone.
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

// Fills the fields from the ID3v2 tag where it has a value and from the ID3v1 tag otherwise. Genre
// names that an earlier file added to the list are removed first, back to the table and "Unknown".
void TFromDataId3Tag::LoadFile(const std::string& path) {
    while (cbGenre->count() > kUnknownEntry + 1) cbGenre->removeItem(cbGenre->count() - 1);
    const TId3v2Tag* v2 = nullptr;
    std::string comment;
    try {
        mpeg_->SetFileName(path);
        v2 = mpeg_->Id3v2();
        QStringList lines;
        for (const std::string& line : TagInfoLines(*mpeg_)) lines << Qs(line);
        mData->setPlainText(lines.join(QLatin1Char('\n')));
        // Only what a tag holds: a file without one shows empty fields, not
        // the reader's stand-ins ("Unknown Artist", the file name, "[notag]").
        const bool v1 = mpeg_->HasTag();
        // Decides field by field, so the tags can mix: an ID3v2 tag with an artist but no album
        // shows its artist beside the album of the ID3v1 tag. Without either value the field is
        // empty.
        const auto pick = [v1, v2](std::string TId3v2Tag::*field, const std::string& own) {
            return Qs(v2 && !(v2->*field).empty() ? v2->*field : v1 ? own : std::string());
        };
        dfsArtist->setText(pick(&TId3v2Tag::Artist, mpeg_->Artist()));
        dfsAlbum->setText(pick(&TId3v2Tag::Album, mpeg_->Album()));
        dfsName->setText(pick(&TId3v2Tag::Title, mpeg_->Title()));
        comment = Ss(pick(&TId3v2Tag::Comment, mpeg_->Comment()));
        // "3/12" shows 3 and "2004-05-01" 2004, by the rules the list reads them with.
        const std::uint16_t track = v2 ? TrackNumberOf(v2->Track) : 0;
        // 0 stands for no track number, so an ID3v2 track that yields 0 gives way to the ID3v1
        // one.
        dfnTrack->SetValue(track != 0 ? track : v1 ? mpeg_->Track() : 0);
        const std::string year = v2 ? TagYear(v2->Year) : std::string();
        dfnYear->setText(Qs(!year.empty() ? year : v1 ? TagYear(mpeg_->Year()) : std::string()));
        // An ID3v2 genre is a text and may lie outside the table, so it is looked up by name. The
        // ID3v1 genre is a number and is used as the index directly; one past the table, including
        // kNoGenre, selects "Unknown".
        if (v2 && !v2->Genre.empty()) {
            SelectGenre(v2->Genre);
        } else {
            const int genre = v1 ? mpeg_->Genre() : kNoGenre;
            cbGenre->setCurrentIndex(genre < GenreCount ? genre : kUnknownEntry);
        }
    } catch (...) {
        cbGenre->setCurrentIndex(kUnknownEntry);
    }
    mComment->setPlainText(Qs(comment));
    mData->setEnabled(mpeg_->IsValid());
    // A text longer than its field shows its start.
    for (QLineEdit* e : {dfsArtist, dfsName, dfsAlbum}) e->setCursorPosition(0);
    // Taken last and from the fields, not from the tags, so both sides of the later comparison
    // went through the same conversions. A comment with line breaks, which Texts joins into one
    // line, therefore does not count as an edit.
    loaded_ = Texts();
}

// The match takes the whole name but ignores case, so "blues" selects "Blues". A name not found is
// added after "Unknown"; SaveTag then writes kNoGenre to ID3v1, while the name itself stays in the
// texts for ID3v2.
void TFromDataId3Tag::SelectGenre(const std::string& name) {
    int i = cbGenre->findText(Qs(name), Qt::MatchFixedString);
    if (i < 0) {
        cbGenre->addItem(Qs(name));
        i = cbGenre->count() - 1;
    }
    cbGenre->setCurrentIndex(i);
}

// The one way the fields are read, for loaded_ as well as for the comparison in SaveTag. An empty
// year stays empty, but an empty track becomes "0", so clearing a 0 from the track field is no
// change.
TTagTexts TFromDataId3Tag::Texts() const {
    TTagTexts t;
    t.Artist = OneLine(dfsArtist->text());
    t.Title = OneLine(dfsName->text());
    t.Album = OneLine(dfsAlbum->text());
    t.Year = dfnYear->text().trimmed().isEmpty() ? std::string() : std::to_string(dfnYear->Value());
    t.Genre = Ss(cbGenre->currentText());
    t.Track = dfnTrack->text().trimmed().isEmpty() ? std::string("0") : std::to_string(dfnTrack->Value());
    t.Comment = OneLine(mComment->toPlainText());
    return t;
}

// Loads the file first and then puts the given values over it. loaded_ keeps what the file itself
// held, so a later SaveTag sees the given values as edits.
void TFromDataId3Tag::FillFields(const std::string& path, const std::string& artist, const std::string& album,
                                 std::uint16_t year, const std::string& name, std::uint8_t track,
                                 const std::string& genre) {
    LoadFile(path);
    dfsArtist->setText(Qs(artist));
    dfsName->setText(Qs(name));
    dfsAlbum->setText(Qs(album));
    dfnYear->setText(year != 0 ? QString::number(year) : QString());
    // A genre that is empty or not in the list leaves the one LoadFile selected; unlike
    // SelectGenre, this adds no entry.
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
    const TId3v2Update v2 = TrackId3v2(artist, album, year != 0 ? std::to_string(year) : std::string(), name,
                                       std::to_string(track), genre, comment);
    // The vac:: is needed: without it the name would mean this member function, which hides the
    // free one. Year 0 goes into the ID3v2 texts as empty, while track 0 goes in as "0".
    const int rc = vac::WriteTrackTag(path, artist, album, year, name, track, genre, comment, &v2);
    mpeg_->SetFileName(path);
    return rc;
}

// Returns 0 when the tag was written or nothing had changed, -1 when the file has no audio, and
// otherwise the code of the failed write. The user has been told of a failure by the time it
// returns.
int TFromDataId3Tag::SaveTag() {
    if (!mpeg_->HasAudio()) {
        MessageDlg(NoAudioText(mpeg_->GetFileName()), mtError, mbOK);
        return -1;
    }
    const TTagTexts now = Texts();
    // Nothing typed, nothing written: the file stays byte for byte.
    if (now == loaded_) return 0;
    TTagFields fields;
    fields.Artist = now.Artist;
    fields.Title = now.Title;
    fields.Album = now.Album;
    fields.Year = now.Year;
    const int genre = cbGenre->currentIndex();
    // "Unknown" and a genre of the ID3v2 tag's own are none in ID3v1.
    fields.Genre = genre >= 0 && genre < GenreCount ? static_cast<std::uint8_t>(genre) : kNoGenre;
    // The ID3v1.1 track byte holds 1..255; a larger number is in the ID3v2 tag only.
    const std::uint16_t track = dfnTrack->text().trimmed().isEmpty() ? 0 : dfnTrack->Value();
    fields.Track = track <= 255 ? static_cast<std::uint8_t>(track) : 0;
    fields.Comment = now.Comment;
    // Gets the old and the new texts and whether the file has an ID3v2 tag. When it gives no
    // update, the null pointer below leaves WriteTagFields with the ID3v1 fields alone.
    const std::optional<TId3v2Update> v2 = Id3v2ForEdit(loaded_, now, mpeg_->Id3v2() != nullptr);
    const std::string path = mpeg_->GetFileName();
    const int rc = WriteTagFields(path, fields, v2 ? &*v2 : nullptr);
    // loaded_ is left as it was, so the next OK still finds a difference and tries again.
    if (rc != 0) {
        MessageDlg(TagWriteError(path, rc), mtWarning, mbOK);
        return rc;  // the edits stay to be written again
    }
    mpeg_->SetFileName(path);
    // The written texts are the new starting point: another save without further typing returns
    // early.
    loaded_ = Texts();
    return rc;
}

void TFromDataId3Tag::pbOKClick() {
    SetResult(true);
    const int rc = SaveTag();
    // A failed write keeps the window open, so the edits are not lost.
    if (rc != 0) {
        // Takes back the result set above, so closing the window after a failed write does not
        // report success.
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

std::string NoAudioText(const std::string& path) {
    return "The file " + path + " holds no MPEG audio, so it has no MP3 tags to edit.";
}

bool EditTagOfFile(QWidget* parent, const std::string& path) {
    TFromDataId3Tag form(parent);
    form.LoadFile(path);
    // Asked before the window opens, so a file without audio gives a message and no empty form.
    if (!form.MPEGAudio().HasAudio()) {
        MessageDlg(NoAudioText(path), mtError, mbOK);
        return false;
    }
    // Closing the window without a button leaves this false. True means that OK went through,
    // which includes the case where nothing was changed or written.
    form.SetResult(false);
    form.ShowModal();
    return form.GetResult();
}

bool EditTagOfChosenFile(QWidget* parent) {
    // Both spellings are listed because file names can be case-sensitive.
    TFileDialog dialog(TFileDialog::Open, {.Title = "ID3 Tag of an MP3 File", .Filter = "MP3 Files (*.mp3)|*.mp3;*.MP3"});
    if (!dialog.Execute(parent)) return false;
    return EditTagOfFile(parent, dialog.FileName);
}

}  // namespace vac
