// ReplayGain of converted tracks against ffmpeg's EBU R128 measure of the
// sources, read back through TagLib and from the LAME tag of the MP3 files.
#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "batch/AlbumGain.h"
#include "batch/BatchRunner.h"
#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// A tone at `level` (full scale 1.0) with a little noise, 16-bit.
test::Bytes Tone(unsigned channels, std::uint32_t rate, double seconds, double level, unsigned seed) {
    // A fixed seed gives a source the same noise on each run of a build, so a failing comparison
    // can be repeated. Different seeds keep two sources of equal level from being the same audio.
    std::mt19937 noise(seed);
    std::uniform_real_distribution<double> n(-0.02, 0.02);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    test::Bytes out;
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            // The level swells and falls, so gating has something to do.
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * i / rate);
            // Channel c carries 330 + 110 * c Hz, so stereo has 330 Hz on the left and 440 Hz on
            // the right. The swell stays between 0.2 and 1.0 and the noise is scaled by the level
            // too, so level 0.95 stays under 0.95 * 1.02 = 0.969 and is not clipped.
            const double v = level * (swell * std::sin(2 * M_PI * (330.0 + 110 * c) * i / rate) + n(noise));
            // The upper bound is the largest 16-bit sample. A value of 1.0 would round to 32768,
            // which wraps to -32768 in the cast, while 32767.0 / 32768 gives 32767.
            const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768) * 32768));
            // Low byte first, the sample order of PCM in a RIFF/WAVE file.
            out.push_back(static_cast<std::uint8_t>(s));
            out.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    return out;
}

// The integrated loudness in LUFS and the sample peak on a linear scale with full scale at 1.0, so
// that the peak compares directly with the number in a peak tag.
struct Measure {
    double lufs = 0, peak = 0;
};

// ffmpeg's ebur128 filter over the files played one after the other.
Measure FfmpegMeasure(const std::vector<std::string>& files) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-nostats"};
    for (const std::string& f : files) argv.insert(argv.end(), {"-i", f});
    std::string graph;
    // For two files the graph becomes "[0:a][1:a]concat=n=2:v=0:a=1,ebur128=...", so the filter
    // sees one continuous programme and its gating runs over both tracks together. With one file,
    // concat has n=1 and the result is the measure of that track.
    for (std::size_t i = 0; i < files.size(); ++i) graph += "[" + std::to_string(i) + ":a]";
    graph += "concat=n=" + std::to_string(files.size()) + ":v=0:a=1,ebur128=peak=sample:metadata=1," +
             "ametadata=mode=print:file=-";
    // The null output decodes everything and writes no audio. The values arrive on stdout, through
    // file=- of ametadata, which is why they are looked up in r.out and not among ffmpeg's
    // messages in r.err.
    argv.insert(argv.end(), {"-filter_complex", graph, "-f", "null", "-"});
    const test::ProcessResult r = test::RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The last frame's values are the whole program's.
    const auto last = [&r](const std::string& key) {
        // The filter prints its running values again and again, so the search goes from the end.
        // The "=" keeps a key from matching a longer one that begins with the same letters.
        const auto at = r.out.rfind(key + "=");
        EXPECT_NE(at, std::string::npos) << key;
        // A missing key gives NAN, which fails any EXPECT_NEAR it reaches instead of passing as a
        // plausible number.
        return at == std::string::npos ? NAN : std::stod(r.out.substr(at + key.size() + 1));
    };
    return {last("lavfi.r128.I"), last("lavfi.r128.sample_peak")};
}

// Reads the tags through TagLib's property map and keeps the first value of a key. A file TagLib
// cannot open gives an empty map, so callers see its tags as missing. The false skips the audio
// properties, which are not needed here.
std::map<std::string, std::string> Properties(const std::string& file) {
    std::map<std::string, std::string> out;
    TagLib::FileRef f(file.c_str(), false);
    if (f.isNull()) return out;
    for (const auto& [key, values] : f.file()->properties())
        if (!values.isEmpty()) out[key.to8Bit(true)] = values.front().to8Bit(true);
    return out;
}

