// The file store of the hives: where each lives, its read under a cache,
// and its write under a lock.
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "format/FdIo.h"
#include "platform/FileSystem.h"

namespace vac {
namespace fs = std::filesystem;

// Relies on the seven root values being contiguous: 0x80000006 passes, 0x80000007 becomes
// HKEY_CURRENT_USER. A root added past HKEY_DYN_DATA needs this bound moved and a case in both
// RootName and HiveFile, or it lands in the user's hive.
HKEY NormalizeRoot(HKEY root) {
    return (root >= HKEY_CLASSES_ROOT && root <= HKEY_DYN_DATA) ? root : HKEY_CURRENT_USER;
}

// These names are the first part of each full key path, so changing one would hide the keys
// already stored under it. After normalizing, the default case is reached by HKEY_CURRENT_USER
// alone.
std::string RootName(HKEY root) {
    switch (NormalizeRoot(root)) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_PERFORMANCE_DATA: return "HKEY_PERFORMANCE_DATA";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
        case HKEY_DYN_DATA: return "HKEY_DYN_DATA";
        default: return "HKEY_CURRENT_USER";
    }
}

namespace {

std::string UserConfigDir() { return XdgFolder(XdgKind::Config) + "/vantle-audio-converter"; }

// Who a hive file is: a parse stays good while all of these stay the same.
struct FileIdentity {
    // Device and inode reveal a file replaced by another; size and times reveal one edited in
    // place. The change time also moves when a program sets the modification time back by hand.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
    // File times tick coarsely: a file changed within the last second may be
    // changed again without its times moving, so its parse is not kept.
    bool Settled() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Takes the later of the two times; nanoseconds decide only when the seconds are equal.
        const timespec& last = (ctime.tv_sec > mtime.tv_sec || (ctime.tv_sec == mtime.tv_sec && ctime.tv_nsec > mtime.tv_nsec)) ? ctime : mtime;
        // Whole seconds are compared, so 2 is needed to be sure that more than one second has
        // passed: a change at 10.9 seen at 12.0 gives 2 but is 1.1 seconds old. A time in the
        // future gives a negative difference and counts as unsettled.
        return now.tv_sec - last.tv_sec >= 2;
    }
};

enum class HiveRead { Missing, Unreadable, Ok };

// Opens without blocking (a FIFO would stall a plain open) and reads only a
// regular file of at most MaxHiveSize bytes.
HiveRead ReadHiveFile(const std::string& path, std::string& text, FileIdentity& id) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // The difference matters to Modify: it starts a new hive for a missing file but refuses to
    // touch an unreadable one.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? HiveRead::Missing : HiveRead::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > Registry::MaxHiveSize) {
        ::close(fd);
        return HiveRead::Unreadable;
    }
    // Taken from the open descriptor, so it describes the file being read even if the path is
    // given to another file meanwhile.
    id = FileIdentity::Of(st);
    try {
        text.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return HiveRead::Unreadable;
    }
    std::size_t done = 0;
    for (;;) {
        // A full buffer does not prove the end of the file, so it is enlarged and read again. For
        // a 100-byte file the first read fills 100 bytes, the buffer grows to 65636, the next read
        // returns 0 and the loop ends with done still 100. An empty file starts with this step.
        if (done == text.size()) {
            // The file may have grown since the fstat; a bounded peek tells.
            if (text.size() >= static_cast<std::size_t>(Registry::MaxHiveSize)) {
                char extra;
                const ssize_t n = format::ReadUpTo(fd, &extra, 1);
                ::close(fd);
                // A file of exactly the maximum size is accepted; one more byte, or a failed read,
                // makes it unreadable.
                return n == 0 ? HiveRead::Ok : HiveRead::Unreadable;
            }
            text.resize(std::min<std::size_t>(text.size() + 65536, static_cast<std::size_t>(Registry::MaxHiveSize)));
        }
        const ssize_t n = format::ReadUpTo(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            ::close(fd);
            return HiveRead::Unreadable;
        }
        done += static_cast<std::size_t>(n);
        if (done < text.size()) break;  // the end of the file
    }
    ::close(fd);
    text.resize(done);
    if (done != static_cast<std::size_t>(st.st_size)) id.size = -1;  // changed while read: never cached
    return HiveRead::Ok;
}

