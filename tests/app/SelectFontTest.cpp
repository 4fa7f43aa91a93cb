// The font and colour dialog, driven as a person would, and the look it
// hands to the list and the other windows.
#include "support/ui/SelectFont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include "UiTestUtil.h"
#include "app/Progress.h"
#include "encoders/ui/FhgOptions.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "tracklist/ui/M3UOptions.h"
#include "ui/Gauge.h"

namespace vac {
namespace {

// Runs the font and colour dialog through SelectListFont and follows the chosen look to where it
// ends up: the list's font and palette, the follower windows, and the registry by way of TListLook
// and back. DialogScript hands each open dialog to a lambda that plays the person. The colour
// dialogs open inside that one and block the click that opens them, so AnswerColorDialog has to be
// called before each such click. Font names go through ResolveFontFamily, so the expectations hold
// whether or not a family is installed.
const QColor kYellow(255, 255, 0);
const QColor kNavy(0, 0, 128);

// Answers the next colour dialog with `color` once it is open.
void AnswerColorDialog(const QColor& color) {
    // Made on the heap because it must outlive this function: the colour dialog opens only after
    // the return. It deletes itself once it has answered.
    auto* timer = new QTimer;
    // The colour is captured by value, since the caller's temporary is gone when the timer fires.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, color] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QColorDialog*>(w);
            // Hidden dialogs are passed over, so one that has been answered but not yet destroyed
            // is not taken for the next.
            if (dialog && dialog->isVisible()) {
                dialog->setCurrentColor(color);
                dialog->accept();
                // deleteLater and not delete, because the timer is still sending the signal that
                // runs this code.
                timer->deleteLater();
                return;
            }
        }
    });
    // Repeats every 10 ms until a dialog is found. The timer keeps firing while the dialog blocks
    // the click, as the dialog runs an event loop of its own.
    timer->start(10);
}

void ChooseFamily(TFormSelectFont& form, const QString& family) {
    // The family must be one the box offers: findText gives -1 for an unknown name, which would
    // clear the choice.
    form.cbNames->setCurrentIndex(form.cbNames->findText(family));
    // Called directly so that the dialog takes up the selection made in code.
    form.UpdateClick();
}

// Gives the general system font where DejaVu Serif is missing, so tests using it run on either
// kind of machine.
QString SerifFamily() { return ResolveFontFamily(QStringLiteral("DejaVu Serif")); }

TEST(SelectFontTest, FontNamesResolveToInstalledFamilies) {
    const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_EQ(ResolveFontFamily(QStringLiteral("MS Sans Serif")), fallback);
    EXPECT_EQ(ResolveFontFamily(QStringLiteral("No Such Font 123")), fallback);
    EXPECT_EQ(ResolveFontFamily(QString()), fallback);
    // Without the font the lookup would give the fallback, so the spelling is checked only where
    // the family exists. A match ignores case and returns the installed spelling.
    if (QFontDatabase::families().contains(QStringLiteral("DejaVu Serif"))) {
        EXPECT_EQ(ResolveFontFamily(QStringLiteral("dejavu serif")), QStringLiteral("DejaVu Serif"));
    }
}

TEST(SelectFontTest, ChosenLookReachesTheListAndTheOtherWindowsAndComesBack) {
    InitRegistryPaths();
    QListWidget list;
    TFormFhgOptions options(nullptr, "Software\\Vantle\\FontTest");
    TFormProgress progress(nullptr, "");
    TFormM3UOptions m3u;
    // The lambdas hold references to the three windows, which therefore have to outlive each use
    // of the followers.
    const std::vector<TLookFollower> followers = {
        [&](const TFont& f, const QColor& c) { options.ApplyFont(f, c); },
        [&](const TFont& f, const QColor& c) { progress.SetColors(f, c); },
        [&](const TFont& f, const QColor& c) { m3u.ApplyFont(f, c); },
    };
    TFont start;
    start.font = list.font();
    start.color = QColor(0, 255, 0);
    ApplyListFont(&list, start, Qt::black, followers);
    // Noted before the dialog runs, to show afterwards that a new family and style leave the size
    // alone.
    const int size = list.font().pointSize();

    DialogScript script;
    script.OnModalForm = [&](TForm& f) {
        auto& form = dynamic_cast<TFormSelectFont&>(f);
        EXPECT_EQ(form.cbStyles->currentText(), QStringLiteral("Normal"));
        ChooseFamily(form, SerifFamily());
        // Entry 1 is Bold, as the sample and the list confirm below.
        form.cbStyles->setCurrentIndex(1);
        form.UpdateClick();
        AnswerColorDialog(kYellow);
        form.pbFG->click();
        // Set up only after the first colour is taken. Two timers waiting together could both go
        // for the first dialog.
        AnswerColorDialog(kNavy);
        form.pbBG->click();
        EXPECT_EQ(form.Memo->palette().color(QPalette::Text), kYellow) << "the sample follows at once";
        EXPECT_EQ(form.Memo->palette().color(QPalette::Base), kNavy);
        EXPECT_TRUE(form.Memo->font().bold());
        test::Click(form.pbOK);
    };
    ASSERT_TRUE(SelectListFont(nullptr, &list, followers));
    EXPECT_TRUE(script.messages.empty());

    EXPECT_EQ(list.font().family(), SerifFamily());
    EXPECT_TRUE(list.font().bold());
    EXPECT_EQ(list.font().pointSize(), size) << "the size is the list's own";
    EXPECT_EQ(list.palette().color(QPalette::Text), kYellow);
    EXPECT_EQ(list.palette().color(QPalette::Base), kNavy);
    // Fields from two different windows, so a follower that was left out would be noticed.
    for (QWidget* field : std::initializer_list<QWidget*>{options.cbInFormat, options.cbOutFormat, m3u.dfsFileName}) {
        EXPECT_EQ(field->palette().color(QPalette::Text), kYellow) << Ss(field->objectName());
        EXPECT_EQ(field->palette().color(QPalette::Base), kNavy) << Ss(field->objectName());
        EXPECT_TRUE(field->font().bold()) << Ss(field->objectName());
    }
    for (TMMGauge* g : {progress.ProgressAll, progress.ProgressFile}) {
        EXPECT_EQ(g->BarColor(), kYellow);
        EXPECT_EQ(g->BackColor(), kNavy);
    }

    // Kept with the main window's settings, and back after a restart.
    const std::string key = "Software\\Vantle\\FontTest\\Settings";
    LookOf(ListFont(&list), ListColor(&list)).Save(key);
    // Colours are stored as 0x00BBGGRR. Yellow (255, 255, 0) becomes 0x0000FFFF, and navy (0, 0,
    // 128) becomes 0x00800000.
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "FontColor", Variant(0)).AsInt(), 0x0000FFFF);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "lbOriginals.Color", Variant(0)).AsInt(), 0x00800000);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "lbOriginals.Font.Style", Variant("")).AsString(), "Bold");
    // A fresh list shares nothing with the first, so its look can come only from the stored
    // values.
    QListWidget restarted;
    TListLook look;
    look.Load(key);
    ApplyListFont(&restarted, LookFont(look, restarted.font()), LookColor(look), {});
    EXPECT_EQ(restarted.font().family(), SerifFamily());
    EXPECT_TRUE(restarted.font().bold());
    EXPECT_EQ(restarted.palette().color(QPalette::Text), kYellow);
    EXPECT_EQ(restarted.palette().color(QPalette::Base), kNavy);
}

