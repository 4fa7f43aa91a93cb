#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/FdIo.h"
#include "format/PathText.h"

namespace vac {
namespace {

TEST(PathTextTest, NameAndFolderOfAPath) {
    struct Case {
        std::string path, name, folder;
    } cases[] = {
        {"/a/b/c.wav", "c.wav", "/a/b"}, {"/c.wav", "c.wav", "/"}, {"c.wav", "c.wav", ""},
        {"a/", "", "a"},                 {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
    }
}

// One rule for every name without its extension: a leading dot is part of the name.
TEST(PathTextTest, ExtensionOfAName) {
    struct Case {
        std::string path, without, name;
    } cases[] = {
        {"/a/song.wav", "/a/song", "song"},    {"a.b.flac", "a.b", "a.b"},
        {"/m.d/take", "/m.d/take", "take"},    {".flac", ".flac", ".flac"},
        {"/m/.bashrc", "/m/.bashrc", ".bashrc"}, {"/m/.x.wav", "/m/.x", ".x"},
        {"trailing.", "trailing", "trailing"}, {"", "", ""},
        {"a./b", "a./b", "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutExtension(c.path), c.without) << c.path;
        EXPECT_EQ(NameWithoutExtension(c.path), c.name) << c.path;
        EXPECT_EQ(ExtensionStart(c.path), c.without.size()) << c.path;
    }
    EXPECT_EQ(CutAtCharacter("a\xc3\xa4", 2), "a");
    EXPECT_EQ(CutAtCharacter("a\xe2\x82\xac", 3), "a");
    EXPECT_EQ(CutAtCharacter("abc", 9), "abc");
}

// A socket pair moves at most its buffer per call, so the loops must go on.
TEST(FdIoTest, EveryByteGoesThroughInPieces) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<std::uint8_t> out(1 << 20), in(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    bool wrote = false;
    if (const pid_t child = ::fork(); child == 0) {
        ::close(pair[1]);
        _exit(format::WriteAll(pair[0], out.data(), out.size()) ? 0 : 1);
    } else {
        ::close(pair[0]);
        EXPECT_TRUE(format::ReadAll(pair[1], in.data(), in.size()));
        int status = 0;
        ::waitpid(child, &status, 0);
        wrote = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::close(pair[1]);
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(in, out);
}

TEST(FdIoTest, PositionedReadsAndWritesAndAShortFile) {
    char name[] = "/tmp/vac-fdio-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    const std::string text = "0123456789";
    ASSERT_TRUE(format::WriteAll(fd, text.data(), text.size()));
    ASSERT_TRUE(format::WriteAllAt(fd, "AB", 2, 4));
    char back[10];
    ASSERT_TRUE(format::ReadAllAt(fd, back, sizeof back, 0));
    EXPECT_EQ(std::string(back, sizeof back), "0123AB6789");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10);  // the positioned calls left it where it was
    errno = EBADF;
    EXPECT_FALSE(format::ReadAllAt(fd, back, sizeof back, 5));  // 5 bytes short
    EXPECT_EQ(errno, 0);
    ::close(fd);
    EXPECT_FALSE(format::WriteAll(fd, "x", 1));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vac
