// Lossy sources through vantle-encode as a real process: an MP3 (made by our
// own encoder), an Opus (opusenc) and an Ogg Vorbis (oggenc) source copied
// as they are keep their audio bytes and get the tags a converted file
// would, read back by TagLib and by mutagen; the other choices convert or
// copy as they say.
#include <gtest/gtest.h>
#include <opusfile.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <vorbis/vorbisfile.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "EncodeTest.h"
#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// Checks end to end what becomes of an MP3, Opus or Vorbis source. The fixture encodes one
// two-second 48 kHz stereo sweep into the three kinds, each test runs the encoder on them, and the
// free functions take sources and outputs apart in the same way for comparison. Equal Ogg packets
// or MP3 frames show that nothing was encoded again; decoded samples and tags show what a player
// would get. The 96000 sample frames expected in several places are those 2 s at 48000 Hz.
const std::string& kProgram = test::kVantleEncode;

using Fields = std::map<std::string, std::vector<std::string>>;

// The packets of an Ogg file's first stream, in order, by its pages' lacing.
std::vector<test::Bytes> OggPackets(const test::Bytes& file) {
    // A packet may run on over several pages, so `packet` outlives the page loop and is closed
    // only by a lacing value below 255. For example 600 bytes are laced 255, 255, 90, and 510
    // bytes 255, 255, 0. A packet still open at the end is not returned.
    std::vector<test::Bytes> packets;
    test::Bytes packet;
    std::size_t pos = 0;
    std::uint32_t serial = 0;
    // A page header has 27 fixed bytes, the last of them (at 26) the number of lacing values that
    // follow. The walk ends quietly at the first position that lacks a whole header or its mark.
    while (pos + 27 <= file.size() && std::equal(file.begin() + pos, file.begin() + pos + 4, "OggS")) {
        const std::size_t segments = file[pos + 26];
        std::size_t at = pos + 27 + segments;
        // The stream serial number is at byte 14 of the page header, and the first page decides
        // which stream is followed.
        if (pos == 0) serial = test::Le32(file, 14);
        const bool ours = test::Le32(file, pos + 14) == serial;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t n = file[pos + 27 + s];
            // Segments of other streams are not collected, but `at` still moves over them, since
            // it must end at the next page.
            if (ours) packet.insert(packet.end(), file.begin() + at, file.begin() + at + n);
            at += n;
            // The clear puts the moved-from vector back into a known empty state before the next
            // packet is gathered.
            if (ours && n < 255) packets.push_back(std::move(packet)), packet.clear();
        }
        pos = at;
    }
    return packets;
}

// Gives the whole file as interleaved samples, the decoder chosen by the file's extension. The
// size is therefore frames times channels, and an empty result can mean that the file did not
// open.
std::vector<float> DecodeOgg(const std::string& path) {
    std::vector<float> out;
    if (path.ends_with(".opus")) {
        int err = 0;
        OggOpusFile* f = op_open_file(path.c_str(), &err);
        if (!f) return out;
        std::vector<float> buf(5760 * 2);
        const int ch = op_channel_count(f, -1);
        // The buffer size is passed in values, but the count returned is per channel, hence `n *
        // ch`: 960 stereo frames add 1920 values. Zero is the end and a negative count an error;
        // either stops the loop, so a broken stream shows as a short result.
        for (int n; (n = op_read_float(f, buf.data(), static_cast<int>(buf.size()), nullptr)) > 0;)
            out.insert(out.end(), buf.begin(), buf.begin() + n * ch);
        op_free(f);
        return out;
    }
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return out;
    const int ch = ov_info(&vf, -1)->channels;
    float** planes = nullptr;
    int section = 0;
    // libvorbis hands out one array per channel, in memory of its own that the next read reuses,
    // so the samples are copied at once and interleaved to match the Opus branch.
    for (long n; (n = ov_read_float(&vf, &planes, 4096, &section)) > 0;)
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c) out.push_back(planes[c][i]);
    // This also closes the file that ov_fopen opened.
    ov_clear(&vf);
    return out;
}

// The MP3 frames, from the first frame's header to the end of the last frame.
test::Bytes Mp3Frames(const std::string& path, std::size_t* count = nullptr) {
    // The walk starts behind the ID3v2 tag, and the slice ends with the last frame, so an ID3v1
    // tag is left out too. Files that differ only in their tags give equal bytes here.
    const test::Bytes data = test::ReadBytes(path);
    const auto frames = test::WalkFrames(data, nullptr, test::Id3v2Size(data));
    if (count) *count = frames.size();
    // Without frames there is no front or back to take offsets from.
    if (frames.empty()) return {};
    return test::Bytes(data.begin() + static_cast<std::ptrdiff_t>(frames.front().offset),
                       data.begin() + static_cast<std::ptrdiff_t>(frames.back().offset + frames.back().length));
}

