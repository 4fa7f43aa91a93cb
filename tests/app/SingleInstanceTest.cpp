// One window per user: the socket only our user reaches, what a later start
// does when the window is there, busy, gone or someone else's, the hand-over
// answered before its files are added, and signals before any window.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <latch>
#include <optional>
#include <thread>

#include "AppTestUtil.h"
#include "UiTestUtil.h"
#include "app/SingleInstance.h"
#include "app/SummaryWindow.h"
#include "common/Process.h"
#include "platform/Registry.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ShellTest;
using Start = TSingleInstance::Start;

const std::string kProgram = std::string(VAC_TEST_BIN_DIR) + "/vantle-audio-converter";

struct Account {
    uid_t uid;
    gid_t gid;
};

// User nobody, for tests that run as root; none otherwise.
std::optional<Account> Nobody() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0) return std::nullopt;
    return Account{pw->pw_uid, pw->pw_gid};
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// A socket file nobody listens on: what a crashed run leaves.
void MakeStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = Address(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

// What a later start sends: "VAC1", the length, the paths.
std::string HandOverBytes(const std::vector<std::string>& paths) {
    std::string body;
    for (const std::string& p : paths) body += p + '\0';
    std::string out = "VAC1";
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((body.size() >> shift) & 0xFF);
    return out + body;
}

// A process of another user that listens at a path and counts the bytes it
// is sent until Finish. The child only makes system calls.
class ForeignListener {
public:
    // `bindAsRoot`: the socket file is made before the user changes (in a
    // folder only root enters); it listens as `user` all the same.
    ForeignListener(const std::string& path, Account user, bool bindAsRoot) {
        int ready[2], stop[2], result[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(result, O_CLOEXEC), 0);
        const sockaddr_un addr = Address(path);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            ::close(result[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (bindAsRoot && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
            if (!bindAsRoot && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
            if (::listen(fd, 16) != 0) ::_exit(5);
            if (::write(ready[1], "r", 1) != 1) ::_exit(6);
            long bytes = 0;
            int conns[64];
            int nconns = 0;
            for (;;) {
                pollfd p[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
                ::poll(p, 2, 20);
                for (int c; nconns < 64 && (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
                    conns[nconns++] = c;
                for (int i = 0; i < nconns; ++i) {
                    char buf[4096];
                    for (ssize_t n; (n = ::read(conns[i], buf, sizeof buf)) > 0;) bytes += n;
                }
                if (p[1].revents) break;
            }
            if (::write(result[1], &bytes, sizeof bytes) != sizeof bytes) ::_exit(7);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        ::close(result[1]);
        stop_ = stop[1];
        result_ = result[0];
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        listening_ = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() { Finish(); }
    bool Listening() const { return listening_; }
    // The bytes it was sent; -1 when it failed.
    long Finish() {
        if (pid_ <= 0) return bytes_;
        ::close(stop_);
        long bytes = -1;
        if (::read(result_, &bytes, sizeof bytes) != sizeof bytes) bytes = -1;
        ::close(result_);
        test::WaitProcess(pid_, 10s);
        pid_ = -1;
        bytes_ = bytes;
        return bytes_;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    int result_ = -1;
    bool listening_ = false;
    long bytes_ = -1;
};

// A folder in /tmp that belongs to another user, removed at the end.
class ForeignFolder {
public:
    explicit ForeignFolder(Account user) {
        char name[] = "/tmp/vac-foreign-XXXXXX";
        path_ = ::mkdtemp(name);
        EXPECT_EQ(::chown(path_.c_str(), user.uid, user.gid), 0);
    }
    ~ForeignFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class SingleInstanceTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MarkInstalled();
        cache_.emplace("XDG_CACHE_HOME", dir.File("cache"));
    }
    std::string OwnFolder() const { return dir.File("cache/vantle-audio-converter/sockets"); }
    // `n` empty files under `folder`, named in order.
    std::vector<std::string> Files(const std::string& folder, int n) {
        fs::create_directories(dir.File(folder));
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%05d.wav", i);
            out.push_back(dir.File(folder) + name);
            test::WriteFile(out.back(), "");
        }
        return out;
    }

private:
    std::optional<test::ScopedEnv> cache_;
};

TEST_F(SingleInstanceTest, TheSocketLivesInAFolderOnlyWeEnter) {
    const std::string own = OwnFolder();
    struct Case {
        const char* what;
        std::function<std::string()> runtime;  // XDG_RUNTIME_DIR, made as the case wants it
        std::string folder;                    // where the socket must be, empty: refused
    };
    const auto folder = [this](const std::string& name, fs::perms perms) {
        fs::create_directories(dir.File(name));
        fs::permissions(dir.File(name), perms);
        return dir.File(name);
    };
    const std::vector<Case> cases = {
        {"a private runtime folder", [&] { return folder("run", fs::perms::owner_all); }, dir.File("run")},
        {"no runtime folder", [] { return std::string(); }, own},
        {"a runtime folder others may enter",
         [&] { return folder("open", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec); }, own},
        {"a link to a private folder",
         [&] {
             fs::create_directory_symlink(folder("real", fs::perms::owner_all), dir.File("link"));
             return dir.File("link");
         },
         own},
        {"a relative runtime folder", [] { return std::string("run"); }, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime());
        std::string why;
        const std::string path = TSingleInstance::SocketPath(&why);
        EXPECT_EQ(fs::path(path).parent_path().string(), c.folder) << why;
    }
    // The folder of our own was made private, whatever the umask.
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder of that name that others may use, or a file, is refused and left as it is.
    test::ScopedEnv none("XDG_RUNTIME_DIR", "");
    fs::permissions(own, fs::perms::all);
    std::string why;
    EXPECT_EQ(TSingleInstance::SocketPath(&why), "");
    EXPECT_NE(why.find(own), std::string::npos) << why;
    EXPECT_NE(why.find("0777"), std::string::npos) << why;
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::all);
    fs::remove(own);
    test::WriteFile(own, "mine");
    EXPECT_EQ(TSingleInstance::SocketPath(&why), "");
    EXPECT_EQ(test::ReadFile(own), "mine");
    if (const auto nobody = Nobody()) {
        fs::remove(own);
        fs::create_directory(own);
        fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(own.c_str(), nobody->uid, nobody->gid), 0);
        EXPECT_EQ(TSingleInstance::SocketPath(&why), "");
        EXPECT_NE(why.find("belongs to user " + std::to_string(nobody->uid)), std::string::npos) << why;
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->uid);
    }
    fs::remove_all(own);

    // What holds it may be changed by no one else either: refused and left as it is.
    const std::string parent = fs::path(own).parent_path();
    fs::permissions(parent, fs::perms::all);
    EXPECT_EQ(TSingleInstance::SocketPath(&why), "");
    EXPECT_NE(why.find(parent + " has mode 0777"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(own));
    fs::remove(parent);
    fs::create_directory_symlink(dir.File("run"), parent);
    EXPECT_EQ(TSingleInstance::SocketPath(&why), "");
    EXPECT_NE(why.find(parent + " is not a folder"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(dir.File("run/sockets")));
}

// Without a runtime folder the socket's folder is in our cache folder: one
// that another user made first in the temp folder does not keep the window
// from opening. Only a cache folder too long for a socket address falls
// back to the temp folder.
TEST_F(SingleInstanceTest, AFolderTakenInTheTempFolderDoesNotStopTheWindow) {
    test::ScopedEnv none("XDG_RUNTIME_DIR", "");
    test::ScopedEnv tmp("TMPDIR", dir.File("tmp"));
    const std::string taken = dir.File("tmp/vantle-audio-converter-" + std::to_string(::geteuid()));
    fs::create_directories(taken);
    const auto nobody = Nobody();
    // Another user's, or (without root to make one) one open to everyone.
    if (nobody)
        ASSERT_EQ(::chown(taken.c_str(), nobody->uid, nobody->gid), 0);
    fs::permissions(taken, nobody ? fs::perms::owner_all : fs::perms::all, fs::perm_options::replace);
    {
        TSingleInstance instance;
        std::string why;
        ASSERT_EQ(instance.Begin({dir.File("a.wav")}, &why), Start::Listening) << why;
        EXPECT_EQ(fs::path(TSingleInstance::SocketPath()).parent_path(), OwnFolder());
        EXPECT_TRUE(fs::is_socket(TSingleInstance::SocketPath()));
        EXPECT_TRUE(fs::is_empty(taken));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody ? nobody->uid : ::geteuid());

    fs::remove_all(taken);
    test::ScopedEnv longCache("XDG_CACHE_HOME", dir.File(std::string(80, 'c')));
    std::string why;
    EXPECT_EQ(fs::path(TSingleInstance::SocketPath(&why)).parent_path(), taken) << why;
}

// A folder or a file where the socket belongs is someone's: it stays, and no
// window opens (which would be a second one for all we know).
TEST_F(SingleInstanceTest, SomethingInTheWayIsLeftAloneAndOpensNoWindow) {
    const std::string path = TSingleInstance::SocketPath();
    ASSERT_FALSE(path.empty());
    for (const bool isFolder : {true, false}) {
        SCOPED_TRACE(isFolder ? "a folder" : "a file");
        if (isFolder) {
            fs::create_directory(path);
            test::WriteFile(path + "/keep", "kept");
        } else {
            test::WriteFile(path, "kept");
        }
        {
            TSingleInstance instance;
            std::string why;
            EXPECT_EQ(instance.Begin({dir.File("a.wav")}, &why), Start::Refused);
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_NE(why.find(isFolder ? "a folder" : "a file"), std::string::npos) << why;
        }
        const pid_t program = test::StartProcess({kProgram, dir.File("a.wav")});
        EXPECT_EQ(test::WaitProcess(program, 30s), std::optional<int>(1));
        EXPECT_EQ(test::ReadFile(isFolder ? path + "/keep" : path), "kept");
        fs::remove_all(path);
    }
}

// Several starts at once find what a crashed run left: exactly one of them
// listens, the others reach it.
TEST_F(SingleInstanceTest, AStaleSocketIsTakenOverByExactlyOneStart) {
    const std::string path = dir.File("s");
    constexpr int kStarts = 4;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        MakeStaleSocket(path);
        std::vector<TSocketClaim> claims(kStarts);
        std::latch go(kStarts);
        std::vector<std::thread> starts;
        for (int i = 0; i < kStarts; ++i)
            starts.emplace_back([&, i] {
                go.arrive_and_wait();
                claims[i] = ClaimSocket(path);
            });
        for (std::thread& t : starts) t.join();
        int listening = 0, connected = 0;
        for (const TSocketClaim& c : claims) {
            listening += c.kind == TSocketClaim::Listening;
            connected += c.kind == TSocketClaim::Connected;
            EXPECT_TRUE(c.kind == TSocketClaim::Listening || c.kind == TSocketClaim::Connected) << c.error;
        }
        EXPECT_EQ(listening, 1);
        EXPECT_EQ(connected, kStarts - 1);
        for (const TSocketClaim& c : claims) ::close(c.fd);
        fs::remove(path);
    }
}

// The window answers as soon as it has the paths, and adds them afterwards,
// in order, a slice at a time; the many that are not there go to the summary.
TEST_F(SingleInstanceTest, AHandOverIsAnsweredBeforeItsFilesAreAdded) {
    constexpr int kFiles = 6000;
    constexpr int kMissing = 40;
    std::vector<std::string> paths = Files("many", kFiles);
    for (int i = 0; i < kMissing; ++i) paths.push_back(dir.File("gone/" + std::to_string(i) + ".wav"));
    DialogScript script;
    std::vector<TSummaryLine> notAdded;
    int summaryHeight = 0, screenHeight = 0;
    script.OnModalForm = [&](TForm& form) {
        auto* s = dynamic_cast<TFormBatchSummary*>(&form);
        ASSERT_NE(s, nullptr);
        notAdded = s->Summary().failures;
        summaryHeight = s->frameGeometry().height();
        screenHeight = s->screen()->availableGeometry().height();
    };
    TFormVantShell w;
    w.show();
    TSingleInstance instance;
    ASSERT_EQ(instance.Begin({}), Start::Listening);
    instance.OnPaths = [&w](const std::vector<std::string>& p) { w.AddFromOutside(p); };

    std::atomic<bool> answered = false;
    HandOverResult result = HandOverResult::Gone;
    std::thread later([&] {
        const TSocketClaim claim = ClaimSocket(TSingleInstance::SocketPath());
        if (claim.kind == TSocketClaim::Connected) result = HandOverOn(claim.fd, paths, 20s);
        ::close(claim.fd);
        answered = true;
    });
    // The adding shows its progress from its first slice on, which may come
    // before the answer is seen here.
    bool progressShown = false;
    const bool done = ProcessMessagesUntil(
        [&] {
            progressShown = progressShown || w.pnlAdding->isVisible();
            return answered.load();
        },
        30s);
    later.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(result, HandOverResult::Taken);
    EXPECT_LT(w.lbOriginals->Count(), kFiles);
    EXPECT_TRUE(w.AddingFromOutside());

    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            progressShown = progressShown || w.pnlAdding->isVisible();
            return !w.AddingFromOutside();
        },
        120s));
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(w.pnlAdding->isVisible());
    EXPECT_EQ(Lines(*w.lbOriginals), std::vector<std::string>(paths.begin(), paths.begin() + kFiles));
    EXPECT_TRUE(script.messages.empty()) << ::testing::PrintToString(test::MessageTexts(script));
    ASSERT_EQ(notAdded.size(), static_cast<std::size_t>(kMissing));
    EXPECT_EQ(notAdded[0].file, paths[kFiles]);
    EXPECT_EQ(notAdded[0].text, "not found");
    EXPECT_LE(summaryHeight, screenHeight);
}

// A few files that are not there are named in a message, as before; a
// folder handed over adds its audio files, sorted, in its place.
TEST_F(SingleInstanceTest, AFewMissingFilesAreNamedInAMessage) {
    Wav("album/b.wav", 10);
    Wav("album/A.wav", 10);
    Wav("album/notes.txt", 10);
    Wav("here.wav", 10);
    DialogScript script;
    TFormVantShell w;
    w.AddFromOutside({dir.File("gone1.wav"), dir.File("album"), dir.File("here.wav"), dir.File("gone2.wav")});
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !w.AddingFromOutside(); }, 20s));
    EXPECT_EQ(Lines(*w.lbOriginals),
              (std::vector<std::string>{dir.File("album/A.wav"), dir.File("album/b.wav"), dir.File("here.wav")}));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text,
              "These files were not found:\n" + dir.File("gone1.wav") + "\n" + dir.File("gone2.wav"));
    EXPECT_TRUE(script.modalForms.empty());
}