// A caller that indexes the map with an absent key passes an empty string, which fails here and
// gives NAN. std::stod stops at the first character that is not part of the number, so "-6.52 dB"
// gives -6.52.
double Number(const std::string& text) {
    EXPECT_FALSE(text.empty()) << "no such tag";
    return text.empty() ? NAN : std::stod(text);
}

// Checks the unit that Number would silently ignore, so a ReplayGain tag without " dB" fails
// although its number may be right.
double GainOf(const std::string& text) {
    EXPECT_NE(text.find(" dB"), std::string::npos) << text;
    return Number(text);
}

// The peak, radio gain (dB) and CRC check of the LAME tag in an MP3 file's header frame.
struct LameFields {
    // Stays false when there is no Info or Xing header near the start, or no LAME text behind it.
    // The other fields mean nothing then, so callers assert this one first.
    bool found = false;
    double peak = 0, radioGain = 0;
    bool crcOk = false;
};

// Skips an ID3v2 tag, looks for the Info or Xing header in the first frame, takes the LAME fields
// at fixed distances behind it and recomputes the checksum over the frame up to where it is
// stored.
LameFields ReadLameTag(const std::string& file) {
    const test::Bytes b = test::ReadBytes(file);
    std::size_t start = 0;
    if (b.size() > 10 && std::memcmp(b.data(), "ID3", 3) == 0)
        start = 10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
    LameFields out;
    // The header sits behind the 4-byte frame header and the side information, whose length
    // depends on MPEG version and channels: offset 36 for MPEG-1 stereo, 21 for mono. Searching a
    // short range covers both without decoding the frame header.
    for (std::size_t i = start + 4; i < start + 64 && i + 4 < b.size(); ++i) {
        if (std::memcmp(&b[i], "Info", 4) != 0 && std::memcmp(&b[i], "Xing", 4) != 0) continue;
        // The 120 bytes are the identifier, flags, frame count and byte count (4 each), the
        // 100-byte seek table and the 4-byte quality. The distance holds when all the optional
        // fields are present; otherwise the LAME comparison below fails and found stays false.
        const std::size_t lame = i + 120;
        if (lame + 36 > b.size() || std::memcmp(&b[lame], "LAME", 4) != 0) return out;
        out.found = true;
        const std::uint32_t peak = b[lame + 11] << 24 | b[lame + 12] << 16 | b[lame + 13] << 8 | b[lame + 14];
        // The peak is fixed point with 23 fraction bits: 0x00400000 is 4194304, which gives 0.5.
        out.peak = peak / 8388608.0;
        const unsigned radio = b[lame + 15] << 8 | b[lame + 16];
        // Zero means that no gain is stored, as with ReplayGain off, and then there is no name
        // code to check.
        if (radio != 0) EXPECT_EQ(radio >> 13, 1u) << "name code: radio";
        // The low nine bits are tenths of a dB and bit 9 is the sign. A field of 0x2241 has name
        // code 1, the sign set and 0x41 = 65, so it reads as -6.5 dB.
        out.radioGain = (radio & 0x1FF) / 10.0 * ((radio & 0x200) ? -1 : 1);
        std::uint16_t crc = 0;
        // CRC-16 in its reflected form, starting from 0, over the bytes from the frame's start to
        // just before the stored checksum. Starting at 0 instead of start would take in the ID3v2
        // tag and never match a tagged file.
        for (std::size_t k = start; k < lame + 34; ++k) {
            crc ^= b[k];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        out.crcOk = crc == (b[lame + 34] << 8 | b[lame + 35]);
        return out;
    }
    return out;
}

// The output gain of an Ogg Opus file's header (Q7.8 dB).
int OpusOutputGain(const std::string& file) {
    const test::Bytes b = test::ReadBytes(file);
    const std::string text(b.begin(), b.end());
    const auto at = text.find("OpusHead");
    EXPECT_NE(at, std::string::npos);
    // Behind the 8-byte "OpusHead" come version, channel count, pre-skip and input rate, 8 bytes
    // in all, so the gain is at 16, low byte first. Bytes 00 FF make -256, which is -1 dB. A
    // missing header returns -1, which the expected 0 does not match.
    return at == std::string::npos ? -1 : static_cast<std::int16_t>(b[at + 16] | b[at + 17] << 8);
}

// Runs each test once per output format. The options stay in place between batches of one test, so
// a later Run starts from what the earlier steps set.
class ReplayGainTest : public ::testing::TestWithParam<TOutputKind> {
protected:
    void SetUp() override {
        InitRegistryPaths();
        options.outputFolder = dir.File("out");
        options.settings = BeConfigZero();
        options.settings.dwBitrate = 192;
        options.settings.dwSampleRate = 44100;
        options.settings.nMode = BE_MP3_MODE_JSTEREO;
        options.systemFolder = TVLConstants::GetWindowsFolder();
        options.output.Kind = GetParam();
        options.parallel = 2;
        // Tests index results by position in the batch list, even with parallel at 2, so they
        // depend on OnTrackDone reporting in list order. Steps that must act as soon as a file is
        // in place use OnTrackFinished instead.
        runner.OnTrackDone = [this](const TrackResult& r) { results.push_back(r); };
        runner.OnBatchDone = [this] { done = true; };
    }

    std::string Source(const std::string& name, unsigned channels, std::uint32_t rate, double level, unsigned seed) {
        const std::string path = dir.File(name);
        // Names such as "a/soft.wav" put sources in subfolders, which must exist before the file
        // is written.
        fs::create_directories(fs::path(path).parent_path());
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, Tone(channels, rate, 3.0, level, seed)));
        return path;
    }

    // Takes pairs of source path and album name, and pumps the message queue until OnBatchDone
    // sets the flag. Callers assert the result, so a batch that does not end within 120 seconds
    // fails the test instead of hanging it.
    bool Run(const std::vector<std::pair<std::string, std::string>>& filesAndAlbums) {
        std::vector<BatchTrack> tracks;
        for (const auto& [file, album] : filesAndAlbums)
            tracks.push_back({file, std::make_unique<TM3UData>("Artist", album, "", "", false, "", "", "", "", file, false)});
        // Reset before Start, since a flag left over from an earlier batch would end the wait at
        // once, and old results would shift the indexes.
        results.clear();
        done = false;
        runner.Start(std::move(tracks), options);
        return ProcessMessagesUntil([this] { return done; }, std::chrono::seconds(120));
    }

    // As a member it is set while the fixture is constructed, so the variable is in place before
    // SetUp calls InitRegistryPaths.
    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
    test::TempDir dir;
    BatchOptions options;
    BatchRunner runner;
    std::vector<TrackResult> results;
    bool done = false;
};

