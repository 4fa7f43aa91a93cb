// The Opus, Ogg Vorbis and FLAC writers, checked by decoders and a tag
// reader other than ours.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <unistd.h>
#include <taglib/tpropertymap.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "common/TestUtil.h"
#include "encoders/EncodeChain.h"
#include "encoders/FlacSink.h"
#include "encoders/OpusSink.h"
#include "encoders/OutputFormat.h"
#include "support/ConfigStore.h"
#include "encoders/VorbisSink.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::PcmShape;

// Interleaved source samples as integers, and the WAV file holding them;
// 32 bits are float samples of 24-bit values.
struct Source {
    PcmShape shape;
    // Signed values around 0 whatever the file stores: 8-bit samples have their offset of 128
    // removed, and 32-bit float sources are kept as the 24-bit integers they are made from.
    std::vector<std::int32_t> samples;
    bool IsFloat() const { return shape.bits == 32; }
    std::size_t Frames() const { return samples.size() / shape.channels; }
};

// Builds the integers that the FLAC test later compares with the decoded ones, so they must be
// exactly what WriteSource puts into the file.
Source MakeSource(const PcmShape& shape, std::size_t frames) {
    Source s{shape, {}};
    // 8-bit WAV samples are unsigned with silence at 128, 16-bit ones signed with the low byte
    // first; both come straight from the generated tone.
    if (shape.bits != 24 && shape.bits != 32) {
        const Bytes pcm = test::MakePcm(shape, frames);
        for (std::size_t i = 0; i < pcm.size(); i += shape.bits / 8)
            s.samples.push_back(shape.bits == 8 ? pcm[i] - 128 : static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8));
        return s;
    }
    // 24 bits whose low byte matters: the 16-bit tone with noise below it.
    // Their float form (exact in a float) is what a 32-bit source holds.
    const Bytes pcm = test::MakePcm({16, shape.channels, shape.rate}, frames);
    // A fixed seed, so that each run encodes the same noise.
    std::mt19937 rng(7);
    // The tone gives the upper 16 bits and the noise the low 8. The sum stays in the 24-bit range:
    // 32767 * 256 + 255 is 8388607, and -32768 * 256 + 0 is -8388608.
    for (std::size_t i = 0; i < pcm.size(); i += 2)
        s.samples.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8) * 256 + static_cast<int>(rng() & 0xFF));
    return s;
}

// Turns the integers back into the file's own sample form, the reverse of what MakeSource did for
// 8 and 16 bits.
void WriteSource(const Source& s, const std::string& path) {
    Bytes pcm;
    if (s.IsFloat()) {
        for (const std::int32_t v : s.samples) {
            // Dividing by 2^23 loses nothing, because a float's significand holds 24 bits: 8388607
            // comes back exactly, and -8388608 becomes -1.0.
            const float f = static_cast<float>(v) / 8388608.0f;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&f);
            pcm.insert(pcm.end(), b, b + 4);
        }
        // Bytes per frame. Format tag 3 below marks IEEE float samples, and the byte rate is this
        // times the sample rate.
        const unsigned align = s.shape.channels * 4;
        test::WriteBytes(path, test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(3, s.shape.channels, s.shape.rate,
                                                                                          align * s.shape.rate, align, 32)),
                                                        test::Chunk("data", pcm)})));
        return;
    }
    const unsigned bytes = s.shape.bits / 8;
    for (const std::int32_t v : s.samples) {
        // Adds the offset of 8-bit samples back. The others are taken as two's complement and cut
        // to the low bytes: -1 in 16 bits goes out as FF FF.
        const std::uint32_t u = s.shape.bits == 8 ? static_cast<std::uint32_t>(v + 128) : static_cast<std::uint32_t>(v);
        for (unsigned b = 0; b < bytes; ++b) pcm.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
    test::WriteBytes(path, test::PcmWav(s.shape, pcm));
}

struct Decoded {
    // Stays false unless the decoder got to the end without an error, so a file that does not open
    // fails the same check as one that breaks off.
    bool ok = false;
    unsigned channels = 0, bits = 0;
    std::uint32_t inputRate = 0;  // Opus: the rate its header names
    // Samples per channel, not the interleaved total.
    std::uint64_t frames = 0;
    std::vector<std::int32_t> samples;  // FLAC only
    std::vector<float> floats;          // Opus only, at 48 kHz
};

// Decodes with the stream's own channel count, not forced to stereo, so that the writer's channel
// count can be checked.
Decoded DecodeOpus(const std::string& path) {
    Decoded d;
    int err = 0;
    OggOpusFile* f = op_open_file(path.c_str(), &err);
    if (!f) return d;
    d.channels = static_cast<unsigned>(op_channel_count(f, -1));
    // The rate in the header is a note about the source; decoding runs at 48 kHz whatever it says.
    d.inputRate = op_head(f, -1)->input_sample_rate;
    // The longest packet, 5760 frames, times the eight channels the writer takes at most.
    std::vector<float> buf(5760 * 8);
    int n = 0;
    // Returns frames per channel, so n * channels floats are valid in the buffer.
    while ((n = op_read_float(f, buf.data(), static_cast<int>(buf.size()), nullptr)) > 0) {
        d.frames += static_cast<unsigned>(n);
        d.floats.insert(d.floats.end(), buf.begin(), buf.begin() + n * static_cast<int>(d.channels));
    }
    d.ok = n == 0;
    op_free(f);
    return d;
}

// Counts frames and keeps no samples: Vorbis is lossy, so its output cannot be compared value by
// value with the source.
Decoded DecodeVorbis(const std::string& path) {
    Decoded d;
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return d;
    d.channels = static_cast<unsigned>(ov_info(&vf, -1)->channels);
    char buf[8192];
    int section = 0;
    // A count of bytes, not frames, with two bytes per sample as asked for below: a full buffer of
    // 8192 bytes of stereo is 2048 frames.
    long n = 0;
    while ((n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section)) > 0) d.frames += static_cast<std::uint64_t>(n) / (2 * d.channels);
    d.ok = n == 0;
    ov_clear(&vf);
    return d;
}

