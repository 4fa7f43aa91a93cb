// Cover pictures: what is taken, where it is found, and the picture block
// the Ogg and FLAC writers carry, read back by TagLib.
#include "tags/CoverArt.h"

#include <gtest/gtest.h>
#include <taglib/flacpicture.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TagsTestUtil.h"
#include "common/TaggedAudio.h"
#include "tags/SourceTags.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// The fixture is read once, on first use, and shared by the tests through a const reference, so a
// test that damages an image must copy it first.
const test::Bytes& Jpeg() {
    static const test::Bytes bytes = test::ReadBytes(test::Fixture("cover-16x12.jpg"));
    return bytes;
}
const test::Bytes& Png() {
    static const test::Bytes bytes = test::ReadBytes(test::Fixture("cover-64x64.png"));
    return bytes;
}

TEST(CoverArtTest, OnlyWholeJpegAndPngImagesWithinTheLimitAreTaken) {
    test::Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    test::Bytes headless(Jpeg().begin(), Jpeg().begin() + 20);  // the signature, no frame header
    test::Bytes png = Png();
    png[12] = 'X';  // no IHDR
    test::Bytes huge(kMaxCoverBytes + 1, 0);
    std::copy(Jpeg().begin(), Jpeg().end(), huge.begin());
    test::Bytes atLimit(kMaxCoverBytes, 0);
    std::copy(Jpeg().begin(), Jpeg().end(), atLimit.begin());
    test::Bytes mebibytes16(std::size_t{16} << 20, 0);  // 16 MiB: more than a picture block holds
    std::copy(Jpeg().begin(), Jpeg().end(), mebibytes16.begin());
    const char* const tooLarge = "x is larger than 16,777,151 bytes (16 MiB less the fields of a FLAC picture block)";
    const struct {
        const char* name;
        test::Bytes data;
        const char* mime;     // taken with this type
        const char* problem;  // else left out for this
    } cases[] = {
        {"jpeg", Jpeg(), "image/jpeg", ""},
        {"png", Png(), "image/png", ""},
        {"at the limit", atLimit, "image/jpeg", ""},
        {"text", text, "", "x is not a JPEG or PNG image"},
        {"empty", {}, "", "x is not a JPEG or PNG image"},
        {"jpeg without a frame header", headless, "", "x is a damaged JPEG image"},
        {"png without its header", png, "", "x is a damaged PNG image"},
        {"one byte too large", huge, "", tooLarge},
        {"16 MiB", mebibytes16, "", tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto cover = MakeCoverArt(c.data, "x", problem);
        EXPECT_EQ(problem, c.problem);
        ASSERT_EQ(cover.has_value(), *c.mime != '\0');
        if (cover) {
            EXPECT_EQ(cover->Mime, c.mime);
            EXPECT_EQ(cover->Data, c.data);
        }
    }
    EXPECT_EQ(CoverLeftOut("x is not a JPEG or PNG image"), "cover art left out: x is not a JPEG or PNG image");
}

TEST(CoverArtTest, ImageFilesAreJudgedByTheirBytes) {
    test::TempDir dir;
    test::WriteBytes(dir.File("really-a-png.jpg"), Png());
    test::WriteBytes(dir.File("text.jpg"), {'h', 'i', '\n'});
    std::string problem;
    // The name says JPEG but the type comes from the content, so "image/png" is expected.
    const auto png = ReadCoverFile(dir.File("really-a-png.jpg"), problem);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->Mime, "image/png");
    EXPECT_FALSE(ReadCoverFile(dir.File("text.jpg"), problem));
    EXPECT_EQ(problem, dir.File("text.jpg") + " is not a JPEG or PNG image");
    // The same string is passed to each call, and the exact comparison below shows that a new
    // failure replaces the earlier text.
    EXPECT_FALSE(ReadCoverFile(dir.File("missing.jpg"), problem));
    EXPECT_NE(problem.find("cannot be read"), std::string::npos) << problem;
    EXPECT_FALSE(ReadCoverFile(dir.Path(), problem));
    EXPECT_EQ(problem, dir.Path() + " is not a file");
}

// An album's tracks read their image file once: the same buffer while it is
// held (or was the last read), a new one when the file was changed.
TEST(CoverArtTest, AnImageFileReadAgainSharesItsBuffer) {
    test::TempDir dir;
    const std::string path = dir.File("cover.jpg");
    test::WriteBytes(path, Jpeg());
    std::string problem;
    const auto first = ReadCoverFile(path, problem), second = ReadCoverFile(path, problem);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Data.Shared(), second->Data.Shared());
    const TCoverArt copy = *first;  // tracks' tags copy the cover, not the image
    EXPECT_EQ(copy.Data.Shared(), first->Data.Shared());
    EXPECT_EQ(second->Data, Jpeg());
    // Rewritten with other bytes of the same length: read again.
    test::Bytes changed = Jpeg();
    changed.back() ^= 0x55;
    test::WriteBytes(path, changed);
    const auto third = ReadCoverFile(path, problem);
    ASSERT_TRUE(third);
    EXPECT_NE(third->Data.Shared(), first->Data.Shared());
    EXPECT_EQ(third->Data, changed);
    // Another file of the same bytes is another read.
    test::WriteBytes(dir.File("folder.jpg"), changed);
    const auto other = ReadCoverFile(dir.File("folder.jpg"), problem);
    ASSERT_TRUE(other);
    EXPECT_NE(other->Data.Shared(), third->Data.Shared());
}

