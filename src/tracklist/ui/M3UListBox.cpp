/*
 * Shows the track list as a table and keeps each row's conversion state, progress and playing
 * length beside the list's own lines and data. The lines live in list_ and the per-row extras in
 * the model's rows_, and the two must stay equal in count and order, so additions, removals and
 * resets go through the model. Cells are painted by a delegate in colours derived from the chosen
 * text and background. Lengths are looked up on a worker thread: painting a row asks for its
 * length, the worker queues the answer, and the window's thread stores it by row id, since row
 * numbers may have shifted by then. Only the queues and the stop flag under lengthMutex_ are
 * shared with that thread.
 */
#include "tracklist/ui/M3UListBox.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "platform/Exceptions.h"
#include "support/StringFunc.h"
#include "ui/Form.h"

namespace vac {

namespace {

// Strips blanks and tabs from both ends: " title " has its first other character at 1 and its last
// at 5, so 5 characters are kept. Text of blanks alone returns early, as there is no such
// character to measure from.
std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Carries the state as a number from the model's data() to the delegate. It must differ from
// kPercentRole, because data() has a case for each.
constexpr int kStateRole = Qt::UserRole + 3;

// The key is what the saved column texts contain and the caption is what the user sees, so a
// caption can change freely while a changed key makes saved choices unknown. The width is the one
// used when none is saved.
struct ColumnInfo {
    const char* key;
    const char* caption;
    int width;
    bool shown;
};
// Indexed by column number, so the order here must follow the column constants that data()
// switches on.
constexpr std::array<ColumnInfo, TM3uListBox::colCount> kColumns{{
    // Every column shown at first fits the window at its first size.
    {"number", "No.", 28, true},
    {"title", "Title", 140, true},
    {"artist", "Artist", 95, true},
    {"album", "Album", 105, true},
    {"length", "Length", 46, true},
    {"format", "Format", 46, true},
    {"state", "State", 100, true},
    {"source", "Source", 320, false},
}};

// Black or white, whichever stands out more from `c` (at least 4.58 to 1).
QColor Against(const QColor& c) {
    return ContrastRatio(c, Qt::black) >= ContrastRatio(c, Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

// Gives an empty text for None. A converting row's cell does not come here, since data() puts the
// percent there instead.
QString StateText(TTrackState state, const std::string& reason) {
    switch (state) {
        case TTrackState::Waiting: return QStringLiteral("Waiting");
        case TTrackState::Converting: return QStringLiteral("Converting");
        case TTrackState::Skipped: return QStringLiteral("Skipped: its file is there");
        case TTrackState::Failed: return QStringLiteral("Failed: ") + Qs(reason);
        case TTrackState::None: break;
    }
    return {};
}

// Paints every cell itself, in the list's colours, so no style's selection
// or theme can make a row unreadable; the state cell of a converting track
// is a bar with its percent.
class TrackDelegate : public QStyledItemDelegate {
public:
    // The box is also the Qt parent and owns the delegate, so the reference stays good for as long
    // as the delegate paints.
    explicit TrackDelegate(TM3uListBox& box) : QStyledItemDelegate(&box), box_(box) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const TListColours& c = box_.Colours();
        const bool selected = option.state & QStyle::State_Selected;
        const auto state = static_cast<TTrackState>(index.data(kStateRole).toInt());
        const QColor back = selected ? c.selectedBackground : c.background;
        // Selection wins over failure: a selected failed row takes the selection's text colour,
        // because the red was picked to read on the plain background only.
        const QColor fore = selected ? c.selectedText : state == TTrackState::Failed ? c.failed : c.text;
        p->save();
        p->fillRect(option.rect, back);
        p->setFont(option.font);
        const QRect inner = option.rect.adjusted(3, 1, -3, -1);
        // The model answers -1 here for anything but the state cell of a converting row, so a
        // percent of 0 still draws an empty bar.
        const int percent = index.data(TM3uListModel::kPercentRole).toInt();
        if (index.column() == TM3uListBox::colState && percent >= 0) {
            const QRect bar = inner.adjusted(0, 1, 0, -1);
            const QString text = QStringLiteral("%1%").arg(percent);
            // The filled part is in proportion to the cell: a bar 90 pixels wide at 40 percent is
            // filled for 36. The clamp keeps a figure outside 0 to 100 from painting beyond the
            // frame, though the text shows it unchanged.
            const QRect done(bar.left(), bar.top(), bar.width() * std::clamp(percent, 0, 100) / 100, bar.height());
            p->setPen(fore);
            // A one-pixel pen draws the right and bottom edges just outside the rectangle given,
            // hence the one pixel less.
            p->drawRect(bar.adjusted(0, 0, -1, -1));
            p->fillRect(done, fore);
            // The figure reads over the bar and beside it alike.
            p->setClipRect(done);
            p->setPen(back);
            p->drawText(bar, Qt::AlignCenter, text);
            // The second pass covers just the unfilled part, so the same centred text changes
            // colour exactly where the bar ends. The clip is undone by the restore below.
            p->setClipRegion(QRegion(bar).subtracted(QRegion(done)));
            p->setPen(fore);
            p->drawText(bar, Qt::AlignCenter, text);
        } else {
            const QString text = index.data(Qt::DisplayRole).toString();
            const auto align = static_cast<Qt::Alignment>(index.data(Qt::TextAlignmentRole).toInt());
            // A path is cut in the middle, which keeps both its start and its file name in view;
            // other texts lose their end.
            const Qt::TextElideMode elide = index.column() == TM3uListBox::colSource ? Qt::ElideMiddle : Qt::ElideRight;
            p->setPen(fore);
            p->drawText(inner, static_cast<int>((align ? align : Qt::AlignLeft) | Qt::AlignVCenter),
                        option.fontMetrics.elidedText(text, elide, inner.width()));
        }
        p->restore();
    }

private:
    TM3uListBox& box_;
};

}  // namespace

// Works out the colours for selected and failed rows from the two the user picks, holding to a
// contrast of at least 4.5 to 1 where it has a choice.
TListColours DeriveListColours(const QColor& text, const QColor& background) {
    TListColours c;
    c.text = text;
    c.background = background;
    // The classic swap, unless the two are too alike to read swapped.
    c.selectedBackground = text;
    c.selectedText = ContrastRatio(background, text) >= 4.5 ? background : Against(text);
    // A red, as light as reads on a dark background or as dark as reads on
    // a light one; else the colour that reads best.
    const bool dark = ContrastRatio(background, Qt::white) > ContrastRatio(background, Qt::black);
    // Stands if no red in the loop reaches the contrast.
    c.failed = Against(background);
    for (int step = 0; step <= 24; ++step) {
        // Full red at rising or falling lightness: 140, 145, 150 and so on for a dark background,
        // 125, 120, 115 for a light one. The first that reaches 4.5 is taken, so the colour stays
        // as strongly red as the background allows.
        const QColor red = QColor::fromHsl(0, 255, dark ? 140 + step * 5 : 125 - step * 5).toRgb();
        if (ContrastRatio(red, background) >= 4.5) {
            c.failed = red;
            break;
        }
    }
    return c;
}

// --- the model -------------------------------------------------------------

TM3uListModel::TM3uListModel(TM3uListBox& box) : QAbstractTableModel(&box), box_(box) {}

// Rows have no children, so a valid parent has none; without this the tree view would see the
// whole table again under each row.
int TM3uListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TM3uListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : TM3uListBox::colCount; }

// Rounds to whole seconds first, so 59.6 becomes "1:00" and not "0:60"; 3725 gives "1:02:05". The
// hours appear from 3600 on.
QString TM3uListModel::LengthText(double seconds) {
    // Written as a negation so that NaN gets the dash too, along with 0 and the negative marks for
    // a length not yet known.
    if (!(seconds > 0)) return QStringLiteral("\u2014");
    const long long s = std::llround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return QString::fromLatin1(buf);
}

// Answers the roles that need no text first; the display role leaves the switch and picks its text
// by column below. The lines and data come from the box's list, the state, percent and length from
// rows_.
QVariant TM3uListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const int r = index.row();
    const Row& row = rows_[static_cast<std::size_t>(r)];
    switch (role) {
        case Qt::DisplayRole:
            break;
        case Qt::ToolTipRole: {
            QString tip = Qs(box_.GetLine(r));
            if (row.state == TTrackState::Failed) tip += QStringLiteral("\n") + StateText(row.state, row.reason);
            return tip;
        }
        case Qt::TextAlignmentRole:
            if (index.column() == TM3uListBox::colNumber || index.column() == TM3uListBox::colLength)
                return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
            return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
        case kPercentRole:
            return index.column() == TM3uListBox::colState && row.state == TTrackState::Converting ? row.percent : -1;
        case kStateRole:
            return static_cast<int>(row.state);
        default:
            return {};
    }
    switch (index.column()) {
        case TM3uListBox::colNumber: return Qs(box_.GetData(r)->GetTrackText());
        case TM3uListBox::colTitle: {
            // A plain list's track has no file name of its own: its line names it, as its output will.
            const std::string title = box_.GetData(r)->GetTitle();
            return Qs(title.empty() ? TFileInfo::TitleOf(box_.GetLine(r)) : title);
        }
        case TM3uListBox::colArtist: return Qs(box_.GetData(r)->GetArtist());
        case TM3uListBox::colAlbum: return Qs(box_.GetData(r)->GetAlbum());
        case TM3uListBox::colLength:
            // Looked for once, when the row is first shown.
            if (row.length == -1 && box_.LengthOf) {
                // -1 means not asked for and -2 asked for but not answered. The mark is set before
                // the request, so repeated painting does not queue the same row again; the cast is
                // needed because data() is const.
                const_cast<Row&>(row).length = -2;
                box_.RequestLength(row.id, box_.GetLine(r));
            }
            return LengthText(row.length);
        case TM3uListBox::colFormat:
            return Qs(box_.FormatOf ? box_.FormatOf(*box_.GetData(r)) : box_.GetData(r)->GetFormat());
        case TM3uListBox::colState:
            return row.state == TTrackState::Converting ? QStringLiteral("%1%").arg(row.percent) : StateText(row.state, row.reason);
        case TM3uListBox::colSource: return Qs(box_.GetLine(r));
        default: return {};
    }
}

