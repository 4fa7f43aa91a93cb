// Values planned into the files the writers make (vantle-encode's FLAC and
// MP3 outputs), written over them, and read back by every reader at hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "common/Process.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"
#include "common/WavGen.h"
#include "tags/InPlaceTags.h"
#include "TagsTestUtil.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

const TUserTexts kTrackValues = {{"REPLAYGAIN_TRACK_GAIN", "-6.52 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.988525"}};
const TUserTexts kAlbumValues = {{"REPLAYGAIN_ALBUM_GAIN", "-10.20 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "1.000000"}};

class InPlaceTest : public ::testing::Test {
protected:
    // A source with `tags` (and the cover beside it when asked), converted
    // by vantle-encode without ReplayGain: the writer's own file.
    std::string Output(const std::string& name, const std::string& format, const test::TagList& tags, bool cover = false,
                       const std::vector<std::string>& options = {"--replaygain", "off"}) {
        const std::string folder = dir.File(name);
        fs::create_directories(folder);
        const std::string source = folder + "/" + name + ".flac";
        test::MakeTaggedAudioFile(source, "flac", {}, test::MakePcm({}, 44100, 3), tags);
        if (cover) fs::copy_file(test::Fixture("cover-16x12.jpg"), folder + "/cover.jpg");
        std::vector<std::string> argv = {std::string(VAC_TEST_BIN_DIR) + "/vantle-encode", "--format", format};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", folder + "/out", source});
        const auto r = test::RunProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const bool m4a = format == "alac" || format == "aac";
        return folder + "/out/" + name + (format == "flac" ? ".flac" : m4a ? ".m4a" : ".mp3");
    }

    static std::optional<std::vector<TInPlaceEdit>> Plan(const std::string& file, TTaggedFormat format,
                                                         const TUserTexts& values, std::string& why) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto edits = PlanInPlaceTexts(fd, format, values, why);
        ::close(fd);
        return edits;
    }

    // Plans and writes; the file keeps its size and every byte outside the edits.
    static std::vector<TInPlaceEdit> Write(const std::string& file, TTaggedFormat format, const TUserTexts& values) {
        std::string why;
        const auto edits = Plan(file, format, values, why);
        EXPECT_TRUE(edits) << why;
        if (!edits) return {};
        test::Bytes expected = test::ReadBytes(file);
        for (const TInPlaceEdit& e : *edits) {
            EXPECT_LE(e.offset + e.bytes.size(), expected.size());
            std::copy(e.bytes.begin(), e.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(e.offset));
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        for (const TInPlaceEdit& e : *edits) EXPECT_EQ(::pwrite(fd, e.bytes.data(), e.bytes.size(), static_cast<off_t>(e.offset)),
                                                       static_cast<ssize_t>(e.bytes.size()));
        ::close(fd);
        EXPECT_EQ(test::ReadBytes(file), expected);
        return *edits;
    }

    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
    test::TempDir dir;
};

std::string Lines(const std::vector<std::string>& argv) {
    const auto r = test::RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// The blocks as metaflac lists them: type and offset of the header.
struct ListedBlock {
    int type;
    std::uint64_t offset, length;
};
std::vector<ListedBlock> FlacBlocks(const std::string& file) {
    std::istringstream in(Lines({"/usr/bin/metaflac", "--list", file}));
    std::vector<ListedBlock> out;
    std::uint64_t at = 4;
    bool header = false;  // a picture has a "type" of its own
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("METADATA block #", 0) == 0) header = true;
        if (header && line.rfind("  type: ", 0) == 0) {
            out.push_back({std::stoi(line.substr(8)), at, 0});
            header = false;
        }
        if (line.rfind("  length: ", 0) == 0 && !out.empty()) {
            out.back().length = std::stoull(line.substr(10));
            at += 4 + out.back().length;
        }
    }
    return out;
}

std::vector<int> TypesOf(const std::vector<ListedBlock>& blocks) {
    std::vector<int> t;
    for (const auto& b : blocks) t.push_back(b.type);
    return t;
}

// What TagLib, ffprobe and mutagen read of one field.
void ExpectEveryReaderReads(const std::string& file, const std::string& name, const std::string& value) {
    SCOPED_TRACE(name);
    TagLib::FileRef ref(file.c_str());
    ASSERT_FALSE(ref.isNull());
    const auto props = ref.file()->properties();
    ASSERT_TRUE(props.contains(name));
    EXPECT_EQ(props[name].toString().to8Bit(true), value);
    EXPECT_EQ(Lines({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags=" + name, "-of",
                     "default=nw=1:nk=1", file}),
              value + "\n");
    const std::string script = "import mutagen,sys\nt=mutagen.File(sys.argv[1]).tags\n"
                               "k=sys.argv[2]\nm='----:com.apple.iTunes:'+k.lower()\n"
                               "v=t['TXXX:'+k].text if hasattr(t,'version') else t[m] if m in t else t[k]\n"
                               "print('|'.join(x.decode() if isinstance(x,bytes) else str(x) for x in v))\n";
    EXPECT_EQ(Lines({"/usr/bin/python3", "-c", script, file, name}), value + "\n");
}

TEST_F(InPlaceTest, FlacOutputsTakeTheValuesInTheirFirstBlockAndEveryReaderReadsThem) {
    struct Case {
        const char* name;
        bool cover;
        std::size_t lyrics;   // bytes of a LYRICS field
        bool withinFirstBlock;
    } cases[] = {{"plain", false, 0, true}, {"cover", true, 0, true}, {"lyrics", true, 6000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TagList tags = {{"TITLE", "Old title"}, {"ARTIST", "Artist"}};
        if (c.lyrics) tags.emplace_back("LYRICS", std::string(c.lyrics, 'l'));
        const std::string file = Output(c.name, "flac", tags, c.cover);
        auto blocks = FlacBlocks(file);
        const std::vector<int> layout = c.cover ? std::vector<int>{0, 4, 1, 6} : std::vector<int>{0, 4, 1};
        ASSERT_EQ(TypesOf(blocks), layout);
        const std::uint64_t end = blocks[2].offset + 4 + blocks[2].length;
        if (c.withinFirstBlock) EXPECT_EQ(end, 4096u);
        else EXPECT_EQ(blocks[2].length, 1024u);

        // A field of the same name in another case is replaced, the others kept.
        TUserTexts values = kTrackValues;
        values.emplace_back("title", "New title");
        const auto edits = Write(file, TTaggedFormat::Flac, values);
        ASSERT_EQ(edits.size(), 1u);
        EXPECT_EQ(WithinOneBlock(edits[0]), c.withinFirstBlock);
        // The room left takes the album's values next, from the file as it is now.
        Write(file, TTaggedFormat::Flac, kAlbumValues);

        blocks = FlacBlocks(file);
        ASSERT_EQ(TypesOf(blocks), layout);
        EXPECT_EQ(blocks[2].offset + 4 + blocks[2].length, end);
        EXPECT_EQ(Lines({"/usr/bin/flac", "-t", "-s", file}), "");
        EXPECT_EQ(Lines({"/usr/bin/metaflac", "--show-tag=TITLE", file}), "title=New title\n");
        EXPECT_EQ(Lines({"/usr/bin/metaflac", "--show-tag=ARTIST", file}), "ARTIST=Artist\n");
        for (const auto& [name, value] : kTrackValues) ExpectEveryReaderReads(file, name, value);
        for (const auto& [name, value] : kAlbumValues) ExpectEveryReaderReads(file, name, value);
        if (c.lyrics) {
            EXPECT_EQ(Lines({"/usr/bin/metaflac", "--show-tag=LYRICS", file}).size(), 7 + c.lyrics + 1);
        }
        if (c.cover) {
            EXPECT_EQ(test::PicturesIn(file).size(), 1u);
        }
    }
}

TEST_F(InPlaceTest, Id3v2TagsOfEitherVersionTakeTheValuesInTheirPadding) {
    const std::string written = Output("mp3", "mp3", {{"TITLE", "Title"}, {"ARTIST", "Artist"}});
    // The same tag as version 2.3, as another tagger saves it, with a value
    // in UTF-16 under a name in another case, which a new value replaces.
    const std::string older = dir.File("older.mp3");
    fs::copy_file(written, older);
    Lines({"/usr/bin/python3", "-c",
           "import sys\nfrom mutagen.id3 import ID3, TXXX\nt=ID3(sys.argv[1])\n"
           "t.add(TXXX(encoding=1, desc='replaygain_track_gain', text=['+1.00 dB']))\nt.save(v2_version=3)",
           older});
    for (const auto& [file, version] : {std::pair{written, 4}, std::pair{older, 3}}) {
        SCOPED_TRACE(version);
        const test::Bytes before = test::ReadBytes(file);
        ASSERT_EQ(before[3], version);
        const std::uint64_t tagEnd = 10 + (std::uint64_t{before[6]} << 21 | before[7] << 14 | before[8] << 7 | before[9]);
        const auto first = Write(file, TTaggedFormat::Mp3, kTrackValues);
        // A value written again replaces its frame; the others stay.
        TUserTexts again = kAlbumValues;
        again.emplace_back("REPLAYGAIN_TRACK_GAIN", "-7.00 dB");
        const auto second = Write(file, TTaggedFormat::Mp3, again);
        for (const auto& e : {first, second}) {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_LE(e[0].offset + e[0].bytes.size(), tagEnd);  // never the stream or its header frame
            EXPECT_TRUE(WithinOneBlock(e[0]));
        }
        EXPECT_EQ(test::ReadBytes(file).at(3), version);
        ExpectEveryReaderReads(file, "REPLAYGAIN_TRACK_GAIN", "-7.00 dB");
        ExpectEveryReaderReads(file, "REPLAYGAIN_TRACK_PEAK", "0.988525");
        for (const auto& [name, value] : kAlbumValues) ExpectEveryReaderReads(file, name, value);
        EXPECT_EQ(Lines({"/usr/bin/python3", "-c",
                         "import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\n"
                         "print(len(t.getall('TXXX')), t['TIT2'].text[0], t['TPE1'].text[0])",
                         file}),
                  "4 Title Artist\n");
        // The audio decodes as before.
        EXPECT_EQ(Lines({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-f", "md5", "-"}),
                  Lines({"/usr/bin/ffmpeg", "-v", "error", "-i", written == file ? older : written, "-f", "md5", "-"}));
    }
}

// What cannot take the values in place says why and is left to a copy.
TEST_F(InPlaceTest, FilesWithoutRoomOrNotAsWrittenHaveNoPlan) {
    const std::string flac = Output("f", "flac", {{"TITLE", "Title"}});
    const std::string mp3 = Output("m", "mp3", {{"TITLE", "Title"}});
    const std::string noPadding = dir.File("nopad.flac");
    test::MakeAudioFile(noPadding, "flac", {}, test::MakePcm({}, 4410, 1));
    Lines({"/usr/bin/metaflac", "--remove", "--block-type=PADDING", "--dont-use-padding", noPadding});
    const auto copyOf = [&](const std::string& from, const std::string& name, const std::function<void(test::Bytes&)>& change) {
        test::Bytes b = test::ReadBytes(from);
        change(b);
        test::WriteBytes(dir.File(name), b);
        return dir.File(name);
    };
    const TUserTexts huge = {{"REPLAYGAIN_TRACK_GAIN", std::string(5000, '1')}};
    struct Case {
        std::string file;
        TTaggedFormat format;
        TUserTexts values;
    } cases[] = {
        {noPadding, TTaggedFormat::Flac, kTrackValues},
        {flac, TTaggedFormat::Flac, huge},
        {flac, TTaggedFormat::Flac, {{"A=B", "1"}}},
        // The padding block said to end beyond the file.
        {copyOf(flac, "cut.flac", [](test::Bytes& b) { b.resize(3000); }), TTaggedFormat::Flac, kTrackValues},
        // A comment count no block can hold.
        {copyOf(flac, "count.flac",
                [](test::Bytes& b) {
                    const std::size_t at = 4 + 38 + 4 + 4 + test::Le32(b, 46);
                    b[at + 3] = 0x7F;
                }),
         TTaggedFormat::Flac, kTrackValues},
        {mp3, TTaggedFormat::Flac, kTrackValues},
        {Output("bare", "mp3", {}, false, {"--no-id3v2"}), TTaggedFormat::Mp3, kTrackValues},
        {mp3, TTaggedFormat::Mp3, huge},
        // Unsynchronised, and a tag said to be longer than the file.
        {copyOf(mp3, "unsync.mp3", [](test::Bytes& b) { b[5] |= 0x80; }), TTaggedFormat::Mp3, kTrackValues},
        {copyOf(mp3, "long.mp3", [](test::Bytes& b) { b[6] = 0x7F; }), TTaggedFormat::Mp3, kTrackValues},
        {flac, TTaggedFormat::Mp3, kTrackValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const test::Bytes before = test::ReadBytes(c.file);
        std::string why;
        EXPECT_FALSE(Plan(c.file, c.format, c.values, why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(test::ReadBytes(c.file), before);
    }
}

// What mutagen reads of a freeform value of an M4A file ("" when it has none),
// and ffprobe; TagLib's property interface leaves freeform values of MP4 out.
std::string Mp4Freeform(const std::string& file, const std::string& name) {
    const std::string script = "import mutagen,sys\nt=mutagen.File(sys.argv[1]).tags\n"
                               "k='----:com.apple.iTunes:'+sys.argv[2].lower()\n"
                               "print('|'.join(x.decode() for x in t[k]) if k in t else '')\n";
    return Lines({"/usr/bin/python3", "-c", script, file, name});
}
std::string ProbedTag(const std::string& file, const std::string& name) {
    return Lines({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags=" + name, "-of", "default=nw=1:nk=1", file});
}
std::string TitleOf(const std::string& file) {
    TagLib::FileRef ref(file.c_str());
    return ref.isNull() ? "(unreadable)" : ref.file()->properties()["TITLE"].toString().to8Bit(true);
}

TEST_F(InPlaceTest, M4aFilesTakeTheValuesFromTheFreeAtomAfterTheirTagList) {
    const std::string file = Output("apple", "alac", {{"TITLE", "Title"}, {"ARTIST", "Artist"}}, true,
                                    {"--replaygain", "track"});
    const auto decoded = [&] { return Lines({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-f", "md5", "-"}); };
    const std::string audio = decoded();
    const std::string track = Mp4Freeform(file, "REPLAYGAIN_TRACK_GAIN");
    ASSERT_NE(track, "\n");
    EXPECT_EQ(ProbedTag(file, "REPLAYGAIN_TRACK_GAIN"), track);

    // New values: the items where the free atom began, then the list's size.
    // Between the two a reader of the list reads the file as it was.
    std::string why;
    const auto edits = Plan(file, TTaggedFormat::Mp4, kAlbumValues, why);
    ASSERT_TRUE(edits) << why;
    ASSERT_EQ(edits->size(), 2u);
    for (const TInPlaceEdit& e : *edits) EXPECT_TRUE(WithinOneBlock(e));
    const test::Bytes before = test::ReadBytes(file);
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        const TInPlaceEdit& first = edits->front();
        ASSERT_EQ(::pwrite(fd, first.bytes.data(), first.bytes.size(), static_cast<off_t>(first.offset)),
                  static_cast<ssize_t>(first.bytes.size()));
        ::close(fd);
    }
    EXPECT_EQ(Mp4Freeform(file, "REPLAYGAIN_ALBUM_GAIN"), "\n");
    EXPECT_EQ(Mp4Freeform(file, "REPLAYGAIN_TRACK_GAIN"), track);
    EXPECT_EQ(TitleOf(file), "Title");
    EXPECT_EQ(decoded(), audio);
    test::WriteBytes(file, before);
    Write(file, TTaggedFormat::Mp4, kAlbumValues);
    EXPECT_EQ(test::ReadBytes(file).size(), before.size());
    for (const auto& [name, value] : kAlbumValues) {
        EXPECT_EQ(Mp4Freeform(file, name), value + "\n");
        EXPECT_EQ(ProbedTag(file, name), value + "\n");
    }
    EXPECT_EQ(Mp4Freeform(file, "REPLAYGAIN_TRACK_GAIN"), track);
    EXPECT_EQ(TitleOf(file), "Title");
    EXPECT_EQ(decoded(), audio);
    EXPECT_EQ(Lines({"/usr/bin/python3", "-c", "import mutagen,sys\nprint(len(mutagen.File(sys.argv[1]).tags['covr']))", file}),
              "1\n");

    // A value of the list replaced moves the items after it: one edit.
    const auto again = Write(file, TTaggedFormat::Mp4, {{"REPLAYGAIN_TRACK_GAIN", "-1.25 dB"}});
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(Mp4Freeform(file, "REPLAYGAIN_TRACK_GAIN"), "-1.25 dB\n");
    EXPECT_EQ(ProbedTag(file, "REPLAYGAIN_TRACK_GAIN"), "-1.25 dB\n");
    for (const auto& [name, value] : kAlbumValues) EXPECT_EQ(Mp4Freeform(file, name), value + "\n");
    EXPECT_EQ(decoded(), audio);

    // More than the room takes: none, and the file as it was.
    const test::Bytes full = test::ReadBytes(file);
    EXPECT_FALSE(Plan(file, TTaggedFormat::Mp4, {{"COMMENT_LONG", std::string(4000, 'x')}}, why));
    EXPECT_NE(why, "");
    EXPECT_EQ(test::ReadBytes(file), full);
}

TEST_F(InPlaceTest, EveryM4aOutputLeavesRoomForTheAlbumValues) {
    // The tagger pads its list to a multiple of 1 KiB, which can leave no
    // room at all: the writer makes room whatever the tags' length.
    for (std::size_t title = 1; title <= 1100; title += 137) {
        SCOPED_TRACE(title);
        const std::string file = Output("t" + std::to_string(title), "aac", {{"TITLE", std::string(title, 't')}}, false,
                                        {"--replaygain", "track"});
        std::string why;
        const auto edits = Plan(file, TTaggedFormat::Mp4, kAlbumValues, why);
        ASSERT_TRUE(edits) << why;
        for (const TInPlaceEdit& e : *edits) EXPECT_TRUE(WithinOneBlock(e));
        EXPECT_EQ(TitleOf(file), std::string(title, 't'));
        EXPECT_EQ(Lines({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"}), "");
    }
}

}  // namespace
}  // namespace vac
