// The external encoders dialog over a real user hive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "UiTestUtil.h"
#include "common/TestUtil.h"
#include "external/ui/ExtMP3Encoder.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"

namespace vac {
namespace {

// Writes a one-line script and gives it mode 0755, because the dialog refuses a file without
// execute permission. The returned full path is what goes into the program field.
std::string Executable(const test::TempDir& dir, const std::string& name) {
    const std::string path = dir.File(name);
    test::WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Returns the list entries in box order, so a comparison checks their order as well as their
// texts.
QStringList Items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Sets only the edit line of each box; setEditText adds nothing to the drop-down list, so the
// lists grow through storing alone. The name goes in first: if a name change brings a stored
// definition back, the three later lines still have the last word.
void Fill(TFormExtMP3Encoder& form, const std::string& name, const std::string& program, const std::string& args,
          const std::string& extension) {
    form.dfsName->setEditText(Qs(name));
    form.dfsProgram->setEditText(Qs(program));
    form.dfsArguments->setEditText(Qs(args));
    form.dfsFileExtension->setEditText(Qs(extension));
}

// Gives each test its own key in the user hive and a temporary folder for programs and sound
// files. A test drives the dialog's controls, then checks the hive through Text and Flag, or opens
// a second dialog on the same key to see what comes back.
class ExtMP3EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name becomes the last part of the key, so tests never see each
        // other's values. Deleting the key first also clears what an earlier run left.
        key_ = "Software\\Vantle\\External Test\\" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
    }
    // Reads a value under key_, or under its subkey `sub` when one is given; a definition lies in
    // a subkey with the definition's name. An absent value gives "<missing>", which tells it apart
    // from a stored empty text.
    std::string Text(const std::string& name, const std::string& sub = {}) {
        const auto v = Registry::ReadValue(HKEY_CURRENT_USER, sub.empty() ? key_ : key_ + "\\" + sub, name);
        return v ? v->text : "<missing>";
    }
    // An absent value reads as false, the same as a stored false, so only a true result proves
    // that something was written.
    bool Flag(const char* name) { return ReadRegValue(HKEY_CURRENT_USER, key_, name, Variant(false)).AsBool(); }

    std::string key_;
    test::TempDir dir_;
};

TEST_F(ExtMP3EncoderTest, FirstShowingHasTheDefaults) {
    TFormExtMP3Encoder form(nullptr, key_);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("External MP3 Encoders"));
    EXPECT_EQ(form.OutputExtension(), "wav");
    EXPECT_EQ(Items(form.dfsFileExtension), (QStringList{"wav", "mp3", "wma"}));
    EXPECT_TRUE(form.rbBackground->isChecked());
    EXPECT_EQ(form.RunMode(), 0);
    EXPECT_FALSE(form.cbReplaceSpaces->isChecked());
    EXPECT_FALSE(form.Confirmed());
    EXPECT_EQ(form.SubKey(), key_);
    // The form and its fields must carry the same help context, the number that GetHelpTopic turns
    // into the page name below.
    for (QWidget* w : std::initializer_list<QWidget*>{&form, form.dfsName, form.dfsProgram, form.dfsArguments,
                                                      form.rbBackground, form.rbMinimized, form.rbNormal})
        EXPECT_EQ(HelpContext(w), 7300) << Ss(w->objectName());
    std::string topic;
    form.GetHelpTopic(7300, topic);
    EXPECT_EQ(topic, "::/ExternalEncoder.htm");
}

