/*
 * Checks the MPEG audio reader at two levels: single 32-bit frame headers given straight to
 * DecodeMPEGHeader, and whole files given to TMPEGAudio. SetFileName already reads the file, so
 * most tests query the object right after it and call ReadData only for its return code. The input
 * is either a fixture made by another encoder or a stream built from Frames, where headers stand
 * at exact distances. Expected offsets, lengths and durations follow from those distances, so a
 * changed header constant, frame length or prefix changes the expected numbers too. Some tests
 * load several files into one object, which also shows that nothing of the previous file stays
 * behind.
 */
#include "tags/MPEGAudio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <random>
#include <filesystem>
#include <ctime>

#include "platform/MainQueue.h"
#include "tags/TagsTestUtil.h"
#include "tags/fuzz/ReplayMpeg.h"

namespace vac {
namespace {

using test::Fixture;
using test::Frames;
using test::HeaderBytes;
using test::kHeader128;

TEST(MPEGHeaderTest, DecodesEveryVersionAndLayer) {
    struct Case {
        std::uint32_t h;
        int version, layer, sampleRate, bitRate, frameLength;
        bool padding;
    };
    const Case cases[] = {
        {0xFFFB9000, 1, 3, 44100, 128, 417, false},  // MPEG-1 III
        {0xFFFB9200, 1, 3, 44100, 128, 418, true},
        {0xFFFBE400, 1, 3, 48000, 320, 960, false},
        {0xFFFB1800, 1, 3, 32000, 32, 144, false},
        {0xFFFDA000, 1, 2, 44100, 192, 626, false},  // MPEG-1 II
        {0xFFFDE000, 1, 2, 44100, 384, 1253, false},
        {0xFFFF9000, 1, 1, 44100, 288, 312, false},  // MPEG-1 I
        {0xFFFFE200, 1, 1, 44100, 448, 488, true},
        {0xFFF38000, 2, 3, 22050, 64, 208, false},  // MPEG-2 III
        {0xFFF3E400, 2, 3, 24000, 160, 480, false},
        {0xFFF5E400, 2, 2, 24000, 160, 960, false},  // MPEG-2 II
        {0xFFF7E400, 2, 1, 24000, 256, 512, false},  // MPEG-2 I
        {0xFFF79800, 2, 1, 16000, 144, 432, false},
        {0xFFE32800, 3, 3, 8000, 16, 144, false},  // MPEG 2.5 III
        {0xFFE31000, 3, 3, 11025, 8, 52, false},
        {0xFFE3E400, 3, 3, 12000, 160, 960, false},
    };
    for (const Case& c : cases) {
        TMPEGHeader hd;
        EXPECT_TRUE(DecodeMPEGHeader(c.h, hd)) << std::hex << c.h;
        EXPECT_EQ(hd.Version, c.version) << std::hex << c.h;
        EXPECT_EQ(hd.Layer, c.layer) << std::hex << c.h;
        EXPECT_EQ(hd.SampleRate, c.sampleRate) << std::hex << c.h;
        EXPECT_EQ(hd.BitRate, c.bitRate) << std::hex << c.h;
        EXPECT_EQ(hd.FrameLength, static_cast<std::uint32_t>(c.frameLength)) << std::hex << c.h;
        EXPECT_EQ(hd.Padding, c.padding) << std::hex << c.h;
    }
}

TEST(MPEGHeaderTest, FlagsAndUnusableValues) {
    TMPEGHeader hd;
    ASSERT_TRUE(DecodeMPEGHeader(0xFFFA90CC, hd));  // CRC, mono, copyright, original
    EXPECT_TRUE(hd.ErrorProtection);
    EXPECT_TRUE(hd.Copyright);
    EXPECT_TRUE(hd.Original);
    EXPECT_EQ(hd.Mode, 3);
    ASSERT_TRUE(DecodeMPEGHeader(0xFFFB9040, hd));
    EXPECT_FALSE(hd.ErrorProtection);
    EXPECT_FALSE(hd.Copyright);
    EXPECT_EQ(hd.Mode, 1);

    // The same hd was filled by a successful decode just before, so the version of 0 shows that a
    // refused word also clears the old values.
    EXPECT_FALSE(DecodeMPEGHeader(0xFFC39000, hd));  // sync bits incomplete
    EXPECT_EQ(hd.Version, 0);

    // True only tells that the sync bits are present. A caller must still look for zero fields
    // before using the header, because reserved or unusable indexes are reported as 0 and not as a
    // failure.
    ASSERT_TRUE(DecodeMPEGHeader(0xFFEB9000, hd));  // reserved version: nothing else decoded
    EXPECT_EQ(hd.Version, 0);
    EXPECT_EQ(hd.Layer, 0);
    EXPECT_EQ(hd.SampleRate, 0);

    ASSERT_TRUE(DecodeMPEGHeader(0xFFF99000, hd));  // reserved layer
    EXPECT_EQ(hd.Layer, 0);
    EXPECT_EQ(hd.BitRate, 0);

    ASSERT_TRUE(DecodeMPEGHeader(0xFFFB0000, hd));  // free format
    EXPECT_EQ(hd.BitRate, 0);
    ASSERT_TRUE(DecodeMPEGHeader(0xFFFBF000, hd));  // bad bit-rate index
    EXPECT_EQ(hd.BitRate, 0);
    ASSERT_TRUE(DecodeMPEGHeader(0xFFFB9C00, hd));  // reserved sample rate
    EXPECT_EQ(hd.SampleRate, 0);
    EXPECT_EQ(hd.FrameLength, 0u);
}

// Files made by other encoders; the commands are in fixtures/README.md.
TEST(MPEGAudioTest, ReadsHeadersOfThirdPartyFiles) {
    struct Case {
        const char* file;
        int version, layer, sampleRate, bitRate, mode;
        bool crc, copyright, original, padding;
        unsigned frameLength;
        // Offset in bytes of the first audio frame; 92 for the file that starts with an ID3v2 tag.
        long long firstHeader;
        const char *versionText, *layerText, *modeText;
    };
    // The division in the VBR row is an integer one: 3646 / 13 gives 280, an average over the file
    // and not the length of a real frame.
    const Case cases[] = {
        {"m1l3_cbr128.mp3", 1, 3, 44100, 128, 1, false, false, true, false, 417, 0, "1.0", "III", "Joint-Stereo"},
        {"m1l3_crc_copyright.mp3", 1, 3, 44100, 128, 1, true, true, false, true, 418, 0, "1.0", "III", "Joint-Stereo"},
        {"m2l3_64k.mp3", 2, 3, 22050, 64, 1, false, false, true, false, 208, 0, "2.0", "III", "Joint-Stereo"},
        {"m25l3_8k.mp3", 3, 3, 8000, 16, 3, false, false, true, false, 144, 0, "2.5", "III", "Single-Channel"},
        {"m1l2.mp2", 1, 2, 44100, 192, 0, false, false, true, true, 627, 0, "1.0", "II", "Stereo"},
        {"id3v2_front.mp3", 1, 3, 44100, 128, 0, false, false, true, true, 418, 92, "1.0", "III", "Stereo"},
        // VBR: bit rate -1, frame length = file size div the frame count of the "Xing" header.
        {"vbr_xing.mp3", 1, 3, 44100, -1, 1, false, false, true, false, 3646 / 13, 0, "1.0", "III", "Joint-Stereo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMPEGAudio a;
        a.SetFileName(Fixture(c.file));
        EXPECT_EQ(a.ReadData(), 0);
        EXPECT_TRUE(a.IsValid());
        EXPECT_EQ(a.Version(), c.version);
        EXPECT_EQ(a.Layer(), c.layer);
        EXPECT_EQ(a.SampleRate(), c.sampleRate);
        EXPECT_EQ(a.BitRate(), c.bitRate);
        EXPECT_EQ(a.Mode(), c.mode);
        EXPECT_EQ(a.ErrorProtection(), c.crc);
        EXPECT_EQ(a.Copyright(), c.copyright);
        EXPECT_EQ(a.Original(), c.original);
        EXPECT_EQ(a.Padding(), c.padding);
        EXPECT_EQ(a.FrameLength(), c.frameLength);
        EXPECT_EQ(a.FirstValidHeader(), c.firstHeader);
        EXPECT_EQ(a.VersionText(), c.versionText);
        EXPECT_EQ(a.LayerText(), c.layerText);
        EXPECT_EQ(a.ModeText(), c.modeText);
        EXPECT_EQ(a.FileLength(), static_cast<long long>(test::ReadFile(Fixture(c.file)).size()));
        // HasTag speaks of the 128-byte "TAG" block at the end of a file. The fixture with an
        // ID3v2 tag in front therefore gives false here as well.
        EXPECT_FALSE(a.HasTag());
        EXPECT_NE(a.PackedFileDateTime(), 0);
    }
}

// Gives each test a directory of its own for files built in memory. Loops pass the same name to
// Make again, so a case relies on its bytes replacing those of the case before.
class MPEGFileTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        test::WriteFile(path, bytes);
        return path;
    }
    test::TempDir dir_;
};

// The "Info" (CBR) or "Xing" (VBR) frame of other encoders' files gives the
// exact length: frames times samples per frame, less the delay and padding
// of its LAME extension; the frame itself is no audio.
TEST(MPEGAudioTest, HeaderFrameGivesTheExactLength) {
    struct Case {
        const char* file;
        const char* header;
        long long samples;  // the source's length (fixtures/README.md)
        int delay, padding, bitRate;
    };
    // The numbers can be checked by hand. The first file has 13 audio frames of 1152 samples:
    // 14976 - 576 - 1170 = 13230. The MPEG-2 file has 14 frames of 576 samples: 8064 - 576 - 873 =
    // 6615. Where no header frame exists, the length, delay and padding are -1, so that they
    // cannot be mistaken for a real zero.
    const Case cases[] = {
        {"m1l3_cbr128.mp3", "Info", 13230, 576, 1170, 128},
        {"vbr_xing.mp3", "Xing", 13230, 576, 1170, -1},
        {"m2l3_64k.mp3", "Info", 6615, 576, 873, 64},
        {"m1l3_crc_copyright.mp3", "", -1, -1, -1, 128},  // written without one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMPEGAudio a;
        a.SetFileName(Fixture(c.file));
        EXPECT_EQ(a.HeaderFrame(), c.header);
        EXPECT_EQ(a.EncoderName(), *c.header ? "LAME3.100" : "");
        EXPECT_EQ(a.Samples(), c.samples);
        EXPECT_EQ(a.EncoderDelay(), c.delay);
        EXPECT_EQ(a.EncoderPadding(), c.padding);
        EXPECT_EQ(a.BitRate(), c.bitRate);
    }
}

// An ID3v2 tag is read and stepped over: a stream-like run of bytes inside
// it (a picture, say) is not taken for the audio.
TEST_F(MPEGFileTest, Id3v2TagIsReadAndNotSearched) {
    TMPEGAudio a;
    a.SetFileName(Fixture("id3v2_front.mp3"));
    ASSERT_NE(a.Id3v2(), nullptr);
    EXPECT_EQ(a.Id3v2()->Version, 3);
    EXPECT_EQ(a.Id3v2()->Title, "Front Title");
    EXPECT_EQ(a.Id3v2()->Artist, "Front Artist");

    // The two sizes are coded differently. An ID3v2.3 frame size uses all eight bits of a byte: 4
    // * 418 = 1672 becomes 6 and 0x88. The tag size uses seven bits a byte: 1682, the body with
    // its ten-byte frame header, becomes 13 and 18. Only the two low bytes are filled, so the body
    // must stay below 16384 bytes.
    const std::string inside = Frames(0xFFFB9244, 4, 418);  // a different stream, padded frames
    const std::string body = "PRIV" + std::string{0, 0, static_cast<char>(inside.size() >> 8), static_cast<char>(inside.size() & 0xFF)} +
                             std::string(2, '\0') + inside;
    const std::string tag = "ID3" + std::string{3, 0, 0, 0, 0, static_cast<char>(body.size() >> 7), static_cast<char>(body.size() & 0x7F)} + body;
    // The frames inside the tag are padded and those after it are not, so Padding tells which
    // stream was taken. The empty title further down shows that "Front Title" of the file read
    // before is gone.
    a.SetFileName(Make("front.mp3", tag + Frames(kHeader128, 5, 417)));
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.FirstValidHeader(), static_cast<long long>(tag.size()));
    EXPECT_FALSE(a.Padding());
    ASSERT_NE(a.Id3v2(), nullptr);
    EXPECT_EQ(a.Id3v2()->Title, "");
    // A file that is a tag and nothing else has no audio, but its tag.
    a.SetFileName(Make("tag-only.mp3", tag));
    EXPECT_FALSE(a.HasAudio());
    EXPECT_NE(a.Id3v2(), nullptr);
}

