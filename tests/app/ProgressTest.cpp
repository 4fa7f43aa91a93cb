// The progress window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "UiTestUtil.h"
#include "app/Progress.h"
#include "support/ui/VLButton.h"
#include "ui/Gauge.h"
#include "ui/Form.h"

namespace vac {
namespace {

using namespace std::chrono_literals;

class ClockedProgress : public TFormProgress {
public:
    ClockedProgress() : TFormProgress(nullptr, "") {}
    Clock::time_point now = Clock::time_point(1000s);

protected:
    Clock::time_point Now() const override { return now; }
};

// The colour in the middle row of a gauge at `fraction` of its width.
QColor GaugeColourAt(TMMGauge* g, double fraction) {
    const QImage image = g->grab().toImage();
    return image.pixelColor(static_cast<int>(1 + fraction * (image.width() - 2)), image.height() / 2);
}

TEST(ProgressTest, GaugesShowAndReadBackTheirValues) {
    TFormProgress form(nullptr, "");
    TFont font;
    font.color = QColor(0, 255, 0);
    form.SetColors(font, Qt::black);
    form.SetOverall(50);
    form.SetFileProgress(25);
    form.ShowProgress();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.GetOverall(), 50);
    EXPECT_EQ(form.GetFileProgress(), 25);
    EXPECT_EQ(GaugeColourAt(form.ProgressAll, 0.45), QColor(0, 255, 0));
    EXPECT_EQ(GaugeColourAt(form.ProgressAll, 0.55), QColor(Qt::black));
    EXPECT_EQ(GaugeColourAt(form.ProgressFile, 0.20), QColor(0, 255, 0));
    EXPECT_EQ(GaugeColourAt(form.ProgressFile, 0.30), QColor(Qt::black));
    EXPECT_EQ(form.ProgressAll->TextColor(), 0xFFFFFFFFu);
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Progress..."));
    for (QWidget* w : std::initializer_list<QWidget*>{form.Image1, form.Label1, form.Label2, form.ProgressAll, form.ProgressFile})
        EXPECT_TRUE(w->isVisible());
    form.Close();
    EXPECT_FALSE(form.isVisible());
}

TEST(ProgressTest, StopButtonCallsTheMainWindowsStop) {
    TFormProgress form(nullptr, "");
    test::Click(form.pbStop);  // nothing set: nothing happens
    int stops = 0;
    form.OnStop = [&] { ++stops; };
    test::Click(form.pbStop);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(form.pbStop->Hint(), QStringLiteral("Stop the encoding"));
}

TEST(ProgressTest, TrackElapsedAndTimeLeft) {
    ClockedProgress form;
    form.BeginBatch(5);
    form.SetTrack("/music/in/02 second song.wav", 2, 5);
    form.now += 30s;
    form.SetOverall(25);
    form.ShowProgress();
    EXPECT_EQ(form.lblTrack->text(), QStringLiteral("Track 2 of 5"));
    EXPECT_EQ(form.lblFile->text(), QStringLiteral("02 second song.wav"));
    EXPECT_EQ(form.lblElapsed->text(), QStringLiteral("Elapsed 0:30"));
    EXPECT_EQ(form.lblRemaining->text(), QStringLiteral("Time left about 1:30"));
    // Closing ends the batch; the next showing starts the clock anew.
    form.Close();
    form.now += 100s;
    form.SetOverall(0);
    form.ShowProgress();
    EXPECT_EQ(form.lblElapsed->text(), QStringLiteral("Elapsed 0:00"));
    EXPECT_EQ(form.lblRemaining->text(), QStringLiteral("Time left: estimating"));
    form.Close();
}

TEST(ProgressTest, SeveralTracksShowOneRowEachAndTheCloseBoxStops) {
    TFormProgress form(nullptr, "");
    TFont font;
    font.color = QColor(255, 255, 0);
    form.SetColors(font, QColor(0, 0, 128));
    int stops = 0;
    form.OnStop = [&] { ++stops; };
    form.BeginBatch(40, 16);
    std::vector<TFormProgress::TRunningTrack> rows;
    for (int i = 0; i < 16; ++i)
        rows.push_back({"/music/album/" + std::to_string(i + 1) + " - a song with a title long enough to be cut.flac", 6 * i});
    form.SetRunningTracks(rows);
    form.SetBatchCounts(3, 40, 16);
    form.ShowProgress();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.ProgressFile->isVisible());  // the rows take its place
    EXPECT_EQ(form.lblTrack->text(), QStringLiteral("3 of 40 done, 16 running"));
    // Sixteen rows stay within the screen, each name whole in its height and cut in the middle.
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_LE(form.frameGeometry().height(), screen.height());
    for (int i = 0; i < 16; ++i) {
        auto* name = form.findChild<QLabel*>(QStringLiteral("lblRunning%1").arg(i));
        auto* gauge = form.findChild<TMMGauge*>(QStringLiteral("ProgressRunning%1").arg(i));
        ASSERT_TRUE(name && gauge) << i;
        EXPECT_TRUE(name->isVisible());
        EXPECT_GE(name->height(), name->fontMetrics().height()) << i;
        EXPECT_TRUE(name->text().contains(QChar(0x2026))) << Ss(name->text());
        EXPECT_TRUE(name->text().endsWith(QStringLiteral(".flac"))) << Ss(name->text());
        EXPECT_EQ(name->toolTip(), Qs(rows[i].fileName));
        EXPECT_EQ(gauge->Progress(), 6 * i);
        EXPECT_EQ(gauge->BarColor(), QColor(255, 255, 0));
        EXPECT_EQ(gauge->BackColor(), QColor(0, 0, 128));
    }
    // Fewer tracks: the rows below go blank, the window keeps its size.
    const QSize size = form.size();
    form.SetRunningTracks({rows[0], rows[1]});
    EXPECT_FALSE(form.findChild<QLabel*>("lblRunning2")->isVisible());
    EXPECT_EQ(form.size(), size);