QVariant TM3uListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= TM3uListBox::colCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(kColumns[static_cast<std::size_t>(section)].caption);
    if (role == Qt::ToolTipRole) return QStringLiteral("Right click to choose the columns");
    return {};
}

Qt::ItemFlags TM3uListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

// Adds rows for lines the list already holds, each with a fresh id and default state. Call it
// after adding to the list, as data() reads the list at the new row numbers.
void TM3uListModel::Append(int count) {
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + count - 1);
    for (int i = 0; i < count; ++i) {
        Row row;
        row.id = nextId_++;
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

// Takes out the rows from first to last, both included, in the list and in rows_ together. The
// caller must pass a range that exists.
void TM3uListModel::RemoveRange(int first, int last) {
    // The rows are still there to be read while the views are told they go.
    beginRemoveRows({}, first, last);
    // From the end, so that the indexes still to be deleted do not move.
    for (int i = last; i >= first; --i) box_.list_.Delete(i);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
}

// Rebuilds rows_ to match the list, losing states and lengths. The ids go on counting rather than
// starting again, so a length still on its way for an old row finds no row and is dropped.
void TM3uListModel::Reset() {
    beginResetModel();
    rows_.clear();
    for (int i = 0; i < box_.list_.Count(); ++i) {
        Row row;
        row.id = nextId_++;
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

void TM3uListModel::RowChanged(int index) {
    emit dataChanged(this->index(index, 0), this->index(index, TM3uListBox::colCount - 1));
}

// A binary search, which needs the ids in rising order. With ids 1, 2 and 5 left, a search for 3
// stops at 5, sees that it differs and returns -1.
int TM3uListModel::IndexOfId(quint64 id) const {
    // Rows are only appended (with new ids) and removed, so the ids rise down the list.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), id, [](const Row& r, quint64 v) { return r.id < v; });
    return it != rows_.end() && it->id == id ? static_cast<int>(it - rows_.begin()) : -1;
}

// --- the view --------------------------------------------------------------

TM3uListBox::TM3uListBox(QWidget* parent) : QTreeView(parent), model_(new TM3uListModel(*this)) {
    // Must come before the connection to selectionModel() below, since setting a model gives the
    // view a new selection model.
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TrackDelegate(*this));
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    QHeaderView* h = header();
    h->setSectionsMovable(false);
    h->setSectionsClickable(false);
    // The last column shown takes the room left.
    h->setStretchLastSection(true);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setContextMenuPolicy(Qt::CustomContextMenu);
    columnMenu_ = new QMenu(this);
    columnMenu_->setObjectName(QStringLiteral("mnColumns"));
    for (int c = 0; c < colCount; ++c) {
        QAction* a = columnMenu_->addAction(QString::fromUtf8(kColumns[static_cast<std::size_t>(c)].caption));
        a->setCheckable(true);
        a->setData(c);
        connect(a, &QAction::toggled, this, [this, c](bool on) { SetColumnShown(c, on); });
    }
    // Hiding a column reports a size of 0. Leaving that out keeps the last real width for when the
    // column is shown again.
    connect(h, &QHeaderView::sectionResized, this, [this](int c, int, int size) {
        if (c >= 0 && c < colCount && size > 0) widths_[static_cast<std::size_t>(c)] = size;
    });
    connect(h, &QHeaderView::customContextMenuRequested, this,
            [this, h](const QPoint& at) { columnMenu_->popup(h->mapToGlobal(at)); });
    // Two empty texts give the default columns and widths. The menu has to be filled by now,
    // because SetColumnShown ticks its actions.
    SetColumnsText({}, {});
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { emit currentRowChanged(current.isValid() ? current.row() : -1); });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit itemDoubleClicked();
    });
    font_.font = font();
    font_.color = QColor(0, 255, 0);
    SetListFont(font_, background_);
}

