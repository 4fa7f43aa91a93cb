#include "platform/FileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <cstring>
#include <system_error>

namespace vac {
namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return DirectoryExists(path);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::string XdgFolder(XdgKind kind) {
    const char* variable = kind == XdgKind::Config ? "XDG_CONFIG_HOME" : kind == XdgKind::Cache ? "XDG_CACHE_HOME"
                                                                                                 : "XDG_RUNTIME_DIR";
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    if (kind == XdgKind::Runtime) return {};
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + (kind == XdgKind::Config ? "/.config" : "/.cache");
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    // As many links as the kernel follows in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0) return current;
        target.resize(static_cast<std::size_t>(n));
        if (target.front() != '/') {
            const std::size_t slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = std::move(target);
    }
    return current;
}

namespace {

std::string FolderOfPath(const std::string& path) {
    const std::string folder = FolderPart(path);
    return folder.empty() ? "." : folder;
}

// A rename is durable only once its folder is on the disk.
void SyncFolder(const std::string& path) {
    if (const int dfd = ::open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

constexpr const char* kTempMark = ".tmp.";

}  // namespace

int ReplaceFileContents(const std::string& path, std::string_view data, mode_t newMode, struct stat* written) {
    if (path.empty()) return ENOENT;
    static std::atomic<unsigned> counter{0};
    const std::string target = FollowLinks(path);
    const std::string tmp = target + kTempMark + std::to_string(::getpid()) + "." + std::to_string(counter++);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : newMode);
    if (fd < 0) return errno;
    int error = 0;
    auto fail = [&error](bool ok) {
        if (!ok && error == 0) error = errno ? errno : EIO;
        return ok;
    };
    // The umask must not narrow what the old file allowed.
    if (existed) fail(::fchmod(fd, old.st_mode & 07777) == 0);
    std::size_t done = 0;
    while (error == 0 && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (!fail(n > 0)) break;
        done += static_cast<std::size_t>(n);
    }
    if (error == 0) fail(::fsync(fd) == 0);
    if (error == 0 && written) fail(::fstat(fd, written) == 0);
    if (::close(fd) != 0) fail(false);
    if (error == 0) fail(::rename(tmp.c_str(), target.c_str()) == 0);
    if (error != 0) {
        ::unlink(tmp.c_str());
        return error;
    }
    SyncFolder(target);
    return 0;
}

bool IsReplaceTempOf(const std::string& name, const std::string& target) {
    return name.size() > target.size() && name.compare(0, target.size(), target) == 0 &&
           name.compare(target.size(), std::strlen(kTempMark), kTempMark) == 0;
}

int CommitFile(const std::string& temp, const std::string& target) {
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) return syncError;
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
    SyncFolder(target);
    return 0;
}

int MoveAside(const std::string& path, const std::string& suffix) {
    std::string target = path + suffix;
    std::error_code ec;
    for (int i = 1; fs::exists(target, ec) && i < 1000; ++i) target = path + suffix + "." + std::to_string(i);
    return ::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
}

bool DeleteFile(const std::string& path) {
    return !path.empty() && !DirectoryExists(path) && ::unlink(path.c_str()) == 0;
}

namespace {

// The longest file name the folder takes.
std::size_t NameMax(const std::string& folder) {
    const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// `name` cut to at most `bytes`, never inside a UTF-8 sequence.
std::string CutName(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string RandomMark() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string mark;
    for (std::uint64_t v = rng(), i = 0; i < 8; ++i, v /= 36) mark.push_back(kDigits[v % 36]);
    return mark;
}

}  // namespace

std::string TempNameFor(const std::string& target, const std::string& mark, const std::string& suffix) {
    const std::string name = FileNamePart(target);
    const std::string folder = target.substr(0, target.size() - name.size());
    // A temp name must fit wherever its final name fits: a long name gives up
    // its tail, which the temp name does not need to be recognised.
    const std::size_t extra = 2 + mark.size() + suffix.size();
    const std::size_t max = NameMax(folder);
    const std::string base = CutName(name, max > extra ? max - extra : 0);
    return folder + "." + base + "." + mark + suffix;
}

std::string TempNameBeside(const std::string& target, const std::string& suffix) {
    return TempNameFor(target, RandomMark(), suffix);
}

std::string CreateTempBeside(const std::string& target, int& error, const std::string& suffix) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = TempNameBeside(target, suffix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            error = 0;
            return name;
        }
        if (errno != EEXIST) {
            error = errno;
            return {};
        }
    }
    error = EEXIST;
    return {};
}

int CopyFileContents(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    struct stat st {};
    if (::fstat(in, &st) != 0 || ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    std::string buffer(1 << 16, '\0');
    while (err == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        buffer.resize(static_cast<std::size_t>(n));
        if (!WriteAll(out, buffer)) err = errno;
        buffer.resize(1 << 16);
    }
    ::close(in);
    if (::close(out) != 0 && err == 0) err = errno;
    return err;
}

namespace {

std::int64_t AvailableBytes(const struct statvfs& sv) {
    return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
}

}  // namespace

std::int64_t DiskFree(const std::string& path) {
    fs::path p = path.empty() ? fs::path(".") : fs::path(path);
    std::error_code ec;
    p = fs::absolute(p, ec);
    if (ec) return -1;
    // The file itself may not exist yet: ask about the nearest folder that does.
    while (!p.empty()) {
        struct statvfs sv {};
        if (::statvfs(p.c_str(), &sv) == 0) return AvailableBytes(sv);
        if (p == p.root_path()) break;
        p = p.parent_path();
    }
    return -1;
}

std::int64_t DiskFreeOf(int fd) {
    struct statvfs sv {};
    if (fd < 0 || ::fstatvfs(fd, &sv) != 0) return -1;
    return AvailableBytes(sv);
}

std::int32_t FileAge(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    std::tm tm {};
    if (!localtime_r(&st.st_mtime, &tm)) return -1;
    const int year = tm.tm_year + 1900;
    if (year < 1980) return -1;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(tm.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                               static_cast<std::uint32_t>(tm.tm_sec / 2);
    return static_cast<std::int32_t>((date << 16) | time);
}

namespace {

// Undoes the \xNN escapes udev uses in /dev/disk/by-label names.
std::string UnescapeUdev(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            char* end = nullptr;
            const std::string hex = s.substr(i + 2, 2);
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (end && *end == '\0') {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

std::string VolumeLabel(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/disk/by-label", ec)) {
        struct stat dev {};
        if (::stat(entry.path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == st.st_dev)
            return UnescapeUdev(entry.path().filename().string());
    }
    return {};
}

std::string ProgramRoot() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().parent_path().string();
}

std::string SystemFolder() {
    if (const char* env = std::getenv("VAC_SYSTEM_DIR"); env && *env && DirectoryExists(env))
        return env;
    return (fs::path(ProgramRoot()) / "lib" / "vantle-audio-converter").string();
}

}  // namespace vac
