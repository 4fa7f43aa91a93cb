/*
 * Checks how a track list turns into a playlist file, from the stored options through the text of
 * each line to what SavePlaylist leaves on disk. The text functions are compared with exact
 * strings and need no files. The saving tests work in a temporary folder and read the result back,
 * once with a small line reader standing in for a player and once through TM3UList. Record
 * supplies the data of the tracks added here, and ScopedCwd moves the process elsewhere so that a
 * line resolved from the wrong folder shows up.
 */
#include "tracklist/M3UPlaylist.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// Only artist, year and genre vary. The format text is set in each record, so a track with none of
// the other three still gets a format line.
std::unique_ptr<TM3UData> Record(const std::string& artist, const std::string& year, const std::string& genre) {
    return std::make_unique<TM3UData>(artist, "Album", "/out", "song.wav", false, year, "44100 Hz - Stereo - 128 kbps",
                                      "", genre, "", false);
}

// Runs in `folder` for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    // The working folder belongs to the whole process, so it goes back for whatever runs next.
    // Where this is used the object dies before the TempDir, so the process has left that folder
    // by then.
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(M3UPlaylistTest, OptionsAreStoredAndRestored) {
    const std::string key = "Software\\Vantle\\PlaylistTest";
    TM3UPlaylistOptions untouched;
    // Genre is off by default, so a Load that reset missing values instead of keeping them would
    // fail here.
    untouched.Genre = true;
    TM3UPlaylistOptions loaded = untouched;
    loaded.Load(key);
    EXPECT_EQ(loaded, untouched) << "nothing stored keeps every field";

    TM3UPlaylistOptions chosen;
    chosen.Artist = chosen.Year = chosen.Encoder = true;
    chosen.RelativePath = false;
    chosen.FileName = "/music/lists/all.m3u";
    chosen.Save(key);
    TM3UPlaylistOptions restored;
    restored.Load(key);
    EXPECT_EQ(restored, chosen);
    // One option is stored as two opposite values. Each read passes the wrong answer as its
    // fallback, so a value that was not stored fails the check.
    EXPECT_TRUE(ReadRegValue(HKEY_CURRENT_USER, key, "M3UAbsolutPath", Variant(false)).AsBool());
    EXPECT_FALSE(ReadRegValue(HKEY_CURRENT_USER, key, "M3URelativePath", Variant(true)).AsBool());
}