// Stops the worker before the members it uses go away. The join waits for a lookup in progress to
// end, while lengths still queued are not looked up.
TM3uListBox::~TM3uListBox() {
    {
        // The flag is set under the lock so that the worker cannot miss it between testing its
        // condition and going to sleep.
        const std::lock_guard lock(lengthMutex_);
        lengthStop_ = true;
    }
    lengthWake_.notify_all();
    if (lengthThread_.joinable()) lengthThread_.join();
}

// Replaces one track's data and hands the previous data to the caller, who then owns it. The row's
// known length is kept.
std::unique_ptr<TM3UData> TM3uListBox::SetData(int index, std::unique_ptr<TM3UData> data) {
    auto old = list_.SetData(index, std::move(data));
    TracksChanged({index});
    return old;
}

void TM3uListBox::Add(const std::string& line, const TM3UData& data) {
    list_.Add(line, data);
    model_->Append(1);
}

// Removes at most one row, even if the same line is in the list more than once.
void TM3uListBox::Remove(const std::string& line) {
    const int index = list_.IndexOf(line);
    if (index >= 0) Delete(index);
}

void TM3uListBox::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    model_->RemoveRange(index, index);
}

// Takes row numbers in any order, with repeats and strays. In a list of ten, 7, 2, 3, 3 and -1
// become 2, 3, 7; row 7 goes first, then 2 and 3 as one run, so a removal does not shift the rows
// still to go.
void TM3uListBox::DeleteRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= Count(); }), rows.end());
    // From the bottom up, a run of neighbours at a time: the view lays itself out once a run.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
        model_->RemoveRange(rows[begin], rows[end - 1]);
        end = begin;
    }
}

