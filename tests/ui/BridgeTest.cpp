// The main-thread queue inside Qt's event loop, and the GUI's message hook.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>

#include "UiTestUtil.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "encoders/MMLame.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "ui/GuiBridge.h"

namespace vac {
namespace {

// Runs Qt's own event loop (not ProcessMessages) until `done` or a deadline.
bool RunQtUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the deadline, so one that comes true during the last pass
    // still counts, and one already true returns without running the loop.
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

TEST(GuiBridgeTest, PostFromAnotherThreadWakesQtsEventLoop) {
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
        Post([&] {
            // Stored before ran, so once the loop sees ran the thread check has its final value.
            onMain = IsMainThread();
            ran = true;
        });
    });
    // Joining before the loop runs means Post must return without waiting for its callback;
    // otherwise both threads would wait on each other.
    worker.join();
    EXPECT_TRUE(RunQtUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain.load());
}

TEST(GuiBridgeTest, ProcessMessagesRunsQtsPendingEvents) {
    bool timerFired = false;
    bool queuedCall = false;
    // A zero timer and a queued call reach the loop by different routes, and both must be served
    // before the wait ends.
    QTimer::singleShot(0, [&] { timerFired = true; });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queuedCall = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(ProcessMessagesUntil([&] { return timerFired && queuedCall; }, std::chrono::seconds(10)));
}

TEST(GuiBridgeTest, ManyPostsFromThreadsAllRunOnce) {
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads post 250 times each, giving 1000. The main thread is blocked in the
            // joins meanwhile, so the posts have to be kept until the loop runs.
            for (int i = 0; i < 250; ++i) Post([&] { ++count; });
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(RunQtUntil([&] { return count.load() == 1000; }));
    // Reaching 1000 shows that nothing was lost. This extra pass gives a callback queued twice the
    // chance to push the count beyond it.
    QCoreApplication::processEvents();
    EXPECT_EQ(count.load(), 1000);
}

class MessageHookTest : public ::testing::Test {
protected:
    // The hook is global. Setting an empty one returns the previous hook, which TearDown puts
    // back, so each test starts without a hook and leaves none of its own.
    void SetUp() override { old_ = SetMessageHook({}); }
    void TearDown() override { SetMessageHook(old_); }
    MessageHookFn old_;
};

TEST_F(MessageHookTest, MessagesBecomeBoxesOfTheirKind) {
    InstallGuiMessageHook(nullptr);
    DialogScript script;
    ShowMessage(MessageKind::Information, "Done.");
    ShowMessage(MessageKind::Warning, "Careful.");
    ShowMessage(MessageKind::Error, "Broken.");
    ShowMessage(MessageKind::MissingCodec, "No codec.");  // without a window: an error box
    // ASSERT stops the test here, because the loop below indexes four entries.
    ASSERT_EQ(script.messages.size(), 4u);
    const struct {
        TMsgDlgType type;
        const char* caption;
        const char* text;
    } expected[] = {{mtInformation, "Information", "Done."},
                    {mtWarning, "Warning", "Careful."},
                    {mtError, "Error", "Broken."},
                    {mtError, "Error", "No codec."}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(script.messages[i].type, expected[i].type);
        EXPECT_EQ(script.messages[i].caption, expected[i].caption);
        EXPECT_EQ(script.messages[i].text, expected[i].text);
    }
}

TEST_F(MessageHookTest, MessageFromAnotherThreadIsShownOnTheMainThread) {
    InstallGuiMessageHook(nullptr);
    DialogScript script;
    std::thread worker([] { ShowMessage(MessageKind::Error, "From the pump."); });
    // The worker can finish before the box appears, so ShowMessage must not block a foreign thread
    // until the main thread has shown it.
    worker.join();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !script.messages.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(script.messages[0].text, "From the pump.");
}