TEST_P(ReplayGainTest, TrackAndAlbumValuesMatchAnIndependentMeasure) {
    const TOutputKind kind = GetParam();
    // Two tracks of one album from one folder (both above the album's
    // relative gate, where playing them one after the other measures as the
    // tracks together do), and albums of one track each.
    const std::string soft = Source("a/soft.wav", 2, 44100, 0.35, 1);
    const std::string loud = Source("a/loud.wav", 2, 44100, 0.95, 2);
    const std::string quiet = Source("b/quiet.wav", 2, 44100, 0.03, 5);
    const std::string mono = Source("c/mono.wav", 1, 44100, 0.5, 3);
    const std::string high = Source("d/high.wav", 2, 48000, 0.3, 4);
    // The levels lead to gains of both signs: loud.wav lies well above the reference loudness and
    // quiet.wav far below it.
    ASSERT_TRUE(Run({{soft, "A"}, {loud, "A"}, {quiet, "B"}, {mono, "C"}, {high, "D"}}));
    ASSERT_EQ(results.size(), 5u);
    const Measure album = FfmpegMeasure({soft, loud});
    const std::string sources[] = {soft, loud, quiet, mono, high};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(sources[i]);
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].warning, "");
        const Measure track = FfmpegMeasure({sources[i]});
        // The first two results share album A. The others are alone in their albums, so their
        // album values must equal their track values.
        const Measure& albumOf = i < 2 ? album : track;
        auto tags = Properties(results[i].target);
        if (kind == TOutputKind::Opus) {
            EXPECT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN"), 0u);
            // R128 tags hold whole numbers of 1/256 dB against -23 LUFS. A track at -20 LUFS needs
            // -3 dB, stored as -768, where the ReplayGain tags of the other formats would say 2.00
            // dB against -18.
            EXPECT_NEAR(Number(tags["R128_TRACK_GAIN"]) / 256.0, -23 - track.lufs, 0.1);
            EXPECT_NEAR(Number(tags["R128_ALBUM_GAIN"]) / 256.0, -23 - albumOf.lufs, 0.1);
            // Players apply the header's output gain on top of the R128 tags, so a value other
            // than 0 would change the level a second time.
            EXPECT_EQ(OpusOutputGain(results[i].target), 0);
            continue;
        }
        EXPECT_NEAR(GainOf(tags["REPLAYGAIN_TRACK_GAIN"]), -18 - track.lufs, 0.1);
        EXPECT_NEAR(Number(tags["REPLAYGAIN_TRACK_PEAK"]), track.peak, 0.001);
        EXPECT_NEAR(GainOf(tags["REPLAYGAIN_ALBUM_GAIN"]), -18 - albumOf.lufs, 0.1);
        EXPECT_NEAR(Number(tags["REPLAYGAIN_ALBUM_PEAK"]), albumOf.peak, 0.001);
        if (kind == TOutputKind::Mp3) {
            const LameFields lame = ReadLameTag(results[i].target);
            ASSERT_TRUE(lame.found);
            EXPECT_TRUE(lame.crcOk);
            // The field holds tenths of a dB, so rounding alone can move it by 0.05, still within
            // the tolerance.
            EXPECT_NEAR(lame.radioGain, -18 - track.lufs, 0.1);
            EXPECT_NEAR(lame.peak, track.peak, 0.001);
        }
    }
    EXPECT_TRUE(test::HiddenFiles(dir.File("out")).empty());
}

