// The tags of source files, as other programs write them.
#include "tags/SourceTags.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "TagsTestUtil.h"
#include "common/TaggedAudio.h"

namespace vac {

void PrintTo(const TSourceTags& t, std::ostream* os) {
    *os << "{" << t.Artist << "|" << t.Album << "|" << t.Title << "|" << t.Genre << "|" << t.Year << "|" << t.Track
        << "|" << t.Date << "|" << t.TrackText << "|" << t.AlbumArtist << "|" << t.Disc << "/" << t.DiscTotal << "|"
        << t.TrackTotal << "|" << t.Composer << "|" << t.Compilation << "}";
}

namespace {

namespace fs = std::filesystem;

const test::PcmShape kStereo{16, 2, 44100};

const test::TagList kTags = {{"ARTIST", "Ärtist of the Band"}, {"ALBUM", "Live at Ōsaka"}, {"TITLE", "Opening"},
                             {"DATE", "2004-05-01"},        {"GENRE", "Jazz"},          {"TRACKNUMBER", "3/12"}};
const TSourceTags kExpected = [] {
    TSourceTags t{"Ärtist of the Band", "Live at Ōsaka", "Opening", "Jazz", 2004, 3, "2004-05-01", "3/12", "", "", "", "", "", false};
    t.TrackTotal = "12";
    return t;
}();

// The named values alone; the whole set is tested apart.
TSourceTags NamedTags(const std::string& path) {
    TSourceTags t = ReadSourceTags(path);
    t.Properties.clear();
    t.Unsupported.clear();
    return t;
}

class SourceTagsTest : public ::testing::Test {
protected:
    std::string Tagged(const std::string& kind, const test::TagList& tags = kTags) {
        const std::string path = dir.File("tagged." + kind);
        test::MakeTaggedAudioFile(path, kind, kStereo, test::MakePcm(kStereo, 4410), tags);
        return path;
    }
    test::TempDir dir;
};

TEST_F(SourceTagsTest, EachKindGivesItsTags) {
    for (const char* kind : {"flac", "ogg", "opus", "aiff", "wav"}) {
        SCOPED_TRACE(kind);
        const std::string path = Tagged(kind);
        EXPECT_EQ(NamedTags(path), kExpected);
        // Told by the content, not the name.
        const std::string renamed = dir.File(std::string("renamed-") + kind + ".dat");
        fs::rename(path, renamed);
        EXPECT_EQ(NamedTags(renamed), kExpected);
    }
}

TEST_F(SourceTagsTest, Mp3FilesOfOtherEncoders) {
    // ffmpeg's ID3v2.3 tag; LAME's ID3v1.1 tag (genre byte, track byte).
    TSourceTags front;
    front.Artist = "Front Artist";
    front.Title = "Front Title";
    EXPECT_EQ(NamedTags(test::Fixture("id3v2_front.mp3")), front);
    EXPECT_EQ(NamedTags(test::Fixture("id3v1_lame.mp3")),
              (TSourceTags{"Third Party Artist", "Some Album", "Third Party Title", "Jazz", 1999, 7, "1999", "7"}));
    EXPECT_EQ(NamedTags(test::Fixture("m1l3_cbr128.mp3")), TSourceTags{});
}

// Nothing a tag gives is cut: several values are joined, the whole date and
// track texts kept (a date without a year too, so the user can be told),
// a genre the ID3v1 table lacks kept, a reference to the table named.
TEST_F(SourceTagsTest, ValuesAreKeptWhole) {
    TSourceTags flac;
    flac.Artist = "One; Two";
    flac.Genre = "Shoegaze";
    flac.Date = "c. 1850";
    flac.Track = 3;
    flac.TrackText = "3/12";
    flac.TrackTotal = "12";
    EXPECT_EQ(NamedTags(Tagged("flac", {{"ARTIST", "One"}, {"ARTIST", "Two"}, {"GENRE", "Shoegaze"},
                                             {"DATE", "c. 1850"}, {"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}})),
              flac);
    TSourceTags ogg;
    ogg.Genre = "Rock";
    EXPECT_EQ(NamedTags(Tagged("ogg", {{"GENRE", "(17)"}})), ogg);

    // An MP3 file's ID3v2 tag: values in one frame, genre references in ID3v2.4 and 2.3.
    for (const auto& [version, genre, name] : {std::tuple{TagLib::ID3v2::v4, "(17)", "Rock"},
                                               std::tuple{TagLib::ID3v2::v3, "(31)Trance", "Trance"}}) {
        SCOPED_TRACE(genre);
        const std::string mp3 = dir.File("v2.mp3");
        fs::copy_file(test::Fixture("m1l3_cbr128.mp3"), mp3, fs::copy_options::overwrite_existing);
        {
            TagLib::MPEG::File f(mp3.c_str(), false);
            TagLib::ID3v2::Tag& tag = *f.ID3v2Tag(true);
            const auto text = [&tag](const char* id, const TagLib::StringList& values) {
                auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
                frame->setText(values);
                tag.addFrame(frame);
            };
            TagLib::StringList artists;
            artists.append("One");
            artists.append("Two");
            text("TPE1", artists);
            text("TCON", TagLib::StringList(genre));
            text("TDRC", TagLib::StringList("2020-05-01"));
            text("TRCK", TagLib::StringList("3/12"));
            ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version));
        }
        const TSourceTags t = ReadSourceTags(mp3);
        EXPECT_EQ(t.Artist, "One; Two");
        EXPECT_EQ(t.Genre, name);
        EXPECT_EQ(t.Date, "2020-05-01");
        EXPECT_EQ(t.Year, 2020);
        EXPECT_EQ(t.TrackText, "3/12");
        EXPECT_EQ(t.Track, 3);
    }
}

// The whole set: every field by TagLib's names, several values several, the
// tags of a file merged (the first that has a field gives it); what no name
// holds is listed, the pictures not among it.
TEST_F(SourceTagsTest, TheWholeSetOfFields) {
    const TSourceTags flac = ReadSourceTags(Tagged("flac", {{"ARTIST", "One"}, {"ARTIST", "Two"}, {"ALBUMARTIST", "Band"},
                                                            {"MUSICBRAINZ_ALBUMID", "abc"}, {"LYRICS", "la\nla"}}));
    const auto has = [](const TSourceTags& t, const std::string& key, const std::vector<std::string>& values) {
        for (const auto& [name, got] : t.Properties)
            if (name == key) return got == values;
        return false;
    };
    EXPECT_TRUE(has(flac, "ARTIST", {"One", "Two"}));
    EXPECT_TRUE(has(flac, "ALBUMARTIST", {"Band"}));
    EXPECT_TRUE(has(flac, "MUSICBRAINZ_ALBUMID", {"abc"}));
    EXPECT_TRUE(has(flac, "LYRICS", {"la\nla"}));
    EXPECT_TRUE(std::is_sorted(flac.Properties.begin(), flac.Properties.end()));
    EXPECT_TRUE(flac.Unsupported.empty());

    const std::string mp3 = dir.File("set.mp3");
    fs::copy_file(test::Fixture("m1l3_cbr128.mp3"), mp3);
    {
        TagLib::MPEG::File f(mp3.c_str(), false);
        TagLib::ID3v2::Tag& tag = *f.ID3v2Tag(true);
        auto* band = new TagLib::ID3v2::TextIdentificationFrame("TPE2", TagLib::String::UTF8);
        band->setText("Band");
        tag.addFrame(band);
        tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("MusicBrainz Album Id", TagLib::StringList("abc"),
                                                                    TagLib::String::UTF8));
        tag.addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame("http://musicbrainz.org", "trk"));
        auto* priv = new TagLib::ID3v2::PrivateFrame;
        priv->setOwner("a player");
        priv->setData(TagLib::ByteVector("\x01", 1));
        tag.addFrame(priv);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
        f.ID3v1Tag(true)->setComment("v1 comment");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripNone));
    }
    test::AddPicture(mp3, {"image/png", test::ReadBytes(test::Fixture("cover-64x64.png")), 3});
    const TSourceTags t = ReadSourceTags(mp3);
    EXPECT_TRUE(has(t, "ALBUMARTIST", {"Band"}));
    EXPECT_TRUE(has(t, "MUSICBRAINZ_ALBUMID", {"abc"}));
    EXPECT_TRUE(has(t, "MUSICBRAINZ_TRACKID", {"trk"}));
    EXPECT_TRUE(has(t, "COMMENT", {"v1 comment"}));  // from the ID3v1 tag, which the ID3v2 tag lacks
    EXPECT_EQ(t.Unsupported, std::vector<std::string>{"ID3v2 frame PRIV"});
}

