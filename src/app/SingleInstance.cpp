#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "support/StringFunc.h"
#include "ui/Form.h"

namespace vac {

namespace {

// "VAC1", the length of what follows (4 bytes, big-endian), then the paths,
// each ending in a zero byte. The answer is "ok".
constexpr char kMagic[] = "VAC1";
// Four bytes of magic and four of length.
constexpr std::size_t kHeader = 8;
// 64 MiB. The limit applies to the announced length and to what a Connection gathers, so no sender
// can make the window buffer without end.
constexpr quint32 kMostBytes = 64u << 20;
// A window answers as soon as it has read the paths; this much is plenty even
// for a window busy adding a slice of files or still starting.
constexpr std::chrono::seconds kAnswerWait{10};
// A connection that has not sent its paths by then is dropped.
constexpr int kReadLimitMs = 10000;

// Takes the number as a value because a close() in between may change errno; callers that close
// first save it beforehand.
std::string Errno(int e) { return std::strerror(e); }

// The paths "/a" and "/bc" make a body of 3 + 4 = 7 bytes, so the length bytes are 0, 0, 0, 7 and
// the message is 15 bytes long. No paths make a bare header, which is still a whole message and
// gets its answer.
std::string Message(const std::vector<std::string>& paths) {
    std::string body;
    for (const std::string& p : paths) {
        body += p;
        body += '\0';
    }
    std::string out(kMagic, 4);
    const auto n = static_cast<quint32>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    return out + body;
}

// The path must fit with its closing zero, hence >= and not >. An over-long path is refused and
// not cut, since a cut one would name a different socket.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

enum class TFolderUse {
    Private,  // only we enter it: mode 0700 (the socket's own folder)
    OursOnly, // no one but us (and our group) changes it: the folder that holds it
};

// A folder of ours, not a link, with the mode `use` needs.
bool FolderOfOurs(const std::string& dir, TFolderUse use, std::string* why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        *why = dir + ": " + Errno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = dir + " belongs to user " + std::to_string(st.st_uid);
        return false;
    }
    const bool isPrivate = (st.st_mode & 0777) == 0700;
    if (use == TFolderUse::Private ? !isPrivate : (st.st_mode & S_IWOTH) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
        *why = dir + " has mode " + mode + (use == TFolderUse::Private ? ", not 0700" : ": anyone may write there");
        return false;
    }
    return true;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "folder";
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISREG(mode)) return "file";
    return "special file";
}

// Waits until `fd` is ready for `events`; false when the time is up.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n > 0) return true;  // ready, or an error the next call reports
        if (n < 0 && errno != EINTR) return true;
    }
}

// One later start's message: read without blocking, answered as soon as it
// is whole, then handed on.
class Connection : public QObject {
public:
    // The time limit runs from the accept and is not renewed by arriving data, so a slow trickle
    // ends as well. With `this` as its context, the timer does nothing once the object is gone.
    Connection(int fd, QObject* parent, std::function<void(const std::vector<std::string>&)> deliver)
        : QObject(parent), fd_(fd), deliver_(std::move(deliver)), notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
        QTimer::singleShot(kReadLimitMs, this, [this] { Drop(); });
    }
    ~Connection() override { ::close(fd_); }

