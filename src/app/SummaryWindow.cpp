/*
 * Turns the result of a batch, or a plain list of files with reasons, into a modal window of two
 * scrolling lists with a button that copies the text. ShowBatchSummary and ShowFileList each build
 * a window on the stack, fill it through SetSummary or SetFileList, place it and run it. Filling
 * stores the summary, the text to copy and the column widths that Fill measured. FitToScreen then
 * sizes the window from these, so it has to come last, and FitColumns shares the width among the
 * columns, again on each resize.
 */
#include "app/SummaryWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QResizeEvent>
#include <algorithm>
#include <unordered_map>

#include "support/StringFunc.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr int kHelpContext = 2100;

// A tree has one elide mode for all its columns, so the columns that are to be cut in the middle
// get this delegate, which replaces the mode the view put in the option.
class TMiddleElided : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Builds one of the two lists, which differ only in name and in the header of the middle column.
// The parent owns the tree, and the tree owns its delegates.
QTreeWidget* LineList(QWidget* parent, const char* name, const char* second) {
    auto* tree = Named(new QTreeWidget(parent), name);
    tree->setColumnCount(3);
    tree->setHeaderLabels({QStringLiteral("File"), QString::fromUtf8(second), QStringLiteral("Folder")});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);  // tens of thousands of lines stay quick
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setAlternatingRowColors(true);
    tree->setTextElideMode(Qt::ElideRight);
    // A cut name or path keeps both ends: the extension, the folder it is in.
    for (const int column : {0, 2}) tree->setItemDelegateForColumn(column, new TMiddleElided(tree));
    // The reason takes the room; the whole of a cut text is in its tooltip and in the copy.
    tree->header()->setStretchLastSection(false);
    // The stretched section gets whatever columns 0 and 2 leave, so FitColumns gives the reason
    // its width only by limiting the folder.
    tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    return tree;
}

// The least the reason keeps when the folder wants the room.
constexpr int kLeastReasonWidth = 320;

// The width a column's text takes in its cell.
int CellWidth(const QTreeWidget* tree, const QFontMetrics& metrics, const std::string& text) {
    // Text of 300 pixels with a focus margin of 3 needs 300 + 2 * 3 + 12 = 318.
    return metrics.horizontalAdvance(Qs(text)) + 2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 12;
}

}  // namespace

// Replaces the rows of a list and measures the widest reason and folder on the way, so the lines
// are gone through once. The caller must keep the result, as FitToScreen and FitColumns read it
// later.
TFormBatchSummary::TColumnNeeds TFormBatchSummary::Fill(QTreeWidget* tree, const std::vector<TSummaryLine>& lines) {
    tree->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(lines.size()));
    const QFontMetrics metrics = tree->fontMetrics();
    TColumnNeeds needs;
    for (const TSummaryLine& line : lines) {
        // Keeps the final slash: "/music/a/b.mp3" gives "/music/a/". Without a slash, rfind gives
        // npos, npos + 1 wraps to 0 and the folder is empty.
        const std::string folder = line.file.substr(0, line.file.rfind('/') + 1);
        auto* item = new QTreeWidgetItem({Qs(TFileInfo::FileNameOf(line.file)), Qs(line.text), Qs(folder)});
        item->setToolTip(0, Qs(line.file));
        item->setToolTip(1, Qs(line.text));
        item->setToolTip(2, Qs(line.file));
        items.push_back(item);
        needs.reason = std::max(needs.reason, CellWidth(tree, metrics, line.text));
        needs.folder = std::max(needs.folder, CellWidth(tree, metrics, folder));
    }
    // Adding the rows in one call spares the view an update for each; the tree owns the items from
    // here.
    tree->addTopLevelItems(items);
    // The name column takes what its names need, up to a limit.
    tree->resizeColumnToContents(0);
    tree->setColumnWidth(0, std::min(tree->columnWidth(0), 240));
    // The folder column needs at least the width of its own header, even when the list is empty.
    needs.folder = std::max(needs.folder, tree->header()->sectionSizeHint(2));
    return needs;
}

void TFormBatchSummary::FitColumns() {
    // The folder column as wide as its folders, as far as the reason keeps its least.
    for (const auto& [tree, needs] : {std::pair{tvFailed, failedNeeds_}, std::pair{tvWarnings, warningNeeds_}}) {
        // The scroll bar's width is taken off whether or not it shows, so its appearing does not
        // push the columns past the edge.
        const int inside = tree->width() - 2 * tree->frameWidth() -
                           tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
        const int room = inside - tree->columnWidth(0) - kLeastReasonWidth;
        // With 940 inside and names of 240, room is 940 - 240 - 320 = 380: folders needing 500 get
        // 380, folders needing 200 get 200 and the reason the rest. In a narrow window room can be
        // negative; the header's width then holds, and the reason falls below its least.
        tree->setColumnWidth(2, std::max(std::min(needs.folder, room), tree->header()->sectionSizeHint(2)));
    }
}

