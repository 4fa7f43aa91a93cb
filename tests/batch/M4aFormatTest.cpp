// AAC and Apple Lossless as formats of the batch: their texts, their stored
// settings, what they refuse, the rate the plan gives AAC, the track list file.
#include <gtest/gtest.h>

#include <functional>

#include "batch/BatchPlan.h"
#include "batch/BatchRules.h"
#include "batch/LibrarySync.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "support/ConfigStore.h"
#include "tracklist/M3UList.h"

namespace vac {
namespace {

// Zero means not chosen: a bit rate of 0 leaves the rate to AacBitrateFor, and a VBR quality of 0
// means no VBR.
TOutputFormat Aac(std::uint32_t bitrate = 0, int vbr = 0) {
    TOutputFormat f;
    f.Kind = TOutputKind::Aac;
    f.AacBitrate = bitrate;
    f.AacVbr = vbr;
    return f;
}

TOutputFormat Alac() {
    TOutputFormat f;
    f.Kind = TOutputKind::Alac;
    return f;
}

TEST(M4aFormatTest, TextsAndStoredSettingsKeepTheChoice) {
    InitRegistryPaths();
    EXPECT_STREQ(OutputFormatName(TOutputKind::Aac), "AAC (M4A)");
    EXPECT_STREQ(OutputFormatName(TOutputKind::Alac), "Apple Lossless (M4A)");
    EXPECT_STREQ(OutputExtension(TOutputKind::Aac), ".m4a");
    EXPECT_STREQ(OutputExtension(TOutputKind::Alac), ".m4a");
    EXPECT_EQ(ParseOutputFormatKey("AAC"), TOutputKind::Aac);
    EXPECT_EQ(ParseOutputFormatKey("alac"), TOutputKind::Alac);
    const struct {
        TOutputFormat format;
        const char* text;
    } cases[] = {
        {Aac(), "AAC (M4A)"},
        {Aac(192), "AAC (M4A) - 192 kbit/s"},
        {Aac(64), "AAC (M4A) - 64 kbit/s"},
        {Aac(320), "AAC (M4A) - 320 kbit/s"},
        {Alac(), "Apple Lossless (M4A)"},
    };
    // The cases write to this one key in turn, so each write has to replace what the case before
    // left: Apple Lossless must read back as itself though AAC at 320 kbit/s was stored just
    // before.
    const std::string key = "Software\\Vantle\\M4aFormatTest";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OutputFormatText(c.format), c.text);
        EXPECT_EQ(ParseOutputFormatText(c.text), c.format);
        WriteOutputFormat(key, c.format);
        EXPECT_EQ(ReadOutputFormat(key), c.format);
    }
    // Another bit rate is another text: a library kept in step converts again.
    EXPECT_NE(OutputFormatText(Aac(256)), OutputFormatText(Aac(192)));
    // Lookalikes are MP3 texts, as before.
    for (const char* other : {"AAC", "aac (m4a) - 192 kbit/s", "Apple Lossless", "ALAC"})
        EXPECT_EQ(ParseOutputFormatText(other), std::nullopt) << other;
    // Values edited by hand out of range read as their defaults.
    WriteOutputFormat(key, Aac(256, 2));
    // These two writes bypass WriteOutputFormat. 500 lies above the limit of 320 and 9 above the
    // highest quality of 5, so both fall back to 0 and the result equals Aac().
    WriteRegValue(HKEY_CURRENT_USER, key, "AacBitrate", 500);
    WriteRegValue(HKEY_CURRENT_USER, key, "AacVbr", 9);
    EXPECT_EQ(ReadOutputFormat(key), Aac());
    // A negative value has to be caught before it is taken as unsigned, where -5 would wrap to
    // 4294967291.
    WriteRegValue(HKEY_CURRENT_USER, key, "AacBitrate", -5);
    EXPECT_EQ(ReadOutputFormat(key).AacBitrate, 0u);
}

