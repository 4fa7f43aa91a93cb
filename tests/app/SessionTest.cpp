// The window never loses the user's files: track lists it cannot read, lists
// of other programs, failed writes, the settings file, external outputs.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <QScreen>
#include <csignal>
#include <random>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/EndSignals.h"
#include "app/ExtCmdProcess.h"
#include "app/SingleInstance.h"
#include "common/Process.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/Registry.h"
#include "support/StringFunc.h"
#include "support/ui/VLButton.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ShellTest;

// Bytes another program may leave under a list's name, and what is said of them.
struct Unreadable {
    // Names the round in the SCOPED_TRACE of each loop, so a failure says which kind of bytes
    // caused it.
    const char* what;
    std::string bytes;
    // Searched for as a part of the message, so the window may say more around it, such as the
    // path.
    const char* reason;
};

// The three inputs differ in how they fail: one zero byte in otherwise plain text, text in another
// encoding, and bytes with no structure. Both the start and the Load tests run through all of
// them.
std::vector<Unreadable> UnreadableLists() {
    std::string utf16;
    // Each character is followed by a zero byte, so "#E" becomes 23 00 45 00, which is
    // little-endian UTF-16. The braces matter: they make a string of the two characters, while
    // parentheses would take c as a count and give 35 zero bytes for "#".
    for (const char c : std::string("#EXTM3U\r\n/music/a.wav\r\n")) utf16 += std::string{c, '\0'};
    std::string random(4096, '\0');
    // With a fixed seed the generator gives the same 4096 bytes in every run, so a failure can be
    // repeated.
    std::mt19937 rng(3);
    for (char& c : random) c = static_cast<char>(rng() & 0xFF);
    // The explicit length keeps the zero byte inside the string. Built from the literal alone, the
    // string would end before it, after 14 bytes, and be an ordinary readable list.
    return {{"a zero byte", std::string("/music/a.wav\r\n\0\r\n", 16), "not a text file"},
            {"UTF-16 without a byte-order mark", utf16, "UTF-16 text without a byte-order mark"},
            {"random bytes", random, "not a text file"}};
}

class SessionTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MarkInstalled();
    }
    // Worked out from the settings file's path at each call and not stored. A test that makes a
    // FreshUser has to ask again afterwards, as a path kept from before belongs to the previous
    // settings folder.
    std::string SettingsFolder() const { return TFileInfo::FolderOf(Registry::HiveFile(HKEY_CURRENT_USER)); }
    // The list a window uses when the settings name no other; it lies beside the settings file.
    std::string DefaultList() const { return SettingsFolder() + "/VantleAudioConverter.m3u"; }
    // Settings of a user of their own, for each round of a table.
    struct FreshUser {
        // The body runs after both members are built, so MarkInstalled already sees the new
        // XDG_CONFIG_HOME.
        FreshUser() { MarkInstalled(); }
        test::TempDir config;
        // Declared after config because it needs the path of the folder; members are built in
        // order of declaration and destroyed in reverse, so the variable goes before the folder
        // does.
        test::ScopedEnv env{"XDG_CONFIG_HOME", config.Path()};
    };
    // A window that has shown itself and said what it had to say at start.
    static void ShowAndSettle(TFormVantShell& w) {
        // Showing alone is not enough: what the window queues for its start runs only when events
        // are processed, hence the few rounds before a test looks at the messages.
        w.show();
        for (int i = 0; i < 5; ++i) ProcessMessages();
    }
};