// The last parse of each hive file.
class HiveCache {
public:
    // Returns null when there is no entry or the file has changed. The shared pointer keeps a
    // parse alive for its reader even if Put replaces the entry meanwhile.
    std::shared_ptr<const RegistryHive> Get(const std::string& path, const FileIdentity& id) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path);
        return it != entries_.end() && it->second.id == id ? it->second.hive : nullptr;
    }
    void Put(const std::string& path, const FileIdentity& id, std::shared_ptr<const RegistryHive> hive) {
        std::lock_guard lock(mutex_);
        if (id.size < 0 || !id.Settled()) {
            // The older entry goes too, since it describes a file that is no longer there in that
            // form.
            entries_.erase(path);
            return;
        }
        entries_[path] = Entry{id, std::move(hive)};
    }

private:
    struct Entry {
        FileIdentity id;
        std::shared_ptr<const RegistryHive> hive;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

HiveCache& Cache() {
    static HiveCache cache;
    return cache;
}

// What the hive at `path` holds; empty when it is missing, unreadable or broken.
std::shared_ptr<const RegistryHive> LoadHive(const std::string& path) {
    // One shared empty hive serves the failure cases, so callers can dereference the result
    // without a null check.
    static const auto empty = std::make_shared<const RegistryHive>();
    // Ask for the identity first, so an unchanged file is not even read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return empty;
    if (auto cached = Cache().Get(path, FileIdentity::Of(st))) return cached;
    std::string text;
    FileIdentity id;
    if (ReadHiveFile(path, text, id) != HiveRead::Ok) return empty;
    // Looks again under the identity of the file actually opened, which may differ from the
    // earlier stat; another thread may also have stored its parse by now.
    if (auto cached = Cache().Get(path, id)) return cached;
    auto parsed = RegistryHive::Parse(text);
    auto hive = parsed ? std::make_shared<const RegistryHive>(std::move(*parsed)) : empty;
    Cache().Put(path, id, hive);
    return hive;
}


// Temp files of writers that died before their rename. Only the lock holder
// writes one, so under the lock every one found is stale.
void RemoveStaleTempFiles(const std::string& path) {
    // Links are resolved first because a linked hive has its target replaced, so leftovers lie
    // beside the target and carry its name.
    const fs::path target(FollowLinks(path));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        if (IsReplaceTempOf(entry.path().filename().string(), target.string())) fs::remove(entry.path(), ec);
    }
}

std::string Failure(const char* what, const std::string& path, int error) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

