// Every field of a source's tags through vantle-encode as a real process,
// into every format, read back by TagLib and by mutagen (a reader of its
// own, in another language), not by the writers.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "EncodeTest.h"
#include "common/AudioFiles.h"
#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

const std::string& kProgram = test::kVantleEncode;

using Fields = std::map<std::string, std::vector<std::string>>;

// TagLib takes a std::string as Latin-1 unless told otherwise, which would garble text outside
// ASCII.
TagLib::String U(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// 5,000 characters over many lines.
std::string LongLyrics() {
    std::string text;
    for (int line = 0; text.size() < 5000; ++line) text += "Line " + std::to_string(line) + " of the song, sung slowly\n";
    text.resize(5000);
    return text;
}

// Must stay above the field tables, which copy it while they are initialized; objects in one
// source file are initialized in the order they are defined.
const std::string kLyrics = LongLyrics();

// A source with every field a library tagger writes, by the Vorbis names.
const Fields kSourceFields = {
    {"ARTIST", {"Alpha", "Beta"}},
    {"ALBUM", {"Compiled"}},
    {"TITLE", {"Song"}},
    {"DATE", {"2004-05-01"}},
    {"ALBUMARTIST", {"Various Artists"}},
    {"DISCNUMBER", {"2"}},
    {"DISCTOTAL", {"3"}},
    {"TRACKNUMBER", {"4"}},
    {"TRACKTOTAL", {"12"}},
    {"COMPOSER", {"Com Poser"}},
    {"COMPILATION", {"1"}},
    {"LYRICS", {kLyrics}},
    {"COMMENT", {"a comment"}},
    {"ISRC", {"USRC17607839"}},
    {"MUSICBRAINZ_TRACKID", {"11111111-1111-1111-1111-111111111111"}},
    {"MUSICBRAINZ_ALBUMID", {"22222222-2222-2222-2222-222222222222"}},
    {"MUSICBRAINZ_ARTISTID", {"33333333-3333-3333-3333-333333333333", "44444444-4444-4444-4444-444444444444"}},
    {"MUSICBRAINZ_ALBUMARTISTID", {"55555555-5555-5555-5555-555555555555"}},
    {"MUSICBRAINZ_RELEASEGROUPID", {"66666666-6666-6666-6666-666666666666"}},
    {"MUSICBRAINZ_RELEASETRACKID", {"77777777-7777-7777-7777-777777777777"}},
    {"MUSICBRAINZ_WORKID", {"88888888-8888-8888-8888-888888888888"}},
};

// The source's fields the program writes itself: never carried over.
const Fields kReplaced = {{"REPLAYGAIN_TRACK_GAIN", {"+9.00 dB"}}, {"ENCODER", {"an old encoder"}}};

// The MP3 frames the fields become, as mutagen names them.
const Fields kMp3Frames = {
    {"TPE1", {"Alpha", "Beta"}},
    {"TALB", {"Compiled"}},
    {"TIT2", {"Song"}},
    {"TDRC", {"2004-05-01"}},
    {"TPE2", {"Various Artists"}},
    {"TPOS", {"2/3"}},
    {"TRCK", {"4/12"}},
    {"TCOM", {"Com Poser"}},
    {"TCMP", {"1"}},
    {"USLT", {kLyrics}},
    {"COMM", {"a comment"}},
    {"TSRC", {"USRC17607839"}},
    {"UFID:http://musicbrainz.org", {"11111111-1111-1111-1111-111111111111"}},
    {"TXXX:MusicBrainz Album Id", {"22222222-2222-2222-2222-222222222222"}},
    {"TXXX:MusicBrainz Artist Id", {"33333333-3333-3333-3333-333333333333", "44444444-4444-4444-4444-444444444444"}},
    {"TXXX:MusicBrainz Album Artist Id", {"55555555-5555-5555-5555-555555555555"}},
    {"TXXX:MusicBrainz Release Group Id", {"66666666-6666-6666-6666-666666666666"}},
    {"TXXX:MusicBrainz Release Track Id", {"77777777-7777-7777-7777-777777777777"}},
    {"TXXX:MusicBrainz Work Id", {"88888888-8888-8888-8888-888888888888"}},
};

// mutagen's reading: Vorbis comments by name (upper case), ID3v2 frames by
// mutagen's key with the description cut off for USLT and COMM; one line a
// value, "key\tvalue" with the value's line breaks as \n.
const char* const kMutagenScript = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
def out(key, value):
    print(key + "\t" + str(value).replace("\\", "\\\\").replace("\n", "\\n"))
if hasattr(f.tags, "getall"):
    for key, frame in f.tags.items():
        if key.startswith("UFID:"):
            out(key, frame.data.decode())
        elif key.startswith("USLT") or key.startswith("COMM"):
            out(key.split(":")[0], frame.text if key.startswith("USLT") else frame.text[0])
        else:
            for v in frame.text: out(key, v)
else:
    for key, value in f.tags:
        out(key.upper(), value)
)";