// What the fuzz target of this reader found (regression/): every file reads
// without a crash, and what is read holds together.
TEST(MPEGAudioTest, FuzzRegressionsReadCleanly) {
    // Counted so that an empty regression folder fails the test instead of passing with nothing
    // read.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VAC_TAGS_REGRESSION)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = test::ReadFile(entry.path().string());
        // The result is not looked at: the whole file is parsed as a tag, whatever it holds, and
        // the call only has to return.
        ParseId3v2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_TRUE(fuzz::ReplayMpegFile(entry.path().string()));
    }
    EXPECT_GT(files, 0u);
}

TEST_F(MPEGFileTest, SkipsJunkAndFalseSyncWords) {
    const std::string audio = test::ReadFile(Fixture("m1l3_cbr128.mp3"));
    struct Case {
        const char* what;
        std::string prefix;
    };
    // The false header at 10 announces 417 bytes, so the next one would have to be at 427, where
    // there is only filler. The search has to go on to the real stream at 600.
    std::string falseSync(600, 'x');
    falseSync.replace(10, 4, HeaderBytes(kHeader128));  // no header follows 417 bytes later
    // In the last case the three stray bytes form a plausible header together with the first 0xFF
    // of the real stream. The stream is found at 10 only if that shared byte is looked at again.
    const Case cases[] = {
        {"junk", std::string(1000, 'j')},
        {"false sync", falseSync},
        {"false sync ending in 0xFF", std::string(7, 'x') + "\xFF\xFB\x90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMPEGAudio a;
        a.SetFileName(Make("f.mp3", c.prefix + audio));
        EXPECT_TRUE(a.IsValid());
        EXPECT_EQ(a.FirstValidHeader(), static_cast<long long>(c.prefix.size()));
        EXPECT_EQ(a.BitRate(), 128);
    }
}

TEST_F(MPEGFileTest, SearchResumesOneByteAfterARejectedHeader) {
    // A valid-looking header at 0 overlaps a real stream that starts at 3;
    // resuming after the whole rejected word would miss that stream's first frame.
    const std::string bytes = "\xFF\xFB\x90" + Frames(kHeader128, 4, 417);
    TMPEGAudio a;
    a.SetFileName(Make("overlap.mp3", bytes));
    // The word at 0 is FF FB 90 FF and announces 417 bytes, but the second real header is at 3 +
    // 417 = 420, so the candidate at 0 fails and the one at 3 holds.
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.FirstValidHeader(), 3);
}

