// The batch runner on real files, real encoders and the real chain.
#include "batch/BatchRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "common/AudioFiles.h"
#include "common/Mp3Tools.h"
#include "common/SourceRead.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"
#include "encoders/FhgBinding.h"
#include "encoders/LameBinding.h"
#include "engine/MMSoundFile.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::HiddenFiles;

class BatchRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRegistryPaths();
        options.outputFolder = dir.File("out");
        options.settings = BeConfigZero();
        options.settings.dwBitrate = 128;
        options.settings.dwSampleRate = 44100;
        options.settings.nMode = BE_MP3_MODE_JSTEREO;
        options.systemFolder = TVLConstants::GetWindowsFolder();
        runner.OnTrackDone = [this](const TrackResult& r) { results.push_back(r); };
        runner.OnBatchDone = [this] { done = true; };
    }

    std::string Wav(const std::string& name, unsigned channels, std::uint32_t rate, std::size_t frames,
                    unsigned seed = 1) {
        const std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, test::MakePcm({16, channels, rate}, frames, seed)));
        return path;
    }

    static std::vector<BatchTrack> Tracks(const std::vector<std::string>& files) {
        std::vector<BatchTrack> tracks;
        for (const std::string& f : files)
            tracks.push_back({f, std::make_unique<TM3UData>("Artist", "Album", "", "", false, "1999", "", "", "Rock", f, false)});
        return tracks;
    }

    // Runs `fn` on the main thread once track `index` converts: its chain
    // opens on a worker after OnTrackStarted.
    void WhenConverting(std::size_t index, std::function<void()> fn) {
        Post([this, index, fn] {
            const auto running = runner.RunningProgress();
            if (std::any_of(running.begin(), running.end(), [index](const auto& p) { return p.index == index; }))
                fn();
            else if (runner.Running())
                WhenConverting(index, fn);
        });
    }

    bool RunBatch(const std::vector<std::string>& files) { return RunTracks(Tracks(files)); }

    bool RunTracks(std::vector<BatchTrack> tracks) {
        results.clear();
        done = false;
        runner.Start(std::move(tracks), options);
        return ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120));
    }

    // `first` into the output folder, `second` into a folder of its own (opened
    // ahead while the first runs, so untouched by what happens to the first's).
    std::vector<BatchTrack> TwoFolders(const std::string& first, const std::string& second) {
        std::vector<BatchTrack> tracks = Tracks({first});
        tracks.push_back({second, std::make_unique<TM3UData>("Artist", "Album", dir.File("own"), "", false, "1999", "", "",
                                                             "Rock", second, false)});
        return tracks;
    }

    // The build tree's machine settings name the encoder libraries, as an installation's would.
    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
    test::TempDir dir;
    BatchOptions options;
    BatchRunner runner;
    std::vector<TrackResult> results;
    bool done = false;
};

TEST_F(BatchRunnerTest, ResultsComeInTrackOrderWhateverFinishesFirst) {
    const std::string longOne = Wav("long.wav", 2, 44100, 44100 * 3);
    const std::string shortOne = Wav("short.wav", 1, 48000, 4800);
    options.parallel = 2;
    ASSERT_TRUE(RunBatch({longOne, dir.File("missing.wav"), shortOne}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(results[1].error, TrackError::NoSource);
    EXPECT_TRUE(results[2].Ok()) << results[2].message;
    EXPECT_EQ(results[0].target, dir.File("out/long.mp3"));
    const auto d = test::DecodeFile(results[2].target, false);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.rate, 48000);
    EXPECT_TRUE(test::Mp3LengthIs(results[2].target, 4800, 1));
    EXPECT_FALSE(runner.Running());
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

TEST_F(BatchRunnerTest, TracksAreSaidAsTheyEndAndTheAudioDoneNeverGoesBack) {
    const std::string longOne = Wav("long.wav", 2, 44100, 44100 * 4);
    const std::string shortOne = Wav("short.wav", 1, 48000, 4800);
    const std::string alsoLong = Wav("also.wav", 2, 32000, 32000 * 2);
    options.parallel = 2;
    std::vector<std::size_t> ended;
    std::vector<std::size_t> reportedWhenEnded;
    runner.OnTrackFinished = [&](const TrackResult& r) {
        ended.push_back(r.index);
        reportedWhenEnded.push_back(results.size());
        EXPECT_EQ(runner.Finished(), ended.size());
    };
    results.clear();
    runner.Start(Tracks({longOne, dir.File("missing.wav"), shortOne, alsoLong}), options);
    // The total is known once the batch is planned, from the queue.
    EXPECT_TRUE(runner.Planning());
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !runner.Planning(); }, std::chrono::seconds(60)));
    const BatchRunner::Audio first = runner.AudioProgress();
    EXPECT_NEAR(first.total, 4.0 + 0.1 + 2.0, 1e-9);  // the missing file has no length
    double last = first.done;
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] {
            const BatchRunner::Audio a = runner.AudioProgress();
            EXPECT_GE(a.done, last);
            EXPECT_LE(a.done, a.total);
            last = a.done;
            return done;
        },
        std::chrono::seconds(120)));
    EXPECT_DOUBLE_EQ(runner.AudioProgress().done, runner.AudioProgress().total);
    // The short tracks end while the first one still runs, and are said at once.
    ASSERT_EQ(ended.size(), 4u);
    EXPECT_EQ(ended[0], 1u);
    EXPECT_EQ(ended[1], 2u);
    EXPECT_EQ(reportedWhenEnded[0], 0u);
    EXPECT_EQ(reportedWhenEnded[1], 0u);
    // The ordered report is unchanged.
    ASSERT_EQ(results.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(results[i].index, i);
}

TEST_F(BatchRunnerTest, TwoTracksOfOneNameDoNotOverwriteEachOther) {
    const std::string a1 = Wav("d1/a.wav", 2, 44100, 11025, 1);
    const std::string a2 = Wav("d2/a.wav", 2, 44100, 22050, 2);
    const std::string a3 = Wav("d3/a.wav", 1, 44100, 11025, 3);
    fs::create_directories(dir.File("out"));
    test::WriteFile(dir.File("out/a.mp3"), "from an earlier day");
    options.existing = TExistingOutput::Replace;
    // The dry run names the files the run writes.
    const auto plans = PlanBatch(Tracks({a1, a2, a3}), options);
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[1].target, dir.File("out/a (2).mp3"));
    options.parallel = 3;
    ASSERT_TRUE(RunBatch({a1, a2, a3}));
    ASSERT_EQ(results.size(), 3u);
    const std::string expected[] = {"out/a.mp3", "out/a (2).mp3", "out/a (3).mp3"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].target, dir.File(expected[i]));
        EXPECT_EQ(results[i].target, plans[i].target);
    }
    // A file from before the batch is replaced; the second and third keep their own audio.
    EXPECT_NE(test::ReadFile(dir.File("out/a.mp3")), "from an earlier day");
    EXPECT_EQ(test::DecodeFile(dir.File("out/a (3).mp3"), true).channels, 1);
    EXPECT_TRUE(test::Mp3LengthIs(dir.File("out/a (2).mp3"), 22050, 1));
}