void TFormBatchSummary::resizeEvent(QResizeEvent* event) {
    TFormHHCtrl::resizeEvent(event);
    FitColumns();
}

// Makes the widgets and their layout only; which lists show, and with what text, is settled by
// SetSummary or SetFileList. The widgets are children of the window, so the pointers need no
// delete.
TFormBatchSummary::TFormBatchSummary(QWidget* owner) : TFormHHCtrl(owner) {
    setObjectName(QStringLiteral("TFormBatchSummary"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpFile(ApplicationHelpFile());
    SetHelpContext(this, kHelpContext);

    lblCounts = Named(new QLabel(this), "lblCounts");
    QFont big = lblCounts->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.2);
    lblCounts->setFont(big);
    lblCounts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFailed = BoldLabel(this, "lblFailed", QStringLiteral("&Failed tracks (they stay in the list):"));
    tvFailed = LineList(this, "tvFailed", "Reason");
    // The buddy makes the caption's & key move the focus to the list.
    lblFailed->setBuddy(tvFailed);
    lblWarnings = BoldLabel(this, "lblWarnings", QStringLiteral("&Converted, but worth a look:"));
    tvWarnings = LineList(this, "tvWarnings", "Note");
    lblWarnings->setBuddy(tvWarnings);
    lblProblems = Named(new QLabel(this), "lblProblems");
    lblProblems->setWordWrap(true);
    lblProblems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Dark red reads well on the light dialog background.
    lblProblems->setStyleSheet(QStringLiteral("color: #b00000;"));

    pbCopy = MakeDialogButton(this, "pbCopy", "Copy &List", QStyle::SP_FileIcon,
                              "Copy the counts, the failed tracks and the notes as text");
    pbOK = MakeDialogButton(this, "pbOK", "OK", QStyle::SP_DialogOkButton, "Close this window");
    pbHelp = MakeDialogButton(this, "pbHelp", "Help", QStyle::SP_DialogHelpButton, "Help on the end of a batch");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCounts);
    layout->addWidget(lblProblems);
    layout->addSpacing(4);
    layout->addWidget(lblFailed);
    // The stretch of 1 gives spare height to the failures; when they are hidden, the warnings list
    // takes it.
    layout->addWidget(tvFailed, 1);
    layout->addWidget(lblWarnings);
    layout->addWidget(tvWarnings);
    layout->addLayout(MakeButtonRow(
        *this, {.leading = {{pbCopy, [this] { pbCopyClick(); }}},
                .trailing = {{pbOK, [this] { Finish(mrOk); }},
                             {pbHelp, [this] { ShowTopic(this, HelpFile() + "::/buttons.htm#Summary"); }}},
                .defaultButton = pbOK}));
}

// The context is ignored: help asked for anywhere in the window leads to the topic the Help button
// opens.
void TFormBatchSummary::GetHelpTopic(int, std::string& topic) { topic = "::/buttons.htm#Summary"; }

TBatchSummary OneLinePerFile(const TBatchSummary& summary) {
    TBatchSummary out = summary;
    out.warnings.clear();
    std::unordered_map<std::string, std::size_t> failed;
    // emplace keeps the first index for a file that failed twice, so its notes join the first of
    // its lines.
    for (std::size_t i = 0; i < out.failures.size(); ++i) failed.emplace(out.failures[i].file, i);
    // A failure "cannot read" with a note "no tags" for the same path becomes "cannot read; no
    // tags". Further notes are appended in their order.
    for (const TSummaryLine& note : summary.warnings) {
        // A failed file is named once, under the failures: its note goes with its reason.
        if (const auto f = failed.find(note.file); f != failed.end())
            out.failures[f->second].text += "; " + note.text;
        else
            out.warnings.push_back(note);
    }
    return out;
}

// Counts, copied text and lists all come from the merged summary, so they agree with each other.
void TFormBatchSummary::SetSummary(const TBatchSummary& given, const std::string& caption) {
    const TBatchSummary summary = OneLinePerFile(given);
    summary_ = summary;
    copyText_ = SummaryText(summary);
    setWindowTitle(Qs(caption));
    lblCounts->setText(Qs(SummaryCounts(summary)));
    // Both captions are set on each fill, since SetFileList puts its own on the failures list.
    lblFailed->setText(QStringLiteral("&Failed tracks (they stay in the list):"));
    lblWarnings->setText(summary.decode ? QStringLiteral("&Decoded, but worth a look:")
                                        : QStringLiteral("&Converted, but worth a look:"));
    std::string problems;
    for (const std::string& p : summary.problems) problems += (problems.empty() ? "" : "\n") + p;
    lblProblems->setText(Qs(problems));
    lblProblems->setVisible(!problems.empty());
    failedNeeds_ = Fill(tvFailed, summary.failures);
    warningNeeds_ = Fill(tvWarnings, summary.warnings);
    // Hidden widgets take no part in the layout's size hint, so visibility must be settled before
    // FitToScreen.
    for (QWidget* w : std::initializer_list<QWidget*>{lblFailed, tvFailed}) w->setVisible(!summary.failures.empty());
    for (QWidget* w : std::initializer_list<QWidget*>{lblWarnings, tvWarnings}) w->setVisible(!summary.warnings.empty());
    FitToScreen();
}