// With MD5 checking: a STREAMINFO left as first written (no MD5) or a wrong
// one fails the decode.
Decoded DecodeFlac(const std::string& path) {
    // What the decoder's callbacks share. They reach it through the user pointer, because the C
    // interface takes plain functions and a lambda with captures would not convert to one.
    struct Out {
        Decoded d;
        std::uint64_t total = 0;
        bool md5Set = false, error = false;
    } out;
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    // Has to be set before the decoder is initialised; afterwards the library refuses it.
    FLAC__stream_decoder_set_md5_checking(dec, true);
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                    void* user) {
        auto& o = *static_cast<Out*>(user);
        // The library gives one array per channel; the samples are interleaved here to match the
        // order of Source.
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (unsigned c = 0; c < frame->header.channels; ++c) o.d.samples.push_back(buffer[c][i]);
        o.d.frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
        auto& o = *static_cast<Out*>(user);
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        o.d.channels = m->data.stream_info.channels;
        o.d.bits = m->data.stream_info.bits_per_sample;
        o.total = m->data.stream_info.total_samples;
        // An MD5 of zeros means "not set" in FLAC, and the decoder then has nothing to check
        // against, so finish would succeed. This flag catches that case.
        o.md5Set = std::any_of(std::begin(m->data.stream_info.md5sum), std::end(m->data.stream_info.md5sum),
                               [](FLAC__byte b) { return b != 0; });
    };
    // The decoder can find the next frame after an error and still reach the end, so its return
    // values do not show the error; the flag does.
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
        static_cast<Out*>(user)->error = true;
    };
    const bool opened = FLAC__stream_decoder_init_file(dec, path.c_str(), write, metadata, error, &out) ==
                        FLAC__STREAM_DECODER_INIT_STATUS_OK;
    const bool read = opened && FLAC__stream_decoder_process_until_end_of_stream(dec);
    // Finish is what reports an MD5 mismatch, by returning false. It must come before the delete
    // and its result be kept.
    const bool md5 = FLAC__stream_decoder_finish(dec);
    FLAC__stream_decoder_delete(dec);
    // Five things must hold: the stream was read to its end, its MD5 agrees, the MD5 was really
    // set, no error was called back, and the length in STREAMINFO equals the frames counted.
    out.d.ok = read && md5 && out.md5Set && !out.error && out.total == out.d.frames;
    return out.d;
}

// An unreadable file gives a map with one odd key, so that it cannot equal an expected set of
// tags, not even an empty one.
std::map<std::string, std::vector<std::string>> ReadTags(const std::string& path) {
    std::map<std::string, std::vector<std::string>> out;
    TagLib::FileRef f(path.c_str());
    if (f.isNull()) return {{"(unreadable)", {}}};
    for (const auto& [key, values] : f.file()->properties())
        for (const auto& v : values) out[key.to8Bit(true)].push_back(v.to8Bit(true));
    return out;
}

TOutputFormat Format(TOutputKind kind) {
    TOutputFormat f;
    f.Kind = kind;
    return f;
}

// Runs one source through the writer of `kind` into `target`.
void Write(TOutputKind kind, const std::string& wav, const std::string& target, const TOutputFormat& settings,
           const std::optional<TTrackTags>& tags = std::nullopt) {
    // Settings and tags go in before Run, which encodes the whole source. Generic because each
    // sink has a chain type of its own.
    auto run = [&](auto& chain) {
        chain.sink.ApplySettings(settings);
        chain.sink.SetTags(tags);
        ASSERT_TRUE(chain.Run(wav, target));
        EXPECT_FALSE(chain.sink.EncoderFailed());
        EXPECT_FALSE(chain.sink.WriteFailed());
    };
    if (kind == TOutputKind::Opus) {
        test::EncodeChain<TMMOpusSink> chain;
        run(chain);
    } else if (kind == TOutputKind::Vorbis) {
        test::EncodeChain<TMMVorbisSink> chain;
        run(chain);
    } else {
        test::EncodeChain<TMMFlacSink> chain;
        run(chain);
    }
}

// Lists hidden files too, so a leftover temporary file shows up. Sorted, as a directory is read in
// no particular order.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The formats most tests loop over. Write sends any kind but Opus and Vorbis to the FLAC writer,
// so MP3 must not be added here.
constexpr TOutputKind kWriters[] = {TOutputKind::Opus, TOutputKind::Vorbis, TOutputKind::Flac};