// Two windows run one after the other on the same settings. The first has to move to a free file
// name, and the second has to find that name in the settings without complaining again.
TEST_F(SessionTest, AListThatCannotBeReadAtStartIsNeverWritten) {
    for (const auto& [what, bytes, reason] : UnreadableLists()) {
        SCOPED_TRACE(what);
        FreshUser user;
        test::WriteFile(DefaultList(), bytes);
        // Another list has the first new name already: it is not taken either.
        test::WriteFile(SettingsFolder() + "/VantleAudioConverter-2.m3u", "/other.wav\r\n");
        // Lives outside both window blocks, so the count at the end of the round covers both
        // windows.
        DialogScript script;
        {
            TFormVantShell w;
            ShowAndSettle(w);
            // An assertion that ends the test, since the next line reads the first message.
            ASSERT_EQ(script.messages.size(), 1u);
            const std::string& text = script.messages[0].text;
            EXPECT_NE(text.find(DefaultList()), std::string::npos) << text;
            EXPECT_NE(text.find(reason), std::string::npos) << text;
            EXPECT_EQ(w.lbOriginals->Count(), 0);
            // The plain name holds the unreadable list and "-2" exists already, so "-3" is the
            // first free one.
            EXPECT_EQ(w.SessionFile, SettingsFolder() + "/VantleAudioConverter-3.m3u");
            EXPECT_NE(text.find(w.SessionFile), std::string::npos) << text;
            EXPECT_TRUE(w.close());
        }
        EXPECT_EQ(test::ReadFile(DefaultList()), bytes);
        EXPECT_EQ(test::ReadFile(SettingsFolder() + "/VantleAudioConverter-2.m3u"), "/other.wav\r\n");
        // The session goes on in the new file.
        {
            TFormVantShell w;
            EXPECT_EQ(w.SessionFile, SettingsFolder() + "/VantleAudioConverter-3.m3u");
            w.AddTrack(dir.File("a.wav"));
            EXPECT_TRUE(w.close());
            EXPECT_EQ(test::PlaylistTracks(w.SessionFile), std::vector<std::string>{dir.File("a.wav")});
        }
        EXPECT_EQ(test::ReadFile(DefaultList()), bytes);
        // Still the one message of the first window: the second opened the new file and had
        // nothing to report.
        EXPECT_EQ(script.messages.size(), 1u);
    }
}

// The bad file is chosen in the Load dialog here, while the window holds an unsaved track. The
// file has to be read before the window gives up anything, or the user would be asked about saving
// for a load that cannot happen.
TEST_F(SessionTest, LoadOfAFileThatCannotBeReadChangesNothing) {
    for (const auto& [what, bytes, reason] : UnreadableLists()) {
        SCOPED_TRACE(what);
        FreshUser user;
        const std::string bad = dir.File("bad.m3u");
        test::WriteFile(bad, bytes);
        DialogScript script;
        TFormVantShell w;
        const std::string session = w.SessionFile;
        // Makes the list differ from what is stored, so that a question about saving would be due
        // if the load went ahead.
        w.AddTrack(dir.File("a.wav"));
        script.AnswerFile(std::vector<std::string>{bad});
        w.miLoad->trigger();
        ASSERT_EQ(script.messages.size(), 1u);  // no question about saving first
        EXPECT_NE(script.messages[0].text.find(bad), std::string::npos) << script.messages[0].text;
        EXPECT_NE(script.messages[0].text.find(reason), std::string::npos) << script.messages[0].text;
        EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{dir.File("a.wav")});
        EXPECT_EQ(w.SessionFile, session);
        EXPECT_TRUE(w.close());
        EXPECT_EQ(test::ReadFile(bad), bytes);
        // Closing still saves to the list that was open before the failed load, with the track
        // added there.
        EXPECT_EQ(test::PlaylistTracks(session), std::vector<std::string>{dir.File("a.wav")});
    }
}

