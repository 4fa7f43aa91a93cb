#pragma once
// The track list control: a table with one row per track, each paired with
// the track's record, kept in step by the operations below (the rows are
// never sorted and never edited in place). The columns show the record's
// values, the source's length once a look at it (on a thread of its own,
// only for rows that are shown) has found it, the output format and where
// the track stands in a batch. Files and folders dropped from a file
// manager are handed to OnFilesDropped.
#include <QAbstractTableModel>
#include <QTreeView>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tracklist/M3UList.h"
#include "ui/Font.h"
#include "ui/Glyphs.h"

class QMenu;

namespace vac {

// The colours of the list's rows, all from its text and background colours.
struct TListColours {
    QColor text, background;
    QColor selectedText, selectedBackground;  // contrast at least 4.5
    QColor failed;                            // a red that reads on the background
};
TListColours DeriveListColours(const QColor& text, const QColor& background);

enum class TTrackState { None, Waiting, Converting, Skipped, Failed };

class TM3uListModel;

class TM3uListBox : public QTreeView {
    Q_OBJECT
public:
    enum Column { colNumber, colTitle, colArtist, colAlbum, colLength, colFormat, colState, colSource, colCount };

    explicit TM3uListBox(QWidget* parent = nullptr);
    ~TM3uListBox() override;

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
    // Several rows at once (any order; those outside the list are passed over).
    void DeleteRows(std::vector<int> rows);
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

    // The current (focused) row, -1 when there is none.
    int ItemIndex() const { return currentRow(); }
    void SetItemIndex(int index);
    int currentRow() const;
    void setCurrentRow(int row, QItemSelectionModel::SelectionFlags command = QItemSelectionModel::ClearAndSelect);
    bool Selected(int index) const;
    int SelCount() const;

    // The list's font, text colour and background; the selection, the
    // failed rows and the focus frame follow them.
    void SetListFont(const TFont& font, const QColor& background);
    TFont ListFont() const { return font_; }
    QColor ListColor() const { return background_; }
    const TListColours& Colours() const { return colours_; }

    // Each row carries an id that stays with it while the list changes
    // around it (0 for none); IndexOfId gives -1 when no row has it.
    // A batch looks each of its tracks up: found without a walk of the list.
    quint64 IdAt(int index) const;
    int IndexOfId(quint64 id) const;

    // Where a row's track stands in a batch: Converting with its percent,
    // Failed with its reason (which stays until the track changes).
    void SetState(int index, TTrackState state, int percent = 0, const std::string& reason = {});
    TTrackState State(int index) const;
    // Every row at once (a batch's start): one repaint, whatever the count.
    void SetStateAll(TTrackState state);
    // The records of these rows were edited: shown anew, a failure forgotten.
    void TracksChanged(const std::vector<int>& rows);
    // Every row shown anew (the output format the options give changed).
    void Refresh();

    // The source's length in seconds, called on the list's own thread for
    // rows that are shown; 0 when it cannot be told.
    std::function<double(const std::string& line)> LengthOf;
    // The row's output format as the column shows it.
    std::function<std::string(const TM3UData& data)> FormatOf;
    // The length found for the row; negative while not known.
    double Length(int index) const;

    // The columns shown and their widths, as the settings keep them:
    // "title,artist" and "title=220,artist=120" (column keys below).
    std::string VisibleColumnsText() const;
    std::string ColumnWidthsText() const;
    void SetColumnsText(const std::string& visible, const std::string& widths);
    static const char* ColumnKey(int column);
    static const char* ColumnCaption(int column);
    bool ColumnShown(int column) const { return !isColumnHidden(column); }
    void SetColumnShown(int column, bool shown);
    // The header's menu of the columns (right click on the header).
    QMenu* ColumnMenu() const { return columnMenu_; }

    TM3uListModel* Model() const { return model_; }

    std::function<void(const std::vector<std::string>&)> OnFilesDropped;
    // The hint an empty list shows.
    static QString EmptyHint();

signals:
    void currentRowChanged(int row);
    void itemDoubleClicked();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    friend class TM3uListModel;
    void RequestLength(quint64 id, const std::string& line);
    void LengthWorker();
    void TakeLengths();

    TM3UList list_;
    TM3uListModel* model_;
    TFont font_;
    QColor background_{Qt::black};
    TListColours colours_;
    QMenu* columnMenu_ = nullptr;
    std::array<int, colCount> widths_{};  // hidden columns keep theirs

    // The lengths to look for (newest first: the rows just shown) and those found.
    std::mutex lengthMutex_;
    std::condition_variable lengthWake_;
    std::deque<std::pair<quint64, std::string>> lengthWanted_;
    std::vector<std::pair<quint64, double>> lengthFound_;
    bool lengthStop_ = false;
    std::thread lengthThread_;
};

// The rows of a TM3uListBox: its records as the columns show them.
class TM3uListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TM3uListModel(TM3uListBox& box);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The state cell's percent for the delegate; -1 unless converting.
    static constexpr int kPercentRole = Qt::UserRole + 2;
    // "m:ss" or "h:mm:ss"; "—" while not known.
    static QString LengthText(double seconds);

private:
    friend class TM3uListBox;
    struct Row {
        quint64 id = 0;
        double length = -1;  // seconds; -1 not looked for yet, -2 looked for
        TTrackState state = TTrackState::None;
        int percent = 0;
        std::string reason;
    };
    void Append(int count);
    void RemoveRange(int first, int last);
    void Reset();
    void RowChanged(int index);
    int IndexOfId(quint64 id) const;

    TM3uListBox& box_;
    std::vector<Row> rows_;
    quint64 nextId_ = 1;
};

}  // namespace vac
