// The external batch from the main window's side: real programs, real files,
// the definitions dialog played by a script, the progress window offscreen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "UiTestUtil.h"
#include "app/ExtCmdProcess.h"
#include "app/ExternalBatchRun.h"
#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/Registry.h"
#include "support/ui/VLButton.h"

namespace vac {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The default shape is used throughout, so files differ in length alone. Tests that don't look at
// the audio pass 100 frames to stay quick.
void WriteWav(const std::string& path, std::size_t frames = 4410) {
    const test::PcmShape shape;
    test::WriteBytes(path, test::PcmWav(shape, test::MakePcm(shape, frames)));
}

// Each newline ends a line, and text after the last newline is dropped: "a\nb\nc" gives a and b. A
// command file whose last line lacks its newline would therefore come out one line short.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// The command file's lines that are no comments.
std::vector<std::string> CommandLines(const std::string& file) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(test::ReadFile(file)))
        if (!line.starts_with("#")) out.push_back(line);
    return out;
}

// Every file below `root` named `name`.
std::vector<std::string> FindNamed(const std::string& root, const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    // Errors go to ec and end the walk instead of throwing, and folders that may not be read are
    // skipped. A root that can't be opened gives an empty result.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name) found.push_back(it->path().string());
    return found;
}

// Fixture for the external batch. Choose() sets what the user does in the definitions dialog,
// Run() opens that dialog and starts the batch, and WaitDone() turns the event loop until the
// callbacks have stored the outcome in the members below. The members are not reset by Run(), so a
// test with several runs has to clear them itself.
class ExternalBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the key, and the key is deleted first, so definitions saved
        // by another test or an earlier run can't show up in the dialog.
        key_ = "Software\\Vantle\\External Batch Test\\" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
        out_ = dir_.File("out");
        fs::create_directories(out_);
    }

    // The user confirms this definition in the dialog.
    void Choose(const std::string& program, const std::string& args, const std::string& extension, int runMode = 2) {
        // Captures by value, because the handler runs later, inside Run(), when the arguments of
        // Choose() are gone. Run mode 2 ticks normal, 1 minimized and any other value background.
        script_.OnModalForm = [=](TForm& form) {
            auto& d = dynamic_cast<TFormExtMP3Encoder&>(form);
            d.dfsName->setEditText(QStringLiteral("test"));
            d.dfsProgram->setEditText(Qs(program));
            d.dfsArguments->setEditText(Qs(args));
            d.dfsFileExtension->setEditText(Qs(extension));
            (runMode == 2 ? d.rbNormal : runMode == 1 ? d.rbMinimized : d.rbBackground)->setChecked(true);
            test::Click(d.pbOK);
        };
    }

    // Returns null if nothing was started. Otherwise the result belongs to the batch itself, which
    // goes away when its window is closed, so tests that look at it later hold it in a QPointer.
    TExternalBatchRun* Run(const std::vector<std::string>& sources) {
        TExternalBatchRequest request;
        for (const std::string& s : sources) request.Tracks.push_back({s, {}});
        request.DisplayedOutputFolder = out_;
        request.Key = key_;
        request.OnTrackConverted = [this](std::size_t i) { converted_.push_back(i); };
        request.OnBatchDone = [this](const std::vector<TExternalFailure>& failed, bool stopped) {
            failed_ = failed;
            stopped_ = stopped;
            // Set after both results are stored, as this is the flag WaitDone() looks at.
            done_ = true;
        };
        return RunExternalBatch(&owner_, std::move(request));
    }

    // False means that the time ran out with the batch still going.
    bool WaitDone(std::chrono::milliseconds timeout = 60s) {
        return ProcessMessagesUntil([&] { return done_; }, timeout);
    }

    std::string key_;
    test::TempDir dir_;
    std::string out_;
    // Sends the command file into the temporary folder instead of the user's cache. It must stay
    // below dir_, since members are initialized in the order they are declared and this one uses
    // dir_.
    test::ScopedEnv cache_{"XDG_CACHE_HOME", dir_.File("cache")};
    QWidget owner_;
    DialogScript script_;
    std::vector<std::size_t> converted_;
    std::vector<TExternalFailure> failed_;
    bool stopped_ = false;
    bool done_ = false;
};

