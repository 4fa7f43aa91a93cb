// ReplayGain values put into finished Opus and Ogg Vorbis files in place:
// the room the writers leave takes them, and the file after every single
// write reads whole in other programs' readers and decodes to the same samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <taglib/fileref.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "common/Process.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "encoders/EncodeChain.h"
#include "encoders/OpusSink.h"
#include "encoders/VorbisSink.h"
#include "format/FdIo.h"
#include "tags/InPlaceTags.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Tags = std::map<std::string, std::vector<std::string>>;

// Both writers go through one generic lambda because the two chains are unrelated types. The
// asserts return from the lambda alone, so a failed encode is recorded but the caller runs on into
// its own checks of the file.
void Write(TOutputKind kind, const std::string& wav, const std::string& target, const std::optional<TTrackTags>& tags) {
    TOutputFormat f;
    f.Kind = kind;
    auto run = [&](auto& chain) {
        chain.sink.ApplySettings(f);
        chain.sink.SetTags(tags);
        ASSERT_TRUE(chain.Run(wav, target));
        ASSERT_FALSE(chain.sink.EncoderFailed());
    };
    if (kind == TOutputKind::Opus) {
        test::EncodeChain<TMMOpusSink> chain;
        run(chain);
    } else {
        test::EncodeChain<TMMVorbisSink> chain;
        run(chain);
    }
}

// The unsigned char parameter matters: toupper is undefined for negative values, which a plain
// char gives for UTF-8 bytes from 0x80 up.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Turns a tool's printed lines into the same map TagLib's properties give. With the prefix "TAG:",
// the line "TAG:title=In place" becomes TITLE with the value "In place"; a repeated key appends
// its values in order. Keys are upper-cased so that readers that spell them differently can still
// be compared. A line without the prefix or without '=' is dropped.
Tags Lines(const std::string& text, const std::string& prefix) {
    Tags out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match at the very start only, so this is a
        // starts-with test.
        if (line.rfind(prefix, 0) != 0) continue;
        line.erase(0, prefix.size());
        // The first '=' ends the name, so a value may hold more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Upper(line.substr(0, eq));
        // The cover is kept out of the text maps, as it would make them differ from TagLib's;
        // Reading counts it in pictures instead.
        if (key != "METADATA_BLOCK_PICTURE") out[key].push_back(line.substr(eq + 1));
    }
    return out;
}

// What each reader makes of a file; equal for two files that read the same.
struct Reading {
    Tags taglib, mutagen, ffprobe;
    bool infoClean = false;               // opusinfo/ogginfo: no warning, no error
    std::vector<float> samples;           // opusfile or libvorbis
    std::string nativeMd5;                // ffmpeg's own decoder
    std::size_t pictures = 0;             // TagLib's
    // Compares the samples float by float with no tolerance, so a rewritten comment header may not
    // change the decoded audio by a single bit.
    bool operator==(const Reading&) const = default;
};

// Has to stand above PrintTo: Tags is an alias of a std::map, so argument-dependent lookup would
// search std and not this namespace.
std::ostream& operator<<(std::ostream& os, const Tags& t) {
    for (const auto& [k, vs] : t)
        for (const auto& v : vs) os << k << "=" << v << "; ";
    return os;
}
// GoogleTest picks this up to print a failed comparison. It gives the number of samples, not their
// values, so two readings that differ in sample values alone print the same text.
void PrintTo(const Reading& r, std::ostream* os) {
    *os << "taglib {" << r.taglib << "} mutagen {" << r.mutagen << "} ffprobe {" << r.ffprobe << "} info "
        << r.infoClean << " samples " << r.samples.size() << " md5 " << r.nativeMd5 << " pictures " << r.pictures;
}

// Gives interleaved floats, or an empty vector when the file does not open or a read fails part of
// the way. The first test asserts that the vector is not empty before it compares any, so two
// failed decodes cannot pass as equal.
std::vector<float> Decode(TOutputKind kind, const std::string& path) {
    std::vector<float> out;
    if (kind == TOutputKind::Opus) {
        int err = 0;
        OggOpusFile* f = op_open_file(path.c_str(), &err);
        if (!f) return {};
        // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can decode to, here for two
        // channels.
        std::vector<float> buf(5760 * 2);
        int n = 0;
        // The return value counts frames per channel, so n frames are 2 * n floats. Zero is the
        // end of the stream and a negative value an error.
        while ((n = op_read_float_stereo(f, buf.data(), static_cast<int>(buf.size()))) > 0)
            out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
        op_free(f);
        // After an error, what was decoded so far is thrown away, so a file broken near its end
        // does not look like a shorter good one.
        return n == 0 ? out : std::vector<float>{};
    }
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return {};
    float** pcm = nullptr;
    int section = 0;
    long n = 0;
    const int channels = ov_info(&vf, -1)->channels;
    // libvorbis hands out one array per channel in memory of its own that the next read may reuse,
    // so the samples are copied out and interleaved before the loop goes on.
    while ((n = ov_read_float(&vf, &pcm, 4096, &section)) > 0)
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) out.push_back(pcm[c][i]);
    ov_clear(&vf);
    return n == 0 ? out : std::vector<float>{};
}

