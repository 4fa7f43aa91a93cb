// The image button, the numeric edits and the gauge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "UiTestUtil.h"
#include "platform/Exceptions.h"
#include "support/ui/Numeric.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Form.h"
#include "ui/Gauge.h"
#include "ui/Glyphs.h"

namespace vac {
namespace {

// A shown panel with two buttons placed by hand, so no layout disturbs the one pixel shift the
// tests measure. The panel is declared first because the buttons' initialisers use it as their
// parent, and it deletes them.
struct ButtonPanel {
    QWidget panel;
    TVLButton* first = new TVLButton(&panel);
    TVLButton* second = new TVLButton(&panel);
    int firstClicks = 0;
    int secondClicks = 0;
    ButtonPanel() {
        panel.resize(200, 80);
        first->setGeometry(10, 10, 41, 41);
        second->setGeometry(60, 10, 41, 41);
        // The handlers hold this object's address, so a ButtonPanel has to stay where it was
        // built.
        QObject::connect(first, &TVLButton::clicked, [this] { ++firstClicks; });
        QObject::connect(second, &TVLButton::clicked, [this] { ++secondClicks; });
        panel.show();
    }
};

TEST(VLButtonTest, MouseDownShiftsOnePixelAndUpShiftsBackWithOneClick) {
    ButtonPanel p;
    const QPoint home = p.first->pos();
    QTest::mousePress(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The shift is visible while the button is held, and the click counts only on the release.
    EXPECT_EQ(p.first->pos(), home + QPoint(1, 1));
    EXPECT_EQ(p.firstClicks, 0);
    QTest::mouseRelease(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(p.first->pos(), home);
    EXPECT_EQ(p.firstClicks, 1);
    // A second press before any release shifts only once.
    QTest::mousePress(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The button already stands at home + (1, 1). A second shift would leave it one pixel off
    // after the single release.
    QTest::mousePress(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseRelease(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(p.first->pos(), home);
}

TEST(VLButtonTest, ReleaseAfterALayoutMovedTheButtonKeepsTheLayoutsPlace) {
    ButtonPanel p;
    QTest::mousePress(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The release takes the shift back only while the button is where the press put it. Taking it
    // back regardless would end at (29, 29).
    p.first->move(30, 30);  // a layout places it meanwhile
    QTest::mouseRelease(p.first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(p.first->pos(), QPoint(30, 30));
}

TEST(VLButtonTest, KeyboardFocusAndSpaceOrEnterPress) {
    ButtonPanel p;
    p.panel.activateWindow();
    // A widget gets the keyboard focus only in an active window, so the test stops here if the
    // window never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.panel));
    p.first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(p.first->hasFocus());
    QTest::keyClick(p.first, Qt::Key_Space);
    EXPECT_EQ(p.firstClicks, 1);
    QTest::keyClick(p.first, Qt::Key_Return);
    // Space has clicked by the time keyClick returns. For Return and Enter the click may come
    // later, so the test runs the event loop until the count arrives, for at most five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.firstClicks == 2; }, 5000));
    QTest::keyClick(p.first, Qt::Key_Tab);
    EXPECT_TRUE(p.second->hasFocus());
    QTest::keyClick(p.second, Qt::Key_Enter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.secondClicks == 1; }, 5000));
    // Enter on the second button must not reach the first, whose count stays at the two from Space
    // and Return.
    EXPECT_EQ(p.firstClicks, 2);
}

// Where the keyboard is shows in the highlight colour, in a dark theme too.
TEST(VLButtonTest, TheFocusedButtonHasAFrameInTheHighlightColour) {
    for (const QPalette& palette : {QApplication::style()->standardPalette(), test::DarkPalette()}) {
        // The palette is in place before the panel is built, so the buttons start out with it.
        test::ScopedPalette scoped(palette);
        ButtonPanel p;
        p.panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p.panel));
        const QColor highlight = p.first->palette().color(QPalette::Highlight);
        // The frame's left side, halfway down.
        const auto frameColour = [](TVLButton* b) { return b->grab().toImage().pixelColor(2, b->height() / 2); };
        // Focus goes to the other button first, which gives the unfocused look of the first one. A
        // ratio below 1.1 counts as the highlight colour and one of 1.5 or more as clearly
        // different, so small rendering differences do not matter.
        p.second->setFocus(Qt::TabFocusReason);
        EXPECT_GE(ContrastRatio(frameColour(p.first), highlight), 1.5);
        p.first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(p.first->hasFocus());
        EXPECT_LT(ContrastRatio(frameColour(p.first), highlight), 1.1);
        EXPECT_GE(ContrastRatio(frameColour(p.second), highlight), 1.5);
    }
}

TEST(VLButtonTest, HintIsTooltipAndAccessibleName) {
    TVLButton b;
    // One call sets both texts, so a button that shows only a picture still has a name for a
    // screen reader.
    b.SetHint(QStringLiteral("Encode the files"));
    EXPECT_EQ(b.toolTip(), QStringLiteral("Encode the files"));
    EXPECT_EQ(b.accessibleName(), QStringLiteral("Encode the files"));
}

// Three outcomes are kept apart: a number in range is returned, a number out of range shows a
// message and reads as 0, and text that is no number throws without a message. The two edits
// differ on empty text, which is an error for the byte and 0 for the word. 99999999999 counts as a
// failed conversion and not as out of range.
TEST(NumericEditTest, RangeRule) {
    struct Case {
        bool word;
        const char* text;
        long long value;   // -1: a conversion error
        bool message;      // "Value out of range" shown
    } cases[] = {
        {false, "0", 0, false},       {false, "255", 255, false}, {false, "300", 0, true},
        {false, "-1", 0, true},       {false, " 12 ", 12, false}, {false, "abc", -1, false},
        {false, "", -1, false},       {true, "", 0, false},       {true, "65535", 65535, false},
        {true, "65536", 0, true},     {true, "-5", 0, true},      {true, "12x", -1, false},
        {true, "99999999999", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word ? "word " : "byte ") + "'" + c.text + "'");
        // Created before the read so that it records the message box the edit may open.
        DialogScript script;
        TEditByte byteEdit;
        TEditWord wordEdit;
        QLineEdit& edit = c.word ? static_cast<QLineEdit&>(wordEdit) : byteEdit;
        edit.setText(QString::fromUtf8(c.text));
        // Called once per case, because each read of an out-of-range text shows its own message
        // and the check below expects exactly one.
        auto read = [&]() -> long long { return c.word ? wordEdit.Value() : byteEdit.Value(); };
        if (c.value < 0) {
            EXPECT_THROW(read(), EConvertError);
        } else {
            EXPECT_EQ(read(), c.value);
        }
        if (c.message) {
            // Stops the test before messages[0] is read from an empty list.
            ASSERT_EQ(script.messages.size(), 1u);
            EXPECT_EQ(script.messages[0].text, "Value out of range");
            EXPECT_EQ(script.messages[0].type, mtError);
        } else {
            EXPECT_TRUE(script.messages.empty());
        }
    }
}

TEST(NumericEditTest, WritingShowsTheDecimalValue) {
    TEditByte b;
    TEditWord w;
    // A new edit holds "0" and not an empty text, so reading it untouched does not throw.
    EXPECT_EQ(b.text(), QStringLiteral("0"));
    EXPECT_EQ(w.text(), QStringLiteral("0"));
    b.SetValue(200);
    w.SetValue(65535);
    EXPECT_EQ(b.text(), QStringLiteral("200"));
    EXPECT_EQ(w.text(), QStringLiteral("65535"));
}

TEST(GaugeTest, BarFollowsTheValueWithinItsRange) {
    TMMGauge g;
    g.resize(202, 12);  // 200 pixels inside the bevel
    g.SetProgress(50);
    // One pixel of bevel on each side leaves 200 of 202, and 50 percent of that is 100.
    EXPECT_EQ(g.BarWidth(), 100);
    // Too large a value is stored as 100, not just drawn as a full bar, and a negative one gives
    // an empty bar.
    g.SetProgress(150);
    EXPECT_EQ(g.Progress(), 100);
    EXPECT_EQ(g.BarWidth(), 200);
    g.SetProgress(-3);
    EXPECT_EQ(g.BarWidth(), 0);
}

// What reaches the screen after the bar grows and shrinks: only the strip that
// changed is repainted, so a wrong strip would leave stale pixels behind.
TEST(GaugeTest, TheScreenFollowsTheBarBothWays) {
    QWidget window;
    auto* g = new TMMGauge(&window);
    g->SetBackColor(Qt::black);
    g->SetBarColor(QColor(0, 255, 0));
    g->setGeometry(10, 10, 202, 12);  // 200 pixels inside the bevel
    // The gauge ends at 10 + 202 across and 10 + 12 down, so the window keeps a margin of ten
    // pixels all round.
    window.resize(222, 32);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The order covers a growing bar (50 to 80), a shrinking one (80 to 20), an emptied one, the
    // jump to full and a long way back.
    for (const int value : {50, 80, 20, 0, 100, 35}) {
        g->SetProgress(value);
        QApplication::processEvents();
        // Taken from the screen, because grabbing the widget would paint it afresh and hide stale
        // pixels.
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
        ASSERT_FALSE(shown.isNull());
        const int y = 10 + 6;
        for (const int x : {0, 19, 20, 49, 50, 79, 80, 199}) {
            // A pixel belongs to the bar when x is below twice the percentage. At 35 the bar
            // covers 0 to 69, so pixel 50 is green and pixel 79 is black.
            const QColor want = x < 2 * value ? QColor(0, 255, 0) : QColor(Qt::black);
            // 10 is the gauge's left edge in the window and 1 its bevel.
            EXPECT_EQ(shown.pixelColor(10 + 1 + x, y), want) << "at " << value << "%, pixel " << x;
        }
    }
}

}  // namespace
}  // namespace vac

namespace vac {
namespace {

// Leading buttons, a stretch, the trailing ones (and a stretch when centred);
// each click runs its action, Enter presses the default button only.
TEST(ButtonRowTest, OrderStretchesClicksAndTheDefaultButton) {
    for (const bool centred : {false, true}) {
        TForm form;
        auto* edit = new QLineEdit(&form);
        auto* save = new TVLButton(&form);
        auto* ok = new TVLButton(&form);
        auto* help = new TVLButton(&form);
        std::vector<std::string> pressed;
        // The handlers append their names to one list, so the check at the end covers both which
        // buttons ran and in which order. The help button gets an empty action on purpose.
        QBoxLayout* row = MakeButtonRow(form, {.leading = {{save, [&] { pressed.push_back("save"); }}},
                                               .trailing = {{ok, [&] { pressed.push_back("ok"); }}, {help, {}}},
                                               .defaultButton = ok,
                                               .centred = centred});
        auto* layout = new QVBoxLayout(&form);
        layout->addWidget(edit);
        layout->addLayout(row);
        EXPECT_EQ(row->direction(), QBoxLayout::LeftToRight);
        // save, stretch, ok and help make four items. Centring adds a stretch at the end, which
        // balances the one in the middle.
        ASSERT_EQ(row->count(), centred ? 5 : 4);
        EXPECT_EQ(row->itemAt(0)->widget(), save);
        EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
        EXPECT_EQ(row->itemAt(2)->widget(), ok);
        EXPECT_EQ(row->itemAt(3)->widget(), help);
        if (centred) {
            EXPECT_NE(row->itemAt(4)->spacerItem(), nullptr);
        }

        form.show();
        edit->setFocus();
        // Return is pressed in the edit, not on a button, so it has to travel to the form, which
        // then presses ok. That is why "ok" comes before "save".
        QTest::keyClick(edit, Qt::Key_Return);
        save->click();
        help->click();  // no action given: nothing runs
        EXPECT_EQ(pressed, (std::vector<std::string>{"ok", "save"}));
    }
    // Without a default button Enter does nothing; a column stacks the buttons.
    TForm form;
    auto* edit = new QLineEdit(&form);
    auto* ok = new TVLButton(&form);
    int clicks = 0;
    QBoxLayout* column = MakeButtonRow(form, {.leading = {{ok, [&] { ++clicks; }}}, .vertical = true});
    auto* layout = new QHBoxLayout(&form);
    layout->addWidget(edit);
    layout->addLayout(column);
    EXPECT_EQ(column->direction(), QBoxLayout::TopToBottom);
    form.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
}

// The real modal loop, without a test script.
TEST(FormTest, ShowModalRunsUntilAResultOrTheClose) {
    int activations = 0;
    struct Counting : TForm {
        int* n;
        explicit Counting(int* count) : n(count) {}
        void FormActivate() override { ++*n; }
    } counting(&activations);
    // ShowModal does not return until the form closes, so the handler has to be queued beforehand.
    // It fires once the modal loop handles events.
    QTimer::singleShot(0, &counting, [&] {
        EXPECT_TRUE(counting.Modal());
        EXPECT_TRUE(counting.isVisible());
        counting.SetModalResult(mrOk);
    });
    QTimer guard;  // never hang the suite
    // If the first handler never ran, this would end the loop after 20 seconds with mrAbort, and
    // the comparison with mrOk would fail.
    QObject::connect(&guard, &QTimer::timeout, [&] { counting.SetModalResult(mrAbort); });
    guard.start(20000);
    EXPECT_EQ(counting.ShowModal(), mrOk);
    EXPECT_FALSE(counting.isVisible());
    EXPECT_FALSE(counting.Modal());

    // Closing the form without setting a result counts as a cancel, and so does Escape below.
    QTimer::singleShot(0, &counting, [&] { counting.Close(); });
    EXPECT_EQ(counting.ShowModal(), mrCancel);
    QTimer::singleShot(0, &counting, [&] { QTest::keyClick(&counting, Qt::Key_Escape); });
    EXPECT_EQ(counting.ShowModal(), mrCancel);
    // Each of the three showings activates the form once, so reusing one form still runs
    // FormActivate each time.
    EXPECT_EQ(activations, 3);
}

// Over its owner when there is room; pushed back whole onto the screen when
// the owner stands at an edge, and kept at the top-left when it is larger.
TEST(FormTest, PlaceOverCentresOnTheOwnerAndStaysWholeOnItsScreen) {
    TForm owner;
    const QRect room = owner.screen()->availableGeometry();
    TForm window;
    window.resize(300, 200);
    owner.setGeometry(room.left() + 200, room.top() + 150, 400, 300);
    PlaceOver(&window, &owner);
    // The window is 100 smaller than its owner both ways, so it stands 50 further in, at (250,
    // 200) from the corner of the room.
    EXPECT_EQ(QRect(window.pos(), window.size()).center(), owner.geometry().center());

    // In the first case centring would give (-200, -170) from the room's corner, so the window is
    // pushed back to the corner itself. QRect::bottomRight is the last pixel inside, so a window
    // 300 wide that ends there starts 299 to its left. The third is larger than the room and
    // cannot fit anywhere.
    const struct {
        QPoint ownerAt;
        QSize window;
        QPoint expected;
    } cases[] = {
        {room.topLeft() - QPoint(150, 120), {300, 200}, room.topLeft()},
        {room.bottomRight() - QPoint(60, 40), {300, 200}, room.bottomRight() - QPoint(299, 199)},
        {room.topLeft(), room.size() + QSize(100, 100), room.topLeft()},
    };
    for (const auto& c : cases) {
        owner.setGeometry(QRect(c.ownerAt, QSize(200, 100)));
        window.resize(c.window);
        PlaceOver(&window, &owner);
        EXPECT_EQ(window.pos(), c.expected) << c.ownerAt.x() << "," << c.ownerAt.y();
    }
}

// A form shown modally opens over the window it belongs to, or the one the
// user works in; a file dialog takes that window as its parent, even when
// given a control inside it or nothing at all.
TEST(FormTest, DialogsOpenOverTheirOwnersWindowNotAtTheScreensCorner) {
    TForm owner;
    const QRect room = owner.screen()->availableGeometry();
    owner.setGeometry(room.left() + 120, room.top() + 90, 500, 360);
    auto* inside = new QWidget(&owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // The form without an owner and the file dialog without a parent go by the active window, so
    // this one has to be it.
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));