    form.close();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(form.isVisible());
    form.EndBatch();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(stops, 1);
    // The single-track look comes back, and closing just closes.
    form.ShowProgress();
    EXPECT_TRUE(form.ProgressFile->isVisible());
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(stops, 1);
}

TEST(ProgressTest, TheOverallGaugeOfABatchNeverGoesBackAndIsFullOnlyAtTheEnd) {
    ClockedProgress form;
    form.BeginBatch(4, 2);
    const struct {
        double done, total;
        bool ended;
        int shown;
    } steps[] = {
        {0, 100, false, 0},     {30.4, 100, false, 30}, {30.6, 100, false, 31},
        {20, 100, false, 31},   // a length that turned out shorter
        {99.7, 100, false, 99}, {100, 100, false, 99},  // all audio delivered, the last track still finishing
        {100, 100, true, 100},
    };
    for (const auto& s : steps) {
        form.SetBatchProgress(s.done, s.total, s.ended);
        EXPECT_EQ(form.GetOverall(), s.shown) << s.done;
    }
    // The next batch starts from nothing.
    form.EndBatch();
    form.BeginBatch(2, 2);
    EXPECT_EQ(form.GetOverall(), 0);
    // The time left follows the audio rate, finer than the gauge.
    form.now += 10s;
    form.SetBatchProgress(40, 100, false);
    EXPECT_EQ(form.lblRemaining->text(), QStringLiteral("Time left about 0:15"));
    form.EndBatch();
}

// The times change every second: their labels hold every text whole and do
// not move while only digits change, and the estimate is redone once a second.
TEST(ProgressTest, TheTimesStayPutAndWhole) {
    ClockedProgress form;
    form.BeginBatch(4, 2);
    form.ShowProgress();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.now += 1s;
    form.SetBatchProgress(5, 100, false);
    QApplication::processEvents();
    const QRect elapsed = form.lblElapsed->geometry(), left = form.lblRemaining->geometry();
    const auto whole = [](const QLabel* l) { return l->width() >= l->fontMetrics().horizontalAdvance(l->text()); };
    for (int second = 2; second <= 9; ++second) {
        form.now += 1s;
        form.SetBatchProgress(5.0 * second, 100, false);
        QApplication::processEvents();
        EXPECT_EQ(form.lblElapsed->geometry(), elapsed) << second;
        EXPECT_EQ(form.lblRemaining->geometry(), left) << second;
        EXPECT_TRUE(whole(form.lblElapsed) && whole(form.lblRemaining)) << second;
    }
    EXPECT_EQ(form.lblRemaining->text(), QStringLiteral("Time left about 0:11"));
    // Within the same second a new rate changes nothing; the next second shows it.
    form.now += 400ms;
    form.SetBatchProgress(60, 100, false);
    EXPECT_EQ(form.lblRemaining->text(), QStringLiteral("Time left about 0:11"));
    form.now += 600ms;
    form.SetBatchProgress(60, 100, false);
    EXPECT_EQ(form.lblRemaining->text(), QStringLiteral("Time left about 0:07"));
    // A longer text takes the room it needs, still whole.
    form.now += 3600s;
    form.SetBatchProgress(96, 100, false);
    QApplication::processEvents();
    EXPECT_EQ(form.lblElapsed->text(), QStringLiteral("Elapsed 1:00:10"));
    EXPECT_TRUE(whole(form.lblElapsed) && whole(form.lblRemaining));
    form.EndBatch();
}

TEST(ProgressTest, DurationsAndEstimates) {
    EXPECT_EQ(TFormProgress::FormatDuration(0s), "0:00");
    EXPECT_EQ(TFormProgress::FormatDuration(75s), "1:15");
    EXPECT_EQ(TFormProgress::FormatDuration(3725s), "1:02:05");
    EXPECT_EQ(TFormProgress::EstimateTimeLeft(10s, 0), std::nullopt);
    EXPECT_EQ(TFormProgress::EstimateTimeLeft(500ms, 50), std::nullopt);  // too early to tell
    EXPECT_EQ(TFormProgress::EstimateTimeLeft(10s, 50), 10s);
    EXPECT_EQ(TFormProgress::EstimateTimeLeft(10s, 100), 0s);
    EXPECT_EQ(TFormProgress::EstimateTimeLeft(10s, 3), 324s);  // rounded up
}

}  // namespace
}  // namespace vac
