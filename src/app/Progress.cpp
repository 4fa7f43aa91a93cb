/*
 * Shows how a conversion is getting on, turning pushed-in numbers into gauges, counts and times. A
 * batch begins with one of the two BeginBatch calls, which set the clock in started_; the caller
 * then pushes state through the setters, and EndBatch ends the mode with one row per track.
 * Because updates arrive many times a second, the code remembers what it last showed
 * (shownCounts_, timesShownFor_, the path and text of a Row) and skips text work when nothing
 * changed. Whoever writes a label by another route must reset that memory, as SetTrack and
 * SetColors do. The time left comes from percentDone_ when it is set and from the overall gauge
 * otherwise.
 */
#include "app/Progress.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/vlhhctrl.h"
#include "support/ui/VLButton.h"
#include "ui/Glyphs.h"
#include "ui/Gauge.h"

namespace vac {

namespace {

constexpr int kHelpContext = 6000;
// The rows area takes at most this share of the screen's height, then scrolls.
constexpr double kRowsShareOfScreen = 0.6;
// In pixels. It is the name column's minimum, each name label's fixed width and the width names
// are cut to, so a cut name just fits its label.
constexpr int kNameWidth = 240;
// The digit-free shape a steady label was last measured for.
constexpr const char* kShapeProperty = "vacShape";

// Texts that change every second keep their label's size while only their
// digits change: neighbours do not move and the window is not laid out anew.
void SetSteadyText(QLabel* label, const QString& text) {
    // "Elapsed 0:59" and "Elapsed 1:00" both become "Elapsed 0:00" and share one size; going from
    // 9:59 to 10:00 adds a digit, so the label is measured again.
    QString shape = text;
    for (QChar& c : shape)
        if (c.isDigit()) c = u'0';
    // A label measured for no shape yet (or anew) holds no property at all.
    if (label->property(kShapeProperty) != QVariant(shape)) {
        label->setProperty(kShapeProperty, shape);
        const QFontMetrics fm(label->font());
        int width = 0;
        // Digits may differ in width in a proportional font, so the shape is measured once with
        // each digit in all its places and the widest result counts.
        for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
            QString widest = shape;
            for (QChar& c : widest)
                if (c == u'0') c = QChar(digit);
            width = std::max(width, fm.horizontalAdvance(widest));
        }
        label->setFixedSize(width + 2, fm.height());
        // Painted whole each second: its parents need not paint behind it.
        label->setAutoFillBackground(true);
    }
    label->setText(text);
}

}  // namespace

TFormProgress::TFormProgress(QWidget* owner, const std::string& helpFile) : TFormHHCtrl(owner) {
    setObjectName(QStringLiteral("TFormProgress"));
    setWindowTitle(QStringLiteral("Progress..."));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpFile(helpFile);
    SetHelpContext(this, kHelpContext);

    Image1 = Named(new QWidget(this), "Image1");
    Label1 = BoldLabel(Image1, "Label1", QStringLiteral("Over all progress......"));
    Label2 = BoldLabel(Image1, "Label2", QStringLiteral("File progress.........."));
    ProgressAll = Named(new TMMGauge(Image1), "ProgressAll");
    ProgressFile = Named(new TMMGauge(Image1), "ProgressFile");
    ProgressAll->setAccessibleName(QStringLiteral("Overall progress"));
    ProgressFile->setAccessibleName(QStringLiteral("File progress"));
    lblFile = Named(new QLabel(Image1), "lblFile");
    lblTrack = Named(new QLabel(Image1), "lblTrack");
    lblElapsed = Named(new QLabel(Image1), "lblElapsed");
    lblRemaining = Named(new QLabel(Image1), "lblRemaining");
    pbStop = Named(new TVLButton(Image1), "pbStop");
    pbStop->setText(QStringLiteral("Stop"));
    pbStop->SetPicture(StandardGlyph(QStyle::SP_MediaStop, pbStop));
    pbStop->SetHint(QStringLiteral("Stop the encoding"));
    pbStop->setMinimumWidth(92);

    auto* gauges = new QGridLayout;
    gauges->addWidget(Label1, 0, 0);
    gauges->addWidget(ProgressAll, 0, 1);
    gauges->addWidget(Label2, 1, 0);
    gauges->addWidget(ProgressFile, 1, 1);
    gauges->setColumnStretch(1, 1);
    gauges->setVerticalSpacing(12);
    ProgressAll->setMinimumWidth(297);
    ProgressFile->setMinimumWidth(297);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblTrack);
    bottom->addSpacing(12);
    bottom->addWidget(lblElapsed);
    bottom->addSpacing(12);
    bottom->addWidget(lblRemaining);
    bottom->addStretch();
    bottom->addWidget(pbStop);
    sbRunning = Named(new QScrollArea(Image1), "sbRunning");
    pnRunning = Named(new QWidget(sbRunning), "pnRunning");
    rowsLayout_ = new QGridLayout(pnRunning);
    rowsLayout_->setContentsMargins(4, 4, 4, 4);
    rowsLayout_->setColumnStretch(1, 1);
    rowsLayout_->setColumnMinimumWidth(0, kNameWidth);
    rowsLayout_->setAlignment(Qt::AlignTop);
    sbRunning->setWidget(pnRunning);
    sbRunning->setWidgetResizable(true);
    sbRunning->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbRunning->setFrameShape(QFrame::StyledPanel);
    sbRunning->setAccessibleName(QStringLiteral("Running tracks"));
    sbRunning->setVisible(false);
    auto* inner = new QVBoxLayout(Image1);
    inner->addLayout(gauges);
    inner->addWidget(sbRunning);
    inner->addWidget(lblFile);
    inner->addLayout(bottom);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Image1);

    connect(pbStop, &TVLButton::clicked, this, [this] {
        if (OnStop) OnStop();
    });
    // RowAt gives this font to new rows, so it needs a value even if SetColors is never called.
    rowFont_ = font();
    // This and UpdateTimes give the three steady labels their first text and fixed size, which the
    // size hint below then takes in.
    SetTrack({}, 0, 0);
    UpdateTimes();
    resize(sizeHint().expandedTo(QSize(440, 115)));
}