// What a library is sorted by: album artist, disc and its count, the number
// of tracks, the composer, the compilation mark, in each way they are written.
TEST_F(SourceTagsTest, AlbumArtistDiscAndCompilation) {
    const auto read = [&](const std::string& kind, const test::TagList& tags) {
        const TSourceTags t = ReadSourceTags(Tagged(kind, tags));
        return std::tuple{t.AlbumArtist, t.Disc, t.DiscTotal, t.TrackTotal, t.Composer, t.Compilation};
    };
    using T = std::tuple<std::string, std::string, std::string, std::string, std::string, bool>;
    EXPECT_EQ(read("flac", {{"ALBUMARTIST", "Various"}, {"DISCNUMBER", "1/2"}, {"TRACKNUMBER", "3/12"},
                            {"COMPOSER", "Bach"}, {"COMPILATION", "1"}}),
              (T{"Various", "1", "2", "12", "Bach", true}));
    EXPECT_EQ(read("ogg", {{"ALBUM ARTIST", "Band"}, {"DISCNUMBER", "02"}, {"TOTALDISCS", "3"}, {"TRACKNUMBER", "4"},
                           {"TOTALTRACKS", "9"}, {"COMPILATION", "0"}}),
              (T{"Band", "2", "3", "9", "", false}));
    EXPECT_EQ(read("opus", {{"DISCNUMBER", "1"}, {"DISCTOTAL", "2"}, {"TRACKTOTAL", "5"}}), (T{"", "1", "2", "5", "", false}));
    EXPECT_EQ(read("flac", {{"DISCNUMBER", "none"}, {"DISCTOTAL", "x"}}), (T{"", "", "", "", "", false}));

    // ID3v2: TPE2, TPOS, TCOM, TCMP.
    const std::string mp3 = dir.File("disc.mp3");
    fs::copy_file(test::Fixture("m1l3_cbr128.mp3"), mp3);
    {
        TagLib::MPEG::File f(mp3.c_str(), false);
        TagLib::ID3v2::Tag& tag = *f.ID3v2Tag(true);
        for (const auto& [id, value] : {std::pair{"TPE2", "Album Band"}, std::pair{"TPOS", "2/2"},
                                        std::pair{"TCOM", "Writer"}, std::pair{"TCMP", "1"}, std::pair{"TRCK", "1/10"}}) {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
            frame->setText(TagLib::String(value, TagLib::String::UTF8));
            tag.addFrame(frame);
        }
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
    }
    const TSourceTags t = ReadSourceTags(mp3);
    EXPECT_EQ((T{t.AlbumArtist, t.Disc, t.DiscTotal, t.TrackTotal, t.Composer, t.Compilation}),
              (T{"Album Band", "2", "2", "10", "Writer", true}));
}

