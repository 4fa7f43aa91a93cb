#include "format/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>

#include "format/PathText.h"

namespace vac::format {
namespace {

constexpr std::size_t kMarkSize = 8;
constexpr char kMarkDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The longest file name the folder takes.
std::size_t NameMax(const std::string& folder) {
    const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

std::string RandomMark() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string mark;
    for (std::uint64_t v = rng(), i = 0; i < kMarkSize; ++i, v /= 36) mark.push_back(kMarkDigits[v % 36]);
    return mark;
}

// The part of a temp name before its mark: "." and the (cut) final name.
std::string TempStem(const std::string& name, const std::string& folder, std::size_t markSize,
                     const std::string& suffix) {
    // A long name gives up its tail, which the temp name does not need to be recognised.
    const std::size_t extra = 2 + markSize + suffix.size();
    const std::size_t max = NameMax(folder);
    return "." + CutAtCharacter(name, max > extra ? max - extra : 0) + ".";
}

}  // namespace

std::string TempNameFor(const std::string& target, const std::string& mark, const std::string& suffix) {
    const std::string name = FileNamePart(target);
    const std::string folder = target.substr(0, target.size() - name.size());
    return folder + TempStem(name, folder, mark.size(), suffix) + mark + suffix;
}

std::string TempNameBeside(const std::string& target, const std::string& suffix) {
    return TempNameFor(target, RandomMark(), suffix);
}

bool IsTempNameOf(const std::string& name, const std::string& target, const std::string& suffix) {
    const std::string stem = TempStem(FileNamePart(target), FolderPart(target), kMarkSize, suffix);
    if (name.size() != stem.size() + kMarkSize + suffix.size() || !name.starts_with(stem) || !name.ends_with(suffix))
        return false;
    const std::string_view mark = std::string_view(name).substr(stem.size(), kMarkSize);
    return mark.find_first_not_of(kMarkDigits) == std::string_view::npos;
}

namespace {

// A rename is durable only once its folder is on the disk.
void SyncFolderOf(const std::string& path) {
    const std::string folder = FolderPart(path);
    if (const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

int RenameInPlace(const std::string& temp, const std::string& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
    SyncFolderOf(target);
    return 0;
}

}  // namespace

int CommitTemp(int fd, const std::string& temp, const std::string& target) {
    return ::fsync(fd) == 0 ? RenameInPlace(temp, target) : errno;
}

int LinkNoReplace(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    // The file has its new name; an old name that cannot go is only a leftover.
    ::unlink(from.c_str());
    SyncFolderOf(to);
    return 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolderOf(to);
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    const int linked = LinkNoReplace(from, to);
    if (linked != EPERM && linked != ENOTSUP && linked != ENOSYS) return linked;
    // Neither (some FUSE file systems): look, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return RenameInPlace(from, to);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempFile::~TempFile() { Discard(); }

TempFile TempFile::At(const std::string& name, int& error, mode_t mode) {
    TempFile file;
    // Never through a link, never into a file someone else made.
    file.fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    error = file.fd_ >= 0 ? 0 : errno;
    if (file.fd_ >= 0) file.path_ = name;
    return file;
}

TempFile TempFile::Beside(const std::string& target, int& error, const std::string& suffix, mode_t mode) {
    // A taken name gets another mark.
    for (int attempt = 0; attempt < 64; ++attempt) {
        TempFile file = At(TempNameBeside(target, suffix), error, mode);
        if (error != EEXIST) return file;
    }
    return {};
}

void TempFile::StartWriteback() const {
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int TempFile::CommitTo(const std::string& target) {
    if (fd_ < 0) return EBADF;
    // Closed before the rename: a late write error must not reach the final name.
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) return errno;
    if (const int error = RenameInPlace(path_, target); error != 0) return error;
    path_.clear();
    return 0;
}

int TempFile::CommitNew(const std::string& target) {
    if (path_.empty()) return EBADF;
    // A second try, after EEXIST, finds the file closed already.
    if (fd_ >= 0 && (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)) return errno;
    if (const int error = RenameNoReplace(path_, target); error != 0) return error;
    path_.clear();
    return 0;
}

int TempFile::Reopen() {
    if (path_.empty()) return EBADF;
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // it only kept a FIFO from stalling the open
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return 0;
}

void TempFile::Discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

int TempFile::Release() {
    const int closed = fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0;
    path_.clear();
    return closed == 0 ? 0 : errno;
}

}  // namespace vac::format
