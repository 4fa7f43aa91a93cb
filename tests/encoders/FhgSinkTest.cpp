// The FhG sink with the real vlfhgenc.dll: what it writes decodes to the
// source, and every failure says what went wrong. Each test starts with the
// library unloaded.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>

#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "EncodeChain.h"
#include "FreshEncoders.h"
#include "encoders/FhgBinding.h"
#include "encoders/MMVant.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

using test::Bytes;
using test::Decoded;
using test::Pcm;

// Initialised at namespace scope, outside any fixture, so the tests share one path that does not
// depend on the folders a fixture sets up.
const std::string kRealLibrary = SystemFolder() + "/vlfhgenc.dll";

// Writes the path as the value FhgEncoder under MakerKey, after InitRegistryPaths.
// MissingLibraryIsReportedAndFoundOnceNamed calls InitRegistryPaths alone and finds no library, so
// this value is what leads the binding to the file.
void NameLibrary(const std::string& path) {
    InitRegistryPaths();
    WriteRegValue(HKEY_LOCAL_MACHINE, MakerKey, "FhgEncoder", path);
}

// The output rate travels in dwSampleRate. dwReSampleRate stays 44100 even for 48000 Hz sources,
// and the tests still expect frames at outRate.
BE_CONFIG Settings(std::uint32_t outRate, std::int32_t mode, std::uint32_t kbps, bool vbr) {
    BE_CONFIG c = BeConfigZero();
    c.dwConfig = BE_CONFIG_LAME;
    c.dwSampleRate = outRate;
    c.dwReSampleRate = 44100;
    c.nMode = mode;
    c.dwBitrate = kbps;
    c.nPreset = BE_PRESET_HIGH_QUALITY;
    c.bEnableVBR = BeBool(vbr);
    c.nVBRQuality = 8;  // VBR setting 20: the encoder's second-best VBR quality
    // Joint stereo needs the mid/side byte as well as the mode. The other modes leave it at the
    // zero that BeConfigZero gave it.
    if (mode == BE_MP3_MODE_JSTEREO) c.btReserved[BE_RESERVED_MIDSIDE] = BE_RESERVED_YES;
    return c;
}

// Collects message texts while it lives and then puts the previous hook back. The lambda holds
// this, so a Hook must stay where it was built, and nested hooks must end in reverse order.
struct Hook {
    std::vector<std::string> shown;
    MessageHookFn old;
    Hook() {
        old = SetMessageHook([this](MessageKind, const std::string& t) { shown.push_back(t); });
    }
    ~Hook() { SetMessageHook(old); }
};

// Adds a temporary folder and two helpers to the fresh-process state of the base class. C++
// destroys dir before the base's members, so the files go while the redirected settings folders
// still exist.
class FhgSinkTest : public test::FreshEncoders {
protected:
    // Wraps 16-bit samples in a WAV file. The name is fixed, so a second call in the same test
    // replaces the first source, and a test may reopen in.wav later without calling this again.
    std::string Source(const Pcm& pcm, unsigned channels, std::uint32_t rate) {
        const std::string path = dir.File("in.wav");
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, test::ToBytes(pcm)));
        return path;
    }
    // Runs a chain that must fail at open and returns the error's text.
    template <typename Chain>
    std::string OpenError(Chain& chain, const std::string& wav, const std::string& target) {
        // Only the program's own Exception is caught. Another exception type leaves the helper and
        // fails the test by itself.
        try {
            chain.Run(wav, target);
        } catch (const Exception& e) {
            // An open that throws must undo what it had begun: neither the encoder nor the trigger
            // in front of it may stay open.
            EXPECT_FALSE(chain.sink.EncoderOpen());
            EXPECT_FALSE(chain.trigger.Opened());
            return e.Message();
        }
        // Reached when Run returns, whatever its result. The text matches no expected message, so
        // the caller's comparison fails with a readable value.
        return "no error";
    }
    test::TempDir dir;
};

