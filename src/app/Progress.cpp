#include "app/Progress.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>

#include "app/vlhhctrl.h"
#include "support/ui/VLButton.h"
#include "ui/Gauge.h"

namespace vac {

namespace {

constexpr int kHelpContext = 6000;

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
    pbStop->SetPicture(style()->standardIcon(QStyle::SP_MediaStop));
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
    auto* inner = new QVBoxLayout(Image1);
    inner->addLayout(gauges);
    inner->addWidget(lblFile);
    inner->addLayout(bottom);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Image1);

    connect(pbStop, &TVLButton::clicked, this, [this] {
        if (OnStop) OnStop();
    });
    SetTrack({}, 0, 0);
    UpdateTimes();
    resize(sizeHint().expandedTo(QSize(440, 115)));
}

void TFormProgress::GetHelpTopic(int, std::string& topic) { topic = help::kProgress; }

int TFormProgress::GetOverall() const { return ProgressAll->Progress(); }
void TFormProgress::SetOverall(int value) { ProgressAll->SetProgress(value); }
int TFormProgress::GetFileProgress() const { return ProgressFile->Progress(); }
void TFormProgress::SetFileProgress(int value) { ProgressFile->SetProgress(value); }

void TFormProgress::SetColors(const TFont& font, const QColor& color) {
    for (TMMGauge* g : {ProgressAll, ProgressFile}) {
        g->SetBackColor(color);
        g->SetBarColor(font.color);
        g->SetTextColor(0xFFFFFFFFu);
    }
}

void TFormProgress::ShowProgress() {
    if (!started_) started_ = Now();
    for (QWidget* w : std::initializer_list<QWidget*>{Image1, Label1, Label2, ProgressAll, ProgressFile}) w->setVisible(true);
    UpdateTimes();
    // Polled ten times a second: show once, never steal the focus.
    if (!isVisible()) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
    }
}

void TFormProgress::BeginBatch(int trackCount) {
    started_ = Now();
    SetTrack({}, 0, trackCount);
    UpdateTimes();
}

void TFormProgress::SetTrack(const std::string& fileName, int index, int count) {
    const QString path = Qs(fileName);
    const QString name = QFileInfo(path).fileName();
    lblFile->setToolTip(path);
    lblFile->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, 420));
    lblTrack->setText(count > 0 && index > 0 ? QStringLiteral("Track %1 of %2").arg(index).arg(count) : QString());
}

std::string TFormProgress::FormatDuration(std::chrono::seconds d) {
    const long long s = std::max<long long>(0, d.count());
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::optional<std::chrono::seconds> TFormProgress::EstimateTimeLeft(std::chrono::milliseconds elapsed, int percent) {
    if (percent <= 0 || elapsed < std::chrono::seconds(1)) return std::nullopt;
    if (percent >= 100) return std::chrono::seconds(0);
    const long long leftMs = elapsed.count() * (100 - percent) / percent;
    return std::chrono::seconds((leftMs + 999) / 1000);
}

void TFormProgress::UpdateTimes() {
    using namespace std::chrono;
    const milliseconds elapsed = started_ ? duration_cast<milliseconds>(Now() - *started_) : milliseconds(0);
    lblElapsed->setText(Qs("Elapsed " + FormatDuration(duration_cast<seconds>(elapsed))));
    const auto left = started_ ? EstimateTimeLeft(elapsed, GetOverall()) : std::nullopt;
    lblRemaining->setText(left ? Qs("Time left about " + FormatDuration(*left)) : QStringLiteral("Time left: estimating"));
}

void TFormProgress::closeEvent(QCloseEvent* event) {
    TFormHHCtrl::closeEvent(event);
    started_.reset();
}

}  // namespace vac
