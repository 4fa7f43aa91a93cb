// How much of each source a batch reads, counted by strace around
// vantle-encode as a real process: the look at a source, its tags, its cover,
// the walk over its frames, its decoding and a copy of its frames share their reads.
#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "EncodeTest.h"
#include "common/AudioFiles.h"
#include "common/TaggedAudio.h"
#include "common/TestUtil.h"
#include "tags/SourceTags.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// The bytes that read() and pread64() gave from each file, over strace's
// files below `traces`, one per thread (so no call is split over two lines).
std::map<std::string, long long> BytesRead(const std::string& traces) {
    std::map<std::string, long long> out;
    for (const auto& e : fs::directory_iterator(traces)) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("read(", 0) != 0 && line.rfind("pread64(", 0) != 0) continue;
            const std::size_t open = line.find('<'), close = line.find(">,", open);
            const std::size_t eq = line.rfind(" = ");
            if (open == std::string::npos || close == std::string::npos || eq == std::string::npos) continue;
            out[line.substr(open + 1, close - open - 1)] += std::max(0LL, std::atoll(line.c_str() + eq + 3));
        }
    }
    return out;
}

class SourceReadTest : public test::EncodeTest {
protected:
    const test::PcmShape kShape{16, 2, 44100};
    const test::Bytes png = test::ReadBytes(std::string(VAC_TAGS_FIXTURES) + "/cover-64x64.png");
};

// A FLAC file whose picture stands behind 80 KB of comments, and an MP3 with
// ID3v2 (its picture), APE and ID3v1 tags: to MP3 (the MP3 is copied) and to
// Opus (it is decoded), every source is read about once, and what its tags
// and pictures hold still reaches the outputs.
TEST_F(SourceReadTest, EachSourceIsReadOnceAndItsTagsAndCoverStillArrive) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    fs::create_directories(dir.File("in"));
    const std::string flac = dir.File("in/far.flac"), mp3 = dir.File("in/tagged.mp3");
    test::MakeAudioFile(flac, "flac", kShape, test::MakePcm(kShape, 44100 * 20));
    {
        TagLib::FLAC::File f(flac.c_str(), false);
        f.xiphComment(true)->addField("ARTIST", "Far");
        f.xiphComment(true)->addField("LYRICS", TagLib::String(std::string(80000, 'l')));
        ASSERT_TRUE(f.save());
    }
    test::AddPicture(flac, {"image/png", png, 3, ""});
    // The MP3 is the program's own, from a long WAV; then the three tags.
    test::MakeAudioFile(dir.File("long.wav"), "wav", kShape, test::MakePcm(kShape, 44100 * 30));
    ASSERT_EQ(Run({"-b", "192", "-o", "in", dir.File("long.wav")}).exitCode, 0);
    fs::rename(dir.File("in/long.mp3"), mp3);
    {
        TagLib::MPEG::File f(mp3.c_str(), false);
        f.ID3v2Tag(true)->setTitle("Front");
        f.APETag(true)->addValue("COMPOSER", "Only in APE");
        f.ID3v1Tag(true)->setAlbum("Only in ID3v1");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone));
    }
    test::AddPicture(mp3, {"image/png", png, 3, ""});
    const test::Bytes mp3Bytes = test::ReadBytes(mp3);

    for (const char* format : {"mp3", "opus"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.File(std::string("out-") + format), traces = dir.File(std::string("trace-") + format);
        fs::create_directories(traces);
        // The leak checker of a sanitizer build cannot run under a tracer.
        const auto r = test::RunProcess({"/usr/bin/strace", "-ff", "-y", "-e", "trace=read,pread64", "-o", traces + "/t",
                                         "-E", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", test::kVantleEncode, "--format", format, "-j", "2", "-o", out, flac, mp3},
                                        dir.Path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto read = BytesRead(traces);
        for (const std::string& source : {flac, mp3}) {
            const auto size = static_cast<double>(fs::file_size(source));
            const auto it = read.find(source);
            ASSERT_NE(it, read.end()) << source << " was not read";
            EXPECT_LE(static_cast<double>(it->second) / size, 1.05) << source << ": " << it->second << " bytes read";
        }
        const std::string ext = std::string(".") + format;
        for (const std::string& name : {std::string("far"), std::string("tagged")}) {
            const auto pictures = test::PicturesIn(out + "/" + name + ext);
            ASSERT_EQ(pictures.size(), 1u) << name;
            EXPECT_TRUE(pictures[0].data == png) << name;
        }
        const TSourceTags far = ReadSourceTags(out + "/far" + ext), tagged = ReadSourceTags(out + "/tagged" + ext);
        EXPECT_EQ(far.Artist, "Far");
        EXPECT_EQ(tagged.Title, "Front");
        EXPECT_EQ(tagged.Composer, "Only in APE");
        EXPECT_EQ(tagged.Album, "Only in ID3v1");
    }
    // The copy's frames are the source's, byte for byte, taken from what the open held.
    const test::Bytes copy = test::ReadBytes(dir.File("out-mp3/tagged.mp3"));
    const auto frames = [](const test::Bytes& b) {
        const std::size_t v2 = 10 + (std::size_t{b[6]} << 21 | std::size_t{b[7]} << 14 | std::size_t{b[8]} << 7 | b[9]);
        // Past the header frame, which may carry the copy's own gain.
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(v2 + 2000);
        return test::Bytes(from, from + 200000);
    };
    EXPECT_TRUE(frames(copy) == frames(mp3Bytes));
}

}  // namespace
}  // namespace vac