// The album value a file carries, in dB (Opus: the R128 gain against -23
// LUFS), NAN when it has none.
double AlbumGainOf(const std::string& file, TOutputKind kind) {
    auto tags = Properties(file);
    // Looks before reading, because Number fails the test on an empty text, and here a missing tag
    // is a valid answer that callers check with isnan.
    if (kind == TOutputKind::Opus) return tags.count("R128_ALBUM_GAIN") ? Number(tags["R128_ALBUM_GAIN"]) / 256.0 : NAN;
    return tags.count("REPLAYGAIN_ALBUM_GAIN") ? GainOf(tags["REPLAYGAIN_ALBUM_GAIN"]) : NAN;
}

// A track that is not converted leaves its album's gain to the others: over
// them, as a batch of only them gives it, and the note names what it lacks.
TEST_P(ReplayGainTest, AnAlbumWithATrackNotConvertedGetsItsGainOverTheRestAndNamesIt) {
    const TOutputKind kind = GetParam();
    const std::string one = Source("a/one.wav", 2, 44100, 0.5, 1);
    const std::string two = Source("a/two.wav", 2, 44100, 0.2, 2);
    test::WriteFile(dir.File("a/notes.wav"), "not audio at all");
    options.replayGain = TReplayGainMode::Album;
    ASSERT_TRUE(Run({{one, "A"}, {dir.File("a/notes.wav"), "A"}, {two, "A"}}));
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(results[1].error, TrackError::NotWave);
    ASSERT_TRUE(results[2].Ok()) << results[2].message;
    // The note belongs to the album's last track in the list, so the earlier results must stay
    // silent, the failed one included.
    EXPECT_EQ(results[0].warning + results[1].warning, "");
    EXPECT_EQ(results[2].warning, "album gain for \"A\" is over 2 of its 3 tracks: \"notes.wav\" was not converted");
    // Read now, since the next Run clears the results.
    const double gains[] = {AlbumGainOf(results[0].target, kind), AlbumGainOf(results[2].target, kind)};

    options.outputFolder = dir.File("pair");
    ASSERT_TRUE(Run({{one, "A"}, {two, "A"}}));
    ASSERT_EQ(results.size(), 2u);
    const Measure pair = FfmpegMeasure({one, two});
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].warning, "");
        // Both batches measured the same two sources, so this tolerance covers no more than the
        // rounding of the written text. The comparison with ffmpeg below needs the wider one.
        EXPECT_NEAR(gains[i], AlbumGainOf(results[i].target, kind), 0.01);
        EXPECT_NEAR(gains[i], (kind == TOutputKind::Opus ? -23 : -18) - pair.lufs, 0.1);
    }

    // Several missing: the first few by name, in the list's order, the rest counted.
    struct Case {
        std::size_t missing;
        const char* note;
    } cases[] = {
        {2, "album gain for \"B\" is over 1 of its 3 tracks: \"m0.wav\" and \"m1.wav\" were not converted"},
        {5, "album gain for \"B\" is over 1 of its 6 tracks: \"m0.wav\", \"m1.wav\", \"m2.wav\" and 2 more were "
            "not converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        options.outputFolder = dir.File("missing" + std::to_string(c.missing));
        std::vector<std::pair<std::string, std::string>> album;
        // These files are never created, so their tracks fail. The one real track comes last,
        // which makes it both the converted track and the one that carries the note.
        for (std::size_t m = 0; m < c.missing; ++m) album.push_back({dir.File("a/m" + std::to_string(m) + ".wav"), "B"});
        album.push_back({one, "B"});
        ASSERT_TRUE(Run(album));
        ASSERT_EQ(results.size(), c.missing + 1);
        ASSERT_TRUE(results.back().Ok()) << results.back().message;
        EXPECT_EQ(results.back().warning, c.note);
        const Measure alone = FfmpegMeasure({one});
        EXPECT_NEAR(AlbumGainOf(results.back().target, kind), (kind == TOutputKind::Opus ? -23 : -18) - alone.lufs, 0.1);
    }
    EXPECT_TRUE(test::HiddenFiles(dir.File("out")).empty());
}

