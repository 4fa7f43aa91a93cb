// The AAC and Apple Lossless writers, checked by decoders and tag readers
// other than ours: ffmpeg (which honours the edit list), TagLib and mutagen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/tpropertymap.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "common/Process.h"
#include "common/TestUtil.h"
#include "encoders/EncodeChain.h"
#include "encoders/Loudness.h"
#include "encoders/M4aSink.h"
#include "encoders/OutputFormat.h"
#include "tags/UserTexts.h"

namespace vac {
namespace {

using test::Bytes;
using test::PcmShape;

// Interleaved integer samples and their WAV file; 32 bits are float
// samples of 24-bit values, 24 bits have a low byte that matters.
struct Source {
    // Values are in the source's own scale: up to 2^15 for 16 bits, up to 2^23 for both 24 and 32
    // bits. Channels are interleaved, so Frames divides by their number.
    PcmShape shape;
    std::vector<std::int32_t> samples;
    std::size_t Frames() const { return samples.size() / shape.channels; }
};

// Starts from 16-bit PCM whatever the shape and widens it for the deeper ones with a random low
// byte: -2 with the byte 5 becomes -507. A writer that kept only 16 bits would therefore fail the
// exact ALAC comparison. The same seed gives the same source.
Source MakeSource(const PcmShape& shape, std::size_t frames, unsigned seed = 1) {
    Source s{shape, {}};
    const Bytes pcm = test::MakePcm({16, shape.channels, shape.rate}, frames, seed);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        // Little-endian bytes. The cast to int16 restores the sign, so FF FF reads as -1 and not
        // 65535.
        const std::int32_t v = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
        s.samples.push_back(shape.bits == 16 ? v : v * 256 + static_cast<int>(rng() & 0xFF));
    }
    return s;
}

// Writes the frames from `from` on, by default to the end. `from` must not exceed Frames(), since
// the subtraction is unsigned.
void WriteSource(const Source& s, const std::string& path, std::size_t from = 0, std::size_t frames = SIZE_MAX) {
    const unsigned ch = s.shape.channels;
    frames = std::min(frames, s.Frames() - from);
    Bytes pcm;
    for (std::size_t i = from * ch; i < (from + frames) * ch; ++i) {
        const std::int32_t v = s.samples[i];
        if (s.shape.bits == 32) {
            // Exact in both directions: a 24-bit value fits a float's significand and the divisor
            // is a power of two, so the ALAC test may demand the very samples back.
            const float f = static_cast<float>(v) / 8388608.0f;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&f);
            pcm.insert(pcm.end(), b, b + 4);
        } else {
            // Low byte first, through an unsigned value so that negative samples shift
            // predictably: -2 in 24 bits becomes FE FF FF.
            for (unsigned b = 0; b < s.shape.bits / 8; ++b) pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
        }
    }
    if (s.shape.bits == 32) {
        // Bytes per frame, and times the rate, bytes per second: 8 and 352800 for stereo at 44.1
        // kHz. The 3 below is WAV's format tag for IEEE float.
        const unsigned align = ch * 4;
        test::WriteBytes(path, test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(3, ch, s.shape.rate, align * s.shape.rate, align, 32)),
                                                        test::Chunk("data", pcm)})));
    } else {
        test::WriteBytes(path, test::PcmWav(s.shape, pcm));
    }
}

TOutputFormat Format(TOutputKind kind) {
    TOutputFormat f;
    f.Kind = kind;
    return f;
}

// Turns the output kind into a type with a default constructor, because EncodeChain takes the sink
// as a type and holds it itself.
template <TOutputKind Kind>
struct KindSink : TMMM4aSink {
    KindSink() : TMMM4aSink(Kind) {}
};

template <typename Sink>
void WriteWith(const TOutputFormat& format, const std::string& wav, const std::string& target,
               const std::optional<TTrackTags>& tags, bool loudness) {
    // Settings, tags and the loudness switch are put on the sink before Run, which does the whole
    // encode. Anything the chain has shown counts as a failure, even if the run reports success.
    test::EncodeChain<Sink> chain;
    chain.sink.ApplySettings(format);
    chain.sink.SetTags(tags);
    chain.sink.MeasureLoudness = loudness;
    ASSERT_TRUE(chain.Run(wav, target));
    EXPECT_FALSE(chain.sink.EncoderFailed());
    EXPECT_FALSE(chain.sink.WriteFailed());
    for (const std::string& s : chain.shown) ADD_FAILURE() << s;
}