void TM3uListBox::Clear() {
    list_.Clear();
    model_->Reset();
}

void TM3uListBox::SaveToFile(const std::string& fileName) { list_.WriteFile(fileName); }

// Reads into a separate list first, so an exception while reading leaves the shown tracks as they
// were.
void TM3uListBox::LoadFromFile(const std::string& fileName) {
    TM3UList read;
    read.LoadFromFile(fileName);
    Assign(read);
}

// Swaps rather than copies: the caller's list holds the former tracks afterwards.
void TM3uListBox::Assign(TM3UList& list) {
    list_.Swap(list);
    model_->Reset();
}

int TM3uListBox::currentRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

// A row outside the list gives an invalid index, meaning no current row. The Rows flag widens the
// command to all columns, without which the row would not count as selected in Selected and
// SelCount.
void TM3uListBox::setCurrentRow(int row, QItemSelectionModel::SelectionFlags command) {
    const QModelIndex i = row >= 0 && row < Count() ? model_->index(row, 0) : QModelIndex();
    selectionModel()->setCurrentIndex(i, command | QItemSelectionModel::Rows);
}

void TM3uListBox::SetItemIndex(int index) { setCurrentRow(index, QItemSelectionModel::ClearAndSelect); }

bool TM3uListBox::Selected(int index) const {
    return index >= 0 && index < Count() && selectionModel()->isRowSelected(index, QModelIndex());
}

