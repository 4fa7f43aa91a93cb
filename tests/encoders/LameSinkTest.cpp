/*
 * Encodes generated PCM with the LAME sink and checks the files, messages and flags that result.
 * Most tests write a WAV file with Source, apply Settings and let an EncodeChain carry the samples
 * from its wave source through its trigger to the sink, then decode or parse the output. Two tests
 * feed the sink by hand through DeliverBuffer to reach states a normal run does not show.
 * Settings, file name and file type are set before the chain opens, because name and type are
 * locked while it is open.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sched.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"
#include "EncodeChain.h"
#include "FreshEncoders.h"
#include "encoders/DecodeSink.h"
#include "encoders/LameBinding.h"
#include "encoders/MMLame.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

using test::Bytes;
using test::Decoded;
using test::Pcm;

// Both rates say 44100 even when a test encodes 32000 or 48000 Hz. The sink takes the rate from
// its input, as LibraryIsToldWhatItReceives shows.
BE_CONFIG Settings(std::int32_t mode, bool vbr, std::uint32_t kbps = 128) {
    BE_CONFIG c = BeConfigZero();
    c.dwConfig = BE_CONFIG_LAME;
    c.dwSampleRate = 44100;
    c.dwReSampleRate = 44100;
    c.nMode = mode;
    c.dwBitrate = kbps;
    c.bEnableVBR = BeBool(vbr);
    c.nVBRQuality = 4;
    return c;
}

class LameSinkTest : public test::FreshEncoders {
protected:
    // Writes 16-bit PCM as a WAV file and returns its path. With the default name, a later call
    // replaces the earlier source.
    std::string Source(const Pcm& pcm, unsigned channels, std::uint32_t rate, const char* name = "in.wav") {
        const std::string path = dir.File(name);
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, test::ToBytes(pcm)));
        return path;
    }
    test::TempDir dir;
};

TEST_F(LameSinkTest, EncodesRealAudioInEveryModeRateAndContainer) {
    struct Mode {
        const char* name;
        std::int32_t value;
    };
    const Mode modes[] = {{"stereo", BE_MP3_MODE_STEREO}, {"joint", BE_MP3_MODE_JSTEREO}, {"mono", BE_MP3_MODE_MONO}};
    // Three rates, two channel counts, three modes, CBR or VBR and two containers make 72 encodes,
    // each with a new chain.
    for (std::uint32_t rate : {32000u, 44100u, 48000u})
        for (unsigned channels : {1u, 2u})
            for (const Mode& mode : modes)
                for (bool vbr : {false, true})
                    for (TMMFileType type : {ftRAW, ftWAV}) {
                        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch in, " << mode.name
                                                        << (vbr ? ", VBR" : ", CBR") << (type == ftWAV ? ", WAV" : ", raw"));
                        // At 44100 Hz this gives 22050 + 333 = 22383 frames, so the sink has to
                        // flush a partial chunk at the end.
                        const std::size_t frames = rate / 2 + 333;  // not a whole number of chunks
                        const Pcm pcm = test::Sweep(static_cast<int>(channels), static_cast<int>(rate), frames);
                        test::EncodeChain<TMMLameEnc> chain;
                        chain.sink.ApplySettings(Settings(mode.value, vbr));
                        chain.sink.SetFileType(type);
                        ASSERT_TRUE(chain.Run(Source(pcm, channels, rate), dir.File("out.mp3")));
                        EXPECT_TRUE(chain.shown.empty());

                        // A raw stream always has the Info/Xing header, a WAV container only
                        // with VBR; a decoder that reads it drops the delay and padding.
                        const bool exact = vbr || type == ftRAW;
                        // MpegData takes the MPEG stream out of the file for either type. True
                        // lets the decoder use the header frame, so only CBR in a WAV container
                        // still shows the delay.
                        const Decoded d = test::DecodeBytes(test::MpegData(dir.File("out.mp3"), type), true);
                        const bool monoOut = channels == 1 || mode.value == BE_MP3_MODE_MONO;
                        EXPECT_EQ(d.rate, static_cast<long>(rate));
                        EXPECT_EQ(d.channels, monoOut ? 1 : 2);
                        if (exact) {
                            // Neither a lost last chunk nor leftover padding would pass: the
                            // decoded length is the source length to the frame.
                            EXPECT_EQ(d.Frames(), frames);
                        } else {
                            // Without the header the delay stays in front and padding follows. For
                            // 22383 source frames the result must have at least 23488 and fewer
                            // than 24640 frames.
                            EXPECT_GE(d.Frames(), frames + 1105);
                            EXPECT_LT(d.Frames(), frames + 1105 + 1152);
                        }
                        // Stereo input in mono mode is compared with a mix of its two channels.
                        // Mono input is already the expected signal.
                        const Pcm expected = (channels == 2 && monoOut) ? test::MixToMono(pcm) : pcm;
                        const int expectedChannels = monoOut ? 1 : static_cast<int>(channels);
                        for (int ch = 0; ch < d.channels; ++ch) {
                            const auto a = test::Align(expected, expectedChannels, d, ch, 3000);
                            EXPECT_GT(a.correlation, 0.95) << "channel " << ch;
                            // The lag shows the same split as the length: 0 where the decoder
                            // could drop the delay, otherwise the full 1105 frames.
                            EXPECT_EQ(a.lag, exact ? 0 : 1105) << "channel " << ch;
                        }
                    }
}

TEST_F(LameSinkTest, TheLastPartialChunkCarriesNoOldAudio) {
    // A tone, then silence shorter than one chunk: a last chunk padded with the
    // previous chunk's samples would put the tone back after the silence.
    const std::uint32_t rate = 44100;
    Pcm pcm = test::Tones({1000, 1000}, static_cast<int>(rate), 44100, 12000);
    // Two samples make one stereo frame, so this is the frame at which the tone ends and the
    // silence begins.
    const std::size_t toneFrames = pcm.size() / 2;
    // Appends 700 silent stereo frames, that is 1400 zero samples.
    pcm.resize(pcm.size() + 2 * 700, 0);
    test::EncodeChain<TMMLameEnc> chain;
    chain.sink.ApplySettings(Settings(BE_MP3_MODE_STEREO, false, 192));
    ASSERT_TRUE(chain.Run(Source(pcm, 2, rate), dir.File("out.mp3")));
    const Decoded d = test::DecodeFile(dir.File("out.mp3"), false);
    // Decoded with false, so the 1105 frames of delay are still there. Beyond the delay and the
    // source, less than one MP3 frame may follow.
    EXPECT_LT(d.Frames(), pcm.size() / 2 + 1105 + 1152);
    // From 200 frames into the silence to the end, nothing of the tone.
    EXPECT_LT(test::TailRms(d, 0, toneFrames + 1105 + 200), 100.0);
}

TEST_F(LameSinkTest, WavContainerIsAValidRiffFileOfMpegLayer3) {
    const Pcm pcm = test::Sweep(2, 44100, 30000);
    test::EncodeChain<TMMLameEnc> chain;
    chain.sink.ApplySettings(Settings(BE_MP3_MODE_JSTEREO, false, 128));
    chain.sink.SetFileType(ftWAV);
    ASSERT_TRUE(chain.Run(Source(pcm, 2, 44100), dir.File("out.wav")));

    const Bytes file = test::ReadBytes(dir.File("out.wav"));
    const auto chunks = test::TopChunks(file);
    // The format and data chunks come first, and at least one more chunk is expected behind them.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // A RIFF size leaves out the 8 bytes of the id and the size field themselves. If the sink did
    // not patch it after the last write, it would not match the file.
    EXPECT_EQ(test::Le32(file, 4), file.size() - 8);
    const Bytes& fmt = chunks[0].body;
    ASSERT_EQ(chunks[0].id, "fmt ");
    ASSERT_EQ(fmt.size(), 30u);
    EXPECT_EQ(test::Le16(fmt, 0), 0x55);     // MPEG Layer-3
    EXPECT_EQ(test::Le16(fmt, 2), 2);        // channels
    EXPECT_EQ(test::Le32(fmt, 4), 44100u);   // rate
    EXPECT_EQ(test::Le32(fmt, 8), 16000u);   // 128 kbit/s in bytes
    EXPECT_EQ(test::Le16(fmt, 12), 1);       // block align
    EXPECT_EQ(test::Le16(fmt, 14), 0);       // bits per sample
    EXPECT_EQ(test::Le16(fmt, 16), 12);      // cbSize
    EXPECT_EQ(test::Le16(fmt, 18), 1);       // wID
    EXPECT_EQ(test::Le32(fmt, 20), 2u);      // fdwFlags
    // Integer division drops the fraction: 18432000 / 44100 is about 417.96, which gives 417.
    EXPECT_EQ(test::Le16(fmt, 24), 417);     // nBlockSize: 144 * 128000 / 44100
    EXPECT_EQ(test::Le16(fmt, 26), 1);       // nFramesPerBlock
    EXPECT_EQ(test::Le16(fmt, 28), 1393);    // nCodecDelay
    EXPECT_EQ(chunks[1].id, "data");

    // Our own reader takes it...
    TMMWave wave;
    wave.SetFileName(dir.File("out.wav"));
    EXPECT_EQ(wave.FormatString(), "MPEG Layer-3");
    EXPECT_GT(wave.DataSize(), 0);
    // ...and so does a reader that is not ours.
    const auto described = test::RunProcess({"/usr/bin/file", "-b", dir.File("out.wav")});
    EXPECT_EQ(described.exitCode, 0);
    EXPECT_NE(described.out.find("WAVE audio, MPEG Layer 3, stereo 44100 Hz"), std::string::npos) << described.out;
}

// The tags go out with the stream: the ID3v2 tag in front of a raw stream
// (unless left out) with the header frame right behind it, the ID3v1 tag
// after the last frame or after a WAV container; no tags, none. The file is
// exactly the tags and the MPEG data.
TEST_F(LameSinkTest, TagsGoOutWithTheStream) {
    TTrackTags tags;
    // Holds characters outside ASCII, written as UTF-8 bytes, so the tags are not just plain
    // letters.
    tags.Title = "Bj\xC3\xB6rk \xE5\x9D\x82\xE6\x9C\xAC";
    tags.Artist = "A";
    tags.Year = "2020";
    tags.Date = "2020-05-01";
    tags.Track = 3;
    tags.TrackText = "3/12";
    tags.Genre = "Shoegaze";
    tags.Comment = "c";
    struct Case {
        const char* name;
        TMMFileType type;
        bool vbr;
        std::optional<bool> id3v2;  // none: no tags given
    };
    const Case cases[] = {
        {"raw", ftRAW, false, true},       {"raw VBR", ftRAW, true, true}, {"raw without ID3v2", ftRAW, false, false},
        {"raw untagged", ftRAW, false, {}}, {"WAV", ftWAV, false, true},    {"WAV VBR", ftWAV, true, true},
    };
    const std::size_t frames = 30000;
    const std::string wav = Source(test::Sweep(2, 44100, frames), 2, 44100);
    // The expected bytes come from the program's own tag builders, so the comparisons prove where
    // the tags stand and that they are whole, not that their contents are right.
    const std::vector<std::uint8_t> id3v2 = TrackId3v2Bytes(tags);
    const std::array<unsigned char, 128> id3v1 = TrackId3v1Bytes(tags);
    ASSERT_FALSE(id3v2.empty());
    // Collects the tagged raw files for one mp3val run after the loop.
    std::vector<std::string> raw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::EncodeChain<TMMLameEnc> chain;
        chain.sink.ApplySettings(Settings(BE_MP3_MODE_JSTEREO, c.vbr));
        chain.sink.SetFileType(c.type);
        // Three situations: no value leaves SetTags uncalled, false gives tags but switches the
        // ID3v2 one off, and true writes both kinds where the container allows it.
        if (c.id3v2) {
            TTrackTags given = tags;
            given.Id3v2 = *c.id3v2;
            chain.sink.SetTags(given);
        }
        // Named after the case, so the files of earlier cases are still there for the mp3val run
        // at the end.
        const std::string out = dir.File(std::string(c.name) + ".mp3");
        ASSERT_TRUE(chain.Run(wav, out));
        EXPECT_TRUE(chain.shown.empty());
        const Bytes file = test::ReadBytes(out);
        // An ID3v2 tag is expected only in a raw stream that asked for it. value_or turns the
        // untagged case into false, so its head is 0.
        const std::size_t head = c.type == ftRAW && c.id3v2.value_or(false) ? id3v2.size() : 0;
        // The ID3v1 tag comes with any tags at all, also in a WAV file or when the ID3v2 tag is
        // off. It is 128 bytes long.
        const std::size_t tail = c.id3v2 ? id3v1.size() : 0;
        ASSERT_GT(file.size(), head + tail);
        EXPECT_EQ(test::Id3v2Size(file), head);
        // With a head of 0 the compared range is empty and this passes. The size check before it
        // covers that case.
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<long>(head), id3v2.begin()));
        if (tail)
            EXPECT_TRUE(std::equal(id3v1.begin(), id3v1.end(), file.end() - 128));
        else
            EXPECT_NE(std::string(file.end() - 128, file.end() - 125), "TAG");
        if (c.type == ftRAW) {
            bool whole = false;
            // Cuts off both tags, so the walk has to account for every byte between them.
            const Bytes mpeg(file.begin() + static_cast<long>(head), file.end() - static_cast<long>(tail));
            const auto walked = test::WalkFrames(mpeg, &whole);
            EXPECT_TRUE(whole);
            ASSERT_FALSE(walked.empty());
            // The first frame starts at the first byte behind the ID3v2 tag, with no gap.
            EXPECT_EQ(walked[0].offset, 0u);
            EXPECT_TRUE(test::ReadVbrTag(mpeg, walked[0]));
            EXPECT_TRUE(test::Mp3LengthIs(out, frames, 0));
            if (c.id3v2) raw.push_back(out);  // mp3val asks for tags
        } else {
            // The tag follows the container, which stays whole.
            EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
            // The RIFF size must not count the tag: it is the file length less 8 and less the 128
            // bytes behind the container.
            EXPECT_EQ(test::Le32(file, 4), file.size() - 8 - tail);
            // Only the VBR stream in a WAV container has a header frame, so only there can the
            // decoded length be exact.
            if (c.vbr) {
                EXPECT_EQ(test::DecodeBytes(test::MpegData(out, ftWAV), true).Frames(), frames);
            }
        }
    }
    EXPECT_EQ(test::Mp3valProblems(raw), std::vector<std::string>{});

    // A decoded WAV file carries no tags, whatever it is given.
    test::EncodeChain<TMMDecodeSink> decode;
    decode.sink.SetTags(tags);
    ASSERT_TRUE(decode.Run(wav, dir.File("decoded.wav")));
    const Bytes decoded = test::ReadBytes(dir.File("decoded.wav"));
    // The RIFF size covers the file to its end, which leaves no room for a tag behind it.
    EXPECT_EQ(test::Le32(decoded, 4), decoded.size() - 8);
}

TEST_F(LameSinkTest, LibraryIsToldWhatItReceives) {
    // Mono sources are encoded as mono; the library always gets size 331 and MPEG-1.
    test::EncodeChain<TMMLameEnc> chain;
    BE_CONFIG s = Settings(BE_MP3_MODE_JSTEREO, false);
    // These values contradict the true structure size and the 48000 Hz source on purpose. The
    // checks below show that the sink replaces them in what it gives the library.
    s.dwStructSize = 332;
    s.dwMpegVersion = 2;
    s.dwSampleRate = 22050;
    chain.sink.ApplySettings(s);
    ASSERT_TRUE(chain.Run(Source(test::Sweep(1, 48000, 5000), 1, 48000), dir.File("out.mp3")));
    // StreamConfig is what the library was given, while Config keeps what was applied. The two
    // must stay apart, or one mono source would turn later stereo tracks into mono.
    const BE_CONFIG& given = chain.sink.StreamConfig();
    EXPECT_EQ(given.dwStructSize, 331u);
    EXPECT_EQ(given.dwMpegVersion, 1u);
    EXPECT_EQ(given.dwSampleRate, 48000u);
    EXPECT_EQ(given.dwReSampleRate, 48000u);
    EXPECT_EQ(given.nMode, BE_MP3_MODE_MONO);
    EXPECT_EQ(given.dwConfig, BE_CONFIG_LAME);
    EXPECT_EQ(chain.sink.Config().nMode, BE_MP3_MODE_JSTEREO);  // the settings stay as applied
}

TEST_F(LameSinkTest, MonoModeMixesEachStereoPairInPlace) {
    // A bare component that serves only to give the sink an input format, 16-bit stereo at 44100
    // Hz. It sends no data itself.
    TMMDSPComponent upstream;
    auto f = MakePCMFormat(16, 2, 44100);
    upstream.SetStreamFormat(f.get());
    TMMLameEnc sink;
    sink.SetInput(&upstream);
    sink.ApplySettings(Settings(BE_MP3_MODE_MONO, false));
    struct {
        TMMBufferHeader hdr;
        std::int16_t samples[6];
    } buf{};
    // Three stereo pairs: a negative odd sum, a positive odd sum and one near the lower limit of
    // 16 bits.
    const std::int16_t in[6] = {-3, 0, 100, 51, -32768, -32767};
    std::memcpy(buf.samples, in, sizeof in);
    buf.hdr.lpData = reinterpret_cast<char*>(buf.samples);
    buf.hdr.dwBytesRecorded = sizeof in;
    sink.DeliverBuffer(&buf.hdr);  // closed, and still mixed
    // The 12 bytes of three stereo pairs shrink to 6 for three mono samples, written over the
    // start of the same buffer.
    EXPECT_EQ(buf.hdr.dwBytesRecorded, 6u);
    EXPECT_EQ(buf.samples[0], -1);  // truncated toward zero
    // (100 + 51) / 2 is 75.5 and becomes 75. The first pair gives -1.5 and becomes -1, so both
    // round toward zero.
    EXPECT_EQ(buf.samples[1], 75);
    // The sum is -65535, which does not fit in 16 bits, so the mix must add in a wider type before
    // it halves the value.
    EXPECT_EQ(buf.samples[2], -32767);
}

TEST_F(LameSinkTest, UnsupportedInputIsRefusedAtOpen) {
    struct Case {
        unsigned bits, channels;
        std::uint32_t rate;
    };
    // Each case breaks one condition and keeps the others: the rate, the sample size or the
    // channel count. The FhG sink takes 22050 Hz, but this one does not.
    for (const Case& c : {Case{16, 2, 22050}, Case{8, 2, 44100}, Case{16, 3, 44100}}) {
        test::PcmShape shape{c.bits, c.channels, c.rate};
        test::WriteBytes(dir.File("in.wav"), test::PcmWav(shape, test::MakePcm(shape, 4000)));
        test::EncodeChain<TMMLameEnc> chain;
        try {
            chain.Run(dir.File("in.wav"), dir.File("out.mp3"));
            // ADD_FAILURE lets the test go on, so the state checks after the catch still run.
            ADD_FAILURE() << "accepted " << c.rate << " Hz " << c.bits << " bit " << c.channels << " ch";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unsupported Input Format");
        }
        EXPECT_FALSE(chain.trigger.Opened());
        EXPECT_FALSE(chain.sink.EncoderOpen());
        EXPECT_FALSE(FileExists(dir.File("out.mp3")));
    }
}

TEST_F(LameSinkTest, OutputThatCannotBeCreated) {
    test::EncodeChain<TMMLameEnc> chain;
    // One chain serves both types. SetFileType throws on an open sink, so the second round also
    // needs the first failed open to have closed everything.
    for (TMMFileType type : {ftRAW, ftWAV}) {
        chain.sink.SetFileType(type);
        try {
            chain.Run(Source(test::Sweep(2, 44100, 5000), 2, 44100), dir.File("no/such/folder/out.mp3"));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The file and the system's reason.
            EXPECT_EQ(e.Message(), "Unable to create file " + dir.File("no/such/folder/out.mp3") + ": No such file or directory");
        }
        EXPECT_FALSE(chain.sink.EncoderOpen());
    }
}

TEST_F(LameSinkTest, PropertiesCannotChangeWhileOpen) {
    test::EncodeChain<TMMLameEnc> chain;
    chain.source.Wave().SetFileName(Source(test::Sweep(2, 44100, 5000), 2, 44100));
    chain.sink.SetFileName(dir.File("out.mp3"));
    // Opens the chain without starting it, which is enough to lock the properties while no audio
    // flows.
    chain.trigger.Open();
    ASSERT_TRUE(chain.sink.EncoderOpen());
    // Setting the value a property already has is not a change, so it is allowed even while open.
    EXPECT_NO_THROW(chain.sink.SetFileName(dir.File("out.mp3")));
    EXPECT_NO_THROW(chain.sink.SetFileType(ftRAW));
    // The lambdas have different types, so both are wrapped in std::function to fit into one list.
    for (auto change : {std::function<void()>([&] { chain.sink.SetFileName(dir.File("other.mp3")); }),
                        std::function<void()>([&] { chain.sink.SetFileType(ftWAV); })}) {
        try {
            change();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Change to property while device was open");
        }
    }
    chain.trigger.Close();
    // The lock ends with the close, and the same change that was refused above now goes through.
    EXPECT_NO_THROW(chain.sink.SetFileType(ftWAV));
}

TEST_F(LameSinkTest, ClosingWithoutAStopStillFlushes) {
    const Pcm pcm = test::Sweep(2, 44100, 20000);
    test::EncodeChain<TMMLameEnc> chain;
    // With no handler the chain stays open after the source has ended, so the stop and the close
    // can be looked at one after the other.
    chain.trigger.OnStop = nullptr;  // nobody closes on the stop
    chain.source.Wave().SetFileName(Source(pcm, 2, 44100));
    chain.sink.SetFileName(dir.File("out.mp3"));
    TMMDSPComponent& sink = chain.sink;
    chain.trigger.Start();
    // Runs the message loop until the trigger has stopped, for at most 60 seconds.
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !chain.trigger.Started(); }, std::chrono::seconds(60)));
    // The stop flushed; a close alone must do the same for a sink never stopped.
    chain.trigger.Close();
    const Decoded whole = test::DecodeFile(dir.File("out.mp3"), false);

    // This sink is driven by hand and is never given a stop, so ChainClose is its only chance to
    // write out what it still holds.
    TMMLameEnc direct;
    TMMDSPComponent upstream;
    auto f = MakePCMFormat(16, 2, 44100);
    upstream.SetStreamFormat(f.get());
    direct.SetInput(&upstream);
    direct.SetFileName(dir.File("direct.mp3"));
    // Input, file name, open and start come in this order before any data. The settings are left
    // at their defaults, as in the chain above, so the two files can be compared.
    direct.ChainOpen();
    direct.ChainStart();
    Bytes data = test::ToBytes(pcm);
    struct Hdr {
        TMMBufferHeader hdr;
    } h{};
    // The whole source goes in as one buffer: 20000 stereo frames of 4 bytes are 80000 bytes.
    h.hdr.lpData = reinterpret_cast<char*>(data.data());
    h.hdr.dwBytesRecorded = static_cast<std::uint32_t>(data.size());
    direct.DeliverBuffer(&h.hdr);
    direct.ChainClose();
    // 20000 frames are 17 MP3 frames of 1152 and 416 samples more. If the close dropped that rest,
    // the file could come out shorter than the one from the stopped chain.
    EXPECT_EQ(test::DecodeFile(dir.File("direct.mp3"), false).Frames(), whole.Frames());
    (void)sink;
}

TEST_F(LameSinkTest, FullDiskClosesTheSinkQuietlyAndKeepsTheOlderFile) {
    // A small file system of our own, in a mount namespace of this test process.
    const std::string mnt = dir.File("small");
    std::filesystem::create_directories(mnt);
    // Steps that need root. Making the tree private after leaving the host's namespace keeps the
    // tmpfs from appearing outside this process. The new namespace stays in force for tests that
    // run later in the same process.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";

    const Pcm pcm = test::Noise(2, 44100 * 10, 20000);  // ~160 KB of MP3 at 128 kbit/s
    test::EncodeChain<TMMLameEnc> chain;
    chain.sink.ApplySettings(Settings(BE_MP3_MODE_STEREO, false));
    // Stands in for an earlier result at the target path. It must survive, so the sink may not cut
    // the target short before the new stream is complete.
    test::WriteFile(mnt + "/out.mp3", "older");
    ASSERT_TRUE(chain.Run(Source(pcm, 2, 44100), mnt + "/out.mp3"));
    EXPECT_TRUE(chain.shown.empty());
    // WriteFailed is the only sign of the full disk: Run still returns true, and nothing is shown
    // to the user.
    EXPECT_TRUE(chain.sink.WriteFailed());
    EXPECT_FALSE(chain.sink.EncoderOpen());
    // Half a file is no MP3: the older one stays, and nothing else is left.
    EXPECT_EQ(test::ReadFile(mnt + "/out.mp3"), "older");
    // Both iterators are temporaries and are gone after this statement, so no open folder handle
    // keeps the file system busy when it is unmounted next.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mnt), std::filesystem::directory_iterator()), 1);
    ::umount(mnt.c_str());
}

}  // namespace
}  // namespace vac
