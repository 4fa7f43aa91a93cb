#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/TestUtil.h"
#include "format/FdIo.h"
#include "format/PathText.h"
#include "format/TempFile.h"

namespace vac::format {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

TEST(TempFileTest, MadeHiddenBesideItsTargetAndHandedBackOpen) {
    test::TempDir dir;
    const std::string target = dir.File("song.mp3");
    int error = -1;
    {
        TempFile temp = TempFile::Beside(target, error);
        ASSERT_TRUE(temp.IsOpen()) << std::strerror(error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(FolderPart(temp.Path()), dir.Path());
        const std::string name = FileNamePart(temp.Path());
        EXPECT_TRUE(name.starts_with(".song.mp3.")) << name;
        EXPECT_TRUE(name.ends_with(".part")) << name;
        EXPECT_TRUE(IsTempNameOf(name, target, ".part")) << name;
        // Written and read back through the descriptor it came with.
        ASSERT_TRUE(WriteAll(temp.Fd(), "abc", 3));
        char back[3] = {};
        ASSERT_TRUE(ReadAllAt(temp.Fd(), back, 3, 0));
        EXPECT_EQ(std::string(back, 3), "abc");
        EXPECT_NE(::fcntl(temp.Fd(), F_GETFD) & FD_CLOEXEC, 0);
    }
    // Never committed: gone with its owner.
    EXPECT_TRUE(Names(dir.Path()).empty());

    test::WriteFile(target, "older");
    TempFile temp = TempFile::Beside(target, error, ".ogg");
    ASSERT_TRUE(temp.IsOpen());
    EXPECT_TRUE(temp.Path().ends_with(".ogg"));
    ASSERT_TRUE(WriteAll(temp.Fd(), "newer", 5));
    const int fd = temp.Fd();
    EXPECT_EQ(temp.CommitTo(target), 0);
    EXPECT_FALSE(temp.IsOpen());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the descriptor went with the commit
    EXPECT_EQ(test::ReadFile(target), "newer");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"song.mp3"});
}

// Whatever is at the name already, a file or a link someone planted there,
// is left alone: the create fails instead of writing through it.
TEST(TempFileTest, NeverOpensANameThatIsThere) {
    test::TempDir dir;
    const std::string victim = dir.File("victim");
    test::WriteFile(victim, "keep");
    const std::string link = dir.File(".song.mp3.aaaaaaaa.part");
    fs::create_symlink(victim, link);
    const std::string dangling = dir.File(".song.mp3.bbbbbbbb.part");
    fs::create_symlink(dir.File("made-through-a-link"), dangling);
    for (const std::string& name : {link, dangling, victim}) {
        SCOPED_TRACE(name);
        int error = 0;
        TempFile temp = TempFile::At(name, error);
        EXPECT_FALSE(temp.IsOpen());
        EXPECT_EQ(error, EEXIST);
    }
    EXPECT_EQ(test::ReadFile(victim), "keep");
    EXPECT_FALSE(fs::exists(dir.File("made-through-a-link")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dangling));

    // A folder that is not there, or a file where the folder should be: its errno.
    int error = 0;
    EXPECT_FALSE(TempFile::Beside(dir.File("missing/x.mp3"), error).IsOpen());
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(TempFile::Beside(dir.File("victim/x.mp3"), error).IsOpen());
    EXPECT_EQ(error, ENOTDIR);
}

