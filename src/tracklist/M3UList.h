#pragma once
// The track list without its widget: display lines and the records that
// belong to them, kept in step, and the extended M3U file they are saved as.
//
// The file is plain M3U with the record's values on "#EXTINF:Key=value" lines
// before each track line, so any player can still read it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tracklist/M3UData.h"

namespace vac {

class TM3UList {
public:
    TM3UList();
    ~TM3UList();
    TM3UList(const TM3UList&) = delete;
    TM3UList& operator=(const TM3UList&) = delete;

    int Count() const { return static_cast<int>(entries_.size()); }
    // Both raise EListError for an index outside 0..Count-1.
    const std::string& GetLine(int index) const;
    TM3UData* GetData(int index) const;
    // Puts `data` at the index and hands the record it replaces back to the caller.
    std::unique_ptr<TM3UData> SetData(int index, std::unique_ptr<TM3UData> data);

    // Appends the line with a clone of `data`; the caller keeps its record.
    void Add(const std::string& line, const TM3UData& data);
    // Index of the first line equal to `line`, letter case ignored; -1 if none.
    int IndexOf(const std::string& line) const;
    // Removes the first line equal to `line`, letter case ignored.
    void Remove(const std::string& line);
    // Does nothing for an index outside the list.
    void Delete(int index);
    void Clear();

    // Writes every track; an empty list writes nothing and leaves the file alone.
    void SaveToFile(const std::string& fileName) const;
    // Writes the tracks first..last (up to the end of the list). The file is
    // replaced whole or not at all; failures raise EInOutError.
    void SaveRange(const std::string& fileName, int first, int last) const;
    // Clears the list, then reads the file. A file that cannot be read raises
    // EInOutError naming it, and running out of memory EOutOfMemory; the list
    // is then empty. Track lines that are relative paths are taken from the
    // list file's folder (the lines hold the resolved paths).
    void LoadFromFile(const std::string& fileName);

private:
    struct Entry {
        std::string line;
        std::unique_ptr<TM3UData> data;
    };
    void CheckIndex(int index) const;
    std::vector<Entry> entries_;
};

// The lines one track takes in the file, each ending in CR LF.
std::string M3UTrackBlock(const std::string& line, const TM3UData& data);

// Reads the file format in pieces of any size. Each track line reaches
// `onTrack` with a record built from the value lines before it.
class TM3UParser {
public:
    using TrackFn = std::function<void(const std::string& line, const TM3UData& data)>;
    explicit TM3UParser(TrackFn onTrack);
    void Feed(std::string_view bytes);
    // Takes a last line that has no line end.
    void Finish();

private:
    void TakeLine(std::string line);
    void ResetValues();

    TrackFn onTrack_;
    std::string pending_;
    bool afterCR_ = false;
    bool firstLine_ = true;
    std::string values_[9];
    bool played_ = false;
    bool relativePath_ = false;
};

void ParseM3U(std::string_view text, const TM3UParser::TrackFn& onTrack);

}  // namespace vac