TEST_F(MPEGFileTest, RejectsFilesWithoutAFramePair) {
    std::string wav = "RIFF\x24\x10\x00\x00WAVEfmt ";
    wav += std::string(3000, '\x11');
    struct Case {
        const char* what;
        std::string bytes;
    };
    // A plausible first header is not enough. The single frame is followed by ten bytes that are
    // neither a header nor a tag; the cut frame announces 417 bytes where 300 exist; and a word of
    // all ones has the sync bits but an invalid bit-rate index, so no next position can be
    // computed from it.
    const Case cases[] = {
        {"not MPEG", wav},
        {"one frame only", Frames(kHeader128, 1, 417) + std::string(10, 'z')},
        {"frame runs past the end", Frames(kHeader128, 1, 417).substr(0, 300)},
        {"all 0xFF", std::string(2000, '\xFF')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMPEGAudio a;
        a.SetFileName(Make("bad.mp3", c.bytes));
        EXPECT_EQ(a.ReadData(), -1);
        EXPECT_FALSE(a.IsValid());
        EXPECT_EQ(a.Header(), "BAD");
        EXPECT_EQ(a.Title(), "[notag]");
        EXPECT_EQ(a.Genre(), 255);
        EXPECT_EQ(a.Version(), 0);
        EXPECT_EQ(a.FileLength(), static_cast<long long>(c.bytes.size()));
        // One past the file length stands for "no header found". It cannot be confused with a real
        // offset, and 0 would be wrong because audio may start there.
        EXPECT_EQ(a.FirstValidHeader(), a.FileLength() + 1);
    }
}

TEST_F(MPEGFileTest, FindsAudioOnlyWhereFramesLineUp) {
    // The fixed seed gives the same noise on each run, so a chance match in it cannot come and go.
    std::mt19937 rng(42);
    auto noise = [&rng](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    // An ID3v1 block: 128 bytes, "TAG" at 0 and the title from 3 on; the remaining fields stay
    // zero.
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(3, 9, "Tag title");
    constexpr std::uint32_t kLayerOne = 0xFFFF9044;  // MPEG-1 layer I, 288 kbit/s
    const std::string junk(500, 'j');
    struct Case {
        const char* what;
        std::string bytes;
        bool audio;
        // A lone frame counts when the file or a tag ends it exactly, but two frames followed by
        // junk do not. In the case of frames that disagree, a valid header does stand at 417, only
        // of another layer. Setting bit 1 of kHeader128 makes the two emphasis bits 10, a reserved
        // value. The title falls back to the file name for untagged audio and to "[notag]" without
        // audio, while a tag is read even when no audio is found.
        const char* title;
    } cases[] = {
        {"three frames", Frames(kHeader128, 3, 417), true, "f.mp3"},
        {"one frame, then the end", Frames(kHeader128, 1, 417), true, "f.mp3"},
        {"one frame, then a tag", Frames(kHeader128, 1, 417) + tag, true, "Tag title"},
        {"two frames, then junk", Frames(kHeader128, 2, 417) + junk, false, "[notag]"},
        {"frames that disagree", Frames(kHeader128, 1, 417) + Frames(kLayerOne, 1, 312) + junk, false, "[notag]"},
        {"reserved emphasis", Frames(kHeader128 | 2, 3, 417) + junk, false, "[notag]"},
        {"noise", noise(1 << 20), false, "[notag]"},
        {"WAV file", std::string("RIFF\x24\x00\x10\x00WAVEfmt ", 16) + noise(1 << 16), false, "[notag]"},
        {"only a tag", tag, false, "Tag title"},
        {"noise and a tag", noise(4096) + tag, false, "Tag title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMPEGAudio a;
        a.SetFileName(Make("f.mp3", c.bytes));
        EXPECT_EQ(a.HasAudio(), c.audio);
        EXPECT_EQ(a.IsValid(), c.audio);
        EXPECT_EQ(a.ReadData(), c.audio ? 0 : -1);
        EXPECT_EQ(a.FirstValidHeader(), c.audio ? 0 : a.FileLength() + 1);
        EXPECT_EQ(a.Title(), c.title);
        EXPECT_EQ(a.HasTag(), std::string(c.title) == "Tag title");
    }
}

TEST_F(MPEGFileTest, TinyAndMissingFiles) {
    TMPEGAudio a;
    a.SetFileName(Make("tiny.mp3", "\xFF\xFB\x90\x44\x00"));
    EXPECT_EQ(a.ReadData(), -1);
    EXPECT_FALSE(a.IsValid());
    // A file too small to search reports a length of 0, unlike the larger refused files above,
    // which keep their real length.
    EXPECT_EQ(a.FileLength(), 0);
    EXPECT_EQ(a.Header(), "BAD");

    // A FIFO is not waited on.
    const std::string fifo = dir_.File("fifo.mp3");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that opened it that way would hang the test, so reading, writing and removing a tag
    // all have to give up with an error.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    a.SetFileName(fifo);
    EXPECT_EQ(a.ReadData(), -1);
    EXPECT_NE(a.WriteTag(), 0);
    EXPECT_NE(a.RemoveTag(), 0);

    a.SetFileName(dir_.File("gone.mp3"));
    EXPECT_EQ(a.ReadData(), -1);
    EXPECT_EQ(a.Title(), "[not found: gone.mp3]");
    EXPECT_EQ(a.GetFileName(), dir_.File("gone.mp3"));
    // The message is cut to 30 characters, the width of an ID3v1 title: 12 for "[not found: " and
    // 18 of the name, which leaves no room for the closing bracket.
    a.SetFileName(dir_.File("a very long file name of a missing track.mp3"));
    EXPECT_EQ(a.Title(), "[not found: a very long file n");
}

TEST_F(MPEGFileTest, RelativeNamesAreExpanded) {
    Make("rel.mp3", Frames(kHeader128, 3, 417));
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.Path());
    TMPEGAudio a;
    // No directory "sub" is created, so the name has to be resolved as text. The working directory
    // is put back before the checks, both for the tests that follow and to show that the name was
    // expanded when it was set.
    a.SetFileName("./sub/../rel.mp3");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(a.GetFileName(), dir_.File("rel.mp3"));
    EXPECT_TRUE(a.IsValid());
}

TEST_F(MPEGFileTest, DurationOfCbrAndXingFiles) {
    TMPEGAudio a;
    a.SetFileName(Make("cbr.mp3", Frames(kHeader128, 500, 417)));
    EXPECT_EQ(a.Duration(), 500u * 417 * 8 / 128000);  // 13 s
    EXPECT_EQ(a.DurationTime().Text(), "00:00:13");

    // Xing header claiming 400 frames (flags: frames, bytes, toc, quality).
    std::string vbr = Frames(kHeader128, 500, 417);
    // The tag goes to 36, after the 4-byte header and 32 bytes of side information. The count
    // 0x190 is 400, so the 208500 bytes give an average frame of 521, and 400 * 1152 / 44100 =
    // 10.4 s. The explicit lengths are needed because the literals contain zero bytes.
    const std::string xing = std::string("Xing") + std::string("\x00\x00\x00\x0F", 4) + std::string("\x00\x00\x01\x90", 4);
    vbr.replace(36, xing.size(), xing);
    a.SetFileName(Make("vbr.mp3", vbr));
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.BitRate(), -1);
    EXPECT_EQ(a.FrameLength(), 500u * 417 / 400);
    EXPECT_EQ(a.Duration(), static_cast<unsigned>(std::lround(1152.0 / 44100 * 400)));  // 10 s

    // Without a frame count the header's own estimates stay.
    vbr.replace(40, 4, std::string("\x00\x00\x00\x06", 4));
    // Flags 6 leave out the frame-count bit. The 400 is still in the bytes after the flags but
    // must be ignored, while the "Xing" mark alone keeps the bit rate at -1.
    a.SetFileName(Make("vbr2.mp3", vbr));
    EXPECT_EQ(a.BitRate(), -1);
    EXPECT_EQ(a.FrameLength(), 417u);
    EXPECT_EQ(a.Duration(), 13u);
}

TEST_F(MPEGFileTest, XingHeaderOffsetFollowsVersionAndMode) {
    struct Case {
        std::uint32_t header;
        std::size_t frameLength, offset;
        int samples;
        int sampleRate;
    };
    // The offset is the 4-byte header plus the layer III side information: 32 bytes for MPEG-1
    // stereo, 17 for MPEG-1 mono and MPEG-2 stereo, 9 for MPEG-2 and 2.5 mono.
    const Case cases[] = {
        {0xFFFB9044, 417, 36, 1152, 44100},  // MPEG-1 stereo
        {0xFFFB90C4, 417, 21, 1152, 44100},  // MPEG-1 mono
        {0xFFF38044, 208, 21, 576, 22050},   // MPEG-2 stereo
        {0xFFF380C4, 208, 13, 576, 22050},   // MPEG-2 mono
        {0xFFE328C4, 144, 13, 576, 8000},    // MPEG 2.5 mono
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string bytes = Frames(c.header, 20, c.frameLength);
        bytes.replace(c.offset, 12, std::string("Xing\x00\x00\x00\x01\x00\x00\x03\xE8", 12));  // 1000 frames
        TMPEGAudio a;
        a.SetFileName(Make("x.mp3", bytes));
        EXPECT_EQ(a.BitRate(), -1);
        // The claimed 1000 frames are believed although only 20 exist: 417 * 20 / 1000 gives 8
        // bytes, and the first case lasts 26 s.
        EXPECT_EQ(a.FrameLength(), c.frameLength * 20 / 1000);
        EXPECT_EQ(a.Duration(), static_cast<unsigned>(std::lround(double(c.samples) / c.sampleRate * 1000)));
    }
}

// Reading a file never runs the window's events or the main-thread queue: a
// click handled in the middle of a scan could reach the object being read.
TEST_F(MPEGFileTest, AScanOfALargeFileProcessesNoEvents) {
    int pumped = 0;
    SetMainQueueBridge(nullptr, [&pumped] { ++pumped; });
    // Four megabytes of what is no audio before the frames: every byte is searched.
    const std::string path = Make("big.mp3", std::string(4 << 20, 'a') + Frames(kHeader128, 20, 417));
    int ran = 0;
    // Queued before the scan, so a scan that ran the queue would raise the counter.
    Post([&ran] { ++ran; });
    TMPEGAudio a;
    a.SetFileName(path);
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.FirstValidHeader(), 4 << 20);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(pumped, 0);
    // The bridge holds a reference to the local pumped and has to be removed before the test ends.
    // Running the queue afterwards proves that the task really was waiting, which gives the zero
    // above its meaning, and uses it up while ran still exists.
    SetMainQueueBridge(nullptr, nullptr);
    ProcessMessages();
    EXPECT_EQ(ran, 1);
}

