#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "format/FdIo.h"

namespace vac::format {
namespace {

// A pipe hands over what was written so far: the read goes on to the count
// or to the end, and says how much came.
TEST(ReadUpToTest, ToTheCountOrTheEnd) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        for (const char* piece : {"abc", "defg", "hi"}) {
            if (!WriteAll(pipe[1], piece, std::char_traits<char>::length(piece))) _exit(1);
            ::usleep(20000);
        }
        _exit(0);
    }
    ::close(pipe[1]);
    char buf[16] = {};
    EXPECT_EQ(ReadUpTo(pipe[0], buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_EQ(ReadUpTo(pipe[0], buf, sizeof buf), 4);  // the end came first
    EXPECT_EQ(std::string(buf, 4), "fghi");
    EXPECT_EQ(ReadUpTo(pipe[0], buf, sizeof buf), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(pipe[0]);

    char name[] = "/tmp/vac-readupto-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_TRUE(WriteAll(fd, "0123456789", 10));
    EXPECT_EQ(ReadUpToAt(fd, buf, sizeof buf, 6), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(ReadUpToAt(fd, buf, sizeof buf, 20), 0);
    ::close(fd);
    EXPECT_EQ(ReadUpTo(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vac::format