int TM3uListBox::SelCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }

// Applies the user's font and colours. The palette is set for all three groups, so the list looks
// the same in an inactive or disabled window.
void TM3uListBox::SetListFont(const TFont& font, const QColor& background) {
    font_ = font;
    background_ = background;
    colours_ = DeriveListColours(font.color, background);
    setFont(font.font);
    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, background);
        p.setColor(g, QPalette::Text, font.color);
        p.setColor(g, QPalette::Highlight, colours_.selectedBackground);
        p.setColor(g, QPalette::HighlightedText, colours_.selectedText);
    }
    setPalette(p);
    // The header keeps the window's look: its captions read in any list colours.
    header()->setPalette(QPalette());
    header()->setFont(QFont());
    viewport()->update();
}

// Gives an id that stays with the row while others are removed; IndexOfId turns it back into a row
// number. Outside the list the answer is 0.
quint64 TM3uListBox::IdAt(int index) const {
    return index >= 0 && index < static_cast<int>(model_->rows_.size()) ? model_->rows_[static_cast<std::size_t>(index)].id : 0;
}

int TM3uListBox::IndexOfId(quint64 id) const { return model_->IndexOfId(id); }

// Stores a row's progress and repaints as little as will do; an unchanged call does nothing, so it
// can be made often during a conversion.
void TM3uListBox::SetState(int index, TTrackState state, int percent, const std::string& reason) {
    if (index < 0 || index >= Count()) return;
    TM3uListModel::Row& row = model_->rows_[static_cast<std::size_t>(index)];
    if (row.state == state && row.percent == percent && row.reason == reason) return;
    // Entering or leaving Failed changes the text colour of the whole row. Any other change shows
    // in the state cell alone.
    const bool colours = (row.state == TTrackState::Failed) != (state == TTrackState::Failed);
    row.state = state;
    row.percent = percent;
    row.reason = reason;
    if (colours)
        model_->RowChanged(index);
    else
        emit model_->dataChanged(model_->index(index, colState), model_->index(index, colState));
}

TTrackState TM3uListBox::State(int index) const {
    return index >= 0 && index < Count() ? model_->rows_[static_cast<std::size_t>(index)].state : TTrackState::None;
}

void TM3uListBox::SetStateAll(TTrackState state) {
    for (TM3uListModel::Row& row : model_->rows_) {
        row.state = state;
        row.percent = 0;
        row.reason.clear();
    }
    Refresh();
}

// Folds both marks for a missing answer into -1. A result of 0 means the length was looked for and
// not found.
double TM3uListBox::Length(int index) const {
    if (index < 0 || index >= Count()) return -1;
    const double l = model_->rows_[static_cast<std::size_t>(index)].length;
    return l < 0 ? -1 : l;
}

// Call after the data of these rows changes. A failure is cleared, as it belongs to the values
// before the change; other states stay. Numbers outside the list are skipped.
void TM3uListBox::TracksChanged(const std::vector<int>& rows) {
    for (int r : rows) {
        if (r < 0 || r >= Count()) continue;
        TM3uListModel::Row& row = model_->rows_[static_cast<std::size_t>(r)];
        if (row.state == TTrackState::Failed) {
            row.state = TTrackState::None;
            row.reason.clear();
        }
        model_->RowChanged(r);
    }
}

void TM3uListBox::Refresh() {
    // An empty list has no last row to name in the signal, hence the test.
    if (Count() > 0) emit model_->dataChanged(model_->index(0, 0), model_->index(Count() - 1, colCount - 1));
}

// --- lengths ---------------------------------------------------------------

