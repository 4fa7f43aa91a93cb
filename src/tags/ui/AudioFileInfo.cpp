/*
 * Shows and edits the tags, output path, cover and output format of one or several track records
 * in a modal dialog. Edit copies the first record into working_, fills the widgets from the
 * records, runs the dialog and, after OK only, lets TakeValues write back. A ticked box beside a
 * field means that its value goes into every record, so fields that differ start unticked and stay
 * as they are. Cover and format have no box: the choice waits in working_, and coverChosen_ or
 * formatChosen_ tells TakeValues to use it. While filling_ is true, text set by the dialog does
 * not count as typing.
 */
#include "tags/ui/AudioFileInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "encoders/ui/FhgOptions.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"
#include "support/StringFunc.h"
#include "support/ui/Numeric.h"
#include "support/ui/OutputDestination.h"
#include "support/ui/VLButton.h"
#include "tags/CoverArt.h"
#include "tags/SourceTags.h"
#include "tags/Genres.h"
#include "tags/TrackTag.h"
#include "tags/ui/TagFields.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr int kHelpContext = 5300;

}  // namespace

// Builds the widgets, lays them out and connects them once; Edit fills them anew for each use. The
// widgets have Qt parents, which delete them. The fields must exist before ApplyFont runs, because
// it goes through them by pointer.
TFormAudioFileInfo::TFormAudioFileInfo(QWidget* owner) : TOkCancelHelpForm(owner) {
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
    cbAlbumArtistOn = box("cbAlbumArtistOn");
    cbDiscOn = box("cbDiscOn");
    cbDiscTotalOn = box("cbDiscTotalOn");
    cbTitleOn = box("cbTitleOn");
    cbNameOn = box("cbNameOn");
    cbYearOn = box("cbYearOn");
    cbTrackOn = box("cbTrackOn");
    cbGenreOn = box("cbGenreOn");
    cbPathOn = box("cbPathOn");
    dfsArtist = Named(new QLineEdit(panelDSP), "dfsArtist");
    dfsAlbum = Named(new QLineEdit(panelDSP), "dfsAlbum");
    dfsAlbumArtist = Named(new QLineEdit(panelDSP), "dfsAlbumArtist");
    dfnDisc = Named(new TEditWord(panelDSP), "dfnDisc");
    dfnDiscTotal = Named(new TEditWord(panelDSP), "dfnDiscTotal");
    for (TEditWord* e : {dfnDisc, dfnDiscTotal}) {
        MakeTrackField(e);
        e->setMaximumWidth(56);
    }
    dfsTitle = Named(new QLineEdit(panelDSP), "dfsTitle");
    dfsName = Named(new QLineEdit(panelDSP), "dfsName");
    // The name is for display: no box is connected to this field and TakeValues does not read it.
    dfsName->setReadOnly(true);
    dfnYear = Named(new TEditWord(panelDSP), "dfnYear");
    MakeYearField(dfnYear);
    dfnYear->setMaximumWidth(80);
    dfnTrack = Named(new TEditWord(panelDSP), "dfnTrack");
    MakeTrackField(dfnTrack);
    dfnTrack->setMaximumWidth(80);
    cbGenre = Named(new QComboBox(panelDSP), "cbGenre");
    cbGenre->setEditable(true);
    // A genre that is not in the list can be typed, and NoInsert keeps Enter from adding it to the
    // list.
    cbGenre->setInsertPolicy(QComboBox::NoInsert);
    for (const char* g : GenreNames) cbGenre->addItem(QString::fromUtf8(g));
    // addItem selects the first genre of an empty combo box, so the selection and the text are
    // cleared again.
    cbGenre->setCurrentIndex(-1);
    cbGenre->setEditText(QString());
    dfsPath = Named(new QLineEdit(panelDSP), "dfsPath");
    pbOpenFile = Named(new TVLButton(panelDSP), "pbOpenFile");
    pbOpenFile->SetPicture(style()->standardIcon(QStyle::SP_DirOpenIcon));
    pbOpenFile->SetHint(QStringLiteral("Choose the track's output folder"));
    pbLameOptions = Named(new TVLButton(panelDSP), "pbLameOptions");
    pbLameOptions->SetPicture(style()->standardIcon(QStyle::SP_MediaVolume));
    pbLameOptions->SetHint(QStringLiteral("Edit the output options here"));
    pbLameOptions->setFixedSize(41, 41);

    struct Row {
        QCheckBox* check;
        const char* label;
        const char* labelName;
        QWidget* field;
    };
    // The order here is the order on screen, whatever order the widgets were created in.
    // cbDiscTotalOn has no entry, because it shares the row of dfnDisc.
    const Row rows[] = {
        {cbArtistOn, "&Artist.....", "lblArtist", dfsArtist},
        {cbAlbumArtistOn, "Album arti&st", "lblAlbumArtist", dfsAlbumArtist},
        {cbAlbumOn, "A&lbum.....", "lblAlbum", dfsAlbum},
        {cbTitleOn, "&Title.......", "lblTitle", dfsTitle},
        {cbNameOn, "&Name", "lblName", dfsName},
        {cbYearOn, "&Year..............", "lblYear", dfnYear},
        {cbTrackOn, "T&rack............", "lblTrack", dfnTrack},
        {cbDiscOn, "&Disc..............", "lblDisc", dfnDisc},
        {cbGenreOn, "&Genre", "lblGenre", cbGenre},
        {cbPathOn, "&Path......", "lblPath", dfsPath},
    };
    auto* grid = new QGridLayout(panelDSP);
    int r = 0;
    for (const Row& row : rows) {
        auto* label = Named(new QLabel(QString::fromUtf8(row.label), panelDSP), row.labelName);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        // The buddy gives the label's & letter its effect: Alt with that letter moves the focus to
        // the field.
        label->setBuddy(row.field);
        // The boxes carry no text of their own, so a screen reader needs this name. The mnemonic
        // sign and the filling dots are taken out: "&Artist....." becomes "Take over Artist".
        row.check->setAccessibleName(QStringLiteral("Take over ") + QString::fromUtf8(row.label).remove(QLatin1Char('&')).remove(QLatin1Char('.')));
        grid->addWidget(row.check, r, 0);
        grid->addWidget(label, r, 1);
        // These fields have a maximum width; the stretch after them takes up the rest of the
        // column and keeps them at its left edge.
        if (row.field == dfnYear || row.field == dfnTrack) {
            auto* h = new QHBoxLayout;
            h->addWidget(row.field);
            h->addStretch();
            grid->addLayout(h, r, 2);
        } else if (row.field == dfnDisc) {
            auto* h = new QHBoxLayout;
            h->addWidget(dfnDisc);
            h->addSpacing(8);
            h->addWidget(cbDiscTotalOn);
            auto* of = Named(new QLabel(QStringLiteral("of"), panelDSP), "lblDiscTotal");
            of->setBuddy(dfnDiscTotal);
            h->addWidget(of);
            h->addWidget(dfnDiscTotal);
            h->addStretch();
            cbDiscTotalOn->setAccessibleName(QStringLiteral("Take over the number of discs"));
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
    // The button takes rows 0 and 1 of column 3, and the cover column starts below it. With ten
    // entries in `rows`, r is 10 here, so the cover spans r - 2 = 8 rows, 2 to 9.
    grid->addWidget(pbLameOptions, 0, 3, 2, 1, Qt::AlignTop | Qt::AlignRight);
    imgCover = Named(new QLabel(panelDSP), "imgCover");
    imgCover->setFixedSize(96, 96);
    imgCover->setAlignment(Qt::AlignCenter);
    imgCover->setFrameStyle(QFrame::Box | QFrame::Plain);
    imgCover->setWordWrap(true);
    lblCoverFrom = Named(new QLabel(panelDSP), "lblCoverFrom");
    lblCoverFrom->setAlignment(Qt::AlignCenter);
    lblCoverFrom->setMaximumWidth(120);
    pbCoverFile = Named(new QPushButton(QStringLiteral("&Image..."), panelDSP), "pbCoverFile");
    pbCoverFile->setToolTip(QStringLiteral("Choose a JPEG or PNG image as the cover"));
    pbNoCover = Named(new QPushButton(QStringLiteral("No &cover"), panelDSP), "pbNoCover");
    pbNoCover->setToolTip(QStringLiteral("Write the files without a cover"));
    pbSourceCover = Named(new QPushButton(QStringLiteral("&From source"), panelDSP), "pbSourceCover");
    pbSourceCover->setToolTip(QStringLiteral("The source's own picture, else a cover image beside it"));
    auto* cover = new QVBoxLayout;
    cover->setSpacing(3);
    cover->addWidget(imgCover, 0, Qt::AlignHCenter);
    cover->addWidget(lblCoverFrom);
    for (QPushButton* b : {pbCoverFile, pbNoCover, pbSourceCover}) cover->addWidget(b);
    cover->addStretch();
    grid->addLayout(cover, 2, 3, r - 2, 1, Qt::AlignTop);
    grid->setColumnStretch(2, 1);
    dfsArtist->setMinimumWidth(300);
    dfsPath->setMinimumWidth(260);

    MakeOkCancelHelp(this, "Keep these values", "Forget the changes", "Help on the audio file options");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panelDSP);
    layout->addLayout(MakeButtonRow(*this, {.trailing = OkCancelHelpRow(),
                                            .defaultButton = pbOK}));
    // 387 by 244 is the least size at the start; a larger size hint, from a bigger font for
    // example, wins in each direction.
    resize(QSize(387, 244).expandedTo(sizeHint()));

    font_.font = font();
    font_.color = QColor(0, 255, 0);
    ApplyFont(font_, Qt::black);

    // What the user types is what the user wants taken over.
    const auto typed = [this](QCheckBox* box) {
        // Makes the handler that ticks `box` when its field changes. Emptying a field counts as a
        // change too, so the user can clear a value in all records. The box is captured by value,
        // as the handler outlives this call.
        return [this, box] {
            if (!filling_) box->setChecked(true);
        };
    };
    connect(dfsArtist, &QLineEdit::textChanged, this, typed(cbArtistOn));
    connect(dfsAlbum, &QLineEdit::textChanged, this, typed(cbAlbumOn));
    connect(dfsAlbumArtist, &QLineEdit::textChanged, this, typed(cbAlbumArtistOn));
    connect(dfnDisc, &QLineEdit::textChanged, this, typed(cbDiscOn));
    connect(dfnDiscTotal, &QLineEdit::textChanged, this, typed(cbDiscTotalOn));
    connect(dfsTitle, &QLineEdit::textChanged, this, typed(cbTitleOn));
    connect(dfnYear, &QLineEdit::textChanged, this, typed(cbYearOn));
    connect(dfnTrack, &QLineEdit::textChanged, this, typed(cbTrackOn));
    // Fires for a genre picked from the list as well as for one typed in.
    connect(cbGenre, &QComboBox::currentTextChanged, this, typed(cbGenreOn));
    connect(dfsPath, &QLineEdit::textChanged, this, typed(cbPathOn));

    connect(pbOpenFile, &TVLButton::clicked, this, [this] { pbOpenFileClick(); });
    connect(pbLameOptions, &TVLButton::clicked, this, [this] { pbLameOptionsClick(); });
    connect(pbCoverFile, &QPushButton::clicked, this, [this] { pbCoverFileClick(); });
    connect(pbNoCover, &QPushButton::clicked, this, [this] { ChooseCover(TM3UData::TCoverChoice::None); });
    connect(pbSourceCover, &QPushButton::clicked, this, [this] { ChooseCover(TM3UData::TCoverChoice::Source); });
}

// Here the caller decides on `multi`, so a single record can also be shown with the wording for
// several tracks.
bool TFormAudioFileInfo::EditRecord(TM3UData& record, bool multi) { return Edit({&record}, multi); }

bool TFormAudioFileInfo::EditRecords(const std::vector<TM3UData*>& records) { return Edit(records, records.size() > 1); }

// `sources` are the paths of the files to convert. Only the first is looked at, and only to find
// the source's picture when there is one record.
bool TFormAudioFileInfo::EditRecords(const std::vector<TM3UData*>& records, const std::vector<std::string>& sources) {
    return Edit(records, records.size() > 1, sources);
}

// Shows the value the records have in common and ticks the box, or shows nothing and unticks it.
// Genres {"Rock", "Rock"} give "Rock" and a tick; {"Rock", "Jazz"} give an empty field without
// one, so TakeValues leaves both alone. Values that are all empty count as shared. `values` must
// not be empty, since front() is read; Edit sees to that by turning away an empty list.
void TFormAudioFileInfo::ShowField(QCheckBox* box, const std::vector<std::string>& values,
                                   const std::function<void(const std::string&)>& show) {
    const bool shared = std::all_of(values.begin(), values.end(), [&](const std::string& v) { return v == values.front(); });
    show(shared ? values.front() : std::string());
    // Set after the text, so the comparison has the last word over anything the text change did to
    // the box.
    box->setChecked(shared);
}

namespace {

// Calls one getter on each record and keeps the records' order, so the first value belongs to the
// first record.
template <typename T>
std::vector<T> ValuesOf(const std::vector<TM3UData*>& records, T (TM3UData::*get)() const) {
    std::vector<T> out;
    for (const TM3UData* r : records) out.push_back((r->*get)());
    return out;
}

const QString kDiffer = QStringLiteral("(differs between the tracks)");

}  // namespace

// Returns true only if the user pressed OK and the records were written. An empty list returns
// false at once, just like a cancelled dialog, and the helpers below rely on at least one record.
// The flags are reset on each call because the form can be used again, and a cover or format
// chosen earlier must not reach other records.
bool TFormAudioFileInfo::Edit(const std::vector<TM3UData*>& records, bool multi, const std::vector<std::string>& sources) {
    if (records.empty()) return false;
    const TM3UData& first = *records.front();
    working_.AssignFrom(first, false);
    // working_ gets the first record's encoder settings, which pbLameOptionsClick later shows as
    // its starting point.
    BE_CONFIG settings = BeConfigZero();
    first.GetSettings(settings);
    working_.SetSettings(settings);
    // Stays false when the window is closed without either button, so closing counts as
    // cancelling.
    ok_ = false;
    formatChosen_ = false;
    coverChosen_ = false;
    // Kept for the cover buttons, whose handlers run inside ShowModal and have no other way to the
    // records.
    records_ = records;
    sources_ = sources;

    filling_ = true;
    ShowRecords(records, multi);
    filling_ = false;

    ShowModal();
    // The pointers belong to the caller and may not outlive this call. TakeValues works from the
    // parameter, so clearing them first does no harm.
    records_.clear();
    sources_.clear();
    if (!ok_) return false;
    TakeValues(records);
    return true;
}

// Shows the picture the output would get, or a text in its place. Until a cover button is pressed
// the records speak for themselves; from then on working_ stands for all of them. It runs once
// from ShowRecords and again after each choice, so it first removes the picture and tooltip of the
// run before.
void TFormAudioFileInfo::ShowCover(const std::vector<TM3UData*>& records) {
    using C = TM3UData::TCoverChoice;
    // Both parts must match: two records that each use an image file still differ if the files do.
    const auto same = [&records](const TM3UData* r) {
        return r->GetCoverChoice() == records.front()->GetCoverChoice() &&
               r->GetCoverFile() == records.front()->GetCoverFile();
    };
    imgCover->setPixmap(QPixmap());
    imgCover->setToolTip(QString());
    if (records.empty()) return;
    const TM3UData& first = coverChosen_ ? working_ : *records.front();
    // Only the untouched state can differ; a choice made in the dialog goes to every record.
    if (!coverChosen_ && !std::all_of(records.begin(), records.end(), same)) {
        imgCover->setText(QStringLiteral("Differs"));
        lblCoverFrom->setText(QStringLiteral("each track's own"));
        return;
    }
    std::optional<TCoverArt> art;
    std::string problem;
    if (first.GetCoverChoice() == C::File) {
        art = ReadCoverFile(first.GetCoverFile(), problem);
        lblCoverFrom->setText(Qs(TFileInfo::FileNameOf(first.GetCoverFile())));
    } else if (first.GetCoverChoice() == C::None) {
        lblCoverFrom->setText(QStringLiteral("chosen: none"));
    } else if (records.size() > 1) {
        // Several sources: each keeps its own picture, which one picture cannot show.
        imgCover->setText(QStringLiteral("Each track's own"));
        lblCoverFrom->setText(QStringLiteral("from the sources"));
        return;
    } else {
        // The file the batch converts: a list of paths alone gives the
        // record no file name, only its line.
        const std::string source =
            !sources_.empty() && !sources_.front().empty() ? sources_.front() : records.front()->GetFileName();
        // Only the first reason for a picture left out is kept, as the tooltip has room for one
        // message.
        TSourceCover found = ReadSourceCover(source);
        art = std::move(found.Cover);
        if (!found.LeftOut.empty()) problem = found.LeftOut.front();
        lblCoverFrom->setText(QStringLiteral("from the source"));
    }
    QPixmap picture;
    // Missing data and data that Qt cannot decode both end in "No cover". A picture is scaled into
    // 94 by 94, the label's 96 less 2 for the frame, with its proportions kept: 500 by 250 becomes
    // 94 by 47.
    if (art && picture.loadFromData(art->Data.data(), static_cast<uint>(art->Data.size())))
        imgCover->setPixmap(picture.scaled(imgCover->size() - QSize(2, 2), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        imgCover->setText(QStringLiteral("No cover"));
    if (!problem.empty()) imgCover->setToolTip(Qs(CoverLeftOut(problem)));
}

// Keeps the choice in working_ and redraws; the records change only in TakeValues. coverChosen_
// has to be set before ShowCover, which reads it to decide between working_ and the records.
void TFormAudioFileInfo::ChooseCover(TM3UData::TCoverChoice choice, const std::string& file) {
    coverChosen_ = true;
    working_.SetCover(choice, file);
    ShowCover(records_);
}

void TFormAudioFileInfo::pbCoverFileClick() {
    try {
        // The file dialog starts in the folder of the image chosen before, or else in that of the
        // track.
        const std::string current = working_.GetCoverFile();
        TFileDialog dialog(TFileDialog::Open,
                           {.Title = "Choose the cover image",
                            .InitialDir = TFileInfo::FolderOf(current.empty() ? working_.GetFileName() : current),
                            .Filter = "JPEG and PNG images|*.jpg;*.jpeg;*.png;*.JPG;*.JPEG;*.PNG|All files|*"});
        if (!dialog.Execute(this)) return;
        // What could not go into a file is said now, while another can be chosen.
        std::string problem;
        // The image is read in full here just to test it. After a refusal the earlier choice
        // stands, because ChooseCover has not been called yet.
        if (!ReadCoverFile(dialog.FileName, problem)) {
            MessageDlg("This image cannot be the cover: " + problem + ".", mtWarning, mbOK);
            return;
        }
        ChooseCover(TM3UData::TCoverChoice::File, dialog.FileName);
    } catch (const Exception&) {
    }
}

// Fills all the widgets from the records. Edit calls it with filling_ set, so that the text
// changes are not taken for typing. The placeholders for track and discs depend on the state of
// their boxes and therefore follow the ShowField call for each.
void TFormAudioFileInfo::ShowRecords(const std::vector<TM3UData*>& records, bool multi) {
    for (QLineEdit* e : {dfsArtist, dfsAlbumArtist, dfsAlbum, dfsPath}) e->setPlaceholderText(multi ? kDiffer : QString());
    cbGenre->lineEdit()->setPlaceholderText(multi ? kDiffer : QString());
    ShowField(cbArtistOn, ValuesOf(records, &TM3UData::GetArtist), [this](const std::string& v) { dfsArtist->setText(Qs(v)); });
    ShowField(cbAlbumOn, ValuesOf(records, &TM3UData::GetAlbum), [this](const std::string& v) { dfsAlbum->setText(Qs(v)); });
    ShowField(cbAlbumArtistOn, ValuesOf(records, &TM3UData::GetAlbumArtist),
              [this](const std::string& v) { dfsAlbumArtist->setText(Qs(v)); });
    ShowTitle(records, multi);
    ShowField(cbGenreOn, ValuesOf(records, &TM3UData::GetGenre), [this](const std::string& v) { SetComboText(cbGenre, Qs(v)); });
    ShowField(cbPathOn, ValuesOf(records, &TM3UData::GetPath), [this](const std::string& v) { dfsPath->setText(Qs(v)); });
    ShowYear(records);
    ShowCover(records);
    // 0 is no track number: it shows empty.
    std::vector<std::string> tracks;
    for (std::uint16_t t : ValuesOf(records, &TM3UData::GetTrack)) tracks.push_back(t == 0 ? std::string() : std::to_string(t));
    ShowField(cbTrackOn, tracks, [this](const std::string& v) { dfnTrack->setText(Qs(v)); });
    dfnTrack->setPlaceholderText(cbTrackOn->isChecked() ? QString() : QStringLiteral("differs"));
    // Does for both disc getters what the loop above does for tracks. For discs 1 and 2 of a set
    // of 2, the disc field is empty and says "differs", while the total shows 2 and is ticked.
    const auto numbers = [&records](std::uint16_t (TM3UData::*get)() const) {
        std::vector<std::string> out;
        for (std::uint16_t n : ValuesOf(records, get)) out.push_back(n == 0 ? std::string() : std::to_string(n));
        return out;
    };
    ShowField(cbDiscOn, numbers(&TM3UData::GetDisc), [this](const std::string& v) { dfnDisc->setText(Qs(v)); });
    dfnDisc->setPlaceholderText(cbDiscOn->isChecked() ? QString() : QStringLiteral("differs"));
    ShowField(cbDiscTotalOn, numbers(&TM3UData::GetDiscTotal), [this](const std::string& v) { dfnDiscTotal->setText(Qs(v)); });
    dfnDiscTotal->setPlaceholderText(cbDiscTotalOn->isChecked() ? QString() : QStringLiteral("differs"));

    // Disabled because the name cannot be taken over; its tick only tells whether one name is
    // shown.
    cbNameOn->setEnabled(false);
    cbNameOn->setChecked(!multi);
    dfsName->setEnabled(!multi);
    dfsName->setText(multi ? QString() : Qs(records.front()->GetName()));
    dfsName->setPlaceholderText(records.size() > 1 ? QString::number(records.size()) + QStringLiteral(" tracks") : QString());
    // setText leaves the cursor at the end, so a long text would show its tail; position 0 shows
    // its start.
    for (QLineEdit* e : {dfsArtist, dfsAlbumArtist, dfsAlbum, dfsTitle, dfsName, dfsPath}) e->setCursorPosition(0);
}

void TFormAudioFileInfo::ShowYear(const std::vector<TM3UData*>& records) {
    // The field holds a year or nothing. A year text that is no year shows
    // empty, its box unchecked, so it stays unless the user types a year.
    dfnYear->setPlaceholderText(QString());
    dfnYear->setToolTip(QString());
    const std::vector<std::string> years = ValuesOf(records, &TM3UData::GetYear);
    std::vector<std::string> shown;
    bool notAYear = false;
    for (const std::string& y : years) {
        shown.push_back(TagYear(y));
        // Only a text with something besides spaces and zeros counts as "not a year": "" and "0"
        // simply mean that there is none.
        notAYear = notAYear || (shown.back().empty() && y.find_first_not_of(" 0") != std::string::npos);
    }
    ShowField(cbYearOn, shown, [this](const std::string& v) { dfnYear->setText(Qs(v)); });
    if (!cbYearOn->isChecked()) dfnYear->setPlaceholderText(QStringLiteral("differs"));
    if (notAYear) {
        // Years that all come out empty count as shared, so ShowField has ticked the box. Left
        // ticked, it would let TakeValues replace the original text with nothing.
        cbYearOn->setChecked(false);
        dfnYear->clear();
        // With several records there is no single text to quote, so only one record gets the
        // explanation.
        if (records.size() == 1) {
            dfnYear->setPlaceholderText(QStringLiteral("not a year"));
            dfnYear->setToolTip(Qs("The track's year \"" + years.front() +
                                   "\" is not a year from 1 to 9999, so its tag gets none. Type a year to replace it."));
        }
    }
}

void TFormAudioFileInfo::ShowTitle(const std::vector<TM3UData*>& records, bool multi) {
    // The field shows only a title of the track's own; without one the tag
    // takes the file name, which the placeholder shows.
    std::vector<std::string> own;
    // A track without a title counts as empty, so a titled and an untitled track differ and the
    // box starts unticked.
    for (const TM3UData* r : records) own.push_back(r->HasTitle() ? r->GetTitle() : std::string());
    ShowField(cbTitleOn, own, [this](const std::string& v) { dfsTitle->setText(Qs(v)); });
    if (!cbTitleOn->isChecked())
        dfsTitle->setPlaceholderText(kDiffer);
    else if (multi)
        dfsTitle->setPlaceholderText(QStringLiteral("(each track's file name)"));
    else
        dfsTitle->setPlaceholderText(Qs(TFileInfo::TitleOf(records.front()->GetFileName())));
}

// Writes the ticked fields into each record; an unticked box leaves that value alone. An empty
// ticked field is written as well and clears the old value, with 0 for track and disc numbers. The
// year is compared with what the field would show for that record, so a longer year text survives
// when the user has not changed the year.
void TFormAudioFileInfo::TakeValues(const std::vector<TM3UData*>& records) const {
    for (TM3UData* r : records) {
        if (cbArtistOn->isChecked()) r->SetArtist(Ss(dfsArtist->text()));
        if (cbAlbumOn->isChecked()) r->SetAlbum(Ss(dfsAlbum->text()));
        if (cbAlbumArtistOn->isChecked()) r->SetAlbumArtist(Ss(dfsAlbumArtist->text()));
        if (cbDiscOn->isChecked()) r->SetDisc(dfnDisc->text().isEmpty() ? 0 : dfnDisc->text().toUShort());
        if (cbDiscTotalOn->isChecked()) r->SetDiscTotal(dfnDiscTotal->text().isEmpty() ? 0 : dfnDiscTotal->text().toUShort());
        if (cbTitleOn->isChecked()) r->SetTitle(Ss(dfsTitle->text()));
        // "0" and "" both mean no year: a year left empty changes nothing.
        if (cbYearOn->isChecked() && Ss(dfnYear->text()) != TagYear(r->GetYear())) r->SetYear(Ss(dfnYear->text()));
        if (cbTrackOn->isChecked()) r->SetTrack(dfnTrack->text().isEmpty() ? 0 : dfnTrack->text().toUShort());
        if (cbGenreOn->isChecked()) r->SetGenre(Ss(cbGenre->currentText()));
        if (cbPathOn->isChecked()) r->SetPath(Ss(dfsPath->text()));
        if (coverChosen_) r->SetCover(working_.GetCoverChoice(), working_.GetCoverFile());
        // Format and encoder text come from the same visit to the options dialog and are written
        // together so that they match.
        if (formatChosen_) {
            r->SetFormat(working_.GetFormat());
            r->SetEncoder(working_.GetEncoder());
        }
    }
}

// Gives the fields one font and colour pair and remembers both for the dialogs opened from here.
// Called again, it replaces the earlier look.
void TFormAudioFileInfo::ApplyFont(const TFont& font, const QColor& color) {
    font_ = font;
    color_ = color;
    for (QWidget* w : std::initializer_list<QWidget*>{dfsArtist, dfsAlbumArtist, dfsAlbum, dfsTitle, dfsName, dfnYear, dfnTrack, dfnDisc,
                                                    dfnDiscTotal, cbGenre, dfsPath}) {
        w->setFont(font.font);
        QPalette p = w->palette();
        // The Disabled group is left out, so a disabled field keeps its grey look. The placeholder
        // colour is the mean of each channel: green (0, 255, 0) on black gives (0, 127, 0).
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(g, QPalette::Base, color);
            p.setColor(g, QPalette::Text, font.color);
            p.setColor(g, QPalette::Button, color);
            p.setColor(g, QPalette::ButtonText, font.color);
            // "(differs between the tracks)" halfway between text and background.
            p.setColor(g, QPalette::PlaceholderText,
                       QColor((font.color.red() + color.red()) / 2, (font.color.green() + color.green()) / 2,
                              (font.color.blue() + color.blue()) / 2));
        }
        // palette() was copied into `p`, so nothing changes on the widget until it is set back.
        w->setPalette(p);
    }
}

// Only notes the decision and ends the modal loop; Edit reads ok_ once ShowModal returns and then
// writes the records.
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
        dialog.ShowNaming(false);
        // The list opens at the nearest folder that exists; the typed text stays.
        std::string start = Ss(dfsPath->text());
        while (!start.empty() && !DirectoryExists(start)) start = TFileInfo::FolderOf(start);
        // The search upwards ends at a folder that exists or at an empty text, and then this call
        // is skipped.
        if (!start.empty()) dialog.SetFolder(start);
        dialog.SetFolder(Ss(dfsPath->text()));
        dialog.SetFont(font_, color_);
        // filling_ is false here, so a changed path also ticks cbPathOn, as if the user had typed
        // it.
        if (dialog.Execute()) dfsPath->setText(Qs(dialog.GetFolder()));
    } catch (const Exception&) {
    }
}