class FileLock {
public:
    // Waits without a time limit until the lock is free. Each FileLock opens the file itself, and
    // flock belongs to the open file, so two threads of one process exclude each other just as two
    // processes do. On failure fd_ is -1 and error_ holds the reason.
    explicit FileLock(const std::string& path) {
        // A lock file that is a FIFO or a device must not stall the open.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd_ < 0) error_ = errno;
        if (struct stat st {}; fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
            error_ = EINVAL;
        }
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0) {
                // A signal during the wait only restarts it; another error gives up the lock.
                if (errno != EINTR) {
                    error_ = errno;
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace

std::string Registry::HiveFile(HKEY root) {
    root = NormalizeRoot(root);
    if (root == HKEY_LOCAL_MACHINE) {
        // A variable that is set but empty is ignored. With VAC_MACHINE_DIR=/tmp/m the file is
        // /tmp/m/machine.reg.
        if (const char* dir = std::getenv("VAC_MACHINE_DIR"); dir && *dir) return std::string(dir) + "/machine.reg";
        return ProgramRoot() + "/etc/vantle-audio-converter/machine.reg";
    }
    const std::string dir = UserConfigDir();
    switch (root) {
        case HKEY_CLASSES_ROOT: return dir + "/classes_root.reg";
        case HKEY_USERS: return dir + "/users.reg";
        case HKEY_PERFORMANCE_DATA: return dir + "/performance_data.reg";
        case HKEY_CURRENT_CONFIG: return dir + "/current_config.reg";
        case HKEY_DYN_DATA: return dir + "/dyn_data.reg";
        default: return dir + "/user.reg";
    }
}

// Hands out a copy, so the caller may alter it without touching the cached parse or the file.
RegistryHive Registry::Load(HKEY root) { return *LoadHive(HiveFile(root)); }

bool Registry::Modify(HKEY root, const std::function<bool(RegistryHive&)>& change, std::string* error) {
    const std::string path = HiveFile(root);
    const std::string dir = fs::path(path).parent_path().string();
    auto fail = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    // EIO stands in when errno is zero, so that the message does not report success as the reason.
    if (!ForceDirectories(dir)) return fail(Failure("Cannot create the folder", dir, errno ? errno : EIO));
    // The lock is on a file beside the hive because each write replaces the hive: a lock on the
    // hive itself would stay with the old file and not stop a writer that opens the new one. It is
    // held until Modify returns, covering the read, the change and the write.
    FileLock lock(path + ".lock");
    if (!lock.Held()) return fail(Failure("Cannot lock", path + ".lock", lock.Error()));
    RemoveStaleTempFiles(path);

    std::string text;
    FileIdentity id;
    RegistryHive hive;
    switch (ReadHiveFile(path, text, id)) {
        case HiveRead::Missing:
            // The hive stays empty and `change` fills it, which is how a hive file first comes to
            // exist.
            break;
        case HiveRead::Unreadable:
            // There but not ours to read: leave it alone.
            return fail("\"" + path + "\" is not a settings file this program can read (not a regular file, "
                        "too large, or no permission)");
        case HiveRead::Ok:
            if (auto cached = Cache().Get(path, id)) {
                // Copied because readers share the cached parse and `change` is about to alter
                // this one.
                hive = *cached;
            } else if (auto parsed = RegistryHive::Parse(text)) {
                hive = std::move(*parsed);
            } else {
                // An unreadable hive is kept aside for the user, under a name no other file has.
                MoveAside(FollowLinks(path), ".bad");
            }
            break;
    }
    // Frees the text, up to 16 MB, before Serialize builds another.
    text = std::string();
    // A `change` that returns false means nothing to write, which is success, not failure; callers
    // that care must record the outcome themselves, as DeleteValue does with `found`.
    if (!change(hive)) return true;
    struct stat written {};
    if (const int e = ReplaceFileContents(path, hive.Serialize(), 0600, &written); e != 0)
        return fail(Failure("Cannot write", path, e));
    // The file was changed just now and so is not settled: Put normally drops the old entry here,
    // and a later load parses the file anew.
    Cache().Put(path, FileIdentity::Of(written), std::make_shared<const RegistryHive>(std::move(hive)));
    return true;
}

// RegistryHive looks keys up by full path, so a callback given to Modify must build its paths this
// way too.
std::string Registry::FullPath(HKEY root, std::string_view key) {
    std::string path = RootName(root);
    if (!key.empty()) {
        path += '\\';
        path += key;
    }
    return path;
}

bool Registry::KeyExists(HKEY root, std::string_view key) {
    return LoadHive(HiveFile(root))->KeyExists(FullPath(root, key));
}

std::optional<RegData> Registry::ReadValue(HKEY root, std::string_view key, std::string_view name) {
    const auto hive = LoadHive(HiveFile(root));
    // The local pointer keeps the parse alive while `d` points into it; the value is copied out
    // before it is released.
    if (const RegData* d = hive->FindValue(FullPath(root, key), name)) return *d;
    return std::nullopt;
}

bool Registry::WriteValue(HKEY root, std::string_view key, std::string_view name, RegData data) {
    const std::string path = FullPath(root, key);
    return Modify(root, [&](RegistryHive& hive) {
        // Moving the data is fine because Modify calls the callback at most once. Returning true
        // rewrites the file even when the value is unchanged.
        hive.SetValue(path, name, std::move(data));
        return true;
    });
}

bool Registry::DeleteValue(HKEY root, std::string_view key, std::string_view name) {
    const std::string path = FullPath(root, key);
    bool found = false;
    // The assignment's result is also the callback's answer, so an absent value leaves the file
    // unwritten. The caller gets true only if the value existed and the new file was written.
    const bool ok = Modify(root, [&](RegistryHive& hive) { return found = hive.DeleteValue(path, name); });
    return ok && found;
}

bool Registry::DeleteKey(HKEY root, std::string_view key) {
    // An empty key would name the root itself, which must not be deleted whole.
    if (key.empty()) return false;
    const std::string path = FullPath(root, key);
    bool found = false;
    const bool ok = Modify(root, [&](RegistryHive& hive) { return found = hive.DeleteKey(path); });
    return ok && found;
}

std::vector<std::string> Registry::SubKeyNames(HKEY root, std::string_view key) {
    // The temporary pointer lives until the full expression ends, so the parse outlasts the call.
    return LoadHive(HiveFile(root))->SubKeyNames(FullPath(root, key));
}

std::vector<std::string> Registry::ValueNames(HKEY root, std::string_view key) {
    return LoadHive(HiveFile(root))->ValueNames(FullPath(root, key));
}

}  // namespace vac
