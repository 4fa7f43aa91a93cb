// Cover art through vantle-encode as a real process: from every kind of
// source into every format, read back by TagLib, not by the writers.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "EncodeTest.h"
#include "common/AudioFiles.h"
#include "common/Process.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"
#include "tags/CoverArt.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

const std::string& kProgram = test::kVantleEncode;

// The bytes come back unaltered, because the tests compare them one for one with the pictures
// found in the output.
test::Bytes Image(const char* name) { return test::ReadBytes(std::string(VAC_TAGS_FIXTURES) + "/" + name); }

// The first field is the argument for --format, the second the ending of the file it gives. They
// are kept apart because vorbis ends in .ogg, so the ending can't be made from the format's name.
const struct {
    const char* format;
    const char* extension;
} kFormats[] = {{"mp3", ".mp3"}, {"opus", ".opus"}, {"vorbis", ".ogg"}, {"flac", ".flac"}};

// Each test makes its inputs with Source, puts pictures into them or beside them, converts with
// Run and reads the result back with PicturesIn, mostly through ExpectCover. An image beside a
// track counts as its cover, so where a file lies is part of the test.
class CoverTest : public test::EncodeTest {
protected:
    // A short stereo source of `kind` in a folder of its own.
    std::string Source(const std::string& name, const std::string& kind) {
        // A folder for each source keeps an image laid beside one from being taken as the cover of
        // another.
        fs::create_directories(dir.File(name));
        const std::string path = dir.File(name + "/" + name + "." + kind);
        // MP3 input is a ready fixture, not made from PCM. copy_file without options throws when
        // the target exists, so a name can be used once per test for this kind.
        if (kind == "mp3") fs::copy_file(std::string(VAC_TAGS_FIXTURES) + "/m1l3_cbr128.mp3", path);
        else test::MakeAudioFile(path, kind, kShape, test::MakePcm(kShape, 4410));
        return path;
    }
    // The one picture of `path`, which must be a front cover; the audio still decodes.
    static void ExpectCover(const std::string& path, const std::string& mime, const test::Bytes& data) {
        // The ASSERTs below leave this helper but not the calling test, which goes on to its next
        // file. The trace tells which file a failure belongs to.
        SCOPED_TRACE(path);
        // libsndfile wants the format field zero when a file is opened for reading, hence the
        // braces.
        SF_INFO info{};
        SNDFILE* audio = sf_open(path.c_str(), SFM_READ, &info);
        // With no handle from a failed open, the reason is asked for with a null one.
        ASSERT_NE(audio, nullptr) << sf_strerror(nullptr);
        EXPECT_GT(info.frames, 0);
        sf_close(audio);
        const auto pictures = test::PicturesIn(path);
        ASSERT_EQ(pictures.size(), 1u);
        // 3 is the front cover in the picture types that ID3v2 and FLAC share; 4 is the back
        // cover.
        EXPECT_EQ(pictures[0].type, 3);
        EXPECT_EQ(pictures[0].mime, mime);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of both
        // images.
        EXPECT_TRUE(pictures[0].data == data) << pictures[0].data.size() << " bytes, not " << data.size();
    }
    const test::PcmShape kShape{16, 2, 44100};
    const test::Bytes jpeg = Image("cover-16x12.jpg"), png = Image("cover-64x64.png");
};

TEST_F(CoverTest, EveryKindOfSourceCarriesItsCoverIntoEveryFormat) {
    const struct {
        std::string source;
        const char* mime;
        // Refers to the fixture's own jpeg or png, which outlive the table.
        const test::Bytes& data;
    } sources[] = {
        {Source("wav", "wav"), "image/jpeg", jpeg},   // Cover.JPG beside it
        {Source("mp3", "mp3"), "image/png", png},     // APIC
        {Source("flac", "flac"), "image/png", png},   // a back cover first, then the front
        {Source("ogg", "ogg"), "image/jpeg", jpeg},   // METADATA_BLOCK_PICTURE
        {Source("opus", "opus"), "image/png", png},
    };
    // The capitals are deliberate: the name must be found whatever its case. The WAV gets no
    // picture of its own, so this one has to be the source.
    test::WriteBytes(dir.File("wav/Cover.JPG"), jpeg);
    test::AddPicture(sources[1].source, {"image/png", png, 3});
    // The back cover is a JPEG and goes in first, the front a PNG. Taking simply the first picture
    // would give image/jpeg and fail the check.
    test::AddPicture(sources[2].source, {"image/jpeg", jpeg, 4});
    test::AddPicture(sources[2].source, {"image/png", png, 3});
    test::AddPicture(sources[3].source, {"image/jpeg", jpeg, 3});
    test::AddPicture(sources[4].source, {"image/png", png, 3});
    // The source's own picture wins over an image beside it.
    test::WriteBytes(dir.File("flac/folder.jpg"), jpeg);
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.format);
        const std::string out = std::string("out-") + f.format;
        std::vector<std::string> args = {"--format", f.format, "-j", "2", "-o", out};
        for (const auto& s : sources) args.push_back(s.source);
        const auto r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("cover art"), std::string::npos) << r.err;
        for (const char* name : {"wav", "mp3", "flac", "ogg", "opus"}) {
            // The result is dereferenced without a check, so each name in the loop needs a source
            // with that stem in the table above.
            const auto& s = *std::find_if(std::begin(sources), std::end(sources),
                                          [&](const auto& c) { return fs::path(c.source).stem() == name; });
            ExpectCover(dir.File(out + "/" + name + f.extension), s.mime, s.data);
        }
    }
}

