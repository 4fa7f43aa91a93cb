// The track list's own look: the selection, a failed row and the focus read
// in any colours the user picks; an empty list says what to do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "tracklist/ui/M3UListBox.h"

namespace vac {
namespace {

TEST(M3UListBoxTest, SelectionAndFailuresReadInEveryColourChoice) {
    const struct {
        QColor text, background;
        bool redReads = true;  // some red stands out enough from the background
    } choices[] = {
        {QColor(0, 255, 0), Qt::black},       // the default look
        {Qt::yellow, QColor(0, 0, 128)},      // yellow on navy
        {Qt::black, Qt::white},
        {QColor(64, 64, 64), Qt::black},      // dim grey on black: the swap alone would not read
        {QColor(0, 0, 128), QColor(0, 0, 255)},
        {Qt::red, Qt::green},
        {QColor(200, 200, 200), QColor(230, 230, 230)},
        {Qt::white, QColor(128, 128, 128)},
        {QColor(255, 0, 255), QColor(0, 128, 128), false},  // teal: white or black alone read
    };
    for (const auto& c : choices) {
        const TListColours d = DeriveListColours(c.text, c.background);
        const std::string name = c.text.name().toStdString() + " on " + c.background.name().toStdString();
        EXPECT_GE(ContrastRatio(d.selectedText, d.selectedBackground), 4.5) << name;
        EXPECT_NE(d.selectedBackground, d.background) << name;  // a selected row stands out
        EXPECT_GE(ContrastRatio(d.failed, d.background), 4.5) << name;
        if (c.redReads) EXPECT_GT(d.failed.red(), d.failed.green()) << name;  // and looks like a failure
    }
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::red, Qt::red), 1.0, 1e-9);
}

// What the view paints, not only what it is told: a style's own selection
// colours never reach the rows.
TEST(M3UListBoxTest, TheRowsArePaintedInTheListsColours) {
    TM3uListBox list;
    TFont font;
    font.color = QColor(64, 64, 64);
    list.SetListFont(font, Qt::black);
    list.resize(900, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Empty: the hint, in the text colour.
    auto has = [](const QImage& image, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour) return true;
        return false;
    };
    QImage empty = list.viewport()->grab().toImage();
    EXPECT_TRUE(has(empty, font.color));
    TM3UData track;
    list.Add("/music/a.wav", track);
    list.Add("/music/b.wav", track);
    list.SetState(1, TTrackState::Failed, 0, "damaged");
    list.setFocus();
    list.SetItemIndex(0);
    QApplication::processEvents();
    const QImage shot = list.viewport()->grab().toImage();
    const TListColours& c = list.Colours();
    const QRect selected = list.visualRect(list.Model()->index(0, TM3uListBox::colArtist));
    const QRect failed = list.visualRect(list.Model()->index(1, TM3uListBox::colState));
    EXPECT_EQ(shot.pixelColor(selected.center()), c.selectedBackground);
    EXPECT_EQ(shot.pixelColor(failed.center().x(), failed.top() + 1), c.background);
    EXPECT_TRUE(has(shot.copy(failed), c.failed));
}

}  // namespace
}  // namespace vac
