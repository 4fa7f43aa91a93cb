#pragma once
// The track list without its widget: display lines and the records that
// belong to them, kept in step, and the extended M3U file they are saved as.
//
// The file is plain M3U with the record's values on "#EXTINF:Key=value" lines
// before each track line, so any player can still read it. Lines of a loaded
// file that are not ours (a player's "#EXTM3U" header and title lines) stay
// with the track they stand before, and track lines that were relative stay
// relative, so a list another program made keeps its shape when it is saved.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    void Swap(TM3UList& other) noexcept;

    int Count() const { return static_cast<int>(entries_.size()); }
    // Both raise EListError for an index outside 0..Count-1.
    const std::string& GetLine(int index) const;
    // A loaded track's record shows the tags of its source where the list
    // gives it no value (see LoadFromFile).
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

    // Whether the list differs from what was last loaded or saved: a track
    // added, removed or replaced, or a value the file keeps changed in a
    // track's record (however it was reached).
    bool Modified() const;
    // The list as it is now counts as saved.
    void MarkSaved();

    // Writes every track; an empty list writes nothing and leaves the file alone.
    void SaveToFile(const std::string& fileName);
    // Writes the whole list, an empty one too, and marks it saved. The file
    // is replaced whole or not at all; failures raise EInOutError.
    void WriteFile(const std::string& fileName);
    // Writes the tracks first..last (up to the end of the list). The file is
    // replaced whole or not at all; failures raise EInOutError.
    void SaveRange(const std::string& fileName, int first, int last);
    // Reads the file in place of the list. A file that cannot be read as a
    // track list raises EInOutError naming it and the reason (no such file,
    // not a regular file, bytes that are not text, UTF-16 without a
    // byte-order mark), and running out of memory EOutOfMemory; the list is
    // then empty. A UTF-8 byte-order mark is skipped and UTF-16 with one is
    // converted. Relative track lines and file names are taken from the list
    // file's folder (the list holds the resolved paths). Each track shows the
    // tags of its source where the list gives it no value, as a file added to
    // the list takes them, without their becoming the list's values
    // (TM3UData::TSourceUse::Shown); they are read when the track's record
    // is first asked for. The list counts as saved.
    void LoadFromFile(const std::string& fileName);

    // The text the list is written as into `fileName` (relative lines are
    // kept relative to its folder).
    std::string Text(const std::string& fileName, int first, int last) const;

private:
    // What a loaded file had around a track beyond its values.
    struct Extra {
        std::vector<std::string> lead;  // lines not understood, before the track's value lines
        std::vector<std::string> tail;  // lines not understood, right before the track line
        std::string writtenLine;        // the track line as written, when that was relative
        std::string writtenFileName;    // the same for the FName value
    };
    struct Entry {
        std::string line;
        std::unique_ptr<TM3UData> data;
        std::unique_ptr<Extra> extra;
        std::uint64_t saved = 0;  // fingerprint of the values when loaded or saved
        // A loaded track's record shows its source's tags from the first time
        // it is asked for: a long list loads without reading every source.
        mutable bool sourceRead = true;
    };
    void CheckIndex(int index) const;
    static std::uint64_t Fingerprint(const Entry& e);

    std::vector<Entry> entries_;
    std::vector<std::string> header_;    // "#EXTM3U" and what a player put with it
    std::vector<std::string> trailing_;  // lines after the last track
    std::string lineEnd_ = "\r\n";
    bool changed_ = false;  // tracks added, removed or replaced since the last load or save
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

    // While `onTrack` runs: the lines of the track's block that are no
    // values, before the first value line and after it (all of them after,
    // for a block without values).
    const std::vector<std::string>& Lead() const { return lead_; }
    const std::vector<std::string>& Tail() const { return tail_; }
    // A "#EXTM3U" first line; after Finish, the lines after the last track.
    const std::vector<std::string>& Header() const { return header_; }
    const std::vector<std::string>& Trailing() const { return trailing_; }
    // "\n" when the first line ended in a line feed alone, else "\r\n".
    const std::string& LineEnd() const { return lineEnd_; }

private:
    void TakeLine(std::string line);
    void ResetValues();

    TrackFn onTrack_;
    std::string pending_;
    bool afterCR_ = false;
    bool firstLine_ = true;
    bool lineEndKnown_ = false;
    std::string values_[17];  // one per key the reader knows
    bool played_ = false;
    bool relativePath_ = false;
    std::optional<std::string> cover_;  // "#EXTINF:Cover=": a file, or empty for no cover
    bool formatChosen_ = false;         // "#EXTINF:FormatChosen=1": the format text is the user's
    bool sawValue_ = false;
    std::vector<std::string> lead_;
    std::vector<std::string> tail_;
    std::vector<std::string> block_;  // every line of the block so far, for what trails the last track
    std::vector<std::string> header_;
    std::vector<std::string> trailing_;
    std::string lineEnd_ = "\r\n";
};

void ParseM3U(std::string_view text, const TM3UParser::TrackFn& onTrack);

// Turns the bytes of a list file into text: a UTF-8 byte-order mark is
// dropped and UTF-16 with a byte-order mark becomes UTF-8. Bytes that are no
// text (a zero byte, control characters, UTF-16 without a byte-order mark)
// raise EInOutError naming `fileName` and the reason.
class TM3UTextDecoder {
public:
    explicit TM3UTextDecoder(std::string fileName);
    std::string Feed(std::string_view bytes);
    std::string Finish();

private:
    enum class Kind { Unknown, Bytes, Utf16LE, Utf16BE };
    std::string Decide(bool atEnd);
    std::string Check(std::string text);
    std::string FromUtf16(std::string_view bytes);
    [[noreturn]] void Refuse(const std::string& reason) const;

    std::string fileName_;
    Kind kind_ = Kind::Unknown;
    std::string head_;   // the first bytes, until the kind is known
    std::string carry_;  // UTF-16: an odd byte or a high surrogate waiting for the rest
    std::string sample_; // the start of the file, to tell UTF-16 without a mark from other bytes
};

// Replaces the file with `text` whole or not at all (a symbolic link keeps
// pointing at it); failures raise EInOutError.
void WriteM3UFile(const std::string& fileName, const std::string& text);

}  // namespace vac