// Every output rate the encoder options offer for each input rate.
TEST_F(FhgSinkTest, EveryOfferedFormatDecodesToTheSource) {
    NameLibrary(kRealLibrary);
    struct Route {
        std::uint32_t in, out, kbps;  // a bit rate of the output rate's MPEG version
    };
    // No route raises the rate. The 13 routes times the 4 shapes below make 52 encodes.
    const Route routes[] = {{48000, 48000, 192}, {48000, 32000, 128}, {48000, 24000, 96}, {48000, 16000, 64},
                            {44100, 44100, 160}, {44100, 22050, 96},  {32000, 32000, 128}, {32000, 24000, 96},
                            {32000, 16000, 64},  {24000, 24000, 96},  {24000, 16000, 64},  {22050, 22050, 96},
                            {16000, 16000, 64}};
    struct Shape {
        const char* name;
        unsigned sourceChannels;
        std::int32_t mode;
        bool vbr;
    };
    // The last shape asks for stereo from a one-channel source, and the checks below expect mono
    // frames for it: the source decides, not the mode.
    const Shape shapes[] = {{"joint stereo, CBR", 2, BE_MP3_MODE_JSTEREO, false},
                            {"stereo, VBR", 2, BE_MP3_MODE_STEREO, true},
                            {"stereo source to mono, CBR", 2, BE_MP3_MODE_MONO, false},
                            {"mono source, VBR", 1, BE_MP3_MODE_STEREO, true}};
    for (const Route& r : routes)
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << r.in << " Hz to " << r.out << " Hz, " << s.name);
            // A quarter of a second plus an odd rest, so the input does not end on an MP3 frame
            // boundary. At 44100 Hz that is 11025 + 333 = 11358 frames, or nine frames of 1152 and
            // 990 left over.
            const std::size_t n = r.in / 4 + 333;
            const int inCh = static_cast<int>(s.sourceChannels);
            test::EncodeChain<TMMVantEnc> chain;
            chain.sink.ApplySettings(Settings(r.out, s.mode, r.kbps, s.vbr));
            ASSERT_TRUE(chain.Run(Source(test::Sweep(inCh, static_cast<int>(r.in), n), s.sourceChannels, r.in),
                                  dir.File("out.mp3")));
            // The streamed part is evaluated only when the assertion fails, so shown[0] is not
            // read from an empty list.
            ASSERT_TRUE(chain.shown.empty()) << chain.shown[0];

            const Bytes mp3 = test::ReadBytes(dir.File("out.mp3"));
            bool complete = false;
            const auto frames = test::WalkFrames(mp3, &complete);
            // No tags were set, so the file should be MPEG frames from its first byte to its last.
            ASSERT_TRUE(complete);
            ASSERT_FALSE(frames.empty());
            // Either cause is enough for one output channel: a mono source or the mono mode.
            const bool monoOut = s.sourceChannels == 1 || s.mode == BE_MP3_MODE_MONO;
            for (const auto& f : frames) {
                ASSERT_EQ(f.rate, static_cast<int>(r.out));
                // These are the mode bits of an MPEG frame header: 3 is single channel, 1 joint
                // stereo and 0 plain stereo.
                ASSERT_EQ(f.mode, monoOut ? 3 : s.mode == BE_MP3_MODE_JSTEREO ? 1 : 0);
                // A VBR encoder picks the bit rate frame by frame, so only CBR frames are held to
                // the requested one.
                if (!s.vbr) {
                    ASSERT_EQ(f.bitrateKbps, static_cast<int>(r.kbps));
                }
            }

            // The same sweep at the output rate, mixed as the library mixes.
            const std::size_t outN = n * r.out / r.in;
            const Pcm sweep = test::Sweep(inCh, static_cast<int>(r.out), outN);
            const Pcm expected = inCh == 2 && monoOut ? test::MixToMono(sweep) : sweep;
            // With false the decoder's output keeps the encoder delay, which is why the lag below
            // is 1105 and not 0.
            const Decoded d = test::DecodeBytes(mp3, false);
            EXPECT_EQ(d.rate, static_cast<long>(r.out));
            ASSERT_EQ(d.channels, monoOut ? 1 : 2);
            const auto spf = static_cast<std::size_t>(frames[0].SamplesPerFrame());
            for (int ch = 0; ch < d.channels; ++ch) {
                const auto a = test::Align(expected, d.channels, d, ch, 2500);
                // MP3 is lossy, so the samples are compared by correlation and not for equality.
                EXPECT_GT(a.correlation, 0.95) << "channel " << ch;
                // Without a rate conversion the delay is a fixed number. With one, the lag is not
                // pinned and only feeds the length check below.
                if (r.in == r.out) {
                    EXPECT_EQ(a.lag, 1105) << "channel " << ch;
                }
                // The place where the source's last frame lands after the delay. At 44100 Hz in
                // and out that is 11358 + 1105 = 12463.
                const std::size_t end = outN + static_cast<std::size_t>(a.lag);
                EXPECT_GE(d.Frames(), end) << "channel " << ch;
                // Less than one MP3 frame plus 64 samples may follow the end. In the same example
                // the decoded length must stay below 12463 + 1152 + 64 = 13679, so a surplus
                // silent frame would usually show up here.
                EXPECT_LT(d.Frames(), end + spf + 64) << "channel " << ch;
            }
        }
}

