// The sound file component and the choice of a file's source, on files that
// sox and opusenc make at test time.
#include "engine/MMSoundFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "common/AudioFiles.h"
#include "common/Process.h"
#include "common/SourceRead.h"
#include "common/TestUtil.h"
#include "engine/AudioFiles.h"
#include "engine/MMACMCvt.h"
#include "engine/MMWave.h"
#include "platform/Exceptions.h"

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

TEST_F(SoundFileTest, LossyKindsComeAsFloatOfTheirLength) {
    const test::PcmShape shape{16, 2, 44100};
    const struct {
        const char* kind;
        const char* name;
        std::uint32_t rate;
    } cases[] = {
        {"ogg", "Ogg Vorbis", 44100},
        {"opus", "Opus", 48000},  // Opus decodes at 48 kHz whatever it was made from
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
    }
}

// A 24-bit file comes as the 24-bit PCM a WAV of it would give, so the chain
// narrows it as it narrows that WAV.
TEST_F(SoundFileTest, DeepIntegerKindsComeAsPcmOfTheirOwnSize) {
    const test::PcmShape shape{16, 2, 44100};
    const std::string path = Make("in.flac", "flac24", shape, 44100);
    TMMSoundFile sound;
    sound.SetFileName(path);
    EXPECT_EQ(sound.KindName(), "FLAC");
    const WAVEFORMATEX* f = sound.StreamFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->wBitsPerSample, 24);
    EXPECT_EQ(f->nBlockAlign, 6);
    const test::Bytes got = test::ReadSource(sound);
    ASSERT_EQ(got.size(), pcm.size() / 2 * 3);
    EXPECT_EQ(static_cast<std::int64_t>(got.size() / 6), sound.Frames());
    // sox widened the 16-bit source: each sample is its 16 bits above a zero byte.
    for (std::size_t i = 0, j = 0; i < pcm.size(); i += 2, j += 3)
        ASSERT_TRUE(got[j] == 0 && got[j + 1] == pcm[i] && got[j + 2] == pcm[i + 1]) << "sample " << i / 2;
}

// The samples a WAV file hands on: its format and its data.
std::pair<WaveFormatPtr, test::Bytes> WaveSamples(const std::string& path) {
    TMMWave wave;
    wave.SetFileName(path);
    wave.OpenFile();
    test::Bytes data, block(4608);
    for (std::int64_t n; (n = wave.ReadSamples(block.data(), static_cast<std::int64_t>(block.size()))) > 0;)
        data.insert(data.end(), block.begin(), block.begin() + n);
    return {CopyWaveFormat(wave.Format()), data};
}

// `in` converted to 16 bits at `rate` as the chain's converter does it.
std::vector<std::int16_t> Narrow(const WAVEFORMATEX* from, const test::Bytes& in, std::uint32_t rate) {
    const WAVEFORMATEX to = PcmFormat(16, from->nChannels, rate);
    PACMConversion conv = OpenConversion(from, &to, cqHigh, 4608);
    EXPECT_TRUE(conv);
    if (!conv) return {};
    test::Bytes out;
    auto take = [&](std::int64_t n) { out.insert(out.end(), conv->output, conv->output + std::max<std::int64_t>(n, 0)); };
    for (std::size_t pos = 0; pos < in.size();) {
        const std::size_t n = std::min<std::size_t>(in.size() - pos, conv->srcBlock);
        std::memcpy(conv->Input(), in.data() + pos, n);
        pos += n;
        take(ConvertBlock(*conv, static_cast<DWORD>(n)));
    }
    for (std::int64_t n; (n = FinishBlock(*conv, 0)) > 0;) take(n);
    CloseConversion(conv);
    return Samples16(out);
}

