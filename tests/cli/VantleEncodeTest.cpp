// vantle-encode run as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "EncodeTest.h"
#include "common/AudioFiles.h"
#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"
#include "tags/MPEGAudio.h"
#include "tracklist/M3UList.h"

// Runs the encoder as a child process and judges it by what a user gets: exit status, standard
// output, standard error and the files left on disk. A test builds its inputs in the fixture's
// directory `dir`, mostly with Wav, calls Run with names relative to that directory, then decodes
// the outputs or reads back their tags. Tests that must act while the program works start it
// themselves, watch for a sign of progress, then send a signal and collect the status. Exit
// statuses carry fixed meanings throughout: 0 for success, 1 for a failed file, 2 for a usage
// error, 130 for an interrupted run.
extern char** environ;

namespace vac {
namespace {

const std::string& kProgram = test::kVantleEncode;

class VantleEncodeTest : public test::EncodeTest {
protected:
    // Writes a 16-bit PCM sweep below `dir` and returns its full path, for tests that start the
    // program themselves or put the path in a track list. `frames` counts samples per channel, so
    // 22050 at 44100 Hz is half a second whatever the number of channels.
    std::string Wav(const std::string& name, unsigned channels, std::uint32_t rate, std::size_t frames) {
        const std::string path = dir.File(name);
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, test::ToBytes(test::Sweep(static_cast<int>(channels), static_cast<int>(rate), frames))));
        return path;
    }
};

// The two bad inputs stand between the two good ones, so the test also shows that a failure does
// not end the batch. The name two.b.wav checks that just the last extension is replaced.
TEST_F(VantleEncodeTest, ConvertsEveryGoodFileAndNamesTheBadOnes) {
    Wav("one.wav", 2, 44100, 30000);
    Wav("two.b.wav", 1, 48000, 20000);
    test::WriteFile(dir.File("notes.wav"), "not audio at all");
    const auto r = Run({"-o", "out/deep", "one.wav", "notes.wav", "missing.wav", "two.b.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("notes.wav: not an audio file the program reads"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.wav: No such file or directory"), std::string::npos) << r.err;
    // Compared whole: standard output lists the written files alone, one per line in the order of
    // the arguments, and the failures appear on standard error. Scripts can therefore take each
    // line as a path.
    EXPECT_EQ(r.out, "out/deep/one.mp3\nout/deep/two.b.mp3\n");
    EXPECT_EQ(test::DecodeFile(dir.File("out/deep/one.mp3"), false).channels, 2);
    const auto two = test::DecodeFile(dir.File("out/deep/two.b.mp3"), false);
    EXPECT_EQ(two.channels, 1);
    EXPECT_EQ(two.rate, 48000);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/deep/notes.mp3")));
}

// Status 1 means the arguments were fine but a file could not be converted, and status 2 that the
// arguments themselves were refused.
TEST_F(VantleEncodeTest, ExitStatusTellsTheOutcome) {
    Wav("a.wav", 2, 44100, 5000);
    EXPECT_EQ(Run({"a.wav"}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("a.mp3")));
    // An input the writer cannot take (nine channels into FLAC) fails that file, with the reason.
    Wav("nine.wav", 9, 44100, 5000);
    const auto refused = Run({"--format", "flac", "nine.wav"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("nine.wav: "), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("nine.flac")));
    // Usage errors, among them a bit rate the lame encoder's rates cannot carry.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-b", "100", "a.wav"}, {"-b", "8", "a.wav"}, {"--bogus", "a.wav"},
          {"-r", "-o", "out"}, {"a.wav", "--pattern"}}) {
        // a.wav exists and was converted above, so the arguments alone cause the refusal: no input
        // at all, two bit rates, an unknown option, -r without a folder, and --pattern without its
        // value.
        const auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--help"), std::string::npos);
    }
}

