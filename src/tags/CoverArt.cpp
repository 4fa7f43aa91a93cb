#include "tags/CoverArt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "format/Bytes.h"
#include "format/FdIo.h"
#include "format/PathText.h"

namespace vac {

const std::vector<std::uint8_t>& TCoverBytes::Empty() {
    static const std::vector<std::uint8_t> none;
    return none;
}

namespace {

using format::Be16;
using format::Be32;

bool IsPng(const std::vector<std::uint8_t>& d) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::memcmp(d.data(), sig, 8) == 0;
}

bool IsJpeg(const std::vector<std::uint8_t>& d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

std::optional<TCoverShape> PngShape(const std::vector<std::uint8_t>& d) {
    // The first chunk is IHDR, always 13 bytes.
    if (d.size() < 8 + 8 + 13 || Be32(&d[8]) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return std::nullopt;
    TCoverShape s;
    s.Width = Be32(&d[16]);
    s.Height = Be32(&d[20]);
    const std::uint32_t bits = d[24];
    const std::uint8_t colour = d[25];
    const std::uint32_t channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
    if (s.Width == 0 || s.Height == 0 || channels == 0 || bits == 0) return std::nullopt;
    s.Depth = bits * channels;
    return s;
}

std::optional<TCoverShape> JpegShape(const std::vector<std::uint8_t>& d) {
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const std::size_t length = Be16(&d[at + 2]);
        if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8) return std::nullopt;
            const std::uint8_t* f = &d[at + 4];
            TCoverShape s{Be16(f + 3), Be16(f + 1), std::uint32_t{f[0]} * f[5], marker};
            if (s.Width == 0 || s.Depth == 0) return std::nullopt;
            return s;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

// The limit as a summary line says it: the number itself, as "16 MiB" is not it.
static_assert(kMaxCoverBytes == 16'777'151);
std::string TooLarge() { return " is larger than 16,777,151 bytes (16 MiB less the fields of a FLAC picture block)"; }

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::optional<TCoverShape> CoverShapeOf(const TCoverArt& cover) {
    if (IsPng(cover.Data)) return PngShape(cover.Data);
    if (IsJpeg(cover.Data)) return JpegShape(cover.Data);
    return std::nullopt;
}

std::optional<TCoverArt> MakeCoverArt(std::vector<std::uint8_t> data, const std::string& what, std::string& problem) {
    if (data.size() > kMaxCoverBytes) {
        problem = what + TooLarge();
        return std::nullopt;
    }
    TCoverArt cover;
    cover.Mime = IsPng(data) ? "image/png" : IsJpeg(data) ? "image/jpeg" : "";
    if (cover.Mime.empty()) {
        problem = what + " is not a JPEG or PNG image";
        return std::nullopt;
    }
    cover.Data = TCoverBytes(std::move(data));
    // A header that cannot be read is no picture a player could show either.
    if (!CoverShapeOf(cover)) {
        problem = what + " is a damaged " + (cover.Mime == "image/png" ? "PNG" : "JPEG") + " image";
        return std::nullopt;
    }
    return cover;
}

namespace {

// The image files read lately, by what says a file is unchanged: an album's
// tracks share one buffer while any of them holds it, and the last one read
// stays for tracks converted one after the other.
class TCoverFileCache {
public:
    struct Key {
        std::string path;
        dev_t dev;
        ino_t ino;
        off_t size;
        std::int64_t mtime, ctime;  // ns
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const std::string& path, const struct stat& st) {
        const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
        return {path, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    }
    std::optional<TCoverArt> Find(const Key& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto bytes = it->bytes.lock();
            if (!bytes) {
                it = entries_.erase(it);
                continue;
            }
            if (it->key == key) return TCoverArt{it->mime, TCoverBytes(std::move(bytes)), {}};
            ++it;
        }
        return std::nullopt;
    }
    void Keep(const Key& key, const TCoverArt& cover) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [&key](const Entry& e) { return e.key == key || e.bytes.expired(); });
        entries_.push_back({key, cover.Mime, cover.Data.Shared()});
        last_ = cover.Data.Shared();
    }

private:
    struct Entry {
        Key key;
        std::string mime;
        std::weak_ptr<const std::vector<std::uint8_t>> bytes;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::shared_ptr<const std::vector<std::uint8_t>> last_;
};

TCoverFileCache& CoverFiles() {
    static TCoverFileCache cache;
    return cache;
}

}  // namespace

std::optional<TCoverArt> ReadCoverFile(const std::string& path, std::string& problem) {
    // Non-blocking: a FIFO named like an image must not stall anything.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = path + " cannot be read (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = path + " is not a file";
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCoverBytes) {
        problem = path + TooLarge();
        return std::nullopt;
    }
    const TCoverFileCache::Key key = TCoverFileCache::KeyOf(path, st);
    if (auto cover = CoverFiles().Find(key)) return cover;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    const ssize_t got = format::ReadUpTo(fd, data.data(), data.size());
    if (got < 0) {
        problem = path + " cannot be read (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    data.resize(static_cast<std::size_t>(got));  // a file cut meanwhile is judged by what it holds
    auto cover = MakeCoverArt(std::move(data), path, problem);
    // A file cut while it was read is not kept: its next read may be whole.
    if (cover && static_cast<off_t>(got) == st.st_size) CoverFiles().Keep(key, *cover);
    return cover;
}

namespace {

// What a folder's listing gave, while the folder is unchanged: the tracks of
// one folder (thousands of them, on several threads) list it once, not each.
struct TBesideCache {
    struct Entry {
        dev_t dev;
        ino_t ino;
        timespec changed;
        std::string found;
    };
    std::mutex lock;
    std::map<std::string, Entry> folders;
};

TBesideCache& BesideCache() {
    static TBesideCache cache;
    return cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string ListCoverFileBeside(const std::string& folder);

}  // namespace

std::string CoverFileBeside(const std::string& source) {
    const std::string part = FolderPart(source);
    const std::string folder = part.empty() ? "." : part;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    TBesideCache& cache = BesideCache();
    {
        std::lock_guard hold(cache.lock);
        const auto it = cache.folders.find(folder);
        if (it != cache.folders.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            SameTime(it->second.changed, st.st_ctim))
            return it->second.found;
    }
    std::string found = ListCoverFileBeside(folder);
    struct stat after {};
    // A folder changed while it was listed, or so lately that a change
    // within its clock's step would not show, is listed again next time.
    // Its status change time, which no one sets back.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::stat(folder.c_str(), &after) == 0 && SameTime(after.st_ctim, st.st_ctim) && now.tv_sec - st.st_ctim.tv_sec > 2) {
        std::lock_guard hold(cache.lock);
        if (cache.folders.size() >= 1024) cache.folders.clear();
        cache.folders[folder] = {st.st_dev, st.st_ino, st.st_ctim, found};
    }
    return found;
}

namespace {

std::string ListCoverFileBeside(const std::string& folder) {
    static const char* const names[] = {"cover", "folder", "front", "album"};
    static const char* const exts[] = {".jpg", ".jpeg", ".png"};
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    constexpr int none = 1 << 30;
    int best = none;
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string lower = Lower(name);
        for (int n = 0; n < 4; ++n)
            for (int x = 0; x < 3; ++x)
                if (n * 3 + x < best && lower == std::string(names[n]) + exts[x]) {
                    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
                    struct stat st {};
                    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                        best = n * 3 + x;
                        found = path;
                    }
                }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::vector<std::uint8_t> FlacPictureHead(const TCoverArt& cover) {
    const TCoverShape shape = CoverShapeOf(cover).value_or(TCoverShape{});
    const std::string description = FlacPictureDescription(cover);
    std::vector<std::uint8_t> out;
    out.reserve(32 + cover.Mime.size() + description.size());
    const auto put = [&out](std::uint32_t v) {
        std::uint8_t b[4];
        format::PutBe32(b, v);
        out.insert(out.end(), b, b + 4);
    };
    put(3);  // front cover
    put(static_cast<std::uint32_t>(cover.Mime.size()));
    out.insert(out.end(), cover.Mime.begin(), cover.Mime.end());
    put(static_cast<std::uint32_t>(description.size()));
    out.insert(out.end(), description.begin(), description.end());
    put(shape.Width);
    put(shape.Height);
    put(shape.Depth);
    put(0);  // colours: only indexed images count them, and 0 says "not given"
    put(static_cast<std::uint32_t>(cover.Data.size()));
    return out;
}

namespace {

// `n` bytes in base64 after `out`; only the last piece of a text may leave
// a group of fewer than three, which is padded.
void AppendBase64(std::string& out, const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = format::Be24(p + i);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(digits[(v >> shift) & 63]);
    }
    if (const std::size_t rest = n - i; rest > 0) {
        const std::uint32_t v = std::uint32_t{p[i]} << 16 | (rest == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
        out.push_back(digits[(v >> 18) & 63]);
        out.push_back(digits[(v >> 12) & 63]);
        out.push_back(rest == 2 ? digits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

}  // namespace

std::string FlacPictureDescription(const TCoverArt& cover) {
    const std::size_t fixed = 32 + cover.Mime.size() + cover.Data.size();
    const std::size_t room = fixed < (std::size_t{1} << 24) ? (std::size_t{1} << 24) - 1 - fixed : 0;
    if (cover.Description.size() <= room) return cover.Description;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(cover.Description[cut]) & 0xC0) == 0x80) --cut;
    return cover.Description.substr(0, cut);
}

std::vector<std::uint8_t> FlacPictureBody(const TCoverArt& cover) {
    std::vector<std::uint8_t> out = FlacPictureHead(cover);
    out.reserve(out.size() + cover.Data.size());
    out.insert(out.end(), cover.Data.begin(), cover.Data.end());
    return out;
}

std::string CoverPictureComment(const TCoverArt& cover) {
    // The head and the image's first bytes make whole groups; the rest of the
    // image goes from its own buffer.
    std::vector<std::uint8_t> head = FlacPictureHead(cover);
    const std::size_t lead = std::min<std::size_t>((3 - head.size() % 3) % 3, cover.Data.size());
    head.insert(head.end(), cover.Data.begin(), cover.Data.begin() + static_cast<std::ptrdiff_t>(lead));
    std::string out;
    out.reserve((head.size() + cover.Data.size() - lead + 4) / 3 * 4);
    AppendBase64(out, head.data(), head.size());
    AppendBase64(out, cover.Data.data() + lead, cover.Data.size() - lead);
    return out;
}

std::string CoverLeftOut(const std::string& problem) { return "cover art left out: " + problem; }

}  // namespace vac
