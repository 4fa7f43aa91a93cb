/*
 * Runs the file helpers against a real file system, mostly inside a temporary folder that each
 * test makes for itself. The replace tests look at the returned errno value, the content and mode
 * of the file, and the list of names in its folder, so a temp file left behind shows up as an
 * extra name. Umask and environment are shared by the whole process: the tests put the umask back
 * by hand and set variables through scoped objects. The file size limit cannot be undone so easily
 * and is set in a forked child.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/TestUtil.h"

namespace vac {
namespace {

TEST(FileSystemTest, FoldersAndFiles) {
    test::TempDir dir;
    const std::string deep = dir.File("a/b/c");
    EXPECT_FALSE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_FALSE(FileExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));  // already there

    const std::string file = dir.File("a/song.wav");
    test::WriteFile(file, "x");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    // The path runs through a regular file, so no folder can be made below it, and the call must
    // say so instead of replacing the file.
    EXPECT_FALSE(ForceDirectories(file + "/sub"));  // a file is in the way
    EXPECT_FALSE(DeleteFile(deep));                  // folders are not deleted
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFile(file));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST(FileSystemTest, FreeSpaceOfAFileNotYetWritten) {
    test::TempDir dir;
    // Neither the file nor the folders "not" and "yet" exist, so the figure has to come from a
    // folder further up that does.
    EXPECT_GT(DiskFree(dir.File("not/yet/there.mp3")), 0);
    EXPECT_GT(DiskFree(dir.Path()), 0);
}

// The packed value holds the year since 1980 from bit 25, the month from bit 21, the day from bit
// 16, the hour from bit 11, the minute from bit 5 and half the seconds below. For 2021 the year
// field is 41, and 31 seconds become 31 / 2 = 15.
TEST(FileSystemTest, FileAgeIsADosPackedLocalTime) {
    test::TempDir dir;
    const std::string file = dir.File("dated");
    test::WriteFile(file, "x");
    std::tm tm{};
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 6;  // July
    tm.tm_mday = 14;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    // With -1 mktime works out itself whether daylight saving applies, so 13:45 stays 13:45 local
    // time in whatever zone the test runs.
    tm.tm_isdst = -1;
    const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    // As an unsigned value the right shifts bring in zeros. From 2044 on the year field is 64 or
    // more, which sets the top bit and would make a signed value negative.
    const auto age = static_cast<std::uint32_t>(FileAge(file));
    EXPECT_EQ(age >> 25, 2021u - 1980u);
    EXPECT_EQ((age >> 21) & 0xF, 7u);
    EXPECT_EQ((age >> 16) & 0x1F, 14u);
    EXPECT_EQ((age >> 11) & 0x1F, 13u);
    EXPECT_EQ((age >> 5) & 0x3F, 45u);
    EXPECT_EQ(age & 0x1F, 15u);  // two-second steps
    // -1 is the answer both for a missing name and for a folder; a caller cannot tell the two
    // apart by it.
    EXPECT_EQ(FileAge(dir.File("missing")), -1);
    EXPECT_EQ(FileAge(dir.Path()), -1);
}

TEST(FileSystemTest, VolumeLabelNeverFails) {
    test::TempDir dir;
    (void)VolumeLabel(dir.Path());
    EXPECT_EQ(VolumeLabel(dir.File("missing")), "");
}

TEST(FileSystemTest, SystemFolderFollowsTheEnvironmentWhenItExists) {
    test::TempDir dir;
    const std::string fallback = ProgramRoot() + "/lib/vantle-audio-converter";
    {
        test::ScopedEnv env("VAC_SYSTEM_DIR", dir.Path());
        EXPECT_EQ(SystemFolder(), dir.Path());
    }
    {
        test::ScopedEnv env("VAC_SYSTEM_DIR", dir.File("missing"));
        EXPECT_EQ(SystemFolder(), fallback);
    }
    {
        test::ScopedEnv env("VAC_SYSTEM_DIR", "");
        EXPECT_EQ(SystemFolder(), fallback);
    }
}

// Directory order is unspecified, so the names go into a set that compares equal in any order.
// Names with a leading dot are listed too, which is how a hidden temp file is noticed.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// Keeps the set-id and sticky bits along with the permissions, so a test can see that they are
// gone. A failed stat gives 0, which matches none of the modes expected here. Links are followed.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFileTest, ModesAndLinks) {
    test::TempDir dir;
    // A fixed umask makes the expected modes independent of the shell that starts the tests.
    const mode_t oldMask = ::umask(022);
    // A new file gets the mode asked for, less the umask; an old one keeps its own.
    const std::string fresh = dir.File("fresh.reg");
    EXPECT_EQ(ReplaceFileContents(fresh, "one", 0600), 0);
    EXPECT_EQ(ModeOf(fresh), 0600u);
    const std::string shared = dir.File("shared.m3u");
    test::WriteFile(shared, "old");
    ::chmod(shared.c_str(), 0666);
    EXPECT_EQ(ReplaceFileContents(shared, "new"), 0);
    EXPECT_EQ(test::ReadFile(shared), "new");
    // 0666 less the umask would be 0644, so this value shows that the old mode was set again
    // explicitly and not just asked for when creating the file.
    EXPECT_EQ(ModeOf(shared), 0666u);
    ::umask(oldMask);

    // A link (relative, through another link) stays; its target is replaced.
    std::filesystem::create_directories(dir.File("real"));
    const std::string target = dir.File("real/list.m3u");
    test::WriteFile(target, "old");
    // A relative link is resolved from the folder that holds it, not from the working folder:
    // link2 leads to link1, and that to real/list.m3u beside it.
    std::filesystem::create_symlink("real/list.m3u", dir.File("link1"));
    std::filesystem::create_symlink(dir.File("link1"), dir.File("link2"));
    EXPECT_EQ(FollowLinks(dir.File("link2")), dir.File("real/list.m3u"));
    EXPECT_EQ(ReplaceFileContents(dir.File("link2"), "through links"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link1")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link2")));
    EXPECT_EQ(test::ReadFile(target), "through links");
    // A link to a file not there yet makes that file.
    std::filesystem::create_symlink("real/later.m3u", dir.File("dangling"));
    EXPECT_EQ(ReplaceFileContents(dir.File("dangling"), "made"), 0);
    EXPECT_EQ(test::ReadFile(dir.File("real/later.m3u")), "made");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling")));
    // The listing is of the folder the links lead to, so it would also show a temp file left
    // beside the real targets.
    EXPECT_EQ(Names(dir.File("real")), (std::set<std::string>{"list.m3u", "later.m3u"}));
}

// In an output folder whoever may write there can put a link at the name:
// the link gives way to the new file and its target is never written, the
// link ours or another user's (as root: user nobody's).
TEST(ReplaceFileTest, AnOutputFileReplacesALinkNotItsTarget) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    const std::string victim = dir.File("bashrc");
    const std::string file = dir.File("out/playlist.m3u");
    // No value stands for a link made by the test's own user. The second owner is added only for
    // root, since giving a link away needs that right.
    std::vector<std::optional<uid_t>> owners = {std::nullopt};
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody) owners.push_back(nobody->pw_uid);
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner ? "a link of user nobody" : "a link of ours");
        // The existing target would show a write through the link; the missing one would show a
        // file created through it.
        for (const std::string& to : {victim, dir.File("not-there")}) {
            test::WriteFile(victim, "keep");
            ::chmod(victim.c_str(), 0644);
            std::filesystem::create_symlink(to, file);
            // lchown changes the link itself, where chown would follow it to the victim. Whenever
            // owner holds a value, nobody is not null.
            if (owner) ASSERT_EQ(::lchown(file.c_str(), *owner, nobody->pw_gid), 0);
            EXPECT_EQ(ReplaceOutputFile(file, "a.mp3\r\n"), 0);
            EXPECT_EQ(test::ReadFile(victim), "keep");
            EXPECT_EQ(ModeOf(victim), 0644u);
            EXPECT_FALSE(std::filesystem::exists(dir.File("not-there")));
            struct stat st {};
            // lstat does not follow links, so a link still in place would be reported as one and
            // fail the check for a regular file.
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(test::ReadFile(file), "a.mp3\r\n");
            EXPECT_EQ(Names(dir.File("out")), std::set<std::string>{"playlist.m3u"});
            // Clears the name for the next round, because create_symlink fails when it is already
            // taken.
            std::filesystem::remove(file);
        }
    }
    const mode_t oldMask = ::umask(022);
    // A file of ours keeps its mode, set-id bits aside; another user's passes on nothing.
    test::WriteFile(file, "old");
    ::chmod(file.c_str(), 04664);
    EXPECT_EQ(ReplaceOutputFile(file, "new"), 0);
    EXPECT_EQ(test::ReadFile(file), "new");
    // From 04664 only the set-user-ID bit goes. The group's write bit stays although the umask of
    // 022 would take it away.
    EXPECT_EQ(ModeOf(file), 0664u);
    if (nobody) {
        ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ::chmod(file.c_str(), 0666);
        EXPECT_EQ(ReplaceOutputFile(file, "ours"), 0);
        // The other user's 0666 is not carried over; the new file gets 0666 less 022, which is
        // 0644.
        EXPECT_EQ(ModeOf(file), 0644u);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    ::umask(oldMask);
    EXPECT_EQ(ReplaceOutputFile(dir.File("out"), "x"), EISDIR);
    EXPECT_EQ(ReplaceOutputFile(dir.File("missing/x.m3u"), "x"), ENOENT);
    EXPECT_EQ(Names(dir.File("out")), std::set<std::string>{"playlist.m3u"});
}

TEST(ReplaceFileTest, AFailureLeavesTheOldFileAndNoTempFile) {
    test::TempDir dir;
    const std::string file = dir.File("keep.m3u");
    test::WriteFile(file, "old");
    EXPECT_EQ(ReplaceFileContents(dir.File("missing/x.m3u"), "x"), ENOENT);
    EXPECT_EQ(ReplaceFileContents(dir.Path(), "x"), EISDIR);
    test::WriteFile(dir.File("plain"), "");
    EXPECT_EQ(ReplaceFileContents(dir.File("plain/x.m3u"), "x"), ENOTDIR);
    // A write that stops half way (the file size limit) leaves the old file whole.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Ignoring SIGXFSZ makes the write return EFBIG instead of killing the child. The child leaves
    // through _exit, so it runs no destructors and the folder stays for the parent to check.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes can be written, so replacing with 5000 fails part of the way. Exit code 100
        // means the limit could not be set, 101 that the result was not EFBIG.
        const rlimit limit{100, 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        ::_exit(ReplaceFileContents(file, std::string(5000, 'x')) == EFBIG ? 0 : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadFile(file), "old");
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"keep.m3u", "plain"}));
    // The first argument is a bare name, the second the path of the final file. Both leftover
    // forms carry that file's name; a .bad file, as MoveAside makes, must not count as a leftover.
    EXPECT_TRUE(IsReplaceTempOf(".keep.m3u.k3j4h5g6.tmp", file));
    EXPECT_TRUE(IsReplaceTempOf("keep.m3u.tmp.12.3", file));  // an older version's leftover
    EXPECT_FALSE(IsReplaceTempOf("keep.m3u.bad", file));
}

TEST(ReplaceFileTest, CommitPutsAFinishedFileInPlace) {
    test::TempDir dir;
    const std::string target = dir.File("song.mp3");
    test::WriteFile(target, "older");
    test::WriteFile(dir.File(".song.x.mp3"), "newer");
    EXPECT_EQ(CommitFile(dir.File(".song.x.mp3"), target), 0);
    EXPECT_EQ(test::ReadFile(target), "newer");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"song.mp3"});
    // With the source missing the call must fail before it touches the target, which still reads
    // "newer" below.
    EXPECT_EQ(CommitFile(dir.File(".gone.mp3"), target), ENOENT);
    EXPECT_EQ(test::ReadFile(target), "newer");
}

TEST(ReplaceFileTest, MoveAsideTakesAFreeNameAndKeepsWhatIsThere) {
    test::TempDir dir;
    const std::string file = dir.File("user.reg");
    // Each move frees the name for the next write. The first file becomes .bad, the second .bad.1
    // and the third .bad.2, so an earlier copy is never overwritten.
    for (const char* text : {"first", "second", "third"}) {
        test::WriteFile(file, text);
        EXPECT_EQ(MoveAside(file, ".bad"), 0);
    }
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"user.reg.bad", "user.reg.bad.1", "user.reg.bad.2"}));
    EXPECT_EQ(test::ReadFile(dir.File("user.reg.bad")), "first");
    EXPECT_EQ(test::ReadFile(dir.File("user.reg.bad.2")), "third");
    EXPECT_EQ(MoveAside(file, ".bad"), ENOENT);
    EXPECT_EQ(Names(dir.Path()).size(), 3u);
}

TEST(FileSystemTest, FileNamePartIsTheTextAfterTheLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music/a.b/song.wav", "song.wav"}, {"song.wav", "song.wav"}, {"no-separator", "no-separator"},
        {"/music/", ""}, {"/", ""}, {"", ""}, {"a\\b", "a\\b"},
    };
    // Only the slash separates: "a\b" comes back whole, and a path that ends in a slash has an
    // empty name part.
    for (const auto& [path, name] : cases) EXPECT_EQ(FileNamePart(path), name) << path;
}

// One resolution for every per-user folder: settings, command file, socket.
TEST(FileSystemTest, XdgFolderTakesAnAbsoluteVariableElseTheHomeDefault) {
    test::TempDir dir;
    test::ScopedEnv home("HOME", dir.Path());
    struct Case {
        XdgKind kind;
        const char *variable, *fallback;
    };
    const Case cases[] = {
        {XdgKind::Config, "XDG_CONFIG_HOME", "/.config"},
        {XdgKind::Cache, "XDG_CACHE_HOME", "/.cache"},
        {XdgKind::Runtime, "XDG_RUNTIME_DIR", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // The runtime folder has no default under HOME, so its expected fallback is an empty
        // string.
        const std::string fallback = c.fallback ? dir.Path() + c.fallback : std::string();
        test::ScopedEnv variable(c.variable, "/run/elsewhere");
        EXPECT_EQ(XdgFolder(c.kind), "/run/elsewhere");
        // Only an absolute path counts. "~/x" is among the ignored values because expanding the
        // tilde is the shell's work, not done for a variable's value.
        for (const char* ignored : {"relative/folder", "./here", "~/x", ""}) {
            ::setenv(c.variable, ignored, 1);
            EXPECT_EQ(XdgFolder(c.kind), fallback) << ignored;
        }
        ::unsetenv(c.variable);
        EXPECT_EQ(XdgFolder(c.kind), fallback);
    }
    // Without HOME the password entry's home is the base.
    test::ScopedEnv noHome("HOME", "");
    // The relative value is ignored, which forces the default and so brings the base folder into
    // play.
    test::ScopedEnv noCache("XDG_CACHE_HOME", "relative");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(XdgFolder(XdgKind::Cache), std::string(pw->pw_dir) + "/.cache");
}

TEST(FileSystemTest, ProgramRootIsAboveTheExecutablesFolder) {
    // Test executables live in <build>/bin like installed ones in <prefix>/bin.
    EXPECT_EQ(ProgramRoot() + "/bin", std::string(VAC_TEST_BIN_DIR));
}

// A temp file beside a name as long as the folder takes: its name is cut (at a
// character, never inside one) so that it fits where the final name fits.
TEST(FileSystemTest, TempNamesFitWhereTheirFinalNameFits) {
    test::TempDir dir;
    // The loop below ends at 83 characters of 3 bytes, 249 bytes, and the extension makes 253. A
    // leading dot and a 14-byte tail would make 268, over the limit of 255, so at least 13 bytes
    // of the name have to go.
    std::string longName;
    while (longName.size() + 3 + 4 <= 255) longName += "\xe6\x97\xa5";
    longName += ".mp3";
    for (const std::string& name : {std::string("a.mp3"), longName}) {
        SCOPED_TRACE(name.size());
        // Starts at -1 so that the 0 expected after success proves that the call sets it.
        int error = -1;
        const std::string temp = CreateTempBeside(dir.File(name), error);
        ASSERT_FALSE(temp.empty()) << std::strerror(error);
        EXPECT_EQ(error, 0);
        const std::string tempName = temp.substr(temp.rfind('/') + 1);
        EXPECT_LE(tempName.size(), 255u);
        EXPECT_TRUE(tempName.starts_with(".")) << tempName;
        EXPECT_TRUE(tempName.ends_with(".part")) << tempName;
        // Whole characters only: the name before the mark is a prefix of the final name.
        const std::string kept = tempName.substr(1, tempName.size() - 1 - 14);
        // kept is what remains without the leading dot and the 14 bytes at the end, .part
        // included.
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
        // The long name is cut within its 3-byte characters, so a length divisible by 3 means none
        // was split. "a.mp3" has 5 bytes and must be kept whole instead.
        EXPECT_EQ(kept.size() % 3 == 0 || kept == name, true) << kept;
        EXPECT_EQ(CommitFile(temp, dir.File(name)), 0);
        EXPECT_TRUE(FileExists(dir.File(name)));
    }
    // A suffix of the caller's own (an external program picks its format by it).
    int error = 0;
    const std::string ogg = CreateTempBeside(dir.File(longName), error, ".ogg");
    EXPECT_TRUE(ogg.ends_with(".ogg")) << ogg;
    EXPECT_LE(ogg.size() - ogg.rfind('/') - 1, 255u);
}

}  // namespace
}  // namespace vac