// Tracks of one name opened and committed on several workers, the later
// ones finishing first: each gets its own number in track order, with its own audio.
TEST_F(BatchRunnerTest, ManyTracksOfOneNameOnTheWorkersKeepTheirOrderOfNames) {
    std::vector<std::string> files;
    std::vector<std::size_t> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(static_cast<std::size_t>(4410 * (8 - i)));
        files.push_back(Wav("d" + std::to_string(i) + "/a.wav", 1 + i % 2, 44100, frames.back(), i + 1));
    }
    options.parallel = 4;
    options.replayGain = TReplayGainMode::Off;
    ASSERT_TRUE(RunBatch(files));
    ASSERT_EQ(results.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].target, dir.File(i == 0 ? "out/a.mp3" : "out/a (" + std::to_string(i + 1) + ").mp3"));
        EXPECT_TRUE(test::Mp3LengthIs(results[i].target, static_cast<double>(frames[i]), 1));
        EXPECT_EQ(test::DecodeFile(results[i].target, true).channels, static_cast<int>(1 + i % 2));
    }
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

// A stop at any point of the planning (the sources looked at on the
// workers) ends every track as stopped, writes nothing and ends the batch;
// a runner destroyed there leaves nothing running.
TEST_F(BatchRunnerTest, AStopOrAnEndDuringThePlanningOnTheWorkersEndsEverything) {
    const std::string wav = Wav("in/t0.wav", 1, 44100, 441);
    std::vector<std::string> files{wav};
    for (int i = 1; i < 300; ++i) {
        files.push_back(dir.File("in/t" + std::to_string(i) + ".wav"));
        fs::create_hard_link(wav, files.back());
    }
    options.parallel = 4;
    for (int turns = 0; turns < 12; ++turns) {
        SCOPED_TRACE(turns);
        results.clear();
        done = false;
        runner.Start(Tracks(files), options);
        for (int i = 0; i < turns && runner.Planning(); ++i) ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(1));
        const bool planning = runner.Planning();
        runner.Stop();
        ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(60)));
        ASSERT_EQ(results.size(), files.size());
        if (!planning) continue;  // the planning ended first: tracks may have started
        for (const TrackResult& r : results) EXPECT_EQ(r.error, TrackError::Stopped);
        // The first tracks may have been opened ahead (their folder made) while
        // the last were still looked at: nothing is in it.
        EXPECT_TRUE(!fs::exists(dir.File("out")) || fs::is_empty(dir.File("out")));
    }
    for (int turns = 0; turns < 6; ++turns) {
        auto local = std::make_unique<BatchRunner>();
        bool called = false;
        local->OnTrackDone = [&](const TrackResult&) { called = true; };
        local->Start(Tracks(files), options);
        for (int i = 0; i < turns; ++i) ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(1));
        called = false;
        local.reset();
        ProcessMessages();  // what the workers posted finds no runner
        EXPECT_FALSE(called);
    }
    if (fs::exists(dir.File("out"))) {
        EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
    }
}

// A commit that fails (here the output folder refuses every change, as an
// immutable one does even to root) is reported with its reason; the next
// track goes on.
TEST_F(BatchRunnerTest, ACommitThatFailsIsReportedAndTheNextTrackGoesOn) {
    const std::string wav = Wav("long.wav", 2, 44100, 44100 * 4);
    const std::string next = Wav("next.wav", 1, 44100, 4410);
    fs::create_directories(dir.File("out"));
    const auto setImmutable = [&](bool on) {
        const int fd = ::open(dir.File("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    };
    if (!setImmutable(true)) GTEST_SKIP() << "the file system or the process cannot make a folder immutable";
    setImmutable(false);
    options.parallel = 1;
    runner.OnTrackStarted = [&](std::size_t index) {
        if (index == 0) WhenConverting(0, [&] { setImmutable(true); });
    };
    runner.OnTrackFinished = [&](const TrackResult& r) {
        if (r.index == 0) setImmutable(false);
    };
    ASSERT_TRUE(RunTracks(TwoFolders(wav, next)));
    setImmutable(false);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, TrackError::Write);
    EXPECT_EQ(results[0].message.rfind("could not write " + dir.File("out/long.mp3") + ": " + std::strerror(EPERM), 0), 0u)
        << results[0].message;
    EXPECT_FALSE(fs::exists(dir.File("out/long.mp3")));
    EXPECT_TRUE(results[1].Ok()) << results[1].message;
    EXPECT_TRUE(fs::exists(dir.File("own/next.mp3")));
}

// The look at a WAV source skips the tag reading of a file without a LIST or
// ID3 chunk; one with them still gives its tags and its own picture, and a
// plain one still takes the image beside it.
TEST_F(BatchRunnerTest, WavTagsAndPicturesSurviveTheLookThatSkipsPlainFiles) {
    const test::PcmShape stereo{16, 2, 44100};
    const test::Bytes pcm = test::MakePcm(stereo, 4410, 3);
    const test::Bytes jpeg = test::ReadBytes(std::string(VAC_TAGS_FIXTURES) + "/cover-16x12.jpg");
    const test::Bytes png = test::ReadBytes(std::string(VAC_TAGS_FIXTURES) + "/cover-64x64.png");
    const std::string plain = Wav("plain/a.wav", 2, 44100, 4410);
    test::WriteBytes(dir.File("plain/cover.png"), png);
    fs::create_directories(dir.File("info"));
    const std::string info = dir.File("info/b.wav");
    test::MakeTaggedAudioFile(info, "wav", stereo, pcm, {{"ARTIST", "From Info"}, {"TITLE", "Info Title"}});
    const std::string pictured = Wav("pictured/c.wav", 2, 44100, 4410);
    test::AddPicture(pictured, {"image/jpeg", jpeg, 3, ""});
    options.sourceTags = true;
    options.replayGain = TReplayGainMode::Off;
    std::vector<BatchTrack> tracks;
    for (const std::string& f : {plain, info, pictured})
        tracks.push_back({f, std::make_unique<TM3UData>("", "", "", "", false, "", "", "", "", f, false)});
    results.clear();
    done = false;
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(60)));
    ASSERT_EQ(results.size(), 3u);
    const struct {
        std::size_t index;
        std::string artist;
        test::Bytes picture;
    } cases[] = {{0, "", png}, {1, "From Info", {}}, {2, "", jpeg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(results[c.index].Ok()) << results[c.index].message;
        TagLib::MPEG::File mp3(results[c.index].target.c_str());
        TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag();
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->artist().to8Bit(true), c.artist);
        const auto frames = tag->frameList("APIC");
        ASSERT_EQ(frames.size(), c.picture.empty() ? 0u : 1u);
        if (c.picture.empty()) continue;
        const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
        ASSERT_NE(apic, nullptr);
        const TagLib::ByteVector data = apic->picture();
        EXPECT_EQ(test::Bytes(data.begin(), data.end()), c.picture);
    }
}

// One file on the disk is one name: a folder reached through a link, or a name
// in other letter case (one file on a FAT or exFAT stick), gets " (2)".
TEST_F(BatchRunnerTest, NamesThatLandOnOneFileAreNumbered) {
    const std::string upper = Wav("d1/Song.wav", 2, 44100, 4410, 1);
    const std::string lower = Wav("d2/song.wav", 1, 44100, 4410, 2);
    const std::string linked = Wav("d3/Song.wav", 2, 32000, 3200, 3);
    fs::create_directories(dir.File("out"));
    fs::create_directory_symlink(dir.File("out"), dir.File("link"));
    std::vector<BatchTrack> tracks = Tracks({upper, lower, linked});
    tracks[2].track->SetPath(dir.File("link"));
    const auto plans = PlanBatch(tracks, options);
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[1].target, dir.File("out/song (2).mp3"));
    EXPECT_EQ(plans[2].target, dir.File("link/Song (3).mp3"));
    options.parallel = 2;
    results.clear();
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), 3u);
    for (const TrackResult& r : results) ASSERT_TRUE(r.Ok()) << r.message;
    EXPECT_EQ(results[0].target, dir.File("out/Song.mp3"));
    EXPECT_EQ(results[1].target, dir.File("out/song (2).mp3"));
    EXPECT_EQ(results[2].target, dir.File("link/Song (3).mp3"));
    EXPECT_EQ(test::DecodeFile(dir.File("out/Song.mp3"), true).channels, 2);
    EXPECT_EQ(test::DecodeFile(dir.File("out/song (2).mp3"), true).channels, 1);
    EXPECT_EQ(test::DecodeFile(dir.File("out/Song (3).mp3"), true).rate, 32000);
}