// Builds tagged sources, runs the encoder on them and reads its output through two independent
// readers. Both readers return the same Fields map, so one expected table can be checked against
// either.
class AllTagsTest : public test::EncodeTest {
protected:
    std::string Audio(const std::string& name, const std::string& kind) {
        const std::string path = dir.File(name);
        test::MakeAudioFile(path, kind, kShape, test::MakePcm(kShape, 4410));
        return path;
    }
    // The false adds a value beside those already there. With true, each value would replace the
    // one before, and ARTIST would end up with "Beta" alone.
    static void AddComments(TagLib::Ogg::XiphComment& x, const Fields& fields) {
        for (const auto& [key, values] : fields)
            for (const std::string& v : values) x.addField(U(key), U(v), false);
    }
    // Gives a FLAC file that holds kSourceFields and, besides them, the fields of kReplaced. The
    // latter are there so that a test can notice if they are carried into the output.
    std::string FlacSource() {
        const std::string path = Audio("every.flac", "flac");
        TagLib::FLAC::File file(path.c_str(), false);
        file.xiphComment(true)->removeAllFields();  // the maker's own comment
        AddComments(*file.xiphComment(true), kSourceFields);
        AddComments(*file.xiphComment(true), kReplaced);
        // Saved before the path is returned, since the changes are in memory until then and the
        // encoder reads the file from disk.
        EXPECT_TRUE(file.save());
        return path;
    }
    // The fields as mutagen reads them from `path`.
    Fields Mutagen(const std::string& path) {
        // The script is written to the test's own folder on each call and run by a separate Python
        // process. It prints one line for each value, which the loop below turns back into fields.
        const std::string script = dir.File("read.py");
        test::WriteFile(script, kMutagenScript);
        const auto r = test::RunProcess({"/usr/bin/python3", script, path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Fields fields;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            // A line without a tab is not a field and is passed over.
            if (tab == std::string::npos) continue;
            std::string value;
            for (std::size_t i = tab + 1; i < line.size(); ++i) {
                // Undoes the script's escaping in one pass from left to right. A printed \n
                // becomes a line break and a doubled backslash a single one, so a real backslash
                // followed by the letter n, printed as \\n, comes back as those two characters.
                // Replacing in two passes would turn it into a line break.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    value += line[++i] == 'n' ? '\n' : line[i];
                } else {
                    value += line[i];
                }
            }
            // A repeated key appends, so "Alpha" and "Beta" stay two values in the order they were
            // read.
            fields[line.substr(0, tab)].push_back(value);
        }
        return fields;
    }
    // The fields as TagLib's property interface reads them from `path`.
    static Fields TagLibFields(const std::string& path) {
        TagLib::FileRef ref(path.c_str(), false);
        Fields fields;
        // An unreadable file gives no fields, and ExpectHas then reports the wanted ones as
        // missing.
        if (ref.isNull()) return fields;
        for (const auto& [key, values] : ref.file()->properties())
            for (const TagLib::String& v : values) fields[key.to8Bit(true)].push_back(v.to8Bit(true));
        return fields;
    }
    // Checks that the wanted fields are present with exactly these values in this order. Fields
    // beyond them are allowed, so a field that must be absent needs a check of its own.
    static void ExpectHas(const Fields& got, const Fields& want, const char* reader) {
        SCOPED_TRACE(reader);
        for (const auto& [key, values] : want) {
            const auto it = got.find(key);
            if (it == got.end()) {
                ADD_FAILURE() << key << " is missing";
                // Goes on after a missing field, so one run lists everything that is missing.
                continue;
            }
            EXPECT_EQ(it->second, values) << key;
        }
    }
    const test::PcmShape kShape{16, 2, 44100};
};