// Opens the output options with the settings in working_ and keeps the chosen format there until
// OK. A second visit starts from the format chosen in the first, since that is read from working_
// too.
void TFormAudioFileInfo::pbLameOptionsClick() {
    try {
        TFormFhgOptions options(this, OptionsKey.empty() ? ProgramKey : OptionsKey);
        BE_CONFIG settings = BeConfigZero();
        working_.GetSettings(settings);
        options.ShowSettings(settings);
        // The format chosen for the track before, where it has one, not the output options'.
        if (const std::string own = working_.GetFormat(); !own.empty()) {
            const std::optional<TOutputFormat> other = ParseOutputFormatText(own);
            // A format text that cannot be parsed falls back to the format the options dialog
            // already has, with the kind set to MP3.
            TOutputFormat shown = other.value_or(options.OutputFormat());
            if (!other) shown.Kind = TOutputKind::Mp3;
            options.SetOutputFormat(shown);
        }
        options.ApplyFont(font_, color_);
        if (!options.Execute()) return;
        working_.SetFormat(options.OutFormatText());
        working_.SetEncoder(options.EncoderDescription());
        // Set only after the options dialog was confirmed, so cancelling it leaves the records'
        // formats alone.
        formatChosen_ = true;
    } catch (const Exception&) {
    }
}

}  // namespace vac