TEST_F(MessageHookTest, MissingLameLibraryOpensTheMissingCodecWindowAndTheProgramGoesOn) {
    InstallGuiMessageHook(ShowMissingCodecWindow);
    DialogScript script;
    std::string caption, folder, detail;
    // Runs while the modal window is open, so the texts are copied out for the checks after Start.
    // The ASSERT leaves only this lambda; with another form the strings stay empty and the later
    // comparisons fail.
    script.OnModalForm = [&](TForm& form) {
        caption = Ss(form.windowTitle());
        auto* window = dynamic_cast<TFormDownloadLameEnc*>(&form);
        ASSERT_NE(window, nullptr);
        folder = Ss(window->lblFolder->text());
        detail = Ss(window->lblDetail->text());
        test::Click(window->pbOpenFolder);
        test::Click(window->pbClose);
    };
    test::TempDir dir;
    // The nowhere folder is never created, so loading the library from this path fails.
    LameLibraryPath = dir.File("nowhere/lame_enc.dll");
    test::WriteBytes(dir.File("in.wav"), test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 4410)));
    TMMWaveFile source;
    TMMTrigger trigger;
    TMMLameEnc sink;
    // The chain is source, trigger, sink. Starting the trigger in the middle is what brings out
    // the encoder's error.
    trigger.SetInput(&source);
    sink.SetInput(&trigger);
    source.Wave().SetFileName(dir.File("in.wav"));
    sink.SetFileName(dir.File("out.mp3"));
    // The failure is reported twice over: the window opens and the exception still reaches the
    // caller.
    EXPECT_THROW(trigger.Start(), ELameEncError);
    ASSERT_EQ(script.modalForms, std::vector<std::string>{"TFormDownloadLameEnc"});
    EXPECT_EQ(caption, "Missing mp3 CODEC");
    EXPECT_EQ(folder, TVLConstants::GetWindowsFolder());
    EXPECT_EQ(detail, "Missing file: " + LameLibraryPath);
    ASSERT_EQ(script.opened.size(), 1u);
    EXPECT_EQ(Ss(script.opened[0].toLocalFile()), TVLConstants::GetWindowsFolder());
    // The codec window takes the place of the error box that is shown when no window function is
    // installed.
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));

    // The program goes on: the loop runs and the next message is shown.
    bool ran = false;
    Post([&] { ran = true; });
    EXPECT_TRUE(ProcessMessagesUntil([&] { return ran; }, std::chrono::seconds(10)));
    ShowMessage(MessageKind::Information, "Still here.");
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "Still here.");
    // The path is global, so it is cleared to keep later tests from looking in this temporary
    // folder.
    LameLibraryPath.clear();
}

TEST_F(MessageHookTest, MissingCodecWindowReportsAFolderThatCannotBeOpened) {
    DialogScript script;
    script.shellOpenResult = false;
    // Built directly, without the hook or a modal loop; the button's click handler alone has to
    // report the failure.
    TFormDownloadLameEnc window(nullptr, "detail");
    test::Click(window.pbOpenFolder);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "The folder " + window.Folder() + " could not be opened.");
}

}  // namespace
}  // namespace vac

namespace vac {
namespace {

TEST(FileDialogTest, ScriptedAnswersAndFilters) {
    DialogScript script;
    script.AnswerFile(std::vector<std::string>{"/music/a.wav", "/music/b.wav"});
    // Answers are used in order: the first Execute takes the two files, the second takes nullopt,
    // which stands for Cancel.
    script.AnswerFile(std::nullopt);
    TFileDialog open(TFileDialog::Open);
    open.Title = "Add wave files";
    open.AllowMultiSelect = true;
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/music/a.wav");
    EXPECT_EQ(open.Files.size(), 2u);
    EXPECT_FALSE(open.Execute());  // Cancel
    // The cancelled dialog is recorded as well, so the title appears twice.
    EXPECT_EQ(script.fileDialogs, (std::vector<std::string>{"Add wave files", "Add wave files"}));

    // The input alternates description and patterns, split by |. Patterns go into one pair of
    // brackets with spaces for semicolons, replacing a bracketed part already in the description;
    // *.* becomes *, and ;; separates the entries. So "Track lists|*.m3u;*.m3u8" gives "Track
    // lists (*.m3u *.m3u8)".
    const struct {
        const char* filter;
        const char* qt;
    } filters[] = {
        {"Wave files (*.wav)|*.wav|All files (*.*)|*.*", "Wave files (*.wav);;All files (*)"},
        {"Track lists|*.m3u;*.m3u8", "Track lists (*.m3u *.m3u8)"},
        {"", ""},
    };
    for (const auto& f : filters) EXPECT_EQ(Ss(TFileDialog::QtFilter(f.filter)), f.qt) << f.filter;
}

TEST(MessageBoxTest, ScriptedAnswersAndDefaults) {
    DialogScript script;
    // One answer is scripted for two questions. The first call uses it up, and the second falls
    // back to the first button, Yes.
    script.AnswerMessage(mrNo);
    EXPECT_EQ(MessageDlg("Save the list?", mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(MessageDlg("Save the list?", mtConfirmation, mbYes | mbNo), mrYes);  // first button
    ShowMessageBox("Plain.");
    ASSERT_EQ(script.messages.size(), 3u);
    EXPECT_EQ(script.messages[0].caption, "Confirm");
    // Index 2 is the plain box, which has no dialog type to name it and takes the application's
    // title as its caption.
    EXPECT_EQ(script.messages[2].caption, ApplicationTitle());
}

}  // namespace
}  // namespace vac