void TFormProgress::FitLabels() {
    // In a new font every steady text is measured again.
    for (QLabel* label : {lblTrack, lblElapsed, lblRemaining}) {
        // An invalid QVariant removes the property, so SetSteadyText finds no matching shape and
        // measures even though the text is the same.
        label->setProperty(kShapeProperty, QVariant());
        SetSteadyText(label, label->text());
    }
}

void TFormProgress::changeEvent(QEvent* event) {
    TFormHHCtrl::changeEvent(event);
    const bool font = event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange;
    // lblRemaining is the last of the three steady labels to be created and starts as null, so
    // once it is set FitLabels can use them all. A font event during construction is passed over.
    if (font && lblRemaining) FitLabels();
}

void TFormProgress::GetHelpTopic(int, std::string& topic) { topic = help::kProgress; }

int TFormProgress::GetOverall() const { return ProgressAll->Progress(); }
void TFormProgress::SetOverall(int value) { ProgressAll->SetProgress(value); }
int TFormProgress::GetFileProgress() const { return ProgressFile->Progress(); }
void TFormProgress::SetFileProgress(int value) { ProgressFile->SetProgress(value); }

void TFormProgress::SetColors(const TFont& font, const QColor& color) {
    // Kept for rows that RowAt makes later; the rows that exist already are recoloured below.
    barColor_ = font.color;
    backColor_ = color;
    // The names take the list's family and style; size and colour stay readable on this window.
    rowFont_ = this->font();
    rowFont_.setFamily(font.font.family());
    rowFont_.setBold(font.font.bold());
    rowFont_.setItalic(font.font.italic());
    std::vector<TMMGauge*> gauges{ProgressAll, ProgressFile};
    for (Row& r : rows_) {
        gauges.push_back(r.gauge);
        r.name->setFont(rowFont_);
        r.path.clear();  // its name is cut anew in this font
    }
    for (TMMGauge* g : gauges) {
        g->SetBackColor(color);
        g->SetBarColor(font.color);
        g->SetTextColor(0xFFFFFFFFu);
    }
}

void TFormProgress::ShowProgress() {
    // A clock already started by BeginBatch is kept. After a close has cleared started_, the next
    // call here starts again from zero.
    if (!started_) started_ = Now();
    for (QWidget* w : std::initializer_list<QWidget*>{Image1, Label1, ProgressAll}) w->setVisible(true);
    ShowRows(rowsMode_);
    UpdateTimes();
    // Polled ten times a second: show once, never steal the focus.
    if (!isVisible()) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
    }
}

void TFormProgress::BeginBatch(int trackCount) {
    started_ = Now();
    // Index 0 leaves the track label blank until a first track is named.
    SetTrack({}, 0, trackCount);
    UpdateTimes();
}

