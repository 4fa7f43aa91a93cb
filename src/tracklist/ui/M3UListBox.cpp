/*
 * Keeps a track list and its visible lines in step: list_ holds the tracks, the widget has one
 * item for each of them at the same index, and items_ finds an item by its id. Appending,
 * deleting, clearing and swapping in another list change all three together. Loading goes through
 * a temporary list and then Assign. Dropped local files are handed to OnFilesDropped, and no line
 * is added here for them.
 */
#include "tracklist/ui/M3UListBox.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "platform/Exceptions.h"
#include "support/StringFunc.h"
#include "ui/Form.h"

namespace vac {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;

}  // namespace

TM3uListBox::TM3uListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    font_.font = font();
    font_.color = QColor(0, 255, 0);
    SetListFont(font_, background_);
}

std::unique_ptr<TM3UData> TM3uListBox::SetData(int index, std::unique_ptr<TM3UData> data) {
    return list_.SetData(index, std::move(data));
}

void TM3uListBox::AddItem(const std::string& line) {
    auto* item = new QListWidgetItem(Qs(line));
    // Ids start at 1 and nextId_ is never wound back, not even by Clear, so 0 can mean none and an
    // id kept from a deleted line finds nothing instead of a newer line.
    items_[nextId_] = item;
    item->setData(kIdRole, QVariant::fromValue(nextId_++));
    item->setToolTip(Qs(line));
    addItem(item);
}

void TM3uListBox::Add(const std::string& line, const TM3UData& data) {
    list_.Add(line, data);
    AddItem(line);
}

void TM3uListBox::Remove(const std::string& line) {
    const int index = list_.IndexOf(line);
    if (index >= 0) Delete(index);
}

void TM3uListBox::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    list_.Delete(index);
    // The id is read from the item, so the map entry has to go while the item is still in the
    // widget. takeItem then gives up ownership, hence the delete.
    items_.erase(IdAt(index));
    delete takeItem(index);
}

void TM3uListBox::Clear() {
    list_.Clear();
    items_.clear();
    clear();
}

void TM3uListBox::SaveToFile(const std::string& fileName) { list_.WriteFile(fileName); }

void TM3uListBox::LoadFromFile(const std::string& fileName) {
    TM3UList read;
    read.LoadFromFile(fileName);
    // A failed read throws before this, with the shown list untouched. The old tracks end up in
    // the temporary and die with it.
    Assign(read);
}

void TM3uListBox::Assign(TM3UList& list) {
    // clear() deletes the items, so the map's pointers to them must go too.
    items_.clear();
    clear();
    list_.Swap(list);
    for (int i = 0; i < list_.Count(); ++i) AddItem(list_.GetLine(i));
}

void TM3uListBox::SetItemIndex(int index) {
    if (index < 0 || index >= count()) {
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

bool TM3uListBox::Selected(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr && it->isSelected();
}

int TM3uListBox::SelCount() const { return static_cast<int>(selectedItems().size()); }

void TM3uListBox::SetListFont(const TFont& font, const QColor& background) {
    font_ = font;
    background_ = background;
    setFont(font.font);
    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, background);
        p.setColor(g, QPalette::Text, font.color);
        // Selected lines swap the two, as the classic list box did.
        p.setColor(g, QPalette::Highlight, font.color);
        p.setColor(g, QPalette::HighlightedText, background);
    }
    setPalette(p);
}

quint64 TM3uListBox::IdAt(int index) const {
    const QListWidgetItem* it = item(index);
    return it ? it->data(kIdRole).value<quint64>() : 0;
}

int TM3uListBox::IndexOfId(quint64 id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? -1 : row(it->second);
}

void TM3uListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Entering and moving accept any URL; the drop is where local files are sorted from other links.
void TM3uListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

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
