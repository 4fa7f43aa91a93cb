/*
 * Holds an ordered list of tracks, each a display line with its record, and turns it into extended
 * M3U text and back. Loading sends the file's bytes through the decoder, which checks them and
 * yields the text, and then through the parser, which gathers value lines until a track line
 * completes a record. The list collects those records and takes over the parser's header, trailing
 * lines and line end; saving walks the entries the other way. Edits made directly in a record show
 * up through a fingerprint of its written text, while a flag covers changes to the list itself.
 * Decoder and parser both need Finish after the last piece, the decoder first.
 */
#include "tracklist/M3UList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/FdIo.h"
#include "format/Utf8.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/Paths.h"
#include "support/StringFunc.h"
#include "tags/SourceTags.h"
#include "tags/TrackTag.h"

namespace vac {
namespace {

// Reading order matters: the first key that matches takes the line.
enum ValueKey {
    // Each constant indexes both kKeys and TM3UParser::values_, so the order must match kKeys and
    // kKeyCount must equal the size of values_. A new key goes in before kKeyCount, and
    // AppendValues has to write it too.
    kArtist, kAlbum, kPath, kName, kYear, kFormat, kEncoder, kGenre, kFName, kTitle, kTrack, kDate, kTrackText, kSubFolder,
    kAlbumArtist, kDisc, kDiscTotal, kKeyCount
};
// These spellings are the file format, and AppendValues repeats them as literals: a key altered on
// one side only would come back as a line not understood. The closing "=" is part of each key,
// which keeps "#EXTINF:Track=" from taking a TrackText line and "#EXTINF:Disc=" from taking a
// DiscTotal line.
const char* const kKeys[kKeyCount] = {
    "#EXTINF:Artist=", "#EXTINF:Album=", "#EXTINF:Path=",  "#EXTINF:Name=",  "#EXTINF:Year=",  "#EXTINF:Foramt=",
    "#EXTINF:Encoder=", "#EXTINF:Genre=", "#EXTINF:FName=", "#EXTINF:Title=", "#EXTINF:Track=", "#EXTINF:Date=",
    "#EXTINF:TrackText=", "#EXTINF:SubFolder=", "#EXTINF:AlbumArtist=", "#EXTINF:Disc=", "#EXTINF:DiscTotal=",
};

constexpr const char* kFormatChosen = "#EXTINF:FormatChosen=";

// A value is the rest of its line, so a line break inside one would split
// it; other control characters would make the file no text to read back.
std::string OneLine(std::string s) {
    // The cast keeps UTF-8 bytes from 0x80 up intact: where char is signed they would be negative,
    // compare below 0x20 and turn into spaces. "Live\nTokyo" becomes "Live Tokyo".
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    return s;
}

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

// Takes the error number as an argument, so errno is read at the call, before the string building
// here can overwrite it.
[[noreturn]] void RaiseIo(const char* what, const std::string& fileName, int error) {
    throw EInOutError(std::string(what) + " " + Quoted(fileName) + ": " + std::strerror(error), error);
}

// The values of a track as its block holds them, before its track line.
void AppendValues(std::string& out, const TM3UData& data, const std::string& fileName, const std::string& eol) {
    auto put = [&out, &eol](const char* key, const std::string& value) {
        out += key;
        out += OneLine(value);
        out += eol;
    };
    // What a track shows from its source's tags is the source's to keep, not the list's.
    const TM3UData::TOwnValues own = data.OwnValues();
    if (!own.Artist.empty()) put("#EXTINF:Artist=", own.Artist);
    if (!own.Album.empty()) put("#EXTINF:Album=", own.Album);
    if (!own.AlbumArtist.empty()) put("#EXTINF:AlbumArtist=", own.AlbumArtist);
    if (own.Disc != 0) put("#EXTINF:Disc=", std::to_string(own.Disc));
    if (own.DiscTotal != 0) put("#EXTINF:DiscTotal=", std::to_string(own.DiscTotal));
    if (!data.GetPath().empty()) put("#EXTINF:Path=", data.GetPath());
    if (!data.GetName().empty()) put("#EXTINF:Name=", data.GetName());
    if (!own.Title.empty()) put("#EXTINF:Title=", own.Title);
    // The number and the year as every reader of the list takes them, the
    // whole texts ("3/12", "2020-05-01") beside them where they say more.
    if (const std::uint16_t track = TrackNumberOf(own.Track); track != 0) {
        // A track text of "3/12" gives Track=3 and TrackText=3/12, while a plain "3" gives Track=3
        // alone. TakeLine accepts the longer text only if its number still equals Track.
        put("#EXTINF:Track=", std::to_string(track));
        if (own.Track != std::to_string(track)) put("#EXTINF:TrackText=", own.Track);
    }
    // "0" stands for no year. A full date such as "2020-05-01" is written twice, as Year=2020 and
    // as Date=2020-05-01.
    if (own.Year != "0") put("#EXTINF:Year=", YearPart(own.Year));
    if (own.Year != YearPart(own.Year)) put("#EXTINF:Date=", own.Year);
    // A format text is the user's choice; the mark tells it from the text every
    // track of an older list carried, which was only the options' when it was added.
    if (!data.GetFormat().empty()) {
        put("#EXTINF:Foramt=", data.GetFormat());
        if (!data.GetEncoder().empty()) put("#EXTINF:Encoder=", data.GetEncoder());
        put(kFormatChosen, "1");
    }
    if (!own.Genre.empty()) put("#EXTINF:Genre=", own.Genre);
    if (!fileName.empty()) put("#EXTINF:FName=", fileName);
    if (!data.GetSubFolder().empty()) put("#EXTINF:SubFolder=", data.GetSubFolder());
    // Only a cover the user chose: an image, or an empty value for none.
    if (data.GetCoverChoice() != TM3UData::TCoverChoice::Source) put("#EXTINF:Cover=", data.GetCoverFile());
    // These two are written for every track, so a saved block always holds a value line. That is
    // what lets the parser tell lead lines from tail lines when the file is loaded again.
    put("#EXTINF:RelativePath=", data.GetRelativePath() ? "1" : "0");
    put("#EXTINF:Played=", data.GetPlayed() ? "1" : "0");
}

// Lines pass through without OneLine because they come from the parser, which has already split
// them at their line breaks.
void AppendLines(std::string& out, const std::vector<std::string>& lines, const std::string& eol) {
    for (const std::string& line : lines) {
        out += line;
        out += eol;
    }
}

}  // namespace

TM3UList::TM3UList() = default;
TM3UList::~TM3UList() = default;

// The negative test has to come first, as callers cast the index to std::size_t once it has
// passed.
void TM3UList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TM3UList::GetLine(int index) const {
    CheckIndex(index);
    return entries_[static_cast<std::size_t>(index)].line;
}

TM3UData* TM3UList::GetData(int index) const {
    CheckIndex(index);
    const Entry& e = entries_[static_cast<std::size_t>(index)];
    // Set before the read, so a source is tried once even if reading it throws. The method is
    // const yet alters the entry, so two threads must not ask for the same track at once. Tags
    // taken as Shown stay out of OwnValues and thus out of the fingerprint, so merely looking at a
    // track does not make the list modified.
    if (!e.sourceRead && e.data) {
        e.sourceRead = true;
        const TM3UData& d = *e.data;
        // A track with every value of its own needs nothing of its source.
        if (d.GetArtist().empty() || d.GetAlbum().empty() || !d.HasTitle() || TagYear(d.GetYear()).empty() ||
            d.GetGenre().empty() || d.GetTrack() == 0)
            e.data->TakeSourceTags(ReadSourceTags(e.line), TM3UData::TSourceUse::Shown);
    }
    // The list keeps ownership. The pointer is good until the entry's record is replaced or the
    // entry is deleted, and changes made through it are found by Fingerprint, not by changed_.
    return e.data.get();
}

std::unique_ptr<TM3UData> TM3UList::SetData(int index, std::unique_ptr<TM3UData> data) {
    CheckIndex(index);
    // Only the record changes hands; the entry's line and its Extra stay where they are.
    std::swap(entries_[static_cast<std::size_t>(index)].data, data);
    changed_ = true;
    return data;
}

void TM3UList::Add(const std::string& line, const TM3UData& data) {
    // sourceRead keeps its default of true, so GetData never goes to the source of a track added
    // this way.
    entries_.push_back(Entry{line, data.Clone(), nullptr, 0});
    changed_ = true;
}

// Has to cover every data member: a field left out would stay behind and describe the other list's
// tracks.
void TM3UList::Swap(TM3UList& other) noexcept {
    entries_.swap(other.entries_);
    header_.swap(other.header_);
    trailing_.swap(other.trailing_);
    lineEnd_.swap(other.lineEnd_);
    std::swap(changed_, other.changed_);
}

int TM3UList::IndexOf(const std::string& line) const {
    const std::string wanted = TStringFunc::UpperCaseNordic(line);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (TStringFunc::UpperCaseNordic(entries_[i].line) == wanted) return static_cast<int>(i);
    return -1;
}

// A line that is not found gives -1, which Delete ignores.
void TM3UList::Remove(const std::string& line) { Delete(IndexOf(line)); }

void TM3UList::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    entries_.erase(entries_.begin() + index);
    changed_ = true;
}

