// The track list's own look: the selection, a failed row and the focus read
// in any colours the user picks; an empty list says what to do. Its rows'
// ids as rows leave.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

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

// A batch's finished rows leave several at once: the others keep their ids,
// states and order, the model's signals say what went, and a row added
// afterwards is found by its id.
TEST(M3UListBoxTest, RowsLeaveTogetherAndTheRestKeepTheirIdsAndStates) {
    TM3uListBox list;
    const auto lines = [&list] {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.GetLine(i));
        return out;
    };
    QAbstractItemModelTester tester(list.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const TM3UData blank;
    for (int i = 0; i < 10; ++i) list.Add("t" + std::to_string(i), blank);
    std::vector<quint64> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(list.IdAt(i));
    list.SetState(4, TTrackState::Failed, 0, "why");
    list.SetState(8, TTrackState::Converting, 40);
    std::vector<std::pair<int, int>> removed;
    QObject::connect(list.Model(), &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
    // Any order, twice, and rows that are not there.
    list.DeleteRows({7, 2, 3, 3, -1, 42, 9, 0});
    EXPECT_EQ(lines(), (std::vector<std::string>{"t1", "t4", "t5", "t6", "t8"}));
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{9, 9}, {7, 7}, {2, 3}, {0, 0}}));
    for (const int gone : {0, 2, 3, 7, 9}) EXPECT_EQ(list.IndexOfId(ids[static_cast<std::size_t>(gone)]), -1) << gone;
    const std::vector<std::pair<int, int>> kept{{1, 0}, {4, 1}, {5, 2}, {6, 3}, {8, 4}};
    for (const auto& k : kept) EXPECT_EQ(list.IndexOfId(ids[static_cast<std::size_t>(k.first)]), k.second) << k.first;
    EXPECT_EQ(list.State(1), TTrackState::Failed);
    EXPECT_EQ(list.State(4), TTrackState::Converting);
    EXPECT_EQ(list.IndexOfId(0), -1);
    list.Add("t10", blank);
    EXPECT_EQ(list.IndexOfId(list.IdAt(5)), 5);
    EXPECT_GT(list.IdAt(5), ids.back());
    list.DeleteRows({});
    list.Delete(0);
    EXPECT_EQ(list.IndexOfId(ids[4]), 0);
    // A list read anew has rows of new ids.
    TM3UList other;
    other.Add("u0", blank);
    list.Assign(other);
    EXPECT_EQ(list.IndexOfId(ids[4]), -1);
    EXPECT_EQ(list.IndexOfId(list.IdAt(0)), 0);
}

}  // namespace
}  // namespace vac