void TFormProgress::SetTrack(const std::string& fileName, int index, int count) {
    const QString path = Qs(fileName);
    const QString name = QFileInfo(path).fileName();
    lblFile->setToolTip(path);
    lblFile->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, 420));
    // SetBatchCounts writes to the same label. Without this reset, counts equal to the last ones
    // shown would return early there and leave this track text standing.
    shownCounts_.reset();
    SetSteadyText(lblTrack, count > 0 && index > 0 ? QStringLiteral("Track %1 of %2").arg(index).arg(count) : QString());
}

std::string TFormProgress::FormatDuration(std::chrono::seconds d) {
    // A negative duration shows as 0:00. 75 seconds give 1:15, 3599 give 59:59 and 3725 give
    // 1:02:05.
    const long long s = std::max<long long>(0, d.count());
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::optional<std::chrono::seconds> TFormProgress::EstimateTimeLeft(std::chrono::milliseconds elapsed, double percent) {
    // Written as a negated test so that a NaN percent is turned away too, along with zero and
    // negative ones.
    if (!(percent > 0) || elapsed < std::chrono::seconds(1)) return std::nullopt;
    if (percent >= 100) return std::chrono::seconds(0);
    // Assumes the rest goes at the pace so far: 30 s for 25 percent gives 30000 * 75 / 25 = 90000
    // ms, so 90 s are left.
    const double leftMs = static_cast<double>(elapsed.count()) * (100 - percent) / percent;
    // Rounds up to whole seconds; the tiny subtraction keeps floating-point noise just above 90
    // from becoming 91.
    return std::chrono::seconds(static_cast<long long>(std::ceil(leftMs / 1000 - 1e-9)));
}

void TFormProgress::BeginBatch(int trackCount, int atOnce) {
    BeginBatch(trackCount);
    rowsMode_ = true;
    batchRunning_ = true;
    percentDone_ = 0.0;
    // Set directly, since SetBatchProgress never lowers the gauge and would stay at the value the
    // last batch reached.
    ProgressAll->SetProgress(0);
    // Eight at once with three tracks makes three rows. At least one row is made even for an empty
    // batch, because the height below is taken from row 0.
    const int shown = std::max(1, std::min(atOnce, trackCount));
    for (int i = 0; i < shown; ++i) RowAt(static_cast<std::size_t>(i));
    // Hides all rows, including extra ones kept from an earlier, wider batch.
    SetRunningTracks({});
    // Room for every row that can run at once, as far as the screen allows; more scroll.
    const QMargins m = rowsLayout_->contentsMargins();
    const int rowHeight = std::max(RowAt(0).name->sizeHint().height(), RowAt(0).gauge->sizeHint().height());
    // With rows 20 high and a spacing of 6, three rows need 4 + 4 + 3 * 20 + 2 * 6 = 80, plus the
    // frame at top and bottom.
    int rowsHeight = m.top() + m.bottom() + shown * rowHeight + (shown - 1) * rowsLayout_->verticalSpacing() +
                     2 * sbRunning->frameWidth();
    if (const QScreen* sc = screen()) rowsHeight = std::min(rowsHeight, static_cast<int>(sc->availableGeometry().height() * kRowsShareOfScreen));
    sbRunning->setFixedHeight(rowsHeight);
    SetBatchCounts(0, trackCount, 0);
    ShowRows(true);
    adjustSize();
}

// Makes rows up to and including `i` on demand. Rows are never removed, only hidden, so their
// number is the most ever needed. The reference lasts only until a later call adds a row, as the
// vector may then move its elements.
TFormProgress::Row& TFormProgress::RowAt(std::size_t i) {
    while (rows_.size() <= i) {
        // The new row's index in rows_ is also its grid row and the number in its object names;
        // the three must stay in step.
        const int n = static_cast<int>(rows_.size());
        Row r{Named(new QLabel(pnRunning), ("lblRunning" + std::to_string(n)).c_str()),
              Named(new TMMGauge(pnRunning), ("ProgressRunning" + std::to_string(n)).c_str()), {}, {}};
        r.name->setFont(rowFont_);
        r.name->setFixedWidth(kNameWidth);
        // A file name that looks like markup is shown letter for letter.
        r.name->setTextFormat(Qt::PlainText);
        r.gauge->SetBackColor(backColor_);
        r.gauge->SetBarColor(barColor_);
        r.gauge->SetTextColor(0xFFFFFFFFu);
        rowsLayout_->addWidget(r.name, n, 0);
        rowsLayout_->addWidget(r.gauge, n, 1, Qt::AlignVCenter);
        rows_.push_back(r);
    }
    return rows_[i];
}

void TFormProgress::SetRunningTracks(const std::vector<TRunningTrack>& tracks) {
    // Runs over the longer of the two lists: surplus tracks get new rows from RowAt, and surplus
    // rows are hidden.
    for (std::size_t i = 0; i < std::max(tracks.size(), rows_.size()); ++i) {
        Row& r = RowAt(i);
        const bool used = i < tracks.size();
        // Polled ten times a second: a row's texts are made only when its track changes.
        if (used && (tracks[i].fileName != r.path || tracks[i].name != r.text)) {
            r.path = tracks[i].fileName;
            r.text = tracks[i].name;
            const QString path = Qs(r.path);
            const QString name = r.text.empty() ? QFileInfo(path).fileName() : Qs(r.text);
            r.name->setText(r.name->fontMetrics().elidedText(name, Qt::ElideMiddle, kNameWidth));
            r.name->setToolTip(path);
            r.gauge->setAccessibleName(name);
        }
        if (used) r.gauge->SetProgress(tracks[i].percent);
        // An idle row keeps its place, so the window does not jump as tracks come and go.
        r.name->setVisible(used);
        r.gauge->setVisible(used);
    }
}

void TFormProgress::SetBatchCounts(int done, int total, int running) {
    // Polled ten times a second; the counts change only as tracks start and end.
    if (shownCounts_ == std::array<int, 3>{done, total, running}) return;
    shownCounts_ = std::array<int, 3>{done, total, running};
    SetSteadyText(lblTrack, QStringLiteral("%1 of %2 done, %3 running").arg(done).arg(total).arg(running));
}

void TFormProgress::SetBatchProgress(double done, double total, bool ended) {
    // A total of zero or less counts as 0 percent until `ended`, which avoids a division by zero.
    const double percent = ended ? 100.0 : total > 0 ? std::clamp(done * 100.0 / total, 0.0, 100.0) : 0.0;
    // Full only at the end; never back, whatever a track's length turned out to be.
    const int shown = ended ? 100 : std::min(99, static_cast<int>(std::nearbyint(percent)));
    ProgressAll->SetProgress(std::max(shown, ProgressAll->Progress()));
    // Keeps the fraction the gauge loses: at 0.4 percent the gauge shows 0, which allows no
    // estimate, while 0.4 percent after 120 s gives 29880 s, or 8:18:00. It must be set before
    // UpdateTimes reads it.
    percentDone_ = std::max(percent, percentDone_.value_or(0.0));
    UpdateTimes();
}

void TFormProgress::EndBatch() {
    // Cleared before Close: while it is set, closeEvent refuses to close and calls OnStop instead.
    batchRunning_ = false;
    rowsMode_ = false;
    // With no value here, UpdateTimes goes back to the overall gauge for its estimate.
    percentDone_.reset();
    SetRunningTracks({});
    ShowRows(false);
    Close();
    adjustSize();
}

// Swaps the rows area with the file gauge, its caption and the file name; the overall gauge stays
// in both modes.
void TFormProgress::ShowRows(bool on) {
    sbRunning->setVisible(on);
    Label2->setVisible(!on);
    ProgressFile->setVisible(!on);
    lblFile->setVisible(!on);
}

void TFormProgress::UpdateTimes() {
    using namespace std::chrono;
    const milliseconds elapsed = started_ ? duration_cast<milliseconds>(Now() - *started_) : milliseconds(0);
    // Once a second: both show whole seconds, and an estimate redone every poll only flickers.
    const seconds whole = duration_cast<seconds>(elapsed);
    // The start is part of the key, so a new batch refreshes the labels even when it begins on the
    // same whole second that was last shown.
    const auto shownFor = std::make_pair(started_, static_cast<long long>(whole.count()));
    if (timesShownFor_ == shownFor) return;
    timesShownFor_ = shownFor;
    SetSteadyText(lblElapsed, Qs("Elapsed " + FormatDuration(whole)));
    // Takes the elapsed time in milliseconds, not the whole seconds shown, so the estimate does
    // not lose up to a second of work.
    const auto left = started_ ? EstimateTimeLeft(elapsed, percentDone_.value_or(GetOverall())) : std::nullopt;
    SetSteadyText(lblRemaining, left ? Qs("Time left about " + FormatDuration(*left)) : QStringLiteral("Time left: estimating"));
}

void TFormProgress::closeEvent(QCloseEvent* event) {
    // The close box of a running batch is Stop; the batch's end closes the window.
    if (batchRunning_ && OnStop) {
        event->ignore();
        OnStop();
        return;
    }
    TFormHHCtrl::closeEvent(event);
    // The next ShowProgress then starts a fresh clock. A refused close returns above and leaves
    // the running clock alone.
    started_.reset();
}

}  // namespace vac