// OutputFormatProblem answers with the whole message, or with an empty text when the writer can
// take the audio. The VBR rows depend on kAacHasVbr: without VBR, 6 and -1 get the same refusal,
// and the edge row that would use quality 5 uses 0 to stay valid.
TEST(M4aFormatTest, BadSettingsAndAudioTheWritersCannotTake) {
    TOutputFormat alac8 = Alac();
    // Lying between 8000 and 96000 Hz is not enough for AAC: 37800 is refused because it is not
    // one of the encoder's rates, while 11025 passes.
    const struct {
        TOutputFormat format;
        unsigned channels, bits;
        std::uint32_t rate;
        const char* problem;
    } cases[] = {
        {Aac(63), 2, 16, 44100, "AAC takes 64 to 320 kbit/s, not 63"},
        {Aac(321), 2, 16, 44100, "AAC takes 64 to 320 kbit/s, not 321"},
        {Aac(0, 6), 2, 16, 44100, kAacHasVbr ? "AAC VBR qualities are 1 to 5, not 6" : "the AAC writer has no VBR quality; it takes a bit rate"},
        {Aac(0, -1), 2, 16, 44100, kAacHasVbr ? "AAC VBR qualities are 1 to 5, not -1" : "the AAC writer has no VBR quality; it takes a bit rate"},
        {Aac(), 9, 16, 44100, "the AAC (M4A) writer takes 1 to 8 channels; the audio has 9 (choose stereo or mono under Channels)"},
        {Aac(), 2, 16, 37800, "the AAC encoder cannot write 37800 Hz; it takes 8000 to 96000 Hz"},
        {Aac(), 2, 16, 192000, "the AAC encoder cannot write 192000 Hz; it takes 8000 to 96000 Hz"},
        {alac8, 2, 8, 44100, ""},  // written as 16-bit, exactly
        {Alac(), 9, 24, 44100, "the Apple Lossless (M4A) writer takes 1 to 8 channels; the audio has 9 (choose stereo or mono under Channels)"},
        // The edges of each range.
        {Aac(64), 1, 16, 8000, ""},
        {Aac(320, 0), 8, 24, 96000, ""},
        {Aac(0, kAacHasVbr ? 5 : 0), 2, 32, 11025, ""},
        {Alac(), 1, 16, 8000, ""},
        {Alac(), 8, 24, 192000, ""},
        {Alac(), 2, 32, 44100, ""},
    };
    // The rows hold channels, bits, rate, but the call takes channels, rate, bits; all are
    // integers, so a swap would still compile.
    for (const auto& c : cases)
        EXPECT_EQ(OutputFormatProblem(c.format, c.channels, c.rate, c.bits), c.problem)
            << OutputFormatText(c.format) << " " << c.channels << " ch " << c.rate << " Hz";
    // With no bit rate chosen, the results fit 96 kbit/s a channel under a ceiling of 320: two
    // channels give 192, and six would reach 576 but are held at 320. A chosen 128 stays 128 even
    // for six channels.
    EXPECT_EQ(AacBitrateFor(Aac(), 1), 96);
    EXPECT_EQ(AacBitrateFor(Aac(), 2), 192);
    EXPECT_EQ(AacBitrateFor(Aac(), 6), 320);
    EXPECT_EQ(AacBitrateFor(Aac(128), 6), 128);
}

// AAC takes twelve rates: any other goes up to the next, or down to 48 kHz
// from above them all; the converter resamples. Apple Lossless keeps the rate.
TEST(M4aFormatTest, ThePlanGivesAacARateItTakes) {
    InitRegistryPaths();
    test::TempDir dir;
    BatchOptions options;
    options.outputFolder = dir.File("out");
    options.settings = BeConfigZero();
    options.systemFolder = TVLConstants::GetWindowsFolder();
    // A maxRate of 0 sets no cap. With 44100, the 96000 Hz source comes down although AAC could
    // take its rate, as the row without a cap shows.
    const struct {
        TOutputKind kind;
        std::uint32_t maxRate;
        test::PcmShape shape;
        std::uint32_t rate;
        bool bits;
    } cases[] = {
        {TOutputKind::Aac, 0, {16, 2, 44100}, 44100, false},
        {TOutputKind::Aac, 0, {24, 2, 96000}, 96000, false},
        {TOutputKind::Aac, 0, {16, 2, 37800}, 44100, false},
        {TOutputKind::Aac, 0, {16, 1, 7350}, 8000, false},
        {TOutputKind::Aac, 0, {24, 2, 192000}, 48000, false},
        {TOutputKind::Aac, 44100, {24, 2, 96000}, 44100, false},
        {TOutputKind::Alac, 0, {16, 2, 37800}, 37800, false},
        {TOutputKind::Alac, 0, {24, 6, 192000}, 192000, false},
        {TOutputKind::Alac, 0, {8, 1, 22050}, 22050, false},  // the writer holds 8 bits as 16, exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(OutputFormatName(c.kind)) + " " + std::to_string(c.shape.rate));
        const std::string source = dir.File("in.wav");
        // The shape reaches PlanBatch only through this file, which each case overwrites. The
        // track gets no format of its own, so the batch's options decide the output.
        test::WriteBytes(source, test::PcmWav(c.shape, test::MakePcm(c.shape, 960, 1)));
        options.output.Kind = c.kind;
        options.output.MaxRate = c.maxRate;
        std::vector<BatchTrack> tracks;
        tracks.push_back({source, std::make_unique<TM3UData>("A", "B", "", "", false, "", "", "", "", source, false)});
        const auto plans = PlanBatch(tracks, options);
        ASSERT_EQ(plans.size(), 1u);
        const TrackPlan& p = plans[0];
        ASSERT_EQ(p.error, TrackError::None) << p.message;
        EXPECT_EQ(p.outputRate, c.rate);
        // convertRate is 0 when there is nothing to resample: 44100 Hz in and out gives 0, while
        // 37800 Hz raised to 44100 gives 44100.
        EXPECT_EQ(p.convertRate, c.rate == c.shape.rate ? 0u : c.rate);
        EXPECT_EQ(p.convertBits, c.bits);
        EXPECT_EQ(p.target.substr(p.target.size() - 4), ".m4a");
    }
}