// Each format is held to what it can keep: Opus to its duration at 48 kHz, Vorbis to the exact
// number of frames, FLAC to each single sample.
TEST(WritersTest, EachWriterKeepsTheSourcesLength) {
    const PcmShape shapes[] = {
        {16, 1, 8000}, {24, 2, 8000},  {16, 2, 22050}, {8, 1, 22050}, {16, 2, 44100},
        {24, 1, 44100}, {24, 2, 48000}, {16, 1, 48000}, {24, 2, 96000}, {16, 1, 96000}, {32, 2, 44100},
    };
    test::TempDir dir;
    for (const PcmShape& shape : shapes) {
        // Not a whole number of chunks or Opus frames.
        const Source source = MakeSource(shape, shape.rate * 2 + 37);
        const std::string wav = dir.File("source.wav");
        WriteSource(source, wav);
        for (const TOutputKind kind : kWriters) {
            SCOPED_TRACE(std::string(OutputFormatName(kind)) + " of " + std::to_string(shape.bits) + "-bit " +
                         std::to_string(shape.channels) + " ch " + std::to_string(shape.rate) + " Hz");
            const std::string out = dir.File(std::string("out") + OutputExtension(kind));
            Write(kind, wav, out, Format(kind));
            if (kind == TOutputKind::Opus) {
                const Decoded d = DecodeOpus(out);
                ASSERT_TRUE(d.ok);
                EXPECT_EQ(d.channels, shape.channels);
                // Opus decodes at 48 kHz, so the length is scaled: 88237 frames at 44100 Hz are
                // 96040.27 at 48 kHz. As that is seldom a whole number, one frame either way is
                // allowed.
                const double expected = static_cast<double>(source.Frames()) * 48000.0 / shape.rate;
                EXPECT_NEAR(static_cast<double>(d.frames), expected, 1.0);
                EXPECT_EQ(d.inputRate, shape.rate);
            } else if (kind == TOutputKind::Vorbis) {
                const Decoded d = DecodeVorbis(out);
                ASSERT_TRUE(d.ok);
                EXPECT_EQ(d.channels, shape.channels);
                EXPECT_EQ(d.frames, source.Frames());
            } else {
                const Decoded d = DecodeFlac(out);
                ASSERT_TRUE(d.ok) << "decode, MD5 or STREAMINFO length failed";
                // 8-bit sources are written as 16-bit, float ones as 24-bit, the rest keep their depth.
                const unsigned bits = shape.bits == 8 ? 16 : shape.bits == 32 ? 24 : shape.bits;
                EXPECT_EQ(d.bits, bits);
                std::vector<std::int32_t> expected = source.samples;
                // An 8-bit value moves to the top of its 16 bits, so 5 is expected as 5 * 256 =
                // 1280. Float sources need no scaling, as Source holds them as 24-bit integers
                // already.
                for (auto& v : expected) v *= shape.bits == 8 ? 256 : 1;
                // Compared inside EXPECT_TRUE so that a failure prints one sentence and not
                // hundreds of thousands of samples.
                EXPECT_TRUE(d.samples == expected) << "the decoded PCM differs from the source";
            }
        }
    }
}

// Amplitude and phase (radians, against a sine starting at 0) of the tone
// `freq` in channel `ch` of 48 kHz audio, over its second second.
std::pair<double, double> ToneAt48k(const std::vector<float>& pcm, unsigned channels, unsigned ch, double freq) {
    // Correlates the channel with a sine and a cosine of the wanted frequency. For a tone A *
    // sin(wt + p) over N frames, i comes to A * N / 2 * cos(p) and q to A * N / 2 * sin(p).
    double i = 0, q = 0;
    // The first second is left out, so effects at the start do not count. One second holds whole
    // cycles of any whole frequency, which lets other such tones cancel out.
    for (std::size_t n = 48000; n < 96000 && n * channels + ch < pcm.size(); ++n) {
        const double w = 2 * M_PI * freq * static_cast<double>(n) / 48000;
        i += pcm[n * channels + ch] * std::sin(w);
        q += pcm[n * channels + ch] * std::cos(w);
    }
    // The length of the pair (i, q), times 2 / N, is the amplitude, and its angle the phase. The
    // divisor is the full 48000, so a stream that ends early reads as too quiet.
    return {2 * std::hypot(i, q) / 48000, std::atan2(q, i)};
}

// A source of another rate is heard at 48 kHz as it was: its tones (550 Hz,
// 990 Hz) at their level and in time with the source, a fraction of a
// sample at most (one sample late would be 0.07 radians at 550 Hz).
TEST(WritersTest, AnOpusFileOfAnotherRateKeepsItsTonesInTime) {
    test::TempDir dir;
    for (const PcmShape& shape : {PcmShape{16, 2, 44100}, PcmShape{16, 2, 22050}, PcmShape{16, 2, 96000}}) {
        SCOPED_TRACE(shape.rate);
        const std::string wav = dir.File("tones.wav"), out = dir.File("tones.opus");
        // Three seconds, so that the second measured lies well inside and away from both ends.
        WriteSource(MakeSource(shape, shape.rate * 3), wav);
        Write(TOutputKind::Opus, wav, out, Format(TOutputKind::Opus));
        const Decoded d = DecodeOpus(out);
        ASSERT_TRUE(d.ok);
        for (unsigned ch : {0u, 1u}) {
            // Channel 0 carries 440 + 110 = 550 Hz and channel 1 carries 880 + 110 = 990 Hz, so
            // swapped channels would fail as well.
            const auto [level, phase] = ToneAt48k(d.floats, d.channels, ch, 440.0 * (ch + 1) + 110);
            EXPECT_NEAR(level, 0.6, 0.01) << ch;
            // 0.02 radians are about 0.28 of a 48 kHz sample at 550 Hz and 0.15 at 990 Hz.
            EXPECT_NEAR(phase, 0.0, 0.02) << ch;
        }
    }
}