TEST_F(SessionTest, LoadAsksBeforeItDropsChangesAndReloadsNoSettings) {
    const std::string other = dir.File("other.m3u");
    test::WriteFile(other, "/music/c.wav\r\n");
    for (const int answer : {mrYes, mrNo, mrCancel}) {
        SCOPED_TRACE(answer);
        // The Yes round leaves both tracks in the list, so each round starts without it. Removing
        // a file that is not there is no error.
        fs::remove(DefaultList());
        {
            TFormVantShell w;
            w.AddTrack("/music/a.wav");
            // Closing stores a.wav, so the next window starts from a saved list and b.wav is its
            // only unsaved change.
            ASSERT_TRUE(w.close());
        }
        DialogScript script;
        TFormVantShell w;
        w.AddTrack("/music/b.wav");
        // Changed since the start and not saved: Load keeps them.
        w.SetOutputFolder(dir.File("chosen now"));
        w.AddFolder = dir.File("add now");
        script.AnswerFile(std::vector<std::string>{other});
        script.AnswerMessage(answer);
        w.miLoad->trigger();
        ASSERT_EQ(script.messages.size(), 1u);
        // The question names the list whose changes would be lost, not the one chosen for loading.
        EXPECT_EQ(script.messages[0].text, "Save the changes to the track list \"" + DefaultList() + "\"?");
        EXPECT_EQ(script.messages[0].type, mtConfirmation);
        const std::vector<std::string> both{"/music/a.wav", "/music/b.wav"};
        if (answer == mrCancel) {
            EXPECT_EQ(Lines(*w.lbOriginals), both);
            EXPECT_EQ(w.SessionFile, DefaultList());
        } else {
            EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{"/music/c.wav"});
            EXPECT_EQ(w.SessionFile, other);
        }
        // Only Yes writes b.wav to the old list. After No the change is dropped, and after Cancel
        // it stays in the window, but in both cases the file still holds a.wav alone.
        EXPECT_EQ(test::PlaylistTracks(DefaultList()),
                  answer == mrYes ? both : std::vector<std::string>{"/music/a.wav"});
        EXPECT_EQ(w.GetOutputFolder(), dir.File("chosen now"));
        EXPECT_EQ(w.AddFolder, dir.File("add now"));
        // An unchanged list is dropped without a question.
        script.AnswerFile(std::vector<std::string>{other});
        w.miLoad->trigger();
        // After Cancel the window still has b.wav unsaved, so the second Load asks again and the
        // count goes from 1 to 2. After Yes or No it holds the other list unchanged, so the count
        // stays at 1.
        EXPECT_EQ(script.messages.size(), answer == mrCancel ? 2u : 1u);
        EXPECT_EQ(test::ReadFile(other), "/music/c.wav\r\n");
    }
}

// An extended M3U list a player wrote.
const char* const kPlayerList =
    "#EXTM3U\r\n"
    "#EXTINF:2,Artist - Title\r\n"
    "music/a.wav\r\n"
    "#EXTINF:3,Other - Song\r\n"
    "../up/b.wav\r\n";

