#include "tracklist/M3UList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/StringFunc.h"

namespace vac {
namespace {

// Reading order matters: the first key that matches takes the line.
enum ValueKey { kArtist, kAlbum, kPath, kName, kYear, kFormat, kEncoder, kGenre, kFName, kKeyCount };
const char* const kKeys[kKeyCount] = {
    "#EXTINF:Artist=", "#EXTINF:Album=",   "#EXTINF:Path=",  "#EXTINF:Name=", "#EXTINF:Year=",
    "#EXTINF:Foramt=", "#EXTINF:Encoder=", "#EXTINF:Genre=", "#EXTINF:FName=",
};

// A value is the rest of its line, so a line break inside one would split it.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

[[noreturn]] void RaiseIo(const char* what, const std::string& fileName, int error) {
    throw EInOutError(std::string(what) + " " + Quoted(fileName) + ": " + std::strerror(error), error);
}


// Replaces `fileName` with `data` through a temp file beside it, so the old
// file stays whole until the new one is complete.
void ReplaceFile(const std::string& fileName, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = fileName + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    mode_t mode = 0666;  // less the umask
    if (struct stat st {}; ::stat(fileName.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) RaiseIo("Cannot create", fileName, errno);
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tmp.c_str(), fileName.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        RaiseIo("Cannot write", fileName, error);
    }
    // Make the rename itself durable.
    const std::string dir = std::filesystem::path(fileName).parent_path().string();
    if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

TM3UList::TM3UList() = default;
TM3UList::~TM3UList() = default;

void TM3UList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TM3UList::GetLine(int index) const {
    CheckIndex(index);
    return entries_[static_cast<std::size_t>(index)].line;
}

TM3UData* TM3UList::GetData(int index) const {
    CheckIndex(index);
    return entries_[static_cast<std::size_t>(index)].data.get();
}

std::unique_ptr<TM3UData> TM3UList::SetData(int index, std::unique_ptr<TM3UData> data) {
    CheckIndex(index);
    std::swap(entries_[static_cast<std::size_t>(index)].data, data);
    return data;
}

void TM3UList::Add(const std::string& line, const TM3UData& data) { entries_.push_back(Entry{line, data.Clone()}); }

int TM3UList::IndexOf(const std::string& line) const {
    const std::string wanted = TStringFunc::UpperCaseNordic(line);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (TStringFunc::UpperCaseNordic(entries_[i].line) == wanted) return static_cast<int>(i);
    return -1;
}

void TM3UList::Remove(const std::string& line) { Delete(IndexOf(line)); }

void TM3UList::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    entries_.erase(entries_.begin() + index);
}

void TM3UList::Clear() { entries_.clear(); }

void TM3UList::SaveToFile(const std::string& fileName) const {
    if (Count() > 0) SaveRange(fileName, 0, Count() - 1);
}

void TM3UList::SaveRange(const std::string& fileName, int first, int last) const {
    std::string out;
    for (int i = first; i <= last; ++i) {
        if (i < 0 || i >= Count() || !entries_[static_cast<std::size_t>(i)].data) break;
        const Entry& e = entries_[static_cast<std::size_t>(i)];
        out += M3UTrackBlock(e.line, *e.data);
    }
    ReplaceFile(fileName, out);
}

void WriteM3UFile(const std::string& fileName, const std::string& text) { ReplaceFile(fileName, text); }

namespace {

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { ::close(fd_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

// A track line as a path: one that is not absolute (and no URL) is taken
// from the list file's own folder, as players do, not from the current one.
std::string ResolveTrackLine(const std::string& line, const std::filesystem::path& folder) {
    if (line.empty() || line.front() == '/' || line.find("://") != std::string::npos) return line;
    return (folder / line).lexically_normal().string();
}

}  // namespace

void TM3UList::LoadFromFile(const std::string& fileName) {
    Clear();
    // Non-blocking, so a FIFO cannot stall the open; only regular files are read.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) RaiseIo("Cannot open", fileName, errno);
    FileCloser closer(fd);
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        RaiseIo("Cannot read", fileName, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(fileName, ec).parent_path();
    if (ec) folder = std::filesystem::path(fileName).parent_path();
    try {
        std::vector<Entry> read;
        TM3UParser parser([&read, &folder](const std::string& line, const TM3UData& data) {
            read.push_back(Entry{ResolveTrackLine(line, folder), data.Clone()});
        });
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) RaiseIo("Cannot read", fileName, errno);
            if (n == 0) break;
            // Text never holds a zero byte: this is some other kind of file.
            if (std::memchr(buf, '\0', static_cast<std::size_t>(n)))
                throw EInOutError(Quoted(fileName) + " is not a track list", EINVAL);
            parser.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        parser.Finish();
        entries_ = std::move(read);
    } catch (const std::bad_alloc&) {
        // What was read so far is let go first, so the error can be shown.
        throw EOutOfMemory();
    }
}

std::string M3UTrackBlock(const std::string& line, const TM3UData& data) {
    std::string out;
    auto put = [&out](const char* key, const std::string& value) {
        out += key;
        out += OneLine(value);
        out += "\r\n";
    };
    if (!data.GetArtist().empty()) put("#EXTINF:Artist=", data.GetArtist());
    if (!data.GetAlbum().empty()) put("#EXTINF:Album=", data.GetAlbum());
    if (!data.GetPath().empty()) put("#EXTINF:Path=", data.GetPath());
    if (!data.GetName().empty()) put("#EXTINF:Name=", data.GetName());
    if (data.GetYear() != "0") put("#EXTINF:Year=", data.GetYear());
    if (!data.GetFormat().empty()) put("#EXTINF:Foramt=", data.GetFormat());
    if (!data.GetEncoder().empty()) put("#EXTINF:Encoder=", data.GetEncoder());
    if (!data.GetGenre().empty()) put("#EXTINF:Genre=", data.GetGenre());
    if (!data.GetFileName().empty()) put("#EXTINF:FName=", data.GetFileName());
    put("#EXTINF:RelativePath=", data.GetRelativePath() ? "1" : "0");
    put("#EXTINF:Played=", data.GetPlayed() ? "1" : "0");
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
        const bool lfOfCRLF = c == '\n' && afterCR_;
        afterCR_ = c == '\r';
        if (!lfOfCRLF) {
            pending_.append(bytes.substr(start, i - start));
            TakeLine(std::move(pending_));
            pending_.clear();
        }
        start = i + 1;
    }
    pending_.append(bytes.substr(start));
}

void TM3UParser::Finish() {
    if (!pending_.empty()) TakeLine(std::move(pending_));
    pending_.clear();
    afterCR_ = false;
}

void TM3UParser::ResetValues() {
    for (std::string& v : values_) v.clear();
    played_ = false;
    relativePath_ = false;
}

void TM3UParser::TakeLine(std::string line) {
    if (firstLine_) {
        firstLine_ = false;
        if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    }
    if (line.empty()) return;
    if (line[0] == '#') {
        for (int k = 0; k < kKeyCount; ++k) {
            if (TStringFunc::SameTextPrefix(kKeys[k], line)) {
                values_[k] = line.substr(std::strlen(kKeys[k]));
                return;
            }
        }
        if (line == "#EXTINF:Played=0") played_ = false;
        else if (line == "#EXTINF:Played=1") played_ = true;
        else if (line == "#EXTINF:RelativePath=0") relativePath_ = false;
        else if (line == "#EXTINF:RelativePath=1") relativePath_ = true;
        return;
    }
    const TM3UData data(values_[kArtist], values_[kAlbum], values_[kPath], values_[kName], played_, values_[kYear],
                        values_[kFormat], values_[kEncoder], values_[kGenre], values_[kFName], relativePath_);
    onTrack_(line, data);
    ResetValues();
}

void ParseM3U(std::string_view text, const TM3UParser::TrackFn& onTrack) {
    TM3UParser parser(onTrack);
    parser.Feed(text);
    parser.Finish();
}

}  // namespace vac