// Four saves through one dialog: a new name, a second name with other arguments, an exact repeat
// of the first, and the first name in other letter case. The lists must end with three names, one
// program and two argument texts.
TEST_F(ExtMP3EncoderTest, StoresEveryValueAndTheHistoryListsOnce) {
    const std::string program = Executable(dir_, "enc");
    {
        // The block destroys this dialog before the checks, so the second dialog further down can
        // take its state only from the hive.
        TFormExtMP3Encoder form(nullptr, key_);
        Fill(form, "Enc fast", program, "-b 128 $1 $2", "mp3");
        form.rbMinimized->setChecked(true);
        // A click on the caption switches the check box, which starts unchecked, so one click
        // stores ReplaceSpaces as true.
        form.lblReplaceSpacesClick();
        test::Click(form.pbSave);
        EXPECT_TRUE(form.Confirmed());
        Fill(form, "Enc slow", program, "-b 320 $1 $2", "mp3");
        test::Click(form.pbSave);
        Fill(form, "Enc fast", program, "-b 128 $1 $2", "mp3");  // all three are in the lists already
        test::Click(form.pbSave);
        Fill(form, "enc FAST", program, "-b 128 $1 $2", "mp3");  // another name by letter case
        test::Click(form.pbSave);
    }
    // The values directly under the key describe the last save, with the name in the letter case
    // that was typed.
    EXPECT_EQ(Text("Name"), "enc FAST");
    EXPECT_EQ(Text("Program"), program);
    EXPECT_EQ(Text("Argument"), "-b 128 $1 $2");
    EXPECT_EQ(Text("FileExtension"), "mp3");
    EXPECT_FALSE(Flag("rbBackground"));
    EXPECT_TRUE(Flag("rbMinimized"));
    EXPECT_FALSE(Flag("rbNormal"));
    EXPECT_TRUE(Flag("ReplaceSpaces"));
    // A history is one text with the oldest entry first and CR LF after each entry, the last one
    // too. Names are compared with letter case, so "enc FAST" is a third entry beside "Enc fast".
    EXPECT_EQ(Text("Names"), "Enc fast\r\nEnc slow\r\nenc FAST\r\n");
    EXPECT_EQ(Text("Programs"), program + "\r\n");
    EXPECT_EQ(Text("Arguments"), "-b 128 $1 $2\r\n-b 320 $1 $2\r\n");
    // The same value name means two things: "Arguments" under the key is the history list, while
    // in the subkey "Enc slow" it is that definition's own argument text. The extension is
    // "FileExtension" under the key but "Extension" in the subkey.
    EXPECT_EQ(Text("Arguments", "Enc slow"), "-b 320 $1 $2");
    EXPECT_EQ(Text("Program", "Enc slow"), program);
    EXPECT_EQ(Text("Extension", "Enc slow"), "mp3");

    // A new dialog shows it all again.
    TFormExtMP3Encoder form(nullptr, key_);
    EXPECT_EQ(Ss(form.dfsName->currentText()), "enc FAST");
    EXPECT_EQ(form.ProgramPath(), program);
    EXPECT_EQ(form.ArgumentsText(), "-b 128 $1 $2");
    EXPECT_EQ(form.OutputExtension(), "mp3");
    // Run mode 1 belongs to rbMinimized; the background choice of a first showing is 0.
    EXPECT_EQ(form.RunMode(), 1);
    EXPECT_TRUE(form.cbReplaceSpaces->isChecked());
    EXPECT_EQ(Items(form.dfsName), (QStringList{"Enc fast", "Enc slow", "enc FAST"}));
    EXPECT_EQ(Items(form.dfsArguments), (QStringList{"-b 128 $1 $2", "-b 320 $1 $2"}));
    // The program is put in quotes so that a path with spaces stays one word, and the template
    // ends with a space.
    EXPECT_EQ(form.CommandTemplate(), "\"" + program + "\" -b 128 $1 $2 ");
}