TEST_F(SessionTest, APlayersListIsRewrittenOnlyWhenChangedAndKeepsItsLines) {
    fs::create_directories(dir.File("lists/music"));
    const std::string list = dir.File("lists/player.m3u");
    test::WriteFile(list, kPlayerList);
    // Written before a window exists, so that both windows below open the player's list at their
    // start.
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "SessionFile", Variant(list));
    // Counts how often a file is renamed to player.m3u, which shows a rewrite even where the new
    // content would equal the old. It has to exist before the first window so that no write
    // escapes it.
    test::RenameWatch renames(dir.File("lists"), "player.m3u");
    DialogScript script;
    {
        TFormVantShell w;
        // Relative entries count from the folder of the list, not from the current folder: with
        // the list in lists, "../up/b.wav" becomes up/b.wav beside it.
        EXPECT_EQ(Lines(*w.lbOriginals), (std::vector<std::string>{dir.File("lists/music/a.wav"), dir.File("up/b.wav")}));
        w.miSave->trigger();  // nothing changed: nothing to write
        EXPECT_TRUE(w.close());
    }
    EXPECT_EQ(test::ReadFile(list), kPlayerList);
    EXPECT_EQ(renames.Count(), 0);
    {
        TFormVantShell w;
        w.AddTrack(dir.File("new.wav"));
        w.miSave->trigger();
        EXPECT_TRUE(w.close());
    }
    const std::string text = test::ReadFile(list);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // first line and not just that the line occurs somewhere.
    EXPECT_EQ(text.rfind("#EXTM3U\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("#EXTINF:2,Artist - Title\r\nmusic/a.wav\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#EXTINF:3,Other - Song\r\n../up/b.wav\r\n"), std::string::npos) << text;
    EXPECT_EQ(test::PlaylistTracks(list),
              (std::vector<std::string>{dir.File("lists/music/a.wav"), dir.File("up/b.wav"), dir.File("new.wav")}));
    // One for both windows together: the first wrote nothing, the second wrote at Save, and its
    // close found nothing more to store.
    EXPECT_EQ(renames.Count(), 1);
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
}

// Running as root, a read-only folder would not stop a write: a regular file
// where a folder should be does.
TEST_F(SessionTest, EveryFailedWriteIsSaid) {
    test::WriteFile(dir.File("afile"), "x");
    const std::string unwritable = dir.File("afile/list.m3u");
    DialogScript script;
    TFormVantShell w;
    // Kept for comparison: a failed Save As must not make the window go over to the file it could
    // not write.
    const std::string session = w.SessionFile;
    w.AddTrack(dir.File("a.wav"));

    script.AnswerFile(std::vector<std::string>{unwritable});
    w.miSaveAs->trigger();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text.rfind("The track list could not be saved. Cannot write \"" + unwritable + "\"", 0),
              0u)
        << script.messages[0].text;
    EXPECT_EQ(w.SessionFile, session);

    // Set directly, past the dialog, so that Save and later the close both aim at a path that
    // cannot be written.
    w.SessionFile = unwritable;
    w.miSave->trigger();
    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_NE(script.messages[1].text.find(unwritable), std::string::npos);

    // The settings file cannot be written either: one question names both, with the reasons.
    fs::remove(Registry::HiveFile(HKEY_CURRENT_USER));
    // A folder in the place of the settings file makes its write fail even for root. The file is
    // removed first because a folder cannot be made where a file stands.
    fs::create_directories(Registry::HiveFile(HKEY_CURRENT_USER));
    script.AnswerMessage(mrNo);
    // No keeps the window open, so the same window can be closed again below with the other
    // answer.
    EXPECT_FALSE(w.close());
    ASSERT_EQ(script.messages.size(), 3u);
    const std::string& question = script.messages[2].text;
    EXPECT_NE(question.find("The track list could not be saved. Cannot write \"" + unwritable + "\": Not a directory"),
              std::string::npos)
        << question;
    EXPECT_NE(question.find("The settings could not be saved. \"" + Registry::HiveFile(HKEY_CURRENT_USER) + "\""),
              std::string::npos)
        << question;
    EXPECT_NE(question.find("Close anyway?"), std::string::npos) << question;
    script.AnswerMessage(mrYes);
    EXPECT_TRUE(w.close());
    // One message each from Save As and Save, and one question from each of the two closes.
    EXPECT_EQ(script.messages.size(), 4u);
    fs::remove_all(Registry::HiveFile(HKEY_CURRENT_USER));
}

// A first run whose settings folder is not there yet (the window was ended
// before anything made it) still keeps its list.
TEST_F(SessionTest, AFirstRunKeepsItsListWithoutASettingsFolder) {
    FreshUser user;
    DialogScript script;
    TFormVantShell w;
    w.AddTrack(dir.File("a.wav"));
    // Taken away while the window is open, so the folder has to be made again at closing for the
    // list to be written.
    fs::remove_all(SettingsFolder());
    EXPECT_TRUE(w.close());
    // The streamed text is evaluated only if the check fails, so reading the first message is no
    // trouble when there is none.
    EXPECT_TRUE(script.messages.empty()) << script.messages[0].text;
    EXPECT_NE(test::ReadFile(DefaultList()).find(dir.File("a.wav")), std::string::npos);
}

