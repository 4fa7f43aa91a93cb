#include "support/OutputNames.h"

#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/TestUtil.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

TEST(OutputNamesTest, KeysMeetWhereTheFileSystemWouldPutOneFile) {
    test::TempDir dir;
    fs::create_directories(dir.File("out/sub"));
    fs::create_directory_symlink(dir.File("out"), dir.File("link"));
    const std::string key = OutputNameKey(dir.File("out/Song.mp3"));
    const struct {
        std::string path;
        bool same;
    } cases[] = {
        {dir.File("out/Song.mp3"), true},
        {dir.File("out/song.MP3"), true},                // letter case: one file on FAT and exFAT
        {dir.File("link/SONG.mp3"), true},               // a folder reached through a link
        {dir.File("out/sub/../Song.mp3"), true},         // another spelling of the folder
        {dir.File("out/Song (2).mp3"), false},
        {dir.File("out/sub/Song.mp3"), false},
        {dir.File("other/Song.mp3"), false},             // a folder not made yet
        {dir.File("link/new/../Song.mp3"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(OutputNameKey(c.path) == key, c.same) << c.path;
    // Letters beyond ASCII fold too; bytes that are no UTF-8 stay as they are.
    EXPECT_EQ(OutputNameKey(dir.File("out/\xc3\x84rger.mp3")), OutputNameKey(dir.File("out/\xc3\xa4rger.mp3")));
    EXPECT_EQ(OutputNameKey(dir.File("out/\xd0\x96.mp3")), OutputNameKey(dir.File("out/\xd0\xb6.mp3")));
    EXPECT_NE(OutputNameKey(dir.File("out/\xc4.mp3")), OutputNameKey(dir.File("out/\xe4.mp3")));
    // One Unicode form: "é" as one code point and as e with its accent.
    EXPECT_EQ(OutputNameKey(dir.File("out/Caf\xc3\xa9.mp3")), OutputNameKey(dir.File("out/cafe\xcc\x81.mp3")));
    // Folders not made yet below a link still meet their other spelling.
    EXPECT_EQ(OutputNameKey(dir.File("link/new/a.mp3")), OutputNameKey(dir.File("out/new/A.mp3")));
}

TEST(OutputNamesTest, FreeNamesCountOnFromTwo) {
    std::set<std::string> taken = {OutputNameKey("/m/x.mp3"), OutputNameKey("/m/X (2).mp3")};
    const auto isTaken = [&taken](const std::string& name) { return taken.count(OutputNameKey(name)) != 0; };
    EXPECT_EQ(FreeOutputName("/m/y.mp3", isTaken), "/m/y.mp3");
    EXPECT_EQ(FreeOutputName("/m/x.mp3", isTaken), "/m/x (3).mp3");
    // A search told where the free numbers begin tries none below it.
    int number = 0;
    EXPECT_EQ(FreeOutputName("/m/y.mp3", isTaken, 5, &number), "/m/y (5).mp3");
    EXPECT_EQ(number, 5);
    EXPECT_EQ(NumberedName("/m.d/take", 2), "/m.d/take (2)");
    EXPECT_EQ(NumberedName("a.b.mp3", 4), "a.b (4).mp3");
    // A name at the limit is cut, at a character, to make room for the number.
    std::string full = "/m/" + std::string(125, 'a');
    for (int i = 0; i < 63; ++i) full += "\xc3\xa4";
    full += ".mp3";
    ASSERT_EQ(FileNamePart(full).size(), 255u);
    const std::string numbered = NumberedName(full, 12);
    EXPECT_LE(FileNamePart(numbered).size(), 255u);
    EXPECT_TRUE(numbered.ends_with("\xc3\xa4 (12).mp3")) << numbered;
}

}  // namespace
}  // namespace vac
