// A library tree kept in step with vantle-encode --existing sync: the
// output folder's record, what a run converts, moves and removes, and what
// a killed run leaves.
#include <gtest/gtest.h>
#include <opus/opusfile.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "common//Mp3Tools.h"
#include "common/Process.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";
const std::string kPattern = "{folder}/{artist} - {name}";

struct FileState {
    std::string bytes;
    std::int64_t time = 0;
    bool operator==(const FileState&) const = default;
};

class LibrarySyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        Add("lib/A/a1.flac", "Art", 1);
        Add("lib/A/a2.flac", "Art", 2);
        Add("lib/A/a3.flac", "Art", 3);
        Add("lib/B/b1.flac", "Bee", 4);
        Add("lib/B/b2.flac", "Bee", 5);
        Add("lib/B/b3.flac", "Bee", 6);
        Add("lib/C/c1.flac", "Cee", 7);
    }

    void Add(const std::string& name, const std::string& artist, int seed, std::size_t frames = 4410) {
        fs::create_directories(fs::path(dir.File(name)).parent_path());
        test::Bytes pcm = test::ToBytes(test::Sweep(2, 44100, frames + 441 * static_cast<std::size_t>(seed)));
        test::MakeTaggedAudioFile(dir.File(name), "flac", {16, 2, 44100}, pcm, {{"ARTIST", artist}, {"ALBUM", artist}});
    }

    test::ProcessResult Sync(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {kProgram, "-r", "lib", "-o", "out", "--existing", "sync", "--format", "opus",
                                         "--pattern", kPattern, "-j", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::RunProcess(args, dir.Path());
    }

    // Every file of the output folder but the record's own, by its path below it.
    std::map<std::string, FileState> Tree() {
        std::map<std::string, FileState> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.File("out"))) {
            const std::string name = fs::relative(e.path(), dir.File("out")).string();
            if (!e.is_regular_file() || name.starts_with(".vantle-library")) continue;
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            std::ifstream in(e.path(), std::ios::binary);
            files[name] = {std::string(std::istreambuf_iterator<char>(in), {}),
                           st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        }
        return files;
    }

    // The record's rows: output -> (size, time).
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> Rows() {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dir.File("out/.vantle-library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT output, output_size, output_time FROM outputs", -1, &q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW)
            rows[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] = {sqlite3_column_int64(q, 1),
                                                                              sqlite3_column_int64(q, 2)};
        sqlite3_finalize(q);
        sqlite3_close(db);
        return rows;
    }

    // The record holds exactly the outputs, each as it is; each one decodes whole.
    void ExpectRecordMatches(const std::set<std::string>& usersFiles) {
        const auto rows = Rows();
        const auto tree = Tree();
        for (const auto& [name, state] : tree) {
            EXPECT_FALSE(name.ends_with(".part")) << name;
            if (usersFiles.count(name)) continue;
            const auto row = rows.find(name);
            ASSERT_NE(row, rows.end()) << name << " is not in the record";
            EXPECT_EQ(row->second.first, static_cast<std::int64_t>(state.bytes.size())) << name;
            EXPECT_EQ(row->second.second, state.time) << name;
            int err = 0;
            OggOpusFile* f = op_open_file(dir.File("out/" + name).c_str(), &err);
            ASSERT_NE(f, nullptr) << name << " does not decode";
            opus_int16 pcm[11520];
            int n = 0;
            while ((n = op_read(f, pcm, 11520, nullptr)) > 0) {
            }
            EXPECT_EQ(n, 0) << name;
            op_free(f);
        }
        for (const auto& [name, row] : rows) EXPECT_TRUE(tree.count(name)) << name << " is in the record, not in the folder";
        for (const std::string& mine : usersFiles) EXPECT_TRUE(tree.count(mine)) << mine;
    }

    void Write(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir.File(name)).parent_path());
        std::ofstream(dir.File(name)) << text;
    }

    test::TempDir dir;
};