private:
    // Often runs inside the notifier's own signal, so the object is deleted later, from the event
    // loop; deleting it at once would destroy the notifier while it is still emitting. The
    // destructor then closes the descriptor.
    void Drop() {
        notifier_.setEnabled(false);
        deleteLater();
    }
    // Takes all that has arrived, then judges it; a message still incomplete waits in data_ for
    // the next activation.
    void Read() {
        char buf[64 * 1024];
        bool ended = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                data_.append(buf, n);
                if (static_cast<std::size_t>(data_.size()) > kHeader + kMostBytes) return Drop();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            ended = true;  // the end, or an error
            break;
        }
        // A wrong magic is turned away from the fourth byte on, without waiting for the rest.
        if (data_.size() >= 4 && !data_.startsWith(QByteArray(kMagic, 4))) return Drop();
        if (static_cast<std::size_t>(data_.size()) >= kHeader) {
            quint32 n = 0;
            // Big-endian, as Message writes it: the bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
            for (std::size_t i = 4; i < kHeader; ++i) n = (n << 8) | static_cast<unsigned char>(data_[i]);
            if (n > kMostBytes) return Drop();
            if (static_cast<std::size_t>(data_.size()) >= kHeader + n) return Answer(n);
        }
        // Tested last, so a whole message is still answered when the sender's end of stream came
        // in the same read.
        if (ended) Drop();
    }
    void Answer(quint32 n) {
        std::vector<std::string> paths;
        // The zero after the last path leaves an empty piece at the end of the split, which is
        // skipped.
        for (const QByteArray& p : data_.mid(kHeader, n).split('\0'))
            if (!p.isEmpty()) paths.push_back(p.toStdString());
        // A start that gave up waiting is told nothing and gets nothing: it
        // said so, and a second try must not add the files twice.
        const bool told = ::send(fd_, "ok", 2, MSG_NOSIGNAL) == 2;
        // The notifier is off before deliver_ runs, so an event loop started inside the receiver
        // cannot bring Read back and deliver the same paths twice.
        Drop();
        if (told && deliver_) deliver_(paths);
    }

    int fd_;
    std::function<void(const std::vector<std::string>&)> deliver_;
    QSocketNotifier notifier_;
    QByteArray data_;
};

}  // namespace

// The kernel supplies the user id, so the other end cannot simply claim one. An empty result means
// it could not be read; ClaimSocket and Accept both treat that as a stranger.
std::optional<uid_t> PeerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred.uid;
}

// Either listens on the path, connects to the window already there, or says why neither is
// possible. Only Listening and Connected carry an open descriptor, which then belongs to the
// caller. Waits without a time limit while another start or a closing window holds the lock.
TSocketClaim ClaimSocket(const std::string& socketPath) {
    TSocketClaim out;
    sockaddr_un addr{};
    if (!FillAddress(socketPath, addr)) {
        out.error = "the socket path " + socketPath + " is too long";
        return out;
    }
    // The lock file is left in place. If it were removed, one start could hold the old file's lock
    // while another locks a new file of the same name.
    const std::string lockPath = socketPath + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (lock < 0) {
        out.error = "the lock " + lockPath + " cannot be opened: " + Errno(errno);
        return out;
    }
    // The check and the listen are one step: a stale socket goes to one start only.
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        out.error = "the lock " + lockPath + " cannot be taken: " + Errno(errno);
        ::close(lock);
        return out;
    }
    // Every exit from here on goes through this, because closing the descriptor releases the lock.
    // For a new window that happens after listen, so the next start in line finds a socket that
    // answers.
    const auto finish = [&](TSocketClaim::Kind kind, int fd, std::string error) {
        out.kind = kind;
        out.fd = fd;
        out.error = std::move(error);
        ::close(lock);
        return out;
    };
    // Non-blocking matters in connect, where a full queue then reports EAGAIN at once, and in
    // HandOverOn, which keeps its own deadline.
    const auto newSocket = [] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); };

    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return finish(TSocketClaim::Blocked, -1,
                          socketPath + " is in the way: it is a " + KindOf(st.st_mode) +
                              ", not the program's socket, and is left as it is");
        const int fd = newSocket();
        if (fd < 0) return finish(TSocketClaim::Failed, -1, "no socket: " + Errno(errno));
        int rc;
        do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            const std::optional<uid_t> peer = PeerUid(fd);
            if (!peer || *peer != ::geteuid()) {
                ::close(fd);
                return finish(TSocketClaim::NotOurs, -1,
                              "the socket " + socketPath + " is answered by " +
                                  (peer ? "user " + std::to_string(*peer) : std::string("an unknown user")) +
                                  ", not by us; nothing was sent to it");
            }
            return finish(TSocketClaim::Connected, fd, {});
        }
        // Saved before close, which may change errno.
        const int e = errno;
        ::close(fd);
        // EAGAIN means a listener exists but its queue is full, so the socket must stay. Only
        // ECONNREFUSED, where the file has no listener behind it, leads on to the removal below.
        if (e == EAGAIN) return finish(TSocketClaim::Busy, -1, {});
        if (e != ECONNREFUSED) return finish(TSocketClaim::Failed, -1, "the socket " + socketPath + ": " + Errno(e));
        // Nobody listens: what a crashed run left.
        if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
            return finish(TSocketClaim::Failed, -1,
                          "the socket " + socketPath + " left by an earlier run cannot be removed: " + Errno(errno));
    } else if (errno != ENOENT) {
        return finish(TSocketClaim::Failed, -1, socketPath + ": " + Errno(errno));
    }

    const int fd = newSocket();
    if (fd < 0) return finish(TSocketClaim::Failed, -1, "no socket: " + Errno(errno));
    // bind creates the socket file and fails if the name exists, so the stale one had to go first.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return finish(TSocketClaim::Failed, -1, "cannot listen on " + socketPath + ": " + Errno(e));
    }
    if (::listen(fd, SOMAXCONN) != 0 || ::lstat(socketPath.c_str(), &st) != 0) {
        const int e = errno;
        ::unlink(socketPath.c_str());
        ::close(fd);
        return finish(TSocketClaim::Failed, -1, "cannot listen on " + socketPath + ": " + Errno(e));
    }
    // Device and inode identify the very file made here; StopListening compares them before it
    // removes anything.
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    return finish(TSocketClaim::Listening, fd, {});
}