TEST_F(ExternalBatchTest, SoxConvertsEveryTrackAndTheCommandFileHoldsTheirCommands) {
    if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
    std::vector<std::string> sources;
    for (const char* name : {"one.wav", "two tracks.wav", "three.wav"}) {
        sources.push_back(dir_.File(name));
        WriteWav(sources.back());
    }
    // $1 stands for the source and $2 for the output. The change to 22050 Hz leaves a mark in the
    // result, so a mere copy of the source would not pass.
    Choose("sox", "-S $1 -r 22050 $2", "wav");
    // Becomes null by itself when the batch object is deleted, which the end of the test waits
    // for.
    QPointer<TExternalBatchRun> run = Run(sources);
    ASSERT_TRUE(run);
    TFormExternalCommandProcress* window = run->Window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Executing Sub Encoder/Decoder"));
    EXPECT_EQ(window->RunMode(), 2);
    ASSERT_TRUE(WaitDone());

    EXPECT_EQ(converted_, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(failed_.empty());
    EXPECT_FALSE(stopped_);
    for (const char* name : {"one.wav", "two tracks.wav", "three.wav"}) {
        const auto chunks = test::TopChunks(test::ReadBytes(out_ + "/" + name));
        ASSERT_GE(chunks.size(), 2u) << name;
        // In the body of a fmt chunk the rate comes after two fields of 2 bytes, the format and
        // the channel count, so it starts at byte 4.
        EXPECT_EQ(test::Le32(chunks[0].body, 4), 22050u) << name;  // the fmt chunk's rate
        EXPECT_TRUE(FileExists(dir_.File(name)));
    }
    const std::string commandFile = dir_.File("cache") + "/vantle-audio-converter/commands.txt";
    EXPECT_EQ(run->CommandFile(), commandFile);
    // A shell script: each track's program with its arguments, the output put in place as the batch did.
    const std::vector<std::string> commands = CommandLines(commandFile);
    ASSERT_EQ(commands.size(), 3u);
    const char* outputs[] = {"one.wav", "two tracks.wav", "three.wav"};
    for (int i = 0; i < 3; ++i) {
        // Each argument stands in single quotes, which keeps "two tracks.wav" in one piece. The
        // program is given a name starting with a dot in the output folder, not the final name.
        EXPECT_EQ(commands[i].rfind("'sox' '-S' '" + sources[i] + "' '-r' '22050' '" + out_ + "/.", 0), 0u) << commands[i];
        // The second half of the command gives the output its final name; if a step fails, the
        // hidden file is removed. A half-written result thus never stands under the name the user
        // expects.
        EXPECT_NE(commands[i].find(" '" + out_ + "/" + outputs[i] + "' || rm -f -- '"), std::string::npos) << commands[i];
    }
    EXPECT_EQ(window->GetOverall(), 100);
    EXPECT_EQ(window->GetFileProgress(), 100);
    EXPECT_EQ(window->lblStatus->text(), QStringLiteral("3 of 3 tracks converted"));
    EXPECT_TRUE(window->lblCommandFile->text().endsWith(Qs(commandFile)));
    EXPECT_TRUE(window->memOutput->toPlainText().contains(QStringLiteral("In:")));  // sox's own progress lines
    EXPECT_TRUE(script_.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script_));

    // Close ends the window and the batch object with it.
    EXPECT_EQ(window->pbStop->text(), QStringLiteral("Close"));
    // The Stop button has turned into Close by now, so this click ends the window and no longer
    // the batch.
    test::Click(window->pbStop);
    EXPECT_TRUE(ProcessMessagesUntil([&] { return run.isNull(); }, 5s));
}

