/*
 * Keeps an output folder in step with its sources across runs, by means of an SQLite record with
 * one row per output. TLibraryRecord locks the folder, loads the rows and repairs what a killed
 * run left. PlanSync compares tracks with rows and sorts them into unchanged, convert, move and
 * remove; ApplySyncMoves carries out the moves and removals. TLibrarySyncRun ties this to a batch:
 * construct, Apply, Finished for each result, then Done for the album gain. Files are announced
 * before they are written and recorded afterwards, so an interrupted run can be told from a
 * finished one.
 */
#include "batch/LibrarySync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "batch/AlbumGain.h"
#include "format/PathText.h"
#include "format/TempFile.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/OutputPattern.h"
#include "encoders/Loudness.h"
#include "tags/SourceTags.h"
#include "tags/TrackTag.h"
#include "tags/UserTexts.h"
#include "batch/BatchRules.h"

namespace vac {

namespace {

struct TStat {
    bool ok = false;
    std::int64_t size = 0;
    std::int64_t time = 0;
};

// A link, a folder or a missing file gives ok = false with size and time 0. The time is in
// nanoseconds, so two writes within one second can still differ. Callers compare it for equality
// only, so a file set back to an older time counts as changed too.
TStat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The key by which a track finds its row again. With the sub folder "A/B" and the source
// "/music/A/B/x.flac" it is "A/B/x.flac", whatever stands before it, so the tree can be mounted
// elsewhere and still match. Without a sub folder it is the source as given.
std::string SourceKeyOf(const BatchTrack& t) {
    const std::string sub = t.track->GetSubFolder();
    return sub.empty() ? t.source : sub + "/" + FileNamePart(t.source);
}

// True only for something strictly inside the folder; the folder itself is not below itself. The
// character after the prefix must be a slash, or "/music2/a" would count as below "/music". The
// root is a case of its own because its prefix already ends in the slash.
bool Below(const std::string& path, const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return path.size() > f.size() && path.compare(0, f.size(), f) == 0 && (path[f.size()] == '/' || f == "/");
}

// Works on the text alone: ".." and links are not resolved, so two spellings of one folder stay
// two different paths. From "/home/u", "./out" gives "/home/u/out" and "." gives "/home/u".
std::string Absolutely(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    std::string out = cwd ? std::string(cwd) : std::string(".");
    std::free(cwd);
    std::string rest = path;
    while (rest.starts_with("./")) rest.erase(0, 2);
    if (rest == "." || rest.empty()) return out;
    return out + "/" + rest;
}

}  // namespace

// The text is stored in each row and compared as a whole. Any difference makes PlanSync convert
// the track again, so a new key, another order or another spelling here converts an entire library
// again. Only the values of the track's own format go in, so a changed Opus bitrate leaves the
// FLAC outputs alone. The pattern stands last because it is free text.
std::string LibrarySettingsText(const BatchOptions& o, const TM3UData& track) {
    const TOutputFormat f = TrackOutputFormat(track, o.output);
    std::string s = o.mode == BatchMode::Decode ? "wav" : OutputFormatKey(f.Kind);
    const auto add = [&s](const char* key, long long v) { s += std::string(";") + key + "=" + std::to_string(v); };
    if (o.mode == BatchMode::Encode) {
        if (f.Kind == TOutputKind::Mp3) {
            // A copy, so that the track's format can be applied to it while the batch's settings
            // stay as they are.
            BE_CONFIG c = o.settings;
            ApplyTrackFormat(c, track);
            add("encoder", o.encoder == EncoderSink::Fhg ? 1 : 0);
            add("container", o.fileType);
            add("rate", c.dwSampleRate);
            add("mode", c.nMode);
            add("bitrate", c.dwBitrate);
            // -1 stands for no VBR, which keeps it apart from VBR with quality 0.
            add("vbr", BeIsTrue(c.bEnableVBR) ? c.nVBRQuality : -1);
            add("preset", c.nPreset);
            add("crc", c.bCRC);
            add("auto", o.autoBitrate);
            add("id3v2", o.writeId3v2);
        } else if (f.Kind == TOutputKind::Opus) {
            add("bitrate", f.OpusBitrate);
            add("opusmode", static_cast<int>(f.OpusMode));
            add("complexity", f.OpusComplexity);
        } else if (f.Kind == TOutputKind::Vorbis) {
            add("quality", f.VorbisQuality);
        } else if (f.Kind == TOutputKind::Aac) {
            add("bitrate", f.AacBitrate);
        } else if (f.Kind == TOutputKind::Flac) {
            add("level", f.FlacLevel);
        }
        add("bits", o.output.FlacBits);
        add("cover", o.embedCover);
        add("covermax", o.coverMaxSize);
        add("folderimages", o.copyFolderImages);
        add("lossy", static_cast<int>(o.lossy));
        add("replaygain", static_cast<int>(o.replayGain));
    }
    add("maxrate", o.output.MaxRate);
    add("channels", static_cast<int>(o.channels));
    s += ";pattern=" + o.pattern;
    return s;
}

namespace {

// Where the audio data of a file begins and ends, as far as its tags are
// told apart cheaply: after an ID3v2 tag, FLAC's metadata blocks and a
// RIFF file's chunks before "data"; before an ID3v1 tag. The whole file otherwise.
std::pair<off_t, off_t> AudioDataOf(int fd, off_t size) {
    off_t from = 0, end = size;
    unsigned char h[12] = {};
    char tag[3] = {};
    // An ID3v1 tag is the last 128 bytes of a file and begins with "TAG".
    if (end >= 128 && ::pread(fd, tag, 3, end - 128) == 3 && std::memcmp(tag, "TAG", 3) == 0) end -= 128;
    // The tag's size has seven bits to a byte and leaves out the ten-byte header; flag 0x10 tells
    // of a footer of ten more. Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio begins
    // at 267, or at 277 with a footer.
    if (::pread(fd, h, 10, 0) == 10 && std::memcmp(h, "ID3", 3) == 0)
        from = 10 + ((h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f)) +
               ((h[5] & 0x10) ? 10 : 0);
    if (::pread(fd, h, 4, from) == 4 && std::memcmp(h, "fLaC", 4) == 0) {
        off_t at = from + 4;
        // Each metadata block has a four-byte header: the top bit of the first byte marks the last
        // block, the other three bytes hold the length, high byte first. The limit of 4096 blocks
        // and the short read at the end of the file both bound the walk through a damaged file.
        for (int n = 0; n < 4096 && ::pread(fd, h, 4, at) == 4; ++n) {
            at += 4 + (h[1] << 16 | h[2] << 8 | h[3]);
            if (h[0] & 0x80) break;
        }
        from = at;
    } else if (::pread(fd, h, 12, from) == 12 && std::memcmp(h, "RIFF", 4) == 0) {
        off_t at = from + 12;
        for (int n = 0; n < 4096 && ::pread(fd, h, 8, at) == 8; ++n) {
            // Chunk lengths are little-endian, and the cast before the shift by 24 keeps a length
            // of 2 GiB or more from turning negative.
            const off_t len = h[4] | h[5] << 8 | h[6] << 16 | static_cast<off_t>(h[7]) << 24;
            if (std::memcmp(h, "data", 4) == 0) {
                from = at + 8;
                // The length in the header may exceed what the file holds, so the end found so far
                // is the upper limit.
                end = std::min(end, from + len);
                break;
            }
            // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
            at += 8 + len + (len & 1);
        }
    }
    // A tag or block length that points past the end would otherwise give a negative length to
    // SourceIdentity.
    if (from > end) from = end;
    return {from, end};
}

}  // namespace

// Gives "length:hash" for the audio data, or an empty text when the file cannot be opened or
// examined. Only the two ends are read, which keeps it quick for large files. A change in the
// middle that keeps the length does not show, so PlanSync looks at size and time as well.
std::string SourceIdentity(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return {};
    }
    // The audio data's length and a hash (FNV-1a) of its first and last 64 KiB:
    // what a retag or a move leaves as it is.
    const auto [from, end] = AudioDataOf(fd, st.st_size);
    constexpr off_t kPart = 65536;
    std::uint64_t h = 1469598103934665603ull;
    std::vector<unsigned char> buf(kPart);
    const auto hash = [&](off_t at, off_t to) {
        const ssize_t n = ::pread(fd, buf.data(), static_cast<std::size_t>(to - at), at);
        for (ssize_t i = 0; i < n; ++i) h = (h ^ buf[static_cast<std::size_t>(i)]) * 1099511628211ull;
    };
    hash(from, std::min(end, from + kPart));
    // The second part never overlaps the first. With 100000 bytes from 0 it covers 65536 to
    // 100000, with 200000 it covers 134464 to 200000, and up to 65536 bytes there is no second
    // part.
    if (end - from > kPart) hash(std::max(from + kPart, end - kPart), end);
    ::close(fd);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%016llx", static_cast<long long>(end - from), static_cast<unsigned long long>(h));
    return text;
}