// A track that fails gives its name back: the next track of that name takes
// it, also when that one finished first and waited for the verdict.
TEST_F(BatchRunnerTest, AFailedTrackLeavesItsNameToTheNext) {
    const std::string slow = Wav("d1/a.wav", 2, 44100, 44100 * 8, 1);
    const std::string quick = Wav("d2/a.wav", 1, 44100, 4410, 2);
    options.parallel = 2;
    std::vector<std::size_t> ended;
    runner.OnTrackFinished = [&](const TrackResult& r) { ended.push_back(r.index); };
    runner.OnTrackStarted = [&](std::size_t index) {
        // The first source changes under its conversion: it fails at its end.
        if (index == 1) test::WriteBytes(slow, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 44100 * 8, 9)));
    };
    ASSERT_TRUE(RunBatch({slow, quick}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, TrackError::SourceChanged) << results[0].message;
    ASSERT_TRUE(results[1].Ok()) << results[1].message;
    EXPECT_EQ(results[1].target, dir.File("out/a.mp3"));
    EXPECT_EQ(test::DecodeFile(dir.File("out/a.mp3"), true).channels, 1);
    EXPECT_FALSE(fs::exists(dir.File("out/a (2).mp3")));
    EXPECT_EQ(ended, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

// A name as long as the file system takes converts and decodes: the hidden
// temp names are cut to fit wherever the final name fits.
TEST_F(BatchRunnerTest, NamesAsLongAsTheFolderTakesConvert) {
    std::string stem;
    while (stem.size() + 3 + 4 <= 251) stem += "\xe3\x81\x82";  // 3-byte characters, up to a 250-byte name
    const std::string wav = Wav("src/" + stem + ".wav", 2, 44100, 4410);
    ASSERT_TRUE(RunBatch({wav}));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(results[0].target, dir.File("out/" + stem + ".mp3"));
    EXPECT_TRUE(test::Mp3LengthIs(results[0].target, 4410, 1));
    options.mode = BatchMode::Decode;
    ASSERT_TRUE(RunBatch({wav}));
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_TRUE(fs::exists(dir.File("out/" + stem + ".wav")));
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

TEST_F(BatchRunnerTest, ATargetThatIsASourceIsRefusedAndTheSourceKept) {
    const std::string wav = Wav("out/song.mp3", 2, 44100, 4410);  // WAV data under an MP3 name
    const std::string before = test::ReadFile(wav);
    ASSERT_TRUE(RunBatch({wav}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, TrackError::SameAsSource);
    EXPECT_NE(results[0].message.find(dir.File("out/song.mp3")), std::string::npos) << results[0].message;
    EXPECT_EQ(test::ReadFile(wav), before);
}

TEST_F(BatchRunnerTest, NoAudioIsAnErrorAndWritesNothing) {
    // A data chunk of no bytes (a recorder that died before it wrote any), and
    // MPEG audio in a WAV whose frames are garbage.
    test::WriteBytes(dir.File("empty.wav"), test::PcmWav({16, 2, 44100}, {}));
    test::Bytes mpegFmt = test::FmtBody(0x55, 2, 44100, 16000, 1, 0, test::Bytes(12, 0), true);
    test::Bytes garbage(20000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    test::WriteBytes(dir.File("garbage.wav"),
                     test::Riff(test::Concat({test::Chunk("fmt ", mpegFmt), test::Chunk("data", garbage)})));
    ASSERT_TRUE(RunBatch({dir.File("empty.wav"), dir.File("garbage.wav")}));
    ASSERT_EQ(results.size(), 2u);
    for (const TrackResult& r : results) {
        EXPECT_EQ(r.error, TrackError::NotWave) << r.source << ": " << r.message;
        EXPECT_FALSE(r.message.empty());
    }
    EXPECT_FALSE(fs::exists(dir.File("out/empty.mp3")));
    EXPECT_FALSE(fs::exists(dir.File("out/garbage.mp3")));
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

TEST_F(BatchRunnerTest, InputTheEncoderCannotTakeIsConverted) {
    // 22.05 kHz with the lame encoder: converted to 44.1 kHz, same duration.
    const std::string low = Wav("low.wav", 2, 22050, 22050);
    // The fhg encoder at 8 kHz: the bit rate falls to what 8 kHz carries.
    const std::string eight = Wav("eight.wav", 1, 8000, 8000);
    ASSERT_TRUE(RunBatch({low}));
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(test::DecodeFile(results[0].target, false).rate, 44100);
    EXPECT_TRUE(test::Mp3LengthIs(results[0].target, 44100, 1));

    options.encoder = EncoderSink::Fhg;
    options.settings.dwSampleRate = 0;  // the source's rate
    options.autoBitrate = true;
    ASSERT_TRUE(RunBatch({eight}));
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    const auto plan = PlanBatch(Tracks({eight}), options);
    EXPECT_EQ(plan[0].outputRate, 8000u);
    EXPECT_EQ(plan[0].settings.dwBitrate, 64u);
    EXPECT_EQ(test::DecodeFile(results[0].target, false).rate, 8000);

    // A bit rate the rate cannot carry is refused before anything is written, with what it can.
    options.autoBitrate = false;
    options.settings.dwBitrate = 128;
    ASSERT_TRUE(RunBatch({eight}));
    EXPECT_EQ(results[0].error, TrackError::Settings);
    EXPECT_NE(results[0].message.find("8, 16, 24, 32, 40, 48, 56 or 64"), std::string::npos) << results[0].message;
}

// Every MP3 carries the Info (CBR) or Xing (VBR) header with the encoder's
// delay and padding, so a decoder that reads it gives exactly the source's
// length, scaled by the rate change.
TEST_F(BatchRunnerTest, EveryMp3DecodesToTheSourceLength) {
    struct Source {
        std::uint32_t rate;
        unsigned channels;
        unsigned bits = 16;
    };
    const std::vector<Source> mpeg1 = {{32000, 1}, {32000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
    const std::vector<Source> resampled = {{8000, 1}, {22050, 2, 8}};
    std::vector<Source> all = mpeg1;
    all.insert(all.end(), resampled.begin(), resampled.end());
    struct Batch {
        EncoderSink sink;
        bool vbr;
        std::uint32_t rate;  // the settings' output rate; 0 keeps the source's (fhg)
        std::vector<Source> sources;
    };
    const Batch batches[] = {
        {EncoderSink::Lame, false, 44100, all},      {EncoderSink::Lame, true, 44100, all},
        {EncoderSink::Fhg, false, 0, mpeg1},         {EncoderSink::Fhg, true, 0, mpeg1},
        {EncoderSink::Fhg, false, 44100, resampled}, {EncoderSink::Fhg, true, 48000, resampled},
    };
    std::vector<std::string> written;
    int batchNo = 0;
    for (const Batch& b : batches) {
        ++batchNo;
        options.encoder = b.sink;
        options.settings.dwSampleRate = b.rate;
        options.settings.bEnableVBR = BeBool(b.vbr);
        options.settings.nVBRQuality = 4;
        std::vector<std::string> files;
        std::vector<std::size_t> lengths;
        for (const Source& s : b.sources) {
            const std::size_t n = s.rate * 2 / 5 + 331;
            const std::string name = "b" + std::to_string(batchNo) + "_" + std::to_string(s.rate) + "_" +
                                     std::to_string(s.channels) + ".wav";
            files.push_back(dir.File(name));
            lengths.push_back(n);
            test::WriteBytes(files.back(), test::PcmWav({s.bits, s.channels, s.rate},
                                                        test::MakePcm({s.bits, s.channels, s.rate}, n, batchNo)));
        }
        options.outputFolder = dir.File("out" + std::to_string(batchNo));
        ASSERT_TRUE(RunBatch(files));
        ASSERT_EQ(results.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i] + (b.sink == EncoderSink::Lame ? " lame" : " fhg") + (b.vbr ? " VBR" : " CBR"));
            ASSERT_TRUE(results[i].Ok()) << results[i].message;
            written.push_back(results[i].target);
            const test::Bytes mp3 = test::ReadBytes(results[i].target);
            const auto frames = test::WalkFrames(mp3, nullptr, test::Id3v2Size(mp3));
            ASSERT_FALSE(frames.empty());
            const auto header = test::ReadVbrTag(mp3, frames[0]);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->id, b.vbr ? "Xing" : "Info");
            const test::Decoded d = test::DecodeFile(results[i].target, true);
            const double expected = std::round(static_cast<double>(lengths[i]) * d.rate / b.sources[i].rate);
            EXPECT_NEAR(static_cast<double>(d.Frames()), expected, 1.0) << "at " << d.rate << " Hz";
        }
    }
    EXPECT_EQ(test::Mp3valProblems(written), std::vector<std::string>{});
}

// Names in any alphabet: whole in the ID3v2 tag (UTF-8), in Latin-1 with
// plain forms and cut between characters in the ID3v1 tag.
TEST_F(BatchRunnerTest, TagsKeepNamesInEveryAlphabet) {
    struct Case {
        std::string text;      // file name without ".wav" (so the title), artist, album and comment
        std::string v1Title;   // what the ID3v1 title field holds
        std::string v1Artist;
    };
    const std::string sixty = "A title of sixty characters, one the ID3v1 tags cannot hold.";
    ASSERT_EQ(sixty.size(), 60u);
    const Case cases[] = {
        {"Bj\xC3\xB6rk", "Bj\xF6rk", "Bj\xF6rk"},
        {"Sigur R\xC3\xB3s \xE2\x80\x93 \xC3\x81g\xC3\xA6tis byrjun", "Sigur R\xF3s - \xC1g\xE6tis byrjun",
         "Sigur R\xF3s - \xC1g\xE6tis byrjun"},
        {"\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80", "????", "????"},  // 坂本龍一
        {sixty, sixty.substr(0, 30), sixty.substr(0, 30)},
    };
    std::vector<BatchTrack> tracks;
    for (const Case& c : cases) {
        const std::string wav = Wav(c.text + ".wav", 2, 44100, 11025);
        auto track = std::make_unique<TM3UData>(c.text, c.text, "", "", false, "1999", "", "", "rock", wav, false);
        track->SetComment(c.text);
        tracks.push_back({wav, std::move(track)});
    }
    results.clear();
    done = false;
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), std::size(cases));
    std::vector<std::string> written;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        written.push_back(results[i].target);
        {
            TagLib::MPEG::File f(results[i].target.c_str(), false);
            TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
            ASSERT_TRUE(tag);
            EXPECT_EQ(tag->header()->majorVersion(), 4u);
            const auto text = [](const TagLib::String& s) { return s.to8Bit(true); };
            EXPECT_EQ(text(tag->title()), c.text);
            EXPECT_EQ(text(tag->artist()), c.text);
            EXPECT_EQ(text(tag->album()), c.text);
            EXPECT_EQ(text(tag->comment()), c.text);
            EXPECT_EQ(tag->year(), 1999u);
            EXPECT_EQ(text(tag->genre()), "Rock");
            EXPECT_EQ(tag->track(), 0u);  // a track number the track does not have is not made up
            const auto* title = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(tag->frameList("TIT2").front());
            ASSERT_TRUE(title);
            EXPECT_EQ(title->textEncoding(), TagLib::String::UTF8);
        }
        const std::string bytes = test::ReadFile(results[i].target);
        const std::string v1 = bytes.substr(bytes.size() - 128);
        ASSERT_EQ(v1.substr(0, 3), "TAG");
        const auto field = [&v1](std::size_t at) { const std::string f = v1.substr(at, 30); return f.substr(0, f.find('\0')); };
        EXPECT_EQ(field(3), c.v1Title);
        EXPECT_EQ(field(33), c.v1Artist);
        // The tag in front moves nothing a decoder needs: the length is still exact.
        EXPECT_EQ(test::DecodeFile(results[i].target, true).Frames(), 11025u);
    }
    EXPECT_EQ(test::Mp3valProblems(written), std::vector<std::string>{});

    // Without ID3v2, and in a WAV container (a tag in front would break it), only ID3v1.
    const std::string plain = Wav("plain.wav", 1, 44100, 4410);
    options.writeId3v2 = false;
    ASSERT_TRUE(RunBatch({plain}));
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(test::ReadFile(results[0].target).substr(0, 2), "\xFF\xFB");
    options.writeId3v2 = true;
    options.fileType = ftWAV;
    ASSERT_TRUE(RunBatch({plain}));
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    const std::string wav = test::ReadFile(results[0].target);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(wav.size() - 128, 3), "TAG");
}

// Every format: Stop removes the partial file and keeps the older one.
TEST_F(BatchRunnerTest, StopRemovesThePartialFileAndKeepsTheOlderOne) {
    const std::string first = Wav("first.wav", 2, 44100, 44100 * 30);
    const std::string second = Wav("second.wav", 2, 44100, 4410);
    for (const TOutputKind kind : {TOutputKind::Mp3, TOutputKind::Opus, TOutputKind::Vorbis, TOutputKind::Flac}) {
        SCOPED_TRACE(OutputFormatName(kind));
        options.output = TOutputFormat{};
        options.output.Kind = kind;
        const std::string ext = OutputExtension(kind);
        fs::create_directories(dir.File("out"));
        test::WriteFile(dir.File("out/first" + ext), "older");
        results.clear();
        done = false;
        runner.Start(Tracks({first, second}), options);
        // Stop once the first track is under way.
        ASSERT_TRUE(ProcessMessagesUntil(
            [this] {
                const auto p = runner.RunningProgress();
                return !p.empty() && p[0].done > 0;
            },
            std::chrono::seconds(30)));
        runner.Stop();
        ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(30)));
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].error, TrackError::Stopped);
        EXPECT_EQ(results[1].error, TrackError::Stopped);
        EXPECT_EQ(test::ReadFile(dir.File("out/first" + ext)), "older");
        EXPECT_FALSE(fs::exists(dir.File("out/second" + ext)));
        EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
    }
}

