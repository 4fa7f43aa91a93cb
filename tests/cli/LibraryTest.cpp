// A music library converted as a tree with vantle-encode -r, and kept up to
// date by running the same conversion again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "EncodeTest.h"
#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

const std::string& kProgram = test::kVantleEncode;
constexpr std::size_t kFrames = 4410;

class LibraryTest : public test::EncodeTest {
protected:
    void SetUp() override {
        const test::PcmShape shape{16, 2, 44100};
        const auto add = [&](const std::string& name, const std::string& kind, const test::TagList& tags) {
            fs::create_directories(fs::path(dir.File(name)).parent_path());
            test::MakeTaggedAudioFile(dir.File(name), kind, shape, test::ToBytes(test::Sweep(2, 44100, kFrames)), tags);
        };
        // This and the next file share artist, title and track number, so only the album keeps
        // their outputs apart.
        add("Music/Band/First/01 Intro.flac", "flac", {{"ARTIST", "Band"}, {"ALBUM", "First"}, {"TITLE", "Intro"}, {"TRACKNUMBER", "1"}});
        add("Music/Band/Second/01 Intro.flac", "flac", {{"ARTIST", "Band"}, {"ALBUM", "Second"}, {"TITLE", "Intro"}, {"TRACKNUMBER", "1"}});
        // No ARTIST, and a colon and question marks that the expected output names show as
        // underscores.
        add("Music/Loose/what.flac", "flac", {{"ALBUM", "Live: Yes?"}, {"TITLE", "What?"}, {"TRACKNUMBER", "2"}});
        std::string longTitle;
        for (int i = 0; i < 150; ++i) longTitle += "\xc3\xa4";  // 300 bytes
        add("Music/Loose/long.flac", "flac", {{"ARTIST", "Band"}, {"ALBUM", "First"}, {"TITLE", longTitle}, {"TRACKNUMBER", "3"}});
        // Neither file has tags, and their stems differ only in case. Once both get the same
        // output extension, their names clash wherever case is ignored.
        add("Music/Loose/Song.wav", "wav", {});
        add("Music/Loose/song.flac", "flac", {});
    }


    // Every file below `folder`, by its path below it, with its modification time.
    std::map<std::string, std::int64_t> Tree(const std::string& folder) {
        std::map<std::string, std::int64_t> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.File(folder))) {
            // Folders are left out, but hidden files count, so a leftover temporary file would
            // show up as an unexpected name.
            if (!e.is_regular_file()) continue;
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            // Whole nanoseconds, so that a file rewritten within the same second as before can
            // still be told apart.
            files[fs::relative(e.path(), dir.File(folder)).string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        }
        return files;
    }

    std::set<std::string> Names(const std::map<std::string, std::int64_t>& tree) {
        std::set<std::string> names;
        for (const auto& [name, time] : tree) names.insert(name);
        return names;
    }

};