// Program, arguments and extension belong to a name; the run mode belongs to the dialog as a
// whole. That is why rbNormal, checked while storing B, is still checked after going back to A.
TEST_F(ExtMP3EncoderTest, ChoosingANameBringsBackItsDefinitionButNotTheSharedValues) {
    const std::string a = Executable(dir_, "a-enc"), b = Executable(dir_, "b-enc");
    TFormExtMP3Encoder form(nullptr, key_);
    Fill(form, "A", a, "$1 $2", "mp3");
    form.StoreDefinitions(key_);
    Fill(form, "B", b, "-x $1 -o $2", "wma");
    form.rbNormal->setChecked(true);
    form.StoreDefinitions(key_);
    // QComboBox reports an index change only when the index really differs, so it is moved to -1
    // first to make the choice of A a change.
    form.dfsName->setCurrentIndex(-1);
    form.dfsName->setCurrentIndex(form.dfsName->findText(QStringLiteral("A")));
    EXPECT_EQ(form.ProgramPath(), a);
    EXPECT_EQ(form.ArgumentsText(), "$1 $2");
    EXPECT_EQ(form.OutputExtension(), "mp3");
    EXPECT_TRUE(form.rbNormal->isChecked());
    // Typing a name that has nothing stored keeps what is there; so does an
    // empty name (its key is the one of the history lists).
    form.dfsName->lineEdit()->selectAll();
    // With the old text selected, the first key replaces it. The box passes through "C" and "Cx",
    // and neither has a definition, so A's fields stay.
    QTest::keyClicks(form.dfsName->lineEdit(), QStringLiteral("Cx"));
    EXPECT_EQ(form.ProgramPath(), a);
    form.dfsName->lineEdit()->clear();
    EXPECT_EQ(form.ProgramPath(), a);
    EXPECT_EQ(form.ArgumentsText(), "$1 $2");

    // New clears the three texts.
    test::Click(form.pbNew);
    EXPECT_EQ(form.ProgramPath(), "");
    EXPECT_EQ(form.ArgumentsText(), "");
    EXPECT_EQ(Ss(form.dfsName->currentText()), "");

    // An empty name keeps the definition under the key itself.
    Fill(form, "", a, "--in $1", "wav");
    // StoreDefinition writes the one definition without the history lists. With an empty name
    // there is no subkey, so "--in $1" takes the place of the list that StoreDefinitions had kept
    // in "Arguments".
    form.StoreDefinition(key_);
    EXPECT_EQ(Text("Arguments"), "--in $1");
    EXPECT_EQ(Text("Extension"), "wav");

    // Values named after the current definition, written by hand, win over its own key.
    Registry::WriteValue(HKEY_CURRENT_USER, key_, "BProgram", RegData::String("/opt/hand/enc"));
    Registry::WriteValue(HKEY_CURRENT_USER, key_, "Name", RegData::String("B"));
    TFormExtMP3Encoder again(nullptr, key_);
    EXPECT_EQ(again.ProgramPath(), "/opt/hand/enc");
    EXPECT_EQ(again.ArgumentsText(), "-x $1 -o $2");
}

