// The plan of a batch whose options ask for output a device plays: the
// highest rate for every format, FLAC's 16 bits, whatever format a track chose.
#include <gtest/gtest.h>

#include "batch/BatchPlan.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

TEST(DevicePlanTest, EveryFormatTakesTheHighestRateAndATracksOwnFormatKeepsIt) {
    InitRegistryPaths();
    test::TempDir dir;
    const std::string source = dir.File("hi.wav");
    test::WriteBytes(source, test::PcmWav({24, 2, 96000}, test::MakePcm({24, 2, 96000}, 9600, 1)));
    BatchOptions options;
    options.outputFolder = dir.File("out");
    options.settings = BeConfigZero();
    options.settings.dwBitrate = 128;
    options.settings.dwSampleRate = 48000;
    options.settings.nMode = BE_MP3_MODE_JSTEREO;
    options.systemFolder = TVLConstants::GetWindowsFolder();
    options.output.Kind = TOutputKind::Flac;
    options.output.FlacBits = 16;
    options.output.MaxRate = 44100;
    const struct {
        const char* format;  // the track's own format text
        EncoderSink sink;
        std::uint32_t rate;
        bool bits;  // the converter narrows to 16 bits
    } cases[] = {
        {"", EncoderSink::Lame, 44100, true},                      // the options' FLAC
        {"FLAC - level 8", EncoderSink::Lame, 44100, true},        // its own FLAC, the batch's depth and rate
        {"Ogg Vorbis - quality 3", EncoderSink::Lame, 44100, false},
        {"Opus - VBR - complexity 10", EncoderSink::Lame, 48000, false},
        {"48000 Hz - Stereo - 128 kbps", EncoderSink::Lame, 44100, true},  // MP3: its rate capped
        {"48000 Hz - Stereo - 128 kbps", EncoderSink::Fhg, 44100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<BatchTrack> tracks;
        tracks.push_back({source, std::make_unique<TM3UData>("A", "B", "", "", false, "", "", "", "", source, false)});
        tracks[0].track->SetFormat(c.format);
        if (std::string(c.format).find("Hz") != std::string::npos)
            tracks[0].track->SetEncoder(c.sink == EncoderSink::Fhg ? "Fraunhofer MP3 Encoder" : "Lame MP3 Encoder");
        options.encoder = c.sink;
        const auto plans = PlanBatch(tracks, options);
        ASSERT_EQ(plans.size(), 1u);
        const TrackPlan& p = plans[0];
        ASSERT_EQ(p.error, TrackError::None) << p.message;
        EXPECT_EQ(p.outputRate, c.rate);
        EXPECT_EQ(p.output.MaxRate, 44100u);
        EXPECT_EQ(p.convertBits, c.bits);
        // The converter resamples, except for Opus (its encoder does) and the FhG library.
        const bool converted = p.output.Kind != TOutputKind::Opus && !(p.output.Kind == TOutputKind::Mp3 && p.sink == EncoderSink::Fhg);
        EXPECT_EQ(p.convertRate, converted ? c.rate : 0u);
    }
}

}  // namespace
}  // namespace vac
