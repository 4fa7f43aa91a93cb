// The album's values written into finished files (vantle-encode's own, with
// their track values): in place where the writer left room, a copy only for
// a file without it; a kill at any point leaves each file as it was or whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "batch/AlbumGain.h"
#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// Both tests write these same two values, so the bytes of one complete write can serve as the
// expected result of another.
const TUserTexts kAlbum = {{"REPLAYGAIN_ALBUM_GAIN", "-8.25 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.912345"}};

// One encoded file, the format to hand to ReplaceWithTexts, and whether the file is expected to
// keep its inode when the values are written.
struct Output {
    std::string file;
    TTaggedFormat format;
    bool inPlace;  // has room for the values
};

// Builds its files by running the real encoder, so the room left for tags is what that program
// leaves and not something the test arranges. Each test works in its own temporary directory.
class AlbumInPlaceTest : public ::testing::Test {
protected:
    // vantle-encode's output of a tone (`lyrics` bytes of lyrics in its
    // tags), with its track values as a batch leaves it before the album's.
    std::string Encode(const std::string& name, const std::string& format, std::size_t lyrics = 0,
                       const std::vector<std::string>& options = {}) {
        const std::string source = dir.File(name + ".wav");
        test::WriteBytes(source, test::PcmWav({}, test::MakePcm({}, 44100, 7)));
        if (lyrics) {
            // A FLAC source carries the lyrics along.
            const std::string flac = dir.File(name + ".flac");
            // Checked with EXPECT, as in the other helpers that return a value: the ASSERT macros
            // return without one and so need a void function.
            EXPECT_EQ(test::RunProcess({"/usr/bin/flac", "-s", "-f", "-o", flac, source}).exitCode, 0);
            EXPECT_EQ(test::RunProcess({"/usr/bin/metaflac", "--set-tag=LYRICS=" + std::string(lyrics, 'x'), flac}).exitCode, 0);
            fs::remove(source);
            return EncodeFrom(flac, name, format, options);
        }
        return EncodeFrom(source, name, format, options);
    }

    // Runs the encoder on one source and returns the path of its output, derived from name and
    // format: "song" with mp3 gives out/song.mp3, and alac and aac both end in .m4a. The extra
    // options go in before the source, which stays the last argument.
    std::string EncodeFrom(const std::string& source, const std::string& name, const std::string& format,
                           const std::vector<std::string>& options) {
        std::vector<std::string> argv = {std::string(VAC_TEST_BIN_DIR) + "/vantle-encode", "--format", format,
                                         "--replaygain", "track", "--album", "Album", "-o", dir.File("out")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(source);
        const auto r = test::RunProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const bool m4a = format == "alac" || format == "aac";
        return dir.File("out/" + name + (format == "flac" ? ".flac" : m4a ? ".m4a" : ".mp3"));
    }

    // Two files with room and one without, whose 6000 bytes of lyrics have used it up. Both ways
    // of writing are thus covered wherever this set is used.
    std::vector<Output> Album() {
        return {{Encode("plain", "flac"), TTaggedFormat::Flac, true},
                {Encode("song", "mp3"), TTaggedFormat::Mp3, true},
                {Encode("lyrics", "flac", 6000), TTaggedFormat::Flac, false}};
    }

    // In place before any test body runs, so the encoder started from there inherits it.
    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
    test::TempDir dir;
};

// Tells a write in place from a replacement: a new file renamed over the old name has another
// inode number, while writing into the file keeps it.
ino_t InodeOf(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
}

// A file that cannot be read gives a text of its own, so that it is not mistaken for one that
// merely lacks the property, for which the result is empty.
std::string PropertyOf(const std::string& file, const char* name) {
    TagLib::FileRef ref(file.c_str());
    if (ref.isNull()) return "(unreadable)";
    const auto props = ref.file()->properties();
    return props.contains(name) ? props[name].toString().to8Bit(true) : "";
}

TEST_F(AlbumInPlaceTest, ValuesGoIntoEachFileInPlaceAndOnlyOneWithoutRoomIsCopied) {
    std::vector<Output> album = Album();
    // Expected to keep its inode because it is not touched at all: without a tag to hold the
    // values the call still reports success.
    album.push_back({Encode("bare", "mp3", 0, {"--no-id3v2"}), TTaggedFormat::Mp3, true});
    album.push_back({Encode("apple", "alac"), TTaggedFormat::Mp4, true});
    for (const Output& o : album) {
        SCOPED_TRACE(o.file);
        const ino_t before = InodeOf(o.file);
        const std::string track = PropertyOf(o.file, "REPLAYGAIN_TRACK_GAIN");
        const test::Bytes bytes = test::ReadBytes(o.file);
        EXPECT_EQ(ReplaceWithTexts(o.file, o.format, kAlbum), "");
        EXPECT_EQ(InodeOf(o.file) == before, o.inPlace);
        if (o.file.find("bare") != std::string::npos) {
            // No ID3v2 tag to take them: nothing is written.
            EXPECT_EQ(test::ReadBytes(o.file), bytes);
            continue;
        }
        if (o.inPlace) {
            // The values are taken out of the room already there, so the file may not grow or
            // shrink by a single byte.
            EXPECT_EQ(test::ReadBytes(o.file).size(), bytes.size());
        }
        if (o.format == TTaggedFormat::Mp4) {
            // TagLib's properties leave MP4 freeform values out: ffprobe reads them.
            const auto probed = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                  "format_tags=REPLAYGAIN_ALBUM_GAIN", "-of", "default=nw=1:nk=1", o.file});
            EXPECT_EQ(probed.out, "-8.25 dB\n");
            continue;
        }
        EXPECT_EQ(PropertyOf(o.file, "REPLAYGAIN_ALBUM_GAIN"), "-8.25 dB");
        EXPECT_EQ(PropertyOf(o.file, "REPLAYGAIN_ALBUM_PEAK"), "0.912345");
        EXPECT_EQ(PropertyOf(o.file, "REPLAYGAIN_TRACK_GAIN"), track);
        // Keeps the comparison above from passing on two empty strings, as it would if the encoder
        // had written no track value.
        EXPECT_FALSE(track.empty());
        if (o.format == TTaggedFormat::Flac) {
            // Decodes the whole file and compares it with the checksum stored in it, so damage to
            // the audio would show as well as damage to the tags.
            EXPECT_EQ(test::RunProcess({"/usr/bin/flac", "-t", "-s", o.file}).exitCode, 0);
        }
    }
    EXPECT_TRUE(test::HiddenFiles(dir.File("out")).empty());

    // A link is not followed, in place or by the copy: the file it names stays.
    const std::string link = dir.File("out/link.flac");
    fs::create_symlink(album[0].file, link);
    const test::Bytes target = test::ReadBytes(album[0].file);
    // Success is the empty string, so anything else is a refusal. The value differs from the one
    // already written; a write through the link would therefore change the target's bytes.
    EXPECT_NE(ReplaceWithTexts(link, TTaggedFormat::Flac, {{"REPLAYGAIN_ALBUM_GAIN", "1.00 dB"}}), "");
    EXPECT_EQ(test::ReadBytes(album[0].file), target);
}