TEST_F(LibraryTest, TagPatternBuildsTheTreeAndASecondRunSkipsIt) {
    const std::string pattern = "{artist}/{album}/{track:02} - {title}";
    const auto first = Run({"-r", "Music", "-o", "out", "--pattern", pattern, "-j", "2"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // "03 - " and the title cut at a character, with ".mp3" within 255 bytes.
    std::string longName;
    for (int i = 0; i < 123; ++i) longName += "\xc3\xa4";
    const std::set<std::string> expected = {
        "Band/First/01 - Intro.mp3",
        "Band/Second/01 - Intro.mp3",
        "Unknown Artist/Live_ Yes_/02 - What_.mp3",
        "Band/First/03 - " + longName + ".mp3",
        // In the order the folder gives them (song.flac before Song.wav): one name on a FAT stick.
        "Unknown Artist/Unknown Album/ - song.mp3",
        "Unknown Artist/Unknown Album/ - Song (2).mp3",
    };
    const auto tree = Tree("out");
    EXPECT_EQ(Names(tree), expected);
    for (const auto& [name, time] : tree) {
        EXPECT_LE(fs::path(name).filename().string().size(), 255u) << name;
        const test::Decoded d = test::DecodeFile(dir.File("out/" + name), true);
        EXPECT_EQ(d.Frames(), kFrames) << name;
    }

    // Again with skip: nothing is converted or written, and the end says so.
    const auto again = Run({"-r", "Music", "-o", "out", "--pattern", pattern, "--existing", "skip"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("6 skipped"), std::string::npos) << again.err;
    // The files keep the album gain their first run gave them, without a word.
    EXPECT_EQ(again.err.find("album gain"), std::string::npos) << again.err;
    EXPECT_EQ(Tree("out"), tree);
    EXPECT_TRUE(test::HiddenFiles(dir.File("out/Band/First")).empty());

    // Newer: only the source changed since its output was written is converted again.
    const auto touched = fs::last_write_time(dir.File("Music/Band/Second/01 Intro.flac"));
    fs::last_write_time(dir.File("Music/Band/Second/01 Intro.flac"), fs::file_time_type::clock::now() + std::chrono::seconds(30));
    const auto newer = Run({"-r", "Music", "-o", "out", "--pattern", pattern, "--existing", "newer"});
    EXPECT_EQ(newer.exitCode, 0) << newer.err;
    EXPECT_EQ(newer.out, "out/Band/Second/01 - Intro.mp3\n");
    EXPECT_NE(newer.err.find("5 skipped"), std::string::npos) << newer.err;
    const auto after = Tree("out");
    EXPECT_EQ(Names(after), expected);
    for (const auto& [name, time] : after)
        EXPECT_EQ(time != tree.at(name), name == "Band/Second/01 - Intro.mp3") << name;
    (void)touched;
}

TEST_F(LibraryTest, FolderPatternMirrorsTheTreeAndKeepsWhatIsThere) {
    fs::create_directories(dir.File("out/Band/First"));
    test::WriteFile(dir.File("out/Band/First/01 Intro.opus"), "the user's own file");
    // {folder} is the source's path below the -r folder, so Music/Loose/what.flac goes to
    // out/Loose. Without --existing, a taken name is kept and the new file gets a number.
    const auto r = Run({"-r", "Music", "-o", "out", "--pattern", "{folder}/{name}", "--format", "opus"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Six converted files plus the one already there. The number also parts Song from song, as in
    // the tag pattern.
    EXPECT_EQ(Names(Tree("out")), (std::set<std::string>{"Band/First/01 Intro.opus", "Band/First/01 Intro (2).opus",
                                                         "Band/Second/01 Intro.opus", "Loose/what.opus", "Loose/long.opus",
                                                         "Loose/song.opus", "Loose/Song (2).opus"}));
    EXPECT_EQ(test::ReadFile(dir.File("out/Band/First/01 Intro.opus")), "the user's own file");
    // Replace writes over it, once the new file is whole.
    const auto replaced = Run({"-r", "Music/Band", "-o", "out", "--pattern", "{folder}/{name}", "--format", "opus",
                               "--existing", "replace"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "out/First/01 Intro.opus\nout/Second/01 Intro.opus\n");
    EXPECT_NE(test::ReadFile(dir.File("out/Band/First/01 Intro.opus")), "");
    // Bad patterns and modes are usage errors.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-r", "Music", "--pattern", "{band}"},
                                                 {"-r", "Music", "--existing", "overwrite"},
                                                 {"-r", "Music", "--pattern", "{artist}/"}}) {
        // Exit code 2 covers an unknown field, an unknown mode and a pattern that ends in a slash
        // and so names no file.
        const auto bad = Run(args);
        EXPECT_EQ(bad.exitCode, 2) << bad.err;
    }
    // The command line itself is valid here, so a folder that cannot be read gives 1, not 2.
    const auto missing = Run({"-r", "nowhere", "-o", "out"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot read the folder nowhere"), std::string::npos) << missing.err;
}

// An output folder inside the library is never walked: a second run does not
// convert the first one's outputs again, one level deeper.
TEST_F(LibraryTest, TheOutputFolderInsideTheLibraryIsNotWalked) {
    const std::vector<std::string> args{"-r", "Music", "-o", "Music/out", "--pattern", "{folder}/{name}", "--existing", "skip"};
    const auto first = Run(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto tree = Names(Tree("Music/out"));
    EXPECT_EQ(tree.size(), 6u);
    // Spelled otherwise, it is the same folder.
    const auto again =
        Run({"-r", "Music", "-o", "./Music/../Music/out", "--pattern", "{folder}/{name}", "--existing", "skip"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Names(Tree("Music/out")), tree);
    EXPECT_FALSE(fs::exists(dir.File("Music/out/out")));
    EXPECT_NE(again.err.find("Music/out: note: the output folder, which is not walked"), std::string::npos) << again.err;
}

// What the walk passes over is said, each on a line; a file of an audio name
// that could not be read makes the run fail, a folder of one does not.
TEST_F(LibraryTest, WhatTheWalkPassesOverIsSaid) {
    fs::create_directories(dir.File("Music/dir.flac"));
    const auto folder = Run({"-r", "Music", "-o", "out"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_NE(folder.err.find("Music/dir.flac: note: a folder, not an audio file"), std::string::npos) << folder.err;

    ASSERT_EQ(::mkfifo(dir.File("Music/x.flac").c_str(), 0600), 0);
    fs::create_symlink(dir.File("Music/gone.wav"), dir.File("Music/dangling.wav"));
    fs::create_symlink("/dev/zero", dir.File("Music/zero.mp3"));
    const auto odd = Run({"-r", "Music", "-o", "out2"});
    EXPECT_EQ(odd.exitCode, 1) << odd.err;
    for (const char* line : {"vantle-encode: Music/x.flac: not converted: a named pipe, not a file\n",
                             "vantle-encode: Music/dangling.wav: not converted: a link to a file that is not there\n",
                             "vantle-encode: Music/zero.mp3: not converted: a device, not a file\n"})
        EXPECT_NE(odd.err.find(line), std::string::npos) << odd.err;
    // The rest is converted all the same.
    EXPECT_EQ(Names(Tree("out2")).size(), 6u);
    EXPECT_EQ(Run({"-r", "Music", "-o", "out3", "--dry-run"}).exitCode, 1);
}

// A library sorted by album: a two-disc album whose discs both begin with
// "01 Intro", a compilation of several artists, albums of one disc (one with
// an album artist of its own, one whose only disc says it is one of two).
TEST_F(LibraryTest, AlbumArtistAndDiscNameTheLibrary) {
    const test::PcmShape shape{16, 2, 44100};
    const auto add = [&](const std::string& name, const test::TagList& tags) {
        fs::create_directories(fs::path(dir.File(name)).parent_path());
        test::MakeTaggedAudioFile(dir.File(name), "flac", shape, test::ToBytes(test::Sweep(2, 44100, kFrames)), tags);
    };
    const auto tags = [](const char* artist, const char* album, const char* title, const char* track) {
        return test::TagList{{"ARTIST", artist}, {"ALBUM", album}, {"TITLE", title}, {"TRACKNUMBER", track}};
    };
    const auto with = [](test::TagList list, const test::TagList& more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    add("Lib/Double/CD1/01 Intro.flac", with(tags("Band", "Double", "Intro", "1"), {{"DISCNUMBER", "1"}}));
    add("Lib/Double/CD1/02 Song.flac", with(tags("Band", "Double", "Song", "2"), {{"DISCNUMBER", "1"}}));
    add("Lib/Double/CD2/01 Intro.flac", with(tags("Band", "Double", "Intro", "1"), {{"DISCNUMBER", "2"}}));
    add("Lib/Hits/01.flac", with(tags("One", "Hits", "Up", "1"), {{"COMPILATION", "1"}}));
    add("Lib/Hits/02.flac", with(tags("Two", "Hits", "Down", "2"), {{"COMPILATION", "1"}}));
    add("Lib/Hits/03.flac", with(tags("Three", "Hits", "Away", "3"), {{"COMPILATION", "1"}}));
    add("Lib/Solo/01.flac", with(tags("Solo feat. Guest", "Alone", "Song", "1"), {{"ALBUMARTIST", "Solo"}, {"DISCNUMBER", "1/1"}}));
    add("Lib/Solo/02.flac", with(tags("Solo", "Alone", "Intro", "2"), {{"ALBUMARTIST", "Solo"}, {"DISCNUMBER", "1"}}));
    add("Lib/Half/01.flac", with(tags("Band", "Box", "Intro", "1"), {{"DISCNUMBER", "2/2"}}));
    add("Lib/Plain/01.flac", tags("Band", "Plain", "Intro", "1"));

    const std::string pattern = "{albumartist}/{album}/[{disc}-]{track:02} - {title}";
    const std::set<std::string> expected = {
        "Band/Double/1-01 - Intro.flac", "Band/Double/1-02 - Song.flac", "Band/Double/2-01 - Intro.flac",
        "Various Artists/Hits/01 - Up.flac", "Various Artists/Hits/02 - Down.flac", "Various Artists/Hits/03 - Away.flac",
        "Solo/Alone/01 - Song.flac", "Solo/Alone/02 - Intro.flac", "Band/Box/2-01 - Intro.flac",
        "Band/Plain/01 - Intro.flac",
    };
    // The dry run plans the names the run gives.
    const auto dry = Run({"-r", "Lib", "-o", "out", "--pattern", pattern, "--format", "flac", "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    for (const std::string& name : expected) EXPECT_NE(dry.out.find("target: out/" + name + "\n"), std::string::npos) << name;
    EXPECT_NE(dry.out.find("album artist: Solo\ndisc: 1\ndisc total: 1\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(dir.File("out")));

    const auto run = Run({"-r", "Lib", "-o", "out", "--pattern", pattern, "--format", "flac", "-j", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Names(Tree("out")), expected);
    for (const auto& e : fs::recursive_directory_iterator(dir.File("out")))
        if (e.is_directory()) {
            EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
        }
    // The album artist and the disc reach the tags, as another reader sees them
    // (the source's "1/1" as the source wrote it).
    const auto comments = [this](const std::string& file) {
        return test::RunProcess({"/usr/bin/metaflac", "--export-tags-to=-", file}, dir.Path()).out;
    };
    const std::string solo = comments("out/Solo/Alone/01 - Song.flac");
    for (const char* field : {"ALBUMARTIST=Solo\n", "DISCNUMBER=1/1\n"})
        EXPECT_NE(solo.find(field), std::string::npos) << solo;
    EXPECT_NE(comments("out/Band/Double/2-01 - Intro.flac").find("DISCNUMBER=2\n"), std::string::npos);

    // The user's album artist and disc win over the source's.
    const auto own = Run({"Lib/Plain/01.flac", "-o", "own", "--pattern", pattern, "--format", "flac", "--albumartist",
                          "Mine", "--disc", "3/4"});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(own.out, "own/Mine/Plain/3-01 - Intro.flac\n");
    const std::string mine = comments("own/Mine/Plain/3-01 - Intro.flac");
    for (const char* field : {"ALBUMARTIST=Mine\n", "DISCNUMBER=3\n", "DISCTOTAL=4\n"})
        EXPECT_NE(mine.find(field), std::string::npos) << mine;
    for (const char* bad : {"0", "2/1", "x", "1/"})
        EXPECT_EQ(Run({"Lib/Plain/01.flac", "--disc", bad, "--dry-run"}).exitCode, 2) << bad;
}

}  // namespace
}  // namespace vac
