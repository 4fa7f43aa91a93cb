#pragma once
// The track list control: one shown line per track, each paired with the
// track's record, kept in step by the operations below (the widget is never
// sorted and its items are not edited directly). Files and folders dropped
// from a file manager are handed to OnFilesDropped.
#include <QListWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tracklist/M3UList.h"
#include "ui/Font.h"

namespace vac {

class TM3uListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TM3uListBox(QWidget* parent = nullptr);

    int Count() const { return list_.Count(); }
    // The tracks as a list file holds them.
    const TM3UList& List() const { return list_; }
    // The record at the index, owned by the list; EListError outside 0..Count-1.
    TM3UData* GetData(int index) const { return list_.GetData(index); }
    const std::string& GetLine(int index) const { return list_.GetLine(index); }
    // Puts `data` at the index; the record it replaces goes back to the caller.
    std::unique_ptr<TM3UData> SetData(int index, std::unique_ptr<TM3UData> data);

    // Appends the line with a copy of `data`.
    void Add(const std::string& line, const TM3UData& data);
    void Remove(const std::string& line);
    void Delete(int index);
    void Clear();

    // Writes every track, atomically, and counts the list as saved. An empty
    // list writes an empty file, so a cleared list stays cleared. Failures
    // raise EInOutError.
    void SaveToFile(const std::string& fileName);
    // Reads the file in place of the list (TM3UList::LoadFromFile). A file
    // that cannot be read raises EInOutError and leaves the list as it was.
    void LoadFromFile(const std::string& fileName);
    // Takes the tracks of `list` in place of its own (which `list` gets).
    void Assign(TM3UList& list);
    // Changed since it was loaded or saved.
    bool Modified() const { return list_.Modified(); }

    // The current (focused) item, -1 when there is none.
    int ItemIndex() const { return currentRow(); }
    void SetItemIndex(int index);
    bool Selected(int index) const;
    int SelCount() const;

    // The list's font, text colour and background.
    void SetListFont(const TFont& font, const QColor& background);
    TFont ListFont() const { return font_; }
    QColor ListColor() const { return background_; }

    // Each track line's item carries an id that stays with it while the list
    // changes around it (0 for none); IndexOfId gives -1 when no line has it.
    // A batch looks each of its tracks up: found without a walk of the list.
    quint64 IdAt(int index) const;
    int IndexOfId(quint64 id) const;

    std::function<void(const std::vector<std::string>&)> OnFilesDropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void AddItem(const std::string& line);

    TM3UList list_;
    TFont font_;
    QColor background_{Qt::black};
    quint64 nextId_ = 1;
    std::unordered_map<quint64, QListWidgetItem*> items_;  // by id
};

}  // namespace vac
