// F1 in help-enabled forms, the help viewer and the help pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "UiTestUtil.h"
#include "app/Progress.h"
#include "app/vlhhctrl.h"
#include "encoders/ui/FhgOptions.h"
#include "support/ui/VLButton.h"
#include "ui/FormHHCtrl.h"
#include "ui/HelpViewer.h"

namespace vac {
namespace {

// Follows a request for help from a key press or click to the page on show. F1 on a control looks
// for a help context from that control upwards, the form's GetHelpTopic turns the context into a
// topic, and the viewer opens the page; other tests start later, at ShowTopic or at a link. The
// viewer is a single instance shared by all tests, and Browser and ShownPage read its state.
// HelpTest hides it around each test, but the page and the history of earlier tests remain.
THelpBrowser& Browser() { return *THelpViewer::Instance().Browser(); }

// The page the viewer shows, relative to the help folder.
std::string ShownPage() {
    const std::string path = Ss(Browser().source().toLocalFile());
    const std::string folder = HelpFolder() + "/";
    // The rfind from position 0 tests for a prefix: with the folder "/h/", "/h/menus/a.htm" gives
    // "menus/a.htm". A page elsewhere keeps its full path, so a failed comparison shows where it
    // came from. The local path has no fragment, so anchors never appear here.
    return path.rfind(folder, 0) == 0 ? path.substr(folder.size()) : path;
}

// Without the hiding, a viewer left open by one test would satisfy the next one's check that F1
// opened it, or break the check that nothing opened.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override { THelpViewer::Instance().hide(); }
    void TearDown() override { THelpViewer::Instance().hide(); }
};

// A form that records the contexts it is asked about.
class RecordingForm : public TFormHHCtrl {
public:
    std::vector<int> asked;
    void GetHelpTopic(int context, std::string& topic) override {
        // The contexts are kept in the order asked. The topic is the same for all of them, so
        // tests tell requests apart by this list and not by the page.
        asked.push_back(context);
        topic = "::/mp3options.htm";
    }
};

// The window has to be active before a child can really hold the focus, hence the wait and the
// check before the key is sent. A failed ASSERT returns from this function only, and the caller's
// own expectations then fail.
void PressF1(QWidget* focus) {
    QWidget* window = focus->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    focus->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(focus->hasFocus());
    QTest::keyClick(focus, Qt::Key_F1);
}

TEST_F(HelpTest, F1WalksUpToTheFirstControlWithAContext) {
    RecordingForm form;
    auto* panel = new QWidget(&form);
    auto* edit = new QLineEdit(panel);
    auto* own = new QLineEdit(panel);
    (new QVBoxLayout(panel))->addWidget(edit);
    panel->layout()->addWidget(own);
    (new QVBoxLayout(&form))->addWidget(panel);
    // From edit, which has no context, the walk stops at the panel with 7000 and never reaches the
    // form's 1000. From own it stops at once with 7100.
    SetHelpContext(panel, 7000);
    SetHelpContext(own, 7100);
    SetHelpContext(&form, 1000);
    PressF1(edit);
    PressF1(own);
    EXPECT_EQ(form.asked, (std::vector<int>{7000, 7100}));
    EXPECT_TRUE(THelpViewer::Instance().isVisible());
    EXPECT_EQ(ShownPage(), "mp3options.htm");
}

TEST_F(HelpTest, F1WithoutAnyContextShowsNothing) {
    RecordingForm form;
    auto* edit = new QLineEdit(&form);
    (new QVBoxLayout(&form))->addWidget(edit);
    PressF1(edit);
    // With no context on the whole way up, the form is not even asked; a menu item without a
    // context differs, as it asks with 0.
    EXPECT_TRUE(form.asked.empty());
    EXPECT_FALSE(THelpViewer::Instance().isVisible());
}

TEST_F(HelpTest, MenuItemsAnswerWithTheirOwnContextEvenZero) {
    RecordingForm form;
    QMenu menu;
    QAction* withContext = menu.addAction(QStringLiteral("Output folder"));
    QAction* without = menu.addAction(QStringLiteral("About"));
    SetHelpContext(withContext, 3000);
    form.WatchMenu(&menu);
    form.HelpForMenuItem(without);
    // F1 over an open menu asks for its active item.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(withContext);
    QTest::keyClick(&menu, Qt::Key_F1);
    menu.close();
    // The 0 comes from the direct call for the item without a context, the 3000 from F1 over the
    // open menu.
    EXPECT_EQ(form.asked, (std::vector<int>{0, 3000}));
}

TEST_F(HelpTest, ProgressWindowAnswersWithItsPageWhateverHasTheFocus) {
    TFormProgress progress(nullptr, "VantleAudioConverter.chm");
    // The list's type is spelled out because a button pointer and a form pointer give no common
    // type to deduce.
    for (QWidget* focus : std::initializer_list<QWidget*>{progress.pbStop, &progress}) {
        // Hidden in each round, or the second would pass on the window the first one opened.
        THelpViewer::Instance().hide();
        PressF1(focus);
        EXPECT_TRUE(THelpViewer::Instance().isVisible());
        EXPECT_EQ(ShownPage(), "progress.htm");
    }
    for (int context : {0, 6000, 1234}) {
        std::string topic;
        progress.GetHelpTopic(context, topic);
        EXPECT_EQ(topic, "::/progress.htm");
    }
}

TEST_F(HelpTest, OptionsDialogTopics) {
    TFormFhgOptions options(nullptr, "Software\\Vantle\\Help Test");
    std::string topic;
    options.GetHelpTopic(13400, topic);
    EXPECT_EQ(topic, "::/MP3Encoder.htm");
    DialogScript script;
    test::Click(options.pbHelp);
    EXPECT_EQ(ShownPage(), "mp3options.htm");  // named "MP3Options.htm": case does not matter
    EXPECT_FALSE(Browser().PageMissing());
    // The page's links to each format's section.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&THelpViewer::Instance()));
    // Starting from the top makes a position above 0 at the end proof that the link scrolled the
    // view.
    Browser().verticalScrollBar()->setValue(0);
    // Resolving "#flac" against the current address keeps the page and changes only the fragment,
    // as a click on such a link would.
    emit Browser().anchorClicked(Browser().source().resolved(QUrl(QStringLiteral("#flac"))));
    EXPECT_EQ(ShownPage(), "mp3options.htm");
    EXPECT_EQ(Browser().source().fragment(), QStringLiteral("flac"));
    EXPECT_GT(Browser().verticalScrollBar()->value(), 0);
}

TEST_F(HelpTest, ParseHelpAddress) {
    // Whatever stands before "::" is dropped, and the text after "#" becomes the anchor. An
    // address without a page falls back to welcome.htm, a leading backslash counts as a slash, and
    // the page name keeps its case.
    const struct {
        const char* address;
        const char* page;
        const char* anchor;
    } cases[] = {
        {"VantleAudioConverter.chm::/welcome.htm", "welcome.htm", ""},
        {"VantleLameShell.hlp::/menus/id3_tag_editor.htm#Genre", "menus/id3_tag_editor.htm", "Genre"},
        {"::/progress.htm", "progress.htm", ""},
        {"VantleLameEncoder.chm", "welcome.htm", ""},
        {"", "welcome.htm", ""},
        {"x.chm::\\MP3Options.htm", "MP3Options.htm", ""},
    };
    for (const auto& c : cases) {
        const HelpAddress a = ParseHelpAddress(c.address);
        EXPECT_EQ(a.page, c.page) << c.address;
        EXPECT_EQ(a.anchor, c.anchor) << c.address;
    }
}

TEST_F(HelpTest, ViewerOpensThePageAtItsAnchor) {
    THelpViewer& viewer = THelpViewer::Instance();
    // Small enough that the page does not fit, so reaching the anchor needs scrolling.
    viewer.resize(500, 300);
    TVLHHCtrl::ShowTopic(nullptr, "VantleLameShell.hlp::/Menus/ID3_Tag_Editor.htm#Genre");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    EXPECT_FALSE(Browser().PageMissing());
    EXPECT_EQ(Browser().source().fragment(), QStringLiteral("Genre"));
    EXPECT_TRUE(Browser().toPlainText().contains(QStringLiteral("Genre")));
    // The genre section is at the end of a long page: the view has scrolled to it.
    EXPECT_TRUE(QTest::qWaitFor([] { return Browser().verticalScrollBar()->value() > 0; }, 5000));
}

TEST_F(HelpTest, MissingPageShowsAShortPageNeverAnError) {
    DialogScript script;
    TVLHHCtrl::ShowTopic(nullptr, "VantleAudioConverter.chm::/no_such_page.htm");
    EXPECT_TRUE(THelpViewer::Instance().isVisible());
    EXPECT_TRUE(Browser().PageMissing());
    EXPECT_TRUE(Browser().toPlainText().contains(QStringLiteral("Page not found")));
    EXPECT_TRUE(Browser().toPlainText().contains(QStringLiteral("no_such_page.htm")));
    EXPECT_TRUE(script.messages.empty());
    // A page outside the help folder is not found either.
    TVLHHCtrl::ShowTopic(nullptr, "::/../welcome.htm");
    EXPECT_TRUE(Browser().PageMissing());
    // The page does exist one level above this folder, so the empty result comes from the folder
    // limit and not from a missing file.
    EXPECT_EQ(FindHelpPage(HelpFolder() + "/menus", "../welcome.htm"), "");
}

TEST_F(HelpTest, LinksBackAndForward) {
    DialogScript script;
    TVLHHCtrl::ShowTopic(nullptr, "::/welcome.htm");
    // Kept as the base for the link and as the address that Back has to return to.
    const QUrl welcome = Browser().source();
    emit Browser().anchorClicked(welcome.resolved(QUrl(QStringLiteral("Progress.htm"))));
    EXPECT_EQ(ShownPage(), "progress.htm");
    EXPECT_FALSE(Browser().PageMissing());
    auto* back = test::Child<QToolButton>(&THelpViewer::Instance(), "sbBack");
    auto* forward = test::Child<QToolButton>(&THelpViewer::Instance(), "sbForward");
    ASSERT_TRUE(back->isEnabled());
    test::Click(back);
    EXPECT_EQ(Browser().source(), welcome);
    ASSERT_TRUE(forward->isEnabled());
    test::Click(forward);
    EXPECT_EQ(ShownPage(), "progress.htm");
    // A web address goes to the desktop's browser.
    emit Browser().anchorClicked(QUrl(QStringLiteral("https://example.org/")));
    // The script records the address, and the viewer stays on its page.
    ASSERT_EQ(script.opened.size(), 1u);
    EXPECT_EQ(ShownPage(), "progress.htm");
}

// Every topic string in the program's code has a page.
TEST_F(HelpTest, EveryTopicTheProgramNamesHasAPage) {
    // Matches from an opening quote over "::/" and captures up to the closing quote, a "#" or the
    // line's end, so "x.hlp::/menus/a.htm#Genre" yields "menus/a.htm". The set drops repeats but
    // keeps spellings that differ in case.
    const QRegularExpression topicPattern(QStringLiteral("\"[^\"\\n]*::/([^\"#\\n]+)"));
    std::set<std::string> topics;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VAC_SOURCE_DIR "/src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        auto it = topicPattern.globalMatch(QString::fromStdString(text.str()));
        while (it.hasNext()) topics.insert(it.next().captured(1).toStdString());
    }
    // Guards the scan itself: if the pattern stopped matching, the set would be empty and the last
    // loop would pass without checking a page.
    for (const char* named : {"welcome.htm", "buttons.htm", "outputfolder.htm", "aboutmp3.htm", "progress.htm",
                              "mp3options.htm", "MP3Options.htm", "MP3Encoder.htm", "menus/id3_tag_editor.htm",
                              "audio_file_options.htm", "ExternalEncoder.htm", "fontbackground.htm", "M3UOptions.htm"})
        EXPECT_TRUE(topics.count(named)) << named << " is not named in the code";
    for (const auto& topic : topics) EXPECT_NE(FindHelpPage(HelpFolder(), topic), "") << "no page for " << topic;
}

}  // namespace
}  // namespace vac
