/*
 * Tests how an output folder is chosen and how paths are turned into list lines and back. The
 * first test runs a table against a real temporary tree and compares the returned path, or the
 * error, and then the folders that exist afterwards. The second takes one list folder as the base
 * for both directions, so a line written for a path must resolve to that path in normalized form.
 */
#include "support/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

TEST(PathsTest, TrackOutputFolderByHowFarItMayMakeFolders) {
    using M = TFolderMaking;
    struct Case {
        const char* name;
        const char* own;       // "" for none; "file/..." cannot be made
        const char* fallback;  // "" for none
        M making;
        const char* expect;  // the folder chosen; nullptr: an error
        bool fallbackMade;   // the fallback is a folder afterwards
        bool ownMade;
    };
    // With M::Own the fallback is made when it replaces an own folder that failed, but with no own
    // folder "out" is returned without being made. If the fallback cannot be made either, M::All
    // throws while M::Own still returns "file/out".
    const Case cases[] = {
        {"own exists", "there", "out", M::All, "there", false, true},
        {"own is made with its parents", "new/deep", "out", M::Own, "new/deep", false, true},
        {"own is only named", "new/deep", "out", M::None, "new/deep", false, false},
        {"own that cannot be made, batch", "file/sub", "out", M::All, "out", true, false},
        {"own that cannot be made, external", "file/sub", "out", M::Own, "out", true, false},
        {"no own, batch makes the fallback", "", "out", M::All, "out", true, false},
        {"no own, external leaves it", "", "out", M::Own, "out", false, false},
        {"no own, nothing made", "", "out", M::None, "out", false, false},
        {"an empty fallback", "", "", M::Own, nullptr, false, false},
        {"an empty fallback for a failed own", "file/sub", "", M::All, nullptr, false, false},
        {"a fallback that cannot be made, batch", "file/sub", "file/out", M::All, nullptr, false, false},
        {"a fallback that cannot be made, external", "file/sub", "file/out", M::Own, "file/out", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, since a "new/deep" or "out" made by one case would spoil a later
        // check that nothing was made.
        test::TempDir dir;
        ASSERT_TRUE(ForceDirectories(dir.File("there")));
        // A regular file cannot hold entries, so making "file/sub" or "file/out" fails whatever
        // the user's permissions.
        test::WriteFile(dir.File("file"), "x");
        const auto at = [&](const char* p) { return *p ? dir.File(p) : std::string(); };
        if (!c.expect) {
            EXPECT_THROW(TrackOutputFolder(at(c.own), at(c.fallback), c.making), EInOutError);
        } else {
            EXPECT_EQ(TrackOutputFolder(at(c.own), at(c.fallback), c.making), at(c.expect));
        }
        if (*c.fallback) {
            EXPECT_EQ(DirectoryExists(at(c.fallback)), c.fallbackMade);
        }
        if (*c.own) {
            EXPECT_EQ(DirectoryExists(at(c.own)), c.ownMade);
        }
    }
}

TEST(PathsTest, ListLinesReadBackAsThePathsTheyWereWrittenFor) {
    const std::string folder = ListFolder("/data/lists/../lists/x.m3u");
    EXPECT_EQ(folder, "/data/lists");
    EXPECT_EQ(ListFolder("x.m3u"), fs::current_path().string());
    struct Case {
        const char *path, *line;
    };
    const Case cases[] = {
        {"/data/lists/a.wav", "a.wav"},
        {"/data/lists/sub/./b.wav", "sub/b.wav"},
        {"/data/music/c d.wav", "../music/c d.wav"},
        {"/data/lists/#e.wav", "./#e.wav"},  // not a comment
        {"/other/f.wav", "../../other/f.wav"},
    };
    for (const Case& c : cases) {
        const std::string line = PathForList(c.path, folder);
        EXPECT_EQ(line, c.line) << c.path;
        // "sub/./b.wav" is written as "sub/b.wav" and reads back without the dot, hence the
        // comparison with the normalized path.
        EXPECT_EQ(PathFromList(line, folder), fs::path(c.path).lexically_normal().string()) << c.path;
    }
    // Without a folder, absolute; what names no file here stays as it is.
    EXPECT_EQ(PathForList("/data/./g.wav", ""), "/data/g.wav");
    for (const char* same : {"", "http://host/a.mp3", "/abs/h.wav"}) {
        EXPECT_EQ(PathFromList(same, folder), same);
        // "/abs/h.wav" is left out here because it would become relative to the list folder, as
        // "/other/f.wav" does above.
        if (*same != '/') {
            EXPECT_EQ(PathForList(same, folder), same);
        }
    }
}

}  // namespace
}  // namespace vac