TEST(WritersTest, TagsGoOutAsVorbisComments) {
    // Fills both forms of the date and of the track number: the full date is expected to win over
    // the year, and "3/10" over the bare 3. The letters outside ASCII show that the text goes out
    // as UTF-8.
    TTrackTags full;
    full.Title = "Jóga";
    full.Artist = "Björk";
    full.Album = "Homogenic";
    full.Year = "1997";
    full.Date = "1997-09-22";
    full.Track = 3;
    full.TrackText = "3/10";
    full.Genre = "Trip-Hop";
    full.Comment = "ein schöner Kommentar";
    TTrackTags sparse;  // the year and number alone; nothing for what is empty
    sparse.Title = "Untitled";
    sparse.Year = "2001";
    sparse.Track = 7;
    using Map = std::map<std::string, std::vector<std::string>>;
    const struct {
        const char* name;
        TTrackTags tags;
        Map expected;
    } cases[] = {
        {"full",
         full,
         {{"ARTIST", {"Björk"}},
          {"ALBUM", {"Homogenic"}},
          {"TITLE", {"Jóga"}},
          {"DATE", {"1997-09-22"}},
          {"GENRE", {"Trip-Hop"}},
          {"TRACKNUMBER", {"3/10"}},
          {"COMMENT", {"ein schöner Kommentar"}}}},
        {"sparse", sparse, {{"TITLE", {"Untitled"}}, {"DATE", {"2001"}}, {"TRACKNUMBER", {"7"}}}},
    };
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    WriteSource(MakeSource({16, 2, 44100}, 44100), wav);
    for (const auto& c : cases)
        for (const TOutputKind kind : kWriters) {
            // The maps are compared whole, so an extra or empty comment fails just as a missing
            // one does.
            SCOPED_TRACE(std::string(OutputFormatName(kind)) + ", " + c.name);
            const std::string out = dir.File(std::string("tagged") + OutputExtension(kind));
            Write(kind, wav, out, Format(kind), c.tags);
            EXPECT_EQ(ReadTags(out), c.expected);
        }
}

// The cover's picture block as TagLib reads it back: its one picture.
struct ReadPicture {
    std::string mime, description;
    Bytes data;
    int type = 0;
    bool operator==(const ReadPicture&) const = default;
};
// Copies the pictures out of TagLib. The list holds pointers into the open file, so `file` must
// live until the copies are made, which is why it is declared outside the branches.
std::vector<ReadPicture> PicturesOf(TOutputKind kind, const std::string& path) {
    TagLib::List<TagLib::FLAC::Picture*> list;
    std::unique_ptr<TagLib::File> file;
    if (kind == TOutputKind::Flac) {
        auto* flac = new TagLib::FLAC::File(path.c_str(), false);
        file.reset(flac);
        list = flac->pictureList();
    } else if (kind == TOutputKind::Opus) {
        auto* opus = new TagLib::Ogg::Opus::File(path.c_str(), false);
        file.reset(opus);
        list = opus->tag()->pictureList();
    } else {
        auto* vorbis = new TagLib::Vorbis::File(path.c_str(), false);
        file.reset(vorbis);
        list = vorbis->tag()->pictureList();
    }
    std::vector<ReadPicture> out;
    for (const auto* p : list) {
        // Kept in a variable because data() returns a new object each time; begin and end have to
        // come from the same one.
        const TagLib::ByteVector data = p->data();
        out.push_back({p->mimeType().to8Bit(), p->description().to8Bit(true), Bytes(data.begin(), data.end()),
                       static_cast<int>(p->type())});
    }
    return out;
}

// A cover of many Ogg pages (the comment header is paged apart from the
// library): the stream still decodes whole and in sequence, the picture and
// its description read back, the other comments kept.
TEST(WritersTest, ACoverOfManyPagesGoesIntoEveryWriter) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    const Source source = MakeSource({16, 2, 44100}, 44100 * 3 + 11);
    WriteSource(source, wav);
    // A PNG signature and header (64x64, RGB) and 300 kB of bytes after it: no reader here looks further.
    Bytes image = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 64, 0, 0, 0, 64, 8, 2, 0, 0, 0};
    std::mt19937 rng(3);
    for (int i = 0; i < 300000; ++i) image.push_back(static_cast<std::uint8_t>(rng()));
    // Three sizes in a row cover every remainder by 3. In the Ogg formats the picture is stored as
    // base64, so this tries it with no, one and two padding characters.
    for (const std::size_t size : {image.size(), image.size() - 1, image.size() - 2}) {
        TTrackTags tags;
        tags.Title = "With a cover";
        tags.Cover = TCoverArt{"image/png", Bytes(image.begin(), image.begin() + static_cast<long>(size)), "Front"};
        for (const TOutputKind kind : kWriters) {
            SCOPED_TRACE(std::string(OutputFormatName(kind)) + ", " + std::to_string(size) + " bytes");
            const std::string out = dir.File(std::string("covered") + OutputExtension(kind));
            Write(kind, wav, out, Format(kind), tags);
            // DecodeFlac checks its frame count against STREAMINFO itself, so the length checks
            // below cover just the other two.
            const Decoded d = kind == TOutputKind::Opus     ? DecodeOpus(out)
                              : kind == TOutputKind::Vorbis ? DecodeVorbis(out)
                                                            : DecodeFlac(out);
            EXPECT_TRUE(d.ok);
            if (kind == TOutputKind::Vorbis) {
                EXPECT_EQ(d.frames, source.Frames());
            } else if (kind == TOutputKind::Opus) {
                // Three seconds and 11 frames of 44100 Hz are 144011.97 frames at 48 kHz.
                EXPECT_NEAR(static_cast<double>(d.frames), 48000.0 * 3 + 11 * 48000.0 / 44100, 1.0);
            }
            const auto pictures = PicturesOf(kind, out);
            ASSERT_EQ(pictures.size(), 1u);
            // 3 is the picture type for a front cover, which the tags do not name: the writer has
            // to supply it.
            EXPECT_EQ(pictures[0], (ReadPicture{"image/png", "Front", Bytes(image.begin(), image.begin() + static_cast<long>(size)), 3}));
            EXPECT_EQ(ReadTags(out)["TITLE"], std::vector<std::string>{"With a cover"});
        }
    }
}

// Notes the threads its codec starts and ends on.
template <typename Sink>
class ThreadNoting : public Sink {
public:
    std::thread::id begun, ended;

protected:
    // Notes the thread first and then calls the real sink, so the codec behaves as it would
    // without the test.
    void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) override {
        begun = std::this_thread::get_id();
        Sink::BeginCodec(channels, rate, tags);
    }
    void EndCodec() override {
        ended = std::this_thread::get_id();
        Sink::EndCodec();
    }
};