// A track's own format text picks its writer, and the extension follows it.
TEST_F(BatchRunnerTest, ATrackMayNameItsOwnFormat) {
    const std::string second = Wav("second.wav", 1, 22050, 4410);
    // Vorbis options; the user chose FLAC for one track and MP3 for another;
    // the third has no format of its own and follows the options.
    options.output = TOutputFormat{};
    std::vector<BatchTrack> tracks = Tracks({second, second, second});
    tracks[0].track->SetFormat("FLAC - level 8");
    tracks[1].track->SetEncoder("Lame MP3 Encoder");
    tracks[1].track->SetFormat("22050 Hz - Mono - 64 kbps");
    options.output.Kind = TOutputKind::Vorbis;
    const auto plans = PlanBatch(tracks, options);
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].output.Kind, TOutputKind::Flac);
    EXPECT_EQ(plans[0].output.FlacLevel, 8);
    EXPECT_EQ(fs::path(plans[0].target).filename(), "second.flac");
    EXPECT_EQ(plans[1].output.Kind, TOutputKind::Mp3);
    EXPECT_EQ(plans[1].settings.dwBitrate, 64u);
    EXPECT_EQ(fs::path(plans[1].target).filename(), "second.mp3");
    EXPECT_EQ(plans[2].output.Kind, TOutputKind::Vorbis);
    EXPECT_EQ(fs::path(plans[2].target).filename(), "second.ogg");
    results.clear();
    done = false;
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(60)));
    for (const TrackResult& r : results) EXPECT_TRUE(r.Ok()) << r.message;
}