TEST(M3UPlaylistTest, TrackLines) {
    struct Case {
        std::string track, playlist;
        bool relative;
        std::string line;
    };
    // Nothing here creates these files: the paths are worked out as text. From /music/lists,
    // /music/mp3/a.mp3 is one step up and then down, "../mp3/a.mp3". A name starting with # would
    // read as a comment line, so it gets "./" in front, and a URL stays as it is even when
    // relative lines are asked for.
    const Case cases[] = {
        {"/music/out/a.mp3", "/music/out/playlist.m3u", true, "a.mp3"},
        {"/music/out/cd1/a.mp3", "/music/out/playlist.m3u", true, "cd1/a.mp3"},
        {"/music/mp3/a.mp3", "/music/lists/playlist.m3u", true, "../mp3/a.mp3"},
        {"/music/out/./x/../a.mp3", "/music/out/playlist.m3u", true, "a.mp3"},
        {"/music/out/#1 hit.mp3", "/music/out/playlist.m3u", true, "./#1 hit.mp3"},
        {"/music/out/a.mp3", "/music/out/playlist.m3u", false, "/music/out/a.mp3"},
        {"http://host/a.mp3", "/music/out/playlist.m3u", true, "http://host/a.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaylistTrackLine(c.track, c.playlist, c.relative), c.line) << c.track << " in " << c.playlist;
}

TEST(M3UPlaylistTest, CarriesOnlyTheChosenValuesThatAreSet) {
    TM3UList list;
    list.Add("/out/a.mp3", *Record("Artist A", "1999", "Rock"));
    // An empty text and the year "0" both count as not set.
    list.Add("/out/b.mp3", *Record("", "0", ""));
    // A line break inside a value would split the playlist line. Each break character becomes one
    // space, so "\r\n" leaves two spaces and "\n" one.
    list.Add("/out/c\nd.mp3", *Record("Two\r\nLines", "2001", "Jazz"));

    TM3UPlaylistOptions none;
    none.RelativePath = false;
    EXPECT_EQ(PlaylistText(list, "/out/playlist.m3u", none), "/out/a.mp3\r\n/out/b.mp3\r\n/out/c d.mp3\r\n");

    TM3UPlaylistOptions some = none;
    some.Artist = some.Year = some.Genre = some.Format = some.Encoder = true;
    EXPECT_EQ(PlaylistText(list, "/out/playlist.m3u", some),
              "#EXTINF:Artist=Artist A\r\n#EXTINF:Year=1999\r\n#EXTINF:Foramt=44100 Hz - Stereo - 128 kbps\r\n"
              "#EXTINF:Genre=Rock\r\n/out/a.mp3\r\n"
              "#EXTINF:Foramt=44100 Hz - Stereo - 128 kbps\r\n/out/b.mp3\r\n"
              "#EXTINF:Artist=Two  Lines\r\n#EXTINF:Year=2001\r\n#EXTINF:Foramt=44100 Hz - Stereo - 128 kbps\r\n"
              "#EXTINF:Genre=Jazz\r\n/out/c d.mp3\r\n");
}

TEST(M3UPlaylistTest, RelativePlaylistIsResolvedFromItsOwnFolder) {
    test::TempDir dir;
    fs::create_directories(dir.File("mp3/cd 1"));
    fs::create_directories(dir.File("lists"));
    const std::string fixtures = std::string(VAC_SOURCE_DIR) + "/tests/tags/fixtures/";
    const std::string a = dir.File("mp3/cd 1/first.mp3");
    // From the lists folder this is written as "../mp3/#second.mp3", which no longer starts with #
    // and so needs no "./".
    const std::string b = dir.File("mp3/#second.mp3");
    fs::copy_file(fixtures + "m1l3_cbr128.mp3", a);
    fs::copy_file(fixtures + "m2l3_64k.mp3", b);
    TM3UList converted;
    converted.Add(a, *Record("A", "2000", "Rock"));
    converted.Add(b, *Record("B", "2000", "Rock"));
    const std::string playlist = dir.File("lists/playlist.m3u");
    TM3UPlaylistOptions options;
    options.Artist = true;
    SavePlaylist(converted, playlist, options);

    const std::string text = test::ReadFile(playlist);
    EXPECT_EQ(text.find(dir.Path()), std::string::npos) << text;

    // A player reads the lines from wherever it runs: each names the file
    // from the playlist's folder, and each decodes.
    ScopedCwd elsewhere(dir.File("mp3/cd 1"));
    std::vector<std::string> tracks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline splits at "\n" and leaves the "\r" of each "\r\n" on the line, where it would
        // become part of the file name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        tracks.push_back(fs::weakly_canonical(fs::path(dir.File("lists")) / line).string());
    }
    ASSERT_EQ(tracks, (std::vector<std::string>{a, b}));
    for (const std::string& t : tracks) EXPECT_GT(test::DecodeFile(t, false).Frames(), 0u) << t;

    TM3UList reread;
    // The process still runs in "mp3/cd 1", so these lines resolve only if the reader starts from
    // the playlist's own folder.
    reread.LoadFromFile(playlist);
    ASSERT_EQ(reread.Count(), 2);
    EXPECT_EQ(reread.GetLine(0), a);
    EXPECT_EQ(reread.GetData(0)->GetArtist(), "A");
}

// Another user who may write into the output folder links the playlist's
// name to one of our files, and names a track so that the playlist would be
// a script: that file stays as it was, the playlist takes the link's place.
TEST(M3UPlaylistTest, ALinkPlantedAtItsNameIsReplacedNotWrittenThrough) {
    test::TempDir dir;
    fs::create_directories(dir.File("out"));
    const std::string bashrc = dir.File("home/.bashrc");
    fs::create_directories(dir.File("home"));
    const std::string track = dir.File("out/$(id>pwned).mp3");
    TM3UList converted;
    converted.Add(track, *Record("A", "2000", "Rock"));
    const std::string playlist = dir.File("out/playlist.m3u");
    // Giving a link to another user takes root. Without root, or without such a user, the second
    // round is skipped.
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    for (const bool theirs : {false, true}) {
        if (theirs && !nobody) continue;
        SCOPED_TRACE(theirs ? "planted by user nobody" : "planted by us");
        test::WriteFile(bashrc, "alias ll='ls -l'\n");
        fs::create_symlink(bashrc, playlist);
        // lchown changes the owner of the link itself, where chown would follow it to .bashrc.
        if (theirs) ASSERT_EQ(::lchown(playlist.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        SavePlaylist(converted, playlist, {});
        EXPECT_EQ(test::ReadFile(bashrc), "alias ll='ls -l'\n");
        EXPECT_FALSE(fs::is_symlink(playlist));
        EXPECT_TRUE(fs::is_regular_file(playlist));
        EXPECT_EQ(test::ReadFile(playlist), "$(id>pwned).mp3\r\n");
        // create_symlink fails on a name that exists, so the next round needs the playlist gone.
        fs::remove(playlist);
    }
}

TEST(M3UPlaylistTest, EmptyListWritesNothing) {
    test::TempDir dir;
    TM3UList empty;
    SavePlaylist(empty, dir.File("playlist.m3u"), {});
    EXPECT_FALSE(fs::exists(dir.File("playlist.m3u")));
}

}  // namespace
}  // namespace vac