// An album partly there already gets no album gain (its kept files were not
// measured), whatever else of it failed; nor does one the user stopped.
TEST_P(ReplayGainTest, AnAlbumPartlyKeptOrStoppedGetsNoAlbumValuesAndSaysWhy) {
    const TOutputKind kind = GetParam();
    const std::string one = Source("a/one.wav", 2, 44100, 0.5, 1);
    const std::string two = Source("a/two.wav", 2, 44100, 0.3, 2);
    const std::string three = Source("a/three.wav", 2, 44100, 0.4, 3);
    options.replayGain = TReplayGainMode::Album;
    options.parallel = 1;
    ASSERT_TRUE(Run({{one, "A"}}));
    ASSERT_TRUE(results.at(0).Ok()) << results[0].message;
    options.existing = TExistingOutput::Skip;
    // One track is kept, one converted and one fails. The kept track decides the note, and the
    // note sits on the last track although that one failed itself.
    ASSERT_TRUE(Run({{one, "A"}, {two, "A"}, {dir.File("a/missing.wav"), "A"}}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].skipped);
    ASSERT_TRUE(results[1].Ok()) << results[1].message;
    EXPECT_FALSE(results[2].Ok());
    EXPECT_EQ(results[2].warning, "no album gain for \"A\": 1 of its 3 tracks was there already and not measured again");
    EXPECT_TRUE(std::isnan(AlbumGainOf(results[1].target, kind)));

    // Stopped once the first track is in place: the album is unfinished.
    options.existing = TExistingOutput::Rename;
    options.outputFolder = dir.File("stopped");
    // With parallel at 1, stopping as soon as the first track is in place leaves the other two
    // unconverted, hence "2 of its 3" in the note.
    runner.OnTrackFinished = [this](const TrackResult& r) {
        if (r.index == 0) runner.Stop();
    };
    ASSERT_TRUE(Run({{one, "A"}, {two, "A"}, {three, "A"}}));
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0].Ok()) << results[0].message;
    EXPECT_EQ(results[1].error, TrackError::Stopped);
    EXPECT_EQ(results[2].error, TrackError::Stopped);
    EXPECT_EQ(results[2].warning, "no album gain for \"A\": the batch was stopped before 2 of its 3 tracks were converted");
    EXPECT_TRUE(std::isnan(AlbumGainOf(results[0].target, kind)));
    // Track values do not wait for the album, so the finished file has them even though the batch
    // was stopped.
    EXPECT_FALSE(std::isnan(Number(Properties(results[0].target)[kind == TOutputKind::Opus ? "R128_TRACK_GAIN"
                                                                                            : "REPLAYGAIN_TRACK_GAIN"])));
}