TEST_F(BatchRunnerTest, ARunnerDestroyedMidRunLeavesNothingBehind) {
    const std::string wav = Wav("a.wav", 2, 44100, 44100 * 20);
    const std::string wav2 = Wav("b.wav", 2, 44100, 44100 * 20);
    for (int round = 0; round < 20; ++round) {
        auto local = std::make_unique<BatchRunner>();
        bool called = false;
        local->OnTrackDone = [&](const TrackResult&) { called = true; };
        BatchOptions o = options;
        o.parallel = 2;
        local->Start(Tracks({wav, wav2}), o);
        // Destroyed before, at and after the start of the pumps.
        ProcessMessagesUntil([&] { return round % 3 == 0 || !local->RunningProgress().empty(); },
                             std::chrono::seconds(10));
        if (round % 3 == 2) ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(20));
        called = false;
        local.reset();
        ProcessMessages();  // what the chains posted finds no runner
        EXPECT_FALSE(called);
    }
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

// The tags hold what the track gives and nothing more: no year nobody gave,
// no genre the list lacks (never Rock), the title without the extension.
// Read back from the bytes: the ID3v1 block by offset, the ID3v2 tag by TagLib.
TEST_F(BatchRunnerTest, TagsHoldOnlyWhatTheTrackGives) {
    struct Case {
        const char* name;   // the source file's name
        const char* year;
        const char* genre;
        const char* title;  // both tags
        const char* v1Year; // the four bytes of the ID3v1 year
        unsigned v2Year;    // 0: no year frame
        int v1Genre;
        const char* v2Genre;  // "" : no genre frame
        const char* note;     // part of the track's warning, "" for none
    };
    const Case cases[] = {
        {"song.wav", "", "rock", "song", "\0\0\0\0", 0, 17, "Rock", ""},
        {"a.b.wav", "0", "Progessive Rock", "a.b", "\0\0\0\0", 0, 92, "Progessive Rock", ""},
        // A genre the ID3v1 table lacks is ID3v2 text.
        {"take1", "1999", "nonsense", "take1", "1999", 1999, 255, "nonsense", "the genre \"nonsense\" is not in the genre list"},
        {"Live.WAV", "99999", "125", "Live", "\0\0\0\0", 0, 125, "Dance Hall", "the year \"99999\" is not a year"},
        {"minus.wav", "-5", "", "minus", "\0\0\0\0", 0, 255, "", "the year \"-5\""},
        {"typo.wav", "19x9", "Unknown", "typo", "\0\0\0\0", 0, 255, "", "the year \"19x9\""},
    };
    std::vector<BatchTrack> tracks;
    for (const Case& c : cases) {
        const std::string wav = Wav(std::string("in/") + c.name, 1, 44100, 4410);
        tracks.push_back({wav, std::make_unique<TM3UData>("A", "B", "", "", false, c.year, "", "", c.genre, wav, false)});
    }
    results.clear();
    done = false;
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        if (*c.note)
            EXPECT_NE(results[i].warning.find(c.note), std::string::npos) << results[i].warning;
        else
            EXPECT_EQ(results[i].warning, "");
        const std::string bytes = test::ReadFile(results[i].target);
        const std::string v1 = bytes.substr(bytes.size() - 128);
        ASSERT_EQ(v1.substr(0, 3), "TAG");
        EXPECT_EQ(v1.substr(3, std::strlen(c.title) + 1), std::string(c.title) + '\0');
        EXPECT_EQ(v1.substr(93, 4), std::string(c.v1Year, 4));
        EXPECT_EQ(static_cast<unsigned char>(v1[127]), c.v1Genre);
        TagLib::MPEG::File f(results[i].target.c_str(), false);
        TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->title().to8Bit(true), c.title);
        EXPECT_EQ(tag->year(), c.v2Year);
        EXPECT_EQ(tag->frameList("TDRC").isEmpty(), c.v2Year == 0);
        EXPECT_EQ(tag->genre().to8Bit(true), c.v2Genre);
        EXPECT_EQ(tag->frameList("TCON").isEmpty(), *c.v2Genre == '\0');
    }
}

// A source cut while it is converted fails the track: the MP3 would be
// short and said to be whole. Nothing of it stays, an older file is kept.
TEST_F(BatchRunnerTest, ASourceCutWhileItIsConvertedFails) {
    const std::string wav = Wav("long.wav", 2, 44100, 44100 * 20);
    const std::string next = Wav("next.wav", 1, 44100, 4410);
    fs::create_directories(dir.File("out"));
    test::WriteFile(dir.File("out/long.mp3"), "older");
    runner.OnTrackStarted = [&](std::size_t index) {
        // Runs after the track's chain started, before the chain's end can arrive.
        if (index == 0) WhenConverting(0, [&] { fs::resize_file(wav, fs::file_size(wav) / 3); });
    };
    ASSERT_TRUE(RunBatch({wav, next}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, TrackError::SourceChanged);
    EXPECT_EQ(results[0].message, "the source file changed while it was converted");
    EXPECT_TRUE(results[1].Ok()) << results[1].message;
    EXPECT_EQ(test::ReadFile(dir.File("out/long.mp3")), "older");
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

// Trouble inside a track goes into its result, worded with the file the user
// knows; nothing is shown while the batch runs, and the next track goes on.
TEST_F(BatchRunnerTest, AnOutputFolderRemovedMidTrackFailsOnlyThatTrack) {
    std::vector<std::string> shown;
    const auto old = SetMessageHook([&](MessageKind, const std::string& t) { shown.push_back(t); });
    const std::string wav = Wav("long.wav", 2, 44100, 44100 * 10);
    const std::string next = Wav("next.wav", 1, 44100, 4410);
    runner.OnTrackStarted = [&](std::size_t index) {
        if (index == 0) WhenConverting(0, [&] { fs::remove_all(dir.File("out")); });
    };
    for (const bool id3v2 : {true, false}) {
        SCOPED_TRACE(id3v2);
        options.writeId3v2 = id3v2;
        ASSERT_TRUE(RunTracks(TwoFolders(wav, next)));
        ASSERT_EQ(results.size(), 2u);
        EXPECT_FALSE(results[0].Ok());
        EXPECT_EQ(results[0].message, "could not write " + dir.File("out/long.mp3") + ": the folder " + dir.File("out") +
                                          " was removed while the track was converted");
        EXPECT_TRUE(results[1].Ok()) << results[1].message;
        EXPECT_EQ(HiddenFiles(dir.File("out")), std::vector<std::string>{});
    }
    SetMessageHook(old);
    EXPECT_EQ(shown, std::vector<std::string>{});
}

// Tracks refused at their start (20,000 missing files) cost little and do
// not hold the event loop: what is posted meanwhile runs while the batch goes on.
TEST_F(BatchRunnerTest, ManyRefusedTracksLeaveTheQueueFree) {
    std::vector<BatchTrack> tracks;
    for (int i = 0; i < 20000; ++i) {
        const std::string missing = dir.File("gone/t" + std::to_string(i) + ".wav");
        tracks.push_back({missing, std::make_unique<TM3UData>("", "", "", "", false, "", "", "", "", missing, false)});
    }
    results.clear();
    done = false;
    runner.Start(std::move(tracks), options);
    std::size_t reportedWhenPostRan = 0;
    bool ran = false;
    Post([&] {
        ran = true;
        reportedWhenPostRan = runner.Reported();
    });
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_TRUE(ran);
    EXPECT_LT(reportedWhenPostRan, 20000u);
    ASSERT_EQ(results.size(), 20000u);
    EXPECT_EQ(results[19999].error, TrackError::NoSource);

    // Stop between two turns: the rest is not started.
    results.clear();
    done = false;
    std::vector<BatchTrack> again;
    for (int i = 0; i < 20000; ++i) {
        const std::string missing = dir.File("gone/t" + std::to_string(i) + ".wav");
        again.push_back({missing, std::make_unique<TM3UData>()});
    }
    runner.Start(std::move(again), options);
    Post([this] { runner.Stop(); });
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), 20000u);
    EXPECT_EQ(results.back().error, TrackError::Stopped);
}