// Maps the kind known at run time to the sink type fixed at compile time. Any kind other than AAC
// goes to the ALAC sink.
void Write(const TOutputFormat& format, const std::string& wav, const std::string& target,
           const std::optional<TTrackTags>& tags = std::nullopt, bool loudness = false) {
    if (format.Kind == TOutputKind::Aac) WriteWith<KindSink<TOutputKind::Aac>>(format, wav, target, tags, loudness);
    else WriteWith<KindSink<TOutputKind::Alac>>(format, wav, target, tags, loudness);
}

// ffmpeg's decode as 32-bit integers (16- and 24-bit values at the top) or floats.
// With `editList` false the decode has every coded sample, as a player that reads iTunSMPB gets them.
std::vector<std::int32_t> DecodeInts(const std::string& path, const test::TempDir& dir, bool editList = true) {
    // Each decode overwrites the same file in the directory (-y), so the samples are read into
    // memory before the next one. -ignore_editlist is an option of the input and has to stand
    // before -i.
    const std::string raw = dir.File("decoded.raw");
    const auto r = test::RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-ignore_editlist", editList ? "0" : "1", "-i",
                                     path, "-f", "s32le", raw});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Bytes b = test::ReadBytes(raw);
    std::vector<std::int32_t> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}
// Floats keep an AAC overshoot beyond full scale, which the integer decode would clip.
std::vector<float> DecodeFloats(const std::string& path, const test::TempDir& dir) {
    const std::string raw = dir.File("decoded.raw");
    const auto r = test::RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", path, "-f", "f32le", raw});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Bytes b = test::ReadBytes(raw);
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

// Gives bare values without their keys, each ending in a newline. They come in ffprobe's own
// order, not in that of `entries`: asking for channels,sample_rate gives the rate first.
std::string Probe(const std::string& path, const std::string& entries) {
    const auto r = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries,
                                     "-of", "default=nw=1:nk=1", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The top-level atoms' types in order.
std::vector<std::string> TopAtoms(const Bytes& b) {
    // Hops from atom to atom by the big-endian size in front of each, which counts its own 8-byte
    // header, and doesn't look inside them.
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 8 <= b.size();) {
        // The first byte is widened before its shift: as an int, 0x80 << 24 would run into the
        // sign bit.
        std::uint64_t size = std::uint64_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
        out.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
        // A size of 1 means that the real one follows the type as 64 bits. The first round of the
        // loop drops the 1 before the bytes are gathered.
        if (size == 1)
            for (int i = 0; i < 8; ++i) size = (i ? size : 0) << 8 | b[at + 8 + i];
        // A size of 0, for an atom that runs to the end of the file, stops the walk with its type
        // already listed. Without this check the loop would never advance.
        if (size < 8) break;
        at += size;
    }
    return out;
}
// With moov in front a player can start before it has the whole file. A file that lacks either
// atom gives false.
bool MoovBeforeMdat(const std::string& path) {
    const auto atoms = TopAtoms(test::ReadBytes(path));
    const auto moov = std::find(atoms.begin(), atoms.end(), "moov"), mdat = std::find(atoms.begin(), atoms.end(), "mdat");
    return moov != atoms.end() && mdat != atoms.end() && moov < mdat;
}

struct Smpb {
    unsigned delay = 0, padding = 0;
    unsigned long long samples = 0;
    bool found = false;
};
// The tag's text is a row of hexadecimal numbers: a zero, the priming, the padding and the length,
// so 00000400 is a delay of 1024. A missing tag, fewer than four numbers or a first one that isn't
// zero leaves `found` false.
Smpb ReadSmpb(const std::string& path) {
    Smpb s;
    TagLib::MP4::File f(path.c_str());
    if (!f.isValid() || !f.tag()->contains("----:com.apple.iTunes:iTunSMPB")) return s;
    const std::string text = f.tag()->item("----:com.apple.iTunes:iTunSMPB").toStringList().front().to8Bit();
    unsigned zero = 1;
    s.found = std::sscanf(text.c_str(), " %x %x %x %llx", &zero, &s.delay, &s.padding, &s.samples) == 4 && zero == 0;
    return s;
}

std::string Name(TOutputKind kind, const PcmShape& shape) {
    return std::string(kind == TOutputKind::Aac ? "AAC" : "ALAC") + " of " + std::to_string(shape.bits) + "-bit " +
           std::to_string(shape.channels) + " ch " + std::to_string(shape.rate) + " Hz";
}

TEST(M4aTest, EveryShapeDecodesToTheSourcesLengthAndAlacToItsSamples) {
    // The list covers one to eight channels, rates from 8000 to 96000 Hz, and 16-bit, 24-bit and
    // float sources. With the extra 1037 frames, 44100 Hz gives 45137 frames, which is 44 codec
    // frames of 1024 and 81 more.
    const PcmShape shapes[] = {
        {16, 2, 44100}, {16, 1, 44100}, {24, 2, 48000}, {24, 1, 96000}, {16, 2, 96000},
        {16, 6, 48000}, {24, 6, 44100}, {32, 2, 44100}, {16, 2, 8000}, {16, 3, 44100}, {16, 4, 44100},
        {24, 5, 48000}, {16, 7, 48000}, {16, 8, 44100},
    };
    test::TempDir dir;
    for (const PcmShape& shape : shapes) {
        // Not a whole number of codec frames or chunks.
        const Source source = MakeSource(shape, shape.rate + 1037);
        const std::string wav = dir.File("source.wav");
        WriteSource(source, wav);
        for (const TOutputKind kind : {TOutputKind::Aac, TOutputKind::Alac}) {
            SCOPED_TRACE(Name(kind, shape));
            const std::string out = dir.File("out.m4a");
            Write(Format(kind), wav, out);
            EXPECT_TRUE(MoovBeforeMdat(out));
            EXPECT_EQ(Probe(out, "stream=channels,sample_rate"),
                      std::to_string(shape.rate) + "\n" + std::to_string(shape.channels) + "\n");
            // The edit list's length; Debian's ffmpeg drops the priming by
            // it but decodes the last frame whole.
            EXPECT_EQ(Probe(out, "stream=duration_ts"), std::to_string(source.Frames()) + "\n");
            std::vector<std::int32_t> decoded = DecodeInts(out, dir);
            ASSERT_GE(decoded.size() / shape.channels, source.Frames());
            // The surplus must be less than one codec frame, which is what decoding the last AAC
            // frame whole can add. ALAC gets no such allowance below.
            EXPECT_LT(decoded.size() / shape.channels, source.Frames() + 1024);
            if (kind == TOutputKind::Alac) {
                EXPECT_EQ(decoded.size() / shape.channels, source.Frames());
            }
            if (kind == TOutputKind::Alac) {
                std::vector<std::int32_t> expected = source.samples;
                // ffmpeg puts narrower samples at the top of its 32 bits. Float sources shift by 8
                // like the 24-bit ones, since their values have 24 bits. The shift is done
                // unsigned for negative samples: -2 in 24 bits becomes -512.
                for (auto& v : expected) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (shape.bits == 16 ? 16 : 8));
                EXPECT_TRUE(decoded == expected) << "the decoded samples differ from the source";
                // A float source is stored as 24 bits too.
                EXPECT_EQ(Probe(out, "stream=bits_per_raw_sample"), shape.bits == 16 ? "16\n" : "24\n");
                // ALAC is lossless and has no priming to describe, so the tag belongs to AAC
                // alone.
                EXPECT_FALSE(ReadSmpb(out).found);
            } else {
                // Priming, padding and length add up to the whole codec frames written.
                const Smpb smpb = ReadSmpb(out);
                ASSERT_TRUE(smpb.found);
                EXPECT_EQ(smpb.delay, 1024u);
                EXPECT_EQ(smpb.samples, source.Frames());
                // The number of AAC packets, each of 1024 samples per channel. For 45137 source
                // frames, 1024 + 45137 = 46161 needs at least 46 packets, or 47104 samples, which
                // leaves a padding of 943.
                const unsigned long long packets = std::stoull(Probe(out, "stream=nb_frames"));
                EXPECT_EQ(smpb.delay + smpb.samples + smpb.padding, packets * 1024);
                // Allows the unfilled part of the last codec frame and one whole extra frame.
                EXPECT_LT(smpb.padding, 1024u + 1024u);
                // Cut at iTunSMPB's length, the decode without the edit list is what
                // the edit list gives (ffmpeg drops the priming without it too).
                std::vector<std::int32_t> all = DecodeInts(out, dir, false);
                // The delay is missing from this sum because ffmpeg has already dropped it.
                ASSERT_EQ(all.size(), (smpb.samples + smpb.padding) * shape.channels);
                all.resize(smpb.samples * shape.channels);
                // Cuts off the tail of the last codec frame, so both decodes have the source's
                // length when they are compared.
                decoded.resize(source.samples.size());
                EXPECT_TRUE(all == decoded) << "iTunSMPB and the edit list cut the stream at different samples";
            }
        }
    }
}