// What is said of an album is true: an album none of whose tracks was
// converted, or none of whose files can take the values (MP3 in a RIFF/WAVE
// container), says nothing of album gain; a failure keeps its own reason.
TEST_P(ReplayGainTest, AlbumNotesSayOnlyWhatIsTrue) {
    const std::string one = Source("a/one.wav", 2, 44100, 0.5, 1);
    const std::string two = Source("a/two.wav", 2, 44100, 0.3, 2);
    options.replayGain = TReplayGainMode::Album;
    fs::create_directories(dir.File("b"));
    test::WriteFile(dir.File("b/notes.wav"), "not audio at all");
    ASSERT_TRUE(Run({{dir.File("b/notes.wav"), "Solo"}, {one, "A"}, {two, "A"}}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].error, TrackError::NotWave);
    EXPECT_NE(results[0].message.find("not an audio file"), std::string::npos) << results[0].message;
    EXPECT_EQ(results[0].warning, "");
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(results[i].Ok()) << results[i].message;
        EXPECT_EQ(results[i].warning, "");
    }
    // The rest sets the WAV container for MP3 data, so it applies to that format alone.
    if (GetParam() != TOutputKind::Mp3) return;
    options.fileType = ftWAV;
    ASSERT_TRUE(Run({{one, "A"}, {two, "A"}}));
    ASSERT_EQ(results.size(), 2u);
    for (const TrackResult& r : results) {
        ASSERT_TRUE(r.Ok()) << r.message;
        EXPECT_EQ(r.warning, "");
    }
}

TEST_P(ReplayGainTest, TheSettingTurnsTheValuesOff) {
    const std::string one = Source("a/one.wav", 2, 44100, 0.5, 1);
    const std::string two = Source("a/two.wav", 2, 44100, 0.5, 2);
    for (const TReplayGainMode mode : {TReplayGainMode::Off, TReplayGainMode::Track}) {
        SCOPED_TRACE(ReplayGainModeKey(mode));
        options.replayGain = mode;
        ASSERT_TRUE(Run({{one, "A"}, {two, "A"}}));
        ASSERT_TRUE(results.at(0).Ok()) << results[0].message;
        const auto tags = Properties(results[0].target);
        std::size_t track = 0, album = 0;
        // Counting by part of the name covers both REPLAYGAIN_ and R128_ keys. The underscore
        // matters: the album's own title is under ALBUM, which must not be counted.
        for (const auto& [key, value] : tags) {
            track += key.find("TRACK_") != std::string::npos ? 1 : 0;
            album += key.find("ALBUM_") != std::string::npos ? 1 : 0;
        }
        // Opus has a gain and no peak tag; the others have both.
        const std::size_t trackValues = GetParam() == TOutputKind::Opus ? 1 : 2;
        EXPECT_EQ(track, mode == TReplayGainMode::Off ? 0u : trackValues);
        EXPECT_EQ(album, 0u);
        // A tone at 0.5 is far louder than -18 LUFS, so a written gain cannot round to 0.0, and
        // zero can stand for "not written".
        if (GetParam() == TOutputKind::Mp3) EXPECT_EQ(ReadLameTag(results[0].target).radioGain != 0, mode != TReplayGainMode::Off);
    }
}