void TM3UList::Clear() {
    // Clearing an empty list is no change. The header, trailing lines and line end survive, so an
    // emptied list written by WriteFile still has them; LoadFromFile resets them itself.
    if (!entries_.empty()) changed_ = true;
    entries_.clear();
}

// Hashing the text the file would hold means that precisely the values that get saved count as
// changes. The block is built with CR LF whatever lineEnd_ is, and an entry without a record gives
// 0. The result is compared only within one run, as std::hash promises no more than that.
std::uint64_t TM3UList::Fingerprint(const Entry& e) {
    return e.data ? std::hash<std::string>{}(M3UTrackBlock(e.line, *e.data)) : 0;
}

bool TM3UList::Modified() const {
    // The flag is needed beside the fingerprints because a deleted track leaves no entry behind to
    // compare. When it is not set, the text of the tracks is built again on each call, up to the
    // first that differs.
    return changed_ || std::any_of(entries_.begin(), entries_.end(),
                                   [](const Entry& e) { return Fingerprint(e) != e.saved; });
}

void TM3UList::MarkSaved() {
    for (Entry& e : entries_) e.saved = Fingerprint(e);
    changed_ = false;
}

void TM3UList::SaveToFile(const std::string& fileName) {
    if (Count() > 0) SaveRange(fileName, 0, Count() - 1);
}