TEST_F(MPEGFileTest, FileDateTimeAndTexts) {
    const std::string path = Make("dated.mp3", Frames(kHeader128, 3, 417));
    std::tm tm{};
    tm.tm_year = 2004 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 10;
    // Lets mktime decide whether daylight saving applies, so that 07:08:10 is local time in
    // whatever zone the test runs.
    tm.tm_isdst = -1;
    const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);

    TMPEGAudio a;
    // Dates are days with the time as a fraction, and 0 means that no file has been read. The time
    // set above is 25690 s into the day, about 0.297; the tolerance of 1e-9 days is far below one
    // second.
    EXPECT_EQ(a.FileDateTime(), 0.0);
    a.SetFileName(path);
    // 2004-05-06 is day 38113 after 1899-12-30.
    EXPECT_NEAR(a.FileDateTime(), 38113 + (7 * 3600 + 8 * 60 + 10) / 86400.0, 1e-9);
    EXPECT_EQ(a.ValidText("yes", "no"), "yes");
    EXPECT_EQ(a.CopyrightText("yes", "no"), "no");
    EXPECT_EQ(a.OriginalText("yes", "no"), "yes");
    EXPECT_EQ(a.ErrorProtectionText("yes", "no"), "no");
    EXPECT_EQ(a.Selected(), 0);
}