// One deadline covers both sending and waiting for the answer. Gone means the connection ended or
// the answer was wrong, and Begin tries again; NoAnswer means the time ran out, and Begin gives
// up. The descriptor stays the caller's to close.
HandOverResult HandOverOn(int fd, const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string message = Message(paths);
    std::size_t sent = 0;
    while (sent < message.size()) {
        // May take only part of the message, so `sent` moves on by what was accepted. Without
        // MSG_NOSIGNAL, a window that closes meanwhile would end this process with SIGPIPE.
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return HandOverResult::NoAnswer;
        } else {
            return HandOverResult::Gone;
        }
    }
    char answer[2];
    std::size_t got = 0;
    while (got < sizeof answer) {
        // A result of 0 means the window closed without answering, which falls through to Gone.
        const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLIN, deadline)) return HandOverResult::NoAnswer;
        } else {
            return HandOverResult::Gone;
        }
    }
    return std::memcmp(answer, "ok", 2) == 0 ? HandOverResult::Taken : HandOverResult::Gone;
}

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() { StopListening(); }

std::string TSingleInstance::SocketPath(std::string* error) {
    const QString settings = QDir::cleanPath(QFileInfo(Qs(Registry::HiveFile(HKEY_CURRENT_USER))).absolutePath());
    const std::string name =
        "vantle-audio-converter-" +
        QCryptographicHash::hash(settings.toUtf8(), QCryptographicHash::Sha1).toHex().left(16).toStdString();
    // Room for the name in a socket address.
    const auto fits = [&name](const std::string& dir) {
        return dir.size() + 1 + name.size() < sizeof(sockaddr_un{}.sun_path);
    };
    std::string why;
    if (const std::string run = XdgFolder(XdgKind::Runtime);
        !run.empty() && fits(run) && FolderOfOurs(run, TFolderUse::Private, &why))
        return run + "/" + name;

    // A folder of our own instead, in our cache folder, where no one else can
    // take its name first. Only a cache folder too long for a socket address
    // falls back to the shared temp folder, where another user could.
    const std::string parent = XdgFolder(XdgKind::Cache) + "/vantle-audio-converter";
    std::string dir = parent + "/sockets";
    if (!fits(dir)) {
        std::string base = "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
        dir = base + "/vantle-audio-converter-" + std::to_string(::geteuid());
        if (!fits(dir)) dir = "/tmp/vantle-audio-converter-" + std::to_string(::geteuid());
    } else {
        ForceDirectories(FolderPart(parent));
        ::mkdir(parent.c_str(), 0700);  // there already, it is judged as it is
        if (!FolderOfOurs(parent, TFolderUse::OursOnly, &why)) {
            if (error) *error = "the folder for the program's socket cannot be used: " + why;
            return {};
        }
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
        if (error) *error = "the folder for the program's socket cannot be made: " + dir + ": " + Errno(errno);
        return {};
    }
    if (!FolderOfOurs(dir, TFolderUse::Private, &why)) {
        if (error) *error = "the folder for the program's socket cannot be used: " + why;
        return {};
    }
    return dir + "/" + name;
}

