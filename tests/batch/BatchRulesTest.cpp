#include "batch/BatchRules.h"

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "common/TestUtil.h"
#include "encoders/EncodeChain.h"
#include "encoders/MMLame.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

TM3UData Track(const std::string& path = "", const std::string& encoder = "", const std::string& format = "") {
    return TM3UData("", "", path, "", false, "", format, encoder, "", "/music/song.wav", false);
}

TEST(BatchRulesTest, OutputNames) {
    struct Case {
        const char *source, *mp3, *name;
    };
    const Case cases[] = {
        {"/music/a.b.wav", "/music/a.b.mp3", "a.b.mp3"},
        {"/music/take1", "/music/take1.mp3", "take1.mp3"},
        {"/music.old/take1", "/music.old/take1.mp3", "take1.mp3"},
        {"song.WAV", "song.mp3", "song.mp3"},
        // A leading dot begins a name, not an extension.
        {"/music/.wav", "/music/.wav.mp3", ".wav.mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mp3NameFor(c.source), c.mp3) << c.source;
        EXPECT_EQ(FileNamePart(Mp3NameFor(c.source)), c.name) << c.source;
    }
}

// A long source name gives up its end to the longer extensions, at a character,
// with the plain pattern as with a field's.
TEST(BatchRulesTest, ALongNameLeavesRoomForTheExtension) {
    std::string stem(249, 'x');
    stem += "\xc3\xa4";  // 251 bytes, the last two one character
    const TM3UData track;
    for (const char* ext : {".mp3", ".flac", ".opus", ".ogg", ".wav"}) {
        for (const char* pattern : {"{name}", "{title}", "x/{name}"}) {
            TM3UData titled;
            titled.SetTitle(stem);
            const std::string below = TargetBelowFolder(titled, "/m/" + stem + ".wav", ext, pattern);
            const std::string name = FileNamePart(below);
            EXPECT_LE(name.size(), 255u) << ext << " " << pattern;
            EXPECT_TRUE(name.ends_with(ext)) << name;
            EXPECT_EQ(name.substr(0, 249), std::string(249, 'x')) << ext << " " << pattern;
            const std::size_t stemSize = name.size() - std::string(ext).size();
            EXPECT_TRUE(stemSize == 249 || stemSize == 251) << "cut inside a character: " << name;
        }
    }
}

// Only a format the user chose is the track's: no text follows the options, an MP3 text is MP3.
TEST(BatchRulesTest, ATrackHasAFormatOnlyWhenOneWasChosen) {
    TOutputFormat opus;
    opus.Kind = TOutputKind::Opus;
    const struct {
        const char* format;
        TOutputKind kind;
    } cases[] = {
        {"", TOutputKind::Opus},
        {"FLAC - level 8", TOutputKind::Flac},
        {"Ogg Vorbis - quality 5", TOutputKind::Vorbis},
        {"44100 Hz - Stereo - 128 kbps", TOutputKind::Mp3},
    };
    for (const auto& c : cases) EXPECT_EQ(TrackOutputFormat(Track("", "", c.format), opus).Kind, c.kind) << c.format;
    EXPECT_EQ(TrackOutputFormat(Track("", "", "FLAC - level 8"), opus).FlacLevel, 8);
}

TEST(BatchRulesTest, TargetFolders) {
    test::TempDir dir;
    const std::string out = dir.File("out"), own = dir.File("own/deeper");
    // The track's own folder is made with its parents; the output folder is not touched.
    EXPECT_EQ(PrepareTrackTarget(Track(own), "/m/a.wav", out), own + "/a.mp3");
    EXPECT_TRUE(DirectoryExists(own));
    EXPECT_FALSE(DirectoryExists(out));
    // No own folder: the output folder, made when missing.
    EXPECT_EQ(PrepareTrackTarget(Track(), "/m/b.wav", out), out + "/b.mp3");
    EXPECT_TRUE(DirectoryExists(out));
    // An own folder that cannot be made falls back to the output folder, made as usual.
    test::WriteFile(dir.File("file"), "x");
    EXPECT_EQ(PrepareTrackTarget(Track(dir.File("file/sub")), "/m/c.wav", out), out + "/c.mp3");
    const std::string fresh = dir.File("fresh/out");
    EXPECT_EQ(PrepareTrackTarget(Track(dir.File("file/sub")), "/m/c.wav", fresh), fresh + "/c.mp3");
    EXPECT_TRUE(DirectoryExists(fresh));
    // A needed output folder without a name is an error.
    EXPECT_THROW(PrepareTrackTarget(Track(), "/m/d.wav", ""), Exception);
    // Asking without making anything.
    EXPECT_EQ(PrepareTrackTarget(Track(dir.File("later")), "/m/e.wav", out, false), dir.File("later") + "/e.mp3");
    EXPECT_EQ(PrepareTrackTarget(Track(), "/m/e.wav", dir.File("out2"), false), dir.File("out2") + "/e.mp3");
    EXPECT_FALSE(fs::exists(dir.File("later")));
    EXPECT_FALSE(fs::exists(dir.File("out2")));
}

TEST(BatchRulesTest, SameFileWhateverThePathsSpelling) {
    test::TempDir dir;
    const std::string a = dir.File("a.wav"), b = dir.File("b.wav");
    test::WriteFile(a, "x");
    test::WriteFile(b, "x");
    fs::create_hard_link(a, dir.File("hard.wav"));
    fs::create_symlink(a, dir.File("link.wav"));
    EXPECT_TRUE(SameFile(a, dir.File("hard.wav")));
    EXPECT_TRUE(SameFile(dir.File("link.wav"), a));
    EXPECT_TRUE(SameFile(dir.Path() + "/./a.wav", a));
    EXPECT_FALSE(SameFile(a, b));  // equal content is not the same file
    EXPECT_FALSE(SameFile(dir.File("gone.wav"), dir.File("gone.wav")));
    EXPECT_FALSE(SameFile(a, dir.File("gone.wav")));
}

TEST(BatchRulesTest, TrackFormatOverridesTheSettingsOnlyForTracksThatNameAnEncoder) {
    BE_CONFIG s = BeConfigZero();
    s.dwSampleRate = 48000;
    s.dwBitrate = 256;
    s.nMode = BE_MP3_MODE_JSTEREO;
    s.nPreset = BE_PRESET_HIGH_QUALITY;
    BE_CONFIG plain = s;
    ApplyTrackFormat(plain, Track("", "", "22050 Hz - Mono - 64 kbps"));
    EXPECT_EQ(std::memcmp(&plain, &s, sizeof s), 0);

    ApplyTrackFormat(s, Track("", "No MP3 Encoder to use", "22050 Hz - Mono - 64 kbps"));
    EXPECT_EQ(s.dwSampleRate, 22050u);
    EXPECT_EQ(s.dwBitrate, 64u);
    EXPECT_EQ(s.nMode, BE_MP3_MODE_MONO);
    EXPECT_EQ(s.nPreset, BE_PRESET_HIGH_QUALITY);
    ApplyTrackFormat(s, Track("", "x", "11025 Hz - Stereo - 24 kbps"));
    EXPECT_EQ(s.dwSampleRate, 44100u);
    EXPECT_EQ(s.dwBitrate, 128u);
}

TEST(BatchRulesTest, SinkChoiceAndLibraryCheck) {
    test::TempDir sys;
    EXPECT_FALSE(EncoderLibraryPresent(sys.Path()));
    EXPECT_EQ(ChooseEncoderSink(Track("", "Fraunhofer MP3 Encoder, Fast Mode"), EncoderSink::Fhg, sys.Path()),
              EncoderSink::Lame);
    EXPECT_EQ(ChooseEncoderSink(Track(), EncoderSink::Fhg, sys.Path()), EncoderSink::Fhg);
    test::WriteFile(sys.File("vlfhgencr.dll"), "");
    EXPECT_TRUE(EncoderLibraryPresent(sys.Path()));
    // The encoder the track names is the one used.
    const std::pair<const char*, EncoderSink> named[] = {
        {"Fraunhofer MP3 Encoder, Fast Mode", EncoderSink::Fhg},
        {"No MP3 Encoder to use", EncoderSink::Lame},
        {"LAME MP3 Encoder", EncoderSink::Lame},
    };
    for (const auto& [text, sink] : named)
        for (EncoderSink connected : {EncoderSink::Lame, EncoderSink::Fhg})
            EXPECT_EQ(ChooseEncoderSink(Track("", text), connected, sys.Path()), sink) << text;
    EXPECT_EQ(ChooseEncoderSink(Track(), EncoderSink::Lame, sys.Path()), EncoderSink::Lame);
    EXPECT_EQ(ChooseEncoderSink(Track(), EncoderSink::Fhg, sys.Path()), EncoderSink::Fhg);

    EXPECT_EQ(PlaylistPathFor(sys.Path()), sys.File("playlist.m3u"));
    // A folder removed during the batch: the write fails there, never in the current folder.
    EXPECT_EQ(PlaylistPathFor(sys.File("missing")), sys.File("missing/playlist.m3u"));
}

// What a track's tag gets of its values, and what the end of the batch says
// about the values it leaves out.
TEST(BatchRulesTest, TagValuesOfATrack) {
    struct Case {
        const char* fileName;
        const char* year;
        const char* genre;
        const char* title;       // what the tag's title is
        const char* tagYear;     // what the tag's year is ("" for none)
        const char* note;        // a part of the note the summary shows, "" for none
    };
    const Case cases[] = {
        {"/m/song.wav", "", "", "song", "", ""},
        {"/m/a.b.wav", "0", "rock", "a.b", "", ""},
        {"/m/take1", "1999", "Progessive Rock", "take1", "1999", ""},
        {"/m/.wav", " 2024 ", "17", ".wav", "2024", ""},
        {"/m/x.flac", "99999", "Unknown", "x", "", "the year \"99999\" is not a year from 1 to 9999"},
        {"/m/x.flac", "-5", "", "x", "", "the year \"-5\""},
        {"/m/x.flac", "19x9", "nonsense", "x", "", "the genre \"nonsense\" is not in the genre list"},
        {"/m/x.flac", "0999", "Metalcore", "x", "999", "the genre \"Metalcore\""},
        {"/m/x.flac", "2020-05-01", "(17)", "x", "2020", ""},
        {"/m/x.flac", "c. 1850", "", "x", "", "the year \"c. 1850\" is not a year from 1 to 9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileName) + " " + c.year + " " + c.genre);
        const TM3UData track("", "", "", "", false, c.year, "", "", c.genre, c.fileName, false);
        EXPECT_EQ(TrackTitle(track), c.title);
        EXPECT_EQ(TrackYear(track), c.tagYear);
        std::string notes;
        for (const std::string& n : TrackTagNotes(track)) notes += n + "\n";
        if (*c.note)
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        else
            EXPECT_EQ(notes, "");
    }
}

// A genre the list lacks is kept by ID3v2: only ID3v1 leaves it out, unless
// the track gets no ID3v2 tag. A source's date without a year is said as
// the track's own would be.
// An album's disc number counts when its tracks carry two numbers or one says
// there are several discs; an album is its album artist (a compilation's
// "Various Artists", else the artist) and its title.
TEST(BatchRulesTest, DiscsCountOnlyForAlbumsOfSeveral) {
    struct Song {
        const char *artist, *albumArtist, *album;
        std::uint16_t disc, total;
        bool compilation;
    };
    const auto album = [](std::initializer_list<Song> songs) {
        std::vector<std::unique_ptr<TM3UData>> tracks;
        for (const Song& s : songs) {
            auto t = std::make_unique<TM3UData>(s.artist, s.album, "", "", false, "", "", "", "", "/m/a.flac", false);
            t->SetAlbumArtist(s.albumArtist);
            t->SetDisc(s.disc);
            t->SetDiscTotal(s.total);
            TSourceTags tags;
            tags.Compilation = s.compilation;
            t->TakeSourceTags(tags);
            tracks.push_back(std::move(t));
        }
        std::vector<const TM3UData*> all;
        for (const auto& t : tracks) all.push_back(t.get());
        const std::set<std::string> several = SeveralDiscAlbums(all);
        std::vector<std::string> names;
        for (const TM3UData* t : all)
            names.push_back(ExpandOutputPattern("{albumartist}/[{disc}-]{title}",
                                                NameFieldsOf(*t, "/m/a.flac", several.count(DiscAlbumKeyOf(*t)) != 0)));
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(album({{"A", "", "X", 1, 0, false}, {"A", "", "X", 2, 0, false}}), (V{"A/1-a", "A/2-a"}));
    EXPECT_EQ(album({{"A", "", "X", 1, 0, false}, {"A", "", "X", 1, 0, false}}), (V{"A/a", "A/a"}));
    EXPECT_EQ(album({{"A", "", "X", 2, 2, false}}), (V{"A/2-a"}));
    EXPECT_EQ(album({{"A", "", "X", 1, 1, false}, {"A", "", "Y", 2, 0, false}}), (V{"A/a", "A/a"}));
    // Two artists of one compilation are one album; of two albums, two.
    EXPECT_EQ(album({{"A", "", "X", 1, 0, true}, {"B", "", "X", 2, 0, true}}), (V{"Various Artists/1-a", "Various Artists/2-a"}));
    EXPECT_EQ(album({{"A", "", "X", 1, 0, false}, {"B", "", "X", 2, 0, false}}), (V{"A/a", "B/a"}));
    EXPECT_EQ(album({{"A", "C", "X", 1, 0, false}, {"B", "C", "X", 2, 0, false}}), (V{"C/1-a", "C/2-a"}));
    // Without an album nothing ties the tracks together.
    EXPECT_EQ(album({{"A", "", "", 1, 0, false}, {"A", "", "", 2, 0, false}}), (V{"A/a", "A/a"}));
}

TEST(BatchRulesTest, NotesSayWhatTheTagsLeaveOut) {
    const TM3UData track("", "", "", "", false, "", "", "", "Shoegaze", "/m/a.flac", false);
    EXPECT_EQ(TrackTagNotes(track, true),
              std::vector<std::string>{"the genre \"Shoegaze\" is not in the genre list, so the ID3v1 tag has none"});
    EXPECT_EQ(TrackTagNotes(track, false),
              std::vector<std::string>{"the genre \"Shoegaze\" is not in the genre list, so the tag has none"});
    TSourceTags undated;
    undated.Date = "c. 1850";
    TM3UData dated;
    dated.TakeSourceTags(undated, TM3UData::TSourceUse::Shown);
    EXPECT_EQ(TrackTagNotes(dated),
              std::vector<std::string>{"the year \"c. 1850\" is not a year from 1 to 9999, so the tag has none"});
}

// A stamped sink writes the track's tags with its stream: what a batch's MP3 holds.
class StampTest : public ::testing::Test {
protected:
    void SetUp() override { InitRegistryPaths(); }

    std::string Stamped(const TM3UData& track, const std::string& name) {
        const std::string wav = dir.File(name + ".wav");
        test::WriteBytes(wav, test::PcmWav({16, 1, 44100}, test::MakePcm({16, 1, 44100}, 4410)));
        test::EncodeChain<TMMLameEnc> chain;
        std::string warning;
        StampTrack(chain.sink, track, true, std::nullopt, warning);
        const std::string mp3 = dir.File(name + ".mp3");
        EXPECT_TRUE(chain.Run(wav, mp3));
        EXPECT_EQ(chain.shown, std::vector<std::string>{});
        return mp3;
    }

    test::ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
    test::TempDir dir;
};

// The ID3v2 tag holds what the track gives whole; ID3v1 what it can of it.
TEST_F(StampTest, StampingKeepsWholeValuesInTheId3v2Tag) {
    TM3UData track("One; Two", "", "", "", false, "2020-05-01", "", "", "Shoegaze", "/music/01.flac", false);
    track.SetTrackText("3/12");
    const std::string mp3 = Stamped(track, "a");
    {
        TagLib::MPEG::File f(mp3.c_str(), false);
        ASSERT_TRUE(f.ID3v2Tag());
        const TagLib::ID3v2::FrameListMap& frames = f.ID3v2Tag()->frameListMap();
        const auto text = [&frames](const char* id) {
            return frames.contains(id) ? frames[id].front()->toString().to8Bit(true) : std::string();
        };
        EXPECT_EQ(text("TPE1"), "One; Two");
        EXPECT_EQ(text("TDRC"), "2020-05-01");
        EXPECT_EQ(text("TRCK"), "3/12");
        EXPECT_EQ(text("TCON"), "Shoegaze");
    }
    TMPEGAudio v1;
    v1.SetFileName(mp3);
    EXPECT_EQ(v1.Year(), "2020");
    EXPECT_EQ(v1.Track(), 3);
    EXPECT_EQ(v1.Genre(), 255);
}

// A track's own title and number reach both tags; a number ID3v1 cannot hold is in ID3v2 only.
TEST_F(StampTest, StampingWritesTheTitleAndTrackNumber) {
    for (const std::uint16_t number : {std::uint16_t{7}, std::uint16_t{300}}) {
        SCOPED_TRACE(number);
        TM3UData track("Artist", "", "", "", false, "2004", "", "", "", "/music/01.flac", false);
        track.SetTitle("The Real Title");
        track.SetTrack(number);
        const std::string mp3 = Stamped(track, "n" + std::to_string(number));
        TMPEGAudio m;
        m.SetFileName(mp3);
        EXPECT_EQ(m.Title(), "The Real Title");
        EXPECT_EQ(m.Track(), number <= 255 ? number : 0);
        TagLib::MPEG::File f(mp3.c_str(), false);
        ASSERT_TRUE(f.ID3v2Tag());
        EXPECT_EQ(f.ID3v2Tag()->title().to8Bit(true), "The Real Title");
        EXPECT_EQ(f.ID3v2Tag()->track(), number);
    }
}

}  // namespace
}  // namespace vac
