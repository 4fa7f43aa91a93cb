/*
 * Shows an external batch as it runs. For each track the batch calls StartTrack, then AddOutput
 * per line of output, then EndTrack; FinishBatch comes once at the end. Two flags carry the state
 * between them: running_ turns a close into a stop, and finished_ opens up the whole output and
 * lets OnClosed fire. Until FinishBatch, OnStop belongs to whoever drives the batch; from then on
 * it closes the window.
 */
#include "app/ExtCmdProcess.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "external/ExtCommand.h"
#include "support/ui/VLButton.h"
#include "ui/Gauge.h"

namespace vac {

TFormExternalCommandProcress::TFormExternalCommandProcress(QWidget* owner, int runMode)
    : TFormProgress(owner, ApplicationHelpFile()), runMode_(runMode) {
    setObjectName(QStringLiteral("TFormExternalCommandProcress"));
    setWindowTitle(QStringLiteral("Executing Sub Encoder/Decoder"));

    lblCommand = Named(new QLabel(QStringLiteral("Command:"), Image1), "lblCommand");
    edCommand = Named(new QLineEdit(Image1), "edCommand");
    edCommand->setReadOnly(true);
    lblCommand->setBuddy(edCommand);
    lblLastLine = Named(new QLabel(Image1), "lblLastLine");
    lblLastLine->setTextFormat(Qt::PlainText);
    memOutput = Named(new QPlainTextEdit(Image1), "memOutput");
    memOutput->setReadOnly(true);
    memOutput->setMaximumBlockCount(MaxOutputLines);
    memOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    memOutput->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memOutput->setMinimumHeight(memOutput->fontMetrics().lineSpacing() * 10);
    memOutput->setAccessibleName(QStringLiteral("Program output"));
    lblStatus = Named(new QLabel(Image1), "lblStatus");
    lblStatus->setVisible(false);  // the summary at the end
    lblCommandFile = Named(new QLabel(Image1), "lblCommandFile");
    lblCommandFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblCommandFile->setTextFormat(Qt::PlainText);

    // Below the gauges and the track's name, above the times and Stop.
    if (auto* inner = qobject_cast<QVBoxLayout*>(Image1->layout())) {
        // Starts just before the base layout's last item and moves one place per widget, so the
        // six keep the order of the list.
        int at = inner->count() - 1;
        for (QWidget* w : std::initializer_list<QWidget*>{lblCommand, edCommand, lblLastLine, memOutput, lblStatus,
                                                          lblCommandFile})
            inner->insertWidget(at++, w);
    }
    // The time labels move on while a program runs without a word.
    clock_ = new QTimer(this);
    // Ticks once a second from StartTrack until FinishBatch.
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] {
        // Calls the base version by name, as the override here would set both gauges back to 0 at
        // each tick.
        if (isVisible()) TFormProgress::ShowProgress();
    });
    setMinimumWidth(640);
    UpdateOutputView();
    // Comes after UpdateOutputView, because hidden widgets don't count in the size hint.
    resize(sizeHint().expandedTo(QSize(640, 0)));
}

void TFormExternalCommandProcress::SetRunMode(int runMode) {
    runMode_ = runMode;
    UpdateOutputView();
}

void TFormExternalCommandProcress::UpdateOutputView() {
    // Everything shows once the batch is over, whatever the mode.
    memOutput->setVisible(finished_ || runMode_ == 2);
    lblLastLine->setVisible(!finished_ && runMode_ == 1);
    if (isVisible()) adjustSize();
}

void TFormExternalCommandProcress::ShowProgress() {
    for (TMMGauge* g : {ProgressAll, ProgressFile}) {
        g->SetRange(0, 100);
        g->SetProgress(0);
    }
    TFormProgress::ShowProgress();
}

void TFormExternalCommandProcress::SetCommandFile(const std::string& path) {
    lblCommandFile->setText(Qs("Command file: " + path));
}

void TFormExternalCommandProcress::StartTrack(std::size_t index, std::size_t count, const std::string& source,
                                              const std::string& commandLine) {
    running_ = true;
    clock_->start();
    // The index counts from 0 and the shown number from 1, so index 0 of 12 reads as track 1 of
    // 12.
    SetTrack(source, static_cast<int>(index + 1), static_cast<int>(count));
    SetFileProgress(0);
    edCommand->setText(Qs(commandLine));
    edCommand->setCursorPosition(0);
    lblLastLine->clear();
    memOutput->appendPlainText(QStringLiteral("> ") + Qs(commandLine));
}

void TFormExternalCommandProcress::AddOutput(const std::string& line, bool isError) {
    memOutput->appendPlainText(Qs(line));
    if (!line.empty()) {
        lblLastLine->setToolTip(Qs(line));
        // Cut to the window's width less 40 pixels, 600 of 640, but never below 200; the tooltip
        // holds the full line. An empty line leaves the last one standing.
        lblLastLine->setText(fontMetrics().elidedText(Qs(line), Qt::ElideRight, std::max(200, width() - 40)));
    }
    // A percentage in an error line doesn't move the gauge.
    if (!isError)
        if (const auto percent = PercentInLine(line)) SetFileProgress(*percent);
}

void TFormExternalCommandProcress::EndTrack(std::size_t index, std::size_t count, bool converted,
                                            const std::string& reason) {
    if (converted) SetFileProgress(100);
    // Whole-number division: index 2 of 8 gives 300 / 8 = 37. The test on count keeps it from
    // dividing by zero.
    if (count > 0) SetOverall(static_cast<int>((index + 1) * 100 / count));
    memOutput->appendPlainText(converted ? QStringLiteral("Converted.") : Qs("Not converted: " + reason));
    TFormProgress::ShowProgress();
}

void TFormExternalCommandProcress::FinishBatch(std::size_t converted, std::size_t count, bool stopped) {
    // Both flags change before UpdateOutputView reads finished_ and before a close can reach
    // closeEvent, which would otherwise still ignore it.
    running_ = false;
    finished_ = true;
    clock_->stop();
    QString text = QStringLiteral("%1 of %2 tracks converted").arg(converted).arg(count);
    if (stopped) text = QStringLiteral("Stopped: ") + text;
    lblStatus->setText(text);
    lblStatus->setVisible(true);
    lblRemaining->clear();
    pbStop->setText(QStringLiteral("Close"));
    pbStop->SetHint(QStringLiteral("Close this window"));
    OnStop = [this] { Close(); };
    UpdateOutputView();
}

void TFormExternalCommandProcress::closeEvent(QCloseEvent* event) {
    // Closing while a program runs means Stop; the window stays for the end.
    if (running_) {
        event->ignore();
        // OnStop here is still the batch's own handler, as FinishBatch replaces it only after
        // running_ is false.
        if (OnStop) OnStop();
        return;
    }
    TFormProgress::closeEvent(event);
    // A window closed before the batch has finished doesn't report, so its listener hears of the
    // end of a whole batch only.
    if (event->isAccepted() && finished_ && OnClosed) OnClosed();
}

}  // namespace vac