TEST_F(SessionTest, TheLabelAndTheBatchUseTheChosenFolder) {
    DialogScript script;
    const std::string out = dir.File("out");
    TFormVantShell w;
    w.SetOutputFolder(out);
    w.AddTrack(Wav("a.wav", 4000));
    w.AddTrack(Wav("b.wav", 4000));
    // Gives only the first track a folder of its own; the second uses the window's output folder.
    w.lbOriginals->GetData(0)->SetPath(dir.File("own"));
    const QString mark = QStringLiteral("  (this track's own folder)");
    const struct {
        // Row -1 means that no track is focused. The last case leaves row 1 focused for the batch
        // below.
        int row;
        std::string shown;
    } cases[] = {{-1, out}, {0, dir.File("own") + Ss(mark)}, {1, out}};
    for (const auto& c : cases) {
        w.lbOriginals->SetItemIndex(c.row);
        w.lbOriginalsEnter();
        EXPECT_EQ(Ss(w.lblOutputFolder->toolTip()), c.shown) << c.row;
        EXPECT_EQ(w.lblOutputFolder->text().endsWith(mark), c.row == 0) << c.row;
        // Focusing a track changes what the label shows, not the output folder itself, even on row
        // 0.
        EXPECT_EQ(w.GetOutputFolder(), out);
    }
    // The track without a folder of its own is focused; the playlist still goes to the output folder,
    // not to the folder the program runs in.
    test::TempDir cwd;
    // If the playlist's path were built from an empty folder, the batch would write to this file
    // in the current folder, and its text would be gone.
    test::WriteFile(cwd.File("playlist.m3u"), "precious");
    const fs::path before = fs::current_path();
    fs::current_path(cwd.Path());
    // The result is kept and asserted only after the old folder is restored. A failed assertion
    // returns at once and would leave later tests in a temporary folder that has been removed.
    const bool done = EncodeAndWait(w);
    fs::current_path(before);
    ASSERT_TRUE(done);
    EXPECT_EQ(test::ReadFile(cwd.File("playlist.m3u")), "precious");
    // The playlist follows the order of the tracks and points to where each output really went:
    // a.mp3 in the track's own folder, b.mp3 in the common one.
    EXPECT_EQ(test::PlaylistTracks(out + "/playlist.m3u"), (std::vector<std::string>{dir.File("own/a.mp3"), out + "/b.mp3"}));
    EXPECT_EQ(Ss(w.lblOutputFolder->toolTip()), out);
}