// The same 24-bit audio as WAV (plain or extensible), FLAC and AIFF gives the same 16-bit samples,
// at its own rate and resampled: one rule narrows them, ties to even.
TEST_F(SoundFileTest, TheSameDeepAudioNarrowsAlikeInEveryContainer) {
    const test::PcmShape shape{24, 2, 48000};
    // Ties, the clipping edges and their neighbours, then noise.
    std::vector<std::int32_t> values = {0x80,      0x180,     -0x80,     -0x180,    0x7FFF80, 0x7FFF7F,
                                        0x7FFFFF,  -0x800000, -0x7FFF80, -0x7FFF81, 0x12380,  -0x12480};
    const std::vector<std::int16_t> expected = {0, 2, 0, -2, 32767, 32767, 32767, -32768, -32768, -32768, 0x124, -0x124};
    std::uint32_t seed = 7;
    while (values.size() < 2 * 48000) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(static_cast<std::int32_t>(seed) >> 8);
    }
    test::Bytes data;
    for (const std::int32_t v : values)
        for (int b = 0; b < 3; ++b) data.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    const std::string wav = dir.File("deep.wav");
    test::WriteBytes(wav, test::PcmWav(shape, data));
    const auto [wavFormat, wavData] = WaveSamples(wav);
    ASSERT_EQ(wavData, data);
    for (const std::uint32_t rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        const std::vector<std::int16_t> reference = Narrow(wavFormat.get(), wavData, rate);
        ASSERT_FALSE(reference.empty());
        if (rate == 48000) {
            EXPECT_EQ(std::vector<std::int16_t>(reference.begin(), reference.begin() + expected.size()), expected);
        }
        // A WAV file with the extensible format record, as sox and many editors write 24 bits.
        const test::Bytes extensible = test::FmtBody(
            0xFFFE, 2, 48000, 48000 * 6, 6, 24,
            {24, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
        const std::string xwav = dir.File("deep-extensible.wav");
        test::WriteBytes(xwav, test::Riff(test::Concat({test::Chunk("fmt ", extensible), test::Chunk("data", data)})));
        const auto [xFormat, xData] = WaveSamples(xwav);
        EXPECT_TRUE(Narrow(xFormat.get(), xData, rate) == reference) << "extensible WAV";
        for (const char* kind : {"flac", "aiff"}) {
            SCOPED_TRACE(kind);
            const std::string path = dir.File(std::string("deep.") + kind);
            const test::ProcessResult made = test::RunProcess({"/usr/bin/sox", wav, path});
            ASSERT_EQ(made.exitCode, 0) << made.err;
            TMMSoundFile sound;
            sound.SetFileName(path);
            const test::Bytes samples = test::ReadSource(sound);
            EXPECT_TRUE(Narrow(sound.StreamFormat(), samples, rate) == reference);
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

// 16-bit stereo PCM at 44.1 kHz as the program's encoders write it: an Info
// frame with the LAME extension (delay, padding, frame count), then the audio;
// with `crc` every frame is protected, as `lame -p` writes them.
test::Bytes EncodeMp3(const test::Bytes& pcm, bool crc = false) {
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, 44100);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_set_error_protection(lame, crc ? 1 : 0);
    lame_set_bWriteVbrTag(lame, 1);
    EXPECT_EQ(lame_init_params(lame), 0);
    const int frames = static_cast<int>(pcm.size() / 4);
    test::Bytes out(static_cast<std::size_t>(frames) + 16384);
    std::vector<short> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), pcm.size());
    int n = lame_encode_buffer_interleaved(lame, samples.data(), frames, out.data(), static_cast<int>(out.size()));
    EXPECT_GE(n, 0);
    n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
    out.resize(static_cast<std::size_t>(n));
    const std::size_t info = lame_get_lametag_frame(lame, out.data(), out.size());
    EXPECT_GT(info, 0u);
    lame_close(lame);
    return out;
}

// Where each frame of an MPEG-1 layer III stream starts, back to back.
std::vector<std::size_t> FrameStarts(const test::Bytes& mp3) {
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos + 4 <= mp3.size() && mp3[pos] == 0xFF && (mp3[pos + 1] & 0xFE) == 0xFA;) {
        const int rate = rates[(mp3[pos + 2] >> 2) & 3];
        const int bitrate = kbps[mp3[pos + 2] >> 4];
        if (!rate || !bitrate) break;
        starts.push_back(pos);
        pos += static_cast<std::size_t>(144 * bitrate * 1000 / rate + ((mp3[pos + 2] >> 1) & 1));
    }
    return starts;
}