// What a caller read of the file's start already (the header's bytes) is
// taken as it is and the rest read behind it, wherever it ends: in front of
// a FLAC picture that stands behind 80 KB of comments, inside an MP3's ID3v2
// tag, at its end, or with the whole file held. The APE and ID3v1 tags at an
// MP3's end are read all the same.
TEST_F(SourceTagsTest, BytesReadAlreadyGiveWhatTheFileGives) {
    const test::Bytes png = test::ReadBytes(test::Fixture("cover-64x64.png"));
    const std::string flac = Tagged("flac", {{"ARTIST", "Far"}});
    {
        TagLib::FLAC::File f(flac.c_str(), false);
        f.xiphComment(true)->addField("LYRICS", TagLib::String(std::string(80000, 'l')));
        ASSERT_TRUE(f.save());
    }
    test::AddPicture(flac, {"image/png", png, 3, ""});
    const std::string mp3 = dir.File("three.mp3");
    fs::copy_file(test::Fixture("m1l3_cbr128.mp3"), mp3);
    {
        TagLib::MPEG::File f(mp3.c_str(), false);
        f.ID3v2Tag(true)->setTitle("Front");
        f.APETag(true)->addValue("COMPOSER", "Only in APE");
        f.ID3v1Tag(true)->setAlbum("Only in ID3v1");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone));
    }
    test::AddPicture(mp3, {"image/png", png, 3, ""});
    const TSourceTags mp3Tags = ReadSourceTags(mp3);
    ASSERT_EQ(mp3Tags.Title, "Front");
    ASSERT_EQ(mp3Tags.Composer, "Only in APE");
    ASSERT_EQ(mp3Tags.Album, "Only in ID3v1");
    for (const std::string& path : {flac, mp3}) {
        SCOPED_TRACE(path);
        const test::Bytes bytes = test::ReadBytes(path);
        const TSourceTags whole = ReadSourceTags(path);
        const TSourceCover cover = ReadSourceCover(path);
        ASSERT_TRUE(cover.Cover);
        EXPECT_EQ(cover.Cover->Data, png);
        for (const std::size_t want : {std::size_t{0}, std::size_t{4}, std::size_t{1000}, std::size_t{70000},
                                       bytes.size() - 100, bytes.size()}) {
            const std::size_t cut = std::min(want, bytes.size());  // the MP3 is shorter than some cuts
            SCOPED_TRACE(cut);
            const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(ReadSourceTags(fd, &head), whole);
            ::close(fd);
            const TSourceCover found = ReadSourceCover(path, &head);
            ASSERT_TRUE(found.Cover);
            EXPECT_EQ(found.Cover->Data, png);
        }
    }
}