// Runs all readers over one file. A reader that fails leaves its field empty or false instead of
// stopping the test, and the comparison with an earlier Reading then shows which one it was.
Reading Read(TOutputKind kind, const std::string& path) {
    Reading r;
    {
        TagLib::FileRef f(path.c_str());
        if (!f.isNull())
            for (const auto& [key, values] : f.file()->properties())
                for (const auto& v : values) r.taglib[Upper(key.to8Bit(true))].push_back(v.to8Bit(true));
    }
    if (kind == TOutputKind::Opus) {
        // The false skips the audio properties, as the comment header is all that is needed here.
        TagLib::Ogg::Opus::File f(path.c_str(), false);
        r.pictures = f.isValid() ? f.tag()->pictureList().size() : 0;
    } else {
        TagLib::Vorbis::File f(path.c_str(), false);
        r.pictures = f.isValid() ? f.tag()->pictureList().size() : 0;
    }
    // For a file mutagen does not recognise, File gives None, the script ends with an exception
    // and a nonzero exit code, and the map stays empty. The "T:" mark lets Lines tell tag lines
    // from other output.
    const auto mutagen = test::RunProcess(
        {"/usr/bin/python3", "-c",
         "import sys, mutagen\n"
         "f = mutagen.File(sys.argv[1])\n"
         "for k in sorted(f.tags.keys()):\n"
         "    for v in f.tags[k]: print('T:' + k + '=' + v)\n",
         path});
    if (mutagen.exitCode == 0) r.mutagen = Lines(mutagen.out, "T:");
    // At log level "error" anything on stderr is a complaint about the file, so even a single
    // message empties the result although the exit code is 0.
    const auto probe = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream_tags", "-of", "default=nw=1", path});
    if (probe.exitCode == 0 && probe.err.empty()) r.ffprobe = Lines(probe.out, "TAG:");
    const auto info = test::RunProcess({kind == TOutputKind::Opus ? "/usr/bin/opusinfo" : "/usr/bin/ogginfo", path});
    // The exit code alone is not relied on: a warning or error in the printed report also counts
    // against the file.
    r.infoClean = info.exitCode == 0 && info.out.find("WARNING") == std::string::npos &&
                  info.out.find("ERROR") == std::string::npos && info.err.empty();
    r.samples = Decode(kind, path);
    // Hashes the audio as ffmpeg decodes it. The text is kept as printed, since it is only
    // compared with another run over the same file.
    const auto md5 = test::RunProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
    if (md5.exitCode == 0 && md5.err.empty()) r.nativeMd5 = md5.out;
    return r;
}

// Opens the file read-only: planning yields the edits as data, and Apply does the writing. An
// empty optional is a refusal with its reason in why; an empty list means that the file already
// holds the values.
std::optional<std::vector<TInPlaceEdit>> Plan(TOutputKind kind, const std::string& path, const TUserTexts& values,
                                              std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto plan = PlanOggTexts(fd, kind == TOutputKind::Opus, values, why);
    ::close(fd);
    return plan;
}

// Writes the edit's bytes at its absolute offset. Opened without O_TRUNC or O_CREAT, the file
// keeps all its other bytes, and a wrong path fails instead of making a new file.
void Apply(const std::string& path, const TInPlaceEdit& edit) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(format::WriteAllAt(fd, edit.bytes.data(), edit.bytes.size(), edit.offset));
    ::close(fd);
}