void TM3UList::WriteFile(const std::string& fileName) {
    // For an empty list the last index is -1: no track is written, but the header and trailing
    // lines still are. A failed write throws before MarkSaved, so the list stays modified.
    WriteM3UFile(fileName, Text(fileName, 0, Count() - 1));
    MarkSaved();
}

void TM3UList::SaveRange(const std::string& fileName, int first, int last) {
    WriteM3UFile(fileName, Text(fileName, first, last));
    // Writing just a part of the list does not save it, so the fingerprints and the flag are left
    // alone unless the range covers every track.
    if (first <= 0 && last >= Count() - 1) MarkSaved();
}

std::string TM3UList::Text(const std::string& fileName, int first, int last) const {
    const std::string folder = ListFolder(fileName);
    // A relative line stays as written while it still names the same file from there.
    auto asWritten = [&folder](const std::string& written, const std::string& now) {
        // With a list in /music, the line "song.flac" is held as "/music/song.flac". Saved to
        // /music again it is written as "song.flac"; saved to /backup that would name another
        // file, so the full path is written. A line that was not relative has an empty written
        // form and goes out as it is now.
        return !written.empty() && PathFromList(written, folder) == now ? written : now;
    };
    std::string out;
    AppendLines(out, header_, lineEnd_);
    int i = std::max(first, 0);
    for (; i <= last && i < Count(); ++i) {
        const Entry& e = entries_[static_cast<std::size_t>(i)];
        if (!e.data) break;
        const Extra* x = e.extra.get();
        if (x) AppendLines(out, x->lead, lineEnd_);
        AppendValues(out, *e.data, x ? asWritten(x->writtenFileName, e.data->GetFileName()) : e.data->GetFileName(),
                     lineEnd_);
        if (x) AppendLines(out, x->tail, lineEnd_);
        out += OneLine(x ? asWritten(x->writtenLine, e.line) : e.line);
        out += lineEnd_;
    }
    // Trailing lines follow the last track, so a range that stops earlier leaves them out.
    if (i >= Count()) AppendLines(out, trailing_, lineEnd_);
    return out;
}

void WriteM3UFile(const std::string& fileName, const std::string& text) {
    if (const int error = ReplaceFileContents(fileName, text); error != 0) RaiseIo("Cannot write", fileName, error);
}