TEST_P(ReplayGainTest, AFailedAlbumWriteLeavesTheFileAsItWasAndNamesIt) {
    const std::string one = Source("a/one.wav", 2, 44100, 0.5, 1);
    const std::string two = Source("a/two.wav", 2, 44100, 0.5, 2);
    options.parallel = 1;
    // The first file is damaged once it is in place, before the album is done.
    const test::Bytes junk(4096, 0x5A);
    runner.OnTrackFinished = [&](const TrackResult& r) {
        if (r.index == 0 && r.Ok()) test::WriteBytes(r.target, junk);
    };
    // The replayGain option is left at its default, which must include album values for the check
    // on the second file to hold.
    ASSERT_TRUE(Run({{one, "A"}, {two, "A"}}));
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[1].Ok()) << results[1].message;
    if (GetParam() == TOutputKind::Mp3) {
        // An MP3 without an ID3v2 tag has no place for them: nothing to fail, nothing written.
        EXPECT_EQ(results[1].warning, "");
    } else {
        EXPECT_NE(results[1].warning.find("album gain not written to " + results[0].target), std::string::npos)
            << results[1].warning;
    }
    // The failed write must leave the junk byte for byte, and the second file still gets its album
    // gain.
    EXPECT_EQ(test::ReadBytes(results[0].target), junk);
    EXPECT_EQ(Properties(results[1].target).count(GetParam() == TOutputKind::Opus ? "R128_ALBUM_GAIN"
                                                                                  : "REPLAYGAIN_ALBUM_GAIN"),
              1u);
    EXPECT_TRUE(test::HiddenFiles(dir.File("out")).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, ReplayGainTest,
                         ::testing::Values(TOutputKind::Mp3, TOutputKind::Opus, TOutputKind::Vorbis, TOutputKind::Flac),
                         [](const auto& info) { return std::string(OutputFormatName(info.param)); });

TEST(ReplayGainTexts, ValuesAreWrittenAsPlayersReadThem) {
    struct Case {
        double gain;
        const char* text;
        // The R128 value is the gain less 5 dB, the distance from -18 to -23 LUFS, times 256:
        // (-6.524 - 5) * 256 = -2950.1 gives -2950. A gain of 200 would be 49920 and is held at
        // the 16-bit limit, and -0.001 must not print as "-0.00".
        const char* r128;
    } cases[] = {{-6.524, "-6.52 dB", "-2950"}, {3.1, "3.10 dB", "-486"}, {-0.001, "0.00 dB", "-1280"},
                 {200, "200.00 dB", "32767"}};
    for (const Case& c : cases) {
        EXPECT_EQ(GainText(c.gain), c.text);
        EXPECT_EQ(R128GainText(c.gain), c.r128);
    }
    EXPECT_EQ(PeakText(0.98852539), "0.988525");
    // An unknown name gives no mode instead of a default one, and "Album" is accepted with its
    // capital letter.
    EXPECT_FALSE(ParseReplayGainMode("loud"));
    EXPECT_EQ(ParseReplayGainMode("Album"), TReplayGainMode::Album);
}

}  // namespace
}  // namespace vac