TEST(CoverArtTest, TheFileBesideIsFoundInAnyCaseAndByItsRank) {
    test::TempDir dir;
    const std::string source = dir.File("song.wav");
    EXPECT_EQ(CoverFileBeside(source), "");
    fs::create_directory(dir.File("cover.jpg"));  // a folder is no image
    // These two hold good JPEG data but fail on the name: "back" is not a name that is looked for,
    // and "gif" is not an accepted extension.
    test::WriteBytes(dir.File("back.jpg"), Jpeg());
    test::WriteBytes(dir.File("cover.gif"), Jpeg());
    EXPECT_EQ(CoverFileBeside(source), "");
    // From here the images are added from the lowest rank to the highest and stay in place, so
    // each new one must win over those before it: album, then folder, then cover, and for cover
    // JPEG before PNG.
    test::WriteBytes(dir.File("ALBUM.PNG"), Png());
    EXPECT_EQ(CoverFileBeside(source), dir.File("ALBUM.PNG"));
    test::WriteBytes(dir.File("Folder.Jpeg"), Jpeg());
    EXPECT_EQ(CoverFileBeside(source), dir.File("Folder.Jpeg"));
    test::WriteBytes(dir.File("Cover.PNG"), Png());
    EXPECT_EQ(CoverFileBeside(source), dir.File("Cover.PNG"));
    test::WriteBytes(dir.File("cover.JPEG"), Jpeg());
    EXPECT_EQ(CoverFileBeside(source), dir.File("cover.JPEG"));
}

TEST(CoverArtTest, AFolderListedOnceStillShowsACoverAddedOrRemovedLater) {
    // A folder unchanged for a while is listed once for all its tracks;
    // its status change time says when to list it again.
    test::TempDir dir;
    const std::string folder = dir.File("album");
    fs::create_directory(folder);
    const std::string source = folder + "/song.wav";
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    EXPECT_EQ(CoverFileBeside(source), "");
    EXPECT_EQ(CoverFileBeside(folder + "/other.wav"), "");
    test::WriteBytes(folder + "/cover.jpg", Jpeg());
    EXPECT_EQ(CoverFileBeside(source), folder + "/cover.jpg");
    fs::remove(folder + "/cover.jpg");
    EXPECT_EQ(CoverFileBeside(source), "");
}

// The block as another reader parses it: front cover, type, shape, bytes.
TEST(CoverArtTest, ThePictureBlockReadsBackThroughTagLib) {
    for (const auto& [data, mime, width, height] :
         {std::tuple{Jpeg(), "image/jpeg", 16, 12}, std::tuple{Png(), "image/png", 64, 64}}) {
        SCOPED_TRACE(mime);
        const TCoverArt cover{mime, data, "front"};
        const std::string text = CoverPictureComment(cover);
        TagLib::FLAC::Picture picture;
        ASSERT_TRUE(picture.parse(TagLib::ByteVector::fromBase64(TagLib::ByteVector(text.c_str()))));
        EXPECT_EQ(picture.type(), TagLib::FLAC::Picture::FrontCover);
        EXPECT_EQ(picture.description().to8Bit(true), "front");
        EXPECT_EQ(picture.mimeType().to8Bit(), mime);
        EXPECT_EQ(picture.width(), width);
        EXPECT_EQ(picture.height(), height);
        EXPECT_EQ(picture.colorDepth(), 24);
        const TagLib::ByteVector read = picture.data();
        EXPECT_EQ(test::Bytes(read.begin(), read.end()), data);
        // Every length of tail: base64 pads to whole groups of four.
        for (std::size_t cut = 1; cut <= 3; ++cut) {
            const TCoverArt shorter{mime, test::Bytes(data.begin(), data.end() - static_cast<long>(cut)), {}};
            const auto body = FlacPictureBody(shorter);
            EXPECT_EQ(TagLib::ByteVector::fromBase64(TagLib::ByteVector(CoverPictureComment(shorter).c_str())),
                      TagLib::ByteVector(reinterpret_cast<const char*>(body.data()), static_cast<unsigned>(body.size())));
        }
    }
}

// A description that would take the block past its 24-bit length is cut,
// at a character, so that the largest image still fits.
TEST(CoverArtTest, ADescriptionIsCutWhereTheBlockWouldNotHoldIt) {
    test::Bytes largest(kMaxCoverBytes, 0);
    std::copy(Jpeg().begin(), Jpeg().end(), largest.begin());
    // 32 fixed bytes and "image/jpeg" leave 22 for the description.
    const TCoverArt cover{"image/jpeg", largest, std::string(20, 'a') + "\xC3\xA9\xC3\xA9"};
    EXPECT_EQ(FlacPictureDescription(cover), std::string(20, 'a') + "\xC3\xA9");
    EXPECT_EQ(FlacPictureBody(cover).size(), (std::size_t{1} << 24) - 1);  // the most a block holds
    EXPECT_EQ(FlacPictureDescription(TCoverArt{"image/png", Png(), "Front"}), "Front");
}