// The header frame goes over the frame the encoder kept behind the ID3v2
// tag, so the length stays exact; the ID3v1 tag follows the last frame.
TEST_F(FhgSinkTest, TheHeaderFrameGoesBehindTheTags) {
    NameLibrary(kRealLibrary);
    TTrackTags tags;
    tags.Title = "t";
    tags.Genre = "Rock";
    // Built from the same tags the sink gets. Its size tells where the MPEG data has to begin.
    const std::vector<std::uint8_t> id3v2 = TrackId3v2Bytes(tags);
    for (const bool vbr : {false, true}) {
        SCOPED_TRACE(vbr ? "VBR" : "CBR");
        test::EncodeChain<TMMVantEnc> chain;
        chain.sink.ApplySettings(Settings(44100, BE_MP3_MODE_JSTEREO, 128, vbr));
        chain.sink.SetTags(tags);
        const std::size_t n = 30000;
        const std::string out = dir.File(vbr ? "vbr.mp3" : "cbr.mp3");
        ASSERT_TRUE(chain.Run(Source(test::Sweep(2, 44100, n), 2, 44100), out));
        ASSERT_TRUE(chain.shown.empty()) << chain.shown[0];
        const Bytes file = test::ReadBytes(out);
        ASSERT_EQ(test::Id3v2Size(file), id3v2.size());
        // An ID3v1 tag is the last 128 bytes of a file and starts with the letters TAG.
        EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
        // The walk starts right behind the ID3v2 tag, so walked[0] is the frame that must hold the
        // header.
        const auto walked = test::WalkFrames(file, nullptr, id3v2.size());
        ASSERT_FALSE(walked.empty());
        // Holds for CBR as well as VBR: a raw stream gets its header frame in both.
        EXPECT_TRUE(test::ReadVbrTag(file, walked[0]));
        EXPECT_TRUE(test::Mp3LengthIs(out, n, 0));
        EXPECT_EQ(test::Mp3valProblems({out}), std::vector<std::string>{});
    }
}

TEST_F(FhgSinkTest, WavContainerNamesTheMp3Stream) {
    NameLibrary(kRealLibrary);
    test::EncodeChain<TMMVantEnc> chain;
    // Source and output differ in both rate and channels, so a format block filled from the input
    // would fail the checks below.
    chain.sink.ApplySettings(Settings(24000, BE_MP3_MODE_MONO, 64, false));
    chain.sink.SetFileType(ftWAV);
    const std::size_t n = 12000;
    ASSERT_TRUE(chain.Run(Source(test::Sweep(2, 48000, n), 2, 48000), dir.File("out.wav")));
    ASSERT_TRUE(chain.shown.empty()) << chain.shown[0];

    const auto chunks = test::TopChunks(test::ReadBytes(dir.File("out.wav")));
    ASSERT_GE(chunks.size(), 2u);
    ASSERT_EQ(chunks[0].id, "fmt ");
    const Bytes& fmt = chunks[0].body;
    // 18 bytes of WAVEFORMATEX plus the 12 extra bytes of the MP3 wave format.
    ASSERT_EQ(fmt.size(), 30u);
    EXPECT_EQ(test::Le16(fmt, 0), 0x55);
    EXPECT_EQ(test::Le16(fmt, 2), 1);       // the MP3's channels, not the source's
    EXPECT_EQ(test::Le32(fmt, 4), 24000u);  // the output rate, not the input rate
    EXPECT_EQ(test::Le32(fmt, 8), 8000u);   // 64 kbit/s
    // The factor is 72 because an MPEG-2 Layer III frame holds 576 samples, and 576 / 8 = 72.
    // MPEG-1 frames, with 1152 samples, use 144.
    EXPECT_EQ(test::Le16(fmt, 24), 192);    // nBlockSize: 72 * 64000 / 24000
    // The container counts the samples itself: its MPEG data starts with audio, no Info frame.
    const Bytes data = test::MpegData(dir.File("out.wav"), ftWAV);
    ASSERT_FALSE(test::WalkFrames(data).empty());
    EXPECT_FALSE(test::ReadVbrTag(data, test::WalkFrames(data)[0]));
    const Decoded d = test::DecodeBytes(data, false);
    EXPECT_EQ(d.rate, 24000);
    EXPECT_EQ(d.channels, 1);
    // Halving the rate turns 12000 source frames into 6000. This is only a lower bound, since
    // delay and padding add to it.
    EXPECT_GE(d.Frames(), n / 2);
}