void TFormBatchSummary::SetFileList(const std::string& caption, const std::string& heading,
                                    const std::string& listCaption, const std::vector<TSummaryLine>& lines) {
    // The lines are stored as failures because FitToScreen takes its row counts from summary_, and
    // Summary() returns the same.
    summary_ = {};
    summary_.total = lines.size();
    summary_.failures = lines;
    copyText_ = heading + "\n\n";
    for (const TSummaryLine& line : lines) copyText_ += line.file + ": " + line.text + "\n";
    setWindowTitle(Qs(caption));
    lblCounts->setText(Qs(heading));
    lblProblems->hide();
    lblFailed->setText(Qs(listCaption));
    failedNeeds_ = Fill(tvFailed, lines);
    warningNeeds_ = Fill(tvWarnings, {});
    // Unlike in SetSummary, the list shows even when there are no lines.
    for (QWidget* w : std::initializer_list<QWidget*>{lblFailed, tvFailed}) w->setVisible(true);
    for (QWidget* w : std::initializer_list<QWidget*>{lblWarnings, tvWarnings}) w->setVisible(false);
    FitToScreen();
}

void TFormBatchSummary::FitToScreen() {
    // Room for the lines there are (a few warnings take a few lines), but
    // never more than the screen holds: the lists scroll.
    const int row = tvFailed->fontMetrics().height() + 6;
    const int header = tvFailed->header()->sizeHint().height() + 2 * tvFailed->frameWidth() + 4;
    // With a header of 30 and rows of 20, ten lines at most 4 give 30 + 4 * 20 = 110; no lines
    // still get one row, 50.
    const auto height = [&](std::size_t lines, std::size_t most) {
        return header + row * static_cast<int>(std::clamp<std::size_t>(lines, 1, most));
    };
    tvFailed->setMinimumHeight(height(summary_.failures.size(), 4));
    tvWarnings->setMinimumHeight(height(summary_.warnings.size(), 3));
    // Beside failures the warnings stop at eight rows; alone they may fill the window.
    tvWarnings->setMaximumHeight(summary_.failures.empty() ? QWIDGETSIZE_MAX : height(summary_.warnings.size(), 8));
    QSize wanted = sizeHint();
    // The size hint already allows for the minimum height, so only the difference up to 24 rows is
    // added.
    wanted.rheight() += height(summary_.failures.size(), 24) - tvFailed->minimumHeight();
    if (summary_.failures.empty()) wanted.rheight() += height(summary_.warnings.size(), 24) - tvWarnings->minimumHeight();
    // As wide as the names, the reasons (up to a point) and the folders take, at least 980.
    int columns = 0;
    // The wider list decides. Names of 240, reasons of 700 held to 520 and folders of 300 make
    // 1060, plus frame and scroll bar.
    for (const auto& [tree, needs] : {std::pair{tvFailed, failedNeeds_}, std::pair{tvWarnings, warningNeeds_}})
        columns = std::max(columns, tree->columnWidth(0) + std::clamp(needs.reason, kLeastReasonWidth, 520) + needs.folder +
                                        2 * tree->frameWidth() +
                                        tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree));
    const QMargins margins = layout()->contentsMargins();
    wanted.setWidth(std::max({wanted.width(), 980, columns + margins.left() + margins.right()}));
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        // The frame the window manager adds is not part of the size asked for.
        const QSize most(room.width() - 40, room.height() - 80);
        // The limit also stops the user from dragging the window larger. An available area of 1920
        // by 1080 allows 1880 by 1000.
        setMaximumSize(most);
        wanted = wanted.boundedTo(most);
    }
    resize(wanted);
    // Called directly because resize() sends no event when the size stays the same, and a hidden
    // window gets its event only when shown.
    FitColumns();
}

void TFormBatchSummary::pbCopyClick() {
    // The text was built at filling time from the full strings, so nothing cut on screen is cut
    // here.
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(Qs(copyText_));
}

void ShowBatchSummary(QWidget* owner, const TBatchSummary& summary, const std::string& caption) {
    TFormBatchSummary window(owner);
    // Filling sets the window's size, so it comes before PlaceOver.
    window.SetSummary(summary, caption);
    PlaceOver(&window, owner);
    window.ShowModal();
}

void ShowFileList(QWidget* owner, const std::string& caption, const std::string& heading,
                  const std::string& listCaption, const std::vector<TSummaryLine>& lines) {
    TFormBatchSummary window(owner);
    window.SetFileList(caption, heading, listCaption, lines);
    PlaceOver(&window, owner);
    window.ShowModal();
}

}  // namespace vac
