#pragma once
// The progress window of a batch: two gauges (all tracks, this track), the
// current track, the time elapsed and an estimate of the time left, and a
// Stop button. A batch of several tracks at once shows one row per running
// track (its name and its gauge) in place of the file gauge. It is not
// modal; closing it only hides it.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QGridLayout;
class QLabel;
class QScrollArea;

namespace vac {

class TMMGauge;
class TVLButton;

class TFormProgress : public TFormHHCtrl {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    TFormProgress(QWidget* owner, const std::string& helpFile);

    void GetHelpTopic(int helpContext, std::string& topic) override;
    virtual int GetOverall() const;
    virtual void SetOverall(int value);
    virtual int GetFileProgress() const;
    virtual void SetFileProgress(int value);
    // Both gauges: background := color, bar := the font's colour.
    virtual void SetColors(const TFont& font, const QColor& color);
    // Shows the window (without taking the focus) and its gauges.
    virtual void ShowProgress();

    // Starts the clock of a batch of `trackCount` tracks. Without it the clock
    // starts at the first ShowProgress while the window is hidden.
    void BeginBatch(int trackCount);
    // The track now being converted: `index` counts from 1.
    void SetTrack(const std::string& fileName, int index, int count);

    // A batch that runs up to `atOnce` tracks side by side: one row per
    // running track, and the close box stops the batch until EndBatch.
    void BeginBatch(int trackCount, int atOnce);
    struct TRunningTrack {
        TRunningTrack(std::string file, int done, std::string shown = {})
            : fileName(std::move(file)), percent(done), name(std::move(shown)) {}
        std::string fileName;
        int percent = 0;
        std::string name;  // what the row says (the path is its tooltip); empty: the file's name
    };
    // The rows, in this order.
    void SetRunningTracks(const std::vector<TRunningTrack>& tracks);
    // "k of n done, m running".
    void SetBatchCounts(int done, int total, int running);
    // The overall gauge from the audio done: it never goes back, and shows
    // 100 only once `ended`; the time left follows the audio rate.
    void SetBatchProgress(double done, double total, bool ended);
    // The batch is over: the window hides and the file gauge comes back.
    void EndBatch();
    bool ShowsRows() const { return rowsMode_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }

    // What the Stop button does; the main window sets it.
    std::function<void()> OnStop;

    // "m:ss", or "h:mm:ss" from an hour on.
    static std::string FormatDuration(std::chrono::seconds d);
    // The time left when `percent` of the work took `elapsed`; nothing while
    // there is too little to go by.
    static std::optional<std::chrono::seconds> EstimateTimeLeft(std::chrono::milliseconds elapsed, double percent);

    QWidget* Image1;
    QLabel* Label1;
    QLabel* Label2;
    TMMGauge* ProgressAll;
    TMMGauge* ProgressFile;
    QLabel* lblFile;
    QLabel* lblTrack = nullptr;
    QLabel* lblElapsed = nullptr;
    QLabel* lblRemaining = nullptr;
    TVLButton* pbStop;
    QScrollArea* sbRunning;  // the rows of the running tracks
    QWidget* pnRunning;

protected:
    // The clock; tests turn it.
    virtual Clock::time_point Now() const { return Clock::now(); }
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        QLabel* name;
        TMMGauge* gauge;
        std::string path;  // what the row shows
        std::string text;
    };
    void UpdateTimes();
    void FitLabels();
    void ShowRows(bool on);
    Row& RowAt(std::size_t i);

    std::optional<Clock::time_point> started_;
    QGridLayout* rowsLayout_;
    std::vector<Row> rows_;
    QColor barColor_{0, 255, 0};
    QColor backColor_{0, 0, 0};
    QFont rowFont_;
    bool rowsMode_ = false;
    bool batchRunning_ = false;
    std::optional<std::array<int, 3>> shownCounts_;  // done, total, running, as lblTrack shows them
    std::optional<double> percentDone_;  // finer than the gauge, for the estimate
    // The clock's reading the times were last shown for: a start and a whole second.
    std::optional<std::pair<std::optional<Clock::time_point>, long long>> timesShownFor_;
};

}  // namespace vac