// A PNG image (one grey pixel) that decoders read, made `size` bytes long by
// a private chunk of noise.
Bytes PngCover(std::size_t size) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&png](const char* type, const Bytes& body) {
        // The length is big-endian and counts the body alone, while the checksum below covers the
        // type and the body but not the length.
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(body.size() >> s));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        std::uint32_t crc = ~0u;
        for (const std::uint8_t b : typed) {
            crc ^= b;
            // CRC-32 bit by bit: 0u - (crc & 1) is all ones when the low bit is set and zero
            // otherwise, so the polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc = ~crc;
        png.insert(png.end(), typed.begin(), typed.end());
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    Bytes noise;
    // The fixed seed gives the same cover in every run, so a failure at one size can be repeated.
    std::mt19937 rng(5);
    while (noise.size() + 60 < size) noise.push_back(static_cast<std::uint8_t>(rng()));
    // In a PNG chunk name a lower-case first letter marks it as one that decoders may skip, and a
    // lower-case second letter as private.
    chunk("vaCn", noise);
    // zlib, one stored block: the row's filter byte and its pixel.
    chunk("IDAT", {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

// Replaces a key's whole list by the one new value, as the edits should. The keys are taken as
// spelled, so they must be upper case already to meet those of a Reading.
Tags With(Tags tags, const TUserTexts& values) {
    for (const auto& [k, v] : values) tags[k] = {v};
    return tags;
}

// A track's values, then the album's (the track's again with them): each
// step's edits, written one at a time, leave a file that reads as before
// until the last, and as it should after it. Each edit lies in one block,
// but where no order of the writes reads right between them (for Vorbis
// beside a large list, when no added field has an odd length: the framing
// bit would be its first byte): one edit over both ends, copied by the caller.
TEST(OggInPlaceTest, TrackThenAlbumValuesGoInPlaceAndEveryStepReads) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    test::WriteBytes(wav, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 44100 * 2 + 7)));
    enum Shape { Plain, Cover, LongText, FromOpusenc };
    const TUserTexts opusTrack{{"R128_TRACK_GAIN", "-2355"}};
    const TUserTexts opusAlbum{{"R128_TRACK_GAIN", "-2355"}, {"R128_ALBUM_GAIN", "-2101"}};
    // A field's length is the name, '=' and the value. "REPLAYGAIN_TRACK_GAIN=-7.12 dB" has 22 + 8
    // = 30 bytes, an even length, and "-10.52 dB" makes it 31. Lengths are stored low byte first,
    // so an added field of 31 starts with 0x1F, whose low bit is set and reads as the framing bit;
    // 30 starts with 0x1E, whose low bit is clear.
    const TUserTexts evenTrack{{"REPLAYGAIN_TRACK_GAIN", "-7.12 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.988525"}};
    const TUserTexts oddTrack{{"REPLAYGAIN_TRACK_GAIN", "-10.52 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.988525"}};
    const auto album = [](TUserTexts t, const char* gain) {
        t.emplace_back("REPLAYGAIN_ALBUM_GAIN", gain);
        t.emplace_back("REPLAYGAIN_ALBUM_PEAK", "0.999969");
        return t;
    };
    // The last two members say whether each edit of that step is expected to stay within one
    // block. Where they are false, the step must give one single edit.
    const struct {
        TOutputKind kind;
        Shape shape;
        TUserTexts track, album;
        bool trackInBlocks, albumInBlocks;
    } cases[] = {
        {TOutputKind::Opus, Plain, opusTrack, opusAlbum, true, true},
        {TOutputKind::Opus, Cover, opusTrack, opusAlbum, true, true},
        // The track's value changed too: written before the count, the file would hold it without the album's.
        {TOutputKind::Opus, Cover, opusTrack, {{"R128_TRACK_GAIN", "-2400"}, {"R128_ALBUM_GAIN", "-2101"}}, true, false},
        {TOutputKind::Opus, LongText, opusTrack, opusAlbum, true, true},
        {TOutputKind::Opus, FromOpusenc, opusTrack, opusAlbum, true, true},  // its own padding is the room
        {TOutputKind::Vorbis, Plain, evenTrack, album(evenTrack, "-6.90 dB"), true, true},
        {TOutputKind::Vorbis, Cover, oddTrack, album(oddTrack, "-10.04 dB"), true, true},
        {TOutputKind::Vorbis, Cover, evenTrack, album(evenTrack, "-10.04 dB"), false, true},
        {TOutputKind::Vorbis, LongText, evenTrack, album(evenTrack, "-6.90 dB"), false, false},
        // An odd field added later goes first.
        {TOutputKind::Vorbis, LongText, album(evenTrack, "-11.04 dB"), album(evenTrack, "-9.50 dB"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(OutputFormatName(c.kind)) + ", shape " + std::to_string(c.shape) + ", gain " +
                     c.track.front().second);
        TTrackTags tags;
        tags.Title = "In place";
        tags.Artist = "Someone";
        // As base64 in the comment header this is over 200,000 characters, and an Ogg page holds
        // at most 65,025 bytes, so the header runs over several pages.
        if (c.shape == Cover) tags.Cover = TCoverArt{"image/png", PngCover(150000), "Front"};
        if (c.shape == LongText) tags.Comment = std::string(7000, 'x');
        const std::string path = dir.File(std::string("out") + OutputExtension(c.kind));
        if (c.shape == FromOpusenc)
            ASSERT_EQ(test::RunProcess({"/usr/bin/opusenc", "--quiet", "--title", "In place", wav, path}).exitCode, 0);
        else
            Write(c.kind, wav, path, tags);
        Reading before = Read(c.kind, path);
        ASSERT_TRUE(before.infoClean);
        ASSERT_FALSE(before.samples.empty());
        ASSERT_FALSE(before.nativeMd5.empty());
        // The three tag readers must agree at the start, because one expected map stands for all
        // of them after the edits.
        ASSERT_EQ(before.mutagen, before.taglib);
        ASSERT_EQ(before.ffprobe, before.taglib);
        EXPECT_EQ(before.pictures, c.shape == Cover ? 1u : 0u);
        const auto size = fs::file_size(path);
        // Both steps work on the same file, so the album's plan meets the values the track's step
        // has just written.
        for (const auto* step : {&c.track, &c.album}) {
            SCOPED_TRACE(step == &c.track ? "track" : "album");
            std::string why;
            // Planned afresh for each step, as the bytes and offsets of the edits depend on what
            // the file holds now.
            const auto edits = Plan(c.kind, path, *step, why);
            ASSERT_TRUE(edits) << why;
            ASSERT_FALSE(edits->empty());
            const bool inBlocks = std::all_of(edits->begin(), edits->end(), [](const TInPlaceEdit& e) { return WithinOneBlock(e); });
            EXPECT_EQ(inBlocks, step == &c.track ? c.trackInBlocks : c.albumInBlocks);
            if (!inBlocks) {
                EXPECT_EQ(edits->size(), 1u);
            }
            // The edits are applied in the order of the plan, which is part of the promise: after
            // any of them but the last, the readers must still see the old tags. The last one
            // makes the new values visible, so it is checked separately below.
            for (std::size_t i = 0; i < edits->size(); ++i) {
                Apply(path, (*edits)[i]);
                EXPECT_EQ(fs::file_size(path), size);
                if (i + 1 < edits->size()) {
                    EXPECT_EQ(Read(c.kind, path), before) << "after edit " << i;
                }
            }
            // Only the three tag maps may change; samples, hash, picture count and a clean report
            // are carried over from the state before the step.
            Reading after = before;
            after.taglib = after.mutagen = after.ffprobe = With(before.taglib, *step);
            EXPECT_EQ(Read(c.kind, path), after);
            before = after;
            // Written again with the same values: nothing to write.
            const auto again = Plan(c.kind, path, *step, why);
            ASSERT_TRUE(again) << why;
            EXPECT_TRUE(again->empty());
        }
    }
}

// Whatever the cover's size, the writers lay the last page of the comment
// header into one block: the values go in by two writes of one block each.
TEST(OggInPlaceTest, TheRoomLiesInOneBlockWhateverTheCoversSize) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    // A tenth of a second is enough, since the headers alone matter here and the loops below
    // encode 54 files.
    test::WriteBytes(wav, test::PcmWav({16, 1, 44100}, test::MakePcm({16, 1, 44100}, 4410)));
    for (const TOutputKind kind : {TOutputKind::Opus, TOutputKind::Vorbis}) {
        // The Vorbis gain makes a field of 31 bytes, an odd length, so writes of one block each
        // are possible there too.
        const TUserTexts values = kind == TOutputKind::Opus
                                      ? TUserTexts{{"R128_TRACK_GAIN", "-2355"}}
                                      : TUserTexts{{"REPLAYGAIN_TRACK_GAIN", "-10.52 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.988525"}};
        // 27 sizes from 20000 to 24082. Each step of 157 bytes is about 209 characters of base64,
        // so the end of the comment header moves over more than 4096 bytes in all.
        for (std::size_t size = 20000; size < 24096; size += 157) {
            SCOPED_TRACE(std::string(OutputFormatName(kind)) + ", " + std::to_string(size) + " bytes");
            TTrackTags tags;
            tags.Cover = TCoverArt{"image/png", PngCover(size), ""};
            const std::string path = dir.File(std::string("sized") + OutputExtension(kind));
            Write(kind, wav, path, tags);
            std::string why;
            const auto edits = Plan(kind, path, values, why);
            ASSERT_TRUE(edits) << why;
            ASSERT_EQ(edits->size(), 2u);
            for (const auto& e : *edits) EXPECT_TRUE(WithinOneBlock(e)) << e.offset << " + " << e.bytes.size();
        }
    }
}