TEST(M4aTest, AOneFrameOrEightBitSourceGivesAPlayableFile) {
    test::TempDir dir;
    for (const TOutputKind kind : {TOutputKind::Aac, TOutputKind::Alac}) {
        SCOPED_TRACE(kind == TOutputKind::Aac ? "AAC" : "ALAC");
        // One frame: less than the encoder's priming.
        const std::string wav = dir.File("short.wav"), out = dir.File("out.m4a");
        // Four bytes are a single frame of 16-bit stereo.
        test::WriteBytes(wav, test::PcmWav({16, 2, 44100}, {1, 2, 3, 4}));
        Write(Format(kind), wav, out);
        EXPECT_TRUE(MoovBeforeMdat(out));
        // The codec frame is far longer, so this length of 1 can only come from the container's
        // timing.
        EXPECT_EQ(Probe(out, "stream=duration_ts"), "1\n");
        // 8-bit samples: ALAC holds them as 16-bit, exactly.
        const Bytes pcm = test::MakePcm({8, 1, 22050}, 5000);
        test::WriteBytes(wav, test::PcmWav({8, 1, 22050}, pcm));
        Write(Format(kind), wav, out);
        const std::vector<std::int32_t> decoded = DecodeInts(out, dir);
        // For AAC only the length is checked, as its samples can't be exact.
        ASSERT_GE(decoded.size(), pcm.size());
        if (kind == TOutputKind::Alac) {
            std::vector<std::int32_t> expected;
            // 8-bit WAV samples are unsigned with their middle at 128. Subtracting it gives the
            // signed value, 256 brings it to 16 bits and 65536 to the top of ffmpeg's 32: 0
            // becomes -2147483648, which still fits, and 128 becomes 0.
            for (const std::uint8_t v : pcm) expected.push_back((v - 128) * 256 * 65536);
            EXPECT_TRUE(decoded == expected);
        }
    }
}

