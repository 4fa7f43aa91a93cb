#pragma once
// One window per user and settings folder. The first start listens on a
// socket in the user's private runtime folder; a later start hands it its
// files and folders (as absolute paths) and ends as soon as they arrived;
// the window adds them afterwards and comes to the front. Keyed on the
// settings folder too, so runs with settings of their own (tests, a second
// profile) do not meet. Only our own user is talked to, on both sides.
#include <sys/types.h>

#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace vac {

// What a start found at the socket path, decided under a lock on the file
// beside it (`<socket>.lock`), so that of several starts exactly one listens.
struct TSocketClaim {
    enum Kind {
        Listening,  // fd listens: this start is the window
        Connected,  // fd is connected to the window of our user
        Busy,       // a window listens but takes no connection now
        NotOurs,    // the listener is another user's: nothing is sent to it
        Blocked,    // something that is no socket has the path; it is left alone
        Failed,     // the socket or its lock cannot be used
    };
    Kind kind = Failed;
    int fd = -1;
    std::string error;  // why, for NotOurs, Blocked and Failed
    dev_t dev = 0;      // the socket file made, for Listening
    ino_t ino = 0;
};

// Listens at `socketPath`, or connects to the window that listens there; a
// socket nobody answers on is what a crashed run left and is replaced.
TSocketClaim ClaimSocket(const std::string& socketPath);

enum class HandOverResult {
    Taken,     // the window answered: it has the paths
    NoAnswer,  // no answer before the time was up
    Gone,      // the window closed the connection without an answer
};
// Sends `paths` on a connection ClaimSocket made and waits for the answer.
HandOverResult HandOverOn(int fd, const std::vector<std::string>& paths, std::chrono::milliseconds wait);

// The user at the other end of a local socket (as it was when it connected or listened).
std::optional<uid_t> PeerUid(int fd);

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        Listening,   // this start opens the window
        HandedOver,  // the window open already took the paths: end with 0
        NoAnswer,    // a window is open but did not take them: say so, open none
        Refused,     // the socket cannot be used safely: say so, open none
    };

    explicit TSingleInstance(QObject* parent = nullptr);
    // Stops listening and removes the socket, if it is still ours.
    ~TSingleInstance() override;

    // The socket for this user and settings folder, in $XDG_RUNTIME_DIR when
    // that is a folder of ours with mode 0700, else in a folder of our own
    // made for it (mode 0700) in our cache folder, <cache>/vantle-audio-converter/
    // sockets, whose folder no one else may write; only when that path is too
    // long for a socket address, <TMPDIR or /tmp>/vantle-audio-converter-<uid>.
    // Empty, with the reason, when no folder of ours can be had.
    static std::string SocketPath(std::string* error = nullptr);
    // The program's arguments as paths: absolute against the current folder,
    // file URLs as their files.
    static std::vector<std::string> ArgumentPaths(const QStringList& arguments);

    // Listens for later starts, or hands `paths` to the window open already.
    // `message` says why for NoAnswer and Refused.
    Start Begin(const std::vector<std::string>& paths, std::string* message = nullptr);
    bool Listening() const { return listenFd_ >= 0; }
    // Paths handed over, after the handing start has its answer.
    std::function<void(const std::vector<std::string>&)> OnPaths;
    // Paths handed over while OnPaths was not set (a message box before the
    // window runs the loop too), in the order they came.
    std::vector<std::string> TakeWaiting() { return std::exchange(waiting_, {}); }

private:
    void Serve(const TSocketClaim& claim);
    void Accept();
    void StopListening();

    std::string path_;
    int listenFd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<std::string> waiting_;
};

}  // namespace vac
