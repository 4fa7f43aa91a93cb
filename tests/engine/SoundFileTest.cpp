// The sound file component and the choice of a file's source, on files that
// sox and opusenc make at test time.
#include "engine/MMSoundFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/AudioFiles.h"
#include "common/SourceRead.h"
#include "common/TestUtil.h"
#include "engine/AudioFiles.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

std::vector<std::int16_t> Samples16(const test::Bytes& b) {
    std::vector<std::int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

std::vector<float> SamplesFloat(const test::Bytes& b) {
    std::vector<float> s(b.size() / 4);
    std::memcpy(s.data(), b.data(), s.size() * 4);
    return s;
}

class SoundFileTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& kind, const test::PcmShape& shape, std::size_t frames) {
        const std::string path = dir.File(name);
        pcm = test::MakePcm(shape, frames);
        test::MakeAudioFile(path, kind, shape, pcm);
        return path;
    }
    // The reason the component gives for a file, from its open or its read.
    std::string Refusal(const std::string& path) {
        try {
            TMMSoundFile sound;
            sound.SetFileName(path);
            test::ReadSource(sound);
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }
    test::TempDir dir;
    test::Bytes pcm;
};

TEST_F(SoundFileTest, TheSourceIsChosenByContentNotName) {
    const test::PcmShape shape{16, 2, 44100};
    Make("flac-named.wav", "flac", shape, 4410);
    Make("wav-named.flac", "wav", shape, 4410);
    Make("rf64-named.wav", "rf64", shape, 4410);
    Make("sound.voc", "voc", shape, 4410);
    test::WriteFile(dir.File("notes.mp3"), "not audio at all, only words");
    fs::create_directories(dir.File("folder.flac"));
    ASSERT_EQ(::mkfifo(dir.File("pipe.flac").c_str(), 0600), 0);
    const struct {
        const char* name;
        TSourceKind kind;
        const char* reason;
    } cases[] = {
        {"flac-named.wav", TSourceKind::Sound, ""},
        {"wav-named.flac", TSourceKind::Wave, ""},
        {"rf64-named.wav", TSourceKind::Sound, ""},
        {"sound.voc", TSourceKind::None, "VOC"},
        {"notes.mp3", TSourceKind::None, "not an audio file the program reads"},
        {"folder.flac", TSourceKind::None, "is a folder"},
        {"pipe.flac", TSourceKind::None, "not a regular file"},
        {"missing.flac", TSourceKind::None, "No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(SourceKindOf(dir.File(c.name), reason), c.kind) << c.name;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(IsConvertibleAudioFile(dir.File(c.name)), c.kind != TSourceKind::None) << c.name;
    }
}

TEST_F(SoundFileTest, LosslessKindsGiveTheirSamplesUnchanged) {
    const struct {
        const char* kind;
        test::PcmShape shape;
        const char* name;
    } cases[] = {
        {"flac", {16, 2, 44100}, "FLAC"}, {"flac", {16, 1, 48000}, "FLAC"}, {"aiff", {16, 2, 44100}, "AIFF"},
        {"aifc", {16, 1, 22050}, "AIFF"}, {"au", {16, 2, 32000}, "AU"},      {"caf", {16, 2, 44100}, "CAF"},
        {"w64", {16, 1, 44100}, "W64"},   {"rf64", {16, 2, 44100}, "RF64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.shape.channels) + " ch " + std::to_string(c.shape.rate));
        const std::string path = Make(std::string("in.") + c.kind, c.kind, c.shape, 12345);
        TMMSoundFile sound;
        sound.SetFileName(path);
        EXPECT_EQ(sound.KindName(), c.name);
        EXPECT_EQ(sound.Frames(), 12345);
        const WAVEFORMATEX* f = sound.StreamFormat();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f->wBitsPerSample, 16);
        EXPECT_EQ(f->nChannels, c.shape.channels);
        EXPECT_EQ(f->nSamplesPerSec, c.shape.rate);
        EXPECT_TRUE(test::ReadSource(sound) == pcm);
        // A second run reads the file again from its start.
        EXPECT_TRUE(test::ReadSource(sound) == pcm);
    }
}

TEST_F(SoundFileTest, DeepAndLossyKindsComeAsFloatOfTheirLength) {
    const test::PcmShape shape{16, 2, 44100};
    const struct {
        const char* kind;
        const char* name;
        std::uint32_t rate;
        double tolerance;  // of a sample against the source, in full scale
    } cases[] = {
        {"flac24", "FLAC", 44100, 1.0 / 32768},
        {"ogg", "Ogg Vorbis", 44100, 0},
        {"opus", "Opus", 48000, 0},  // Opus decodes at 48 kHz whatever it was made from
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string path = Make(std::string("in.") + c.kind, c.kind, shape, 44100);
        TMMSoundFile sound;
        sound.SetFileName(path);
        EXPECT_EQ(sound.KindName(), c.name);
        const WAVEFORMATEX* f = sound.StreamFormat();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(f->wBitsPerSample, 32);
        EXPECT_EQ(f->nSamplesPerSec, c.rate);
        const std::vector<float> got = SamplesFloat(test::ReadSource(sound));
        // What the file promises is what comes: one second.
        EXPECT_EQ(static_cast<std::int64_t>(got.size() / 2), sound.Frames());
        EXPECT_EQ(got.size() / 2, c.rate);
        if (c.tolerance > 0) {
            const std::vector<std::int16_t> source = Samples16(pcm);
            ASSERT_EQ(got.size(), source.size());
            double worst = 0;
            for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - source[i] / 32768.0));
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

TEST_F(SoundFileTest, DamagedAndCutShortFilesAreRefusedWithTheReason) {
    const test::PcmShape shape{16, 2, 44100};
    struct Case {
        const char* kind;
        const char* damage;  // "cut" or "flip"
        const char* reason;
    };
    const Case cases[] = {
        {"flac", "cut", "cut short: its audio ends after 1.5 s of the 3.0 s"},
        {"flac", "flip", "the file is damaged"},
        {"ogg", "cut", "the file is cut short"},
        {"ogg", "flip", "the file is damaged: the Ogg page at byte"},
        {"opus", "cut", "the file is cut short"},
        {"opus", "flip", "fails its checksum"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.damage);
        const std::string path = Make("bad" + std::to_string(n++) + "." + c.kind, c.kind, shape, 44100 * 3);
        const std::size_t size = fs::file_size(path);
        if (std::strcmp(c.damage, "cut") == 0) test::CutFile(path, size / 2);
        else test::DamageFile(path, size / 2, 64);
        EXPECT_NE(Refusal(path).find(c.reason), std::string::npos) << Refusal(path);
    }
    // An Ogg stream cut exactly after a page still lacks its last page.
    const std::string ogg = Make("whole-pages.ogg", "ogg", shape, 44100 * 3);
    const test::Bytes bytes = test::ReadBytes(ogg);
    std::size_t lastPage = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "OggS", 4) == 0) lastPage = i;
    test::CutFile(ogg, lastPage);
    EXPECT_NE(Refusal(ogg).find("its last Ogg page is missing"), std::string::npos) << Refusal(ogg);
}

TEST_F(SoundFileTest, FileDialogFilterNamesEveryKindFirstTogetherThenEach) {
    const std::string filter = AudioFileFilter();
    EXPECT_EQ(filter.rfind("Audio files|*.wav;*.flac;*.ogg;*.oga;*.opus;*.aiff;*.aif;*.aifc;*.mp3;*.w64;*.rf64;*.caf;*.au;*.snd|", 0), 0u)
        << filter;
    EXPECT_NE(filter.find("|WAV files|*.wav|FLAC files|*.flac|Ogg Vorbis files|*.ogg;*.oga|Opus files|*.opus|"),
              std::string::npos)
        << filter;
    const std::string last = "|AU files|*.au;*.snd";
    EXPECT_EQ(filter.substr(filter.size() - last.size()), last) << filter;
}

}  // namespace
}  // namespace vac