// Makes source files named "song" with differing extensions in one "src" folder, so that several
// kinds can share an image lying beside them. GoogleTest builds a new fixture object for each
// test, which gives each its own temporary folder.
class SourceCoverTest : public ::testing::Test {
protected:
    std::string Source(const std::string& kind) {
        const std::string path = dir.File("src/song." + kind);
        fs::create_directories(dir.File("src"));
        // copy_file throws if the target exists, so a second "mp3" source in one test needs "src"
        // removed first.
        if (kind == "mp3") fs::copy_file(test::Fixture("m1l3_cbr128.mp3"), path);
        else test::MakeAudioFile(path, kind, kShape, test::MakePcm(kShape, 4410));
        return path;
    }
    const test::PcmShape kShape{16, 2, 44100};
    test::TempDir dir;
};

// The front cover among several wherever it stands; else the first.
TEST_F(SourceCoverTest, EachKindGivesItsOwnPicture) {
    for (const char* kind : {"mp3", "flac", "ogg", "opus", "wav", "aiff"}) {
        SCOPED_TRACE(kind);
        const std::string path = Source(kind);
        // The last value is the picture type: 3 marks the front cover, 4 does not. Alone in the
        // file, this picture is still taken, as the first one.
        test::AddPicture(path, {"image/png", Png(), 4});
        const TSourceCover first = ReadSourceCover(path);
        ASSERT_TRUE(first.Cover);
        EXPECT_EQ(first.Cover->Data, Png());
        // Added second but with the front type, so it must win over the PNG that was there before.
        test::AddPicture(path, {"image/jpeg", Jpeg(), 3});
        const TSourceCover front = ReadSourceCover(path);
        ASSERT_TRUE(front.Cover);
        EXPECT_EQ(front.Cover->Mime, "image/jpeg");
        EXPECT_EQ(front.Cover->Data, Jpeg());
        EXPECT_TRUE(front.LeftOut.empty());
        // Clears the song with its pictures, so the next kind starts from an empty folder.
        fs::remove_all(dir.File("src"));
    }
}

// The picture's description goes with it (an image file has none).
TEST_F(SourceCoverTest, TheSourcePicturesDescriptionIsKept) {
    for (const char* kind : {"mp3", "flac", "ogg"}) {
        SCOPED_TRACE(kind);
        const std::string path = Source(kind);
        test::AddPicture(path, {"image/png", Png(), 3, "front"});
        const TSourceCover found = ReadSourceCover(path);
        ASSERT_TRUE(found.Cover);
        EXPECT_EQ(found.Cover->Description, "front");
        fs::remove_all(dir.File("src"));
    }
}

TEST_F(SourceCoverTest, WithoutAPictureOfItsOwnTheImageBesideServes) {
    const std::string wav = Source("wav");
    EXPECT_FALSE(ReadSourceCover(wav).Cover);
    test::WriteBytes(dir.File("src/Cover.JPG"), Jpeg());
    TSourceCover found = ReadSourceCover(wav);
    ASSERT_TRUE(found.Cover);
    EXPECT_EQ(found.Cover->Data, Jpeg());
    // The source's own picture comes first; a bad one is said and the image beside taken.
    const std::string flac = Source("flac");
    // "Cover.JPG" still lies beside this file, so getting the PNG back proves that the embedded
    // picture goes first.
    test::AddPicture(flac, {"image/png", Png(), 3});
    EXPECT_EQ(ReadSourceCover(flac).Cover->Data, Png());
    const std::string mp3 = Source("mp3");
    // Labelled "image/jpeg" but holding plain text: the bytes are judged, not the label.
    test::AddPicture(mp3, {"image/jpeg", {'t', 'e', 'x', 't'}, 3});
    found = ReadSourceCover(mp3);
    ASSERT_TRUE(found.Cover);
    EXPECT_EQ(found.Cover->Data, Jpeg());
    // An embedded picture is reported by the bare file name, an image beside the source by its
    // full path, as the check further down shows.
    EXPECT_EQ(found.LeftOut, std::vector<std::string>{"the picture in song.mp3 is not a JPEG or PNG image"});
    // A damaged image beside a source without a picture: none, said, never a failure.
    test::WriteBytes(dir.File("src/Cover.JPG"), {0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    // The bytes just written begin like a JPEG but end before any frame header, so the file is
    // recognised and then refused as damaged.
    found = ReadSourceCover(wav);
    EXPECT_FALSE(found.Cover);
    EXPECT_EQ(found.LeftOut, std::vector<std::string>{dir.File("src/Cover.JPG") + " is a damaged JPEG image"});
    // A source that does not exist gives an empty cover and no exception, here with the damaged
    // image still beside it.
    EXPECT_FALSE(ReadSourceCover(dir.File("src/missing.wav")).Cover);
}

}  // namespace
}  // namespace vac