// The false argument leaves out reading the audio properties, as only tags are wanted. Keys and
// values are converted to UTF-8, and a file TagLib cannot open gives no fields.
Fields TagLibFields(const std::string& path) {
    TagLib::FileRef ref(path.c_str(), false);
    Fields fields;
    if (ref.isNull()) return fields;
    for (const auto& [key, values] : ref.file()->properties())
        for (const TagLib::String& v : values) fields[key.to8Bit(true)].push_back(v.to8Bit(true));
    return fields;
}

// gtest calls SetUp before each test, so each starts from freshly encoded sources. A failed
// assertion in SetUp keeps the test body from running with an empty source path.
class LossyCopyTest : public test::EncodeTest {
protected:
    void SetUp() override {
        // opusfile decodes at 48 kHz whatever rate the source had, so at this rate the Opus length
        // can be compared directly, without scaling.
        const test::PcmShape shape{16, 2, 48000};
        const std::string wav = dir.File("tone.wav");
        test::WriteBytes(wav, test::PcmWav(shape, test::ToBytes(test::Sweep(2, 48000, 48000 * 2))));
        // The MP3 source is our own encoder's, tagged by it.
        auto r = Run({"--album", "Src Album", "-o", "src", wav});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        mp3 = dir.File("src/tone.mp3");
        // The encoder's own run comes first because its output folder, src, is where this and the
        // next program write. Title and composer are given here but not to the MP3, whose title
        // comes from its file name.
        r = test::RunProcess({"/usr/bin/opusenc", "--quiet", "--title", "Src Title", "--album", "Src Album", "--comment",
                              "COMPOSER=Com Poser", wav, dir.File("src/tone.opus")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        opus = dir.File("src/tone.opus");
        r = test::RunProcess({"/usr/bin/oggenc", "-Q", "-t", "Src Title", "-l", "Src Album", "-c", "COMPOSER=Com Poser",
                              "-o", dir.File("src/tone.ogg"), wav});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        vorbis = dir.File("src/tone.ogg");
    }
    // mutagen's reading of the tags: "KEY" (upper case) or ID3 frame key -> values.
    Fields Mutagen(const std::string& path) {
        // ID3 tags are told from Vorbis comments by their getall method. Frames without text, such
        // as pictures, print nothing. Vorbis field names ignore case, so they are printed in upper
        // case to give one spelling to look up.
        const std::string script = dir.File("read.py");
        test::WriteFile(script, R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
if hasattr(f.tags, "getall"):
    for key, frame in f.tags.items():
        for v in getattr(frame, "text", []): print(key + "\t" + str(v))
else:
    for key, value in f.tags: print(key.upper() + "\t" + value)
)");
        const auto r = test::RunProcess({"/usr/bin/python3", script, path});
        // An ASSERT would not compile here, as it returns without a value; a failure is recorded
        // and the fields read so far are still returned.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Fields fields;
        std::istringstream lines(r.out);
        // Only the first tab divides key from value, so a value may hold tabs itself.
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t tab = line.find('\t'); tab != std::string::npos)
                fields[line.substr(0, tab)].push_back(line.substr(tab + 1));
        return fields;
    }

    std::string mp3, opus, vorbis;
};

TEST_F(LossyCopyTest, ASourceInTheOutputFormatKeepsItsAudioAndGetsTheTracksTags) {
    const struct {
        const char* format;
        std::string* source;
        const char* name;
    } cases[] = {{"mp3", &mp3, "tone.mp3"}, {"opus", &opus, "tone.opus"}, {"vorbis", &vorbis, "tone.ogg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = std::string("out-") + c.format;
        // The default is same-format.
        const auto r = Run({"--format", c.format, "--artist", "The User", "-o", out, *c.source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string copy = dir.File(out + "/" + c.name);
        ASSERT_TRUE(fs::exists(copy));
        // Not const, because operator[] is used below: a missing field then gives an empty list
        // and a plain mismatch instead of an exception.
        Fields byTagLib = TagLibFields(copy), byMutagen = Mutagen(copy);
        if (std::string(c.format) == "mp3") {
            std::size_t frames = 0;
            const test::Bytes got = Mp3Frames(copy, &frames);
            // 96000 samples at 1152 a frame make about 84 frames, so this floor shows that the
            // comparison below is not between two empty results.
            EXPECT_GT(frames, 50u);
            EXPECT_EQ(got, Mp3Frames(*c.source)) << "the frames, the header frame among them";
            const test::Decoded a = test::DecodeFile(*c.source, true), b = test::DecodeFile(copy, true);
            // 96000 is not a whole number of 1152-sample frames (83.3), so this exact length needs
            // the delay and padding from the header frame to be kept and applied.
            EXPECT_EQ(b.Frames(), 96000u);
            EXPECT_EQ(a.pcm, b.pcm);
            EXPECT_EQ(byMutagen["TPE1"], std::vector<std::string>{"The User"});
            EXPECT_EQ(byMutagen["TIT2"], std::vector<std::string>{"tone"});  // the source's title, its name
            EXPECT_EQ(byMutagen["TALB"], std::vector<std::string>{"Src Album"});
            // Exactly one: a second would mean that the gain was added beside one the source
            // already had.
            EXPECT_EQ(byMutagen["TXXX:REPLAYGAIN_TRACK_GAIN"].size(), 1u);
            // ID3v1 at the end, with the user's artist.
            const std::string bytes = test::ReadFile(copy);
            EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
            // ID3v1 is 128 bytes: the 3-byte mark, 30 bytes of title, then the artist, at 33.
            EXPECT_EQ(bytes.substr(bytes.size() - 128 + 33, 8), "The User");
        } else {
            // Packets are compared rather than pages, because a comment header of another length
            // can move every page boundary after it.
            const std::vector<test::Bytes> from = OggPackets(test::ReadBytes(*c.source)),
                                           to = OggPackets(test::ReadBytes(copy));
            // The loop below indexes both lists by the size of one, so a difference must stop the
            // test here.
            ASSERT_EQ(from.size(), to.size());
            ASSERT_GT(from.size(), 10u);
            EXPECT_TRUE(from[0] == to[0]) << "the identification header";
            EXPECT_FALSE(from[1] == to[1]) << "the comment header is the track's";
            // Vorbis's setup header, then every audio packet.
            for (std::size_t i = 2; i < from.size(); ++i) EXPECT_TRUE(from[i] == to[i]) << "packet " << i;
            const std::vector<float> a = DecodeOgg(*c.source), b = DecodeOgg(copy);
            EXPECT_EQ(b.size(), 2u * 96000u);
            EXPECT_TRUE(a == b);
            for (const Fields* f : {&byTagLib, &byMutagen}) {
                EXPECT_EQ(f->count("ARTIST") ? f->at("ARTIST") : std::vector<std::string>{},
                          std::vector<std::string>{"The User"});
                EXPECT_EQ(f->count("TITLE") ? f->at("TITLE") : std::vector<std::string>{},
                          std::vector<std::string>{"Src Title"});
                EXPECT_EQ(f->count("COMPOSER") ? f->at("COMPOSER") : std::vector<std::string>{},
                          std::vector<std::string>{"Com Poser"});
            }
            // Opus has its own gain field in place of the ReplayGain one.
            const char* gain = std::string(c.format) == "opus" ? "R128_TRACK_GAIN" : "REPLAYGAIN_TRACK_GAIN";
            EXPECT_EQ(byMutagen[gain].size(), 1u) << gain;
            // Every page checks and follows on: another reader finds the whole stream.
            const auto probe = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration",
                                                 "-of", "csv=p=0", copy});
            EXPECT_EQ(probe.exitCode, 0) << probe.err;
            EXPECT_TRUE(probe.err.empty()) << probe.err;
        }
    }
}

TEST_F(LossyCopyTest, ConvertConvertsAndCopyKeepsTheKindUnderAnotherFormat) {
    // convert: re-encoded (another bit rate), as before.
    auto r = Run({"--lossy", "convert", "-b", "96", "-o", "conv", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const test::Bytes data = test::ReadBytes(dir.File("conv/tone.mp3"));
    const auto frames = test::WalkFrames(data, nullptr, test::Id3v2Size(data));
    ASSERT_GT(frames.size(), 2u);
    // Frame 0 is the header frame, which may have a bit rate of its own, so the first audio frame
    // is the one to ask.
    EXPECT_EQ(frames[1].bitrateKbps, 96);
    EXPECT_TRUE(test::Mp3LengthIs(dir.File("conv/tone.mp3"), 96000, 0));
    r = Run({"--lossy", "convert", "--format", "opus", "-o", "conv", opus});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto from = OggPackets(test::ReadBytes(opus)), to = OggPackets(test::ReadBytes(dir.File("conv/tone.opus")));
    ASSERT_GT(to.size(), 3u);
    // Packets 0 and 1 are the headers; packet 2 is the first with audio, and it differs only if
    // the audio was encoded again.
    EXPECT_FALSE(from[2] == to[2]);
    EXPECT_EQ(DecodeOgg(dir.File("conv/tone.opus")).size(), 2u * 96000u);

    // copy: each lossy source stays its kind; a lossless one is converted.
    const std::string wav = dir.File("tone.wav");
    // All four sources are called tone, so the extension alone tells which were copied and which
    // became FLAC.
    r = Run({"--lossy", "copy", "--format", "flac", "-o", "copy", mp3, opus, vorbis, wav});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Mp3Frames(dir.File("copy/tone.mp3")), Mp3Frames(mp3));
    EXPECT_TRUE(DecodeOgg(dir.File("copy/tone.opus")) == DecodeOgg(opus));
    EXPECT_TRUE(DecodeOgg(dir.File("copy/tone.ogg")) == DecodeOgg(vorbis));
    EXPECT_TRUE(fs::exists(dir.File("copy/tone.flac")));
    // Exactly four files, so no lossy source was also converted to a second output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("copy")), fs::directory_iterator{}), 4);

    // same-format under another format converts.
    r = Run({"--format", "vorbis", "-o", "other", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(DecodeOgg(dir.File("other/tone.ogg")).size(), 2u * 96000u);
}

TEST_F(LossyCopyTest, ASettingACopyCannotApplyIsSaid) {
    // The sources are 48 kHz stereo.
    auto r = Run({"--format", "vorbis", "--max-rate", "44100", "--channels", "mono", "-o", "out", vorbis});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both settings conflict with the source, and one note names both; the run still succeeds and
    // the copy is made.
    EXPECT_NE(r.err.find("copied as it is: its stereo is kept, its 48 kHz are kept"), std::string::npos) << r.err;
    EXPECT_TRUE(DecodeOgg(dir.File("out/tone.ogg")) == DecodeOgg(vorbis));
    // --dry-run says it too.
    r = Run({"--dry-run", "--max-rate", "44100", "--mode", "mono", "-o", "out", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("copied: as it is"), std::string::npos) << r.out;
    // A dry run puts the note on standard output with the rest of its plan, where the real run
    // above uses standard error.
    EXPECT_NE(r.out.find("copied as it is: its stereo is kept, its 48 kHz are kept"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.File("out/tone.mp3")));
}

TEST_F(LossyCopyTest, ADamagedLossySourceIsRefusedWithItsReason) {
    const test::Bytes whole = test::ReadBytes(mp3);
    const auto frames = test::WalkFrames(whole, nullptr, test::Id3v2Size(whole));
    ASSERT_GT(frames.size(), 10u);
    // Cut inside the tenth frame: no tags at the end to hide it.
    const std::string cut = dir.File("cut.mp3");
    // Twenty bytes of the tenth frame remain, fewer than its header announces.
    test::WriteBytes(cut, test::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(frames[9].offset + 20)));
    const test::Bytes ogg = test::ReadBytes(opus);
    const std::string damaged = dir.File("damaged.opus");
    test::Bytes bad = ogg;
    // Each Ogg page carries a checksum over its bytes, so one changed byte is enough to make its
    // page fail.
    bad[bad.size() / 2] ^= 0x5A;
    test::WriteBytes(damaged, bad);
    // Copy is asked for because under same-format the Opus source would be converted to MP3. With
    // both files in one run, finding both reasons shows that the first failure does not stop the
    // second file.
    const auto r = Run({"--format", "mp3", "--lossy", "copy", "-o", "out", cut, damaged});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("checksum"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.File("out/cut.mp3")));
    EXPECT_FALSE(fs::exists(dir.File("out/damaged.opus")));
    // Nor may an unfinished output stay behind under a hidden name.
    EXPECT_TRUE(test::HiddenFiles(dir.File("out")).empty());
}

TEST_F(LossyCopyTest, AnMp3InAWaveFileIsConverted) {
    // MP3 data in a RIFF/WAVE container is not an MP3 file: same-format converts it.
    auto r = Run({"--wav", "-o", "wav", dir.File("tone.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string riff = dir.File("riff.wav");
    // With --wav the output is still named .mp3, so it is renamed to carry the extension of the
    // container it really has.
    fs::rename(dir.File("wav/tone.mp3"), riff);
    r = Run({"-b", "64", "-o", "out", riff});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const test::Bytes data = test::ReadBytes(dir.File("out/riff.mp3"));
    const auto frames = test::WalkFrames(data, nullptr, test::Id3v2Size(data));
    ASSERT_GT(frames.size(), 2u);
    // The first run named no bit rate, so 64 here comes from this run's own encoding, not from
    // frames carried over.
    EXPECT_EQ(frames[1].bitrateKbps, 64);
}

}  // namespace
}  // namespace vac
