#pragma once
// Keeps an output folder in step with its sources. The folder's library
// record (.vantle-library.sqlite, beside the outputs, so it travels with
// them) holds every file this program wrote there: its source (path, size,
// time, identity), its own size and time, the settings it was made with and
// its loudness. A row is written only once its file is in place, in one
// transaction; on opening, a row whose file is missing or differs is
// dropped, and what a killed run left half done (announced in the record
// before it started) is removed. One run at a time: a second one on the
// same folder is told the folder is busy.
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchPlan.h"
#include "batch/BatchRunner.h"

struct sqlite3;

namespace vac {

inline constexpr const char* kLibraryRecordName = ".vantle-library.sqlite";
inline constexpr const char* kLibraryLockName = ".vantle-library.lock";

struct TLibraryRow {
    std::string output;      // below the output folder (absolute when not below it)
    std::int64_t outputSize = 0;
    std::int64_t outputTime = 0;  // ns
    std::string source;      // absolute
    std::string sourceKey;   // below the folder that was added (sub folder/name), else absolute
    std::int64_t sourceSize = 0;
    std::int64_t sourceTime = 0;  // ns
    std::string identity;    // SourceIdentity
    std::string settings;    // LibrarySettingsText
    std::string album;       // AlbumKeyOf
    // The track's loudness: its gating blocks' mean squares and its peak
    // (TLoudnessMeter::Blocks), for its album's gain over every run. Put
    // keeps the stored ones when `blocksGiven` is false; Rows() holds none of them.
    bool blocksGiven = false;
    bool measured = false;
    std::vector<float> blocks;
    double peak = 0;
    bool albumPending = false;  // the album values may not be in the file yet
};

// The settings that make an output what it is, as one text: a different text
// means the output is made again.
std::string LibrarySettingsText(const BatchOptions& options, const TM3UData& track);
// What stands for a source's audio when it moved or was retagged: the length
// of its audio data and a hash of that data's first and last 64 KiB (the
// data found past ID3v2, FLAC metadata and RIFF chunks, before ID3v1; the
// whole file in other formats). Not a decode: cheap enough for every file.
std::string SourceIdentity(const std::string& path);

class TLibraryRecord {
public:
    // Opens (creates) the record in `outputFolder`, takes its lock and
    // repairs it. Raises an Exception when the folder is busy (another run
    // holds the lock) or the record cannot be opened. `lookOnly` (a dry run)
    // reads it as the repair would leave it and changes nothing, creates
    // nothing: no record there is an empty one; nothing is to be written then.
    explicit TLibraryRecord(const std::string& outputFolder, bool lookOnly = false);
    ~TLibraryRecord();
    TLibraryRecord(const TLibraryRecord&) = delete;
    TLibraryRecord& operator=(const TLibraryRecord&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string Absolute(const std::string& output) const;  // a row's output as a path
    std::string Relative(const std::string& path) const;    // a path as a row's output

    // The rows, keyed by output.
    const std::map<std::string, TLibraryRow>& Rows() const { return rows_; }
    // Whether the file at `path` is one the record holds, as it holds it.
    bool Owns(const std::string& path) const;

    // One transaction each.
    void Put(const TLibraryRow& row, const std::string& replaces = "");
    void Remove(const std::string& output);
    // The stored loudness of a row (blocks, peak, measured).
    bool Loudness(const std::string& output, std::vector<float>& blocks, double& peak) const;
    // Files about to be written (or moved to): removed on the next opening
    // unless their row was written. Cleared by Put of their output.
    void Announce(const std::vector<std::string>& outputs);
    void ClearAnnounced();
    // What opening repaired, for the user.
    const std::vector<std::string>& Repairs() const { return repairs_; }

private:
    void Exec(const char* sql);
    void Load();
    void Repair();
    void RemoveTemps(const std::string& path);  // the hidden copies a killed writer left beside `path`

    std::string folder_;
    bool lookOnly_ = false;
    int lockFd_ = -1;
    sqlite3* db_ = nullptr;
    std::map<std::string, TLibraryRow> rows_;
    std::vector<std::string> repairs_;
};

// What a sync run does.
struct TSyncPlan {
    struct Convert {
        std::size_t track;
        std::string why;     // "new", "changed", "settings changed", "retagged or moved and changed"
        std::string replaces;  // a row's output the new file takes the place of ("" none)
    };
    struct Move {
        std::size_t track;
        std::string from, to;  // absolute
        bool retag = false;    // its source was only retagged: the file's tags are written again
    };
    std::vector<Convert> convert;
    std::vector<Move> moves;
    std::vector<std::string> remove;  // outputs (row keys) of sources that are gone
    std::size_t unchanged = 0;
};

// Decides the run. A source is gone when its record's source path lies
// below one of `roots` (the folders given with -r, and the folders of the
// files given) and no track of this run has it: a record of another folder
// converted into the same output folder is never touched.
TSyncPlan PlanSync(const TLibraryRecord& record, std::vector<BatchTrack>& tracks, const BatchOptions& options,
                   const std::vector<std::string>& roots);

// Does the moves and removals of `plan` (each one row in one transaction);
// returns what the user should know (a move that failed, a folder removed).
// A moved track whose move fails is converted instead (added to plan.convert).
std::vector<std::string> ApplySyncMoves(TLibraryRecord& record, TSyncPlan& plan, std::vector<BatchTrack>& tracks,
                                        const BatchOptions& options);

// The row of a converted track (its result `r`), to Put.
TLibraryRow RowFor(const TLibraryRecord& record, const BatchTrack& t, const TrackResult& r, const BatchOptions& options);

// One sync run, for either front end: the record opened and locked, the
// plan, the moves and removals, the tracks to convert, and each converted
// track's row as it ends.
class TLibrarySyncRun {
public:
    // Raises an Exception when the folder is busy or the record cannot be had.
    TLibrarySyncRun(const std::string& outputFolder, std::vector<BatchTrack>& tracks, const BatchOptions& options,
                    const std::vector<std::string>& roots, bool lookOnly = false);
    TLibraryRecord& Record() { return record_; }
    const TSyncPlan& Plan() const { return plan_; }
    // The outputs a run would remove, as paths.
    std::vector<std::string> Removals() const;
    // Does the moves and (with `remove`) the removals; returns the tracks to
    // convert (taken out of `tracks`) and sets `options` to write them;
    // `notes` gets what the user should know.
    std::vector<BatchTrack> Apply(std::vector<BatchTrack>& tracks, BatchOptions& options, bool remove,
                                  std::vector<std::string>& notes);
    // A track of the runner ended (OnTrackFinished): a converted one's row is written.
    // "" or what went wrong with the record.
    std::string Finished(const BatchRunner& runner, const TrackResult& r);
    // The batch ended; not `stopped`: the album values of every album it
    // touched, over all the album's files of the record (also those not
    // converted now, from their stored measure), go into every file of it;
    // so do those a killed run left pending. Returns what the user should know.
    std::vector<std::string> Done(bool stopped);
    // Every output of the record, as paths, in order: the library's playlist.
    std::vector<std::string> Outputs() const;

    std::size_t converted = 0, moved = 0, removed = 0, unchanged = 0;

private:
    TLibraryRecord record_;
    TSyncPlan plan_;
    BatchOptions options_;
    std::vector<std::string> replaces_;  // per runner track
    std::map<std::string, std::vector<std::string>> albums_;  // album -> outputs this run wrote
    std::set<std::string> pendingAlbums_;  // albums whose values a killed run left unwritten
};

// Removes the empty folders from `file`'s folder up to (not including) `top`.
void RemoveEmptyFolders(const std::string& top, const std::string& file);

}  // namespace vac
