#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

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
    EXPECT_GT(DiskFree(dir.File("not/yet/there.mp3")), 0);
    EXPECT_GT(DiskFree(dir.Path()), 0);
}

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
    tm.tm_isdst = -1;
    const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    const auto age = static_cast<std::uint32_t>(FileAge(file));
    EXPECT_EQ(age >> 25, 2021u - 1980u);
    EXPECT_EQ((age >> 21) & 0xF, 7u);
    EXPECT_EQ((age >> 16) & 0x1F, 14u);
    EXPECT_EQ((age >> 11) & 0x1F, 13u);
    EXPECT_EQ((age >> 5) & 0x3F, 45u);
    EXPECT_EQ(age & 0x1F, 15u);  // two-second steps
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

TEST(FileSystemTest, ProgramRootIsAboveTheExecutablesFolder) {
    // Test executables live in <build>/bin like installed ones in <prefix>/bin.
    EXPECT_EQ(ProgramRoot() + "/bin", std::string(VAC_TEST_BIN_DIR));
}

}  // namespace
}  // namespace vac