TEST_F(SourceTagsTest, NothingWhereThereIsNothingToRead) {
    // Kinds without tags here, a file without tags, no file, a folder, a FIFO (which must not block).
    for (const char* kind : {"au", "caf", "w64", "rf64"}) {
        const std::string path = dir.File(std::string("plain.") + kind);
        test::MakeAudioFile(path, kind, kStereo, test::MakePcm(kStereo, 441));
        EXPECT_EQ(NamedTags(path), TSourceTags{}) << kind;
    }
    EXPECT_EQ(NamedTags(Tagged("flac", {})), TSourceTags{});
    EXPECT_EQ(NamedTags(dir.File("missing.flac")), TSourceTags{});
    EXPECT_EQ(NamedTags(dir.Path()), TSourceTags{});
    const std::string fifo = dir.File("pipe.flac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(NamedTags(fifo), TSourceTags{});
    // Values out of range are no values.
    EXPECT_EQ(NamedTags(Tagged("ogg", {{"DATE", "0"}, {"TRACKNUMBER", "70000"}, {"TITLE", "  Padded  "}})),
              (TSourceTags{"", "", "Padded", "", 0, 0, "", ""}));
}

// Damaged and cut files, and what the source readers' fuzzers found: read or
// given up, never a crash or a read out of bounds (the sanitizer build).
TEST_F(SourceTagsTest, DamagedFilesAreSafe) {
    std::vector<std::string> inputs;
    for (const char* folder : {VAC_SOURCE_REGRESSION "/sound", VAC_SOURCE_REGRESSION "/wave", VAC_TAGS_REGRESSION,
                               VAC_TAGS_REGRESSION "/source-tags"})
        for (const auto& e : fs::directory_iterator(folder)) inputs.push_back(e.path().string());
    std::sort(inputs.begin(), inputs.end());
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        ReadSourceTags(input);
    }
    for (const char* kind : {"flac", "ogg", "opus", "aiff", "wav"}) {
        SCOPED_TRACE(kind);
        const std::string original = Tagged(kind);
        const test::Bytes bytes = test::ReadBytes(original);
        // The tags sit in the first kilobytes, or at the end of a WAV file: closely there, sparsely between.
        std::vector<std::size_t> places;
        for (std::size_t at = 1; at + 4 < bytes.size(); at += (at < 2048 || at + 512 > bytes.size()) ? 13 : 997)
            places.push_back(at);
        std::fstream file(original, std::ios::in | std::ios::out | std::ios::binary);
        for (const std::size_t at : places) {
            char damage[4];
            for (std::size_t i = 0; i < 4; ++i) damage[i] = static_cast<char>(bytes[at + i] ^ 0xA5);
            file.seekp(static_cast<std::streamoff>(at)).write(damage, 4).flush();
            ReadSourceTags(original);
            file.seekp(static_cast<std::streamoff>(at)).write(reinterpret_cast<const char*>(&bytes[at]), 4).flush();
        }
        file.close();
        for (auto at = places.rbegin(); at != places.rend(); ++at) {
            fs::resize_file(original, *at);
            ReadSourceTags(original);
        }
    }
}

// A header's size is a claim: an MP3 of 100 KiB whose ID3v2 tag claims 256 MiB is
// read with room for what the file holds (not the claim, twice: tags, then
// cover), its tags and cover still found, in an address space of 64 MiB to spare.
TEST_F(SourceTagsTest, ATagsClaimedSizeCostsNoMoreThanTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process instead of failing an allocation";
#endif
    const std::string mp3 = dir.File("claims.mp3");
    fs::copy_file(test::Fixture("m1l3_cbr128.mp3"), mp3);
    {
        TagLib::MPEG::File f(mp3.c_str(), false);
        f.ID3v2Tag(true)->setTitle("Claimed");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
    }
    test::AddPicture(mp3, {"image/jpeg", test::ReadBytes(test::Fixture("cover-16x12.jpg")), 3});
    test::Bytes bytes = test::ReadBytes(mp3);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    std::fill(bytes.begin() + 6, bytes.begin() + 10, 0x7F);  // 2^28 - 1 bytes, synchsafe
    bytes.resize(100 << 10);  // past the reader's first 64 KiB
    test::WriteBytes(mp3, bytes);

    const int status = test::InChildWithRoom(64u << 20, [&] {
        const TSourceTags tags = ReadSourceTags(mp3);
        if (tags.Title != "Claimed") return 101;
        const TSourceCover cover = ReadSourceCover(mp3);
        return cover.Cover && cover.Cover->Mime == "image/jpeg" ? 0 : 102;
    });
    EXPECT_NE(status, 100) << "no address space limit to set";
    EXPECT_EQ(status, 0) << "101: no tags, 102: no cover";
}

}  // namespace
}  // namespace vac