// A temp file beside a name as long as the folder takes: its name is cut, at
// a character, so that it fits where the final name fits.
TEST(TempFileTest, ALongTargetNameGivesATempNameThatFits) {
    test::TempDir dir;
    std::string ascii(251, 'a');
    ascii += ".mp3";
    std::string wide;
    while (wide.size() + 3 + 4 <= 255) wide += "\xe6\x97\xa5";
    wide += ".mp3";
    for (const std::string& name : {ascii, wide}) {
        SCOPED_TRACE(name.size());
        const std::string target = dir.File(name);
        int error = -1;
        TempFile temp = TempFile::Beside(target, error, ".part", 0600);
        ASSERT_TRUE(temp.IsOpen()) << std::strerror(error);
        const std::string tempName = FileNamePart(temp.Path());
        EXPECT_LE(tempName.size(), 255u);
        EXPECT_TRUE(IsTempNameOf(tempName, target, ".part"));
        // Whole characters only: what is kept before the mark begins the final name.
        const std::string kept = tempName.substr(1, tempName.size() - 1 - 14);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
        EXPECT_TRUE(kept.size() % 3 == 0 || name == ascii) << kept;
        struct stat st {};
        ASSERT_EQ(::fstat(temp.Fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 07077, 0600u & 07077);
        EXPECT_EQ(temp.CommitTo(target), 0);
        EXPECT_EQ(test::ReadFile(target), "");
    }
}

TEST(TempFileTest, TempNamesAreKnownOnlyForTheirTarget) {
    test::TempDir dir;
    const std::string target = dir.File("user.reg");
    struct Case {
        std::string name;
        bool known;
    } cases[] = {
        {FileNamePart(TempNameFor(target, "k3j4h5g6", ".tmp")), true},
        {".user.reg.k3j4h5g6.tmp", true},
        {".user.reg.k3j4h5g6.part", false},  // another suffix
        {".user.reg.K3J4H5G6.tmp", false},   // not a mark
        {".user.reg.k3j4h5.tmp", false},     // a short mark
        {".user.k3j4h5g6.tmp", false},       // a shorter name's
        {".user.reg2.k3j4h5g6.tmp", false},  // a longer name's
        {"user.reg.k3j4h5g6.tmp", false},    // not hidden
        {"user.reg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsTempNameOf(c.name, target, ".tmp"), c.known) << c.name;
}

TEST(TempFileTest, ReleaseKeepsTheFileAndDiscardRemovesIt) {
    test::TempDir dir;
    int error = 0;
    TempFile kept = TempFile::Beside(dir.File("a.ogg"), error, ".ogg");
    const std::string keptName = kept.Path();
    EXPECT_EQ(kept.Release(), 0);
    EXPECT_FALSE(kept.IsOpen());
    TempFile moved = TempFile::Beside(dir.File("b.ogg"), error);
    TempFile owner = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());
    ASSERT_TRUE(owner.IsOpen());
    const std::string ownerName = owner.Path();
    EXPECT_TRUE(fs::exists(ownerName));
    owner.Discard();
    EXPECT_FALSE(fs::exists(ownerName));
    EXPECT_EQ(owner.CommitTo(dir.File("b.ogg")), EBADF);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{FileNamePart(keptName)});
}

// A writer that unlinks the name and creates it again leaves the descriptor
// on a file no name reaches; Reopen takes the one at the name, never a link.
TEST(TempFileTest, ReopenFollowsAFileMadeAnewAtTheName) {
    test::TempDir dir;
    const std::string target = dir.File("song.wav");
    int error = 0;
    TempFile temp = TempFile::Beside(target, error);
    ASSERT_TRUE(temp.IsOpen());
    const std::string name = temp.Path();
    ::unlink(name.c_str());
    test::WriteFile(name, "RIFF");
    ASSERT_EQ(temp.Reopen(), 0);
    ASSERT_EQ(::lseek(temp.Fd(), 0, SEEK_END), 4);
    ASSERT_TRUE(WriteAll(temp.Fd(), "TAG", 3));
    EXPECT_EQ(temp.CommitTo(target), 0);
    EXPECT_EQ(test::ReadFile(target), "RIFFTAG");

    TempFile linked = TempFile::Beside(target, error);
    ASSERT_TRUE(linked.IsOpen());
    ::unlink(linked.Path().c_str());
    fs::create_symlink(target, linked.Path());
    EXPECT_EQ(linked.Reopen(), ELOOP);
    linked.Discard();
    EXPECT_EQ(test::ReadFile(target), "RIFFTAG");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"song.wav"});
}

// A commit that must not replace: whatever took the name after it was
// looked at (a file, a link, a dangling link) stays, EEXIST says so, and the
// file waits to be committed under the next name.
TEST(TempFileTest, ACommitNewKeepsWhatTookTheNameMeanwhile) {
    test::TempDir dir;
    const std::string target = dir.File("song.mp3");
    const std::string second = dir.File("song (2).mp3");
    const std::string outside = dir.File("outside");
    test::WriteFile(outside, "theirs");
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a file", [&] { test::WriteFile(target, "theirs"); }},
        {"a link", [&] { fs::create_symlink(outside, target); }},
        {"a dangling link", [&] { fs::create_symlink(dir.File("nowhere"), target); }},
    };
    for (const auto& [what, plant] : cases) {
        SCOPED_TRACE(what);
        int error = 0;
        TempFile temp = TempFile::Beside(target, error);
        ASSERT_TRUE(temp.IsOpen());
        ASSERT_TRUE(WriteAll(temp.Fd(), "ours", 4));
        plant();
        EXPECT_EQ(temp.CommitNew(target), EEXIST);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp.Path())));
        EXPECT_EQ(temp.CommitNew(second), 0);
        EXPECT_EQ(test::ReadFile(second), "ours");
        EXPECT_EQ(test::ReadFile(outside), "theirs");
        EXPECT_FALSE(fs::exists(dir.File("nowhere")));
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"outside", "song.mp3", "song (2).mp3"}));
        fs::remove(target);
        fs::remove(second);
    }
    // A free name takes the file as a plain commit does; a folder not there is its errno.
    int error = 0;
    TempFile temp = TempFile::Beside(target, error);
    ASSERT_TRUE(temp.IsOpen());
    EXPECT_EQ(temp.CommitNew(dir.File("missing/song.mp3")), ENOENT);
    EXPECT_EQ(temp.CommitNew(target), 0);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"outside", "song.mp3"}));
    EXPECT_EQ(temp.CommitNew(target), EBADF);
}

// Where the file system lacks RENAME_NOREPLACE the rename is a hard link and
// an unlink: the kernel refuses a taken name there too.
TEST(TempFileTest, TheLinkFallbackKeepsATakenName) {
    test::TempDir dir;
    test::WriteFile(dir.File(".a.part"), "ours");
    test::WriteFile(dir.File("a.mp3"), "theirs");
    fs::create_symlink(dir.File("nowhere"), dir.File("b.mp3"));
    EXPECT_EQ(LinkNoReplace(dir.File(".a.part"), dir.File("a.mp3")), EEXIST);
    EXPECT_EQ(LinkNoReplace(dir.File(".a.part"), dir.File("b.mp3")), EEXIST);
    EXPECT_EQ(RenameNoReplace(dir.File(".a.part"), dir.File("a.mp3")), EEXIST);
    EXPECT_EQ(test::ReadFile(dir.File("a.mp3")), "theirs");
    EXPECT_FALSE(fs::exists(dir.File("nowhere")));
    EXPECT_EQ(LinkNoReplace(dir.File(".a.part"), dir.File("c.mp3")), 0);
    EXPECT_EQ(test::ReadFile(dir.File("c.mp3")), "ours");
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
}

}  // namespace
}  // namespace vac::format