TEST_F(ExternalBatchTest, AFileNameIsOnlyAFileName) {
    if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
    // The name carries quotes, a command substitution and a semicolon. A shell that got to read it
    // would create a file called pwned; passed on as a plain argument, it is just an odd name.
    const std::string name = "a \"b\" $(touch pwned) ;c.wav";
    const std::string source = dir_.File(name);
    WriteWav(source);
    // A touch with a relative name would leave its file in the working directory, so that is
    // searched along with the test's own folders.
    const std::string cwd = fs::current_path().string();
    Choose("/usr/bin/sox", "$1 $2", "wav");
    ASSERT_TRUE(Run({source}));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(converted_, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(failed_.empty()) << (failed_.empty() ? "" : failed_[0].Reason);
    EXPECT_GE(test::TopChunks(test::ReadBytes(out_ + "/" + name)).size(), 2u);
    std::set<std::string> outputs;
    for (const auto& e : fs::directory_iterator(out_)) outputs.insert(e.path().filename().string());
    // Exactly one entry: the output has its name unchanged, and no temporary file is left beside
    // it.
    EXPECT_EQ(outputs, std::set<std::string>{name});
    for (const std::string& root : {dir_.Path(), cwd, test::TestRoot()})
        EXPECT_TRUE(FindNamed(root, "pwned").empty()) << root;
}

TEST_F(ExternalBatchTest, StopEndsTheRunningProgramAtOnceAndKeepsTheRestInTheList) {
    // The first track is quick; the second runs until it is stopped.
    const std::string slow =
        test::Script(dir_, "slow enc.sh", R"(case "$1" in *a.wav) echo x > "$2"; exit 0;; esac; echo started $$; exec sleep 30)");
    std::vector<std::string> sources;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        sources.push_back(dir_.File(name));
        WriteWav(sources.back(), 100);
    }
    for (const bool byCloseBox : {false, true}) {
        SCOPED_TRACE(byCloseBox ? "close box" : "Stop");
        // The flag and the messages must be cleared before the second round, or its waits would be
        // met at once by what the first round left.
        done_ = false;
        converted_.clear();
        script_.messages.clear();
        Choose(slow, "$1 $2", "mp3", 1);
        QPointer<TExternalBatchRun> run = Run(sources);
        ASSERT_TRUE(run);
        TFormExternalCommandProcress* window = run->Window();
        ASSERT_TRUE(ProcessMessagesUntil([&] { return window->lblLastLine->text().startsWith("started "); }, 20s));
        // The script prints "started " and its process id; 8 is the length of that word with its
        // space. Since the script then replaces itself with sleep by exec, the id is that of the
        // program that must be gone after the stop.
        const pid_t program = window->lblLastLine->text().mid(8).toInt();
        EXPECT_TRUE(window->lblLastLine->isVisible());  // minimized: the last line only
        EXPECT_FALSE(window->memOutput->isVisible());
        EXPECT_EQ(window->lblTrack->text(), QStringLiteral("Track 2 of 3"));
        EXPECT_TRUE(window->edCommand->text().contains(Qs(sources[1])));
        EXPECT_EQ(converted_, (std::vector<std::size_t>{0}));

        // The event loop goes on while the program runs.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        EXPECT_TRUE(ProcessMessagesUntil([&] { return ticks >= 5; }, 5s));
        EXPECT_TRUE(run->Running());
        EXPECT_FALSE(test::Gone(program));

        const auto before = std::chrono::steady_clock::now();
        if (byCloseBox) {
            window->close();  // while a program runs: Stop, and the window stays
            EXPECT_TRUE(window->isVisible());
        } else {
            test::Click(window->pbStop);
        }
        ASSERT_TRUE(WaitDone(5s));
        // The program would sleep for 30 seconds, so an end within one second shows that it was
        // stopped and not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_TRUE(test::Gone(program));
        EXPECT_TRUE(stopped_);
        EXPECT_EQ(converted_, (std::vector<std::size_t>{0}));
        // The two reasons tell the cases apart: track 1 was running and was ended, track 2 never
        // began. Both are reported, so no track goes missing from the result.
        ASSERT_EQ(failed_.size(), 2u);
        EXPECT_EQ(failed_[0].Index, 1u);
        EXPECT_EQ(failed_[0].Reason, "Stopped");
        EXPECT_EQ(failed_[1].Index, 2u);
        EXPECT_EQ(failed_[1].Reason, "Not started: the batch was stopped");
        EXPECT_EQ(window->lblStatus->text(), QStringLiteral("Stopped: 1 of 3 tracks converted"));
        EXPECT_TRUE(window->memOutput->isVisible());  // all output once the batch is over

        // The message can come after OnBatchDone, so it needs a wait of its own.
        ASSERT_TRUE(ProcessMessagesUntil([&] { return !script_.messages.empty(); }, 5s));
        EXPECT_EQ(script_.messages[0].type, mtWarning);
        const std::string& text = script_.messages[0].text;
        EXPECT_EQ(text.rfind("2 of 3 tracks were not converted (the batch was stopped). They stay in the list.", 0),
                  0u)
            << text;
        EXPECT_EQ(text.find(sources[0]), std::string::npos);
        EXPECT_NE(text.find(sources[2]), std::string::npos);
        test::Click(window->pbStop);  // Close
        // Waits until the batch object is gone, so the next round starts without the old window.
        EXPECT_TRUE(ProcessMessagesUntil([&] { return run.isNull(); }, 5s));
    }
}

