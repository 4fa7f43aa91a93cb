/*
 * Tests the wave reader and writer at two levels: the wio functions, which parse a file into a
 * PWaveIOCB record, and TMMWave, which wraps such a file for its callers. Most tests build a RIFF
 * file byte by byte from chunks, write it into a temporary folder, open it and compare the sizes,
 * format, title or refusal text with values worked out by hand. Others cut a file during reading,
 * damage it at random, or put a link, FIFO or folder at its name. Steps that could block or that
 * need another user run in a child process, whose exit status carries the result back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "common/SourceRead.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "engine/AudioFiles.h"
#include "engine/MMWave.h"
#include "platform/Mmio.h"
#include "fuzz/Replay.h"

namespace vac {
namespace {

using test::Bytes;
using test::Chunk;
using test::Concat;
using test::PcmShape;
using test::Riff;

// Builds a LIST chunk of type INFO with the title in an INAM entry. The text is stored with a
// closing zero, so "Song" takes 5 bytes, while the tests expect the title back without it.
Bytes InfoList(const std::string& name) {
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    return test::ListChunk("INFO", Chunk("INAM", text));
}

// One file and what the reader should make of it. The sizes and the title are compared only for a
// valid file, so refused cases carry zeros and an empty title as fillers.
struct ParseCase {
    const char* what;
    Bytes file;
    bool valid;
    std::int64_t dataBytes;
    std::int64_t samples;
    std::string title;
};

// Header fields that can be worked out from others may be wrong without harm, while a file without
// a usable format followed by data is refused. Both ways of asking, wioFileOpen and IsWaveFile,
// must give the same verdict.
TEST(WaveFileTest, ParsesAwkwardFiles) {
    const PcmShape st16{16, 2, 44100}, mono8{8, 1, 8000};
    const Bytes pcm = test::MakePcm(st16, 100);  // 400 bytes
    const Bytes odd = test::MakePcm(mono8, 101);  // 101 bytes: odd, padded
    const Bytes fmt = Chunk("fmt ", test::PcmFmtBody(st16));
    const Bytes fact = Chunk("fact", {0x39, 0x30, 0, 0});  // claims 12345 samples
    // Each of these two headers has one wrong field: for 2 channels of 16 bits at 44100 Hz the
    // right values are 4 bytes per block and 176400 bytes per second.
    const Bytes wrongRate = Chunk("fmt ", test::FmtBody(1, 2, 44100, 1234, 4, 16));
    const Bytes wrongAlign = Chunk("fmt ", test::FmtBody(1, 2, 44100, 176400, 3, 16));

    // The third argument of Chunk is the size written in the header when it differs from the real
    // one. PCM data is cut to whole blocks: 398 bytes at 4 per frame give 99 frames, so 396 bytes.
    // Compressed data keeps its partial block: all 300 bytes count, and at 4055 bytes and 8000
    // samples per second they make 300 * 8000 / 4055 = 591.9, rounded to 592 samples. The fact
    // chunk's 12345 does not override the 100 frames found in the data.
    const ParseCase cases[] = {
        {"plain", test::PcmWav(st16, pcm), true, 400, 100, ""},
        {"data then LIST", Riff(Concat({fmt, Chunk("data", pcm), InfoList("Song")})), true, 400, 100, "Song"},
        {"LIST first", Riff(Concat({InfoList("First"), fmt, Chunk("data", pcm)})), true, 400, 100, "First"},
        {"data size past the end", Riff(Concat({fmt, Chunk("data", pcm, 100000)})), true, 400, 100, ""},
        {"data size past the end, partial block", Riff(Concat({fmt, Chunk("data", Bytes(pcm.begin(), pcm.begin() + 398), 100000)})), true, 396, 99, ""},
        {"wrong byte rate", Riff(Concat({wrongRate, Chunk("data", pcm)})), true, 400, 100, ""},
        // PCM's block align follows from the channels and bits, as other readers take it.
        {"wrong block align", Riff(Concat({wrongAlign, Chunk("data", pcm)})), true, 400, 100, ""},
        {"block align of one channel", Riff(Concat({Chunk("fmt ", test::FmtBody(1, 2, 44100, 88200, 2, 16)), Chunk("data", pcm)})), true, 400, 100, ""},
        {"wrong fact", Riff(Concat({fmt, fact, Chunk("data", pcm)})), true, 400, 100, ""},
        {"empty data then LIST", Riff(Concat({fmt, Chunk("data", {}), InfoList("Empty")})), true, 0, 0, "Empty"},
        {"odd data with pad byte", Riff(Concat({Chunk("fmt ", test::PcmFmtBody(mono8)), Chunk("data", odd), InfoList("Odd")})), true, 101, 101, "Odd"},
        {"odd chunk before fmt", Riff(Concat({Chunk("junk", {1, 2, 3}), fmt, Chunk("data", pcm)})), true, 400, 100, ""},
        {"second fmt after data", Riff(Concat({fmt, Chunk("data", pcm), Chunk("fmt ", test::PcmFmtBody(mono8))})), true, 400, 100, ""},
        {"second fmt before data", Riff(Concat({fmt, Chunk("fmt ", test::PcmFmtBody(mono8)), Chunk("data", pcm)})), false, 0, 0, ""},
        {"riff size past the end", Riff(Concat({fmt, Chunk("data", pcm)}), 1 << 20), true, 400, 100, ""},
        {"compressed, last block partial", Riff(Concat({Chunk("fmt ", test::FmtBody(0x11, 1, 8000, 4055, 256, 4, {0xF9, 0x01})), Chunk("data", Bytes(300, 0x11))})), true, 300, 592, ""},
        {"fmt without data", Riff(fmt), false, 0, 0, ""},
        {"data without fmt", Riff(Chunk("data", pcm)), false, 0, 0, ""},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0, 0, ""},
        {"RIFF but not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, false, 0, 0, ""},
        {"truncated header", Bytes{'R', 'I', 'F', 'F', 4, 0}, false, 0, 0, ""},
        {"empty file", Bytes{}, false, 0, 0, ""},
        {"zero channels", Riff(Concat({Chunk("fmt ", test::FmtBody(1, 0, 44100, 0, 0, 16)), Chunk("data", pcm)})), false, 0, 0, ""},
        {"compressed with zero block align", Riff(Concat({Chunk("fmt ", test::FmtBody(0x11, 1, 8000, 4000, 0, 4)), Chunk("data", pcm)})), false, 0, 0, ""},
    };
    test::TempDir dir;
    for (const ParseCase& c : cases) {
        // Every case overwrites the same file, so a result may not depend on what an earlier case
        // left at that path.
        const std::string path = dir.File("case.wav");
        test::WriteBytes(path, c.file);
        PWaveIOCB cb;
        const bool ok = wioFileOpen(cb, path) == WIOERR_NOERROR;
        EXPECT_EQ(ok, c.valid) << c.what;
        EXPECT_EQ(IsWaveFile(path), c.valid) << c.what;
        // A refused file has no record worth looking at, and going on after a wrong verdict could
        // read through an empty pointer.
        if (!ok || !c.valid) continue;
        EXPECT_EQ(cb->dwDataBytes, c.dataBytes) << c.what;
        EXPECT_EQ(cb->dwDataSamples, c.samples) << c.what;
        const int inam = InfoIndex(mmioFOURCC('I', 'N', 'A', 'M'));
        // A file with no title and one with an empty title compare alike here, since a missing
        // entry is turned into an empty string.
        EXPECT_EQ(cb->info[static_cast<std::size_t>(inam)].value_or(""), c.title) << c.what;
        if (cb->Format()->wFormatTag == WAVE_FORMAT_PCM) {
            // These hold for the wrong headers too, because the record carries derived values: 2 *
            // 16 / 8 = 4 bytes per block and 4 * 44100 = 176400 bytes per second.
            EXPECT_EQ(cb->Format()->nBlockAlign, cb->Format()->nChannels * cb->Format()->wBitsPerSample / 8) << c.what;
            EXPECT_EQ(cb->Format()->nAvgBytesPerSec, cb->Format()->nBlockAlign * cb->Format()->nSamplesPerSec) << c.what;
        }
    }
}

// A header whose block alignment disagrees with its channels and bits is read
// by the layout they give, and the record says so for the user.
TEST(WaveFileTest, ABlockAlignmentThatDisagreesIsDerivedAndNoted) {
    test::TempDir dir;
    const std::string path = dir.File("align2.wav");
    const Bytes pcm = test::MakePcm({16, 2, 44100}, 1000);
    // The data is 4000 bytes. Taken at the header's 2 bytes per block it would be 2000 frames; by
    // channels and bits it is 1000, the number expected below.
    test::WriteBytes(path, Riff(Concat({Chunk("fmt ", test::FmtBody(1, 2, 44100, 88200, 2, 16)), Chunk("data", pcm)})));
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path), WIOERR_NOERROR);
    EXPECT_EQ(cb->formatNote, "its header gives a block alignment of 2 bytes for 2 channels of 16 bits; read as 4 bytes");
    // A copy of the parsed record must keep the note, or the user would not be told when the copy
    // is what gets used.
    EXPECT_EQ(wioCopyParsed(*cb)->formatNote, cb->formatNote);
    TMMWave wave;
    wave.SetFileName(path);
    EXPECT_EQ(wave.Format()->nBlockAlign, 4);
    EXPECT_EQ(wave.Format()->nAvgBytesPerSec, 176400u);
    EXPECT_EQ(wave.DataSize(), 1000);  // sample frames
    TMMWaveFile source;  // the chain's source gives every sample as written
    source.Wave().SetFileName(path);
    EXPECT_TRUE(test::ReadSource(source) == pcm);
    // A header as it should be has nothing to say.
    test::WriteBytes(path, test::PcmWav({16, 2, 44100}, pcm));
    // The same record pointer is used again, so this also shows that the note of the earlier file
    // does not linger.
    ASSERT_EQ(wioFileOpen(cb, path), WIOERR_NOERROR);
    EXPECT_EQ(cb->formatNote, "");
}

// A WAV file is written only as a new file: a link at its name is not followed.
TEST(WaveFileTest, ACreatedFileIsNewAndNoLinkIsFollowed) {
    test::TempDir dir;
    const std::string target = dir.File("elsewhere.txt"), link = dir.File("out.wav");
    test::WriteFile(target, "keep me");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Cleared first so that the value checked below comes from this open and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(mmioOpen(link, MMIO_CREATE | MMIO_READWRITE), nullptr);
    // Either code proves the link was not followed: an exclusive create reports EEXIST for any
    // existing name, and an open that refuses links reports ELOOP.
    EXPECT_TRUE(errno == EEXIST || errno == ELOOP) << errno;
    EXPECT_EQ(test::ReadFile(target), "keep me");
    // Through the wave writer the old name goes first and a new file takes it.
    const WaveFormatPtr pcm = MakePCMFormat(16, 2, 44100);
    TMMWave wave;
    wave.CreateWaveFile(link, pcm.get());
    wave.CloseFile();
    EXPECT_EQ(test::ReadFile(target), "keep me");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Two sizes are kept apart: the data bytes really present and the bytes the header declared. A
// difference between them shows a file that was cut short, and both count whole frames only.
TEST(WaveFileTest, KnowsWhatTheHeaderPromised) {
    const PcmShape st16{16, 2, 44100};
    const Bytes pcm = test::MakePcm(st16, 100);  // 400 bytes
    const Bytes fmt = Chunk("fmt ", test::PcmFmtBody(st16));
    Bytes pcmAndMore = pcm;
    // The data is now 442 bytes. With the stream marker everything up to the end of the file is
    // data, but only 110 whole frames fit, which makes 440 bytes.
    pcmAndMore.insert(pcmAndMore.end(), 42, 0);  // 10.5 more frames
    // The largest 32-bit value in a size field stands for a length not known when the header was
    // written. It must not be reported as a promise of 4 GiB, so the declared size then equals the
    // size found.
    constexpr std::int64_t kUnknown = 0xFFFFFFFF;
    struct Case {
        const char* what;
        Bytes file;
        // For a header that says 1002 bytes the declared size is 1000, rounded down to whole
        // 4-byte frames just as the present 398 bytes become 396.
        std::int64_t dataBytes, declaredBytes;
    } cases[] = {
        {"complete", test::PcmWav(st16, pcm), 400, 400},
        {"cut short", Riff(Concat({fmt, Chunk("data", pcm, 1000)})), 400, 1000},
        {"cut short inside a frame", Riff(Concat({fmt, Chunk("data", Bytes(pcm.begin(), pcm.begin() + 398), 1002)})), 396, 1000},
        {"empty", Riff(Concat({fmt, Chunk("data", {})})), 0, 0},
        {"stream marker", Riff(Concat({fmt, Chunk("data", pcm, kUnknown)}), kUnknown), 400, 400},
        {"stream marker, sized RIFF", Riff(Concat({fmt, Chunk("data", pcm, kUnknown)})), 400, 400},
        {"stream marker: all to the end is data", Riff(Concat({fmt, Chunk("data", pcmAndMore, kUnknown)}), kUnknown), 440, 440},
        {"stream marker, empty", Riff(Concat({fmt, Chunk("data", {}, kUnknown)}), kUnknown), 0, 0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File("case.wav");
        test::WriteBytes(path, c.file);
        PWaveIOCB cb;
        ASSERT_EQ(wioFileOpen(cb, path), WIOERR_NOERROR) << c.what;
        EXPECT_EQ(cb->dwDataBytes, c.dataBytes) << c.what;
        EXPECT_EQ(cb->dwDeclaredDataBytes, c.declaredBytes) << c.what;
    }

    // Past 4 GiB no size field can hold the data (sparse, so it costs no disk).
    {
        const std::string path = dir.File("big.wav");
        test::WriteBytes(path, Riff(Concat({fmt, Chunk("data", pcm, kUnknown)}), kUnknown));
        // The size goes past what 32 bits can count, so a length held in a 32-bit variable
        // anywhere on the way would come out wrong.
        const std::int64_t size = (std::int64_t{5} << 30) + 4;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
        PWaveIOCB cb;
        ASSERT_EQ(wioFileOpen(cb, path), WIOERR_NOERROR);
        // The 44 bytes before the data are the 12-byte RIFF header, the fmt chunk of 8 + 16 bytes
        // and the 8-byte header of the data chunk.
        EXPECT_EQ(cb->dwDataBytes, size - 44);
        EXPECT_EQ(cb->dwDeclaredDataBytes, size - 44);
        EXPECT_EQ(cb->dwDataSamples, (size - 44) / 4);
        std::filesystem::remove(path);
    }

    // The wave object tells both in its time format: 1 s there of 3 s promised.
    const PcmShape mono{16, 1, 8000};
    // At 2 bytes per frame and 8000 frames per second, the 16000 bytes present last 1000 ms and
    // the 48000 declared last 3000 ms.
    test::WriteBytes(dir.File("short.wav"), Riff(Concat({Chunk("fmt ", test::PcmFmtBody(mono)), Chunk("data", test::MakePcm(mono, 8000), 48000)})));
    TMMWave wave;
    wave.SetFileName(dir.File("short.wav"));
    wave.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(wave.DataSize(), 1000);
    EXPECT_EQ(wave.DeclaredDataSize(), 3000);
    test::WriteBytes(dir.File("whole.wav"), test::PcmWav(mono, test::MakePcm(mono, 8000)));
    wave.SetFileName(dir.File("whole.wav"));
    EXPECT_EQ(wave.DeclaredDataSize(), wave.DataSize());
}

// Runs `fn` in a child process; false when it fails or has not finished in
// time (it is then killed), so a blocking open fails the test, never hangs it.
bool FinishesInTime(const std::function<void()>& fn) {
    // The child has its own copy of the test state, so a failed check there is unknown to the
    // parent. It is passed on as exit code 1. The child leaves through _exit, which skips the
    // parent's remaining tests and the destructors that would delete the shared folder.
    const pid_t child = ::fork();
    if (child == 0) {
        fn();
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its id once it has ended, so the
    // wait can be given up. After the kill a blocking waitpid collects the child, which would
    // otherwise stay as a zombie.
    if (!test::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10))) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    // The exit code means something only after a normal exit. A child ended by a signal, such as a
    // crash, also counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that any user may enter, for running a step as nobody.
class OpenDir {
public:
    // The process id keeps test programs running side by side apart. The mode is set by chmod
    // because the umask could take rights away from a newly created folder.
    OpenDir() : path_(std::filesystem::temp_directory_path() / ("vac-open." + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
        ::chmod(path_.c_str(), 0755);
    }
    // The error code overload is used because an exception leaving a destructor would end the
    // program.
    ~OpenDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A file cut while it is read ends the read early and says so (the batch
// fails such a track); a file read whole does not.
TEST(WaveFileTest, AReadCutShortIsTold) {
    // The file holds 400000 data bytes behind a 44-byte header. Cut to 100000 bytes, it has 99956
    // left, far fewer than the header said when the file was opened.
    const PcmShape st16{16, 2, 44100};
    test::TempDir dir;
    const std::string path = dir.File("a.wav");
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut);
        test::WriteBytes(path, test::PcmWav(st16, test::MakePcm(st16, 100000)));
        TMMWave wave;
        wave.SetFileName(path);
        wave.OpenFile();
        std::vector<char> buffer(4096);
        // This first read comes before the cut, so the file shrinks under a reader already at
        // work. The results are added up as bytes, not frames: 100000 frames give 400000.
        std::int64_t read = wave.ReadSamples(buffer.data(), 4096);
        if (cut) std::filesystem::resize_file(path, 100000);
        for (std::int64_t n; (n = wave.ReadSamples(buffer.data(), 4096)) > 0;) read += n;
        EXPECT_EQ(wave.ReadCutShort(), cut);
        if (!cut) {
            EXPECT_EQ(read, 400000);
        }
        wave.CloseFile();
        // The answer must outlast CloseFile, so that a caller can still ask once it has finished
        // with the file.
        EXPECT_EQ(wave.ReadCutShort(), cut);
    }
}

// Each kind of unreadable source must give its own reason, and a FIFO must be recognised without
// waiting for a writer, which a plain blocking open for reading would do.
TEST(WaveFileTest, SaysWhyASourceCannotBeRead) {
    OpenDir dir;
    const PcmShape shape{16, 1, 8000};
    test::WriteBytes(dir.File("good.wav"), test::PcmWav(shape, test::MakePcm(shape, 100)));
    test::WriteFile(dir.File("text.wav"), "just some text, not audio");
    // The FIFO is then opened to everyone by chmod. Otherwise nobody could be refused for lack of
    // permission before the kind of file is reported.
    ASSERT_EQ(::mkfifo(dir.File("fifo.wav").c_str(), 0600), 0);
    ::chmod(dir.File("fifo.wav").c_str(), 0666);
    std::filesystem::create_directory(dir.File("folder.wav"));
    // The content is a good wave file, so the mode of 0 is the only thing that can stop it from
    // being read.
    test::WriteBytes(dir.File("locked.wav"), test::PcmWav(shape, test::MakePcm(shape, 100)));
    ::chmod(dir.File("locked.wav").c_str(), 0);

    struct Case {
        const char* name;
        bool wave;
        const char* reason;
    } cases[] = {
        {"good.wav", true, ""},
        {"text.wav", false, "not a WAV file (no RIFF/WAVE header with a format and a data chunk)"},
        {"missing.wav", false, "No such file or directory"},
        {"fifo.wav", false, "not a regular file (a FIFO, socket or device)"},
        {"folder.wav", false, "is a folder"},
        {"locked.wav", false, "Permission denied"},
    };
    // Root reads any file: the permission case runs as nobody.
    EXPECT_TRUE(FinishesInTime([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. All this happens in the child, so the test program itself keeps its user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ADD_FAILURE() << "cannot become nobody";
        for (const Case& c : cases) {
            // The text is filled beforehand to show that a success empties it: good.wav expects an
            // empty reason, not the old words.
            std::string reason = "left over";
            EXPECT_EQ(IsWaveFile(dir.File(c.name), reason), c.wave) << c.name;
            EXPECT_EQ(reason, c.reason) << c.name;
        }
        TMMWave wave;
        const std::pair<const char*, const char*> errors[] = {
            {"fifo.wav", "Error reading wave file: not a regular file (a FIFO, socket or device)"},
            {"locked.wav", "Error reading wave file: Permission denied"},
            {"text.wav", "Invalid wave file..."},
        };
        // One object takes all three names in turn, so a failed SetFileName must leave it fit for
        // another try.
        for (const auto& [name, message] : errors) {
            try {
                wave.SetFileName(dir.File(name));
                ADD_FAILURE() << name << ": no error";
            } catch (const EMMWaveError& e) {
                EXPECT_EQ(e.Message(), message);
            }
        }
    }));
}

// Formats no sample layout can be computed from are refused by their reason,
// never divided by: 32768 channels of 16 bits wrap the 16-bit block alignment
// to 0 (a 108-byte file that once ended both programs with SIGFPE).
TEST(WaveFileTest, AFormatThatCannotBeUsedIsRefusedWithItsReason) {
    test::TempDir dir;
    const struct {
        const char* name;
        Bytes fmt;
        const char* problem;
    } cases[] = {
        {"wrapping.wav", test::FmtBody(1, 32768, 44100, 0, 0, 16), "32768 channels (1024 at most)"},
        {"no-rate.wav", test::FmtBody(1, 2, 0, 0, 4, 16), "no sample rate"},
        {"no-bits.wav", test::FmtBody(1, 2, 44100, 176400, 4, 0), "PCM samples of 0 bits (1 to 32)"},
        {"no-channels.wav", test::FmtBody(1, 0, 44100, 0, 0, 16), "no channels"},
        {"too-many.wav", test::FmtBody(1, 1025, 8000, 1025 * 8000, 1025, 8), "1025 channels (1024 at most)"},
        {"float24.wav", test::FmtBody(3, 2, 44100, 264600, 6, 24), "float samples of 24 bits (32 or 64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        test::WriteBytes(path, Riff(Concat({Chunk("fmt ", c.fmt), Chunk("data", Bytes(64, 0x11))})));
        const std::string reason = std::string("a WAV file whose format cannot be used: ") + c.problem;
        std::string said;
        EXPECT_FALSE(IsWaveFile(path, said));
        EXPECT_EQ(said, reason);
        EXPECT_EQ(SourceKindOf(path, said), TSourceKind::None);
        EXPECT_EQ(said, reason);
        TMMWave wave;
        try {
            wave.SetFileName(path);
            ADD_FAILURE() << "no error";
        } catch (const EMMWaveError& e) {
            // The wave object puts the problem in brackets after its general message, while a file
            // that is no WAV at all gets the general message alone.
            EXPECT_EQ(e.Message(), std::string("Invalid wave file... (its format: ") + c.problem + ")");
        }
        fuzz::ReplayWaveFile(path);
    }
    // The sum is 12 bytes of RIFF header, 8 + 16 for the format and 8 + 64 for the data.
    EXPECT_EQ(std::filesystem::file_size(dir.File("wrapping.wav")), 108u);
}

TEST(WaveFileTest, SourceIsOpenedReadOnly) {
    test::TempDir dir;
    const PcmShape shape{16, 1, 8000};
    const std::string path = dir.File("src.wav");
    test::WriteBytes(path, test::PcmWav(shape, test::MakePcm(shape, 100)));
    TMMWave wave;
    wave.SetFileName(path);
    wave.OpenFile();
    // Find the descriptor that holds the file and look at its open mode.
    int flags = -1;
    // On Linux each entry here is a link to what the descriptor has open. The check must run
    // between OpenFile and CloseFile, and an entry that cannot be read is passed over through the
    // error code.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != std::filesystem::path(path)) continue;
        // The open flags are listed in fdinfo as an octal number, so the stream has to be switched
        // to base 8 before reading them.
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        while (info >> key)
            if (key == "flags:") info >> std::oct >> flags;
    }
    ASSERT_NE(flags, -1) << "the file is not open";
    // The mask keeps only the access mode, since other open flags may be set in the same number.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    wave.CloseFile();
}

// Passing means coming back from every call without a crash or a hang. The verdict is ignored
// because a damaged file can still be valid, for example when only a sample byte changed.
TEST(WaveFileTest, IsWaveFileSurvivesAnyDamage) {
    const PcmShape shape{16, 2, 22050};
    const Bytes good = Riff(Concat({Chunk("fmt ", test::PcmFmtBody(shape)), Chunk("fact", {1, 0, 0, 0}),
                                    Chunk("data", test::MakePcm(shape, 64)), InfoList("x"), Chunk("DISP", {1, 0, 0, 0, 'h', 'i', 0})}));
    // The fixed seed repeats the same damage on every run, so a round that fails can be found
    // again.
    std::mt19937 rng(1234);
    test::TempDir dir;
    const std::string path = dir.File("fuzz.wav");
    for (int i = 0; i < 3000; ++i) {
        // Each round starts from the intact file and takes 1 to 8 edits, so damage does not pile
        // up from round to round.
        Bytes b = good;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
                // The new length lies between 0 and the present one, so this edit cuts the file or
                // leaves it alone but never makes it longer.
                case 2: b.resize(rng() % (b.size() + 1)); break;
                case 3: {  // a size field turned into something large
                    if (b.size() >= 8) {
                        // The position is rounded down to a multiple of 4, where the RIFF, fmt,
                        // fact and data sizes stand in the intact file. With 10 bytes left, the
                        // remainder is 0 to 6 and the position 0 or 4, so all four bytes fit.
                        const std::size_t at = (rng() % (b.size() - 3)) & ~std::size_t{3};
                        const std::uint32_t v = rng();
                        for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
                    }
                    break;
                }
            }
            // A further edit would take a remainder by zero. The empty file is still written and
            // tried.
            if (b.empty()) break;
        }
        test::WriteBytes(path, b);
        (void)IsWaveFile(path);
    }
}

// Times and samples round to the nearest whole number, while bytes of a compressed format round up
// to whole blocks.
TEST(WaveFileTest, UnitConversionsRound) {
    auto f = MakePCMFormat(16, 2, 44100);
    EXPECT_EQ(wioBytesToSamples(f.get(), 4), 1);
    EXPECT_EQ(wioSamplesToBytes(f.get(), 1), 4);
    EXPECT_EQ(wioSamplesToTime(f.get(), 44100), 1000);
    EXPECT_EQ(wioSamplesToTime(f.get(), 22), 0);   // 0.4988 ms
    EXPECT_EQ(wioSamplesToTime(f.get(), 23), 1);   // 0.5215 ms
    EXPECT_EQ(wioTimeToSamples(f.get(), 1), 44);   // 44.1
    // Bytes of a compressed format are whole blocks.
    auto ima = MakePCMFormat(4, 1, 8000);
    ima->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    ima->nBlockAlign = 256;
    ima->nAvgBytesPerSec = 4055;
    EXPECT_EQ(wioSamplesToBytes(ima.get(), 1), 256);
    EXPECT_EQ(wioSamplesToBytes(ima.get(), 505), 256);
    // At 4055 bytes and 8000 samples per second, 505 samples take 255.97 bytes and fit one block
    // of 256, while 600 take 304.1 and need two.
    EXPECT_EQ(wioSamplesToBytes(ima.get(), 600), 512);
}

TEST(WaveFileTest, WaveObjectReportsFileNameErrors) {
    test::TempDir dir;
    TMMWave wave;
    try {
        wave.SetFileName(dir.File("missing.wav"));
        FAIL() << "no error";
    } catch (const EMMWaveError& e) {
        // A missing file gets the bare message with no reason after it, unlike a FIFO or a file
        // without read permission.
        EXPECT_EQ(e.Message(), "Error reading wave file");
    }
    test::WriteFile(dir.File("text.wav"), "just some text, not audio");
    try {
        wave.SetFileName(dir.File("text.wav"));
        FAIL() << "no error";
    } catch (const EMMWaveError& e) {
        EXPECT_EQ(e.Message(), "Invalid wave file...");
    }
    // With this off, a name that does not exist yet is accepted, as for a file still to be
    // written. Format() then returns null, so callers must test it before use.
    wave.SetFileMustExist(false);
    wave.SetFileName(dir.File("new.wav"));
    EXPECT_EQ(wave.FileName(), dir.File("new.wav"));
    EXPECT_EQ(wave.Format(), nullptr);
    EXPECT_TRUE(wave.IsEmpty());
}

// The same 22050 frames of 2 bytes read as 22050 samples, 1000 ms or 44100 bytes, depending on the
// time format set.
TEST(WaveFileTest, WaveObjectDescribesItsFile) {
    test::TempDir dir;
    const PcmShape shape{16, 1, 22050};
    test::WriteBytes(dir.File("a.wav"), test::PcmWav(shape, test::MakePcm(shape, 22050)));
    TMMWave wave;
    int changes = 0;
    // The counter shows that observers are told once for each real change, and not for setting the
    // same unchanged file again.
    wave.AddObserver([&] { ++changes; });
    wave.SetFileName(dir.File("a.wav"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(wave.DataSize(), 22050);
    EXPECT_EQ(wave.SampleRate(), 22050);
    EXPECT_EQ(wave.BitLength(), 16);
    EXPECT_EQ(wave.Mode(), mMono);
    EXPECT_EQ(wave.FormatString(), "PCM");
    wave.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(wave.DataSize(), 1000);
    wave.SetTimeFormat(tfByte);
    EXPECT_EQ(wave.DataSize(), 44100);
    wave.SetFileName(dir.File("a.wav"));  // same file, unchanged: nothing happens
    EXPECT_EQ(changes, 1);
    wave.FreeWave();
    // Freeing the wave counts as a change. Without a file the object answers with defaults instead
    // of failing: the name "Unknown" and a rate of 11025.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(wave.FormatString(), "Unknown");
    EXPECT_EQ(wave.SampleRate(), 11025);

    struct Name {
        std::uint16_t tag;
        const char* name;
    };
    // Tag 999 has no name in the reader and gives the same "Unknown" as an object without a file.
    for (const Name& n : {Name{17, "IMA ADPCM"}, Name{85, "MPEG Layer-3"}, Name{49, "GSM 6.10"}, Name{524, "PCM 32"},
                          Name{65535, "*DEVELOPMENT ONLY TAG*"}, Name{999, "Unknown"}}) {
        Bytes fmtBody = test::FmtBody(n.tag, 1, 8000, 1000, 1, 0, {}, true);
        test::WriteBytes(dir.File("t.wav"), Riff(Concat({Chunk("fmt ", fmtBody), Chunk("data", {1, 2, 3, 4})})));
        wave.SetFileName(dir.File("t.wav"));
        EXPECT_EQ(wave.FormatString(), n.name) << n.tag;
        // The next round uses the same path, so the object is emptied first and cannot take the
        // new content for the file it already holds.
        wave.FreeWave();
    }
}

}  // namespace
}  // namespace vac