TEST(M4aTest, BitRatesReachTheEncoderAndAVbrModeIsRefused) {
    test::TempDir dir;
    const Source source = MakeSource({16, 2, 44100}, 44100 * 4);
    const std::string wav = dir.File("source.wav");
    WriteSource(source, wav);
    for (const std::uint32_t kbps : {64u, 128u, 192u, 320u}) {
        SCOPED_TRACE(kbps);
        TOutputFormat f = Format(TOutputKind::Aac);
        f.AacBitrate = kbps;
        const std::string out = dir.File("out.m4a");
        Write(f, wav, out);
        const double rate = std::stod(Probe(out, "stream=bit_rate")) / 1000.0;
        // The encoder may vary around its target, so 15 percent is allowed: 54.4 to 73.6 for 64
        // kbit/s. The range of one rate doesn't reach the next, so a setting that was ignored
        // would show.
        EXPECT_NEAR(rate, kbps, kbps * 0.15);
    }
    {
        // No VBR mode: the settings are refused before anything is written.
        TOutputFormat f = Format(TOutputKind::Aac);
        f.AacVbr = 3;
        EXPECT_EQ(OutputSettingsProblem(f), "the AAC writer has no VBR quality; it takes a bit rate");

    }
    // With no bit rate set, the default follows the channel count, 96 kbit/s for each of one or
    // two.
    EXPECT_EQ(AacBitrateFor(Format(TOutputKind::Aac), 1), 96u);
    EXPECT_EQ(AacBitrateFor(Format(TOutputKind::Aac), 2), 192u);
    EXPECT_TRUE(AacTakesRate(44100) && AacTakesRate(8000) && AacTakesRate(96000));
    EXPECT_FALSE(AacTakesRate(192000) || AacTakesRate(44000));
    // A rate that AAC takes stays as it is and 44000 moves to its close neighbour. 176400 goes to
    // 48000, although AAC would also take 96000.
    EXPECT_EQ(AacRateFor(44100), 44100u);
    EXPECT_EQ(AacRateFor(44000), 44100u);
    EXPECT_EQ(AacRateFor(176400), 48000u);
}