TEST(M4aFormatTest, TheTrackListFileKeepsATracksOwnM4aFormat) {
    test::TempDir dir;
    const std::string file = dir.File("list.m3u");
    {
        // The list lives in this block, so it is gone before the file is read back and only the
        // saved text can carry the formats over.
        TM3UList list;
        TM3UData aac("A", "B", "", "", false, "", "", "", "", "/music/a.wav", false);
        aac.SetFormat(OutputFormatText(Aac(256)));
        aac.SetEncoder("AAC writer");
        TM3UData alac("A", "B", "", "", false, "", "", "", "", "/music/b.wav", false);
        alac.SetFormat(OutputFormatText(Alac()));
        alac.SetEncoder("Apple Lossless writer");
        list.Add("/music/a.wav", aac);
        list.Add("/music/b.wav", alac);
        list.SaveToFile(file);
    }
    const std::string text = test::ReadFile(file);
    EXPECT_NE(text.find("#EXTINF:Foramt=AAC (M4A) - 256 kbit/s\r\n#EXTINF:Encoder=AAC writer\r\n#EXTINF:FormatChosen=1"),
              std::string::npos)
        << text;
    TM3UList back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.Count(), 2);
    // A track whose own format was lost on the way would fall back to these options, come out as
    // MP3 and fail below.
    TOutputFormat options;  // MP3
    EXPECT_EQ(TrackOutputFormat(*back.GetData(0), options), Aac(256));
    EXPECT_EQ(TrackOutputFormat(*back.GetData(1), options), Alac());
}


// A library kept in step converts again whatever its settings text tells apart:
// every setting that changes the file, for each format.
TEST(M4aFormatTest, EverySettingThatChangesAFileChangesTheLibrarysSettingsText) {
    const TM3UData track("A", "B", "", "", false, "", "", "", "", "/music/a.wav", false);
    BatchOptions base;
    base.mode = BatchMode::Encode;
    base.output.Kind = TOutputKind::Aac;
    const std::string aac = LibrarySettingsText(base, track);
    // A setting missing from LibrarySettingsText would leave old files in place after it changed.
    // A new setting that affects the file needs its own entry here, as nothing finds it by itself.
    const std::vector<std::function<void(BatchOptions&)>> changes = {
        [](BatchOptions& o) { o.output.AacBitrate = 256; },
        [](BatchOptions& o) { o.output.Kind = TOutputKind::Alac; },
        [](BatchOptions& o) { o.output.MaxRate = 44100; },
        [](BatchOptions& o) { o.coverMaxSize = 500; },
        [](BatchOptions& o) { o.copyFolderImages = true; },
        [](BatchOptions& o) { o.lossy = TLossySources::Convert; },
        [](BatchOptions& o) { o.channels = TChannelChoice::Stereo; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Each change starts from a fresh copy of base, so a difference in the text is due to that
        // one setting and not to an earlier one.
        BatchOptions changed = base;
        changes[i](changed);
        EXPECT_NE(LibrarySettingsText(changed, track), aac) << i;
    }
}

}  // namespace
}  // namespace vac