// Encodes one file and returns the threads of the two hooks. They are read after Run has returned,
// when the encoding is over.
template <typename Sink>
std::pair<std::thread::id, std::thread::id> CodecThreads(const std::string& wav, const std::string& target,
                                                         const TTrackTags& tags) {
    test::EncodeChain<ThreadNoting<Sink>> chain;
    chain.sink.SetTags(tags);
    EXPECT_TRUE(chain.Run(wav, target));
    EXPECT_FALSE(chain.sink.EncoderFailed());
    return {chain.sink.begun, chain.sink.ended};
}

// A header with a cover of megabytes is built where the samples are
// encoded, not on the thread that opens the chain (the window's); the
// stream's last frames (an Opus encoder's seconds of lookahead) are encoded
// there too, not by the stop on the thread that serves every track.
TEST(WritersTest, TheHeaderAndTheLastFramesAreMadeOnTheEncodingThread) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    WriteSource(MakeSource({16, 2, 44100}, 44100), wav);
    TTrackTags tags;
    tags.Title = "Covered";
    // A PNG's signature and header chunk with no image data, 29 bytes: enough of a cover for the
    // writers.
    tags.Cover = TCoverArt{"image/png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                              0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0},
                           {}};
    const std::thread::id main = std::this_thread::get_id();
    // The three encodes run while this list is built, before the first pass of the loop.
    for (const auto& [name, threads] : {std::pair{"Opus", CodecThreads<TMMOpusSink>(wav, dir.File("a.opus"), tags)},
                                        std::pair{"Vorbis", CodecThreads<TMMVorbisSink>(wav, dir.File("a.ogg"), tags)},
                                        std::pair{"FLAC", CodecThreads<TMMFlacSink>(wav, dir.File("a.flac"), tags)}}) {
        EXPECT_NE(threads.first, main) << name;
        EXPECT_NE(threads.second, main) << name;
        // Start and end on one thread mean that the codec is not handed from one thread to another
        // between the two.
        EXPECT_EQ(threads.first, threads.second) << name;
    }
    EXPECT_EQ(ReadTags(dir.File("a.opus"))["TITLE"], std::vector<std::string>{"Covered"});
}

// The serial number of an Ogg file's first stream.
std::uint32_t SerialOf(const std::string& path) {
    const Bytes b = test::ReadBytes(path);
    // In an Ogg page header the serial number is at bytes 14 to 17, low byte first. A file shorter
    // than the fixed 27 bytes of that header gives 0.
    return b.size() < 27 ? 0 : static_cast<std::uint32_t>(b[14] | b[15] << 8 | b[16] << 16 | b[17] << 24);
}

// Streams played one after the other (a chained file, a stream server) must
// differ in their serial numbers: two files of one run, and of two runs.
TEST(WritersTest, EveryOggStreamHasASerialOfItsOwn) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    WriteSource(MakeSource({16, 2, 44100}, 4410), wav);
    for (const TOutputKind kind : {TOutputKind::Opus, TOutputKind::Vorbis}) {
        SCOPED_TRACE(OutputFormatName(kind));
        const std::string ext = OutputExtension(kind);
        // Two files of one process, which must differ although nothing but the name has changed.
        Write(kind, wav, dir.File("a" + ext), Format(kind));
        Write(kind, wav, dir.File("b" + ext), Format(kind));
        EXPECT_NE(SerialOf(dir.File("a" + ext)), SerialOf(dir.File("b" + ext)));
        // Two more processes, each as a run of its own from the same start.
        for (const char* name : {"c", "d"}) {
            // Both children are copies of this process in the same state. A serial drawn from a
            // generator seeded earlier would come out the same in both, so this shows that it
            // depends on more than inherited state.
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child leaves with _exit, so it does not run the destructors it inherited;
            // TempDir's would otherwise run in the child as well. Its exit code carries failures
            // back, as the parent cannot see the child's checks.
            if (pid == 0) {
                Write(kind, wav, dir.File(name + ext), Format(kind));
                ::_exit(::testing::Test::HasFailure() ? 1 : 0);
            }
            int status = 0;
            // Waiting here also makes sure that the child's file is finished before its serial is
            // read.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_NE(SerialOf(dir.File("c" + ext)), SerialOf(dir.File("d" + ext)));
        EXPECT_NE(SerialOf(dir.File("a" + ext)), SerialOf(dir.File("c" + ext)));
    }
}

TEST(WritersTest, SettingsReachTheLibrary) {
    TOutputFormat opusLow = Format(TOutputKind::Opus), opusHigh = opusLow;
    // The two formats of a pair share all but one setting, so a difference in size can come from
    // that setting alone.
    opusLow.OpusBitrate = 24;
    opusHigh.OpusBitrate = 256;
    TOutputFormat vorbisLow = Format(TOutputKind::Vorbis), vorbisHigh = vorbisLow;
    vorbisLow.VorbisQuality = -1;
    vorbisHigh.VorbisQuality = 10;
    TOutputFormat flacLow = Format(TOutputKind::Flac), flacHigh = flacLow;
    flacLow.FlacLevel = 8;  // the smaller file
    flacHigh.FlacLevel = 0;
    // How much larger the second file is at least.
    const struct {
        // The lossy pairs lie far apart, 24 against 256 kbit/s for Opus, so a factor of 4 leaves
        // room. FLAC stores the same samples at any level, so the gain there is a few per cent.
        TOutputFormat small, large;
        double factor;
    } cases[] = {{opusLow, opusHigh, 4.0}, {vorbisLow, vorbisHigh, 4.0}, {flacLow, flacHigh, 1.04}};
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    WriteSource(MakeSource({16, 2, 44100}, 44100 * 2), wav);
    for (const auto& [small, large, factor] : cases) {
        SCOPED_TRACE(OutputFormatName(small.Kind));
        const std::string a = dir.File(std::string("small") + OutputExtension(small.Kind));
        const std::string b = dir.File(std::string("large") + OutputExtension(large.Kind));
        Write(small.Kind, wav, a, small);
        Write(large.Kind, wav, b, large);
        EXPECT_LT(static_cast<double>(fs::file_size(a)) * factor, static_cast<double>(fs::file_size(b)));
    }
}