// Stop (its button, or Esc) ends a long hand-over between two slices: what
// was added stays, nothing more comes.
TEST_F(SingleInstanceTest, StopEndsALongHandOver) {
    const std::vector<std::string> paths = Files("many", 8000);
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "the button");
        DialogScript script;
        TFormVantShell w;
        w.show();
        QApplication::setActiveWindow(&w);
        w.AddFromOutside(paths);
        ASSERT_TRUE(ProcessMessagesUntil([&] { return w.pnlAdding->isVisible(); }, 20s));
        if (byKey)
            QTest::keyClick(w.lbOriginals, Qt::Key_Escape);
        else
            w.pbStopAdding->click();
        EXPECT_FALSE(w.AddingFromOutside());
        EXPECT_FALSE(w.pnlAdding->isVisible());
        const int added = w.lbOriginals->Count();
        EXPECT_GT(added, 0);
        EXPECT_LT(added, 8000);
        for (int i = 0; i < 5; ++i) ProcessMessages();
        EXPECT_EQ(w.lbOriginals->Count(), added);
        EXPECT_TRUE(script.messages.empty());
    }
}

// A signal while the program waits for a window's answer (nothing of its
// own is open yet) ends it at once with 0; a window that drops the
// connection unanswered gets no second window beside it.
TEST_F(SingleInstanceTest, BeforeItsWindowTheProgramEndsOnASignalOrSaysWhy) {
    const std::string path = TSingleInstance::SocketPath();
    // A window that takes the paths and never answers.
    const TSocketClaim mute = ClaimSocket(path);
    ASSERT_EQ(mute.kind, TSocketClaim::Listening) << mute.error;
    const std::string expected = HandOverBytes({dir.File("a.wav")});
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        const pid_t program = test::StartProcess({kProgram, "a.wav"}, dir.Path());
        int conn = -1;
        std::string got;
        const bool read = test::WaitUntil(
            [&] {
                if (conn < 0) conn = ::accept4(mute.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                char buf[4096];
                for (ssize_t n; conn >= 0 && (n = ::read(conn, buf, sizeof buf)) > 0;) got.append(buf, n);
                return got.size() >= expected.size();
            },
            30s);
        EXPECT_TRUE(read);
        EXPECT_EQ(got, expected);
        ::kill(program, sig);
        EXPECT_EQ(test::WaitProcess(program, 20s), std::optional<int>(0));
        ::close(conn);
    }
    EXPECT_FALSE(fs::exists(dir.File("config/vantle-audio-converter/VantleAudioConverter.m3u")));

    // Connections closed unanswered: said on stderr, non-zero, and no window.
    std::atomic<bool> stop = false;
    std::thread dropper([&] {
        while (!stop) {
            pollfd p{mute.fd, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1)
                if (const int c = ::accept4(mute.fd, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) ::close(c);
        }
    });
    const test::ProcessResult second = test::RunProcess({kProgram, "a.wav"}, dir.Path());
    stop = true;
    dropper.join();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("the running window did not answer"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("no second window"), std::string::npos) << second.err;
    ::close(mute.fd);
    fs::remove(path);
}

// Another user who listens where our socket would be found (a runtime
// folder that is not ours) gets nothing, and our window opens all the same.
TEST_F(SingleInstanceTest, AListenerOfAnotherUserGetsNothingAndDoesNotStopOurWindow) {
    const auto nobody = Nobody();
    if (!nobody) GTEST_SKIP() << "needs root and the user nobody";
    ForeignFolder theirs(*nobody);
    const std::string name = fs::path(TSingleInstance::SocketPath()).filename();
    ForeignListener listener(theirs.Path() + "/" + name, *nobody, false);
    ASSERT_TRUE(listener.Listening());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", theirs.Path());
    TSingleInstance instance;
    std::string why;
    ASSERT_EQ(instance.Begin({dir.File("a.wav")}, &why), Start::Listening) << why;
    EXPECT_EQ(fs::path(TSingleInstance::SocketPath()).parent_path(), OwnFolder());
    EXPECT_EQ(listener.Finish(), 0);
}

// A listener of another user at our socket itself (only root could put it
// there) is told nothing, and its socket is not taken from it.
TEST_F(SingleInstanceTest, ALaterStartGivesNothingToAListenerOfAnotherUser) {
    const auto nobody = Nobody();
    if (!nobody) GTEST_SKIP() << "needs root and the user nobody";
    const std::string path = TSingleInstance::SocketPath();
    ForeignListener listener(path, *nobody, true);
    ASSERT_TRUE(listener.Listening());
    TSingleInstance instance;
    std::string why;
    EXPECT_EQ(instance.Begin({dir.File("a.wav")}, &why), Start::Refused);
    EXPECT_NE(why.find("user " + std::to_string(nobody->uid)), std::string::npos) << why;
    EXPECT_EQ(listener.Finish(), 0);
    EXPECT_TRUE(fs::is_socket(path));
    fs::remove(path);
}

// The window drops a connection of another user unread: its paths are not added.
TEST_F(SingleInstanceTest, TheWindowDropsAConnectionOfAnotherUserUnread) {
    const auto nobody = Nobody();
    if (!nobody) GTEST_SKIP() << "needs root and the user nobody";
    TSingleInstance instance;
    ASSERT_EQ(instance.Begin({}), Start::Listening);
    bool handed = false;
    instance.OnPaths = [&handed](const std::vector<std::string>&) { handed = true; };
    const std::string message = HandOverBytes({dir.File("theirs.wav")});
    const sockaddr_un addr = Address(TSingleInstance::SocketPath());
    const pid_t child = ::fork();
    if (child == 0) {
        // Connected as nobody (the effective user is what the socket reports);
        // the file system user stays root to reach our private folder.
        if (::seteuid(nobody->uid) != 0) ::_exit(10);
        ::setfsuid(0);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
        // The window may drop the connection before the paths are sent: that is the drop too.
        if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0)
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 12);
        char answer[2];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) ::_exit(13);
        ::_exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);  // an answer would be wrong
    }
    ASSERT_TRUE(ProcessMessagesUntil([&] { return test::Gone(child); }, 30s));
    EXPECT_EQ(test::WaitProcess(child, 5s), std::optional<int>(0));
    for (int i = 0; i < 5; ++i) ProcessMessages();
    EXPECT_FALSE(handed);
}

}  // namespace
}  // namespace vac