// A new object and a reset one differ: the first has empty texts and genre 0, the second "BAD",
// "[notag]" and genre 255. Version and layer 0 read as "Unknown", but mode 0 is a real value,
// stereo. The default artist is a setting and not file data, so ResetData leaves it alone.
TEST(MPEGAudioStateTest, NewAndResetObjects) {
    TMPEGAudio a;
    EXPECT_EQ(a.Header(), "");
    EXPECT_EQ(a.Title(), "");
    EXPECT_EQ(a.Genre(), 0);
    EXPECT_EQ(a.DefaultArtist(), "Unknown Artist");
    EXPECT_EQ(a.DefaultTitle(), "Unknown Title");
    EXPECT_EQ(a.VersionText(), "Unknown");
    EXPECT_EQ(a.LayerText(), "Unknown");
    EXPECT_EQ(a.ModeText(), "Stereo");
    EXPECT_FALSE(a.IsValid());

    a.SetTitle("t");
    a.ResetData();
    EXPECT_EQ(a.Header(), "BAD");
    EXPECT_EQ(a.Title(), "[notag]");
    EXPECT_EQ(a.Artist(), "[notag]");
    EXPECT_EQ(a.Album(), "[notag]");
    EXPECT_EQ(a.Comment(), "[notag]");
    EXPECT_EQ(a.Year(), "    ");
    EXPECT_EQ(a.Genre(), 255);
    EXPECT_EQ(a.GenreText(), "Unknown");
    EXPECT_EQ(a.DefaultArtist(), "Unknown Artist");
}

}  // namespace
}  // namespace vac