// A PCM header whose block alignment disagrees with its channels and bits is
// read as the others read it, and the summary says so.
TEST_F(VantleEncodeTest, AWavWhoseBlockAlignmentDisagreesConvertsWithAWarning) {
    // Two channels of 16 bits need 2 * 2 = 4 bytes a frame, while the header below says 2 and
    // gives a byte rate to match, 44100 * 2 = 88200. Trusting the header's alignment would split
    // each frame in two.
    const test::Bytes pcm = test::MakePcm({16, 2, 44100}, 20000);
    test::WriteBytes(dir.File("align2.wav"),
                     test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(1, 2, 44100, 88200, 2, 16)), test::Chunk("data", pcm)})));
    const auto r = Run({"--format", "flac", "align2.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("align2.wav: warning: its header gives a block alignment of 2 bytes for 2 channels of 16 bits"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("align2.flac")));
}

TEST_F(VantleEncodeTest, HelpExplainsEveryOption) {
    // Help that was asked for goes to standard output with status 0, unlike the hint after a usage
    // error, which goes to standard error with status 2. An option added to the program needs its
    // own entry in this list to be covered.
    const auto r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"-o DIR", "--format", "--level", "--opus-mode", "--complexity", "-b KBPS", "--mode", "--quality", "--vbr", "--crc", "--private", "--copyright",
                               "--original", "--wav", "--encoder", "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(VantleEncodeTest, OptionsReachTheFile) {
    Wav("a.wav", 2, 44100, 20000);
    // The source is stereo, so a mono result can come from --mode alone, and 96 differs from the
    // 128 kbit/s used when -b is absent.
    const auto r = Run({"--mode", "mono", "--crc", "--copyright", "--original", "--private", "-b", "96", "--wav", "a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --wav the .mp3 file is a RIFF container, so it is split into chunks first: the format
    // chunk comes first and the MPEG data second. 0x55 is the WAVE format tag for MP3.
    const auto chunks = test::TopChunks(test::ReadBytes(dir.File("a.mp3")));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(test::Le16(chunks[0].body, 0), 0x55);
    EXPECT_EQ(test::Le16(chunks[0].body, 2), 1);  // the MP3 inside is mono
    // The walk gets the data chunk's body, not the whole file, since the container's headers are
    // not MPEG frames.
    const auto frames = test::WalkFrames(chunks[1].body);
    ASSERT_FALSE(frames.empty());
    // The MPEG frame header stores the channel mode in two bits, and 3 is single channel.
    EXPECT_EQ(frames[0].mode, 3);
    EXPECT_EQ(frames[0].bitrateKbps, 96);
    EXPECT_TRUE(frames[0].crc && frames[0].copyright && frames[0].original && frames[0].privateBit);
}


}  // namespace
}  // namespace vac

namespace vac {
namespace {

// One run is checked through --info, which reports both tag versions. Nothing sets a title or a
// track, so the title comes from the file's name, and the missing track shows as empty in ID3v2
// but as 0 in ID3v1, whose track is a number.
TEST_F(VantleEncodeTest, ConvertedFilesAreTaggedAndDescribed) {
    Wav("a.wav", 2, 44100, 20000);
    const auto r = Run({"--artist", "The Band", "--album", "LP", "--year", "1999", "--genre", "rock", "--comment",
                        "live", "a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto info = Run({"--info", "a.mp3"});
    EXPECT_EQ(info.exitCode, 0);
    // The leading newline ties each text to the start of a line. Without it "Title: a" would also
    // be found inside "ID3v2 Title: a", and a missing ID3v1 value would go unnoticed.
    for (const char* line : {"File: a.mp3\n", "\nVersion: 1.0\n", "\nLayer: III\n", "\nSample rate: 44100Hz\n",
                             "\nBit rate: 128kbps\n", "\nValid: Yes\n", "\nHeader frame: Info (LAME3.100)\n",
                             "\nSamples: 20000 (delay 576, padding ", "\nID3v2 tag: version 2.4\n",
                             "\nID3v2 Title: a\n", "\nID3v2 Artist: The Band\n", "\nID3v2 Album: LP\n",
                             "\nID3v2 Year: 1999\n", "\nID3v2 Comment: live\n", "\nID3v2 Track: \n",
                             "\nID3v2 Genre: Rock\n", "\nID3v1 tag: yes\n", "\nTitle: a\n", "\nArtist: The Band\n",
                             "\nAlbum: LP\n", "\nYear: 1999\n", "\nComment: live\n", "\nTrack: 0\n", "\nGenre: Rock\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
    EXPECT_NE(info.out.find("\nFrame size: "), std::string::npos);

    // Written to a folder of its own, so the a.mp3 with both tags stays for the check after this
    // one.
    ASSERT_EQ(Run({"--no-id3v2", "-o", "v1", "a.wav"}).exitCode, 0);
    const auto v1 = Run({"--info", "v1/a.mp3"});
    EXPECT_NE(v1.out.find("\nID3v2 tag: none\nID3v1 tag: yes\n"), std::string::npos) << v1.out;

    // One readable file beside a missing one: --info too ends with 1 as soon as one of its files
    // fails.
    const auto missing = Run({"--info", "a.mp3", "nothere.mp3"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("nothere.mp3: No such file or directory"), std::string::npos);
}

// What the tags get from the options, read back from the bytes: the year
// and genre given, or none; the title is the file's name without its
// extension. A year or genre that is none is a usage error; --dry-run shows
// the year as it is written.
TEST_F(VantleEncodeTest, TagValuesFromTheOptions) {
    // The rows for usage errors stop after `exit`. Aggregate initialization sets their remaining
    // pointers to null and the genre to 0, so those fields may be read only after the test for
    // exit 2 below.
    struct Case {
        std::vector<std::string> args;  // besides the file
        const char* file;
        int exit;                       // 2: a usage error, nothing written
        const char* title;
        const char* v1Year;             // the four bytes
        int v1Genre;
        const char* v2Year;
        const char* v2Genre;
    };
    // "Progessive Rock" is the spelling the program's genre list has for 92, so correcting it here
    // would turn the row into a usage error. A genre may also be given by number: 125 becomes
    // "Dance Hall". An empty genre is allowed and means none, while an empty year is refused.
    const Case cases[] = {
        {{"--year", "1999", "--genre", "rock"}, "song.wav", 0, "song", "1999", 17, "1999", "Rock"},
        {{"--genre", "Progessive Rock"}, "a.b.wav", 0, "a.b", "\0\0\0\0", 92, "", "Progessive Rock"},
        {{"--year", "7", "--genre", "125"}, "take1", 0, "take1", "7\0\0\0", 125, "7", "Dance Hall"},
        {{"--genre", ""}, "none.wav", 0, "none", "\0\0\0\0", 255, "", ""},
        {{"--year", ""}, "x.wav", 2},
        {{"--year", "0"}, "x.wav", 2},
        {{"--year", "99999"}, "x.wav", 2},
        {{"--year", "-5"}, "x.wav", 2},
        {{"--year", "19x9"}, "x.wav", 2},
        {{"--genre", "nonsense"}, "x.wav", 2},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.empty() ? "" : c.args[0] + " " + c.args[1];
        SCOPED_TRACE(name + " " + c.file);
        // 4410 frames are a tenth of a second, enough for a file whose tags alone matter. The
        // input "take1" has no extension, so its title is the whole name.
        Wav(c.file, 1, 44100, 4410);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "out", c.file});
        const auto r = Run(args);
        ASSERT_EQ(r.exitCode, c.exit) << r.err;
        // A refused row has no title. Its output would have been named after x.wav, and that is
        // the file whose absence is checked.
        const std::string mp3 = dir.File("out/" + std::string(c.title ? c.title : "x") + ".mp3");
        if (c.exit == 2) {
            EXPECT_NE(r.err.find(c.args[0]), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(mp3));
            continue;
        }
        const std::string bytes = test::ReadFile(mp3);
        // An ID3v1 tag is the last 128 bytes of a file: "TAG", then title, artist and album of 30
        // bytes each, which puts the year at 3 + 3 * 30 = 93 and the genre in the last byte, 127.
        const std::string v1 = bytes.substr(bytes.size() - 128);
        // The byte after the title is compared too. For "song" that is five bytes, so a longer
        // title that merely begins with "song" would fail.
        EXPECT_EQ(v1.substr(3, std::strlen(c.title) + 1), std::string(c.title) + '\0');
        // The length is given because the expected bytes may hold zeros: a plain C string would
        // end at the first one, and "7\0\0\0" would shrink to "7".
        EXPECT_EQ(v1.substr(93, 4), std::string(c.v1Year, 4));
        // Where char is signed, the byte 255 (no genre) would read as -1 and not match, hence the
        // cast.
        EXPECT_EQ(static_cast<unsigned char>(v1[127]), c.v1Genre);
        TMPEGAudio read;
        read.SetFileName(mp3);
        ASSERT_NE(read.Id3v2(), nullptr);
        EXPECT_EQ(read.Id3v2()->Title, c.title);
        EXPECT_EQ(read.Id3v2()->Year, c.v2Year);
        EXPECT_EQ(read.Id3v2()->Genre, c.v2Genre);
        // The dry run says the year the run wrote.
        args.insert(args.begin(), "--dry-run");
        // The real run has already written its output here, which can change the target a dry run
        // reports, so just the year and the title are compared.
        const auto dry = Run(args);
        EXPECT_NE(dry.out.find("\nyear: " + std::string(c.v2Year) + "\n"), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("\ntitle: " + std::string(c.title) + "\n"), std::string::npos) << dry.out;
    }
    const auto genre = Run({"--genre", "nonsense", "x.wav"});
    EXPECT_NE(genre.err.find("'vantle-encode --list-genres' lists them"), std::string::npos) << genre.err;
    const auto list = Run({"--list-genres"});
    EXPECT_EQ(list.exitCode, 0);
    // rfind with position 0 can match at the start alone, so this asks whether the list begins
    // with these two lines, numbers included.
    EXPECT_EQ(list.out.rfind("0 Blues\n1 Classic Rock\n", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\n125 Dance Hall\n"), std::string::npos);

    // A track list's year or genre that is none: left out, and said.
    const std::string wav = dir.File("x.wav");
    TM3UList tracks;
    // The values go by position, and "19x9" and "Metalcore" stand in the places of year and genre.
    // x.wav is there already, written for the rows of refused options above.
    tracks.Add(wav, TM3UData("", "", "", "", false, "19x9", "", "", "Metalcore", wav, false));
    tracks.SaveToFile(dir.File("list.m3u"));
    const auto dry = Run({"-o", "listed", "--tracklist", "list.m3u", "--dry-run"});
    EXPECT_NE(dry.out.find("\nyear: \ngenre: \n"), std::string::npos) << dry.out;
    // The same kind of value that ends a run with status 2 when given as an option is just a
    // warning when it comes from a track list: the file is converted and the tag goes without it.
    const auto run = Run({"-o", "listed", "--tracklist", "list.m3u"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the year \"19x9\" is not a year from 1 to 9999, so the tag has none"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the genre \"Metalcore\" is not in the genre list, so the ID3v1 tag has none"), std::string::npos)
        << run.err;
    const std::string listed = test::ReadFile(dir.File("listed/x.mp3"));
    EXPECT_EQ(listed.substr(listed.size() - 128 + 93, 4), std::string(4, '\0'));
    // The genre is the tag's last byte and so the file's, and 255 stands for no genre.
    EXPECT_EQ(static_cast<unsigned char>(listed.back()), 255);
}

// A source cut while it is converted: the file fails (exit 1), nothing of it
// is left, and an older MP3 of that name stays as it was.
TEST_F(VantleEncodeTest, ASourceCutWhileItIsConvertedFails) {
    // 120 seconds of stereo are 44100 * 120 * 4 = 21,168,000 bytes, long enough that the program
    // should still be converting when the test cuts the file.
    const std::string wav = Wav("long.wav", 2, 44100, 44100 * 120);
    const std::string out = dir.File("out");
    std::filesystem::create_directories(out);
    test::WriteFile(out + "/long.mp3", "older");
    const pid_t pid = test::StartProcess({kProgram, "-o", out, wav}, dir.Path());
    // Converting has begun once its hidden file is there; held while the cut is made.
    const bool started = test::WaitUntil(
        [&] {
            // The folder already holds long.mp3, so its not being empty proves nothing. The sign
            // of progress is a name that begins with a dot, under which the program writes until
            // the output is complete.
            for (const auto& e : std::filesystem::directory_iterator(out))
                if (e.path().filename().string()[0] == '.') return true;
            return false;
        },
        std::chrono::seconds(30));
    ::kill(pid, SIGSTOP);
    // Cut while the program is stopped, so it cannot finish reading between the check and the cut.
    // A quarter remains, about 30 of the 120 seconds, and the program meets the early end once it
    // continues.
    std::filesystem::resize_file(wav, std::filesystem::file_size(wav) / 4);
    ::kill(pid, SIGCONT);
    // The child is collected before `started` is asserted: an ASSERT returns from the test at
    // once, and would otherwise leave a running process behind.
    const auto status = test::WaitProcess(pid, std::chrono::seconds(60));
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::ReadFile(out + "/long.mp3"), "older");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out)) left.push_back(e.path().filename().string());
    // Just the older file may remain, which shows that the hidden partial file was removed and not
    // merely left unrenamed.
    EXPECT_EQ(left, std::vector<std::string>{"long.mp3"});
}

TEST_F(VantleEncodeTest, TrackListTracksKeepTheirFoldersFormatsAndTags) {
    const std::string one = Wav("one.wav", 2, 44100, 20000), two = Wav("two.wav", 2, 48000, 20000);
    TM3UList list;
    list.Add(one, TM3UData("Artist One", "Album", dir.File("own/folder"), "", false, "2001",
                           "44100 Hz - Mono - 64 kbps", "No MP3 Encoder to use", "Jazz", one, false));
    // Like the first track this one has a format text that says mono and 64 kbit/s, but it names
    // no encoder. That is the one difference that makes its format text count for nothing.
    list.Add(two, TM3UData("Artist Two", "", "", "", false, "", "48000 Hz - Mono - 64 kbps", "", "", two, false));
    list.SaveToFile(dir.File("list.m3u"));

    // The dry run comes first, while neither output folder exists, so the two checks below can
    // show that planning creates no folders.
    const auto dry = Run({"-o", "out", "--tracklist", "list.m3u", "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // The first track goes to the folder from its list entry despite -o, with its own 64 kbit/s
    // and mono. The second has no folder and goes below "out" with the defaults, 128 kbit/s and
    // stereo.
    for (const std::string& line : std::vector<std::string>{"source: " + one + "\n", "target: " + dir.File("own/folder/one.mp3") + "\n", "title: one\n",
          "artist: Artist One\n", "year: 2001\n", "genre: Jazz\n", "bit rate: 64\n", "mode: mono\n",
          "target: out/two.mp3\n", "artist: Artist Two\n", "bit rate: 128\n", "mode: stereo\n"})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << dry.out;
    EXPECT_FALSE(std::filesystem::exists(dir.File("own")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));

    const auto r = Run({"-o", "out", "--tracklist", "list.m3u"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first track names its encoder: its format text decides bit rate and mode.
    const auto first = test::DecodeFile(dir.File("own/folder/one.mp3"), false);
    EXPECT_EQ(first.channels, 1);
    const test::Bytes mp3 = test::ReadBytes(dir.File("own/folder/one.mp3"));
    // The walk starts behind the ID3v2 tag, whose size is passed as the offset, because the first
    // MPEG frame follows it.
    const auto frames = test::WalkFrames(mp3, nullptr, test::Id3v2Size(mp3));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].bitrateKbps, 64);
    // The second does not: the command line's settings stand.
    EXPECT_EQ(test::DecodeFile(dir.File("out/two.mp3"), false).channels, 2);
    const auto info = Run({"--info", dir.File("own/folder/one.mp3"), "out/two.mp3"});
    for (const char* line : {"\nArtist: Artist One\n", "\nYear: 2001\n", "\nGenre: Jazz\n", "\nArtist: Artist Two\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;

    // A track list that cannot be opened counts as a failed file, status 1, not as a usage error.
    const auto bad = Run({"--tracklist", "missing.m3u"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("missing.m3u"), std::string::npos);
}


}  // namespace
}  // namespace vac

// Passed to posix_spawn in RunWithStdout, so the child gets this process's environment. It has to
// stand outside the namespace: declared inside, it would name a different variable, vac::environ.
extern char** environ;

namespace vac {
namespace {

// Reads headerless 16-bit samples, interleaved by channel, in the machine's own byte order. The
// size is halved to count samples, so an odd last byte is dropped.
test::Pcm ReadS16(const std::string& path) {
    const test::Bytes b = test::ReadBytes(path);
    test::Pcm pcm(b.size() / 2);
    std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
    return pcm;
}

TEST_F(VantleEncodeTest, CompressedWavFilesBecomeMp3FilesOfTheirLengthAndContent) {
    struct Case {
        const char* name;
        int channels;
        std::vector<std::string> options;
    };
    // Each name stands for two fixture files: the compressed .wav that is converted, and a .s16
    // with the samples it decodes to, which serves as the reference.
    const Case cases[] = {
        {"ima_s44k", 2, {}},
        {"ms_s44k", 2, {}},
        {"alaw_s44k", 2, {}},
        {"mulaw_s44k", 2, {}},
        {"gsm_m8k", 1, {"--encoder", "fhg", "-b", "32"}},  // GSM is 8 kHz only: the FhG encoder takes that
    };
    for (const Case& c : cases) {
        const std::string fixture = std::string(VAC_CLI_FIXTURES) + "/" + c.name;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", "out", fixture + ".wav"});
        const auto r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const test::Pcm reference = ReadS16(fixture + ".s16");
        // The reference counts samples of all channels together, so it is divided by the channels
        // to give the length in frames that the decoded MP3 is measured against.
        const std::size_t frames = reference.size() / static_cast<std::size_t>(c.channels);
        const auto d = test::DecodeFile(dir.File(std::string("out/") + c.name + ".mp3"), false);
        EXPECT_EQ(d.channels, c.channels) << c.name;
        // An MP3 is longer than its source: 1105 samples of codec delay come first, and padding
        // fills up the last frame of 1152. A source of 22050 frames must therefore decode to at
        // least 23155 and fewer than 24307.
        EXPECT_GE(d.Frames(), frames + 1105) << c.name;
        EXPECT_LT(d.Frames(), frames + 1105 + 1152) << c.name;
        for (int ch = 0; ch < d.channels; ++ch) {
            const auto a = test::Align(reference, c.channels, d, ch, 3000);
            // The best match must lie exactly at the codec delay, which shows that no samples were
            // lost or added at the start. The correlation need not be 1, since the MP3 coding is
            // lossy.
            EXPECT_EQ(a.lag, 1105) << c.name;
            EXPECT_GT(a.correlation, 0.9) << c.name << " channel " << ch;
        }
    }
}

TEST_F(VantleEncodeTest, TheSecondEncoderAndItsRate) {
    Wav("a.wav", 2, 44100, 22050);
    // Source and request differ in both rate and channels, so the output shows that each was
    // converted: 44100 Hz stereo becomes 22050 Hz mono.
    const auto r = Run({"--encoder", "fhg", "--rate", "22050", "--mode", "mono", "a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto d = test::DecodeFile(dir.File("a.mp3"), false);
    EXPECT_EQ(d.rate, 22050);
    EXPECT_EQ(d.channels, 1);
    // Without --rate the source's rate stays.
    Wav("b.wav", 1, 32000, 16000);
    ASSERT_EQ(Run({"--encoder", "fhg", "b.wav"}).exitCode, 0);
    EXPECT_EQ(test::DecodeFile(dir.File("b.mp3"), false).rate, 32000);
    // A refused combination is reported with what the encoder takes.
    Wav("low.wav", 1, 8000, 8000);
    // Whether 128 kbit/s is possible depends on the source's rate, here 8 kHz, so this fails the
    // file with status 1. With the lame encoder, --rate is wrong whatever the file is, hence
    // status 2 in the last check.
    const auto refused = Run({"--encoder", "fhg", "-b", "128", "low.wav"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("8, 16, 24, 32, 40, 48, 56 or 64 kbit/s"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("low.mp3")));
    EXPECT_EQ(Run({"--rate", "22050", "a.wav"}).exitCode, 2);  // the lame encoder keeps the source's rate
}

// G.711 mu-law, for an 8 kHz file no fixture has.
std::uint8_t MuLaw(int sample) {
    const int sign = sample < 0 ? 0x80 : 0;
    // Clipped to 32635 so that adding the bias 0x84 (132) gives at most 32767 and stays within 15
    // bits. The bias also sets bit 7 or a higher one for every sample, so the search below finds a
    // leading bit.
    int magnitude = std::min(sample < 0 ? -sample : sample, 32635) + 0x84;
    int exponent = 7;
    // Looks for the highest set bit from bit 14 down, and the exponent is that bit's number less
    // 7. The loop needs no body, as its header does the work.
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; --exponent, mask >>= 1) {
    }
    // Takes the four bits just below the leading one. Sample 1000 becomes 1132 with the bias; its
    // highest bit is 10, so the exponent is 3 and the mantissa (1132 >> 6) & 15 = 1.
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    // Mu-law bytes are stored inverted. Sample 1000 packs to 0x31 and is stored as 0xCE, -1000 as
    // 0x4E, and silence as 0xFF.
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

TEST_F(VantleEncodeTest, RatesAndFormatsTheDefaultEncoderLacksAreConverted) {
    // One second of mu-law at 8 kHz.
    test::Bytes mulaw;
    // 8000 samples at 8 kHz, one byte each: the one second that the table below states for this
    // file.
    for (std::int16_t s : test::Sweep(1, 8000, 8000)) mulaw.push_back(MuLaw(s));
    test::WriteBytes(dir.File("mulaw_m8k.wav"),
                     test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(7, 1, 8000, 8000, 1, 8, {}, true)),
                                              test::Chunk("data", mulaw)})));
    Wav("pcm_s22k.wav", 2, 22050, 22050);
    struct Case {
        std::string file;
        double seconds;
    };
    const std::string acm = std::string(VAC_ACM_FIXTURES) + "/";
    // The decoded fixtures say how long they are.
    auto seconds = [&](const std::string& name) { return std::filesystem::file_size(acm + name + ".s16") / 2 / 8000.0; };
    const Case cases[] = {
        {acm + "alaw_m8k.wav", seconds("alaw_m8k")},
        {dir.File("mulaw_m8k.wav"), 1.0},
        {acm + "gsm_m8k.wav", seconds("gsm_m8k")},
        {dir.File("pcm_s22k.wav"), 1.0},
    };
    for (const Case& c : cases) {
        const auto r = Run({"-o", "out", c.file});
        ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
        const std::string mp3 = dir.File("out/" + std::filesystem::path(c.file).stem().string() + ".mp3");
        const auto d = test::DecodeFile(mp3, false);
        // The default encoder brings both the 8 kHz and the 22.05 kHz sources to 44100 Hz without
        // being asked to.
        EXPECT_EQ(d.rate, 44100) << c.file;
        // The encoder's delay of 1105 samples and less than a frame of padding.
        const double expected = c.seconds * 44100 + 1105;
        EXPECT_GE(static_cast<double>(d.Frames()), expected - 16) << c.file;
        EXPECT_LT(static_cast<double>(d.Frames()), expected + 1152 + 16) << c.file;
    }
}

TEST_F(VantleEncodeTest, FilesOfOneNameGetNumberedInsteadOfOverwritten) {
    std::filesystem::create_directories(dir.File("d1"));
    std::filesystem::create_directories(dir.File("d2"));
    Wav("d1/a.wav", 2, 44100, 11025);
    // Mono where the other is stereo, so the channel counts below tell which source went into
    // which output.
    Wav("d2/a.wav", 1, 44100, 11025);
    const auto r = Run({"-o", "out", "d1/a.wav", "d2/a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "out/a.mp3\nout/a (2).mp3\n");
    EXPECT_EQ(test::DecodeFile(dir.File("out/a.mp3"), true).channels, 2);
    EXPECT_EQ(test::DecodeFile(dir.File("out/a (2).mp3"), true).channels, 1);
}

// Links another user put at the outputs' names in the output folder, ours
// or (as root) user nobody's, pointing at files outside it: whatever
// --existing says, no file outside is written, the links stay, and the
// outputs (with their album gain) take the next free names.
TEST_F(VantleEncodeTest, LinksPlantedAtTheOutputsNamesAreNeverWrittenThrough) {
    Wav("a.wav", 2, 44100, 11025);
    Wav("b.wav", 2, 44100, 11025);
    namespace fs = std::filesystem;
    // Only root may give a link to another owner. Without root, or where no user nobody exists,
    // the pointer stays null and the links keep the owner that runs the test.
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    for (const char* mode : {"rename", "skip", "replace", "newer"}) {
        SCOPED_TRACE(mode);
        // Each mode starts from a fresh output folder, since the numbered files of the round
        // before would push the names on to (3).
        fs::remove_all(dir.File("out"));
        fs::create_directories(dir.File("out"));
        test::WriteFile(dir.File("victim"), "keep");
        fs::create_symlink(dir.File("victim"), dir.File("out/a.mp3"));
        // This link points at nothing. Opening it for writing with creation would make the file at
        // its far end, so "not-there" must still be missing after the run.
        fs::create_symlink(dir.File("not-there"), dir.File("out/b.mp3"));
        if (nobody)
            for (const char* link : {"out/a.mp3", "out/b.mp3"})
                ASSERT_EQ(::lchown(dir.File(link).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const auto r = Run({"-o", "out", "--album", "LP", "--existing", mode, "a.wav", "b.wav"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The names are the same in all four modes: a link at the target does not count as an
        // existing output that could be skipped, replaced or compared by age.
        EXPECT_EQ(r.out, "out/a (2).mp3\nout/b (2).mp3\n");
        EXPECT_EQ(test::ReadFile(dir.File("victim")), "keep");
        EXPECT_FALSE(fs::exists(dir.File("not-there")));
        EXPECT_TRUE(fs::is_symlink(dir.File("out/a.mp3")));
        EXPECT_TRUE(fs::is_symlink(dir.File("out/b.mp3")));
        EXPECT_EQ(test::DecodeFile(dir.File("out/b (2).mp3"), true).channels, 2);
    }
}

// A link planted at a folder name the pattern makes would carry the output out of the
// output folder: the track fails with the reason, nothing is written at the link's end.
TEST_F(VantleEncodeTest, AFolderLinkPlantedBelowTheOutputFolderIsNotFollowed) {
    Wav("a.wav", 2, 44100, 11025);
    Wav("b.wav", 2, 44100, 11025);
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("out"));
    fs::create_directories(dir.File("elsewhere"));
    fs::create_symlink(dir.File("elsewhere"), dir.File("out/Band"));
    // The pattern turns the artist into the first folder, so the output would go to
    // out/Band/LP/a.mp3, through the link.
    const auto r = Run({"-o", "out", "--pattern", "{artist}/{album}/{name}", "--artist", "Band", "--album", "LP", "a.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("out/Band is a link, and nothing is written through a link in the output folder"), std::string::npos)
        << r.err;
    // Not even the album's folder may appear at the link's end, so the link has to be noticed
    // before any folder is created.
    EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
    // A real folder of that name below the output folder is used as ever.
    const auto ok = Run({"-o", "out", "--pattern", "{artist}/{album}/{name}", "--artist", "Other", "--album", "LP", "b.wav"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir.File("out/Other/LP/b.mp3")));
}

TEST_F(VantleEncodeTest, ParallelRunsWriteTheSameFilesInTheSameOrder) {
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "t" + std::to_string(i) + ".wav";
        // The last argument differs from track to track, so the files have different content and a
        // mix-up between parallel jobs would show in the comparison of bytes.
        test::WriteBytes(dir.File(name), test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 44100 * 60, i + 1)));
        files.push_back(name);
    }
    auto run = [&](const std::string& jobs, const std::string& out) {
        std::vector<std::string> args = {"-j", jobs, "-o", out};
        args.insert(args.end(), files.begin(), files.end());
        return Run(args);
    };
    const auto one = run("1", "one");
    const auto two = run("2", "two");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(two.exitCode, 0) << two.err;
    EXPECT_EQ(one.out, "one/t0.mp3\none/t1.mp3\none/t2.mp3\none/t3.mp3\n");
    // With two jobs a later track may finish first, yet the paths must be printed in the order of
    // the arguments.
    EXPECT_EQ(two.out, "two/t0.mp3\ntwo/t1.mp3\ntwo/t2.mp3\ntwo/t3.mp3\n");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "/t" + std::to_string(i) + ".mp3";
        // The outputs must be equal to the last byte, so nothing about the number of jobs or the
        // order of finishing may reach a file.
        EXPECT_TRUE(test::ReadBytes(dir.File("one" + name)) == test::ReadBytes(dir.File("two" + name))) << name;
    }
}


// Runs the program with its standard output going to `outFile`; the exit status.
int RunWithStdout(const std::vector<std::string>& args, const std::string& outFile, const std::string& cwd) {
    // The pointers borrow the strings in `args`, which outlive the call. posix_spawn wants
    // non-const pointers and a null at the end.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened without O_CREAT, so `outFile` must exist already, as a device does. File actions run
    // in the order they are added: the opens come before the change of directory, so a relative
    // `outFile` would be looked up in the test's own directory.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 stands both for a program that could not be started and for one ended by a signal. It
    // cannot be mistaken for an exit status, which lies between 0 and 255.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VantleEncodeTest, ASourceIsNeverItsOwnTarget) {
    // WAV data under an MP3 name, and a RIFF container written earlier with --wav.
    std::filesystem::create_directories(dir.File("same"));
    const std::string wav = Wav("same/song.mp3", 2, 44100, 4410);
    const std::string before = test::ReadFile(wav);
    // The output folder is the source's own and the name already ends in .mp3, so source and
    // target are one file. Writing it would destroy the input.
    const auto r = Run({"-o", "same", "same/song.mp3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("same/song.mp3: the MP3 file same/song.mp3 would replace the source itself"), std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadFile(wav), before);
    Wav("a.wav", 2, 44100, 4410);
    // The file made here is a valid WAV input that has an .mp3 name, so converting it again would
    // aim at a.mp3 itself.
    ASSERT_EQ(Run({"--wav", "a.wav"}).exitCode, 0);
    const std::string container = test::ReadFile(dir.File("a.mp3"));
    EXPECT_EQ(Run({"./a.mp3"}).exitCode, 1);  // another spelling of the same file
    EXPECT_EQ(test::ReadFile(dir.File("a.mp3")), container);
}

TEST_F(VantleEncodeTest, InputWithoutAudioOrShorterThanItsHeader) {
    // No audio: refused, nothing written.
    test::WriteBytes(dir.File("empty.wav"), test::PcmWav({16, 2, 44100}, {}));
    const auto empty = Run({"empty.wav"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("empty.wav: holds no audio"), std::string::npos) << empty.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty.mp3")));
    // A header promising two seconds over one second of audio: converted with a warning.
    const test::Bytes pcm = test::MakePcm({16, 2, 44100}, 44100);
    // 44100 frames of 4 bytes are 176400 bytes, and the chunk's size field says twice that,
    // 352800, which is the 2.0 s named in the warning.
    test::WriteBytes(dir.File("short.wav"),
                     test::Riff(test::Concat({test::Chunk("fmt ", test::PcmFmtBody({16, 2, 44100})),
                                              test::Chunk("data", pcm, static_cast<std::int64_t>(pcm.size() * 2))})));
    const auto shortRun = Run({"short.wav"});
    EXPECT_EQ(shortRun.exitCode, 0) << shortRun.err;
    EXPECT_NE(shortRun.err.find("after 1.0 s of the 2.0 s its header promises"), std::string::npos) << shortRun.err;
    // A streaming writer's size marker: everything to the end of the file.
    test::WriteBytes(dir.File("stream.wav"),
                     test::Riff(test::Concat({test::Chunk("fmt ", test::PcmFmtBody({16, 2, 44100})),
                                              test::Chunk("data", pcm, 0xFFFFFFFF)}),
                                0xFFFFFFFF));
    ASSERT_EQ(Run({"stream.wav"}).exitCode, 0);
    // The bare samples number 44100, and the codec's delay and padding add to them. An output cut
    // short by a misread size would fall below that.
    EXPECT_GT(test::DecodeFile(dir.File("stream.mp3"), false).Frames(), 44100u);
    // A FIFO is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does, so
    // the kind of file has to be checked before any read.
    const auto fifo = Run({"pipe.wav"});
    EXPECT_EQ(fifo.exitCode, 1);
    EXPECT_NE(fifo.err.find("pipe.wav: not a regular file"), std::string::npos) << fifo.err;
}

TEST_F(VantleEncodeTest, InfoSaysWhenThereIsNoAudio) {
    test::WriteFile(dir.File("empty.mp3"), "");
    // Every position in this file looks like the start of a frame, as the sync bits are all ones.
    // The remaining header bits are then ones as well, which no valid bit rate or sample rate
    // uses, so the search must go past the sync pattern.
    test::WriteFile(dir.File("noise.mp3"), std::string(4096, '\xff'));
    Wav("a.wav", 2, 44100, 4410);
    // Exactly the size of an ID3v1 tag, so the file is a tag and nothing else. Its title is still
    // printed, although the status is 1 for want of audio.
    std::string tagOnly(128, '\0');
    tagOnly.replace(0, 3, "TAG");
    tagOnly.replace(3, 5, "Title");
    test::WriteFile(dir.File("tag.mp3"), tagOnly);
    for (const char* file : {"empty.mp3", "noise.mp3", "a.wav"}) {
        const auto r = Run({"--info", file});
        EXPECT_EQ(r.exitCode, 1) << file;
        EXPECT_NE(r.err.find(std::string(file) + ": no MPEG audio found"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Valid: Yes"), std::string::npos) << r.out;
    }
    const auto tag = Run({"--info", "tag.mp3"});
    EXPECT_EQ(tag.exitCode, 1);
    EXPECT_NE(tag.out.find("Title: Title"), std::string::npos) << tag.out;
    EXPECT_NE(tag.err.find("only an ID3v1 tag"), std::string::npos) << tag.err;
}

TEST_F(VantleEncodeTest, TextFromFilesCannotDriveTheTerminalOrForgeLines) {
    Wav("a.wav", 2, 44100, 4410);
    // The escape sequence would retitle a terminal, and the line break in the comment would let a
    // tag print what looks like the program's own "target:" line.
    ASSERT_EQ(Run({"--artist", "\x1b]0;owned\x07", "--comment", "x\ntarget: /etc/passwd", "a.wav"}).exitCode, 0);
    const auto info = Run({"--info", "a.mp3"});
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
    EXPECT_NE(info.out.find("Artist: \\x1b]0;owned\\x07"), std::string::npos) << info.out;
    const auto dry = Run({"--comment", "x\ntarget: /etc/passwd", "--dry-run", "a.wav"});
    // The forged text may appear, but not at the start of a line. The check after this one finds
    // it on the comment's line, with the break written as \x0a.
    EXPECT_EQ(dry.out.find("\ntarget: /etc/passwd"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("comment: x\\x0atarget: /etc/passwd"), std::string::npos) << dry.out;
}

TEST_F(VantleEncodeTest, DryRunTellsWhatTheRunDoes) {
    Wav("low.wav", 2, 22050, 4410);
    const auto dry = Run({"--dry-run", "low.wav"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("\nyear: \n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("sample rate: 44100\n"), std::string::npos) << dry.out;
    ASSERT_EQ(Run({"low.wav"}).exitCode, 0);
    // The real run confirms the rate that the dry run announced, 44100 Hz for a source of 22050
    // Hz.
    EXPECT_EQ(test::DecodeFile(dir.File("low.mp3"), false).rate, 44100);
    // The fhg encoder at the source's 22.05 kHz without -b: the highest it carries up to 128.
    const auto fhg = Run({"--encoder", "fhg", "--dry-run", "low.wav"});
    EXPECT_NE(fhg.out.find("sample rate: 22050\nbit rate: 128\n"), std::string::npos) << fhg.out;
}

TEST_F(VantleEncodeTest, ErrorsThatHelp) {
    Wav("a.wav", 2, 44100, 4410);
    // Writing the paths fails: the exit status says so.
    EXPECT_EQ(RunWithStdout({kProgram, "a.wav"}, "/dev/full", dir.Path()), 1);
    // An output folder under a file cannot be made.
    test::WriteFile(dir.File("plain"), "x");
    // "plain" is a regular file, so no folder can be made below it. The message must name the path
    // that failed.
    const auto folder = Run({"-o", "plain/out", "a.wav"});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.err.find("plain/out"), std::string::npos) << folder.err;
    // An unreadable source: the system's reason, not "not a WAV file". Root reads anything.
    if (::geteuid() != 0) {
        ::chmod(dir.File("a.wav").c_str(), 0);
        const auto denied = Run({"a.wav"});
        EXPECT_NE(denied.err.find("a.wav: Permission denied"), std::string::npos) << denied.err;
    }
}

TEST_F(VantleEncodeTest, ARiffContainerOfVbrAudioDescribesTheRealStream) {
    Wav("a.wav", 2, 44100, 44100 * 3);
    ASSERT_EQ(Run({"--wav", "--vbr", "2", "a.wav"}).exitCode, 0);
    // The chunks are found by their ids and not by position, since a fact chunk is among them.
    const test::Bytes file = test::ReadBytes(dir.File("a.mp3"));
    std::uint32_t avg = 0, fact = 0;
    std::size_t data = 0;
    for (const auto& chunk : test::TopChunks(file)) {
        // In the format chunk the average byte rate stands at offset 8, after the tag (2 bytes),
        // the channels (2) and the sample rate (4).
        if (chunk.id == "fmt ") avg = test::Le32(chunk.body, 8);
        if (chunk.id == "fact") fact = test::Le32(chunk.body, 0);
        if (chunk.id == "data") data = chunk.body.size();
    }
    EXPECT_EQ(fact, 44100u * 3);
    // Guards the division below. With variable bit rate the average has to come from the real
    // stream: a nominal rate would make data / avg differ from the true 3 seconds.
    ASSERT_GT(avg, 0u);
    EXPECT_NEAR(static_cast<double>(data) / avg, 3.0, 0.05);  // the length a player computes
}


TEST_F(VantleEncodeTest, OtherKindsOfAudioFileEncodeDecodeAndFailLikeWavFiles) {
    const test::PcmShape stereo{16, 2, 44100};
    test::MakeAudioFile(dir.File("a.flac"), "flac", stereo, test::MakePcm(stereo, 22050));
    test::MakeAudioFile(dir.File("b.ogg"), "ogg", {16, 1, 44100}, test::MakePcm({16, 1, 44100}, 22050));
    test::MakeAudioFile(dir.File("cut.flac"), "flac", stereo, test::MakePcm(stereo, 88200));
    // Half of a two-second file, so its header is intact and promises more audio than follows. For
    // FLAC this is a failure, whereas the WAV that is shorter than its header is converted with a
    // warning.
    test::CutFile(dir.File("cut.flac"), std::filesystem::file_size(dir.File("cut.flac")) / 2);

    const auto encoded = Run({"-o", "mp3", "a.flac", "b.ogg", "cut.flac"});
    EXPECT_EQ(encoded.exitCode, 1);
    EXPECT_EQ(encoded.out, "mp3/a.mp3\nmp3/b.mp3\n");
    EXPECT_NE(encoded.err.find("cut.flac: the file is damaged or cut short: its audio ends after"), std::string::npos)
        << encoded.err;
    EXPECT_TRUE(test::Mp3LengthIs(dir.File("mp3/a.mp3"), 22050, 1));
    EXPECT_FALSE(std::filesystem::exists(dir.File("mp3/cut.mp3")));

    const auto dry = Run({"--decode", "-o", "wav", "--dry-run", "b.ogg"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // The whole text is compared, so the order of the lines counts too. Mono stays mono, and no
    // tag lines appear because the output is a WAV file.
    EXPECT_EQ(dry.out, "source: b.ogg\nkind: Ogg Vorbis\ntarget: wav/b.wav\noutput: WAV, 16-bit PCM\nsample rate: 44100\n"
                       "channels: 1\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("wav")));
    const auto decoded = Run({"--decode", "-o", "wav", "a.flac", "cut.flac"});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_EQ(decoded.out, "wav/a.wav\n");
    const auto chunks = test::TopChunks(test::ReadBytes(dir.File("wav/a.wav")));
    ASSERT_GE(chunks.size(), 2u);
    // 22050 frames of two 16-bit channels are 88200 bytes: decoding gives exactly the source's
    // length, without the delay and padding an MP3 adds.
    EXPECT_EQ(chunks[1].body.size(), 22050u * 4);
    EXPECT_FALSE(std::filesystem::exists(dir.File("wav/cut.wav")));

    // A track list takes them as it takes WAV files, with the title and track number it keeps.
    TM3UList list;
    TM3UData listed("Artist", "", "", "", false, "", "", "", "", dir.File("b.ogg"), false);
    // Title and track are set after construction, as the constructor is not given them. The dry
    // run below must show this title and not the file's name.
    listed.SetTitle("Listed Title");
    listed.SetTrack(4);
    list.Add(dir.File("b.ogg"), listed);
    list.SaveToFile(dir.File("list.m3u"));
    const auto listedDry = Run({"-o", "listed", "--tracklist", "list.m3u", "--dry-run"});
    EXPECT_NE(listedDry.out.find("kind: Ogg Vorbis\ntarget: listed/b.mp3\ntitle: Listed Title\ntrack: 4\nartist: Artist\n"),
              std::string::npos)
        << listedDry.out;
    const auto fromList = Run({"-o", "listed", "--tracklist", "list.m3u"});
    EXPECT_EQ(fromList.exitCode, 0) << fromList.err;
    EXPECT_EQ(fromList.out, "listed/b.mp3\n");

    // What only an MP3 takes does not go with --decode.
    for (const char* option : {"--vbr", "--artist", "--wav"}) {
        std::vector<std::string> args = {"--decode", option};
        // --wav takes no value, the other two need one. Without it they would be refused for the
        // missing value, also with status 2, and the clash with --decode would go untested.
        if (std::string(option) != "--wav") args.push_back("2");
        args.push_back("a.flac");
        const auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << option;
        EXPECT_NE(r.err.find(std::string("--decode writes WAV files: ") + option), std::string::npos) << r.err;
    }
}

// The source's own tags fill what the options leave empty.
TEST_F(VantleEncodeTest, SourceTagsReachTheMp3) {
    const test::PcmShape stereo{16, 2, 44100};
    test::MakeTaggedAudioFile(dir.File("t.flac"), "flac", stereo, test::MakePcm(stereo, 22050),
                              {{"ARTIST", "Source Artist"}, {"ALBUM", "Source Album"}, {"TITLE", "Source Title"},
                               {"DATE", "2004"}, {"GENRE", "Jazz"}, {"TRACKNUMBER", "5"}});
    const auto dry = Run({"--artist", "Given", "--dry-run", "t.flac"});
    // --artist is given and wins over the source's ARTIST. The other five values come from the
    // file's own tags.
    EXPECT_NE(dry.out.find("title: Source Title\ntrack: 5\nartist: Given\nalbum: Source Album\nyear: 2004\ngenre: Jazz\n"),
              std::string::npos)
        << dry.out;
    ASSERT_EQ(Run({"--artist", "Given", "t.flac"}).exitCode, 0);
    const auto info = Run({"--info", "t.mp3"});
    for (const char* line : {"\nID3v2 Title: Source Title\n", "\nID3v2 Artist: Given\n", "\nID3v2 Album: Source Album\n",
                             "\nID3v2 Year: 2004\n", "\nID3v2 Track: 5\n", "\nID3v2 Genre: Jazz\n",
                             "\nTitle: Source Title\n", "\nTrack: 5\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
}

// Ctrl+C, a logout or a closed terminal: the batch stops, what was half
// written goes, and the status says it was interrupted.
TEST_F(VantleEncodeTest, EndSignalsStopTheBatchAndLeaveNoPartialFile) {
    const std::string wav = Wav("long.wav", 2, 44100, 44100 * 120);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        // Each signal gets a fresh folder, because any entry in it is taken as the sign that
        // encoding has begun.
        const std::string out = dir.File("out" + std::to_string(sig));
        std::filesystem::create_directories(out);
        const pid_t pid = test::StartProcess({kProgram, "-o", out, wav}, dir.Path());
        // Encoding has begun once its hidden file is there.
        const bool started = test::WaitUntil([&] { return !std::filesystem::is_empty(out); }, std::chrono::seconds(30));
        ::kill(pid, sig);
        const auto status = test::WaitProcess(pid, std::chrono::seconds(30));
        ASSERT_TRUE(started);
        // All three signals give the same status, 130, which is the shell's 128 + 2 for Ctrl+C. A
        // program ended by the signal itself would have no exit status at all.
        EXPECT_EQ(status, 130);
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}

// Whether the process catches `sig` (its handler is set), from /proc.
bool Catches(pid_t pid, int sig) {
    // The SigCgt line holds a hexadecimal mask in which signal n has bit n - 1: SIGTERM is 15, so
    // its bit is 0x4000. If the process is gone the file cannot be opened, the loop does not run
    // and the answer is false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A signal while thousands of tracks of one name are planned ends the run
// as one during encoding does (status 130, no partial file), and an
// interrupted dry run is no success either.
TEST_F(VantleEncodeTest, EndSignalsStopThePlanningToo) {
    std::filesystem::create_directories(dir.File("in/d0"));
    const std::string wav = Wav("in/d0/same.wav", 1, 44100, 441);
    for (int i = 1; i < 3000; ++i) {
        std::filesystem::create_directories(dir.File("in/d" + std::to_string(i)));
        // Hard links give 3000 sources for the disk space of one. The pattern below leaves out the
        // folders, so they all want the same target, which makes the planning long.
        std::filesystem::create_hard_link(wav, dir.File("in/d" + std::to_string(i) + "/same.wav"));
    }
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        const std::string out = dir.File(dryRun ? "out-dry" : "out");
        std::vector<std::string> args = {kProgram, "-r", "in", "-o", out, "--pattern", "{artist}/{name}", "--existing", "skip"};
        if (dryRun) args.push_back("--dry-run");
        const pid_t pid = test::StartProcess(args, dir.Path());
        // The signal goes once the program listens for it: before the planning.
        const bool listening = test::WaitUntil([&] { return Catches(pid, SIGTERM) || test::Gone(pid); }, std::chrono::seconds(60));
        ::kill(pid, SIGTERM);
        // As elsewhere, the child is collected before the checks. SIGTERM may arrive at any moment
        // between the handler's setup and the encoding, and each must end in status 130.
        const auto status = test::WaitProcess(pid, std::chrono::seconds(60));
        EXPECT_TRUE(listening);
        EXPECT_EQ(status, 130);
        if (dryRun) {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        std::size_t written = 0;
        if (std::filesystem::exists(out))
            for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
                // Partial files have names that begin with a dot, so none of those may be left.
                // Tracks finished before the signal may stay.
                EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
                written += e.is_regular_file() ? 1 : 0;
            }
        // Fewer than all 3000 outputs shows that the signal cut the batch short and that the
        // status was not just reported after a complete run.
        EXPECT_LT(written, 3000u);
    }
}

// What the end says of an album is true, and a failure's reason comes
// first: a partial album names what it lacks after the reason of the track that failed;
// MP3 in a RIFF/WAVE container (no place for the values) says nothing of it.
TEST_F(VantleEncodeTest, AlbumNotesFollowTheReasonAndAreTrue) {
    Wav("one.wav", 2, 44100, 22050);
    Wav("two.wav", 2, 44100, 22050);
    test::WriteFile(dir.File("notes.wav"), "not audio at all");
    // The good track comes first, so its output exists before the failure is met, and the note
    // about the album can only be settled at the end.
    const auto partial = Run({"--album", "A", "-o", "out", "one.wav", "notes.wav"});
    EXPECT_EQ(partial.exitCode, 1);
    const auto reason = partial.err.find("notes.wav: not an audio file");
    const auto note = partial.err.find("warning: album gain for \"A\" is over 1 of its 2 tracks: \"notes.wav\" was not converted");
    ASSERT_NE(reason, std::string::npos) << partial.err;
    ASSERT_NE(note, std::string::npos) << partial.err;
    // Compares positions in the error text: the reader learns why notes.wav failed before being
    // told what its absence means for the album.
    EXPECT_LT(reason, note) << partial.err;
    const auto wav = Run({"--album", "A", "--wav", "-o", "riff", "one.wav", "two.wav"});
    EXPECT_EQ(wav.exitCode, 0) << wav.err;
    EXPECT_EQ(wav.err.find("album gain"), std::string::npos) << wav.err;
}

// A file of an album that is refused leaves the album's gain to the others:
// in every format they carry the gain of an album of only them, and the end
// names the file the album gain lacks.
TEST_F(VantleEncodeTest, ARefusedTrackLeavesItsAlbumGainToTheOthers) {
    // The two good tracks differ in content and length, 1.5 s here and 1 s for the loud one, and
    // the bad file stands between them, so the album is still open when it is refused.
    Wav("01 Soft.wav", 2, 44100, 66150);
    test::WriteFile(dir.File("02 Notes.wav"), "not audio at all");
    test::WriteBytes(dir.File("03 Loud.wav"),
                     test::PcmWav({16, 2, 44100}, test::ToBytes(test::Sweep(2, 44100, 44100, 24000))));
    const char* formats[][2] = {{"mp3", ".mp3"}, {"opus", ".opus"}, {"vorbis", ".ogg"}, {"flac", ".flac"}};
    for (const auto& [format, extension] : formats) {
        SCOPED_TRACE(format);
        const bool opus = std::string(format) == "opus";
        // Reads the album gain as text through TagLib's property map. Opus keeps it under its own
        // R128 name, the other formats under the ReplayGain name. An unreadable file or a missing
        // tag gives an empty string, which the assertions below turn into a failure.
        const auto albumGain = [&](const std::string& file) {
            TagLib::FileRef f(dir.File(file).c_str());
            if (f.isNull()) return std::string();
            const TagLib::StringList values = f.file()->properties()[opus ? "R128_ALBUM_GAIN" : "REPLAYGAIN_ALBUM_GAIN"];
            return values.isEmpty() ? std::string() : values.front().to8Bit(true);
        };
        const std::string three = std::string("three-") + format, two = std::string("two-") + format;
        const auto r = Run({"--format", format, "--album", "A", "-o", three, "01 Soft.wav", "02 Notes.wav", "03 Loud.wav"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("02 Notes.wav: not an audio file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("03 Loud.wav: warning: album gain for \"A\" is over 2 of its 3 tracks: \"02 Notes.wav\" was "
                             "not converted"),
                  std::string::npos)
            << r.err;
        // The reference: an album of just the two good tracks, written to a folder of its own. It
        // must say nothing of album gain, as no track is missing.
        const auto pair = Run({"--format", format, "--album", "A", "-o", two, "01 Soft.wav", "03 Loud.wav"});
        ASSERT_EQ(pair.exitCode, 0) << pair.err;
        EXPECT_EQ(pair.err.find("album gain"), std::string::npos) << pair.err;
        for (const std::string name : {"01 Soft", "03 Loud"}) {
            SCOPED_TRACE(name);
            const std::string got = albumGain(three + "/" + name + extension), want = albumGain(two + "/" + name + extension);
            ASSERT_FALSE(got.empty());
            ASSERT_FALSE(want.empty());
            // Opus stores the gain as an integer in steps of 1/256 dB, so -512 means -2 dB.
            // ReplayGain text is in dB already, and stod stops at the unit behind the number.
            const double scale = opus ? 1 / 256.0 : 1;
            EXPECT_NEAR(std::stod(got) * scale, std::stod(want) * scale, 0.01);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.File(three + "/02 Notes" + extension)));
    }
}

}  // namespace
}  // namespace vac