// Save confirms the dialog at once, as Confirmed shows after a click. Cancel takes that back while
// the close box leaves it, and in both cases the saved values stay in the hive.
TEST_F(ExtMP3EncoderTest, SaveThenCancelStoresButDoesNotConfirm) {
    const std::string program = Executable(dir_, "enc");
    const struct {
        const char* name;
        bool cancel;  // else the close box
        bool confirmed;
    } cases[] = {{"cancel", true, false}, {"close box", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one key, so it is emptied for each of them.
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
        TFormExtMP3Encoder form(nullptr, key_);
        DialogScript script;
        script.OnModalForm = [&](TForm&) {
            Fill(form, c.name, program, "$1 $2", "wav");
            test::Click(form.pbSave);
            if (c.cancel)
                test::Click(form.pbCancel);
            else
                form.close();
        };
        EXPECT_EQ(form.Execute(), c.confirmed);
        EXPECT_EQ(Text("Name"), c.name);
    }
}

TEST_F(ExtMP3EncoderTest, OkNeedsARunnableProgram) {
    const std::string runnable = Executable(dir_, "enc");
    const std::string plain = dir_.File("notes.txt");
    // This file exists but is given no execute permission, which separates "not runnable" from
    // "not there".
    test::WriteFile(plain, "not a program");
    const struct {
        std::string program;
        bool accepted;
    } cases[] = {
        {runnable, true},
        {"sh", true},  // found in PATH, as the command runs it
        {dir_.File("missing"), false},
        {plain, false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
        TFormExtMP3Encoder form(nullptr, key_);
        DialogScript script;
        script.OnModalForm = [&](TForm&) {
            Fill(form, "x", c.program, "$1 $2", "wav");
            test::Click(form.pbOK);
            // OK closes the dialog for a refused program too; only the result of Execute and the
            // message tell the two outcomes apart.
            EXPECT_FALSE(form.isVisible());
        };
        EXPECT_EQ(form.Execute(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
            EXPECT_EQ(Text("Program"), c.program);
        } else {
            // An ASSERT, because the next lines index the first message.
            ASSERT_EQ(script.messages.size(), 1u);
            EXPECT_EQ(script.messages[0].type, mtError);
            EXPECT_EQ(script.messages[0].text, "The external program \"" + c.program +
                                                   "\" can't be found!\nGive its full path, or install it so that "
                                                   "it is found in PATH (for example with apt-get).");
            EXPECT_EQ(Text("Program"), "<missing>");  // nothing stored
        }
    }
}

// Three browses in a row: a good choice, a cancelled one and a file that can't be run. The path of
// the first has to survive the other two.
TEST_F(ExtMP3EncoderTest, BrowseTakesAnyExecutableFile) {
    const std::string program = Executable(dir_, "my encoder");  // no ".exe" anywhere
    const std::string plain = dir_.File("readme");
    test::WriteFile(plain, "text");
    TFormExtMP3Encoder form(nullptr, key_);
    DialogScript script;
    script.AnswerFile(std::vector<std::string>{program});
    test::Click(form.pbBrowse);
    EXPECT_EQ(form.ProgramPath(), program);
    ASSERT_EQ(script.fileDialogs.size(), 1u);

    script.AnswerFile(std::nullopt);  // cancelled
    test::Click(form.pbBrowse);
    EXPECT_EQ(form.ProgramPath(), program);

    script.AnswerFile(std::vector<std::string>{plain});
    test::Click(form.pbBrowse);
    EXPECT_EQ(form.ProgramPath(), program);
    // One message after three browses means that neither the good choice nor the cancelled one
    // raised any.
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "The file \"" + plain + "\" is not a program that can be run.");
    // The part before the bar is the caption and the part after it the pattern, which moves into
    // brackets for Qt.
    EXPECT_EQ(TFileDialog::QtFilter("Executable file|*"), QStringLiteral("Executable file (*)"));
}

// Each argument text has 10001 characters, 10003 with its CR LF. Six make 60018 and a seventh
// would make 70021, so of the entries 0 to 7 the first two are dropped and 2 to 7 remain.
TEST_F(ExtMP3EncoderTest, HistoryTextKeepsWithinItsLimitByDroppingTheOldest) {
    TFormExtMP3Encoder form(nullptr, key_);
    const std::string program = Executable(dir_, "enc");
    for (int i = 0; i < 8; ++i) {
        Fill(form, "n" + std::to_string(i), program, std::to_string(i) + std::string(10000, 'a'), "wav");
        form.StoreDefinitions(key_);
    }
    const std::string stored = Text("Arguments");
    EXPECT_LE(stored.size(), TFormExtMP3Encoder::MaxHistoryText);
    const QStringList items = TFormExtMP3Encoder::SplitHistory(stored);
    ASSERT_EQ(items.size(), 6);
    EXPECT_TRUE(items.front().startsWith(QLatin1Char('2')));
    EXPECT_TRUE(items.back().startsWith(QLatin1Char('7')));
    // Both CR LF and a lone LF end an entry, and an empty line gives none.
    EXPECT_EQ(TFormExtMP3Encoder::SplitHistory("a\r\n\r\nb\nc"), (QStringList{"a", "b", "c"}));
    // A history made huge by hand is read only as far as the limit, newest entries first kept.
    std::string huge;
    for (int i = 0; i < 200000; ++i) huge += "-q " + std::to_string(i) + "\r\n";
    WriteRegValue(HKEY_CURRENT_USER, key_, "Arguments", Variant(huge));
    TFormExtMP3Encoder reread(nullptr, key_);
    // The shortest entry, "-q 0" with CR LF, takes six characters, so five for each entry is a
    // careful lower estimate of the text that was read.
    EXPECT_LE(reread.dfsArguments->count() * 5, static_cast<int>(TFormExtMP3Encoder::MaxHistoryText));
    EXPECT_EQ(reread.dfsArguments->itemText(reread.dfsArguments->count() - 1), QStringLiteral("-q 199999"));
}

// Runs cp with $1 as the source and $2 as the output. The space rule changes only the output name:
// "my song.wav" is still found under its own name, while "out put" becomes "out_put" and gets the
// extension of the definition.
TEST_F(ExtMP3EncoderTest, ConvertFileRunsTheDefinitionAndKeepsTheSource) {
    const std::string source = dir_.File("my song.wav");
    test::WriteFile(source, "RIFF");
    TFormExtMP3Encoder form(nullptr, key_);
    Fill(form, "copy", "cp", "$1 $2", "wav");
    form.lblReplaceSpacesClick();
    // The rule covers folder names as well as the file name.
    EXPECT_EQ(form.ApplySpaceRule("/My Music/a b"), "/My_Music/a_b");
    const TCommandResult r = form.ConvertFile(source, dir_.File("out put"));
    EXPECT_EQ(r.End, TCommandResult::TEnd::Exited);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(test::ReadFile(dir_.File("out_put.wav")), "RIFF");
    EXPECT_TRUE(FileExists(source));
}

}  // namespace
}  // namespace vac