TEST_F(CoverTest, BadImagesAreLeftOutWithAWarningAndNoCoverWritesNone) {
    const std::string text = Source("text", "wav"), huge = Source("huge", "wav"), good = Source("good", "wav"),
                      edge = Source("edge", "wav"), mib16 = Source("mib16", "wav");
    test::WriteBytes(dir.File("text/cover.jpg"), {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'});
    test::Bytes big(20 << 20, 0);
    // A real PNG start on 20 MiB of mostly zeros: the file passes as an image by its first bytes,
    // which leaves its size as the reason to refuse it.
    std::copy(png.begin(), png.end(), big.begin());
    test::WriteBytes(dir.File("huge/front.png"), big);
    test::WriteBytes(dir.File("good/album.jpeg"), jpeg);
    // The largest taken: a FLAC picture block's 24-bit length still holds it.
    test::Bytes largest(kMaxCoverBytes, 0);
    std::copy(jpeg.begin(), jpeg.end(), largest.begin());
    test::WriteBytes(dir.File("edge/cover.jpg"), largest);
    // 16 MiB exactly: too large, and said as the limit is.
    test::Bytes mebibytes16(std::size_t{16} << 20, 0);
    // 16,777,216 bytes is 65 more than the limit named in the message below, so this is a near
    // miss where huge is a plain one.
    std::copy(jpeg.begin(), jpeg.end(), mebibytes16.begin());
    test::WriteBytes(dir.File("mib16/cover.jpg"), mebibytes16);
    // Spelled out by hand, while the edge image takes its size from kMaxCoverBytes. A change of
    // the limit has to be made here too.
    const std::string tooLarge = " is larger than 16,777,151 bytes (16 MiB less the fields of a FLAC picture block)";
    for (const char* format : {"mp3", "flac"}) {
        SCOPED_TRACE(format);
        // Using the format's name as the ending holds for mp3 and flac, the two formats in this
        // loop. Another format might need kFormats.
        const std::string out = std::string("out-") + format, ext = std::string(".") + format;
        const auto r = Run({"--format", format, "-o", out, text, huge, good, edge, mib16});
        // A cover left out is a warning, not an error: the tracks are still converted and the exit
        // code stays 0.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("warning: cover art left out: " + dir.File("text/cover.jpg") + " is not a JPEG or PNG image"),
                  std::string::npos)
            << r.err;
        for (const char* image : {"huge/front.png", "mib16/cover.jpg"})
            EXPECT_NE(r.err.find("warning: cover art left out: " + dir.File(image) + tooLarge), std::string::npos) << r.err;
        EXPECT_TRUE(test::PicturesIn(dir.File(out + "/mib16" + ext)).empty());
        EXPECT_TRUE(test::PicturesIn(dir.File(out + "/text" + ext)).empty());
        EXPECT_TRUE(test::PicturesIn(dir.File(out + "/huge" + ext)).empty());
        ExpectCover(dir.File(out + "/good" + ext), "image/jpeg", jpeg);
        // Compared with the padded image, not with jpeg, so the zeros after the picture must
        // arrive too: the file is embedded as it is, not cut or rewritten.
        ExpectCover(dir.File(out + "/edge" + ext), "image/jpeg", largest);
        // The text source comes along because its bad image would bring a warning if it were still
        // looked at; with --no-cover nothing may be said of it.
        const auto none = Run({"--format", format, "--no-cover", "-o", out + "-none", text, good});
        EXPECT_EQ(none.exitCode, 0) << none.err;
        EXPECT_EQ(none.err.find("cover art"), std::string::npos) << none.err;
        EXPECT_TRUE(test::PicturesIn(dir.File(out + "-none/good" + ext)).empty());
    }
}

// The source picture's description stays with it in every format that holds one.
TEST_F(CoverTest, ThePicturesDescriptionIsKept) {
    const std::string mp3 = Source("mp3", "mp3"), flac = Source("flac", "flac");
    test::AddPicture(mp3, {"image/png", png, 3, "front"});
    // The two escaped bytes are one a-umlaut in UTF-8, so a format that stored the text in another
    // encoding without converting it would show here.
    test::AddPicture(flac, {"image/jpeg", jpeg, 3, "Vorderseite \xC3\xA4"});
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.format);
        const std::string out = std::string("out-") + f.format;
        const auto r = Run({"--format", f.format, "-o", out, mp3, flac});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& [name, description] : {std::pair{"mp3", "front"}, std::pair{"flac", "Vorderseite \xC3\xA4"}}) {
            const auto pictures = test::PicturesIn(dir.File(out + "/" + name + f.extension));
            ASSERT_EQ(pictures.size(), 1u) << name;
            EXPECT_EQ(pictures[0].description, description) << name;
        }
    }
}

