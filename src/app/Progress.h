#pragma once
// The progress window of a batch: two gauges (all tracks, this track), the
// current track, the time elapsed and an estimate of the time left, and a
// Stop button. It is not modal; closing it only hides it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QLabel;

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

    // What the Stop button does; the main window sets it.
    std::function<void()> OnStop;

    // "m:ss", or "h:mm:ss" from an hour on.
    static std::string FormatDuration(std::chrono::seconds d);
    // The time left when `percent` of the work took `elapsed`; nothing while
    // there is too little to go by.
    static std::optional<std::chrono::seconds> EstimateTimeLeft(std::chrono::milliseconds elapsed, int percent);

    QWidget* Image1;
    QLabel* Label1;
    QLabel* Label2;
    TMMGauge* ProgressAll;
    TMMGauge* ProgressFile;
    QLabel* lblFile;
    QLabel* lblTrack;
    QLabel* lblElapsed;
    QLabel* lblRemaining;
    TVLButton* pbStop;

protected:
    // The clock; tests turn it.
    virtual Clock::time_point Now() const { return Clock::now(); }
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateTimes();

    std::optional<Clock::time_point> started_;
};

}  // namespace vac