std::vector<std::string> TSingleInstance::ArgumentPaths(const QStringList& arguments) {
    std::vector<std::string> out;
    for (const QString& a : arguments) {
        if (a.isEmpty()) continue;
        const QString local = a.startsWith(QLatin1String("file:")) ? QUrl(a).toLocalFile() : a;
        if (local.isEmpty()) continue;
        out.push_back(Ss(QDir::cleanPath(QFileInfo(local).absoluteFilePath())));
    }
    return out;
}

// `paths` are only sent, never kept: on Listening they remain for the caller to add. `message` may
// be null and is written only for Refused and NoAnswer.
TSingleInstance::Start TSingleInstance::Begin(const std::vector<std::string>& paths, std::string* message) {
    std::string error;
    path_ = SocketPath(&error);
    const auto say = [message](Start start, std::string text) {
        if (message) *message = std::move(text);
        return start;
    };
    if (path_.empty()) return say(Start::Refused, error);
    const std::string noAnswer = "the running window did not answer; the files were not added to it, and no second "
                                 "window was opened on the same settings (socket " + path_ + ")";
    // A window that closes while we hand over resets the connection: then
    // the next look finds its socket gone and this start becomes the window.
    for (int attempt = 0; attempt < 3; ++attempt) {
        TSocketClaim claim = ClaimSocket(path_);
        switch (claim.kind) {
        case TSocketClaim::Listening:
            Serve(claim);
            return Start::Listening;
        case TSocketClaim::Connected: {
            const HandOverResult r = HandOverOn(claim.fd, paths, kAnswerWait);
            ::close(claim.fd);
            if (r == HandOverResult::Taken) return Start::HandedOver;
            if (r == HandOverResult::NoAnswer) return say(Start::NoAnswer, noAnswer);
            // Goes on with the for loop, not the switch. After a third lost connection the start
            // ends as NoAnswer.
            continue;
        }
        case TSocketClaim::Busy:
            return say(Start::NoAnswer, noAnswer);
        case TSocketClaim::NotOurs:
        case TSocketClaim::Blocked:
        case TSocketClaim::Failed:
            return say(Start::Refused, claim.error);
        }
    }
    return say(Start::NoAnswer, noAnswer);
}

// Takes over the claim's descriptor; StopListening closes it.
void TSingleInstance::Serve(const TSocketClaim& claim) {
    listenFd_ = claim.fd;
    dev_ = claim.dev;
    ino_ = claim.ino;
    notifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
}

// Empties the whole queue on each activation. The listening socket is non-blocking, so an empty
// queue ends the loop with an error and does not hang the window.
void TSingleInstance::Accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Another user's paths are not ours to add: dropped unread.
        if (const std::optional<uid_t> peer = PeerUid(fd); !peer || *peer != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // As a child of this object, the Connection cannot outlive the `this` its callback uses,
        // and it deletes itself when done.
        new Connection(fd, this, [this](const std::vector<std::string>& paths) {
            if (OnPaths)
                OnPaths(paths);
            else
                waiting_.insert(waiting_.end(), paths.begin(), paths.end());
        });
    }
}

void TSingleInstance::StopListening() {
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (listenFd_ < 0) return;
    // The notifier goes before its descriptor is closed, so it never watches a number the system
    // may already have given to something else.
    delete notifier_;
    notifier_ = nullptr;
    // Under the lock, and only the socket we made: a start that already took
    // over a socket we left keeps its own.
    const int lock = ::open((path_ + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    // The file is opened without O_CREAT, so a missing lock does not hold up the shutdown; the
    // removal then goes ahead without it.
    if (lock >= 0)
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
    // Released last, so a start waiting in ClaimSocket looks only once the socket file and its
    // listener are gone, and can then become the window itself.
    if (lock >= 0) ::close(lock);
}

}  // namespace vac