// 32-bit integers and floats narrowed to FLAC's 24 bits: to the nearest
// step, a tie to the even one, clipped at full scale, as every other
// narrowing of the program rounds.
TEST(WritersTest, ThirtyTwoBitSamplesRoundToTheNearest24BitStep) {
    // One 24-bit step is 256 here: 0x17F is 383 / 256 = 1.496 and gives 1, and 0x180 is exactly
    // 1.5 and goes to the even 2. At the bottom, INT32_MIN + 0x80 is -8388607.5, a tie that goes
    // to the even -8388608; one more and it rounds to -8388607.
    const std::pair<std::int32_t, std::int32_t> ints[] = {
        {0x100, 1},          {0x17F, 1},          {0x180, 2},           {0x181, 2},         // a tie of an odd step goes up
        {0x280, 2},          {0x27F, 2},          {0x281, 3},                               // of an even one stays
        {-0x80, 0},          {-0x81, -1},         {-0x180, -2},         {-0x17F, -1},
        {0x7FFFFF7F, 0x7FFFFF}, {0x7FFFFF80, 0x7FFFFF}, {0x7FFFFFFF, 0x7FFFFF},  // the top clips
        {INT32_MIN, -0x800000}, {INT32_MIN + 0x80, -0x800000}, {INT32_MIN + 0x81, -0x7FFFFF},
    };
    // One step of 24 bits as a float: 2^-23 of full scale. 1.0 would be step 8388608, one beyond
    // the largest value, so it is expected clipped to 0x7FFFFF, while -1.0 fits exactly.
    const double step = 1.0 / 8388608.0;
    const std::pair<float, std::int32_t> floats[] = {
        {static_cast<float>(0.5 * step), 0},  {static_cast<float>(1.5 * step), 2},  {static_cast<float>(2.5 * step), 2},
        {static_cast<float>(-0.5 * step), 0}, {static_cast<float>(-2.5 * step), -2}, {static_cast<float>(2.51 * step), 3},
        {1.0f, 0x7FFFFF},  {1.5f, 0x7FFFFF},  {-1.0f, -0x800000},  {-2.0f, -0x800000},  {std::nanf(""), 0},
    };
    test::TempDir dir;
    // Sends the samples through the whole chain and a real decoder. The lists hold 17 and 11
    // samples, so very short streams are covered as well.
    const auto check = [&](const Bytes& wav, const std::vector<std::int32_t>& expected) {
        test::WriteBytes(dir.File("source.wav"), wav);
        Write(TOutputKind::Flac, dir.File("source.wav"), dir.File("out.flac"), Format(TOutputKind::Flac));
        const Decoded d = DecodeFlac(dir.File("out.flac"));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bits, 24u);
        EXPECT_EQ(d.samples, expected);
    };
    {
        Bytes pcm;
        std::vector<std::int32_t> expected;
        for (const auto& [in, out] : ints) {
            // The bytes go out low one first, as WAV stores them; the cast to unsigned keeps the
            // shift of a negative value well defined.
            for (unsigned b = 0; b < 4; ++b) pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(in) >> (8 * b)));
            expected.push_back(out);
        }
        SCOPED_TRACE("32-bit integers");
        check(test::PcmWav({32, 1, 44100}, pcm), expected);
    }
    {
        Bytes pcm;
        std::vector<std::int32_t> expected;
        for (const auto& [in, out] : floats) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&in);
            pcm.insert(pcm.end(), b, b + 4);
            expected.push_back(out);
        }
        SCOPED_TRACE("floats");
        check(test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(3, 1, 44100, 4 * 44100, 4, 32)),
                                       test::Chunk("data", pcm)})),
              expected);
    }
}

// Float samples beyond full scale, infinite or NaN reach the lossy
// libraries clipped (NaN as silence): what they measure and encode.
TEST(WritersTest, FloatsBeyondFullScaleAreClippedForTheLossyWriters) {
    Bytes pcm;
    // Six values, placed at the start of each run of 100 samples; the other 94 are a sine of
    // amplitude 0.5. A peak of 1.0 can therefore come only from the clipped ones.
    const float odd[] = {std::nanf(""), INFINITY, -INFINITY, 1e38f, -2.0f, 1.5f};
    for (std::size_t i = 0; i < 44100; ++i) {
        const float v = i % 100 < 6 ? odd[i % 100] : static_cast<float>(0.5 * std::sin(i * 0.05));
        const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
        pcm.insert(pcm.end(), b, b + 4);
    }
    test::TempDir dir;
    const std::string wav = dir.File("odd.wav");
    test::WriteBytes(wav, test::Riff(test::Concat({test::Chunk("fmt ", test::FmtBody(3, 1, 44100, 4 * 44100, 4, 32)),
                                                   test::Chunk("data", pcm)})));
    const auto run = [&](auto& chain, const std::string& target) {
        // Has to be on before the run, as the peak is taken from the samples while they pass
        // through.
        chain.sink.MeasureLoudness = true;
        ASSERT_TRUE(chain.Run(wav, target));
        EXPECT_FALSE(chain.sink.EncoderFailed());
        // Asserted, not just expected, because the next line reads the value out of it.
        ASSERT_TRUE(chain.sink.TrackGain().trackPeak);
        // Exactly 1.0 shows that clipping comes before measuring: otherwise the peak would be 2.0,
        // 1e38 or infinite.
        EXPECT_EQ(*chain.sink.TrackGain().trackPeak, 1.0);
    };
    test::EncodeChain<TMMOpusSink> opus;
    run(opus, dir.File("odd.opus"));
    EXPECT_TRUE(DecodeOpus(dir.File("odd.opus")).ok);
    test::EncodeChain<TMMVorbisSink> vorbis;
    run(vorbis, dir.File("odd.ogg"));
    EXPECT_TRUE(DecodeVorbis(dir.File("odd.ogg")).ok);
}