// Many tracks of one name: the planning runs in turns from the queue (what
// a window draws with), and a Stop in it ends the batch with nothing started
// or written; the names are the ones a run in full gives.
TEST_F(BatchRunnerTest, PlanningManyTracksOfOneNameRunsInTurnsAndStops) {
    const std::string wav = Wav("in/t0.wav", 1, 44100, 441);
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i) {
        files.push_back(dir.File("in/t" + std::to_string(i) + ".wav"));
        if (i > 0) fs::create_hard_link(wav, files.back());
    }
    const auto sameTitle = [&] {
        std::vector<BatchTrack> tracks = Tracks(files);
        for (BatchTrack& t : tracks) t.track->SetTitle("Same");
        return tracks;
    };
    options.pattern = "{artist}/{album}/{title}";
    options.existing = TExistingOutput::Skip;
    options.output.Kind = TOutputKind::Flac;
    const auto plans = PlanBatch(sameTitle(), options);
    ASSERT_EQ(plans.size(), 600u);
    EXPECT_EQ(plans[0].target, dir.File("out/Artist/Album/Same.flac"));
    EXPECT_EQ(plans[599].target, dir.File("out/Artist/Album/Same (600).flac"));
    // The dry run ends where it is told to.
    int asked = 0;
    EXPECT_EQ(PlanBatch(sameTitle(), options, [&] { return ++asked > 3; }).size(), 3u);

    bool started = false;
    runner.OnTrackStarted = [&](std::size_t) { started = true; };
    runner.Start(sameTitle(), options);
    ASSERT_TRUE(runner.Planning());
    bool planningWhenPostRan = false;
    Post([&] {
        planningWhenPostRan = runner.Planning();
        runner.Stop();
    });
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    EXPECT_TRUE(planningWhenPostRan);
    EXPECT_FALSE(started);
    ASSERT_EQ(results.size(), 600u);
    for (const TrackResult& r : results) EXPECT_EQ(r.error, TrackError::Stopped);
    EXPECT_FALSE(fs::exists(dir.File("out")));

    // In full, the run writes the names the plan gave.
    options.replayGain = TReplayGainMode::Off;
    files.resize(40);
    std::vector<BatchTrack> tracks = sameTitle();
    results.clear();
    done = false;
    runner.OnTrackStarted = nullptr;
    options.parallel = 4;
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].target, plans[i].target);
    }
}

// Folders are made for a track that is written: a track refused (no audio,
// nine channels for FLAC) or stopped leaves none behind, and a failed track
// removes only the empty folders the batch made, never one that was there.
TEST_F(BatchRunnerTest, OnlyTracksThatAreWrittenLeaveFolders) {
    const std::string nine = Wav("in/nine.wav", 9, 44100, 4410);
    test::WriteFile(dir.File("in/notes.wav"), "not audio at all");
    options.pattern = "{artist}/{album}/{title}";
    std::vector<BatchTrack> refused = Tracks({dir.File("in/notes.wav"), nine});
    refused[1].track->SetArtist("Nine");
    results.clear();
    options.output.Kind = TOutputKind::Flac;
    runner.Start(std::move(refused), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    options.output.Kind = TOutputKind::Mp3;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, TrackError::NotWave) << results[0].message;
    EXPECT_EQ(results[1].error, TrackError::Settings) << results[1].message;
    EXPECT_FALSE(fs::exists(dir.File("out/Artist")));
    EXPECT_FALSE(fs::exists(dir.File("out/Nine")));

    // Stopped while it runs: the folders it made go with its file; a folder
    // that was there before stays, empty or not.
    const std::string slow = Wav("in/slow.wav", 2, 44100, 44100 * 60);
    fs::create_directories(dir.File("out/Kept"));
    std::vector<BatchTrack> tracks = Tracks({slow, slow});
    tracks[0].track->SetArtist("Kept");
    tracks[1].track->SetArtist("New");
    tracks[1].track->SetTitle("Other");
    options.parallel = 2;
    results.clear();
    done = false;
    int running = 0;
    runner.OnTrackStarted = [&](std::size_t) { ++running; };
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil(
        [&] { return running == 2 && !runner.RunningProgress().empty() && runner.RunningProgress().size() == 2; },
        std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(dir.File("out/New/Album")));
    runner.Stop();
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), 2u);
    for (const TrackResult& r : results) EXPECT_EQ(r.error, TrackError::Stopped);
    EXPECT_TRUE(fs::exists(dir.File("out/Kept")));
    EXPECT_FALSE(fs::exists(dir.File("out/Kept/Album")));
    EXPECT_FALSE(fs::exists(dir.File("out/New")));

    // An own folder that cannot be made (below a file) leaves the track to the output folder.
    const std::string quick = Wav("in/quick.wav", 1, 44100, 4410);
    test::WriteFile(dir.File("in/file"), "a file");
    std::vector<BatchTrack> own = Tracks({quick});
    own[0].track->SetPath(dir.File("in/file/sub"));
    results.clear();
    done = false;
    runner.OnTrackStarted = nullptr;
    runner.Start(std::move(own), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(results[0].target, dir.File("out/Artist/Album/quick.mp3"));
}