TEST_F(ExternalBatchTest, AFailingTrackStaysWithItsReasonAndTheOthersAreConverted) {
    const std::string enc =
        test::Script(dir_, "enc.sh", R"(case "$1" in *bad*) echo "cannot read $1" >&2; exit 3;; esac; cp "$1" "$2")");
    // The fourth source lies in the output folder and already has the output's extension, so
    // source and output would be the same file.
    const std::vector<std::string> sources = {dir_.File("good.wav"), dir_.File("bad.wav"), dir_.File("fine.wav"),
                                              out_ + "/same.wav"};
    for (const std::string& s : sources) WriteWav(s, 100);
    const auto sameBefore = test::ReadBytes(sources[3]);
    Choose(enc, "$1 $2", "wav", 0);
    QPointer<TExternalBatchRun> run = Run(sources);
    ASSERT_TRUE(run);
    // Run mode 0 hides the output while the batch runs; after the end it is shown, as in the other
    // modes.
    EXPECT_FALSE(run->Window()->memOutput->isVisible());  // background: nothing until the end
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(converted_, (std::vector<std::size_t>{0, 2}));
    ASSERT_EQ(failed_.size(), 2u);
    EXPECT_EQ(failed_[0].Index, 1u);
    // The reason joins the exit status with what the program wrote to its error output, so the
    // user sees the program's own explanation.
    EXPECT_EQ(failed_[0].Reason, "The program ended with exit status 3:\ncannot read " + sources[1]);
    // A program told to write over its own source is not run.
    EXPECT_EQ(failed_[1].Index, 3u);
    EXPECT_EQ(failed_[1].Reason, "The output file would replace the source file");
    EXPECT_EQ(test::ReadBytes(sources[3]), sameBefore);
    // Three commands for four tracks: the failed one was run and is listed, the refused one was
    // not and is missing.
    EXPECT_EQ(CommandLines(run->CommandFile()).size(), 3u);
    EXPECT_TRUE(run->Window()->memOutput->isVisible());
    EXPECT_EQ(run->Window()->lblStatus->text(), QStringLiteral("2 of 4 tracks converted"));

    ASSERT_TRUE(ProcessMessagesUntil([&] { return !script_.messages.empty(); }, 5s));
    // Each failed track gives its path and then its reason, with every line of the reason indented
    // by four spaces, and a blank line before the next track.
    EXPECT_EQ(script_.messages[0].text,
              "2 of 4 tracks were not converted. They stay in the list.\n\n" + sources[1] +
                  "\n    The program ended with exit status 3:\n    cannot read " + sources[1] + "\n\n" + sources[3] +
                  "\n    The output file would replace the source file\n");
}

TEST_F(ExternalBatchTest, NothingStartsWithoutAConfirmedRunnableProgram) {
    const std::string source = dir_.File("a.wav");
    WriteWav(source, 100);
    const std::string missing = dir_.File("gone/enc");
    const std::string commandFile = dir_.File("cache") + "/vantle-audio-converter/commands.txt";

    // OK with a missing program: the dialog says so and is not confirmed.
    Choose(missing, "$1 $2", "wav");
    // The message comes from the dialog itself, which refuses OK. The next case gets past the
    // dialog and is caught by a second check with a different text.
    EXPECT_EQ(Run({source}), nullptr);
    ASSERT_EQ(script_.messages.size(), 1u);
    EXPECT_EQ(script_.messages[0].text, "The external program \"" + missing +
                                            "\" can't be found!\nGive its full path, or install it so that it is "
                                            "found in PATH (for example with apt-get).");

    // Saved, then the window closed: confirmed, but the program is missing.
    script_.messages.clear();
    script_.OnModalForm = [&](TForm& form) {
        auto& d = dynamic_cast<TFormExtMP3Encoder&>(form);
        d.dfsProgram->setEditText(Qs(missing));
        test::Click(d.pbSave);
        d.close();
    };
    EXPECT_EQ(Run({source}), nullptr);
    ASSERT_EQ(script_.messages.size(), 1u);
    EXPECT_EQ(script_.messages[0].type, mtError);
    EXPECT_EQ(script_.messages[0].text,
              "The file \"" + missing + "\" can't be found!\nPlease check the path and file name!");

    // Cancelled.
    script_.messages.clear();
    script_.OnModalForm = [](TForm& form) { test::Click(dynamic_cast<TFormExtMP3Encoder&>(form).pbCancel); };
    EXPECT_EQ(Run({source}), nullptr);
    EXPECT_TRUE(script_.messages.empty());

    // The command file is written for a batch that starts, so none of the three attempts may leave
    // one.
    EXPECT_FALSE(FileExists(commandFile));
    EXPECT_TRUE(converted_.empty());
    EXPECT_FALSE(done_);
    EXPECT_EQ(Run({}), nullptr);
    // Three forms for four calls of Run(): the missing program, the saved one and the cancelled
    // one each opened the dialog, and the empty list returned before it.
    EXPECT_EQ(script_.modalForms.size(), 3u);  // no dialog for an empty list
}

}  // namespace
}  // namespace vac