namespace {

// Closes the descriptor on every way out of LoadFromFile, exceptions included. It must be given an
// open descriptor, and copying is off because two copies would close the same one twice.
class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { ::close(fd_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

}  // namespace

void TM3UList::LoadFromFile(const std::string& fileName) {
    // Everything is reset before the file is opened, so a failed load leaves an empty list. Clear
    // may set changed_, which is why the flag is put down after it.
    Clear();
    header_.clear();
    trailing_.clear();
    lineEnd_ = "\r\n";
    changed_ = false;
    // Non-blocking, so a FIFO cannot stall the open; only regular files are read.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) RaiseIo("Cannot open", fileName, errno);
    FileCloser closer(fd);
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        RaiseIo("Cannot read", fileName, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    const std::string folder = ListFolder(fileName);
    try {
        // Tracks gather here and reach entries_ only once the whole file has been accepted, so an
        // error halfway leaves no partial list.
        std::vector<Entry> read;
        // The callback needs the parser's Lead and Tail, but it is built before the parser exists;
        // the pointer is filled in below, before the first Feed.
        const TM3UParser* self = nullptr;
        TM3UParser parser([&read, &folder, &self](const std::string& line, const TM3UData& data) {
            Entry e{PathFromList(line, folder), data.Clone(), nullptr, 0, false};
            const std::string fileName = data.GetFileName();
            const std::string resolvedName = PathFromList(fileName, folder);
            if (resolvedName != fileName) e.data->SetFileName(resolvedName);
            // An Extra is made only when there is something to keep, so ordinary absolute tracks
            // do without one. The written forms are stored only where resolving changed them.
            if (e.line != line || resolvedName != fileName || !self->Lead().empty() || !self->Tail().empty()) {
                e.extra = std::make_unique<Extra>();
                e.extra->lead = self->Lead();
                e.extra->tail = self->Tail();
                if (e.line != line) e.extra->writtenLine = line;
                if (resolvedName != fileName) e.extra->writtenFileName = fileName;
            }
            read.push_back(std::move(e));
        });
        self = &parser;
        TM3UTextDecoder decoder(fileName);
        char buf[64 * 1024];
        // A read that fills less than the buffer is taken as the end of the file. A file of
        // exactly 64 KiB takes a second round that reads 0 bytes, which decoder and parser accept.
        for (ssize_t n = sizeof buf; n == static_cast<ssize_t>(sizeof buf);) {
            n = format::ReadUpTo(fd, buf, sizeof buf);
            if (n < 0) RaiseIo("Cannot read", fileName, errno);
            parser.Feed(decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n))));
        }
        // A file under three bytes is still held in the decoder at this point, so its text must
        // reach the parser before the parser finishes.
        parser.Feed(decoder.Finish());
        parser.Finish();
        entries_ = std::move(read);
        header_ = parser.Header();
        trailing_ = parser.Trailing();
        lineEnd_ = parser.LineEnd();
        MarkSaved();
    } catch (const std::bad_alloc&) {
        // What was read so far is let go first, so the error can be shown.
        entries_.clear();
        throw EOutOfMemory();
    }
}

std::string M3UTrackBlock(const std::string& line, const TM3UData& data) {
    std::string out;
    AppendValues(out, data, data.GetFileName(), "\r\n");
    out += OneLine(line);
    out += "\r\n";
    return out;
}

TM3UParser::TM3UParser(TrackFn onTrack) : onTrack_(std::move(onTrack)) {}

void TM3UParser::Feed(std::string_view bytes) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            afterCR_ = false;
            continue;
        }
        if (!lineEndKnown_) {
            lineEndKnown_ = true;
            lineEnd_ = c == '\n' ? "\n" : "\r\n";
        }
        // A CR ends a line at once, and an LF right after it is skipped as its second half. The
        // flag outlives the call: with the pieces "a\r" and "\nb", the LF opening the second piece
        // does not produce an empty line.
        const bool lfOfCRLF = c == '\n' && afterCR_;
        afterCR_ = c == '\r';
        if (!lfOfCRLF) {
            pending_.append(bytes.substr(start, i - start));
            TakeLine(std::move(pending_));
            pending_.clear();
        }
        start = i + 1;
    }
    // The unfinished line waits here for the next piece, or for Finish.
    pending_.append(bytes.substr(start));
}

void TM3UParser::Finish() {
    if (!pending_.empty()) TakeLine(std::move(pending_));
    pending_.clear();
    afterCR_ = false;
    // A track line empties block_, so what is left belongs to no track. Value lines among it are
    // kept as raw text too.
    trailing_ = std::move(block_);
    block_.clear();
}