// A writer whose library call fails in the middle of the stream.
template <typename Sink>
class Failing : public Sink {
protected:
    // Lets two calls through and throws at the third, so encoded data already exists when the
    // failure comes.
    void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) override {
        if (++calls_ == 3) throw Exception("Unable to encode data");
        Sink::EncodeFrames(pcm, frames);
    }

private:
    int calls_ = 0;
};

// Ends a track early in two ways, each in a scope of its own, so the first chain is gone before
// the second writes to the same target. The caller then checks the directory. sourceSamples counts
// the samples of all channels together.
template <typename Sink>
void StopOrFail(const std::string& wav, const std::string& target, std::uint64_t sourceSamples) {
    {
        // Stopped as the batch stops a track: closed early, the output discarded.
        test::EncodeChain<Sink> chain;
        // Closing must leave the output pending here, so that DiscardOutput below decides what
        // becomes of it.
        chain.sink.CommitOnClose = false;
        chain.source.Wave().SetFileName(wav);
        chain.sink.SetFileName(target);
        // Started by hand and not through Run, which would go on to the end of the source.
        chain.trigger.Start();
        // Waits until data has gone through, so the stop hits a running stream and not one that
        // has yet to begin.
        ASSERT_TRUE(ProcessMessagesUntil([&] { return chain.trigger.BytesDelivered() > 0; }, std::chrono::seconds(30)));
        // A close asked for while a cycle runs finishes when that cycle ends, as the batch waits for it.
        chain.trigger.Close();
        ASSERT_TRUE(ProcessMessagesUntil([&] { return chain.closed; }, std::chrono::seconds(30)));
        // Shows that the track was really cut short; had the whole source been encoded first, the
        // test would say nothing about stopping.
        EXPECT_LT(chain.sink.SamplesEncoded(), sourceSamples);
        chain.sink.DiscardOutput();
    }
    {
        test::EncodeChain<Failing<Sink>> chain;
        // Whether Run throws or returns is left open; what has to hold is that the sink reports
        // the failure.
        try {
            chain.Run(wav, target);
        } catch (const Exception&) {
        }
        EXPECT_TRUE(chain.sink.EncoderFailed());
    }
}

TEST(WritersTest, AStoppedOrFailedTrackLeavesNoFile) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    // Twenty seconds, 1,764,000 samples over both channels, give the stop time to arrive before
    // the end.
    const Source source = MakeSource({16, 2, 44100}, 44100 * 20);
    WriteSource(source, wav);
    for (const TOutputKind kind : kWriters) {
        SCOPED_TRACE(OutputFormatName(kind));
        const std::string target = dir.File(std::string("out") + OutputExtension(kind));
        if (kind == TOutputKind::Opus) StopOrFail<TMMOpusSink>(wav, target, source.samples.size());
        if (kind == TOutputKind::Vorbis) StopOrFail<TMMVorbisSink>(wav, target, source.samples.size());
        if (kind == TOutputKind::Flac) StopOrFail<TMMFlacSink>(wav, target, source.samples.size());
        // Neither the target nor a temporary file may be left, from the stopped run or the failed
        // one.
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"source.wav"});
    }
}

TEST(WritersTest, BadSettingsAreRefusedBeforeAFileIsMade) {
    TOutputFormat opus = Format(TOutputKind::Opus), vorbis = Format(TOutputKind::Vorbis), flac = Format(TOutputKind::Flac);
    // Each copy is put just outside one range, so the message can come from that one setting
    // alone.
    TOutputFormat lowOpus = opus, hotVorbis = vorbis, deepFlac = flac, busyOpus = opus;
    lowOpus.OpusBitrate = 2;
    busyOpus.OpusComplexity = 11;
    hotVorbis.VorbisQuality = 11;
    deepFlac.FlacLevel = 9;
    const struct {
        TOutputFormat format;
        PcmShape shape;
        const char* message;
    } cases[] = {
        {lowOpus, {16, 2, 44100}, "Opus takes 6 to 510 kbit/s, not 2"},
        {busyOpus, {16, 2, 44100}, "Opus complexity is 0 to 10, not 11"},
        {hotVorbis, {16, 2, 44100}, "Vorbis quality is -1 to 10, not 11"},
        {deepFlac, {16, 2, 44100}, "FLAC compression levels are 0 to 8, not 9"},
        {opus, {16, 9, 48000}, "the Opus writer takes 1 to 8 channels; the audio has 9 (choose stereo or mono under Channels)"},
        {vorbis, {16, 10, 48000}, "the Vorbis writer takes 1 to 8 channels; the audio has 10 (choose stereo or mono under Channels)"},
        {flac, {24, 9, 48000}, "the FLAC writer takes 1 to 8 channels; the audio has 9 (choose stereo or mono under Channels)"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The same text must come from the check that can be made beforehand and from the writer
        // itself, so both are compared with one message.
        EXPECT_EQ(OutputFormatProblem(c.format, c.shape.channels, c.shape.rate, c.shape.bits), c.message);
        const std::string wav = dir.File("source.wav");
        WriteSource(MakeSource(c.shape, 4800), wav);
        const std::string target = dir.File(std::string("out") + OutputExtension(c.format.Kind));
        // Stays empty when nothing is thrown, which then fails the comparison with the message.
        std::string raised;
        auto run = [&](auto& chain) {
            chain.sink.ApplySettings(c.format);
            try {
                chain.Run(wav, target);
            } catch (const Exception& e) {
                raised = e.Message();
            }
        };
        if (c.format.Kind == TOutputKind::Opus) {
            test::EncodeChain<TMMOpusSink> chain;
            run(chain);
        } else if (c.format.Kind == TOutputKind::Vorbis) {
            test::EncodeChain<TMMVorbisSink> chain;
            run(chain);
        } else {
            test::EncodeChain<TMMFlacSink> chain;
            run(chain);
        }
        EXPECT_EQ(raised, c.message);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"source.wav"});
    }
    // What the defaults and the edges of each range allow.
    TOutputFormat edges = opus;
    edges.OpusBitrate = 510;
    edges.OpusComplexity = 0;
    EXPECT_EQ(OutputFormatProblem(edges, 1, 8000, 16), "");
    // The formats refused above are reused with the one bad value moved to the edge of its range,
    // so that value alone decided the refusal.
    hotVorbis.VorbisQuality = -1;
    EXPECT_EQ(OutputFormatProblem(hotVorbis, 2, 44100, 24), "");
    deepFlac.FlacLevel = 8;
    EXPECT_EQ(OutputFormatProblem(deepFlac, 2, 96000, 32), "");
}

