#include "support/OutputPattern.h"

#include <gtest/gtest.h>

namespace vac {
namespace {

// The track has one digit so that padding shows, and name differs from title so that a mix-up of
// the two would fail.
TNameFields Song() {
    TNameFields f;
    f.artist = "Band";
    f.album = "First";
    f.title = "Intro";
    f.track = 3;
    f.year = "2020";
    f.genre = "Rock";
    f.name = "01 intro";
    f.folder = "Band/First";
    return f;
}

TEST(OutputPatternTest, FieldsFillThePattern) {
    const TNameFields song = Song();
    TNameFields bare;
    bare.name = "take";
    const struct {
        const char* pattern;
        TNameFields fields;
        const char* expected;
    } cases[] = {
        {"{name}", song, "01 intro"},
        {"{artist}/{album}/{track:02} - {title}", song, "Band/First/03 - Intro"},
        {"{year} {genre} {track} {track:03}", song, "2020 Rock 3 003"},
        {"{folder}/{name}", song, "Band/First/01 intro"},
        // Empty values read as words, never as an empty folder name; an empty {folder} adds no folder.
        // A track without a number has no number: no "0", no "00".
        {"{artist}/{album}/{track:02} - {title}", bare, "Unknown Artist/Unknown Album/ - Unknown Title"},
        {"{track}/{track:02}{name}", bare, "take"},
        {"{folder}/{name}", bare, "take"},
        {"{year}/{genre}/{name}", bare, "Unknown Year/Unknown Genre/take"},
        {"x//{name}", bare, "x/take"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputPatternProblem(c.pattern), "") << c.pattern;
        EXPECT_EQ(ExpandOutputPattern(c.pattern, c.fields), c.expected) << c.pattern;
    }
}

TEST(OutputPatternTest, ValuesBecomeNamesEveryFileSystemTakes) {
    TNameFields f = Song();
    f.artist = "AC/DC";  // a value's "/" is no folder
    f.album = "What? <Live>: \"1\" | a\\b*";
    f.title = "Name. ";
    EXPECT_EQ(ExpandOutputPattern("{artist}/{album}/{title}", f), "AC_DC/What_ _Live__ _1_ _ a_b_/Name");
    f.artist = "CON";
    f.album = "lpt1.x";
    f.title = "tab\there\x01";
    EXPECT_EQ(ExpandOutputPattern("{artist}/{album}/{title}", f), "CON_/lpt1_.x/tab_here_");
    f.artist = "..";
    f.album = " ";
    EXPECT_EQ(ExpandOutputPattern("{artist}/{album}/x", f), "_/Unknown Album/x");
    EXPECT_EQ(SafeNamePart("COM10"), "COM10");
    EXPECT_EQ(SafeNamePart("nul "), "nul_");
    // Windows opens a device for these too, whatever follows the dot.
    const struct {
        const char *part, *safe;
    } devices[] = {
        {"COM\xc2\xb9", "COM\xc2\xb9_"}, {"lpt\xc2\xb3.mp3", "lpt\xc2\xb3_.mp3"}, {"CONIN$", "CONIN$_"},
        {"conout$.txt", "conout$_.txt"},  {"COM\xc2\xb4", "COM\xc2\xb4"},          {"CONIN", "CONIN"},
        {"COM0", "COM0"},
    };
    for (const auto& d : devices) EXPECT_EQ(SafeNamePart(d.part), d.safe) << d.part;
}

TEST(OutputPatternTest, LongNamesAreCutAtACharacter) {
    TNameFields f = Song();
    f.title.clear();
    for (int i = 0; i < 150; ++i) f.title += "\xc3\xa4";  // 300 bytes
    const std::string name = ExpandOutputPattern("{artist}/{title}", f, 5);
    const std::string file = name.substr(name.find('/') + 1);
    EXPECT_LE(file.size() + 5, 255u);
    EXPECT_EQ(file.size() % 2, 0u) << "a character was split";
    // Folders are cut at 255 bytes too.
    f.artist = std::string(300, 'x');
    EXPECT_EQ(ExpandOutputPattern("{artist}/{name}", f).find('/'), 255u);
}

TEST(OutputPatternTest, AlbumFieldsAndPartsInBrackets) {
    TNameFields disc2 = Song();
    disc2.albumartist = "Various Artists";
    disc2.composer = "Bach";
    disc2.track = 1;
    disc2.disc = 2;
    disc2.disctotal = 2;
    disc2.tracktotal = 12;
    TNameFields single = Song();  // no disc number (an album of one disc), no composer
    single.albumartist = "Band";
    TNameFields bare;
    bare.name = "take";
    const char* const library = "{albumartist}/{album}/[{disc}-]{track:02} - {title}";
    const struct {
        const char* pattern;
        TNameFields fields;
        const char* expected;
    } cases[] = {
        {library, disc2, "Various Artists/First/2-01 - Intro"},
        {library, single, "Band/First/03 - Intro"},
        {"{disc:02} {disctotal} {tracktotal} {composer}", disc2, "02 2 12 Bach"},
        // Outside brackets an empty number is empty, an empty text reads as words.
        {"{disc}{disctotal}{tracktotal}{composer}", single, "Unknown Composer"},
        {"{albumartist}/{name}", bare, "Unknown Artist/take"},
        // A bracket goes whole when any field in it is empty, stays whole otherwise.
        {"[{disc}.{disctotal} ]{title}", disc2, "2.2 Intro"},
        {"[CD{disc} of {disctotal} by {composer}] {title}", disc2, "CD2 of 2 by Bach Intro"},
        {"[CD{disc} by {composer} ]{title}", single, "Intro"},
        {"[{artist} ({year}) ]{title}", bare, "Unknown Title"},
        {"[({track:02}) ]{name}", bare, "take"},
        // A folder that is only a bracket goes with it.
        {"{album}/[CD{disc}]/{track:02}", disc2, "First/CD2/01"},
        {"{album}/[CD{disc}]/{track:02}", single, "First/03"},
        {"[{folder}-]{name}", Song(), "Band/First-01 intro"},
        // Brackets around no field are text, as they were before brackets meant anything.
        {"{album} [FLAC]/{title}", disc2, "First [FLAC]/Intro"},
        {"[] {title} [live]", single, "[] Intro [live]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputPatternProblem(c.pattern), "") << c.pattern;
        EXPECT_EQ(ExpandOutputPattern(c.pattern, c.fields), c.expected) << c.pattern;
    }
    EXPECT_TRUE(PatternUsesDisc(library));
    EXPECT_FALSE(PatternUsesDisc("{disctotal}/{name}"));
}

TEST(OutputPatternTest, BadPatternsAreSaid) {
    const struct {
        const char* pattern;
        const char* says;
    } cases[] = {
        {"{artist", "without its \"}\""},
        {"artist}", "without its \"{\""},
        {"{band}/{name}", "{band} is no field"},
        {"{title:02}", "only the track and disc numbers take a width"},
        {"{track:2}", "only the track and disc numbers take a width"},
        {"", "gives no name"},
        {"{folder}", "gives no name"},
        {"{folder}/", "gives no name"},
        {"{artist}/", "ends in \"/\""},
        // No part of the pattern's own may leave the output folder or name nothing.
        {"../../{title}", "\"..\" in the pattern would climb out of the output folder"},
        {"{artist}/ .. /{title}", "would climb out"},
        {"./{title}", "\".\" in the pattern names no folder"},
        {"{artist}/./{title}", "names no folder"},
        {"{artist}/.../{title}", "names no folder"},
        {"{artist}/{title}/..", "would climb out"},
        // Brackets: each one closed, none inside another, a field in each, one name.
        {"[{disc}-{title}", "a \"[\" without its \"]\""},
        {"{disc}]-{title}", "a \"]\" without its \"[\""},
        {"[[{disc}]-]{title}", "brackets do not nest"},
        {"[{disc}[-]]{title}", "brackets do not nest"},
        {"[{album}/]{title}", "a \"/\" inside [ ]"},
        {"{artist}/[{title}]", "the file's name is only a part in [ ]"},
        {"[{artist}]", "gives no name"},
        {"{tit[le}", "without its \"}\""},
        {"[{disc:2}]{title}", "take a width"},
    };
    for (const auto& c : cases) EXPECT_NE(OutputPatternProblem(c.pattern).find(c.says), std::string::npos) << c.pattern;
    // Dots beside a field or a name are a name's own.
    for (const char* good : {"{artist}..{title}", "..x/{title}", "{artist}/.hidden/{title}", "x.{title}"})
        EXPECT_EQ(OutputPatternProblem(good), "") << good;
    EXPECT_TRUE(PatternUsesTags("{folder}/{track} {name}"));
    EXPECT_FALSE(PatternUsesTags("{folder}/{name}"));
    EXPECT_EQ(ParseExistingOutput("newer"), TExistingOutput::Newer);
    EXPECT_EQ(ParseExistingOutput("Skip"), std::nullopt);
    EXPECT_STREQ(ExistingOutputKey(TExistingOutput::Rename), "rename");
}

}  // namespace
}  // namespace vac