// Clears what belongs to one track, so no value leaks into the next. The header, the line end and
// the first-line flag belong to the whole file and stay.
void TM3UParser::ResetValues() {
    for (std::string& v : values_) v.clear();
    played_ = false;
    relativePath_ = false;
    cover_.reset();
    formatChosen_ = false;
    sawValue_ = false;
    lead_.clear();
    tail_.clear();
    block_.clear();
}

void TM3UParser::TakeLine(std::string line) {
    if (firstLine_) {
        firstLine_ = false;
        // TM3UTextDecoder has dropped the mark already, but text can also reach the parser
        // directly through ParseM3U.
        if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        if (TStringFunc::SameTextPrefix("#EXTM3U", line)) {
            header_.push_back(std::move(line));
            return;
        }
    }
    // Blank lines are dropped: they do not end a block, and they are not written back on saving.
    if (line.empty()) return;
    block_.push_back(line);
    if (line[0] == '#') {
        for (int k = 0; k < kKeyCount; ++k) {
            if (TStringFunc::SameTextPrefix(kKeys[k], line)) {
                // If a key occurs twice in a block, the later line wins.
                values_[k] = line.substr(std::strlen(kKeys[k]));
                sawValue_ = true;
                return;
            }
        }
        // Only the exact values 0 and 1 are ours here. A line such as "#EXTINF:Played=2" falls
        // through to the last branch and is kept as one not understood.
        if (line == "#EXTINF:Played=0") played_ = false;
        else if (line == "#EXTINF:Played=1") played_ = true;
        else if (line == "#EXTINF:RelativePath=0") relativePath_ = false;
        else if (line == "#EXTINF:RelativePath=1") relativePath_ = true;
        else if (TStringFunc::SameTextPrefix("#EXTINF:Cover=", line)) cover_ = line.substr(std::strlen("#EXTINF:Cover="));
        else if (TStringFunc::SameTextPrefix(kFormatChosen, line)) formatChosen_ = line.substr(std::strlen(kFormatChosen)) == "1";
        else {
            // Not ours (a comment, a player's title line): kept where it stood.
            (sawValue_ ? tail_ : lead_).push_back(std::move(line));
            return;
        }
        sawValue_ = true;
        return;
    }
    // Without values of ours the lines all annotate the track line itself.
    if (!sawValue_ && !lead_.empty()) {
        lead_.insert(lead_.end(), std::make_move_iterator(tail_.begin()), std::make_move_iterator(tail_.end()));
        lead_.swap(tail_);
        lead_.clear();
    }
    // A format text without the mark is not the user's: the track follows Output Options.
    const std::string none;
    TM3UData data(values_[kArtist], values_[kAlbum], values_[kPath], values_[kName], played_, values_[kYear],
                  formatChosen_ ? values_[kFormat] : none, formatChosen_ ? values_[kEncoder] : none, values_[kGenre],
                  values_[kFName], relativePath_);
    data.SetTitle(values_[kTitle]);
    data.SetTrackText(values_[kTrack]);
    data.SetSubFolder(values_[kSubFolder]);
    data.SetAlbumArtist(values_[kAlbumArtist]);
    data.SetDisc(TrackNumberOf(values_[kDisc]));
    data.SetDiscTotal(TrackNumberOf(values_[kDiscTotal]));
    // The whole texts count while they agree with the number and the year,
    // which another program may have changed.
    if (const std::string& text = values_[kTrackText]; TrackNumberOf(text) != 0 && TrackNumberOf(text) == data.GetTrack())
        data.SetTrackText(text);
    // With Year=2020, a Date of "2020-05-01" is taken; if Year now says 2021, the date is ignored
    // and 2021 stands.
    if (const std::string& date = values_[kDate]; YearOf(date) != 0 && YearOf(date) == YearOf(values_[kYear]))
        data.SetYear(date);
    // No Cover line leaves the record's default choice, whereas an empty one means no cover. The
    // optional keeps these two cases apart.
    if (cover_) data.SetCover(cover_->empty() ? TM3UData::TCoverChoice::None : TM3UData::TCoverChoice::File, *cover_);
    onTrack_(line, data);
    ResetValues();
}

void ParseM3U(std::string_view text, const TM3UParser::TrackFn& onTrack) {
    TM3UParser parser(onTrack);
    parser.Feed(text);
    parser.Finish();
}