TEST_F(LibrarySyncTest, ConvertsMovesAndRemovesExactlyWhatChanged) {
    // A dry run before any: all is new, and not even the output folder is made.
    const auto none = Sync({"--dry-run"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_NE(none.out.find("convert: lib/C/c1.flac (new)"), std::string::npos) << none.out;
    EXPECT_FALSE(fs::exists(dir.File("out")));
    const auto first = Sync();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.err.find("7 converted, 0 moved, 0 removed, 0 unchanged"), std::string::npos) << first.err;
    const auto before = Tree();
    ASSERT_EQ(before.size(), 7u);
    ASSERT_TRUE(before.count("A/Art - a1.opus") && before.count("C/Cee - c1.opus"));
    ExpectRecordMatches({});

    fs::remove(dir.File("lib/C/c1.flac"));                                       // gone: its output and folder go
    fs::rename(dir.File("lib/B/b2.flac"), dir.File("lib/B/b2x.flac"));           // renamed
    fs::rename(dir.File("lib/A/a3.flac"), dir.File("lib/B/a3.flac"));            // moved to another folder
    ASSERT_EQ(test::RunProcess({"/usr/bin/metaflac", "--remove-tag=ARTIST", "--set-tag=ARTIST=Other", dir.File("lib/A/a2.flac")}).exitCode, 0);
    const auto touched = fs::last_write_time(dir.File("lib/A/a1.flac"));
    fs::last_write_time(dir.File("lib/A/a1.flac"), touched + std::chrono::seconds(5));  // touched, same bytes
    Write("out/B/mine.txt", "the user's own");
    // A source of another folder converted into the same output folder: never removed by this run.
    Add("elsewhere/e1.flac", "Else", 8);
    ASSERT_EQ(test::RunProcess({kProgram, "-r", "elsewhere", "-o", "out", "--existing", "sync", "--format", "opus",
                                "--pattern", kPattern},
                               dir.Path())
                  .exitCode,
              0);
    const auto withMine = Tree();
    ASSERT_TRUE(withMine.count("Else - e1.opus")) << "the pattern's folder of a top-level file is empty";

    const auto record = [&] {
        std::ifstream in(dir.File("out/.vantle-library.sqlite"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string recordBefore = record();
    const auto dry = Sync({"--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(Tree(), withMine) << "a dry run changes nothing";
    EXPECT_EQ(record(), recordBefore);
    const std::string out = dir.Path() + "/out/";
    for (const std::string& line : std::vector<std::string>{"convert: lib/A/a1.flac (touched)",
                                   "retag: " + out + "A/Art - a2.opus -> out/A/Other - a2.opus",
                                   "move: " + out + "B/Bee - b2.opus -> out/B/Bee - b2x.opus",
                                   "move: " + out + "A/Art - a3.opus -> out/B/Art - a3.opus",
                                   "remove: " + out + "C/Cee - c1.opus", "unchanged: 2"})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << "\n" << dry.out;
    EXPECT_EQ(dry.out.find("e1"), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find("b3"), std::string::npos) << dry.out;

    const auto sync = Sync();
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_NE(sync.err.find("1 converted, 3 moved, 1 removed, 2 unchanged"), std::string::npos) << sync.err;
    const auto after = Tree();
    const std::set<std::string> names = [&] {
        std::set<std::string> n;
        for (const auto& [name, state] : after) n.insert(name);
        return n;
    }();
    EXPECT_EQ(names, (std::set<std::string>{"A/Art - a1.opus", "A/Other - a2.opus", "B/Art - a3.opus", "B/Bee - b1.opus",
                                            "B/Bee - b2x.opus", "B/Bee - b3.opus", "B/mine.txt", "Else - e1.opus"}));
    EXPECT_FALSE(fs::exists(dir.File("out/C"))) << "the emptied folder stays";
    // Untouched and moved outputs keep their bytes and their time.
    for (const auto& [now, was] : std::map<std::string, std::string>{{"B/Bee - b1.opus", "B/Bee - b1.opus"},
                                                                    {"B/Bee - b3.opus", "B/Bee - b3.opus"},
                                                                    {"B/Bee - b2x.opus", "B/Bee - b2.opus"},
                                                                    {"B/Art - a3.opus", "A/Art - a3.opus"},
                                                                    {"B/mine.txt", "B/mine.txt"},
                                                                    {"Else - e1.opus", "Else - e1.opus"}})
        EXPECT_TRUE(after.at(now) == withMine.at(was)) << now;
    EXPECT_NE(after.at("A/Art - a1.opus").time, before.at("A/Art - a1.opus").time) << "the touched one is converted";
    // The retagged one keeps its audio under its new name (it was not encoded again: the same
    // decoded samples), with the new artist.
    {
        TagLib::FileRef retagged(dir.File("out/A/Other - a2.opus").c_str());
        ASSERT_FALSE(retagged.isNull());
        EXPECT_EQ(retagged.file()->properties()["ARTIST"].toString().to8Bit(true), "Other");
        const std::string kept = dir.File("kept-a2.opus");
        std::ofstream(kept, std::ios::binary) << withMine.at("A/Art - a2.opus").bytes;
        const auto samples = [](const std::string& path) {
            int err = 0;
            OggOpusFile* f = op_open_file(path.c_str(), &err);
            std::vector<opus_int16> all;
            if (!f) return all;
            opus_int16 pcm[11520];
            for (int n; (n = op_read(f, pcm, 11520, nullptr)) > 0;) all.insert(all.end(), pcm, pcm + n * op_channel_count(f, -1));
            op_free(f);
            return all;
        };
        const auto was = samples(kept);
        EXPECT_FALSE(was.empty());
        EXPECT_TRUE(samples(dir.File("out/A/Other - a2.opus")) == was);
    }
    ExpectRecordMatches({"B/mine.txt"});

    // A second run changes nothing at all.
    const auto again = Sync();
    EXPECT_NE(again.err.find("0 converted, 0 moved, 0 removed, 6 unchanged"), std::string::npos) << again.err;
    EXPECT_EQ(Tree(), after);

    // Another bit rate: everything of this folder is made again, nothing else.
    const auto rebitrated = Sync({"-b", "96"});
    ASSERT_EQ(rebitrated.exitCode, 0) << rebitrated.err;
    EXPECT_NE(rebitrated.err.find("6 converted, 0 moved, 0 removed, 0 unchanged"), std::string::npos) << rebitrated.err;
    const auto rebuilt = Tree();
    EXPECT_TRUE(rebuilt.at("B/mine.txt") == after.at("B/mine.txt"));
    EXPECT_TRUE(rebuilt.at("Else - e1.opus") == after.at("Else - e1.opus"));
    EXPECT_FALSE(rebuilt.at("B/Bee - b3.opus") == after.at("B/Bee - b3.opus"));
    ExpectRecordMatches({"B/mine.txt"});
}

TEST_F(LibrarySyncTest, NeverReplacesAFileItDidNotWrite) {
    // The user's file where an output would go, before the first run and after.
    Write("out/A/Art - a1.opus", "mine");
    ASSERT_EQ(Sync().exitCode, 0);
    const auto tree = Tree();
    EXPECT_EQ(tree.at("A/Art - a1.opus").bytes, "mine");
    EXPECT_TRUE(tree.count("A/Art - a1 (2).opus"));
    // A source whose output the user replaced is not the record's any more: it is converted beside it.
    Write("out/B/Bee - b1.opus", "mine too");
    const auto r = Sync();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree().at("B/Bee - b1.opus").bytes, "mine too");
    EXPECT_TRUE(Tree().count("B/Bee - b1 (2).opus"));
    // Its source gone: only what the record holds goes.
    fs::remove(dir.File("lib/B/b1.flac"));
    ASSERT_EQ(Sync().exitCode, 0);
    EXPECT_EQ(Tree().at("B/Bee - b1.opus").bytes, "mine too");
    EXPECT_FALSE(Tree().count("B/Bee - b1 (2).opus"));
    ExpectRecordMatches({"A/Art - a1.opus", "B/Bee - b1.opus"});
}

TEST_F(LibrarySyncTest, ASecondRunOnTheFolderIsToldItIsBusy) {
    // Long enough a run that the second surely comes while the first holds the lock.
    for (int i = 0; i < 6; ++i) Add("lib/D/d" + std::to_string(i) + ".flac", "Dee", 8 + i, 441000);
    fs::create_directories(dir.File("out"));
    const pid_t first = test::StartProcess({kProgram, "-r", "lib", "-o", "out", "--existing", "sync", "--format", "flac", "-j", "1"},
                                           dir.Path());
    // The first holds the lock from its start to its end; the second comes while it runs.
    for (int i = 0; i < 500 && !fs::exists(dir.File("out/.vantle-library.sqlite")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto second = Sync();
    const auto firstEnd = test::WaitProcess(first, std::chrono::seconds(60));
    ASSERT_EQ(firstEnd, 0);
    if (second.exitCode == 0) GTEST_SKIP() << "the first run ended before the second began";
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("is busy"), std::string::npos) << second.err;
}

TEST_F(LibrarySyncTest, AKilledRunLeavesARecordTheNextRunTrusts) {
    // Long enough to be measured: a kill may fall among the album values' writes too.
    for (const auto& [name, artist, seed] : std::vector<std::tuple<std::string, std::string, int>>{
             {"lib/A/a1.flac", "Art", 1}, {"lib/A/a2.flac", "Art", 2}, {"lib/A/a3.flac", "Art", 3},
             {"lib/B/b1.flac", "Bee", 4}, {"lib/B/b2.flac", "Bee", 5}, {"lib/B/b3.flac", "Bee", 6},
             {"lib/C/c1.flac", "Cee", 7}})
        Add(name, artist, seed, 26460);
    Write("out/A/mine.txt", "the user's own");
    // The kills fall anywhere within a run: its length is taken from a whole one.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Sync({"-b", "80"}).exitCode, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(39);
    std::uniform_int_distribution<int> delay(0, static_cast<int>(whole.count()));
    for (int round = 0; round < 20; ++round) {
        // Every other round another bit rate, so that the run has everything to do; between
        // them one source of an album changed, so that its album-mates get new album values.
        const std::string bitrate = (round / 2) % 2 ? "64" : "96";
        if (round % 2) Add("lib/A/a1.flac", "Art", 10 + round, 26460);
        const pid_t pid = test::StartProcess({kProgram, "-r", "lib", "-o", "out", "--existing", "sync", "--format", "opus",
                                              "--pattern", kPattern, "-b", bitrate, "-j", "2"},
                                             dir.Path());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        ::kill(pid, SIGKILL);
        test::WaitProcess(pid, std::chrono::seconds(30));
        if (round % 3 == 0) {
            // A run that ends: the folder matches its record.
            const auto r = Sync({"-b", bitrate});
            ASSERT_EQ(r.exitCode, 0) << "round " << round << ": " << r.err;
            ExpectRecordMatches({"A/mine.txt"});
            ASSERT_EQ(Tree().size(), 8u) << "round " << round;
        }
    }
    const auto r = Sync({"-b", "64"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectRecordMatches({"A/mine.txt"});
    EXPECT_EQ(Tree().size(), 8u);
    // Nothing is left to do, and every file of an album has the album's values.
    const auto again = Sync({"-b", "64"});
    EXPECT_NE(again.err.find("0 converted, 0 moved, 0 removed, 7 unchanged"), std::string::npos) << again.err;
    std::set<std::string> albumGains;
    for (const std::string name : {"A/Art - a1.opus", "A/Art - a2.opus", "A/Art - a3.opus"}) {
        int err = 0;
        OggOpusFile* f = op_open_file(dir.File("out/" + name).c_str(), &err);
        ASSERT_NE(f, nullptr) << name;
        const char* gain = opus_tags_query(op_tags(f, -1), "R128_ALBUM_GAIN", 0);
        albumGains.insert(gain ? gain : "none");
        op_free(f);
    }
    EXPECT_EQ(albumGains.size(), 1u) << ::testing::PrintToString(albumGains);
    EXPECT_FALSE(albumGains.count("none"));
}

// The album values of a FLAC file, as metaflac reads them.
double AlbumGainOf(const std::string& file) {
    const auto r = test::RunProcess({"/usr/bin/metaflac", "--show-tag=REPLAYGAIN_ALBUM_GAIN", file});
    const std::size_t at = r.out.find('=');
    return at == std::string::npos ? 1000 : std::stod(r.out.substr(at + 1));
}

TEST_F(LibrarySyncTest, APartlyConvertedAlbumHasTheGainOfAWholeConversion) {
    fs::remove_all(dir.File("lib"));
    const auto track = [&](const std::string& name, int frames, double amplitude) {
        fs::create_directories(dir.File("lib/Album"));
        test::MakeTaggedAudioFile(dir.File("lib/Album/" + name), "flac", {16, 2, 44100},
                                  test::ToBytes(test::Sweep(2, 44100, static_cast<std::size_t>(frames), amplitude)),
                                  {{"ARTIST", "Band"}, {"ALBUM", "Album"}});
    };
    track("1.flac", 66150, 3000);
    track("2.flac", 88200, 9000);
    track("3.flac", 44100, 20000);
    const auto run = [&](const std::string& out) {
        const auto r = test::RunProcess({kProgram, "-r", "lib", "-o", out, "--existing", "sync", "--format", "flac",
                                         "--pattern", "{name}", "--replaygain", "album"},
                                        dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    run("kept");
    const double before = AlbumGainOf(dir.File("kept/1.flac"));
    // One track made louder: only it is converted, and the album's values follow in every file.
    track("2.flac", 88200, 25000);
    const auto partly = run("kept");
    EXPECT_NE(partly.err.find("1 converted, 0 moved, 0 removed, 2 unchanged"), std::string::npos) << partly.err;
    run("fresh");
    const double fresh = AlbumGainOf(dir.File("fresh/1.flac"));
    EXPECT_GT(std::abs(fresh - before), 1.0) << "the change moves the album's gain";
    for (const std::string name : {"1.flac", "2.flac", "3.flac"}) {
        EXPECT_NEAR(AlbumGainOf(dir.File("kept/" + name)), fresh, 0.01) << name;
        EXPECT_NEAR(AlbumGainOf(dir.File("fresh/" + name)), fresh, 0.001) << name;
    }
    // Kept in step: the files rewritten with the album values are still the record's.
    const auto again = run("kept");
    EXPECT_NE(again.err.find("0 converted, 0 moved, 0 removed, 3 unchanged"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace vac