TEST_F(AllTagsTest, EveryFieldOfAFlacSourceReachesEveryFormat) {
    const std::string source = FlacSource();
    const struct {
        const char* format;
        const char* extension;
    } formats[] = {{"mp3", ".mp3"}, {"opus", ".opus"}, {"vorbis", ".ogg"}, {"flac", ".flac"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::string out = std::string("out-") + f.format;
        // ReplayGain is off so that a track gain found in the output could only have come from the
        // source, which the checks below rule out.
        const auto r = Run({"--format", f.format, "--replaygain", "off", "-o", out, source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // All the source's fields have a place in these formats, so there must be no message about
        // anything left out.
        EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
        const std::string output = dir.File(out + "/every" + f.extension);
        const Fields byTagLib = TagLibFields(output), byMutagen = Mutagen(output);
        if (std::string(f.format) == "mp3") {
            ExpectHas(byMutagen, kMp3Frames, "mutagen");
            // TagLib reads the frames back into the same vocabulary, the counts in the numbers.
            Fields mapped = kSourceFields;
            mapped.erase("DISCTOTAL");
            mapped.erase("TRACKTOTAL");
            mapped["DISCNUMBER"] = {"2/3"};
            mapped["TRACKNUMBER"] = {"4/12"};
            ExpectHas(byTagLib, mapped, "TagLib");
            EXPECT_FALSE(byMutagen.count("TXXX:REPLAYGAIN_TRACK_GAIN"));
            EXPECT_FALSE(byMutagen.count("TSSE"));
            // ID3v1 has the artists joined.
            const std::string bytes = test::ReadFile(output);
            // Guards the subtraction below, which would wrap to a huge position on a shorter file.
            ASSERT_GT(bytes.size(), 128u);
            // The ID3v1 tag is the last 128 bytes. The artist starts after "TAG" and the 30-byte
            // title, so at 33, and "Alpha; Beta" is 11 characters long.
            EXPECT_EQ(bytes.substr(bytes.size() - 128 + 33, 11), "Alpha; Beta");
        } else {
            ExpectHas(byMutagen, kSourceFields, "mutagen");
            ExpectHas(byTagLib, kSourceFields, "TagLib");
            EXPECT_FALSE(byMutagen.count("REPLAYGAIN_TRACK_GAIN"));
            // A format may have an ENCODER field written by the program itself. What must not
            // appear there is the source's old value.
            if (byMutagen.count("ENCODER")) {
                EXPECT_NE(byMutagen.at("ENCODER"), kReplaced.at("ENCODER"));
            }
        }
    }
}

TEST_F(AllTagsTest, AnMp3AndAnOggSourceKeepTheirFieldsInFlac) {
    const std::string mp3 = dir.File("tagged.mp3");
    // The fixture is copied because the steps below write tags into the file.
    fs::copy_file(std::string(VAC_TAGS_FIXTURES) + "/m1l3_cbr128.mp3", mp3);
    {
        TagLib::MPEG::File file(mp3.c_str(), false);
        TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
        const auto text = [&tag](const char* id, const TagLib::StringList& values) {
            // addFrame hands the frame to the tag, which deletes it, so these allocations have no
            // delete here. The same goes for the other frames below.
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
            frame->setText(values);
            tag.addFrame(frame);
        };
        TagLib::StringList artists;
        artists.append("Alpha");
        artists.append("Beta");
        text("TPE1", artists);
        text("TIT2", TagLib::StringList("From MP3"));
        text("TPE2", TagLib::StringList("Various Artists"));
        text("TPOS", TagLib::StringList("1/2"));
        text("TCOM", TagLib::StringList("Com Poser"));
        tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("MusicBrainz Album Id",
                                                                    TagLib::StringList("22222222"), TagLib::String::UTF8));
        // The recording's identifier is kept in a frame of its own kind, not in a text frame, and
        // must come out as MUSICBRAINZ_TRACKID in FLAC.
        tag.addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame("http://musicbrainz.org", "11111111"));
        auto* lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        lyrics->setText(U(kLyrics));
        tag.addFrame(lyrics);
        // A player's private data: no output holds it, and that is said.
        auto* priv = new TagLib::ID3v2::PrivateFrame;
        priv->setOwner("a player");
        priv->setData(TagLib::ByteVector("\x01\x02", 2));
        tag.addFrame(priv);
        // ID3v2.4 stores the two artists as separate values. StripOthers removes the other kinds
        // of tag, so whatever the encoder finds must come from this one.
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    const std::string ogg = Audio("tagged.ogg", "ogg");
    {
        TagLib::Vorbis::File file(ogg.c_str(), false);
        // Clears what the file came with, so the warning check and the expected fields depend on
        // the five added below.
        file.tag()->removeAllFields();
        AddComments(*file.tag(), {{"ARTIST", {"Gamma", "Delta"}}, {"ALBUMARTIST", {"Band"}}, {"LYRICS", {kLyrics}},
                                  {"MUSICBRAINZ_ALBUMID", {"99"}}, {"DISCNUMBER", {"1"}}});
        ASSERT_TRUE(file.save());
    }
    // Both sources have the base name "tagged" and go to one folder in one run, so the second
    // output gets the name "tagged (2).flac".
    const auto r = Run({"--format", "flac", "--replaygain", "off", "-o", "out", mp3, ogg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Leaving out the private frame is a warning and not a failure: the exit code above is still
    // 0. The Ogg source has nothing to leave out and must bring no warning.
    EXPECT_NE(r.err.find("tagged.mp3: warning: the source's ID3v2 frame PRIV is left out"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tagged.ogg: warning"), std::string::npos) << r.err;
    // The disc number is expected as the single text "1/2", as the MP3 had it, and the MusicBrainz
    // values under their Vorbis names.
    const Fields fromMp3 = {{"ARTIST", {"Alpha", "Beta"}},
                            {"TITLE", {"From MP3"}},
                            {"ALBUMARTIST", {"Various Artists"}},
                            {"DISCNUMBER", {"1/2"}},
                            {"COMPOSER", {"Com Poser"}},
                            {"MUSICBRAINZ_ALBUMID", {"22222222"}},
                            {"MUSICBRAINZ_TRACKID", {"11111111"}},
                            {"LYRICS", {kLyrics}}};
    const Fields fromOgg = {{"ARTIST", {"Gamma", "Delta"}},
                            {"ALBUMARTIST", {"Band"}},
                            {"LYRICS", {kLyrics}},
                            {"MUSICBRAINZ_ALBUMID", {"99"}},
                            {"DISCNUMBER", {"1"}}};
    for (const auto& [name, fields] : {std::pair{"out/tagged.flac", fromMp3}, std::pair{"out/tagged (2).flac", fromOgg}}) {
        SCOPED_TRACE(name);
        ExpectHas(Mutagen(dir.File(name)), fields, "mutagen");
        ExpectHas(TagLibFields(dir.File(name)), fields, "TagLib");
    }
}

TEST_F(AllTagsTest, TheUsersValueReplacesTheSourcesFieldAndTheRestStays) {
    const std::string source = FlacSource();
    for (const char* format : {"flac", "mp3"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("out-") + format;
        // One --artist value must replace both of the source's artists, while fields the command
        // line does not name keep theirs, such as the two values of MUSICBRAINZ_ARTISTID.
        const auto r = Run({"--format", format, "--replaygain", "off", "--artist", "The User's Artist", "--comment",
                            "mine", "-o", out, source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // For these two formats the name is also the file extension.
        const Fields got = TagLibFields(dir.File(out + "/every." + format));
        ExpectHas(got, {{"ARTIST", {"The User's Artist"}}, {"COMMENT", {"mine"}}, {"ALBUMARTIST", {"Various Artists"}},
                        {"MUSICBRAINZ_ARTISTID", kSourceFields.at("MUSICBRAINZ_ARTISTID")}},
                  "TagLib");
    }
}

TEST_F(AllTagsTest, AnMp3WithoutId3v2SaysWhatItsId3v1TagCannotHold) {
    const std::string source = FlacSource();
    // No --format is given, so this also relies on MP3 being the default. The album has 38
    // characters, 8 more than the ID3v1 field can take.
    const auto r = Run({"--no-id3v2", "--replaygain", "off", "--album", "An album name longer than thirty bytes", "-o",
                        "out", source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Checks the beginning of the list and not its end, so further fields may follow. The encoder
    // still succeeds: what is lost is reported as text on stderr, not through the exit code.
    EXPECT_NE(r.err.find("without an ID3v2 tag, COMMENT, ALBUMARTIST, COMPILATION, COMPOSER, DISCNUMBER, DISCTOTAL, ISRC, "
                         "LYRICS, MUSICBRAINZ_ALBUMARTISTID"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the album is cut to 30 characters in the ID3v1 tag"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vac