// Prints one key=value line for each single value, so a tag with two values gives two lines. A
// cover is reduced to its type and byte count, and number pairs become 3/10. The output goes out
// as UTF-8 bytes, independent of the locale, and has no final newline, which is why callers add
// one before they search for whole lines.
std::string Mutagen(const std::string& path) {
    const char* script =
        "import sys, mutagen.mp4 as m\n"
        "f = m.MP4(sys.argv[1])\n"
        "out = []\n"
        "for k, vs in sorted(f.tags.items()):\n"
        "    for v in (vs if isinstance(vs, list) else [vs]):\n"
        "        if k == 'covr': v = ('png' if v.imageformat == m.MP4Cover.FORMAT_PNG else 'jpeg') + ' %d' % len(v)\n"
        "        elif isinstance(v, bytes): v = v.decode('utf-8')\n"
        "        elif isinstance(v, tuple): v = '%d/%d' % v\n"
        "        out.append('%s=%s' % (k, v))\n"
        "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n";
    const auto r = test::RunProcess({"/usr/bin/python3", "-c", script, path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

TEST(M4aTest, TagsCoverAndReplayGainReadBackByTwoReaders) {
    test::TempDir dir;
    const Source source = MakeSource({16, 2, 44100}, 44100 * 2);
    const std::string wav = dir.File("source.wav");
    WriteSource(source, wav);
    TTrackTags t;
    t.Title = "Jóga";
    t.Artist = "Björk";
    t.Album = "Homogenic";
    t.Date = "1997-09-22";
    t.Track = 3;
    // The total of 10 is given only here, so the 3/10 that both readers must report shows that
    // this text is used besides the plain number.
    t.TrackText = "3/10";
    t.Genre = "Trip-Hop";
    t.Comment = "ein schöner Kommentar";
    t.AlbumArtist = "Various";
    t.Disc = 1;
    t.DiscTotal = 2;
    // Tags that have no field of their own in TTrackTags. COMPOSER has two values, to check that
    // both are written and not only the first.
    t.Source = {{"COMPOSER", {"A", "B"}},
                {"MUSICBRAINZ_TRACKID", {"0f0e0d0c-0000-4000-8000-000000000001"}},
                {"MOOD", {"calm"}},
                {"COMPILATION", {"1"}},
                {"LYRICS", {"la la"}}};
    for (const bool png : {false, true}) {
        SCOPED_TRACE(png ? "PNG" : "JPEG");
        // Only the signature of each image type. The rest is filler, since no step of the test
        // decodes the picture.
        Bytes image = png ? Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10} : Bytes{0xFF, 0xD8, 0xFF, 0xE0};
        image.resize(70000, 0x5A);  // larger than one muxer buffer
        t.Cover = TCoverArt{png ? "image/png" : "image/jpeg", image, ""};
        for (const TOutputKind kind : {TOutputKind::Aac, TOutputKind::Alac}) {
            SCOPED_TRACE(kind == TOutputKind::Aac ? "AAC" : "ALAC");
            const std::string out = dir.File("out.m4a");
            // The last argument turns on the loudness measurement, which the ReplayGain values
            // checked below depend on.
            Write(Format(kind), wav, out, t, true);
            EXPECT_TRUE(MoovBeforeMdat(out)) << "after the tags and the ReplayGain values";
            EXPECT_EQ(Probe(out, "stream=duration_ts"), std::to_string(source.Frames()) + "\n");
            if (kind == TOutputKind::Alac) {
                // The chunk offsets still find the audio behind the grown moov atom.
                std::vector<std::int32_t> expected = source.samples;
                for (auto& v : expected) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16);
                EXPECT_TRUE(DecodeInts(out, dir) == expected);
            }

            TagLib::FileRef ref(out.c_str());
            ASSERT_FALSE(ref.isNull());
            const TagLib::PropertyMap p = ref.file()->properties();
            // Joins several values with a bar, so two composers read as A|B, and gives a visible
            // text for a missing key, so that a failure names what is absent.
            const auto one = [&](const char* k) { return p.contains(k) ? p[k].toString("|").to8Bit(true) : std::string("(none)"); };
            EXPECT_EQ(one("TITLE"), "Jóga");
            EXPECT_EQ(one("ARTIST"), "Björk");
            EXPECT_EQ(one("ALBUMARTIST"), "Various");
            EXPECT_EQ(one("ALBUM"), "Homogenic");
            EXPECT_EQ(one("DATE"), "1997-09-22");
            EXPECT_EQ(one("GENRE"), "Trip-Hop");
            EXPECT_EQ(one("TRACKNUMBER"), "3/10");
            EXPECT_EQ(one("DISCNUMBER"), "1/2");
            EXPECT_EQ(one("COMPOSER"), "A|B");
            EXPECT_EQ(one("COMMENT"), "ein schöner Kommentar");
            EXPECT_EQ(one("MUSICBRAINZ_TRACKID"), "0f0e0d0c-0000-4000-8000-000000000001");
            EXPECT_EQ(one("COMPILATION"), "1");
            EXPECT_EQ(one("LYRICS"), "la la");
            TagLib::MP4::File mp4(out.c_str());
            ASSERT_TRUE(mp4.isValid());
            const TagLib::MP4::Item gain = mp4.tag()->item("----:com.apple.iTunes:replaygain_track_gain");
            ASSERT_TRUE(gain.isValid());
            // The gain itself depends on the generated signal, so only its unit is checked.
            EXPECT_NE(gain.toStringList().toString().to8Bit().find(" dB"), std::string::npos);

            const std::string m = Mutagen(out) + "\n";
            for (const char* line : {"\xC2\xA9nam=Jóga", "\xC2\xA9" "ART=Björk", "aART=Various", "\xC2\xA9" "alb=Homogenic",
                                     "\xC2\xA9" "day=1997-09-22", "\xC2\xA9" "gen=Trip-Hop", "trkn=3/10", "disk=1/2",
                                     "\xC2\xA9wrt=A", "\xC2\xA9wrt=B", "cpil=True", "\xC2\xA9lyr=la la",
                                     "\xC2\xA9" "cmt=ein schöner Kommentar",
                                     "----:com.apple.iTunes:MusicBrainz Track Id=0f0e0d0c-0000-4000-8000-000000000001",
                                     "----:com.apple.iTunes:MOOD=calm"})
                EXPECT_NE(m.find(std::string(line) + "\n"), std::string::npos) << line << " not in\n" << m;
            // The full byte count shows that the cover was written whole, beyond the first buffer.
            EXPECT_NE(m.find(std::string("covr=") + (png ? "png" : "jpeg") + " 70000"), std::string::npos) << m;
            EXPECT_NE(m.find("----:com.apple.iTunes:replaygain_track_gain="), std::string::npos) << m;
            EXPECT_NE(m.find("----:com.apple.iTunes:replaygain_track_peak="), std::string::npos) << m;
        }
    }
}

TEST(M4aTest, AnAlbumsValuesWrittenLaterKeepTheFileWhole) {
    test::TempDir dir;
    const Source source = MakeSource({24, 2, 48000}, 48000 + 999);
    const std::string wav = dir.File("source.wav");
    WriteSource(source, wav);
    TTrackTags t;
    t.Title = "Before";
    // The bytes carry no PNG signature, so the png that mutagen must report further down comes
    // from the declared type.
    t.Cover = TCoverArt{"image/png", Bytes(5000, 0x11), ""};
    for (const TOutputKind kind : {TOutputKind::Aac, TOutputKind::Alac}) {
        SCOPED_TRACE(kind == TOutputKind::Aac ? "AAC" : "ALAC");
        const std::string out = dir.File("out.m4a");
        Write(Format(kind), wav, out, t);
        // The file's own decode is the yardstick, as AAC never gives back the source's exact
        // samples. The comparison then works for both kinds.
        const std::vector<std::int32_t> before = DecodeInts(out, dir);
        // Values long enough that the tags grow past any padding: moov grows in place.
        TUserTexts texts = {{"REPLAYGAIN_ALBUM_GAIN", "-3.25 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.987654"},
                            {"NOTE", std::string(3000, 'x')}};
        {
            const int fd = ::open(out.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Edits the finished file through its open descriptor, which the test closes itself.
            // An empty string means success, any other text is the problem.
            EXPECT_EQ(SetUserTexts(fd, TaggedFormatOf(kind), texts), "");
            ::close(fd);
        }
        EXPECT_TRUE(MoovBeforeMdat(out));
        EXPECT_TRUE(DecodeInts(out, dir) == before) << "the chunk offsets no longer find the audio";
        // The new value has to be there, and the title and cover from the first writing must have
        // survived the edit.
        const std::string m = Mutagen(out) + "\n";
        EXPECT_NE(m.find("----:com.apple.iTunes:replaygain_album_gain=-3.25 dB\n"), std::string::npos) << m;
        EXPECT_NE(m.find("\xC2\xA9nam=Before\n"), std::string::npos) << m;
        EXPECT_NE(m.find("covr=png 5000\n"), std::string::npos) << m;
    }
}

// `from` and `count` are in interleaved values, not frames. The range must lie within v and count
// must not be zero.
double Rms(const std::vector<float>& v, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += double{v[i]} * v[i];
    return std::sqrt(sum / static_cast<double>(count));
}

TEST(M4aTest, ThreeCutsOfOneSourceJoinAgainWithoutAGap) {
    test::TempDir dir;
    const PcmShape shape{16, 2, 44100};
    const Source source = MakeSource(shape, 44100 * 3);
    // Cuts that fall inside codec frames and chunks.
    const std::size_t cuts[] = {0, 44100 + 333, 2 * 44100 + 1777, source.Frames()};
    std::vector<float> joined;
    std::vector<std::vector<float>> parts;
    // Each part is encoded on its own, with its own priming and padding. The first has 44433
    // frames, 43 codec frames of 1024 and 401 more, so a boundary that isn't trimmed would shift
    // everything after it.
    for (int i = 0; i < 3; ++i) {
        const std::string wav = dir.File("part.wav"), out = dir.File("part" + std::to_string(i) + ".m4a");
        WriteSource(source, wav, cuts[i], cuts[i + 1] - cuts[i]);
        Write(Format(TOutputKind::Aac), wav, out);
        // As a gapless player plays it: the edit list's length from its start.
        const std::size_t frames = std::stoull(Probe(out, "stream=duration_ts"));
        ASSERT_EQ(frames, cuts[i + 1] - cuts[i]);
        parts.push_back(DecodeFloats(out, dir));
        // The decode may run on to the end of the last codec frame. Without the cut to the edit
        // list's length that tail would end up between the tracks. The 2 is the channel count.
        ASSERT_GE(parts.back().size(), frames * 2);
        parts.back().resize(frames * 2);
        joined.insert(joined.end(), parts.back().begin(), parts.back().end());
    }
    std::vector<float> original(source.samples.size());
    // Brings the 16-bit values to ffmpeg's float scale, where full scale is 1.0.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<float>(source.samples[i] / 32768.0);
    ASSERT_EQ(joined.size(), original.size());
    // The whole: the encoder's error alone (a shift by any sample would be far larger).
    double error = 0, signal = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        error += (joined[i] - original[i]) * (joined[i] - original[i]);
        signal += double{original[i]} * original[i];
    }
    // 20 dB means that the error has less than a hundredth of the signal's energy.
    EXPECT_GT(10 * std::log10(signal / error), 20.0);
    // No silence or fade at either end of any track.
    for (int i = 0; i < 3; ++i) {
        // Positions are doubled from frames to interleaved stereo values: the second part starts
        // at 88866 and is 91088 long. n is one codec frame.
        const std::size_t n = 1024 * 2, at = cuts[i] * 2, len = (cuts[i + 1] - cuts[i]) * 2;
        // The level of the first and last 1024 frames must be within 10 percent of the source's. A
        // gap or fade that short would hardly show in the error over the whole length.
        EXPECT_NEAR(Rms(parts[i], 0, n) / Rms(original, at, n), 1.0, 0.1) << "start of track " << i;
        EXPECT_NEAR(Rms(parts[i], len - n, n) / Rms(original, at + len - n, n), 1.0, 0.1) << "end of track " << i;
    }
}

}  // namespace
}  // namespace vac