TEST_F(FhgSinkTest, MissingLibraryIsReportedAndFoundOnceNamed) {
    InitRegistryPaths();  // nothing names the library
    const std::string wav = Source(test::Sweep(2, 44100, 10000), 2, 44100);
    test::EncodeChain<TMMVantEnc> chain;
    EXPECT_EQ(chain.sink.LibraryHandle(), nullptr);
    EXPECT_EQ(OpenError(chain, wav, dir.File("out.mp3")), "Unable to init Vantle MP3 Plug In.");
    // The exception carries the general text, while the message hook gets the library's name and
    // the hint. Exactly one message may appear.
    EXPECT_EQ(chain.shown, std::vector<std::string>{"The FhG encoder library vlfhgenc.dll could not be loaded. " +
                                                    EncoderLibrariesHint()});
    EXPECT_NE(EncoderLibrariesHint().find(TVLConstants::GetWindowsFolder()), std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("out.mp3")));

    // Named now: the next open loads it.
    NameLibrary(kRealLibrary);
    // The list still holds the message of the failed open, which would spoil the check after the
    // next run.
    chain.shown.clear();
    // The same chain and sink are used again, so a failed open must leave them fit for another one
    // and must not make the missing library final.
    ASSERT_TRUE(chain.Run(wav, dir.File("out.mp3")));
    EXPECT_TRUE(chain.shown.empty());
    EXPECT_NE(chain.sink.LibraryHandle(), nullptr);
    EXPECT_EQ(test::DecodeFile(dir.File("out.mp3"), false).channels, 2);
}

TEST_F(FhgSinkTest, LibraryWithoutAnEntryPointIsNotLoaded) {
    NameLibrary(VAC_INCOMPLETE_FHG);
    const std::string failed = std::string("The FhG encoder library ") + VAC_INCOMPLETE_FHG +
                               " lacks functions the program needs, so it cannot be used. " + EncoderLibrariesHint();
    const std::string wav = Source(test::Sweep(2, 44100, 5000), 2, 44100);
    // Must exist before the chain, because the first message comes while the sink is being created
    // and is expected here, not in chain.shown.
    Hook hook;
    test::EncodeChain<TMMVantEnc> chain;  // asks the binding at creation
    EXPECT_EQ(hook.shown, std::vector<std::string>{failed});
    EXPECT_EQ(chain.sink.LibraryHandle(), nullptr);
    // Gives the sink a second name that cannot be loaded either. The messages expected below name
    // both libraries, the registered one first.
    chain.sink.DLLFile = "vlfhgenct.dll";
    EXPECT_EQ(OpenError(chain, wav, dir.File("out.mp3")), "Unable to init Vantle MP3 Plug In.");
    EXPECT_EQ(chain.shown, (std::vector<std::string>{
                               failed, "The FhG encoder library vlfhgenct.dll could not be loaded. " + EncoderLibrariesHint()}));
    // A library that lacks a function must not stay behind as the loaded one.
    EXPECT_EQ(FhgLibrary(), nullptr);
}

TEST_F(FhgSinkTest, InputThatIsNotSixteenBitPcmIsRefused) {
    NameLibrary(kRealLibrary);
    struct Case {
        const char* what;
        Bytes wav;
    };
    // Format tag 6 is A-law, so this file is refused although its header is well formed.
    const Bytes alaw = test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(6, 1, 8000, 8000, 1, 8)),
                                                test::Chunk("data", Bytes(8000, 0xd5))}));
    // The last two cases are PCM at 44100 Hz and differ from accepted input in one property each:
    // the sample size or the channel count.
    const Case cases[] = {
        {"A-law", alaw},
        {"8 bit", test::PcmWav({8, 2, 44100}, test::MakePcm({8, 2, 44100}, 4000))},
        {"3 channels", test::PcmWav({16, 3, 44100}, test::MakePcm({16, 3, 44100}, 4000))},
    };
    for (const Case& c : cases) {
        test::WriteBytes(dir.File("in.wav"), c.wav);
        test::EncodeChain<TMMVantEnc> chain;
        EXPECT_EQ(OpenError(chain, dir.File("in.wav"), dir.File("out.mp3")), "Unsupported Input Format") << c.what;
        EXPECT_FALSE(FileExists(dir.File("out.mp3"))) << c.what;
    }
    // Any rate the library takes is fine, mono too.
    test::EncodeChain<TMMVantEnc> chain;
    // Stereo is requested for a mono source, and the result must still have one channel, as in the
    // format test above.
    chain.sink.ApplySettings(Settings(22050, BE_MP3_MODE_STEREO, 64, false));
    ASSERT_TRUE(chain.Run(Source(test::Sweep(1, 22050, 8000), 1, 22050), dir.File("out.mp3")));
    EXPECT_TRUE(chain.shown.empty());
    const Decoded d = test::DecodeFile(dir.File("out.mp3"), false);
    EXPECT_EQ(d.rate, 22050);
    EXPECT_EQ(d.channels, 1);
}