TEST(SelectFontTest, StoredLookDefaultsAndAFontThatIsNotInstalled) {
    const std::string key = "Software\\Vantle\\FontTest\\Defaults";
    TListLook look;
    look.Load(key);
    EXPECT_EQ(look, TListLook{}) << "nothing stored keeps lime MS Sans Serif on black";
    WriteRegValue(HKEY_CURRENT_USER, key, "FontName", "Arial");
    WriteRegValue(HKEY_CURRENT_USER, key, "lbOriginals.Font.Style", "bold");
    // Only the name and style are stored by now. The colours have no value under this key and stay
    // at their defaults, lime on black, as checked at the end.
    look.Load(key);
    EXPECT_FALSE(look.Bold) << "only \"Bold\" is bold";
    QListWidget list;
    const TFont font = LookFont(look, list.font());
    EXPECT_EQ(font.font.family(), ResolveFontFamily(QStringLiteral("Arial")));
    EXPECT_EQ(font.color, QColor(0, 255, 0));
    EXPECT_EQ(LookColor(look), QColor(Qt::black));
}

TEST(SelectFontTest, EqualColoursAreRefusedAndCancelChangesNothing) {
    QListWidget list;
    TFont start;
    start.font = list.font();
    start.color = QColor(0, 255, 0);
    ApplyListFont(&list, start, Qt::black, {});
    const QFont fontBefore = list.font();
    const QPalette paletteBefore = list.palette();
    // Counts the follower calls over both runs of the dialog below.
    int followed = 0;
    const std::vector<TLookFollower> followers = {[&](const TFont&, const QColor&) { ++followed; }};

    DialogScript script;
    bool stayedOpen = false;
    script.OnModalForm = [&](TForm& f) {
        auto& form = dynamic_cast<TFormSelectFont&>(f);
        // Two colours outside the 16-colour palette, but equal.
        AnswerColorDialog(QColor(18, 52, 86));
        form.pbFG->click();
        AnswerColorDialog(QColor(18, 52, 86));
        form.pbBG->click();
        test::Click(form.pbOK);
        // Noted while the dialog is still there, since the form cannot be asked after
        // SelectListFont returns.
        stayedOpen = form.isVisible() && !form.Confirmed();
        // Leaves a changed family pending, so that Cancel has something to throw away.
        ChooseFamily(form, SerifFamily());
        test::Click(form.pbCancel);
    };
    EXPECT_FALSE(SelectListFont(nullptr, &list, followers));
    EXPECT_TRUE(stayedOpen);
    // Stops the test when there is no message, because the next lines read the first entry.
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].type, mtError);
    EXPECT_EQ(script.messages[0].text, "Can't use the same color for foreground and background");
    EXPECT_EQ(list.font(), fontBefore);
    EXPECT_EQ(list.palette().color(QPalette::Text), paletteBefore.color(QPalette::Text));
    EXPECT_EQ(list.palette().color(QPalette::Base), paletteBefore.color(QPalette::Base));
    EXPECT_EQ(followed, 0);

    // Two different colours outside the palette are taken.
    script.OnModalForm = [&](TForm& f) {
        auto& form = dynamic_cast<TFormSelectFont&>(f);
        AnswerColorDialog(QColor(18, 52, 86));
        form.pbFG->click();
        AnswerColorDialog(QColor(250, 240, 230));
        form.pbBG->click();
        test::Click(form.pbOK);
    };
    EXPECT_TRUE(SelectListFont(nullptr, &list, followers));
    EXPECT_EQ(list.palette().color(QPalette::Text), QColor(18, 52, 86));
    EXPECT_EQ(list.palette().color(QPalette::Base), QColor(250, 240, 230));
    // The cancelled run added nothing and the accepted one called the follower once.
    EXPECT_EQ(followed, 1);
}

}  // namespace
}  // namespace vac