void TM3uListBox::RequestLength(quint64 id, const std::string& line) {
    {
        const std::lock_guard lock(lengthMutex_);
        // The newest request goes to the front, so rows just scrolled into view are served before
        // those passed by.
        lengthWanted_.emplace_front(id, line);
    }
    // The thread starts with the first request and serves all later ones. It keeps its own copy of
    // LengthOf from that moment, so a later change to LengthOf does not reach it.
    if (!lengthThread_.joinable()) lengthThread_ = std::thread([this, look = LengthOf] {
        std::unique_lock lock(lengthMutex_);
        for (;;) {
            lengthWake_.wait(lock, [this] { return lengthStop_ || !lengthWanted_.empty(); });
            if (lengthStop_) return;
            auto [rowId, path] = std::move(lengthWanted_.front());
            lengthWanted_.pop_front();
            // The lookup runs without the lock, so the window's thread can go on adding requests
            // during a slow one. A lookup that throws leaves seconds at 0, which counts as not
            // found.
            lock.unlock();
            double seconds = 0;
            try {
                seconds = look(path);
            } catch (...) {
            }
            lock.lock();
            // If lengths are already waiting, a call to TakeLengths is on its way and will take
            // this one too: three found before the window's thread gets round to it cost one call.
            // Rows and views are touched only there, not on this thread.
            const bool first = lengthFound_.empty();
            lengthFound_.emplace_back(rowId, seconds);
            // One call takes every length found meanwhile.
            if (first) QMetaObject::invokeMethod(this, [this] { TakeLengths(); }, Qt::QueuedConnection);
        }
    });
    lengthWake_.notify_one();
}

// Runs on the window's thread. The swap empties the shared queue in one short lock, after which
// the next length found posts a new call.
void TM3uListBox::TakeLengths() {
    std::vector<std::pair<quint64, double>> found;
    {
        const std::lock_guard lock(lengthMutex_);
        found.swap(lengthFound_);
    }
    for (const auto& [id, seconds] : found) {
        const int r = IndexOfId(id);
        if (r < 0) continue;
        // A failed lookup is stored as 0 rather than a negative mark, so data() does not ask for
        // it again.
        model_->rows_[static_cast<std::size_t>(r)].length = seconds > 0 ? seconds : 0;
        emit model_->dataChanged(model_->index(r, colLength), model_->index(r, colLength));
    }
}

// --- columns ---------------------------------------------------------------

const char* TM3uListBox::ColumnKey(int column) { return kColumns.at(static_cast<std::size_t>(column)).key; }
// Like ColumnKey, throws std::out_of_range for a column that does not exist.
const char* TM3uListBox::ColumnCaption(int column) { return kColumns.at(static_cast<std::size_t>(column)).caption; }

// Shows or hides one column, for the header's menu and for SetColumnsText. Showing one that is
// already visible leaves its width alone.
void TM3uListBox::SetColumnShown(int column, bool shown) {
    if (column < 0 || column >= colCount) return;
    // One column always stays.
    int others = 0;
    for (int c = 0; c < colCount; ++c) others += c != column && !isColumnHidden(c);
    // Hiding the last visible column is turned into showing it, which changes nothing in the view.
    if (!shown && others == 0) shown = true;
    if (shown && isColumnHidden(column)) {
        setColumnHidden(column, false);
        const int w = widths_[static_cast<std::size_t>(column)];
        header()->resizeSection(column, w > 0 ? w : kColumns[static_cast<std::size_t>(column)].width);
    } else if (!shown) {
        setColumnHidden(column, true);
    }
    const auto actions = columnMenu_->actions();
    for (int c = 0; c < colCount && c < actions.size(); ++c) {
        // Ticking an action would emit toggled and call this method again. The ticks are set even
        // after a refusal, so that the menu goes back to what is really shown.
        const QSignalBlocker block(actions[c]);
        actions[c]->setChecked(!isColumnHidden(c));
    }
}

// The keys in column order, as SetColumnsText reads them; a new list gives
// "number,title,artist,album,length,format,state".
std::string TM3uListBox::VisibleColumnsText() const {
    std::string text;
    for (int c = 0; c < colCount; ++c)
        if (!isColumnHidden(c)) text += (text.empty() ? "" : ",") + std::string(ColumnKey(c));
    return text;
}

// Written as "number=28,title=140", the form SetColumnsText takes for its widths.
std::string TM3uListBox::ColumnWidthsText() const {
    std::string text;
    for (int c = 0; c < colCount; ++c) {
        // A hidden column keeps the width it had.
        const int w = widths_[static_cast<std::size_t>(c)];
        if (w <= 0) continue;
        text += (text.empty() ? "" : ",") + std::string(ColumnKey(c)) + "=" + std::to_string(w);
    }
    return text;
}