// An external program that fails, is stopped, or ends well without writing:
// the older output stays, no temp file is left, and the track stays.
TEST_F(SessionTest, ExternalOutputsAreCompleteOrAbsent) {
    test::ScopedEnv cache{"XDG_CACHE_HOME", dir.File("cache")};
    const struct {
        const char* what;
        // Shell text of the fake encoder. The dialog below passes "$1 $2" as its arguments, and
        // the script writes to the second, the output it was told to make.
        const char* body;
        // The script to be stopped prints "started" after its partial output, so once that word is
        // seen there is something half written to clean up. Its exec replaces the shell with the
        // sleep, which leaves a single process to end.
        bool stop;
        bool converted;
    } cases[] = {
        {"fails half way", R"(echo partial > "$2"; exit 3)", false, false},
        {"is stopped", R"(echo partial > "$2"; echo started; exec sleep 30)", true, false},
        {"ends well without output", "exit 0", false, false},
        {"ends well with output", R"(echo new > "$2")", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshUser user;
        test::TempDir work;
        const std::string out = work.File("out");
        fs::create_directories(out);
        const std::string older = out + "/song.mp3";
        test::WriteFile(older, "older");
        const std::string program = test::Script(work, "enc", c.body);
        DialogScript script;
        TFormVantShell w;
        w.SetOutputFolder(out);
        w.AddTrack(Wav("song.wav", 100));
        // The focused track has a folder of its own the batch must not take for the output folder.
        w.AddTrack(Wav("other.wav", 100));
        w.lbOriginals->GetData(1)->SetPath(work.File("own"));
        w.lbOriginals->SetItemIndex(1);
        // Set before the button is clicked, because the modal dialog opens during the click and
        // has to be filled in and accepted from there.
        script.OnModalForm = [&](TForm& form) {
            // A cast to a reference throws if some other form opens, so a wrong dialog cannot be
            // filled in by mistake.
            auto& d = dynamic_cast<TFormExtMP3Encoder&>(form);
            d.dfsName->setEditText(QStringLiteral("enc"));
            d.dfsProgram->setEditText(Qs(program));
            d.dfsArguments->setEditText(QStringLiteral("$1 $2"));
            d.dfsFileExtension->setEditText(QStringLiteral("mp3"));
            d.rbNormal->setChecked(true);
            test::Click(d.pbOK);
        };
        w.pbToExternalEncoder->click();
        // Looked up after the click has returned, when the dialog is done and the window that
        // follows the program's run exists as a child of the main window.
        auto* window = w.findChild<TFormExternalCommandProcress*>();
        ASSERT_NE(window, nullptr);
        if (c.stop) {
            ASSERT_TRUE(ProcessMessagesUntil([&] { return window->memOutput->toPlainText().contains("started"); }, 20s));
            test::Click(window->pbStop);
        }
        // The Stop button turns into Close when the run is over, whether the program ended or was
        // stopped, so this one condition serves all four cases.
        ASSERT_TRUE(ProcessMessagesUntil([&] { return window->pbStop->text() == QStringLiteral("Close"); }, 60s));
        // The echo in the script adds the line end to "new".
        EXPECT_EQ(test::ReadFile(older), c.converted ? "new\n" : "older");
        std::vector<std::string> files;
        // Lists the whole folder, so a temporary file left under whatever name shows up here as
        // well.
        for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"song.mp3"});
        // The track leaves the list exactly when its output was made; otherwise it stays there for
        // another try.
        EXPECT_EQ(w.lbOriginals->List().IndexOf(dir.File("song.wav")) >= 0, !c.converted);
        // The same button by now closes the window.
        test::Click(window->pbStop);
    }
}

