#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "format/FdIo.h"
#include "format/PathText.h"
#include "format/XingHeader.h"

namespace vac {
namespace {

TEST(PathTextTest, NameAndFolderOfAPath) {
    struct Case {
        std::string path, name, folder;
    } cases[] = {
        {"/a/b/c.wav", "c.wav", "/a/b"}, {"/c.wav", "c.wav", "/"}, {"c.wav", "c.wav", ""},
        {"a/", "", "a"},                 {"", "", ""},
    };
    // A trailing slash leaves an empty name, so "a/" splits into "" and "a". The root keeps its
    // slash: "/c.wav" gives "/", not "".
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
    // Writer and reader must be separate processes: 1 MiB doesn't fit the socket buffers, so one
    // process would block in the write before it ever read.
    if (const pid_t child = ::fork(); child == 0) {
        ::close(pair[1]);
        // _exit skips the exit handlers and stdio buffers inherited from the test runner; the
        // status carries the result to the parent.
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
    // A nonzero errno is planted so that the 0 below proves the call cleared it: running into the
    // end of the file is told apart from a system error.
    errno = EBADF;
    EXPECT_FALSE(format::ReadAllAt(fd, back, sizeof back, 5));  // 5 bytes short
    EXPECT_EQ(errno, 0);
    ::close(fd);
    EXPECT_FALSE(format::WriteAll(fd, "x", 1));
    EXPECT_EQ(errno, EBADF);
}

// A layer III frame of header `h` holding a header frame with `id` at `at`:
// frames 1000, bytes 400000 with flags 3, then a LAME extension giving delay
// 576 and padding 1000 (`ext` "" for none).
std::vector<std::uint8_t> HeaderFrame(std::uint32_t h, std::size_t at, const char* id, std::uint32_t flags = 3,
                                      const char* ext = "LAME3.100") {
    const format::MpegHeader m = format::DecodeMpegHeader(h);
    std::vector<std::uint8_t> f(m.frameLength, 0);
    format::PutBe32(f.data(), h);
    std::memcpy(&f[at], id, 4);
    format::PutBe32(&f[at + 4], flags);
    std::size_t field = at + 8;
    if (flags & 1) format::PutBe32(&f[std::exchange(field, field + 4)], 1000);
    if (flags & 2) format::PutBe32(&f[std::exchange(field, field + 4)], 400000);
    if (flags & 4) field += 100;
    if (flags & 8) field += 4;
    if (*ext && field + format::kLameTagBytes <= f.size()) {
        std::memcpy(&f[field], ext, std::strlen(ext));
        f[field + 21] = 576 >> 4;
        f[field + 22] = static_cast<std::uint8_t>((576 & 15) << 4 | 1000 >> 8);
        f[field + 23] = 1000 & 0xFF;
    }
    return f;
}

// One reader of the header frame for every place that needs it. Where the id
// lies: after the side information, with or without a CRC (libmp3lame leaves
// the CRC's 2 bytes out; the other placement is read too).
TEST(XingHeaderTest, ReadsTheHeaderFrameWhereWritersPutIt) {
    constexpr std::uint32_t kStereo = 0xFFFB9000;       // MPEG-1, 128 kbit/s, 44.1 kHz, stereo
    constexpr std::uint32_t kStereoCrc = 0xFFFA9000;    // the same, CRC-protected
    constexpr std::uint32_t kMono = 0xFFFB90C0;         // MPEG-1 mono
    constexpr std::uint32_t kMpeg2Mono = 0xFFF390C0;    // MPEG-2, 80 kbit/s, 22.05 kHz, mono
    constexpr std::uint32_t kMpeg25 = 0xFFE39000;       // MPEG-2.5 stereo
    constexpr std::uint32_t kLayer2 = 0xFFFD9000;
    const struct {
        const char* what;
        std::vector<std::uint8_t> frame;
        bool found;
        std::size_t at;
        std::int64_t frames, bytes;
        int delay;  // -1: no LAME extension
    } cases[] = {
        {"Info", HeaderFrame(kStereo, 36, "Info"), true, 36, 1000, 400000, 576},
        {"Xing with a table and a quality", HeaderFrame(kStereo, 36, "Xing", 15), true, 36, 1000, 400000, 576},
        {"CRC, as libmp3lame writes it", HeaderFrame(kStereoCrc, 36, "Info"), true, 36, 1000, 400000, 576},
        {"CRC, after the CRC's bytes", HeaderFrame(kStereoCrc, 38, "Info"), true, 38, 1000, 400000, 576},
        {"no CRC: nothing 2 bytes on", HeaderFrame(kStereo, 38, "Info"), false, 0, -1, -1, -1},
        {"mono", HeaderFrame(kMono, 21, "Info"), true, 21, 1000, 400000, 576},
        {"mono at the stereo place", HeaderFrame(kMono, 36, "Info"), false, 0, -1, -1, -1},
        {"MPEG-2 mono", HeaderFrame(kMpeg2Mono, 13, "Info"), true, 13, 1000, 400000, 576},
        {"MPEG-2.5 stereo", HeaderFrame(kMpeg25, 21, "Xing"), true, 21, 1000, 400000, 576},
        {"ffmpeg's extension", HeaderFrame(kStereo, 36, "Info", 3, "Lavf58.7"), true, 36, 1000, 400000, 576},
        {"no extension", HeaderFrame(kStereo, 36, "Info", 3, ""), true, 36, 1000, 400000, -1},
        {"another encoder's", HeaderFrame(kStereo, 36, "Info", 3, "GOGO"), true, 36, 1000, 400000, -1},
        {"no frame count", HeaderFrame(kStereo, 36, "Xing", 2), true, 36, -1, 400000, 576},
        {"neither count", HeaderFrame(kStereo, 36, "Info", 0), true, 36, -1, -1, 576},
        {"layer II", HeaderFrame(kLayer2, 36, "Info"), false, 0, -1, -1, -1},
        {"an audio frame", HeaderFrame(kStereo, 36, "\0\0\0\0"), false, 0, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        format::XingHeader x;
        ASSERT_EQ(format::ReadXingHeader(c.frame.data(), c.frame.size(), x), c.found);
        if (!c.found) continue;
        EXPECT_EQ(x.at, c.at);
        EXPECT_EQ(x.vbr, c.frame[c.at] == 'X');
        EXPECT_EQ(x.frames, c.frames);
        EXPECT_EQ(x.bytes, c.bytes);
        EXPECT_EQ(x.delay, c.delay);
        EXPECT_EQ(x.padding, c.delay < 0 ? -1 : 1000);
        EXPECT_EQ(x.HasLameTag(), c.delay >= 0);
    }
    // Cut short: the counts and the extension that fall outside are not read.
    const std::vector<std::uint8_t> whole = HeaderFrame(kStereo, 36, "Info");
    format::XingHeader x;
    ASSERT_TRUE(format::ReadXingHeader(whole.data(), 36 + 12, x));
    EXPECT_EQ(x.frames, 1000);
    EXPECT_EQ(x.bytes, -1);
    EXPECT_FALSE(x.HasLameTag());
    EXPECT_FALSE(format::ReadXingHeader(whole.data(), 36 + 7, x));
    EXPECT_FALSE(format::ReadXingHeader(whole.data(), 3, x));
}

// The LAME tag's CRC covers the frame up to it (the CRC-16 of the tag's
// standard: 0xBB3D over "123456789").
TEST(XingHeaderTest, TheTagCrcCoversTheFrameBeforeIt) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(format::LameCrc16(digits, sizeof digits), 0xBB3D);
    std::vector<std::uint8_t> f = HeaderFrame(0xFFFB9000, 36, "Info", 15);
    format::XingHeader x;
    ASSERT_TRUE(format::ReadXingHeader(f.data(), f.size(), x));
    format::PutLameTagCrc(f.data(), x.lameAt);
    const std::uint16_t crc = format::LameCrc16(f.data(), x.lameAt + format::kLameTagCrcAt);
    EXPECT_EQ(f[x.lameAt + 34], crc >> 8);
    EXPECT_EQ(f[x.lameAt + 35], crc & 0xFF);
}

}  // namespace
}  // namespace vac