// The user's choice kept in a track list: another image, none, or an image
// gone by the time of the conversion (said; the track still converts).
TEST_F(CoverTest, ATrackListsChoiceIsHonoured) {
    const std::string own = Source("own", "flac");
    test::AddPicture(own, {"image/jpeg", jpeg, 3});
    test::WriteBytes(dir.File("chosen.png"), png);
    const auto list = [&](const std::string& coverLine) {
        // The cover line goes before the entry it belongs to and brings its own line break. Left
        // empty, it gives a list that makes no choice, which differs from a Cover= line with no
        // value.
        return "#EXTM3U\n" + coverLine + "#EXTINF:FName=" + own + "\n" + own + "\n";
    };
    const struct {
        const char* name;
        std::string line;
        // What the output must hold. It is empty for "gone" although the source has a picture: a
        // missing chosen image does not fall back to the source's own.
        std::vector<test::Picture> pictures;
        const char* warning;
    } cases[] = {
        {"own", "", {{"image/jpeg", jpeg, 3}}, nullptr},
        {"chosen", "#EXTINF:Cover=" + dir.File("chosen.png") + "\n", {{"image/png", png, 3}}, nullptr},
        {"none", "#EXTINF:Cover=\n", {}, nullptr},
        {"gone", "#EXTINF:Cover=" + dir.File("gone.png") + "\n", {}, "warning: cover art left out: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(dir.File("list.m3u"), list(c.line));
        const std::string out = std::string("out-") + c.name;
        const auto r = Run({"--format", "flac", "-o", out, "--tracklist", "list.m3u"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // One check for both directions. With no warning expected it looks for "cover art" and
        // must not find it; for "gone" it looks for the warning and must find it.
        EXPECT_EQ(r.err.find(c.warning ? c.warning : "cover art") != std::string::npos, c.warning != nullptr) << r.err;
        const auto pictures = test::PicturesIn(dir.File(out + "/own.flac"));
        // Stops here on a different count, as the loop below indexes both lists together.
        ASSERT_EQ(pictures.size(), c.pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].mime, c.pictures[i].mime);
            EXPECT_TRUE(pictures[i].data == c.pictures[i].data);
        }
    }
}

// A large cover arrives as a 500 x 500 baseline JPEG in every format, and
// as the album folder's image, written once per folder.
TEST_F(CoverTest, CoverMaxScalesALargePngToABaselineJpegInEveryFormatAndTheFolder) {
    const std::string one = Source("album", "wav"), two = dir.File("album/two.wav");
    Source("own", "wav");
    // A second track in the same album, so that two conversions have the same folder image to
    // write.
    fs::copy_file(one, two);
    // A 4000 x 4000 PNG made by another program than ours.
    const auto made = test::RunProcess({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "testsrc=size=4000x4000", "-frames:v", "1", dir.File("album/cover.png")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::copy_file(dir.File("album/cover.png"), dir.File("own/folder.png"));
    // Below one folder, so that {folder} names each album's.
    fs::create_directories(dir.File("lib"));
    // Done last, since the paths in one and two stop being valid here. The run below finds the
    // tracks through -r lib instead.
    for (const char* name : {"album", "own"}) fs::rename(dir.File(name), dir.File(std::string("lib/") + name));
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.format);
        const std::string out = std::string("out-") + f.format;
        // The user's own image in the folder "own" goes to stays.
        fs::create_directories(dir.File(out + "/own"));
        test::WriteBytes(dir.File(out + "/own/cover.jpg"), jpeg);
        // The pattern turns lib/album/two.wav into album/two under the output folder, so the
        // tracks of an album meet in one folder there.
        const auto r = Run({"--format", f.format, "-j", "2", "--cover-max", "500", "--copy-folder-images", "--pattern",
                            "{folder}/{name}", "-o", out, "-r", "lib"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("cover art"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("warning: " + out + "/own/cover.jpg is there already and stays"), std::string::npos)
            << r.err;
        // Keeps the picture of album/album for the comparison with the folder's cover.jpg after
        // the loop.
        test::Bytes embedded;
        for (const std::string name : {"album/album", "album/two", "own/own"}) {
            const auto pictures = test::PicturesIn(dir.File(out + "/" + name + f.extension));
            ASSERT_EQ(pictures.size(), 1u) << name;
            EXPECT_EQ(pictures[0].mime, "image/jpeg");
            const TCoverArt cover{"image/jpeg", pictures[0].data, {}};
            const auto shape = CoverShapeOf(cover);
            ASSERT_TRUE(shape) << name;
            EXPECT_EQ(shape->Frame, 0xC0) << name;  // SOF0: baseline
            EXPECT_EQ(shape->Width, 500u);
            EXPECT_EQ(shape->Height, 500u);
            if (name == "album/album") embedded = pictures[0].data;
        }
        // The folder gets what its tracks carry, once, and nothing is left beside it.
        EXPECT_TRUE(test::ReadBytes(dir.File(out + "/album/cover.jpg")) == embedded);
        // The user's small fixture must still be there byte for byte, though the tracks beside it
        // carry the scaled cover.
        EXPECT_TRUE(test::ReadBytes(dir.File(out + "/own/cover.jpg")) == jpeg);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.File(out + "/album"))) names.push_back(e.path().filename());
        // A directory is listed in no fixed order. Sorted, the FLAC round must give exactly
        // album.flac, cover.jpg and two.flac, so a leftover temporary file or a second image fails
        // the test.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"album" + std::string(f.extension), "cover.jpg",
                                                   "two" + std::string(f.extension)}));
    }
    // Another reader sees a 500 x 500 4:2:0 JPEG.
    const auto probe = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,pix_fmt,width,height",
                                         "-of", "csv=p=0", dir.File("out-flac/album/cover.jpg")});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "mjpeg,500,500,yuvj420p\n");
    // Run again: the folder image there is the program's own, and said nothing of.
    const auto again = Run({"--format", "flac", "--cover-max", "500", "--copy-folder-images", "--existing", "replace",
                            "--pattern", "{folder}/{name}", "-o", "out-flac", "-r", "lib"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Names the album's image alone, because own/cover.jpg is still the user's and may be warned
    // about again.
    EXPECT_EQ(again.err.find("album/cover.jpg"), std::string::npos) << again.err;
}

TEST_F(CoverTest, CoverMaxLeavesOutAnImageWhoseHeaderClaimsTooMuch) {
    const std::string source = Source("huge", "wav");
    test::Bytes claim = png;  // its header then claims 100,000 x 100,000
    // In a PNG the width starts at byte 16 and the height at byte 20, both big-endian: 0x000186A0
    // is 65,536 + 34,304 + 160 = 100,000. The header's checksum is not renewed, so the claim must
    // be reported even though it no longer matches.
    for (const int at : {16, 20}) {
        claim[at] = 0x00, claim[at + 1] = 0x01, claim[at + 2] = 0x86, claim[at + 3] = 0xA0;
    }
    test::WriteBytes(dir.File("huge/cover.png"), claim);
    const auto r = Run({"--format", "opus", "--cover-max", "500", "--copy-folder-images", "-o", "out", source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // At three bytes a pixel such an image would take 30 GB decoded, so it must be turned away by
    // its header, before any scaling.
    EXPECT_NE(r.err.find("warning: cover art left out: its header claims 100000 \u00d7 100000 pixels"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(test::PicturesIn(dir.File("out/huge.opus")).empty());
    // Neither a scaled copy nor the original may reach the folder when the embedded cover was
    // refused.
    EXPECT_FALSE(fs::exists(dir.File("out/cover.jpg")));
    EXPECT_FALSE(fs::exists(dir.File("out/cover.png")));
}

}  // namespace
}  // namespace vac