TEST_F(SessionTest, ClosingWritesTheSettingsFileOnce) {
    const std::string hive = Registry::HiveFile(HKEY_CURRENT_USER);
    DialogScript script;
    {
        TFormVantShell w;
        w.AddTrack(dir.File("a.wav"));
        // This first close stores the list and the settings before the watches exist, so that
        // first-time writes are not counted.
        ASSERT_TRUE(w.close());
    }
    test::RenameWatch settings(SettingsFolder(), fs::path(hive).filename().string());
    test::RenameWatch list(SettingsFolder(), "VantleAudioConverter.m3u");
    {
        TFormVantShell w;
        // From here on several kinds of settings change in one window: folders, bounds, font and
        // colour. Writing each of them to the file on its own would make the count below higher
        // than 1.
        w.SetOutputFolder(dir.File("out"));
        w.AddFolder = dir.File("add");
        w.setGeometry(QRect(50, 60, 700, 400));
        TFont font = w.lbOriginals->ListFont();
        font.font.setBold(true);
        w.ApplyListFont(font, QColor(0, 0, 64));
        ASSERT_TRUE(w.close());
    }
    EXPECT_EQ(settings.Count(), 1);
    EXPECT_EQ(list.Count(), 0);  // the list did not change
    // Nothing changed: nothing written.
    {
        TFormVantShell w;
        ASSERT_TRUE(w.close());
    }
    // The watches go on counting over both windows, so an unchanged 1 means that the last one
    // wrote nothing.
    EXPECT_EQ(settings.Count(), 1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(SessionTest, TwoWindowsDoNotUndoEachOthersChanges) {
    DialogScript script;
    // Both windows are open before either is closed, so the first one still holds the old output
    // folder and font when it closes last. If it stored everything it knows and not just its own
    // change, it would undo what the second one saved.
    auto first = std::make_unique<TFormVantShell>();
    auto second = std::make_unique<TFormVantShell>();
    second->SetOutputFolder(dir.File("second's"));
    TFont font = second->lbOriginals->ListFont();
    font.font.setBold(true);
    second->ApplyListFont(font, second->lbOriginals->ListColor());
    ASSERT_TRUE(second->close());
    first->AddFolder = dir.File("first's");
    ASSERT_TRUE(first->close());
    // A third window reads the settings afresh and has to find the changes of both.
    TFormVantShell w;
    EXPECT_EQ(w.GetOutputFolder(), dir.File("second's"));
    EXPECT_TRUE(w.lbOriginals->ListFont().font.bold());
    EXPECT_EQ(w.AddFolder, dir.File("first's"));
}

TEST_F(SessionTest, StoredBoundsAreKeptWithinTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        // The first three cases use the largest 32-bit value or its negative, where adding a
        // position and a size can overflow an int. The last starts 10 pixels from the lower right
        // corner, so a window of 700 by 400 would hang off the screen.
        int left, top, width, height;
    } cases[] = {
        {0, 0, 0x7fffffff, 0x7fffffff},
        {-0x7fffffff, 0x7fffffff, 700, 400},
        {0x7fffffff, -0x7fffffff, -5, -5},
        {area.right() - 10, area.bottom() - 10, 700, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << "," << c.top << " " << c.width << "x" << c.height);
        // All four values have to be stored before the window is built, as it takes its bounds
        // from them.
        for (const auto& [name, value] : {std::pair{"Left", c.left}, std::pair{"Top", c.top},
                                          std::pair{"Width", c.width}, std::pair{"Height", c.height}})
            WriteRegValue(HKEY_CURRENT_USER, SettingsKey, name, Variant(value));
        TFormVantShell w;
        EXPECT_TRUE(area.contains(w.geometry())) << w.geometry().x() << "," << w.geometry().y() << " "
                                                 << w.geometry().width() << "x" << w.geometry().height();
        // Being within the screen is not enough: a stored size of -5 must still give a window of
        // usable size.
        EXPECT_GE(w.width(), w.minimumWidth());
        EXPECT_GE(w.height(), w.minimumHeight());
    }
}

// A settings file and a list kept elsewhere behind links keep their links.
TEST_F(SessionTest, LinkedSettingsAndListsStayLinks) {
    test::TempDir dotfiles;
    const std::string hive = Registry::HiveFile(HKEY_CURRENT_USER);
    // Moves the existing settings file, so the window starts with the same settings, now reached
    // through a link. The rename throws if there is no such file.
    fs::rename(hive, dotfiles.File("user.reg"));
    fs::create_symlink(dotfiles.File("user.reg"), hive);
    test::WriteFile(dotfiles.File("list.m3u"), "/music/a.wav\r\n");
    fs::create_symlink(dotfiles.File("list.m3u"), DefaultList());
    DialogScript script;
    {
        TFormVantShell w;
        EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>{"/music/a.wav"});
        w.AddTrack("/music/b.wav");
        w.SetOutputFolder(dir.File("linked out"));
        ASSERT_TRUE(w.close());
    }
    // A write that renames a new file over the link's own path would leave a regular file here and
    // the old content in the other folder.
    EXPECT_TRUE(fs::is_symlink(hive));
    EXPECT_TRUE(fs::is_symlink(DefaultList()));
    EXPECT_EQ(test::PlaylistTracks(dotfiles.File("list.m3u")), (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));
    EXPECT_NE(test::ReadFile(dotfiles.File("user.reg")).find("linked out"), std::string::npos);
}