// Names the file system may hold apart but the name key takes as one
// (letter case, composed and decomposed accents: one folder on exFAT, FAT
// and a normalising file system) land in the folder the first track named.
TEST_F(BatchRunnerTest, FolderNamesThatAreOneKeyShareTheFirstSpelling) {
    const std::string a = Wav("in/a.wav", 1, 44100, 4410, 1);
    const std::string b = Wav("in/b.wav", 1, 44100, 4410, 2);
    const std::string c = Wav("in/c.wav", 1, 44100, 4410, 3);
    options.pattern = "{artist}/{title}";
    std::vector<BatchTrack> tracks = Tracks({a, b, c});
    tracks[0].track->SetArtist("Caf\xc3\xa9");    // é as one code point
    tracks[1].track->SetArtist("Cafe\xcc\x81");   // e and the combining accent
    tracks[2].track->SetArtist("CAF\xc3\x89");    // in capitals
    for (BatchTrack& t : tracks) t.track->SetTitle("Song");
    const auto plans = PlanBatch(tracks, options);
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[1].target, dir.File("out/Caf\xc3\xa9/Song (2).mp3"));
    EXPECT_EQ(plans[2].target, dir.File("out/Caf\xc3\xa9/Song (3).mp3"));
    results.clear();
    runner.Start(std::move(tracks), options);
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120)));
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].target, plans[i].target);
    }
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(dir.File("out"))) folders.push_back(e.path().filename().string());
    EXPECT_EQ(folders, std::vector<std::string>{"Caf\xc3\xa9"});
}

// The names of one batch count on per name and give back what a failed
// track held; a file that is there is passed over only where asked.
TEST_F(BatchRunnerTest, BatchNamesCountOnAndGiveBack) {
    fs::create_directories(dir.File("out"));
    test::WriteFile(dir.File("out/x.flac"), "there");
    test::WriteFile(dir.File("out/x (2).flac"), "there");
    TBatchNames names;
    const std::string base = dir.File("out/x.flac");
    std::vector<std::string> given;
    for (int i = 0; i < 4; ++i) {
        given.push_back(names.Free(base, false));
        names.Take(given.back(), static_cast<std::size_t>(i));
    }
    EXPECT_EQ(given, (std::vector<std::string>{base, dir.File("out/x (2).flac"), dir.File("out/x (3).flac"),
                                               dir.File("out/x (4).flac")}));
    // Another name that reads as one of these is passed over.
    names.Take(dir.File("out/X (5).FLAC"), 9);
    EXPECT_EQ(names.Free(base, false), dir.File("out/x (6).flac"));
    // Given back by its holder only; the next search finds it again.
    names.Release(dir.File("out/x (2).flac"), 7);
    EXPECT_EQ(names.Free(base, false), dir.File("out/x (6).flac"));
    names.Release(dir.File("out/x (2).flac"), 1);
    EXPECT_EQ(names.Free(base, true), dir.File("out/x (6).flac"));  // the file is there
    EXPECT_EQ(names.Free(base, false), dir.File("out/x (2).flac"));
}

// ---------------------------------------------------------------- other kinds of audio file

// The sample frames the sound file component reads from a file.
std::int64_t SoundFrames(const std::string& path) {
    TMMSoundFile sound;
    sound.SetFileName(path);
    return static_cast<std::int64_t>(test::ReadSource(sound).size() / sound.StreamFormat()->nBlockAlign);
}

class SourceKindsTest : public BatchRunnerTest {
protected:
    std::string Make(const std::string& name, const std::string& kind, const test::PcmShape& shape, std::size_t frames) {
        const std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        test::MakeAudioFile(path, kind, shape, test::MakePcm(shape, frames));
        return path;
    }
    // An MP3 file made by the encoder from a WAV, under `name`.
    std::string Mp3(const std::string& name, std::size_t frames) {
        const std::string wav = Wav("mp3src/" + name + ".wav", 2, 44100, frames);
        BatchOptions o = options;
        o.outputFolder = dir.File("mp3out");
        results.clear();
        done = false;
        runner.Start(Tracks({wav}), o);
        EXPECT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(60)));
        fs::rename(dir.File("mp3out/" + name + ".mp3"), dir.File(name));
        return dir.File(name);
    }
};

TEST_F(SourceKindsTest, EveryKindConvertsToAnMp3OfItsDecodedLength) {
    const test::PcmShape stereo{16, 2, 44100};
    struct Case {
        std::string file;
        std::string kind;
        test::PcmShape shape;
        int rate;            // of the MP3
        double frames;       // the MP3's decoded length; 0: what the source decodes to
    };
    const std::size_t n = 30000;
    const std::vector<Case> cases = {
        {"a.flac", "flac", stereo, 44100, n},
        {"b.flac", "flac", {16, 1, 48000}, 48000, n},
        {"c.flac", "flac", {16, 2, 22050}, 44100, 2.0 * n},  // the encoder's rates: resampled
        {"d.flac", "flac24", stereo, 44100, n},
        {"e.aiff", "aiff", stereo, 44100, n},
        {"f.aifc", "aifc", {16, 1, 32000}, 32000, n},
        {"g.au", "au", stereo, 44100, n},
        {"h.caf", "caf", stereo, 44100, n},
        {"i.w64", "w64", stereo, 44100, n},
        {"j.rf64", "rf64", stereo, 44100, n},
        {"k.ogg", "ogg", stereo, 44100, 0},
        {"l.opus", "opus", stereo, 48000, 0},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(Make(c.file, c.kind, c.shape, n));
    // An MP3 under a name that says nothing: its content decides.
    files.push_back(Mp3("m.bin", n));
    // The overall progress weighs each track by the length its header gives.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const double rate = i < cases.size() ? cases[i].shape.rate : 44100;
        EXPECT_NEAR(AudioSeconds(files[i]), n / rate, 0.03) << files[i];
    }
    options.parallel = 2;
    ASSERT_TRUE(RunBatch(files));
    ASSERT_EQ(results.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        const bool known = i < cases.size() && cases[i].frames > 0;
        const double frames = known ? cases[i].frames : static_cast<double>(SoundFrames(files[i]));
        // Lossless sources within a sample; a resampled one within two.
        EXPECT_TRUE(test::Mp3LengthIs(results[i].target, frames, i == 2 ? 2 : 1));
        const auto decoded = test::DecodeFile(results[i].target, true);
        EXPECT_EQ(decoded.rate, i < cases.size() ? cases[i].rate : 44100);
        EXPECT_EQ(decoded.channels, i < cases.size() ? static_cast<int>(cases[i].shape.channels) : 2);
    }
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

TEST_F(SourceKindsTest, DecodeWritesWavFilesOfTheExactLength) {
    const test::PcmShape stereo{16, 2, 44100};
    const test::Bytes pcm = test::MakePcm(stereo, 12345);
    test::MakeAudioFile(dir.File("a.flac"), "flac", stereo, pcm);
    const std::string deep = Make("b.flac", "flac24", {16, 1, 96000}, 9600);
    const std::string opus = Make("c.opus", "opus", stereo, 4410);
    const std::string wav8 = dir.File("d.wav");
    test::WriteBytes(wav8, test::PcmWav({8, 1, 8000}, test::MakePcm({8, 1, 8000}, 800)));
    const std::string same = Make("a.ogg", "ogg", stereo, 4410);  // a second "a"
    const std::string mp3 = Mp3("e.mp3", 10000);
    options.mode = BatchMode::Decode;
    options.parallel = 2;
    ASSERT_TRUE(RunBatch({dir.File("a.flac"), deep, opus, wav8, same, mp3}));
    ASSERT_EQ(results.size(), 6u);
    const struct {
        const char* target;
        int channels;
        std::uint32_t rate;
        std::int64_t frames;
    } expected[] = {
        {"out/a.wav", 2, 44100, 12345},     {"out/b.wav", 1, 96000, 9600},
        {"out/c.wav", 2, 48000, SoundFrames(opus)}, {"out/d.wav", 1, 8000, 800},
        {"out/a (2).wav", 2, 44100, SoundFrames(same)}, {"out/e.wav", 2, 44100, SoundFrames(mp3)},
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].target, dir.File(expected[i].target));
        const auto chunks = test::TopChunks(test::ReadBytes(results[i].target));
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].id, "fmt ");
        EXPECT_EQ(test::Le16(chunks[0].body, 0), WAVE_FORMAT_PCM);
        EXPECT_EQ(test::Le16(chunks[0].body, 2), expected[i].channels);
        EXPECT_EQ(test::Le32(chunks[0].body, 4), expected[i].rate);
        EXPECT_EQ(test::Le16(chunks[0].body, 14), 16);
        EXPECT_EQ(chunks[1].id, "data");
        EXPECT_EQ(static_cast<std::int64_t>(chunks[1].body.size()), expected[i].frames * expected[i].channels * 2);
    }
    // Lossless in, the same samples out.
    EXPECT_TRUE(test::TopChunks(test::ReadBytes(dir.File("out/a.wav")))[1].body == pcm);
    // Decoding a WAV into its own folder would replace it: refused, the file kept.
    const std::string before = test::ReadFile(dir.File("out/d.wav"));
    options.outputFolder = dir.File("out");
    ASSERT_TRUE(RunBatch({dir.File("out/d.wav")}));
    EXPECT_EQ(results[0].error, TrackError::SameAsSource);
    EXPECT_NE(results[0].message.find("the WAV file"), std::string::npos) << results[0].message;
    EXPECT_EQ(test::ReadFile(dir.File("out/d.wav")), before);
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