TM3UTextDecoder::TM3UTextDecoder(std::string fileName) : fileName_(std::move(fileName)) {}

void TM3UTextDecoder::Refuse(const std::string& reason) const {
    throw EInOutError("Cannot read " + Quoted(fileName_) + " as a track list: " + reason + ".", EILSEQ);
}

std::string TM3UTextDecoder::Feed(std::string_view bytes) {
    switch (kind_) {
        case Kind::Unknown:
            head_.append(bytes);
            // The longest byte-order mark tested for has three bytes, so nothing is decided with
            // fewer; until then the caller gets empty text.
            return head_.size() < 3 ? std::string() : Decide(false);
        case Kind::Bytes:
            return Check(std::string(bytes));
        default:
            return Check(FromUtf16(bytes));
    }
}

std::string TM3UTextDecoder::Finish() {
    std::string out = kind_ == Kind::Unknown ? Decide(true) : std::string();
    // What is still carried when the input ends is half a unit or a high surrogate without its
    // partner.
    if (!carry_.empty()) Refuse("it ends in the middle of a UTF-16 character");
    return out;
}

std::string TM3UTextDecoder::Decide(bool) {
    std::string head = std::move(head_);
    head_.clear();
    if (head.starts_with("\xEF\xBB\xBF")) {
        kind_ = Kind::Bytes;
        return Check(head.substr(3));
    }
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        // Set before FromUtf16 runs, since that takes the byte order from kind_.
        kind_ = head[0] == '\xFF' ? Kind::Utf16LE : Kind::Utf16BE;
        return Check(FromUtf16(std::string_view(head).substr(2)));
    }
    kind_ = Kind::Bytes;
    return Check(std::move(head));
}

std::string TM3UTextDecoder::FromUtf16(std::string_view bytes) {
    const std::string data = carry_ + std::string(bytes);
    carry_.clear();
    std::string out;
    out.reserve(data.size());
    const bool le = kind_ == Kind::Utf16LE;
    auto unitAt = [&data, le](std::size_t i) {
        const auto a = static_cast<unsigned char>(data[i]);
        const auto b = static_cast<unsigned char>(data[i + 1]);
        return le ? static_cast<std::uint32_t>(a | (b << 8)) : static_cast<std::uint32_t>((a << 8) | b);
    };
    std::size_t i = 0;
    while (i + 1 < data.size()) {
        std::uint32_t cp = unitAt(i);
        std::size_t used = 2;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Needs all four bytes of the pair. If they are not there, the high surrogate, with
            // one byte of the low one if present, goes into carry_ and heads the next piece.
            if (i + 3 >= data.size()) break;  // the rest comes with the next piece
            const std::uint32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) Refuse("its UTF-16 text is broken (a lone surrogate)");
            // Each half supplies ten bits: D83C DFB5 gives 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            used = 4;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            Refuse("its UTF-16 text is broken (a lone surrogate)");
        }
        AppendUtf8(out, cp);
        i += used;
    }
    carry_ = data.substr(i);
    return out;
}

std::string TM3UTextDecoder::Check(std::string text) {
    // Filled before the scan, so the piece being checked counts as well. It starts at the
    // beginning of the text, which makes an even index the first byte of a would-be UTF-16 unit.
    if (kind_ == Kind::Bytes && sample_.size() < 512) sample_.append(text, 0, 512 - sample_.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass without a test for valid UTF-8, so a list in a single-byte
        // encoding is read unchanged.
        if (b >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        if (b != 0) Refuse("it holds control characters, so it is not a text file");
        // Text of one byte a character from UTF-16 has a zero byte in every other place.
        std::size_t even = 0, odd = 0;
        for (std::size_t i = 0; i < sample_.size(); ++i)
            if (sample_[i] == '\0') ++(i % 2 ? odd : even);
        const std::size_t pairs = sample_.size() / 2;
        // Zeros must sit on one side only and fill at least a quarter of the pairs. A full sample
        // of 512 bytes has 256 pairs, so 64 zeros at odd places and none at even ones count as
        // UTF-16; a stray zero among ordinary text gets the message below.
        if (kind_ == Kind::Bytes && pairs > 0 && std::min(even, odd) == 0 && std::max(even, odd) * 4 >= pairs)
            Refuse("it is UTF-16 text without a byte-order mark");
        Refuse("it holds zero bytes, so it is not a text file");
    }
    return text;
}

}  // namespace vac