// What a call writes to standard error.
template <typename F>
std::string StandardError(F&& f) {
    test::TempDir temp;
    const std::string path = temp.File("stderr");
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    f();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    const test::Bytes b = test::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// A cut at a frame boundary leaves whole frames, which the framing cannot
// tell from a whole stream: the length its header frame gives can. And the
// decoder's own notes on what it meets stay off the terminal.
TEST_F(SoundFileTest, AnMp3EndingBeforeItsHeaderFrameLengthIsRefused) {
    const test::PcmShape shape{16, 2, 44100};
    // libmp3lame puts the header frame's id where an unprotected frame has it,
    // CRC or not.
    for (const bool crc : {false, true}) {
    SCOPED_TRACE(crc ? "CRC" : "no CRC");
    const test::Bytes mp3 = EncodeMp3(test::MakePcm(shape, 44100 * 3), crc);
    ASSERT_EQ((mp3[1] & 1) == 0, crc);
    const std::vector<std::size_t> frames = FrameStarts(mp3);
    ASSERT_GT(frames.size(), 100u);
    const std::size_t boundary = frames[frames.size() / 2];
    test::Bytes noLame = mp3;  // a header frame without the LAME extension
    const char* name = "LAME";
    const auto lame = std::search(noLame.begin(), noLame.begin() + frames[1], name, name + 4);
    ASSERT_NE(lame, noLame.begin() + frames[1]);
    std::fill(lame, lame + 4, 0);
    const struct {
        const char* what;
        test::Bytes bytes;
        const char* reason;  // empty: read whole
    } cases[] = {
        {"whole", mp3, ""},
        {"whole, without the LAME extension", noLame, ""},
        {"cut at a frame boundary", test::Bytes(mp3.begin(), mp3.begin() + boundary),
         "the file is damaged or cut short: its audio ends after 1.5 s of the 3.0 s its header frame gives"},
        {"cut at 61 of its frames", test::Bytes(mp3.begin(), mp3.begin() + frames[61]),
         "the file is damaged or cut short: its audio ends after 1.5 s of the 3.0 s its header frame gives"},
        {"cut two bytes into a frame header", test::Bytes(mp3.begin(), mp3.begin() + boundary + 2),
         "the file is damaged or cut short: its audio ends after 1.5 s of the 3.0 s its header frame gives"},
        {"cut inside a frame", test::Bytes(mp3.begin(), mp3.begin() + boundary + 100),
         "the file is cut short: its last MPEG frame at byte"},
    };
    const std::string err = StandardError([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string path = dir.File("in.mp3");
            test::WriteBytes(path, c.bytes);
            if (*c.reason) {
                EXPECT_EQ(Refusal(path).rfind(c.reason, 0), 0u) << Refusal(path);
                continue;
            }
            TMMSoundFile sound;
            sound.SetFileName(path);
            EXPECT_EQ(sound.KindName(), "MP3");
            // Gapless: the source's length to the sample; without the LAME
            // extension the frames the header frame counts, less what the
            // decoder trims on its own.
            const double got = static_cast<double>(test::ReadSource(sound).size() / sound.StreamFormat()->nBlockAlign);
            if (c.bytes == mp3) EXPECT_EQ(got, 44100 * 3);
            else EXPECT_NEAR(got, 1152.0 * (frames.size() - 1), 1152);
        }
    });
    EXPECT_EQ(err, "");
    }
}

// A file of no audio is told by its length, 0, even where its header leaves
// the length unsaid (a FLAC file's 0), as a WAV file's empty data chunk is.
// The plan's look at a source frames it once, and the component set from
// that look reads it without a second walk; a file changed since the look is
// framed again, never read on the old verdict.
TEST_F(SoundFileTest, AFramingVerdictIsHandedOnAndCheckedAgainWhenTheFileChanges) {
    const test::PcmShape shape{16, 2, 44100};
    const std::string ogg = Make("a.ogg", "ogg", shape, 44100 * 2);
    const std::uint64_t before = StreamWalks();
    const TSourceProbe probe = ProbeSource(ogg, true);
    ASSERT_EQ(probe.kind, TSourceKind::Sound) << probe.reason;
    ASSERT_TRUE(probe.sound->framed);
    EXPECT_NEAR(probe.Seconds(), 2.0, 0.01);
    EXPECT_EQ(StreamWalks() - before, 1u);

    TMMSoundFile handed;
    handed.SetFileName(ogg, *probe.sound);
    const test::Bytes read = test::ReadSource(handed);
    EXPECT_EQ(StreamWalks() - before, 1u);
    // Set by name alone it walks once too, on the open that then reads.
    TMMSoundFile own;
    own.SetFileName(ogg);
    EXPECT_TRUE(test::ReadSource(own) == read);
    EXPECT_EQ(StreamWalks() - before, 2u);

    // Cut after the component was set from the verdict: its open frames again.
    handed.SetFileName(ogg, *probe.sound);
    test::CutFile(ogg, fs::file_size(ogg) / 2);
    try {
        test::ReadSource(handed);
        ADD_FAILURE() << "a cut file was read on the old verdict";
    } catch (const EMMSoundFileError& e) {
        EXPECT_NE(e.Message().find("cut short"), std::string::npos) << e.Message();
        handed.ChainClose();  // as the trigger closes a chain whose open failed
    }
    // Cut before it is set: the set itself looks again.
    EXPECT_THROW(handed.SetFileName(ogg, *probe.sound), EMMSoundFileError);
    EXPECT_EQ(handed.StreamFormat(), nullptr);
}

