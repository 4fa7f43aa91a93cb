// The progress window.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTest>

#include "UiTestUtil.h"
#include "app/Progress.h"
#include "support/ui/VLButton.h"
#include "ui/Gauge.h"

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