TEST(WritersTest, FormatsHaveAnExtensionAndAStoredName) {
    const struct {
        TOutputKind kind;
        const char* extension;
        const char* key;
    } cases[] = {{TOutputKind::Mp3, ".mp3", "mp3"},
                 {TOutputKind::Opus, ".opus", "opus"},
                 {TOutputKind::Vorbis, ".ogg", "vorbis"},
                 {TOutputKind::Flac, ".flac", "flac"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(OutputExtension(c.kind), c.extension);
        EXPECT_STREQ(OutputFormatKey(c.kind), c.key);
        // Checks the way back too: a stored name has to lead to the kind it was made from.
        EXPECT_EQ(ParseOutputFormatKey(c.key), c.kind);
    }
    // Case does not matter when a name is read, but otherwise it must match exactly: "ogg" is an
    // extension and not a stored name, and a trailing space is refused.
    EXPECT_EQ(ParseOutputFormatKey("FLAC"), TOutputKind::Flac);
    for (const char* bad : {"", "ogg", "wav", "opus "}) EXPECT_EQ(ParseOutputFormatKey(bad), std::nullopt) << bad;
    // With no bitrate chosen, the rate follows the channels: 64 kbit/s for one and 128 for two.
    EXPECT_EQ(OpusBitrateFor(TOutputFormat{}, 1), 64);
    EXPECT_EQ(OpusBitrateFor(TOutputFormat{}, 2), 128);
}

TEST(WritersTest, AFormatTextAndTheSettingsKeepTheChoice) {
    TOutputFormat opus, vorbis, flac, opusDefault;
    // opusDefault leaves the bitrate at 0, for "not chosen", and its text then has no kbps part at
    // all.
    opus.Kind = opusDefault.Kind = TOutputKind::Opus;
    opus.OpusBitrate = 96;
    opus.OpusMode = TOpusMode::ConstrainedVbr;
    opus.OpusComplexity = 3;
    vorbis.Kind = TOutputKind::Vorbis;
    vorbis.VorbisQuality = -1;
    flac.Kind = TOutputKind::Flac;
    flac.FlacLevel = 8;
    const struct {
        TOutputFormat format;
        const char* text;
    } cases[] = {{opus, "Opus - 96 kbps - CVBR - complexity 3"},
                 {opusDefault, "Opus - VBR - complexity 10"},
                 {vorbis, "Ogg Vorbis - quality -1"},
                 {flac, "FLAC - level 8"}};
    const std::string key = "Software\\Vantle\\FormatTest";
    for (const auto& c : cases) {
        EXPECT_EQ(OutputFormatText(c.format), c.text);
        // The whole format is compared, so reading a text must leave the settings of the other
        // formats at their defaults.
        EXPECT_EQ(ParseOutputFormatText(c.text), c.format) << c.text;
        // The key is the same for each case, so a value left over from the case before would show
        // up in the comparison below.
        WriteOutputFormat(key, c.format);
        EXPECT_EQ(ReadOutputFormat(key), c.format) << c.text;
    }
    // MP3 texts, and lists written before the other formats, name no other format.
    for (const char* mp3 : {"", "44100 Hz - Stereo - 128 kbps", "Opusx - 1", "flac - level 5"})
        EXPECT_EQ(ParseOutputFormatText(mp3), std::nullopt) << mp3;
    // The bare name is enough; a level that is not given becomes the default 5.
    EXPECT_EQ(ParseOutputFormatText("FLAC")->FlacLevel, 5);
    // Values edited by hand out of range read as their defaults.
    WriteRegValue(HKEY_CURRENT_USER, key, "OutputFormat", std::string("wav"));
    WriteRegValue(HKEY_CURRENT_USER, key, "FlacLevel", 12);
    WriteRegValue(HKEY_CURRENT_USER, key, "OpusBitrate", 2);
    // Each bad value falls back by itself: the unknown name to MP3, level 12 to 5, and bitrate 2,
    // below the lowest allowed 6, to 0.
    const TOutputFormat read = ReadOutputFormat(key);
    EXPECT_EQ(read.Kind, TOutputKind::Mp3);
    EXPECT_EQ(read.FlacLevel, 5);
    EXPECT_EQ(read.OpusBitrate, 0);
}

}  // namespace
}  // namespace vac