TEST_F(SoundFileTest, AFileWithoutAudioHasNoFrames) {
    const test::PcmShape shape{16, 2, 44100};
    for (const char* kind : {"flac", "aiff", "ogg"}) {
        SCOPED_TRACE(kind);
        const std::string path = Make(std::string("empty.") + kind, kind, shape, 0);
        TMMSoundFile sound;
        sound.SetFileName(path);
        EXPECT_EQ(sound.Frames(), 0);
        EXPECT_TRUE(test::ReadSource(sound).empty());
    }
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

namespace vac {
namespace {

// A walk says what it passes over and why; it never enters the output folder
// (found by the folder itself, not its spelling) nor a linked folder.
TEST(AudioFilesBelowTest, WhatTheWalkPassesOverIsSaid) {
    test::TempDir dir;
    const std::string lib = dir.File("lib");
    fs::create_directories(lib + "/A/dir.flac");
    fs::create_directories(lib + "/out/A");
    test::WriteFile(lib + "/A/one.FLAC", "x");
    test::WriteFile(lib + "/A/dir.flac/two.wav", "x");
    test::WriteFile(lib + "/A/cover.jpg", "x");
    test::WriteFile(lib + "/out/A/one.mp3", "x");
    ASSERT_EQ(::mkfifo((lib + "/A/x.flac").c_str(), 0600), 0);
    fs::create_symlink(lib + "/gone.wav", lib + "/dangling.wav");
    fs::create_symlink("/dev/zero", lib + "/zero.mp3");
    fs::create_symlink(lib + "/A/one.FLAC", lib + "/linked.flac");
    fs::create_symlink(lib + "/A", lib + "/B");
    fs::create_symlink("/nowhere", lib + "/dangling.jpg");  // no audio name: nothing to say

    const TAudioFilesFound found = AudioFilesBelow(lib, dir.File("lib/../lib/./out"));
    std::vector<std::pair<std::string, std::string>> files;
    for (const TFoundAudioFile& f : found.files) files.emplace_back(f.path.substr(lib.size() + 1), f.subFolder);
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                         {"A/dir.flac/two.wav", "A/dir.flac"}, {"A/one.FLAC", "A"}, {"linked.flac", ""}}));
    std::vector<std::tuple<std::string, std::string, bool>> passed;
    for (const TPassedOver& p : found.passedOver) passed.emplace_back(p.path.substr(lib.size() + 1), p.reason, p.lost);
    EXPECT_EQ(passed, (std::vector<std::tuple<std::string, std::string, bool>>{
                          {"A/dir.flac", "a folder, not an audio file: its files are walked", false},
                          {"A/x.flac", "a named pipe, not a file", true},
                          {"B", "a link to a folder, which the walk does not follow", false},
                          {"dangling.wav", "a link to a file that is not there", true},
                          {"out", "the output folder, which is not walked", false},
                          {"zero.mp3", "a device, not a file", true},
                      }));
    EXPECT_THROW(AudioFilesBelow(dir.File("nowhere")), EInOutError);
    EXPECT_THROW(AudioFilesBelow(lib + "/A/one.FLAC"), EInOutError);
}

TEST(AudioFilesBelowTest, AFolderThatCannotBeReadIsSaid) {
    // A folder of its own that another user may enter (the walk may run as nobody).
    char name[] = "/tmp/vac-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string lib = std::string(name) + "/lib";
    fs::create_directories(lib + "/locked");
    test::WriteFile(lib + "/a.wav", "x");
    test::WriteFile(lib + "/locked/b.wav", "x");
    for (const std::string& folder : {std::string(name), lib}) ::chmod(folder.c_str(), 0755);
    ::chmod((lib + "/locked").c_str(), 0);
    const auto said = [&] {
        try {
            const TAudioFilesFound found = AudioFilesBelow(lib);
            return found.files.size() == 1 && found.passedOver.size() == 1 &&
                   found.passedOver[0].reason == "the folder cannot be read: Permission denied" && found.passedOver[0].lost;
        } catch (const std::exception&) {
            return false;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(said());
    } else {
        // Root reads every folder: the walk runs as nobody.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? (said() ? 0 : 1) : 2);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::chmod((lib + "/locked").c_str(), 0700);
    fs::remove_all(name);
}

}  // namespace
}  // namespace vac
