#pragma once
// The progress window of an external batch: the progress window with the
// command file, the command of the running track and the program's output.
// The run mode decides how much output shows while a program runs:
// background none until the batch ends, minimized the last line, normal all.
#include <functional>
#include <string>

#include "app/Progress.h"

class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace vac {

class TFormExternalCommandProcress : public TFormProgress {
    Q_OBJECT
public:
    // Output lines the window keeps; older ones scroll away.
    static constexpr int MaxOutputLines = 5000;

    TFormExternalCommandProcress(QWidget* owner, int runMode);

    int RunMode() const { return runMode_; }
    void SetRunMode(int runMode);

    // Both gauges back to 0 of 0..100, and the window shown.
    void ShowProgress() override;

    void SetCommandFile(const std::string& path);
    // Track `index` (from 0) of `count` starts with this command.
    void StartTrack(std::size_t index, std::size_t count, const std::string& source, const std::string& commandLine);
    void AddOutput(const std::string& line, bool isError);
    void EndTrack(std::size_t index, std::size_t count, bool converted, const std::string& reason);
    // The batch is over: the summary, all output, and Stop becomes Close.
    void FinishBatch(std::size_t converted, std::size_t count, bool stopped);
    bool Running() const { return running_; }

    // Called once the window has been closed after the batch.
    std::function<void()> OnClosed;

    QLabel* lblCommandFile;
    QLabel* lblCommand;
    QLineEdit* edCommand;
    QLabel* lblLastLine;
    QPlainTextEdit* memOutput;
    QLabel* lblStatus;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateOutputView();

    QTimer* clock_;
    int runMode_;
    bool running_ = false;
    bool finished_ = false;
};

}  // namespace vac