// Values that do not fit, a file with no room, and files that are not as
// they should be get no edits, with a reason, and the file is left alone.
TEST(OggInPlaceTest, NoRoomOrADamagedHeaderGetsNone) {
    test::TempDir dir;
    const std::string wav = dir.File("source.wav");
    test::WriteBytes(wav, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 44100)));
    TTrackTags tags;
    tags.Title = "Refused";
    const std::string opus = dir.File("a.opus"), vorbis = dir.File("a.ogg");
    Write(TOutputKind::Opus, wav, opus, tags);
    Write(TOutputKind::Vorbis, wav, vorbis, tags);
    const std::string oggenc = dir.File("oggenc.ogg");
    ASSERT_EQ(test::RunProcess({"/usr/bin/oggenc", "--quiet", "-t", "Refused", "-o", oggenc, wav}).exitCode, 0);
    const Bytes opusBytes = test::ReadBytes(opus), vorbisBytes = test::ReadBytes(vorbis);
    // Makes a damaged copy: one bit flipped at `at`, the rest dropped from `cut` on. SIZE_MAX for
    // either leaves that part out. A flipped bit no longer agrees with its Ogg page's checksum.
    // Both numbers go into the name, so copies made with different numbers do not overwrite each
    // other.
    const auto changed = [&](const Bytes& from, std::size_t at, std::size_t cut) {
        Bytes b = from;
        if (at < b.size()) b[at] ^= 0x40;
        b.resize(std::min(b.size(), cut));
        const std::string path = dir.File("damaged" + std::to_string(at) + "-" + std::to_string(cut));
        test::WriteBytes(path, b);
        return path;
    };
    const TUserTexts r128{{"R128_TRACK_GAIN", "-512"}};
    const TUserTexts gains{{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.500000"}};
    // Each value is short, but with its name, '=' and a length of 4 bytes a field takes 31 or 32
    // bytes, 630 for the twenty.
    TUserTexts many;
    for (int i = 0; i < 20; ++i) many.emplace_back("VALUE" + std::to_string(i), std::string(20, '2'));
    // The offsets follow from the first page: 27 bytes of page header, one lacing value and the id
    // packet, so 27 + 1 + 19 = 47 bytes for Opus and 27 + 1 + 30 = 58 for Vorbis. 47 + 40 and 58 +
    // 100 therefore lie in the comment header, while 40 in the Vorbis file and 30 in the Opus one
    // lie inside the id page.
    const struct {
        const char* what;
        TOutputKind kind;
        std::string path;
        TUserTexts values;
    } cases[] = {
        {"values beyond the room", TOutputKind::Opus, opus, {{"R128_TRACK_GAIN", std::string(600, '1')}}},
        {"many values beyond the room", TOutputKind::Vorbis, vorbis, many},
        {"no room (oggenc's)", TOutputKind::Vorbis, oggenc, gains},
        {"a name with '='", TOutputKind::Vorbis, vorbis, {{"A=B", "1"}}},
        {"a Vorbis file as Opus", TOutputKind::Opus, vorbis, r128},
        {"a comment byte changed", TOutputKind::Opus, changed(opusBytes, 47 + 40, SIZE_MAX), r128},
        {"the id page changed", TOutputKind::Vorbis, changed(vorbisBytes, 40, SIZE_MAX), gains},
        {"cut in the comment header", TOutputKind::Vorbis, changed(vorbisBytes, SIZE_MAX, 58 + 100), gains},
        {"cut in the id page", TOutputKind::Opus, changed(opusBytes, SIZE_MAX, 30), r128},
        {"no Ogg at all", TOutputKind::Opus, wav, r128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes was = test::ReadBytes(c.path);
        std::string why;
        // A refusal has to be the empty optional; an empty list of edits would claim that the
        // values are already there.
        EXPECT_FALSE(Plan(c.kind, c.path, c.values, why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(test::ReadBytes(c.path), was);
    }
}

}  // namespace
}  // namespace vac