    DialogScript script;
    QRect shown;
    // The position is taken during the modal run, when the form has been placed and not yet
    // hidden.
    script.OnModalForm = [&](TForm& f) { shown = QRect(f.pos(), f.size()); };
    TForm owned(&owner);
    owned.resize(200, 120);
    owned.ShowModal();
    EXPECT_EQ(shown.center(), owner.geometry().center());
    // Moved meanwhile: the next showing follows it.
    owner.move(owner.pos() + QPoint(40, 30));
    owned.ShowModal();
    EXPECT_EQ(shown.center(), owner.geometry().center());
    TForm loose;
    loose.resize(160, 100);
    loose.ShowModal();
    EXPECT_EQ(shown.center(), owner.geometry().center());

    std::vector<const QWidget*> parents;
    script.OnFileDialog = [&](QFileDialog& d) { parents.push_back(d.parentWidget()); };
    // The parent asked for is a control, but the dialog belongs to the window around it.
    TFileDialog(TFileDialog::Open, {.Title = "Inside"}).Execute(inside);
    TFileDialog(TFileDialog::Open, {.Title = "None"}).Execute();
    EXPECT_EQ(parents, (std::vector<const QWidget*>{&owner, &owner}));
}

// A form shown without a modal run is placed the first time only: where the
// user then puts it, it stays.
TEST(FormTest, AFormShownAloneIsPlacedOverItsOwnerOnce) {
    TForm owner;
    const QRect room = owner.screen()->availableGeometry();
    owner.setGeometry(room.left() + 100, room.top() + 80, 500, 360);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    TForm tool(&owner);
    tool.resize(200, 100);
    tool.Show();
    EXPECT_EQ(QRect(tool.pos(), tool.size()).center(), owner.geometry().center());
    tool.hide();
    // Well away from the centre of the owner, so a second placing would be noticed.
    tool.move(room.topLeft() + QPoint(5, 5));
    tool.Show();
    EXPECT_EQ(tool.pos(), room.topLeft() + QPoint(5, 5));
}

}  // namespace
}  // namespace vac
