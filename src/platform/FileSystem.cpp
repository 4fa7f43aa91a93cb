/*
 * Answers questions about paths, volumes and per-user folders, and replaces files so that the name
 * shows either the old content or the new. Both replace functions first settle what a link at the
 * name means and which mode the new file gets, then share one routine that fills a temp file
 * beside the target and renames it into place. Failures come back as an errno, false, -1 or an
 * empty string, depending on the function. Nothing is cached between calls: the environment and
 * the disk are asked afresh each time.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "format/FdIo.h"

namespace vac {
namespace fs = std::filesystem;

// stat follows links, so a link to a file counts and a dangling one does not. Anything that is not
// a folder passes, devices and pipes included, and a path that cannot be examined counts as
// missing.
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
    // The error code only keeps the call from throwing. What counts is whether the folder is there
    // now, so one that already existed, or that another process made meanwhile, is a success.
    return DirectoryExists(path);
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    // Works on the text alone: "link/.." is folded away without looking where the link leads.
    return ec ? path : p.lexically_normal().string();
}

std::string XdgFolder(XdgKind kind) {
    const char* variable = kind == XdgKind::Config ? "XDG_CONFIG_HOME" : kind == XdgKind::Cache ? "XDG_CACHE_HOME"
                                                                                                 : "XDG_RUNTIME_DIR";
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    if (kind == XdgKind::Runtime) return {};
    std::string home;
    // An empty HOME counts as unset. The password entry lives in storage that later lookups may
    // overwrite, so its text is copied at once.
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
        // lstat looks at the name itself. A name that does not exist ends the walk too, which is
        // how a dangling link yields its target.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0) return current;
        // readlink writes no terminator; only the first n bytes are the target.
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's own folder: "/a/b/link" pointing to "../c"
        // becomes "/a/b/../c". Without a slash in the link's path, that folder is the current one
        // and the target can stay as it is.
        if (target.front() != '/') {
            const std::size_t slash = current.rfind('/');
            if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
        }
        current = std::move(target);
    }
    return current;
}

namespace {

// What ReplaceFileContents makes beside its target; older versions left
// "<name>.tmp.<pid>.<n>", still known as leftovers.
constexpr const char* kReplaceSuffix = ".tmp";
constexpr std::string_view kOldReplaceMark = ".tmp.";

// Replaces the file at `target`, a name whose links have been dealt with;
// the new file takes `keptMode` from the old one, or else `newMode`.
int ReplaceAt(const std::string& target, std::string_view data, mode_t newMode, std::optional<mode_t> keptMode,
              struct stat* written) {
    // With a mode to keep, the temp file starts out private at 0600 and gets the kept mode before
    // any data is written.
    int error = 0;
    // Removed by its destructor on every early return.
    format::TempFile temp = format::TempFile::Beside(target, error, kReplaceSuffix, keptMode ? 0600 : newMode);
    if (!temp.IsOpen()) return error;
    // The umask must not narrow what the old file allowed.
    if (keptMode && ::fchmod(temp.Fd(), *keptMode) != 0) return errno;
    if (!format::WriteAll(temp.Fd(), data.data(), data.size())) return errno;
    // A rename keeps the inode, so the device and inode read here are those the target will have.
    // The structure is filled even when the commit then fails.
    if (written && ::fstat(temp.Fd(), written) != 0) return errno;
    return temp.CommitTo(target);
}

}  // namespace

int ReplaceFileContents(const std::string& path, std::string_view data, mode_t newMode, struct stat* written) {
    if (path.empty()) return ENOENT;
    // The temp file has to lie beside the real target, not beside the link, because a rename
    // cannot cross file systems.
    const std::string target = FollowLinks(path);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    // 07777 strips the file type and keeps the set-id and sticky bits: 0100640 becomes 0640.
    return ReplaceAt(target, data, newMode, existed ? std::optional<mode_t>(old.st_mode & 07777) : std::nullopt,
                     written);
}

int ReplaceOutputFile(const std::string& path, std::string_view data, mode_t newMode) {
    if (path.empty()) return ENOENT;
    struct stat old {};
    // lstat judges the name and not what it points to, so a link to a folder is replaced like any
    // other link and does not give EISDIR.
    const bool existed = ::lstat(path.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    // The rename replaces the name itself, whatever it is: a link goes, its target stays as it was.
    const bool ours = existed && S_ISREG(old.st_mode) && old.st_uid == ::geteuid();
    // 0777 drops the set-id bits: an old 04755 is passed on as 0755.
    return ReplaceAt(path, data, newMode, ours ? std::optional<mode_t>(old.st_mode & 0777) : std::nullopt, nullptr);
}

bool IsReplaceTempOf(const std::string& name, const std::string& target) {
    if (format::IsTempNameOf(name, target, kReplaceSuffix)) return true;
    const std::string old = FileNamePart(target);
    // For the target "/x/list.txt", "list.txt.tmp.123.4" is a leftover in the old style.
    // "list.txt.tmp." has nothing after the mark, and "list.txt.tmp.12a" fails the check for
    // digits and dots below.
    if (name.size() <= old.size() + kOldReplaceMark.size() || !name.starts_with(old) ||
        name.compare(old.size(), kOldReplaceMark.size(), kOldReplaceMark) != 0)
        return false;
    return name.find_first_not_of("0123456789.", old.size() + kOldReplaceMark.size()) == std::string::npos;
}

int CommitFile(const std::string& temp, const std::string& target) {
    // Reading rights are enough, since fsync works on a read-only descriptor. If `temp` is a link,
    // O_NOFOLLOW makes the open fail.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const int error = format::CommitTemp(fd, temp, target);
    ::close(fd);
    return error;
}

int MoveAside(const std::string& path, const std::string& suffix) {
    std::string target = path + suffix;
    std::error_code ec;
    // An error from the existence check reads as "free" and ends the search; the rename then
    // reports what is wrong.
    for (int i = 1; fs::exists(target, ec) && i < 1000; ++i) target = path + suffix + "." + std::to_string(i);
    return ::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
}

bool DeleteFile(const std::string& path) {
    // The folder check follows links, so a link to a folder is refused as well, while a dangling
    // link can be deleted.
    return !path.empty() && !DirectoryExists(path) && ::unlink(path.c_str()) == 0;
}

std::string CreateTempBeside(const std::string& target, int& error, const std::string& suffix) {
    format::TempFile temp = format::TempFile::Beside(target, error, suffix);
    // Copied before Release, because the name is still needed afterwards, to remove the file if
    // that fails or to return it.
    std::string name = temp.Path();
    // The name goes to a program that opens it itself: this end lets go of it.
    if (temp.IsOpen() && (error = temp.Release()) != 0) ::unlink(name.c_str());
    return error == 0 ? name : std::string();
}

int CopyFileContents(const std::string& from, int to) {
    // O_NONBLOCK keeps the open from waiting for a writer when `from` is a pipe; it makes no
    // difference for a regular file.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return errno;
    int err = 0;
    struct stat st {};
    // The chain stops at the first failure, so errno belongs to that step. Truncating does not
    // move the file position: without the seek, a descriptor already written to would leave a gap
    // of zeros at the start.
    if (::fstat(in, &st) != 0 || ::fchmod(to, st.st_mode & 07777) != 0 || ::ftruncate(to, 0) != 0 ||
        ::lseek(to, 0, SEEK_SET) != 0)
        err = errno;
    std::string buffer(1 << 16, '\0');
    while (err == 0) {
        const ssize_t n = format::ReadUpTo(in, buffer.data(), buffer.size());
        if (n < 0 || !format::WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) err = errno;
        // A short read means the end. A file of exactly 65536 bytes takes a second round, which
        // reads 0 bytes, writes nothing and stops here. A failed read, with n below zero, leaves
        // here too.
        if (n < static_cast<ssize_t>(buffer.size())) break;
    }
    ::close(in);
    return err;
}

namespace {

std::int64_t AvailableBytes(const struct statvfs& sv) {
    // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize: 1000
    // blocks of 4096 bytes are 4,096,000.
    return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
}

}  // namespace

std::int64_t DiskFree(const std::string& path) {
    fs::path p = path.empty() ? fs::path(".") : fs::path(path);
    std::error_code ec;
    // Made absolute so that the climb through the parents ends at the root; a relative path would
    // run out before reaching an existing folder.
    p = fs::absolute(p, ec);
    if (ec) return -1;
    // The file itself may not exist yet: ask about the nearest folder that does.
    while (!p.empty()) {
        struct statvfs sv {};
        if (::statvfs(p.c_str(), &sv) == 0) return AvailableBytes(sv);
        // The parent of the root is the root itself, so without this check the loop would never
        // end.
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
    // The packed year counts from 1980 and has no room for an earlier one.
    if (year < 1980) return -1;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(tm.tm_mday);
    // Five bits hold the seconds, so they are stored halved and an odd second is lost. 2024-03-15
    // 14:30:10 gives the date 0x586F and the time 0x73C5, together 0x586F73C5.
    const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                               static_cast<std::uint32_t>(tm.tm_sec / 2);
    // From 2044 on the year reaches the top bit and the result is negative, so callers must
    // compare with -1 and not test for less than zero.
    return static_cast<std::int32_t>((date << 16) | time);
}

namespace {

// Undoes the \xNN escapes udev uses in /dev/disk/by-label names.
std::string UnescapeUdev(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape takes four characters: "My\x20Disk" becomes "My Disk". The step of 3 and the
        // loop's own increment skip them all. If the two characters are not hex, the backslash is
        // copied as it stands.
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
        // st_dev is the device that holds the file, st_rdev the device a node stands for; equal
        // numbers mean this label belongs to the file's volume. A file system without a block
        // device, such as tmpfs, matches nothing.
        if (::stat(entry.path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == st.st_dev)
            return UnescapeUdev(entry.path().filename().string());
    }
    return {};
}

std::string ProgramRoot() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without the /proc link the current folder stands in, or an empty string when that cannot be
    // read either.
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().parent_path().string();
}

std::string SystemFolder() {
    // The variable's text is returned just as it was set, so a relative value stays relative.
    if (const char* env = std::getenv("VAC_SYSTEM_DIR"); env && *env && DirectoryExists(env))
        return env;
    return (fs::path(ProgramRoot()) / "lib" / "vantle-audio-converter").string();
}

}  // namespace vac