TEST_F(FhgSinkTest, OutputThatCannotBeCreated) {
    NameLibrary(kRealLibrary);
    const std::string wav = Source(test::Sweep(2, 44100, 5000), 2, 44100);
    // The raw and the WAV output have to report the same path and reason.
    for (TMMFileType type : {ftRAW, ftWAV}) {
        test::EncodeChain<TMMVantEnc> chain;
        chain.sink.SetFileType(type);
        EXPECT_EQ(OpenError(chain, wav, dir.File("no/such/folder/out.mp3")),
                  "Unable to create file " + dir.File("no/such/folder/out.mp3") + ": No such file or directory");
        // VantleEncoder() is reached without going through the chain, so a stream left open there
        // could outlast this chain and disturb the next one.
        EXPECT_FALSE(VantleEncoder().StreamOpen());
    }
}

TEST_F(FhgSinkTest, EncoderErrorIsShownAndTheChainCloses) {
    // 320 kbit/s has no MPEG-2 frame at 22050 Hz: the library refuses to start.
    NameLibrary(kRealLibrary);
    test::EncodeChain<TMMVantEnc> chain;
    chain.sink.ApplySettings(Settings(22050, BE_MP3_MODE_STEREO, 320, false));
    // Run returns true here: the refusal comes as a shown message and a closed chain, not as an
    // exception from the open.
    ASSERT_TRUE(chain.Run(Source(test::Sweep(2, 44100, 20000), 2, 44100), dir.File("out.mp3")));
    // The text is compared letter for letter, so a change of wording in the sink has to be made
    // here too.
    EXPECT_EQ(chain.shown, std::vector<std::string>{"Unknoen exception in Vantle MP3 Engine."});
    EXPECT_FALSE(chain.sink.EncoderOpen());
    EXPECT_TRUE(chain.sink.EncoderFailed());
    EXPECT_FALSE(VantleEncoder().StreamOpen());
    EXPECT_FALSE(FileExists(dir.File("out.mp3")));  // no broken file that looks converted

    // The next track encodes as usual.
    chain.sink.ApplySettings(Settings(22050, BE_MP3_MODE_STEREO, 128, false));
    chain.shown.clear();
    // Reads the in.wav that Source wrote for the failed run.
    ASSERT_TRUE(chain.Run(dir.File("in.wav"), dir.File("out.mp3")));
    EXPECT_TRUE(chain.shown.empty());
    // The failure flag belongs to one run: a new successful one must clear it.
    EXPECT_FALSE(chain.sink.EncoderFailed());
    EXPECT_EQ(test::DecodeFile(dir.File("out.mp3"), false).rate, 22050);
}

TEST_F(FhgSinkTest, FullDiskClosesTheSinkQuietlyAndKeepsTheOlderFile) {
    const std::string mnt = dir.File("small");
    std::filesystem::create_directories(mnt);
    // The order matters. The process first gets its own mount namespace, then the whole tree is
    // made private so that mounts do not spread back to the host, and only then is the tmpfs
    // mounted. The first step that fails skips the test.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";

    NameLibrary(kRealLibrary);
    // Ten seconds at 128 kbit/s are 160000 bytes, while the disk holds 96 * 1024 = 98304, so the
    // space runs out in the middle of the stream.
    const Pcm pcm = test::Noise(2, 44100 * 10, 20000);  // ~160 KB of MP3 at 128 kbit/s
    test::EncodeChain<TMMVantEnc> chain;
    chain.sink.ApplySettings(Settings(44100, BE_MP3_MODE_STEREO, 128, false));
    test::WriteFile(mnt + "/out.mp3", "older");
    // A full disk does not make Run fail. It shows only in WriteFailed, and no message appears.
    ASSERT_TRUE(chain.Run(Source(pcm, 2, 44100), mnt + "/out.mp3"));
    EXPECT_TRUE(chain.shown.empty());
    EXPECT_TRUE(chain.sink.WriteFailed());
    EXPECT_FALSE(chain.sink.EncoderOpen());
    EXPECT_FALSE(VantleEncoder().StreamOpen());
    // Half a file is no MP3: the older one stays, and nothing else is left.
    EXPECT_EQ(test::ReadFile(mnt + "/out.mp3"), "older");
    // Counts the folder's entries: out.mp3 alone, so a partly written file under another name
    // would be noticed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mnt), std::filesystem::directory_iterator()), 1);
    ::umount(mnt.c_str());
}