// A signal during a batch: stopped as Stop stops it, nothing half written,
// list and settings saved, no question, the window closed.
TEST_F(SessionTest, AnEndSignalDuringABatchStopsItAndSavesEverything) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        FreshUser user;
        const std::string out = dir.File("out" + std::to_string(sig));
        DialogScript script;
        // Caught before the window exists and released after it is gone, so the signal does not
        // end the test process meanwhile.
        CatchEndSignals();
        {
            TFormVantShell w;
            OnEndSignal(&w, [&w] { w.CloseForSignal(); });
            w.show();
            w.SetOutputFolder(out);
            // One minute of sound at 44100 samples a second, 2,646,000 in all, so that the
            // conversion is still going when the signal comes.
            const std::string source = Wav("long.wav", 44100 * 60);
            w.AddTrack(source);
            w.pbConvertClick();
            // Waits for real progress, not just for the start, so that the signal arrives while
            // output is being made.
            ASSERT_TRUE(ProcessMessagesUntil(
                [&] {
                    const auto p = w.Runner().RunningProgress();
                    return !p.empty() && p[0].done > 0;
                },
                30s));
            ::kill(::getpid(), sig);
            // The window may be hidden only once the batch has ended too, so both are awaited
            // before the files are looked at.
            EXPECT_TRUE(ProcessMessagesUntil([&] { return w.isHidden() && !w.BatchRunning(); }, 20s));
            EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
            // Neither a finished nor a partial output may remain, and the track is still in the
            // saved list.
            EXPECT_TRUE(fs::is_empty(out));
            EXPECT_EQ(test::PlaylistTracks(w.SessionFile), std::vector<std::string>{source});
        }
        ReleaseEndSignals();
        EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, SettingsKey, "DstDirectory", Variant("")), Variant(out));
    }
}

// A signal while the close question waits (nobody is there to answer it):
// the question goes, and so does the window.
TEST_F(SessionTest, AnEndSignalWhileTheCloseQuestionWaitsEndsTheSession) {
    test::WriteFile(dir.File("afile"), "x");
    CatchEndSignals();
    {
        TFormVantShell w;
        OnEndSignal(&w, [&w] { w.CloseForSignal(); });
        w.show();
        w.AddTrack(dir.File("a.wav"));
        // A list path that leads through a regular file cannot be written, and so the close has to
        // ask.
        w.SessionFile = dir.File("afile/list.m3u");
        // No script: the question really waits, and the signal comes once it is up.
        QTimer poll;
        // The timer fires inside the event loop of the question itself, since the close below does
        // not return while the question is open. It stops itself first, so only one signal is
        // sent.
        QObject::connect(&poll, &QTimer::timeout, [&poll] {
            if (!QApplication::activeModalWidget()) return;
            poll.stop();
            ::kill(::getpid(), SIGTERM);
        });
        poll.start(10);
        w.close();
        EXPECT_TRUE(ProcessMessagesUntil([&] { return w.isHidden() && !QApplication::activeModalWidget(); }, 10s));
    }
    ReleaseEndSignals();
}

// The program itself: a second start hands its files to the first window and
// ends; a signal then ends the first with its list saved, without a question
// (even one that is open).
TEST_F(SessionTest, ASecondStartHandsOverItsFilesAndASignalEndsTheSession) {
    const std::string program = std::string(VAC_TEST_BIN_DIR) + "/vantle-audio-converter";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        FreshUser user;
        const std::string socket = TSingleInstance::SocketPath();
        const pid_t first = test::StartProcess({program});
        // The second start must find the first one listening, or it could become the window
        // itself. The result is asserted only after the first process has been signalled and
        // waited for, so a failure leaves none running.
        const bool listening = test::WaitUntil([&] { return fs::exists(socket); }, 30s);
        Wav("here.wav", 100);
        Wav("album/1.wav", 100);
        Wav("album/2.wav", 100);
        // Run in the test's folder with relative names, which have to reach the first window as
        // full paths. The name gone.wav has no file, so the first window has something to report
        // when the signal comes.
        const auto second = test::RunProcess({program, "here.wav", "album", "gone.wav"}, dir.Path());
        ::kill(first, sig);
        const auto status = test::WaitProcess(first, 20s);
        ASSERT_TRUE(listening);
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ(status, 0);
        // The folder is replaced by its files in its place among the arguments, and the missing
        // file is not in the saved list.
        EXPECT_EQ(test::PlaylistTracks(DefaultList()),
                  (std::vector<std::string>{dir.File("here.wav"), dir.File("album/1.wav"), dir.File("album/2.wav")}));
    }
}

}  // namespace
}  // namespace vac