// ---------------------------------------------------------------- the record

TLibraryRecord::TLibraryRecord(const std::string& outputFolder, bool lookOnly)
    : folder_(Absolutely(outputFolder)), lookOnly_(lookOnly) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    const std::string lock = folder_ + "/" + kLibraryLockName;
    const std::string file = folder_ + "/" + kLibraryRecordName;
    // The lock is a file of its own, apart from the database. A look-only run creates nothing, so
    // it opens the lock without O_CREAT and takes its absence as an empty record.
    lockFd_ = ::open(lock.c_str(), (lookOnly ? O_RDONLY : O_RDWR | O_CREAT) | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd_ < 0 && lookOnly && errno == ENOENT) return;  // no record yet: everything is new
    if (lockFd_ < 0) throw Exception(lock + ": " + std::strerror(errno));
    // Several look-only runs may share the folder, while a run that changes it needs it alone.
    // LOCK_NB makes a busy folder fail at once instead of waiting for the other run to end.
    if (::flock(lockFd_, (lookOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        throw Exception("the output folder " + folder_ + " is busy: another run keeps it in step");
    }
    // The lock file may be there without a database beside it. db_ stays null then and the rows
    // stay empty, so every track is planned as new.
    if (lookOnly && !StatOf(file).ok) return;
    if (sqlite3_open_v2(file.c_str(), &db_,
                        (lookOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                            SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening failed. It holds the message and must
        // still be closed, but only after the message has been copied.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        ::close(lockFd_);
        throw Exception(file + ": " + why);
    }
    sqlite3_busy_timeout(db_, 5000);
    try {
        if (lookOnly) {
            Load();
            Repair();
            return;
        }
        Exec("PRAGMA journal_mode=WAL");
        // With WAL, FULL syncs the log at each commit, so a committed announcement or row is still
        // there after a power cut. Repair depends on that.
        Exec("PRAGMA synchronous=FULL");
        Exec("CREATE TABLE IF NOT EXISTS outputs(output TEXT PRIMARY KEY, output_size INTEGER, output_time INTEGER,"
             " source TEXT, source_key TEXT, source_size INTEGER, source_time INTEGER, identity TEXT, settings TEXT,"
             " album TEXT, measured INTEGER, peak REAL, blocks BLOB, album_pending INTEGER)");
        Exec("CREATE TABLE IF NOT EXISTS announced(output TEXT PRIMARY KEY)");
        Load();
        Repair();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle and
        // the lock are given back here.
        sqlite3_close(db_);
        ::close(lockFd_);
        throw;
    }
}

TLibraryRecord::~TLibraryRecord() {
    // Closing a null handle does nothing, which covers a look-only run without a record. The
    // descriptor is closed last, and that releases the lock only once the database is shut.
    sqlite3_close(db_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

void TLibraryRecord::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "failed";
        sqlite3_free(error);
        throw Exception(folder_ + "/" + kLibraryRecordName + ": " + why);
    }
}

namespace {

// Owns one prepared statement and finalizes it on every way out, exceptions included. Parameters
// count from 1 and columns from 0, as in SQLite itself.
struct Statement {
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw Exception(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(s); }
    Statement& Text(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be passed.
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Int(int i, std::int64_t v) {
        sqlite3_bind_int64(s, i, v);
        return *this;
    }
    std::string Col(int i) const {
        const auto* t = sqlite3_column_text(s, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    // For statements that return no rows. Resetting and clearing the bindings lets one statement
    // be used again in a loop, as Announce does.
    void Run(sqlite3* db) {
        if (sqlite3_step(s) != SQLITE_DONE) throw Exception(sqlite3_errmsg(db));
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    sqlite3_stmt* s = nullptr;
};

}  // namespace

// The loudness blocks are left out of the query on purpose: they are large, and Loudness reads
// them for a single output when they are needed.
void TLibraryRecord::Load() {
    Statement q(db_,
                "SELECT output, output_size, output_time, source, source_key, source_size, source_time, identity,"
                " settings, album, measured, peak, album_pending FROM outputs");
    while (sqlite3_step(q.s) == SQLITE_ROW) {
        TLibraryRow r;
        r.output = q.Col(0);
        r.outputSize = sqlite3_column_int64(q.s, 1);
        r.outputTime = sqlite3_column_int64(q.s, 2);
        r.source = q.Col(3);
        r.sourceKey = q.Col(4);
        r.sourceSize = sqlite3_column_int64(q.s, 5);
        r.sourceTime = sqlite3_column_int64(q.s, 6);
        r.identity = q.Col(7);
        r.settings = q.Col(8);
        r.album = q.Col(9);
        r.measured = sqlite3_column_int64(q.s, 10) != 0;
        r.peak = sqlite3_column_double(q.s, 11);
        r.albumPending = sqlite3_column_int64(q.s, 12) != 0;
        rows_[r.output] = std::move(r);
    }
}

// The inverse of Relative. Rows are keyed by the path below the output folder, so the folder can
// be moved as a whole and its record still fits; a path outside it is kept absolute and passes
// through unchanged.
std::string TLibraryRecord::Absolute(const std::string& output) const {
    return !output.empty() && output[0] == '/' ? output : folder_ + "/" + output;
}

// For the folder "/out", "/out/A/x.mp3" gives "A/x.mp3" and "/other/x.mp3" stays as it is.
std::string TLibraryRecord::Relative(const std::string& path) const {
    const std::string a = Absolutely(path);
    return Below(a, folder_) ? a.substr(folder_.size() + 1) : a;
}

// A file is this program's own only while its size and time are still those of its row. One edited
// or replaced by somebody else fails this test, as does a link, and the callers rely on it before
// they delete or overwrite. After every write to an output its row must therefore be updated, or
// the program no longer knows its own file.
bool TLibraryRecord::Owns(const std::string& path) const {
    const auto row = rows_.find(Relative(path));
    if (row == rows_.end()) return false;
    const TStat st = StatOf(row->second.output.empty() ? path : Absolute(row->second.output));
    return st.ok && st.size == row->second.outputSize && st.time == row->second.outputTime;
}

// Removes only names that IsTempNameOf ties to this output, so other files in the folder stay. A
// folder that cannot be opened is passed over in silence.
void TLibraryRecord::RemoveTemps(const std::string& path) {
    DIR* d = ::opendir(FolderPart(path).c_str());
    if (!d) return;
    std::vector<std::string> temps;
    while (const dirent* e = ::readdir(d))
        if (format::IsTempNameOf(e->d_name, path, ".part")) temps.push_back(FolderPart(path) + "/" + e->d_name);
    ::closedir(d);
    for (const std::string& t : temps)
        if (::unlink(t.c_str()) == 0) repairs_.push_back("removed " + t + ", left by an earlier run");
}

// Runs from the constructor, after Load, and leaves the rows in agreement with the files on disk.
// First come the announced outputs, then the temp files of pending albums, then each row is
// checked against its file. The database changes form one transaction; the file removals cannot be
// rolled back, but repeating them does no harm.
void TLibraryRecord::Repair() {
    // What a killed run announced and did not record: its file (if any) and
    // its hidden temp files are this program's half-done work.
    std::vector<std::string> announced;
    {
        Statement q(db_, "SELECT output FROM announced");
        while (sqlite3_step(q.s) == SQLITE_ROW) announced.push_back(q.Col(0));
    }
    // Looking only (a dry run): the same judgement, in memory, nothing changed.
    const bool change = !lookOnly_;
    if (change) Exec("BEGIN IMMEDIATE");
    try {
        for (const std::string& output : announced) {
            const std::string path = Absolute(output);
            // An announced file that matches its row was finished, or never touched, and stays.
            // One that is there without a matching row is removed. A look-only run goes on as if
            // the removal had worked, so that its plan matches that of a real run.
            if (!Owns(path) && StatOf(path).ok && (!change || ::unlink(path.c_str()) == 0)) {
                if (change) repairs_.push_back("removed " + path + ", left unfinished by an earlier run");
                const auto row = rows_.find(output);
                if (row != rows_.end()) {
                    if (change) Statement(db_, "DELETE FROM outputs WHERE output=?").Text(1, output).Run(db_);
                    rows_.erase(row);
                }
            }
            if (!change) continue;
            RemoveTemps(path);
            RemoveEmptyFolders(folder_, path);
        }
        // A file whose album values were being written may have its copy left beside it.
        if (change)
            for (const auto& [output, row] : rows_)
                if (row.albumPending) RemoveTemps(Absolute(output));
        // Emptied only after every announced output was dealt with, and in the same transaction,
        // so a kill before the commit makes the next run go through them again.
        if (change) Exec("DELETE FROM announced");
        // A row whose file is gone or no longer the one written is not trusted.
        for (auto it = rows_.begin(); it != rows_.end();) {
            const TStat st = StatOf(Absolute(it->first));
            if (st.ok && st.size == it->second.outputSize && st.time == it->second.outputTime) {
                ++it;
                continue;
            }
            // The flag explains the mismatch, so the row takes the file's present size and time
            // instead of being dropped, which would mean converting the track again. The flag
            // stays set, and Done writes the album's values afresh.
            if (st.ok && it->second.albumPending) {
                // Our own album-gain write, killed before its row followed.
                it->second.outputSize = st.size;
                it->second.outputTime = st.time;
                if (change)
                    Statement(db_, "UPDATE outputs SET output_size=?, output_time=? WHERE output=?")
                        .Int(1, st.size)
                        .Int(2, st.time)
                        .Text(3, it->first)
                        .Run(db_);
                ++it;
                continue;
            }
            // Only the row goes here. A file that is still there but differs is left where it is,
            // and its source counts as new from now on.
            if (change) Statement(db_, "DELETE FROM outputs WHERE output=?").Text(1, it->first).Run(db_);
            it = rows_.erase(it);
        }
        if (change) Exec("COMMIT");
    } catch (...) {
        if (change) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Stores the row, drops the one it replaces and takes back the announcement in one transaction, so
// a kill leaves either the old state or the new one. The file must be in its final place before,
// since the size and time in the row are what Owns goes by. rows_ follows only after the commit
// and so never runs ahead of the database.
void TLibraryRecord::Put(const TLibraryRow& row, const std::string& replaces) {
    Exec("BEGIN IMMEDIATE");
    try {
        if (!replaces.empty() && replaces != row.output)
            Statement(db_, "DELETE FROM outputs WHERE output=?").Text(1, replaces).Run(db_);
        // COALESCE keeps the stored blocks when the new row brings none. That is what lets a row
        // copied from rows_, which has no blocks, be written back without losing its measure.
        Statement put(db_,
                      "INSERT INTO outputs(output, output_size, output_time, source, source_key, source_size,"
                      " source_time, identity, settings, album, measured, peak, blocks, album_pending)"
                      " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(output) DO UPDATE SET"
                      " output_size=excluded.output_size, output_time=excluded.output_time, source=excluded.source,"
                      " source_key=excluded.source_key, source_size=excluded.source_size,"
                      " source_time=excluded.source_time, identity=excluded.identity, settings=excluded.settings,"
                      " album=excluded.album, measured=excluded.measured, peak=excluded.peak,"
                      " blocks=COALESCE(excluded.blocks, blocks), album_pending=excluded.album_pending");
        put.Text(1, row.output)
            .Int(2, row.outputSize)
            .Int(3, row.outputTime)
            .Text(4, row.source)
            .Text(5, row.sourceKey)
            .Int(6, row.sourceSize)
            .Int(7, row.sourceTime)
            .Text(8, row.identity)
            .Text(9, row.settings)
            .Text(10, row.album)
            .Int(11, row.measured ? 1 : 0);
        sqlite3_bind_double(put.s, 12, row.peak);
        if (row.blocksGiven)
            sqlite3_bind_blob(put.s, 13, row.blocks.data(), static_cast<int>(row.blocks.size() * sizeof(float)),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(put.s, 13);
        put.Int(14, row.albumPending ? 1 : 0).Run(db_);
        // Row and announcement change together: otherwise a later start would judge a recorded
        // file as unfinished work.
        Statement(db_, "DELETE FROM announced WHERE output=?").Text(1, row.output).Run(db_);
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (!replaces.empty() && replaces != row.output) rows_.erase(replaces);
    TLibraryRow& kept = rows_[row.output] = row;
    // The blocks are in the database now, so the copy in memory gives its storage back and is
    // marked as not given, lest a later Put overwrite them with nothing.
    kept.blocks.clear();
    kept.blocks.shrink_to_fit();
    kept.blocksGiven = false;
}

// False when there is no row or the track was not measured, and then the arguments are left as
// they were. `output` is the key as stored, not an absolute path.
bool TLibraryRecord::Loudness(const std::string& output, std::vector<float>& blocks, double& peak) const {
    Statement q(db_, "SELECT measured, peak, blocks FROM outputs WHERE output=?");
    q.Text(1, output);
    if (sqlite3_step(q.s) != SQLITE_ROW || sqlite3_column_int64(q.s, 0) == 0) return false;
    peak = sqlite3_column_double(q.s, 1);
    const auto* data = static_cast<const float*>(sqlite3_column_blob(q.s, 2));
    const int bytes = sqlite3_column_bytes(q.s, 2);
    // A null blob yields an empty list: the length is then 0, so the null pointer is never read.
    blocks.assign(data, data + (data ? bytes / static_cast<int>(sizeof(float)) : 0));
    return true;
}

// Drops the row only; the caller removes the file first. A kill between the two leaves a row
// without a file, which Repair drops.
void TLibraryRecord::Remove(const std::string& output) {
    Statement(db_, "DELETE FROM outputs WHERE output=?").Text(1, output).Run(db_);
    rows_.erase(output);
}

// Must be committed before the first of these files is written, since an announcement is the only
// trace a killed run leaves of a file without a row. The paths are stored in the form of the row
// keys, and a name given twice counts once.
void TLibraryRecord::Announce(const std::vector<std::string>& outputs) {
    Exec("BEGIN IMMEDIATE");
    try {
        Statement s(db_, "INSERT OR IGNORE INTO announced(output) VALUES(?)");
        for (const std::string& o : outputs) s.Text(1, Relative(o)).Run(db_);
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TLibraryRecord::ClearAnnounced() { Exec("DELETE FROM announced"); }

// ---------------------------------------------------------------- the run

void RemoveEmptyFolders(const std::string& top, const std::string& file) {
    // rmdir refuses a folder that still holds something, and that ends the climb. `top` itself
    // stays even when it is empty, because Below is strict.
    for (std::string folder = FolderPart(file); Below(folder, top); folder = FolderPart(folder))
        if (::rmdir(folder.c_str()) != 0) break;
}

namespace {

// Whether an output's tags can be written again in place: the formats whose
// tags are written into a finished file (an MP3 only with its ID3v2 tag).
bool Retaggable(const BatchOptions& options, const TM3UData& track) {
    if (options.mode != BatchMode::Encode) return false;
    const TOutputKind kind = TrackOutputFormat(track, options.output).Kind;
    if (kind == TOutputKind::Mp3) return options.writeId3v2 && options.fileType == ftRAW;
    return kind == TOutputKind::Opus || kind == TOutputKind::Vorbis || kind == TOutputKind::Flac;
}

// The output of a retagged source: copied beside its new place, its tags
// written again there, put in place; "" or why not (nothing changed then).
std::string RetagOutput(const std::string& from, const std::string& to, TTaggedFormat format, const TTagProperties& fields) {
    if (std::string problem = EditedCopy(from, to, from == to, [&](int fd) { return SetTrackFields(fd, format, fields); });
        !problem.empty())
        return problem;
    // The old file goes only once the new one is in place, so no moment passes without a copy. One
    // that has vanished already is no error.
    if (from != to && ::unlink(from.c_str()) != 0 && errno != ENOENT) return std::string("the old file stays: ") + std::strerror(errno);
    return {};
}

}  // namespace

// Compares the tracks with the rows and changes no file and no row. The tracks themselves may take
// in their source tags. Known tracks are judged first, then the rows left over are offered to the
// unknown tracks as possible moves, then retags are given their names, and what still has no track
// may be removed. The order matters: a row counts as gone only after each unknown track had its
// chance at it.
TSyncPlan PlanSync(const TLibraryRecord& record, std::vector<BatchTrack>& tracks, const BatchOptions& options,
                   const std::vector<std::string>& roots) {
    TSyncPlan plan;
    std::unordered_map<std::string, const TLibraryRow*> byKey;
    // emplace keeps the first row of a key, so a second one with the same key stays unmatched and
    // goes on to the loose rows.
    for (const auto& [output, row] : record.Rows()) byKey.emplace(row.sourceKey, &row);
    std::set<std::string> matched;  // outputs of rows a track of this run has
    std::vector<std::size_t> unknown;
    std::vector<std::pair<std::size_t, const TLibraryRow*>> retagged;  // the same audio, other tags
    std::vector<std::string> settings(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const BatchTrack& t = tracks[i];
        settings[i] = LibrarySettingsText(options, *t.track);
        const auto found = byKey.find(SourceKeyOf(t));
        if (found == byKey.end()) {
            unknown.push_back(i);
            continue;
        }
        const TLibraryRow& row = *found->second;
        matched.insert(row.output);
        const TStat st = StatOf(t.source);
        // The cheap test comes first: an unchanged library costs one lstat per track, and no
        // source has to be opened.
        if (st.ok && st.size == row.sourceSize && st.time == row.sourceTime && settings[i] == row.settings) {
            ++plan.unchanged;
            continue;
        }
        // The settings are compared first, so that a track to be converted anyway is not read for
        // its identity.
        const bool sameAudio = settings[i] == row.settings && SourceIdentity(t.source) == row.identity;
        // Same audio with another size is taken as a retag. With the same size and only another
        // time the case is "touched" and converted again, since the hash covers just the ends of
        // the audio.
        if (sameAudio && st.size != row.sourceSize && Retaggable(options, *t.track)) {
            retagged.push_back({i, &row});
            continue;
        }
        const char* why = settings[i] != row.settings ? "settings changed"
                          : !sameAudio                ? "changed"
                          : st.size == row.sourceSize ? "touched"
                                                      : "retagged (its tags are not written again in place in this format)";
        plan.convert.push_back({i, why, row.output});
    }
    // The rows no track has: a source moved or renamed, or gone.
    std::set<std::string> roomy;
    for (const std::string& r : roots) roomy.insert(Absolutely(r));
    // A multimap, because several sources can hold the same audio.
    std::unordered_multimap<std::string, const TLibraryRow*> loose;  // identity -> row
    for (const auto& [output, row] : record.Rows())
        if (!matched.count(output)) loose.emplace(row.identity, &row);
    TBatchNames names;
    const std::set<FileId> sources = SourceIds(tracks);
    for (const std::size_t i : unknown) {
        const BatchTrack& t = tracks[i];
        const TStat st = StatOf(t.source);
        const TLibraryRow* moved = nullptr;
        if (st.ok && !loose.empty()) {
            const auto [from, to] = loose.equal_range(SourceIdentity(t.source));
            // The settings must match too, or the old output would not be what this run would
            // write. The row is taken out of the pool, so two copies of one file cannot both claim
            // it; erasing inside the loop is sound only because the loop ends right there.
            for (auto it = from; it != to; ++it)
                if (it->second->settings == settings[i]) {
                    moved = it->second;
                    loose.erase(it);
                    break;
                }
        }
        if (!moved) {
            plan.convert.push_back({i, "new", ""});
            continue;
        }
        matched.insert(moved->output);
        if (moved->sourceTime != st.time || moved->sourceSize != st.size) {
            // Its bytes at the start and end are the same but it was written again (a retag).
            if (moved->sourceSize != st.size && Retaggable(options, *t.track)) {
                retagged.push_back({i, moved});
                continue;
            }
            plan.convert.push_back({i, "retagged or moved and changed", moved->output});
            continue;
        }
        // The name can depend on the tags, so they are read before PlanTarget. Reading them costs
        // an open of the source and is done only when the pattern asks for them.
        if (options.sourceTags && PatternUsesTags(options.pattern)) t.track->TakeSourceTags(ReadSourceTags(t.source));
        BatchOptions o = options;
        // Lets PlanTarget treat an existing output of this program differently from a foreign
        // file. The lambda holds a reference to the record, which is fine for a copy of the
        // options that does not outlive this step.
        o.ownsOutput = [&record](const std::string& p) { return record.Owns(p); };
        const TrackPlan p = PlanTarget(t, o, names, sources);
        if (p.error != TrackError::None) {
            plan.convert.push_back({i, "moved", moved->output});
            continue;
        }
        // Reserves the name, so that a later track of this plan does not get the same target.
        names.Take(p.target, i);
        if (record.Relative(p.target) == moved->output) {
            // Moved in a way its output's name does not show: only the record changes.
            plan.moves.push_back({i, p.target, p.target});
            continue;
        }
        plan.moves.push_back({i, record.Absolute(moved->output), p.target});
    }
    // A retag goes where the pattern now puts it, its audio kept: its tags are written again.
    for (const auto& [i, row] : retagged) {
        const BatchTrack& t = tracks[i];
        // A retag writes the tags whatever the pattern is, so they are read here in any case.
        const TSourceTags tags = ReadSourceTags(t.source);
        if (options.sourceTags) t.track->TakeSourceTags(tags);
        t.track->SetSourceFields(tags);
        BatchOptions o = options;
        o.ownsOutput = [&record](const std::string& p) { return record.Owns(p); };
        const TrackPlan p = PlanTarget(t, o, names, sources);
        if (p.error != TrackError::None) {
            plan.convert.push_back({i, "retagged", row->output});
            continue;
        }
        names.Take(p.target, i);
        plan.moves.push_back({i, record.Absolute(row->output), p.target, true});
    }
    // A leftover row is removed only if its source lay below a root of this run. Syncing
    // "/music/A" therefore leaves the outputs made from "/music/B" alone.
    for (const auto& [identity, row] : loose) {
        bool inScope = false;
        for (const std::string& root : roomy) inScope = inScope || Below(row->source, root);
        if (inScope) plan.remove.push_back(row->output);
    }
    // The hash map yields no fixed order; sorting makes the list the same each time.
    std::sort(plan.remove.begin(), plan.remove.end());
    return plan;
}

// Builds the row of a converted track from what is on disk now, so it must run after the output
// was put in place and before anything else writes to it. Source and settings are taken in the
// same form PlanSync will compare next time.
TLibraryRow RowFor(const TLibraryRecord& record, const BatchTrack& t, const TrackResult& r, const BatchOptions& options) {
    TLibraryRow row;
    row.output = record.Relative(r.target);
    const TStat out = StatOf(r.target);
    row.outputSize = out.size;
    row.outputTime = out.time;
    row.source = Absolutely(t.source);
    row.sourceKey = SourceKeyOf(t);
    const TStat src = StatOf(t.source);
    row.sourceSize = src.size;
    row.sourceTime = src.time;
    row.identity = SourceIdentity(t.source);
    row.settings = LibrarySettingsText(options, *t.track);
    row.album = AlbumKeyOf(t.source, t.track->GetAlbum());
    // The album's values are still to come, so the row starts as pending; Done clears the flag. If
    // the run is stopped or killed before that, the next one finds the album through it.
    row.albumPending = options.replayGain == TReplayGainMode::Album && !row.album.empty();
    row.blocksGiven = true;
    if (r.loudness) {
        row.measured = true;
        row.peak = r.loudness->Peak();
        for (const double b : r.loudness->Blocks()) row.blocks.push_back(static_cast<float>(b));
    }
    return row;
}

// Carries out the moves and then the removals of the plan. A move or retag that fails becomes an
// entry in plan.convert, so the plan's conversions may be read only after this has run. The notes
// tell of what did not work.
std::vector<std::string> ApplySyncMoves(TLibraryRecord& record, TSyncPlan& plan, std::vector<BatchTrack>& tracks,
                                        const BatchOptions& options) {
    std::vector<std::string> notes;
    std::vector<std::string> announce;
    for (const TSyncPlan::Move& m : plan.moves) announce.push_back(m.to);
    // Announced before the first file is touched: a kill between a rename and its Put leaves a
    // file under a name no row has, and the next run clears it away.
    if (!announce.empty()) record.Announce(announce);
    for (const TSyncPlan::Move& m : plan.moves) {
        const BatchTrack& t = tracks[m.track];
        const std::string old = record.Relative(m.from);
        const auto row = record.Rows().find(old);
        if (row == record.Rows().end()) continue;
        TLibraryRow moved = row->second;
        // rows_ holds no blocks, so they are fetched from the database here. The new output gets a
        // row of its own and the old one is deleted, so without this the measure would be lost
        // with it.
        moved.blocksGiven = record.Loudness(old, moved.blocks, moved.peak);
        bool ok = true;
        if (m.retag) {
            std::vector<std::string> made;
            std::string link;
            std::string problem;
            if (!MakeFoldersBelow(record.Folder(), FolderPart(m.to), made, link)) problem = std::strerror(errno);
            if (problem.empty()) {
                TTrackTags tags = TrackTags(*t.track, options.writeId3v2);
                MakeTagsUtf8(tags);
                tags.Source = t.track->GetSourceFields();
                const TOutputKind kind = TrackOutputFormat(*t.track, options.output).Kind;
                problem = RetagOutput(m.from, m.to, TaggedFormatOf(kind), TrackProperties(tags, kind == TOutputKind::Mp3));
            }
            if (!problem.empty()) {
                notes.push_back(m.to + ": its tags could not be written again (" + problem + "); converted again");
                // The old row is named as the one to replace, so the new conversion takes its
                // place.
                plan.convert.push_back({m.track, "retagged", old});
                continue;
            }
            if (m.from != m.to) RemoveEmptyFolders(record.Folder(), m.from);
        } else if (m.from != m.to) {
            std::vector<std::string> made;
            std::string link;
            int err = 0;
            if (!MakeFoldersBelow(record.Folder(), FolderPart(m.to), made, link)) err = errno;
            // Fails rather than replaces when something is already at the target, and the track is
            // then converted again.
            if (err == 0) err = format::RenameNoReplace(m.from, m.to);
            if (err != 0) {
                notes.push_back(m.to + ": not moved there (" + std::strerror(err) + "); converted again");
                plan.convert.push_back({m.track, "moved", old});
                ok = false;
            } else {
                RemoveEmptyFolders(record.Folder(), m.from);
            }
        }
        if (!ok) continue;
        // Taken after the move or the retag: a rewritten file has another size and time, and the
        // row has to match the file as it is now.
        const TStat out = StatOf(m.to);
        const TStat src = StatOf(t.source);
        moved.output = record.Relative(m.to);
        moved.outputSize = out.size;
        moved.outputTime = out.time;
        moved.source = Absolutely(t.source);
        moved.sourceKey = SourceKeyOf(t);
        moved.sourceSize = src.size;
        moved.sourceTime = src.time;
        // Its album is the one of its new folder now.
        if (options.sourceTags && t.track->GetAlbum().empty()) t.track->TakeSourceTags(ReadSourceTags(t.source));
        moved.album = AlbumKeyOf(t.source, t.track->GetAlbum());
        // Gives the row its new key and drops the old one in a single transaction.
        record.Put(moved, old);
    }
    for (const std::string& output : plan.remove) {
        const std::string path = record.Absolute(output);
        // A file that was changed since it was written is not deleted, and its row stays too.
        if (!record.Owns(path)) continue;
        // A file that is gone already counts as removed, so its row can follow.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            notes.push_back(path + ": not removed (" + std::strerror(errno) + ")");
            continue;
        }
        record.Remove(output);
        RemoveEmptyFolders(record.Folder(), path);
    }
    return notes;
}

// ---------------------------------------------------------------- one run

TLibrarySyncRun::TLibrarySyncRun(const std::string& outputFolder, std::vector<BatchTrack>& tracks,
                                 const BatchOptions& options, const std::vector<std::string>& roots, bool lookOnly)
    : record_(outputFolder, lookOnly), options_(options) {
    plan_ = PlanSync(record_, tracks, options, roots);
    unchanged = plan_.unchanged;
    // Albums left pending by an earlier run are finished in Done, even if none of their tracks is
    // converted this time.
    for (const auto& [output, row] : record_.Rows())
        if (row.albumPending) pendingAlbums_.insert(row.album);
}

std::vector<std::string> TLibrarySyncRun::Removals() const {
    std::vector<std::string> out;
    for (const std::string& r : plan_.remove) out.push_back(record_.Absolute(r));
    return out;
}

// Does the moves and removals, then returns the tracks that are left to convert. Moves come first
// because one that fails adds a conversion. The returned tracks must go to the runner in this
// order: Finished uses their index to find what each one replaces. They are moved out of `tracks`,
// so those entries must not be used afterwards.
std::vector<BatchTrack> TLibrarySyncRun::Apply(std::vector<BatchTrack>& tracks, BatchOptions& options, bool remove,
                                               std::vector<std::string>& notes) {
    if (!remove) plan_.remove.clear();
    const std::size_t planned = plan_.remove.size();
    for (const std::string& note : ApplySyncMoves(record_, plan_, tracks, options)) notes.push_back(note);
    for (const TSyncPlan::Move& m : plan_.moves) {
        if (m.from == m.to && !m.retag)
            ++unchanged;  // moved where its output's name does not show it: only its row changed
        else if (record_.Rows().count(record_.Relative(m.to)))
            ++moved;
    }
    // Counts the rows that are really gone; a removal that failed or was held back still has its
    // row.
    for (const std::string& r : plan_.remove) removed += record_.Rows().count(r) ? 0 : 1;
    (void)planned;
    TLibraryRecord* record = &record_;
    // Points into this object, so the run must outlive each use of these options.
    options.ownsOutput = [record](const std::string& p) { return record->Owns(p); };
    options_ = options;
    // The files this run will write, announced so that a killed run's are known as ours.
    std::vector<BatchTrack> converting;
    std::vector<std::string> announce;
    TBatchNames names;
    const std::set<FileId> ids = SourceIds(tracks);
    for (const TSyncPlan::Convert& c : plan_.convert) {
        BatchTrack& t = tracks[c.track];
        if (options.sourceTags && PatternUsesTags(options.pattern)) t.track->TakeSourceTags(ReadSourceTags(t.source));
        // Plans the names ahead of the runner for the sake of the announcement. A track whose plan
        // fails is not announced but is still handed on, so that its error is reported with the
        // others.
        const TrackPlan p = PlanTarget(t, options, names, ids);
        if (p.error == TrackError::None) {
            names.Take(p.target, converting.size());
            announce.push_back(p.target);
            if (p.target != p.baseTarget)
                notes.push_back(p.baseTarget + ": not written by this program, so it stays; the new file is " + p.target);
        }
        // Pushed for each track, failed plans included, so that replaces_ and the returned list
        // keep the same indices.
        replaces_.push_back(c.replaces);
        converting.push_back(std::move(t));
    }
    record_.Announce(announce);
    return converting;
}

// Records one converted track; failed and skipped ones change nothing, so their old rows and files
// stay as they were. An Exception is turned into a note, because the output itself is good and the
// batch can go on.
std::string TLibrarySyncRun::Finished(const BatchRunner& runner, const TrackResult& r) {
    if (!r.Ok() || r.skipped) return {};
    ++converted;
    const BatchTrack& t = runner.Track(r.index);
    try {
        const std::string& replaces = replaces_.at(r.index);
        if (!replaces.empty() && record_.Relative(r.target) != replaces) {
            // The old output of this source goes before its row does.
            const std::string old = record_.Absolute(replaces);
            // Deleted only while it is still the file that was recorded. A kill between here and
            // the Put leaves a row without a file, which the next start drops.
            if (record_.Owns(old) && ::unlink(old.c_str()) == 0) RemoveEmptyFolders(record_.Folder(), old);
        }
        const TLibraryRow row = RowFor(record_, t, r, options_);
        record_.Put(row, replaces);
        // The album values went into the album-mates' files: their rows follow.
        std::vector<std::string>& mates = albums_[row.album];
        mates.push_back(row.output);
        for (const std::string& mate : mates) {
            const auto it = record_.Rows().find(mate);
            // A mate that still matches its row needs nothing. One that differs has had album
            // values written since it was recorded, so its row takes the new size and time;
            // without that, the next run would no longer own it.
            if (it == record_.Rows().end() || record_.Owns(record_.Absolute(mate))) continue;
            const TStat st = StatOf(record_.Absolute(mate));
            if (!st.ok) continue;
            TLibraryRow updated = it->second;
            updated.outputSize = st.size;
            updated.outputTime = st.time;
            // The copy has no blocks, so the stored ones stay, and so does its pending flag.
            record_.Put(updated);
        }
    } catch (const Exception& e) {
        return "not kept in the library record: " + e.Message();
    }
    return {};
}

// Brings the album gain of each touched album up to date once the batch has ended, and clears the
// pending flags. A stopped run does nothing here: its flags stay set and the next run takes the
// albums up. It must come after the last Finished, which fills albums_.
std::vector<std::string> TLibrarySyncRun::Done(bool stopped) {
    std::vector<std::string> notes;
    if (stopped || options_.replayGain != TReplayGainMode::Album || options_.mode != BatchMode::Encode) return notes;
    std::set<std::string> albums = pendingAlbums_;
    for (const auto& [album, outputs] : albums_) albums.insert(album);
    albums.erase("");
    for (const std::string& album : albums) {
        std::vector<std::string> members;
        // The keys are copied, so the Put calls below do not disturb a running loop over the rows.
        for (const auto& [output, row] : record_.Rows())
            if (row.album == album) members.push_back(output);
        const auto written = albums_.find(album);
        // Converted whole by this run: the runner's album values are the album's.
        bool whole = written != albums_.end() && written->second.size() == members.size();
        std::vector<double> blocks;
        double peak = 0;
        bool measured = true;
        // When only part of an album was converted, say 2 of its 12 files, the runner knew just
        // those 2. The value is then worked out from the stored blocks of all 12, with the highest
        // of their peaks, and no audio is decoded again.
        if (!whole)
            for (const std::string& m : members) {
                std::vector<float> b;
                double p = 0;
                // A single file without a measure spoils the album value, so the search ends and
                // the old values stay.
                if (!record_.Loudness(m, b, p)) {
                    measured = false;
                    break;
                }
                blocks.insert(blocks.end(), b.begin(), b.end());
                peak = std::max(peak, p);
            }
        // Empty for an album converted whole, where only the rows need updating, and for one that
        // cannot be worked out. What follows writes tags only when there is a value.
        const std::optional<double> lufs = whole || !measured ? std::nullopt : TLoudnessMeter::LoudnessOfBlocks(blocks);
        if (!whole && !measured)
            notes.push_back("the album " + album + " keeps the album values it had: not every file of it has its measure");
        // Announced as pending first: a kill among the writes leaves rows the next run repairs.
        if (lufs)
            for (const std::string& m : members)
                if (const auto it = record_.Rows().find(m); it != record_.Rows().end() && !it->second.albumPending) {
                    TLibraryRow row = it->second;
                    row.albumPending = true;
                    // The copy carries no blocks, so the stored measure survives this Put.
                    record_.Put(row);
                }
        for (const std::string& m : members) {
            const auto it = record_.Rows().find(m);
            if (it == record_.Rows().end()) continue;
            TLibraryRow row = it->second;
            const std::string path = record_.Absolute(m);
            if (lufs && record_.Owns(path)) {
                // The format is read from the extension, which for Vorbis is not the same as its
                // key: ".ogg" is looked up as "vorbis", while ".flac" just loses its dot.
                const std::string ext = path.substr(ExtensionStart(path));
                const std::optional<TOutputKind> kind = ParseOutputFormatKey(ext == ".ogg" ? "vorbis" : ext.substr(1));
                // An MP3 takes the values only in the form whose ID3v2 tag can be written again,
                // by the same rule as in Retaggable.
                const bool carries = kind && (*kind != TOutputKind::Mp3 || (options_.writeId3v2 && options_.fileType == ftRAW));
                if (carries) {
                    TReplayGain gain;
                    // The louder the album, the lower its gain: an album 3 LU above the reference
                    // gets -3 dB.
                    gain.albumGain = kReplayGainReference - *lufs;
                    gain.albumPeak = peak;
                    if (const std::string problem =
                            ReplaceWithTexts(path, TaggedFormatOf(*kind), ReplayGainTexts(*kind, gain));
                        !problem.empty()) {
                        notes.push_back("album gain not written to " + path + ": " + problem);
                        // Leaves the row pending, so the next run tries this album again.
                        continue;
                    }
                }
            }
            // Neither awaiting values nor given new ones, so its row is right as it is.
            if (!row.albumPending && !lufs) continue;
            // Writing the tags changed the file, so size and time are read again before the flag
            // is cleared.
            const TStat st = StatOf(path);
            if (!st.ok) continue;
            row.outputSize = st.size;
            row.outputTime = st.time;
            row.albumPending = false;
            try {
                record_.Put(row);
            } catch (const Exception& e) {
                notes.push_back(e.Message());
                return notes;  // the next run finds the values pending
            }
        }
    }
    return notes;
}

std::vector<std::string> TLibrarySyncRun::Outputs() const {
    std::vector<std::string> out;
    for (const auto& [output, row] : record_.Rows()) out.push_back(record_.Absolute(output));
    return out;
}

}  // namespace vac