TEST_F(AlbumInPlaceTest, AKillDuringTheAlbumWriteLeavesEachFileAsItWasOrAsItShouldBe) {
    const std::vector<Output> album = Album();
    std::vector<test::Bytes> before, after;
    for (const Output& o : album) before.push_back(test::ReadBytes(o.file));
    const auto start = std::chrono::steady_clock::now();
    // One undisturbed run gives two things: the finished bytes to compare with, and the time that
    // sets the range of the kills.
    for (const Output& o : album) ASSERT_EQ(ReplaceWithTexts(o.file, o.format, kAlbum), "");
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    for (const Output& o : album) after.push_back(test::ReadBytes(o.file));

    // Kills spread over the whole write, from before its first byte to after its end.
    std::mt19937 random(41);
    // From 0 to one and a half times the measured duration plus 200 microseconds: a run of 10000
    // gives delays up to 15200. The fixed addition keeps a range even if the run was very short.
    std::uniform_int_distribution<long> delay(0, took.count() * 3 / 2 + 200);
    std::size_t mixed = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Each round starts from the same bytes. Hidden files are cleared as well, since a child
        // killed while copying can leave one behind, and that does not count as a failure here.
        for (std::size_t i = 0; i < album.size(); ++i) test::WriteBytes(album[i].file, before[i]);
        for (const std::string& stray : test::HiddenFiles(dir.File("out"))) fs::remove(stray);
        // The writing needs a process of its own: SIGKILL cannot be caught, so the child stops
        // wherever it happens to be, without any cleanup.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const Output& o : album) ReplaceWithTexts(o.file, o.format, kAlbum);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure that the child is gone before the files are read. If it had finished
        // before the kill, its number stays reserved until this call, so the signal cannot hit
        // another process.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::size_t done = 0;
        for (std::size_t i = 0; i < album.size(); ++i) {
            SCOPED_TRACE(album[i].file);
            const test::Bytes now = test::ReadBytes(album[i].file);
            // Whole contents are compared, so a file with one of the two values, or with half a
            // value, matches neither side.
            EXPECT_TRUE(now == before[i] || now == after[i]);
            done += now == after[i] ? 1 : 0;
        }
        // Counts the rounds in which one or two of the three files were done. Timing decides how
        // many there are, so the number is recorded and not checked.
        mixed += done > 0 && done < album.size() ? 1 : 0;
    }
    RecordProperty("rounds_killed_between_files", static_cast<int>(mixed));
}

}  // namespace
}  // namespace vac