TEST_F(SourceKindsTest, StopEndsADecodeWithNothingWritten) {
    const std::string flac = Make("long.flac", "flac", {16, 2, 44100}, 44100 * 30);
    options.mode = BatchMode::Decode;
    results.clear();
    runner.Start(Tracks({flac}), options);
    ASSERT_TRUE(ProcessMessagesUntil(
        [this] {
            const auto p = runner.RunningProgress();
            return !p.empty() && p[0].done > 0;
        },
        std::chrono::seconds(30)));
    const auto progress = runner.RunningProgress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].total, 44100 * 30 * 4);
    runner.Stop();
    ASSERT_TRUE(ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(30)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, TrackError::Stopped);
    EXPECT_FALSE(fs::exists(dir.File("out/long.wav")));
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

// An Ogg or MP3 source is framed once, in the dry run as in the run; a FLAC
// file not at all (its decoder tells damage).
TEST_F(SourceKindsTest, EachSourceIsFramedOnce) {
    const test::PcmShape stereo{16, 2, 44100};
    const std::vector<std::string> files = {Make("a.ogg", "ogg", stereo, 44100), Mp3("b.mp3", 44100),
                                            Make("c.flac", "flac", stereo, 44100)};
    std::uint64_t before = StreamWalks();
    for (const TrackPlan& p : PlanBatch(Tracks(files), options)) EXPECT_EQ(p.error, TrackError::None) << p.message;
    EXPECT_EQ(StreamWalks() - before, 2u);
    before = StreamWalks();
    options.parallel = 2;
    ASSERT_TRUE(RunBatch(files));
    for (const TrackResult& r : results) EXPECT_TRUE(r.Ok()) << r.source << ": " << r.message;
    EXPECT_EQ(StreamWalks() - before, 2u);
}

// The batch looks at every source at its start; one changed before its own
// track starts is looked at again: converted as it now is, or refused.
TEST_F(SourceKindsTest, ASourceChangedBeforeItsTrackStartsIsLookedAtAgain) {
    const test::PcmShape stereo{16, 2, 44100};
    const std::string first = Wav("first.wav", 2, 44100, 4410);
    options.parallel = 1;
    // A FLAC file replaced by a WAV file of another length, rate and channels.
    const std::string second = Make("second.flac", "flac", stereo, 44100);
    const std::string wav = Wav("other/new.wav", 1, 48000, 96000);
    runner.OnTrackStarted = [&](std::size_t index) {
        if (index == 1) fs::rename(wav, second);
    };
    ASSERT_TRUE(RunBatch({first, second}));
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[1].Ok()) << results[1].message;
    const auto decoded = test::DecodeFile(results[1].target, false);
    EXPECT_EQ(decoded.rate, 48000);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_TRUE(test::Mp3LengthIs(results[1].target, 96000, 1));

    // An Ogg file cut short in place: refused, nothing written.
    const std::string third = Make("third.ogg", "ogg", stereo, 44100 * 2);
    runner.OnTrackStarted = [&](std::size_t index) {
        if (index == 1) test::CutFile(third, fs::file_size(third) / 2);
    };
    ASSERT_TRUE(RunBatch({first, third}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].error, TrackError::NotWave);
    EXPECT_NE(results[1].message.find("cut short"), std::string::npos) << results[1].message;
    EXPECT_FALSE(fs::exists(dir.File("out/third.mp3")));
    EXPECT_TRUE(HiddenFiles(dir.File("out")).empty());
}

TEST_F(SourceKindsTest, DamagedAndCutShortSourcesFailWithTheirReasonAndWriteNothing) {
    const test::PcmShape stereo{16, 2, 44100};
    struct Case {
        std::string file;
        std::string reason;
    };
    std::vector<Case> cases;
    auto bad = [&](const std::string& file, const std::string& kind, bool cut, std::size_t damage, const std::string& reason) {
        const std::string path = kind == "mp3" ? Mp3(file, 44100 * 2) : Make(file, kind, stereo, 44100 * 2);
        const std::size_t size = fs::file_size(path);
        if (cut) test::CutFile(path, size / 2 + 1);
        else test::DamageFile(path, size / 2, damage);
        cases.push_back({path, reason});
    };
    bad("cut.flac", "flac", true, 0, "cut short");
    bad("broken.flac", "flac", false, 64, "damaged");
    bad("cut.ogg", "ogg", true, 0, "the file is cut short: it ends inside an Ogg page");
    bad("broken.ogg", "ogg", false, 64, "fails its checksum");
    bad("cut.mp3", "mp3", true, 0, "the file is cut short: its last MPEG frame");
    bad("broken.mp3", "mp3", false, 600, "the file is damaged: no MPEG frame");
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(c.file);
    for (BatchMode mode : {BatchMode::Encode, BatchMode::Decode}) {
        options.mode = mode;
        ASSERT_TRUE(RunBatch(files));
        ASSERT_EQ(results.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_FALSE(results[i].Ok()) << cases[i].file;
            EXPECT_NE(results[i].message.find(cases[i].reason), std::string::npos) << cases[i].file << ": " << results[i].message;
        }
    }
    EXPECT_TRUE(!fs::exists(dir.File("out")) || fs::is_empty(dir.File("out")));
}

// MP3 and the decoded WAV hold two channels: a 5.1 FLAC becomes their stereo
// downmix, and the summary says so.
TEST_F(SourceKindsTest, SixChannelsAreMixedDownForMp3AndWav) {
    const std::string six = Make("six.flac", "flac", {16, 6, 44100}, 44100);
    for (BatchMode mode : {BatchMode::Encode, BatchMode::Decode}) {
        options.mode = mode;
        ASSERT_TRUE(RunBatch({six}));
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].Ok()) << results[0].message;
        EXPECT_NE(results[0].warning.find(std::string("mixed down from 5.1 to stereo for ") +
                                          (mode == BatchMode::Encode ? "MP3" : "the WAV file")),
                  std::string::npos)
            << results[0].warning;
    }
    EXPECT_EQ(test::DecodeFile(dir.File("out/six.mp3"), true).channels, 2);
    const test::Bytes wav = test::ReadBytes(dir.File("out/six.wav"));
    EXPECT_EQ(test::Le16(wav, 22), 2);  // the fmt chunk's channels
}

}  // namespace
}  // namespace vac
