/*
 * Pins down string and path helpers by tables of inputs and exact results, with the odd edge cases
 * written in as expected behaviour. The routines that split a string hand back two parts through
 * output parameters, while the file name and folder lookups return one string. Just the folder
 * lookup is also tried on a real temporary folder.
 */
#include "support/StringFunc.h"

#include <gtest/gtest.h>

#include "common/TestUtil.h"

namespace vac {
namespace {

TEST(StringFuncTest, SplitExtension) {
    struct Case {
        const char *s, *ext, *base;
    };
    // The split is at the last dot of the whole string. Without a dot the text counts as the
    // extension and the base is empty, so "noext" gives "noext" and "".
    const Case cases[] = {
        {"song.wav", "wav", "song"},
        {"noext", "noext", ""},
        {"a.b.c", "c", "a.b"},
        {"/music.d/track", "d/track", "/music"},  // not limited to the name part
        {".hidden", "hidden", ""},
        {"trailing.", "", "trailing"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The "?" start values show that both outputs are assigned, even when the result is empty.
        std::string ext = "?", base = "?";
        TStringFunc::SplitExtension(c.s, ext, base);
        EXPECT_EQ(ext, c.ext) << c.s;
        EXPECT_EQ(base, c.base) << c.s;
    }
}

TEST(StringFuncTest, UpperCaseNordicAndPrefixes) {
    EXPECT_EQ(TStringFunc::UpperCaseNordic("åäö é"), "ÅÄÖ é");
    EXPECT_EQ(TStringFunc::UpperCaseNordic("abc XYZ 123 ü"), "ABC XYZ 123 ü");
    EXPECT_EQ(TStringFunc::UpperCaseNordic("ÅÄÖ"), "ÅÄÖ");

    struct Case {
        const char *prefix, *s;
        bool same;
    };
    // An empty prefix matches an empty string but not "x", unlike a usual prefix test, and case is
    // ignored for å as well.
    const Case cases[] = {
        {"#EXTINF:Album=", "#extinf:album=Best Of", true},
        {"#EXTINF:Artist=", "#extinf:album=Best Of", false},
        {"#EXTINF:Album=", "#EXTINF:Alb", false},
        {"", "", true},
        {"", "x", false},
        {"x", "", false},
        {"åsa", "ÅSA nisse", true},
    };
    for (const Case& c : cases) EXPECT_EQ(TStringFunc::SameTextPrefix(c.prefix, c.s), c.same) << c.prefix << " / " << c.s;
}

TEST(StringFuncTest, AddUniqueIsCaseSensitive) {
    std::vector<std::string> list;
    // True means the entry was there already and nothing was added.
    EXPECT_FALSE(TStringFunc::AddUnique(list, "mp3"));
    EXPECT_TRUE(TStringFunc::AddUnique(list, "mp3"));
    EXPECT_FALSE(TStringFunc::AddUnique(list, "MP3"));
    EXPECT_EQ(list, (std::vector<std::string>{"mp3", "MP3"}));
}

TEST(StringFuncTest, PathRoutines) {
    struct Case {
        const char *s, *folder, *name;
    };
    // The length is tested before the split: "ab/cd" has five characters and loses even its name,
    // while "abc/de" has six and is split.
    const Case cases[] = {
        {"/music/song.wav", "/music", "song.wav"},
        {"a/b", "", ""},         // five characters or fewer
        {"ab/cd", "", ""},
        {"abc/de", "abc", "de"},
        {"song.wav", "", "song.wav"},  // no separator
        {"/music/", "/music", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string folder = "?", name = "?";
        TStringFunc::SplitPath(c.s, folder, name);
        EXPECT_EQ(folder, c.folder) << c.s;
        EXPECT_EQ(name, c.name) << c.s;
    }

    EXPECT_EQ(TFileInfo::FileNameOf("/music/song.wav"), "song.wav");
    EXPECT_EQ(TFileInfo::FileNameOf("song.wav"), "song.wav");
    EXPECT_EQ(TFileInfo::FileNameOf(""), "");
    EXPECT_EQ(TFileInfo::FileNameOf("/music/"), "");

    test::TempDir dir;
    // An existing folder comes back as it is, not cut to its parent. "/x/y.m3u" is cut at its last
    // separator.
    EXPECT_EQ(TFileInfo::FolderOf(dir.Path()), dir.Path());
    EXPECT_EQ(TFileInfo::FolderOf(dir.File("y.m3u")), dir.Path());
    EXPECT_EQ(TFileInfo::FolderOf("/x/y.m3u"), "/x");
    EXPECT_EQ(TFileInfo::FolderOf("y.m3u"), "");
}

}  // namespace
}  // namespace vac