// Restores the columns from the two saved texts. Unknown keys are passed over and a column without
// a usable width gets its default, so texts from another set of columns still load.
void TM3uListBox::SetColumnsText(const std::string& visible, const std::string& widths) {
    const auto key = [](const std::string& k) {
        for (int c = 0; c < colCount; ++c)
            if (k == kColumns[static_cast<std::size_t>(c)].key) return c;
        return -1;
    };
    const auto parts = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        // Runs once even for an empty text and once more after a trailing comma; the empty part
        // this gives matches no key.
        while (at <= text.size()) {
            const std::size_t end = std::min(text.find(',', at), text.size());
            out.push_back(Trim(text.substr(at, end - at)));
            at = end + 1;
        }
        return out;
    };
    std::array<bool, colCount> shown{};
    bool any = false;
    for (const std::string& k : parts(visible))
        if (const int c = key(k); c >= 0) shown[static_cast<std::size_t>(c)] = any = true;
    // Nothing known: the columns a new list has.
    if (!any)
        for (int c = 0; c < colCount; ++c) shown[static_cast<std::size_t>(c)] = kColumns[static_cast<std::size_t>(c)].shown;
    std::array<int, colCount> width{};
    for (int c = 0; c < colCount; ++c) width[static_cast<std::size_t>(c)] = kColumns[static_cast<std::size_t>(c)].width;
    for (const std::string& p : parts(widths)) {
        const std::size_t eq = p.find('=');
        if (eq == std::string::npos) continue;
        const int c = key(Trim(p.substr(0, eq)));
        // Text that is no number gives 0 and is ignored. "title=200,artist=x,length=5" sets 200
        // for the title, leaves the artist at 95 and raises the length to 16.
        const int w = std::atoi(p.substr(eq + 1).c_str());
        if (c >= 0 && w > 0) width[static_cast<std::size_t>(c)] = std::clamp(w, 16, 4000);
    }
    for (int c = 0; c < colCount; ++c) {
        // Shown while being resized, so that the sectionResized handler can record the width of a
        // column the next loop hides.
        setColumnHidden(c, false);
        header()->resizeSection(c, width[static_cast<std::size_t>(c)]);
    }
    // At least one entry is true by now, from the text or the defaults, so the rule that one
    // column stays does not override the choice.
    for (int c = 0; c < colCount; ++c) SetColumnShown(c, shown[static_cast<std::size_t>(c)]);
}

QString TM3uListBox::EmptyHint() { return QStringLiteral("Drop audio files or folders here, or use Add"); }

// --- painting and drops ----------------------------------------------------

void TM3uListBox::paintEvent(QPaintEvent* event) {
    // With rows the tree view paints as usual; the hint is for the empty list only.
    if (Count() > 0) return QTreeView::paintEvent(event);
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), colours_.background);
    p.setPen(colours_.text);
    p.setFont(font());
    p.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, EmptyHint());
}

// The row is painted first so that the frame lies over its cells. It encloses the whole row, since
// selection goes by rows, and its width is held to the total length of the columns.
void TM3uListBox::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    // The focus is the current row's frame, in the colour its text has.
    if (!hasFocus() || index.row() != currentRow()) return;
    const bool selected = selectionModel()->isRowSelected(index.row(), QModelIndex());
    QRect r = option.rect;
    r.setLeft(std::max(r.left(), -header()->offset()));
    r.setWidth(std::min(r.width(), header()->length()));
    painter->save();
    painter->setPen(QPen(selected ? colours_.selectedText : colours_.text, 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r.adjusted(0, 0, -1, -1));
    painter->restore();
}

// Accepts on its own instead of asking the base class, which goes by the model's flags, and those
// do not include dropping.
void TM3uListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TM3uListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Only local files are passed on, so a drag of web links is accepted while moving and ignored
// here. The list itself is not changed; that is left to OnFilesDropped, if set.
void TM3uListBox::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(Ss(url.toLocalFile()));
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnFilesDropped) OnFilesDropped(paths);
}

}  // namespace vac