using FhgSinkPropertiesTest = test::FreshEncoders;

TEST_F(FhgSinkPropertiesTest, SettingsAliasesAndDesign) {
    TMMVantEnc e;
    EXPECT_EQ(e.Bitrate, 128u);
    EXPECT_EQ(e.FileType(), ftRAW);
    EXPECT_TRUE(e.FileName().empty());

    // Most values differ from what a zeroed configuration would give, so a field that
    // ApplySettings skips shows up below.
    BE_CONFIG c = BeConfigZero();
    c.dwSampleRate = 22050;
    c.dwReSampleRate = 48000;
    c.dwBitrate = 96;
    c.nMode = BE_MP3_MODE_MONO;
    c.nPreset = BE_PRESET_FAST;
    // Arrives in the sink as PaddingMode, not under a name that matches.
    c.dwPsyModel = 2;
    c.bCopyright = 1;  // any non-zero value is TRUE
    c.bOriginal = BE_TRUE;
    c.bEnableVBR = BE_TRUE;
    c.nVBRQuality = 10;
    // Reserved bytes count as switches: 255 and 7 both mean on. The mid/side byte stays zero, and
    // AllowMidside must therefore be false.
    c.btReserved[BE_RESERVED_INTENSITY] = 255;
    c.btReserved[BE_RESERVED_DOWNMIX] = 7;
    e.ApplySettings(c);
    EXPECT_EQ(e.SampleRate, 22050u);
    EXPECT_EQ(e.ReSampleRate, 48000u);
    EXPECT_EQ(e.Bitrate, 96u);
    EXPECT_EQ(e.ChannelMode, 3u);
    EXPECT_EQ(e.LameMode, 1u);
    EXPECT_EQ(e.PaddingMode, 2u);
    EXPECT_TRUE(e.Copyright);
    EXPECT_FALSE(e.Privat);
    EXPECT_FALSE(e.CRC);
    EXPECT_TRUE(e.Original);
    EXPECT_TRUE(e.LameEnableVBR);
    EXPECT_EQ(e.LameVBRQuality, 10u);  // not clamped on this way in
    EXPECT_TRUE(e.AllowIntensity);
    EXPECT_FALSE(e.AllowMidside);
    EXPECT_TRUE(e.AllowDownmix);

    EXPECT_EQ(e.VBRQuality(), 10);
    // The setter limits the value to 0 through 9, so 12 becomes 9 and -3 becomes 0, although
    // ApplySettings let 10 through.
    e.SetVBRQuality(12);
    EXPECT_EQ(e.LameVBRQuality, 9u);
    e.SetVBRQuality(-3);
    EXPECT_EQ(e.VBRQuality(), 0);
    e.SetMode(2);
    EXPECT_EQ(e.LameMode, 2u);
    EXPECT_EQ(e.Mode(), 2u);
    e.SetEnableVBR(false);
    EXPECT_FALSE(e.LameEnableVBR);

    // Applied to a sink that still holds the values from above, so the design has to overwrite
    // them, for example LameMode from 2 to 0 and Original from true to false.
    SetMainWindowDesign(e);
    EXPECT_EQ(e.Bitrate, 320u);
    EXPECT_EQ(e.SampleRate, 44100u);
    EXPECT_EQ(e.ReSampleRate, 44100u);
    EXPECT_EQ(e.DLLFile, "vlfhgenc.dll");
    EXPECT_EQ(e.ChannelMode, 0u);
    EXPECT_EQ(e.PaddingMode, 0u);
    EXPECT_EQ(e.LameMode, 0u);
    EXPECT_FALSE(e.Copyright || e.Original || e.AllowIntensity || e.AllowDownmix || e.LameEnableVBR);
}

}  // namespace
}  // namespace vac
