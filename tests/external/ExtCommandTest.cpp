/*
 * Checks the way an external encoder command goes from its argument template to its verdict. A
 * TExternalDefinition and a source path go through BuildTrackCommand or BuildConvertFileCommand,
 * which put quoted paths for $1 and $2; the TTrackCommand that comes out then goes to
 * WriteCommandFile, which turns it into a shell script, or to JudgeTrack, which decides on the
 * run. Track commands let the encoder write a hidden temp file, and the output's name is taken
 * only after a good run. Splitting and quoting must be exact inverses, since the paths pass
 * through both. Tests that touch the command file set XDG_CACHE_HOME first, because its path comes
 * from the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>

#include "common/Process.h"
#include "common/TestUtil.h"
#include "external/ExtCommand.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/OutputNames.h"

namespace vac {
namespace {

using Args = std::vector<std::string>;

// The whole argument list is compared, so a lost or an extra empty argument fails as well as a
// wrong text; the name is printed with the failure.
struct SplitCase {
    const char* name;
    std::string line;
    Args args;
};

// Backslashes count only in front of a quote: each pair gives one backslash, and one left over
// makes the quote plain text. So three backslashes and a quote give one backslash and a quote,
// while two give one backslash and the quote opens or closes quoting. A doubled quote inside
// quotes gives one quote and quoting goes on.
TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"blanks and tabs only", " \t ", {}},
        {"blanks and tabs separate", "\ta  b\tc ", {"a", "b", "c"}},
        {"quotes group blanks", R"("a b" c)", {"a b", "c"}},
        {"quotes inside a word", R"(x"y z"w)", {"xy zw"}},
        {"empty quotes are an argument", R"("" x "")", {"", "x", ""}},
        {"unterminated quote runs to the end", R"("a b  c)", {"a b  c"}},
        {"backslashes alone are literal", R"(a\\b\ c\)", {R"(a\\b\)", R"(c\)"}},
        {"odd backslashes escape a quote", R"(a\"b)", {R"(a"b)"}},
        {"three backslashes and a quote", R"(a\\\"b)", {R"(a\"b)"}},
        {"even backslashes then a quote opens quoting", R"(a\\"b c")", {R"(a\b c)"}},
        {"backslashes before a closing quote", R"("a\\" b)", {R"(a\)", "b"}},
        {"doubled quote inside quotes", R"("a""b c")", {R"(a"b c)"}},
        {"escaped quote inside quotes", R"("say \"hi\"")", {R"(say "hi")"}},
        {"the program name follows the same rules", R"("/opt/my enc/enc" -b 128)", {"/opt/my enc/enc", "-b", "128"}},
        {"shell syntax is plain text", "echo $(touch x) `id` ; rm | a > b",
         {"echo", "$(touch", "x)", "`id`", ";", "rm", "|", "a", ">", "b"}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.name;
}

TEST(QuoteArgument, QuotesAndEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"a b", R"("a b")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\b")"},
        {R"(a\)", R"("a\\")"},
        {R"(a\")", R"("a\\\"")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteArgument(text), quoted) << text;
}

// Whatever QuoteArgument writes, SplitCommandLine must read back as one argument with the same
// text. BuildTrackCommand relies on this for paths with quotes, blanks or backslashes at the end.
TEST(QuoteArgument, SplitGivesEveryTextBackAsOneArgument) {
    const std::string fixed[] = {R"(a "b" $(touch pwned) ;c.wav)", R"(\\server\share\)", "\"\"", "tab\there", " ",
                                 R"(\"\\"\)", "new\nline"};
    for (const std::string& text : fixed) EXPECT_EQ(SplitCommandLine(QuoteArgument(text)), Args{text}) << text;

    // Random texts over the characters that matter, several per line.
    std::mt19937 rng(7);
    // The seed is fixed and the raw generator output is used, so a failing round comes back on the
    // next run.
    const std::string alphabet = "ab \t\"\\$;'`";
    for (int round = 0; round < 2000; ++round) {
        Args args(1 + rng() % 3);
        std::string line;
        for (std::string& a : args) {
            // Lengths run from 0 to 9, so empty arguments occur too and must not vanish between
            // their neighbours.
            a.resize(rng() % 10);
            for (char& c : a) c = alphabet[rng() % alphabet.size()];
            // A separator follows the last argument as well; it must not add an empty argument at
            // the end.
            line += QuoteArgument(a) + (rng() % 2 ? " " : "\t ");
        }
        ASSERT_EQ(SplitCommandLine(line), args) << line;
    }
}

// Only the blank is replaced, by an underscore; a tab stays. The rule covers the entire text it
// gets, folders included, so a caller that must keep existing folder names has to pass the file
// name alone.
TEST(ApplySpaceRule, ReplacesBlanksOnlyWhenOn) {
    EXPECT_EQ(ApplySpaceRule("/My Music/a b", true), "/My_Music/a_b");
    EXPECT_EQ(ApplySpaceRule("/My Music/a b", false), "/My Music/a b");
    EXPECT_EQ(ApplySpaceRule("tab\tstays", true), "tab\tstays");
}

// Folders of a track command relative to a fresh temp folder; "" stays empty.
struct TrackCase {
    const char* name;
    std::string arguments;
    std::string source;
    std::string ownFolder;        // relative to the temp folder
    std::string expectArguments;  // what follows the quoted program; {out} is the quoted temp output
    std::string expectOutput;     // relative to the temp folder; "" for none
};

// Only the first $1 and the first $2 are replaced, and text that comes in with a path is not
// searched again. The output takes the source's name up to its last dot and the definition's
// extension: a.b.c.wav gives a.b.c.mp3. Without $2 there is neither an output nor a temp file.
TEST(BuildTrackCommand, PutsQuotedPathsForTheFirstPlaceholders) {
    const std::string source = "/music/a b.wav";
    const TrackCase cases[] = {
        {"paths in quotes, a final blank", "-b 128 $1 $2", source, "", R"(-b 128 "/music/a b.wav" {out} )",
         "out/a b.mp3"},
        {"no placeholders", "-x", source, "", "-x ", ""},
        {"a second $1 stays", "$1 $1 $2", source, "", R"("/music/a b.wav" $1 {out} )", "out/a b.mp3"},
        {"order as written", "-o $2 -i $1", source, "", R"(-o {out} -i "/music/a b.wav" )", "out/a b.mp3"},
        {"inside a word", "--in=$1", source, "", R"(--in="/music/a b.wav" )", ""},
        {"no dot in the name", "$2", "/music/track", "", "{out} ", "out/track.mp3"},
        {"last dot only", "$2", "/music/a.b.c.wav", "", "{out} ", "out/a.b.c.mp3"},
        {"short path", "$2", "/a.wv", "", "{out} ", "out/a.mp3"},
        {"placeholder text in a path stays text", "$1 $2", "/music/x$2$1.wav", "",
         R"("/music/x$2$1.wav" {out} )", "out/x$2$1.mp3"},
        {"quotes and shell syntax in a name", "$1", R"(/music/a "b" $(touch pwned) ;c.wav)", "",
         R"("/music/a \"b\" $(touch pwned) ;c.wav" )", ""},
        {"placeholder already in quotes", R"(-i "$1" --out="$2")", R"(/music/a "b".wav)", "",
         R"(-i "/music/a \"b\".wav" --out="{out-inner}" )", R"(out/a "b".mp3)"},
        {"placeholder inside a quoted text", R"("in: $1, out: $2")", source, "",
         R"("in: /music/a b.wav, out: {out-inner}" )", "out/a b.mp3"},
        {"own folder that exists", "$2", source, "own", "{out} ", "own/a b.mp3"},
        {"own folder is created with its parents", "$2", source, "new/deep", "{out} ", "new/deep/a b.mp3"},
        {"own folder that cannot be made", "$2", source, "afile/sub", "{out} ", "out/a b.mp3"},
    };
    for (const TrackCase& c : cases) {
        // A new folder for each case, as some cases create folders that would change the outcome
        // of later ones.
        test::TempDir dir;
        ASSERT_TRUE(ForceDirectories(dir.File("own")));
        // A plain file named "afile" makes "afile/sub" impossible to create, even when the tests
        // run as root; the command then falls back to "out". That folder is not made beforehand,
        // so most cases also cover an output folder that does not exist.
        test::WriteFile(dir.File("afile"), "x");
        const TExternalDefinition def{"/opt/my enc/enc", c.arguments, "mp3"};
        const std::string own = c.ownFolder.empty() ? "" : dir.File(c.ownFolder);
        const TTrackCommand command = BuildTrackCommand(def, c.source, own, dir.File("out"));

        const std::string output = c.expectOutput.empty() ? "" : dir.File(c.expectOutput);
        // "$2" names a hidden file beside the output with the output's extension.
        const std::string folder = output.substr(0, output.rfind('/') + 1);
        // With no output, rfind gives npos and npos + 1 wraps to 0, so folder and name are both
        // empty.
        const std::string name = output.substr(folder.size());
        if (!output.empty()) {
            const std::string temp = command.TempFile;
            EXPECT_EQ(temp.substr(0, folder.size() + 1), folder + ".") << c.name;
            EXPECT_EQ(temp.substr(folder.size() + 1, name.size() + 1), name + ".") << temp;
            EXPECT_TRUE(temp.ends_with(".mp3")) << temp;
            // The 14 extra characters are the leading dot, the dot after the name, eight
            // characters that vary, and ".mp3". For "a b.mp3" the temp name is ".a b.mp3.", the
            // eight characters and ".mp3".
            EXPECT_EQ(temp.size(), output.size() + 14) << temp;
            // Made here where the folder is there, so nobody can put a link in its place first.
            EXPECT_EQ(FileExists(temp), DirectoryExists(folder)) << temp;
        } else {
            EXPECT_EQ(command.TempFile, "") << c.name;
        }
        // The temp name differs on each run, so the expected text is completed from the command's
        // own TempFile.
        std::string expected = c.expectArguments;
        if (const auto at = expected.find("{out}"); at != std::string::npos)
            expected.replace(at, 5, QuoteArgument(command.TempFile));
        if (const auto at = expected.find("{out-inner}"); at != std::string::npos) {
            // Where the placeholder already stands inside quotes, the path is escaped in the same
            // way but brings no quotes of its own; a second pair would close the outer one. Hence
            // the first and last characters are cut off.
            const std::string quoted = QuoteArgument(command.TempFile);
            expected.replace(at, 11, quoted.substr(1, quoted.size() - 2));
        }
        EXPECT_EQ(command.CommandLine, R"("/opt/my enc/enc" )" + expected) << c.name;
        EXPECT_EQ(command.OutputFile, output) << c.name;
        if (!c.ownFolder.empty() && !output.empty()) {
            EXPECT_TRUE(DirectoryExists(output.substr(0, output.rfind('/')))) << c.name;
        }
    }
}

// The table above covers chosen templates; here quotes, blanks and backslashes stand around the
// placeholder in arbitrary order, including quotes that are never closed.
TEST(BuildTrackCommand, APathIsTextOfTheArgumentItsPlaceholderStandsIn) {
    // Random argument texts around a placeholder, random paths: splitting the
    // command gives what splitting the arguments with a plain word in the
    // placeholder's place gives, with the path for that word.
    std::mt19937 rng(11);
    // The last piece matters most: a backslash right before $1 must not escape a quote that is put
    // there with the path.
    const std::string pieces[] = {"a", " ", "\t", "\"", "\"\"", "\\", "x=", "$1", "\"$1\"", "\\$1"};
    const std::string alphabet = "ab \t\"\\$;";
    for (int round = 0; round < 3000; ++round) {
        std::string arguments;
        for (int k = 0; k < 6; ++k) arguments += pieces[rng() % std::size(pieces)];
        // At least one placeholder is needed, or the marking below would call replace with npos
        // and throw.
        if (arguments.find("$1") == std::string::npos) arguments += "$1";
        // The path has 0 to 7 characters. An empty one must still give an argument where $1 stands
        // alone. The alphabet has no digit, so a path cannot contain a placeholder.
        std::string path(rng() % 8, ' ');
        for (char& c : path) c = alphabet[rng() % alphabet.size()];

        const TExternalDefinition def{"enc", arguments, "mp3"};
        // No piece contains $2, so no output is named and nothing is created in "/out".
        const Args got = SplitCommandLine(BuildTrackCommand(def, path, "", "/out").CommandLine);
        std::string marked = arguments;
        // The byte 1 occurs neither in the pieces nor in the paths and means nothing to the
        // splitter, so it marks exactly where the first $1 stood. Later ones stay as text on both
        // sides.
        marked.replace(marked.find("$1"), 2, "\x01");
        // The final blank copies the one BuildTrackCommand appends. It shows when a quote is left
        // open: with the arguments "$1 and no closing quote, that blank belongs to the last
        // argument.
        Args want = SplitCommandLine("enc " + marked + " ");
        for (std::string& a : want)
            if (const auto at = a.find('\x01'); at != std::string::npos) a.replace(at, 1, path);
        ASSERT_EQ(got, want) << arguments << " | " << path;
    }
}

TEST(BuildTrackCommand, DisplayedFolderIsCreatedOnlyAsTheFallbackOfAnOwnFolder) {
    test::TempDir dir;
    test::WriteFile(dir.File("afile"), "x");
    const TExternalDefinition def{"enc", "$2", "ogg"};
    // With no own folder, a displayed folder that is absent stays absent; the command is still
    // built.
    BuildTrackCommand(def, "/music/a.wav", "", dir.File("shown"));
    EXPECT_FALSE(DirectoryExists(dir.File("shown")));
    // The own folder lies below a plain file and cannot be made, so the displayed one is used
    // instead and is created with its parents.
    BuildTrackCommand(def, "/music/a.wav", dir.File("afile/own"), dir.File("shown/deep"));
    EXPECT_TRUE(DirectoryExists(dir.File("shown/deep")));
}

TEST(BuildTrackCommand, OutputsOfOneNameAreNumberedAndTempFilesRemoved) {
    test::TempDir dir;
    ASSERT_TRUE(ForceDirectories(dir.File("out")));
    const TExternalDefinition def{"enc", "$1 $2", "mp3"};
    std::set<std::string> names;
    // The callback gets a name's key, not the path, and holds the set by reference, so it sees
    // names added after it was made.
    const auto taken = [&names](const std::string& key) { return names.count(key) != 0; };
    std::vector<TTrackCommand> commands;
    // Two albums' "x.wav", and a name that differs only in case: one file on a FAT stick.
    for (const char* source : {"/a/x.wav", "/b/x.wav", "/c/X.flac", "/d/take"}) {
        commands.push_back(BuildTrackCommand(def, source, "", dir.File("out"), taken));
        // Each output must be entered before the next command is built, because no output file
        // exists yet that could show the name as used.
        names.insert(OutputNameKey(commands.back().OutputFile));
    }
    EXPECT_EQ(commands[0].OutputFile, dir.File("out/x.mp3"));
    EXPECT_EQ(commands[1].OutputFile, dir.File("out/x (2).mp3"));
    // The keys of X.mp3 and X (2).mp3 equal those of the two names given out before, so the number
    // goes on to 3, while the name keeps its own capital letter.
    EXPECT_EQ(commands[2].OutputFile, dir.File("out/X (3).mp3"));
    EXPECT_EQ(commands[3].OutputFile, dir.File("out/take.mp3"));
    for (const TTrackCommand& c : commands) {
        struct stat st {};
        // lstat does not follow links, so a link in the temp file's place would fail the check for
        // a regular file.
        ASSERT_EQ(::lstat(c.TempFile.c_str(), &st), 0) << c.TempFile;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    // The second argument is the index of the first command to clean up: the file of command 1
    // stays and that of command 2 goes.
    RemoveTempFiles(commands, 2);
    EXPECT_TRUE(FileExists(commands[1].TempFile));
    EXPECT_FALSE(FileExists(commands[2].TempFile));
    // Without an index all are cleaned up, which includes files already removed by the call
    // before.
    RemoveTempFiles(commands);
    // The iterator lists hidden files too, so 0 entries means that no temp file is left and that
    // building commands created no output.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("out")), {}), 0);
}

// Both folders are empty, so there is no place for $2; the call must raise rather than name a file
// in the root or the current folder.
TEST(BuildTrackCommand, RefusesAnEmptyOutputFolder) {
    const TExternalDefinition def{"enc", "$1 $2", "mp3"};
    EXPECT_THROW(BuildTrackCommand(def, "/music/a.wav", "", ""), EInOutError);
}

TEST(BuildConvertFileCommand, BlankAfterEachPathAndSpacesReplacedInTheOutputName) {
    // In "$1-o" the option follows the placeholder directly. The blank put after the path keeps
    // them apart. Unlike a track command, this one names the output itself and not a temp file.
    TExternalDefinition def{"/usr/bin/enc", "-q $1-o $2", "ogg"};
    TTrackCommand command = BuildConvertFileCommand(def, "/my music/a b.wav", "/my out/a b");
    EXPECT_EQ(command.CommandLine, R"("/usr/bin/enc" -q "/my music/a b.wav" -o "/my out/a b.ogg" )");
    EXPECT_EQ(command.OutputFile, "/my out/a b.ogg");

    def.ReplaceSpaces = true;
    command = BuildConvertFileCommand(def, "/my music/a b.wav", "/my out/a b");
    // The source and the output folder exist as they are; only the new name changes.
    EXPECT_EQ(command.CommandLine, R"("/usr/bin/enc" -q "/my music/a b.wav" -o "/my out/a_b.ogg" )");
    EXPECT_EQ(command.OutputFile, "/my out/a_b.ogg");

    // Quotes of the arguments' own take the path; no blank goes inside them.
    def.Arguments = R"(-i "$1" -o "$2")";
    command = BuildConvertFileCommand(def, R"(/my music/a "b".wav)", "/my out/a b");
    EXPECT_EQ(command.CommandLine, R"("/usr/bin/enc" -i "/my music/a \"b\".wav" -o "/my out/a_b.ogg")");

    // Without placeholders the arguments stay as they are, with no final blank, and the output is
    // empty although a name was passed in.
    def.Arguments = "--help";
    command = BuildConvertFileCommand(def, "/a.wav", "/b");
    EXPECT_EQ(command.CommandLine, R"("/usr/bin/enc" --help)");
    EXPECT_EQ(command.OutputFile, "");
}

TEST(CommandFile, WrittenWholeUnderTheCacheFolder) {
    test::TempDir dir;
    // The variable must be set before WriteCommandFile runs, or the test would overwrite the
    // user's own command file.
    test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
    const TTrackCommand a{R"("enc" "/a b.wav" "/o/.a b.x.mp3" )", "/o/a b.mp3", "/o/.a b.x.mp3"};
    const TTrackCommand b{R"("enc" -v "it's.wav" )", "", ""};
    const std::string path = WriteCommandFile({a, b});
    EXPECT_EQ(path, dir.File("cache/vantle-audio-converter/commands.txt"));
    const std::string text = test::ReadFile(path);
    EXPECT_EQ(text.substr(0, text.find('\n')), "#!/bin/sh");
    // The first line that begins with a single quote is the first command, so this skips the
    // script's head. A command with a temp file moves it into place only if the program succeeded
    // and the file is not empty; otherwise the temp file is removed. A command without an output
    // runs bare. In 'it'\''s.wav' the quoting is closed, an escaped quote added, and quoting
    // opened again.
    EXPECT_EQ(text.substr(text.find("\n'")),
              "\n'enc' '/a b.wav' '/o/.a b.x.mp3' && [ -s '/o/.a b.x.mp3' ] && mv -fT -- '/o/.a b.x.mp3' '/o/a b.mp3'"
              " || rm -f -- '/o/.a b.x.mp3'\n"
              "'enc' '-v' 'it'\\''s.wav'\n");
    // A second write replaces the earlier content: an empty list leaves the head and no commands.
    WriteCommandFile({});
    EXPECT_EQ(test::ReadFile(path).find("\n'"), std::string::npos);
}

// Someone who may write into the output folder puts a link to a folder of
// ours, or a folder, at an output's name: run with sh, the command file
// writes nothing into that folder; the link gives way to the output.
TEST(CommandFile, AFolderOrALinkToOneAtAnOutputsNameIsNotMovedInto) {
    test::TempDir dir;
    test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
    const std::string enc = test::Script(dir, "enc", R"(printf '%s\n' "$1" > "$2")");
    const TExternalDefinition def{enc, "$1 $2", "out"};
    ASSERT_TRUE(ForceDirectories(dir.File("out/b.out")));
    ASSERT_TRUE(ForceDirectories(dir.File("ours")));
    std::filesystem::create_directory_symlink(dir.File("ours"), dir.File("out/a.out"));
    std::vector<TTrackCommand> commands;
    for (const char* name : {"a.wav", "b.wav"})
        commands.push_back(BuildTrackCommand(def, dir.File(name), "", dir.File("out")));
    const auto r = test::RunProcess({"/bin/sh", WriteCommandFile(commands)}, dir.Path());
    // Moving a file over the folder b.out fails, but the rm after it succeeds, so the script still
    // ends with 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("ours")));
    // The move replaced the link itself; following it would have put the file into "ours".
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("out/a.out")));
    EXPECT_EQ(test::ReadFile(dir.File("out/a.out")), dir.File("a.wav") + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("out/b.out")));
    EXPECT_EQ(test::HiddenFiles(dir.File("out")), std::vector<std::string>{});
}

// Run with sh, the command file does what the batch did, and a file name is
// never more than a file name.
TEST(CommandFile, ShRunsExactlyTheBatchsCommands) {
    test::TempDir dir;
    test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
    // The program fails for a source with "fail" in its path and writes nothing, which leaves the
    // empty temp file for the script to remove.
    const std::string enc = test::Script(dir, "enc", R"(case "$1" in *fail*) exit 1;; esac; printf '%s\n' "$1" > "$2")");
    const TExternalDefinition def{enc, "$1 $2", "out"};
    ASSERT_TRUE(ForceDirectories(dir.File("out")));
    std::vector<TTrackCommand> commands;
    // If a shell expanded one of the first three names, a command in it could run or the name
    // would break into pieces; a file "pwned" would show the former.
    const std::string names[] = {"a $(touch pwned).wav", "b `touch pwned`.wav", "c 'q' \"d\" ;x.wav", "fail.wav"};
    for (const std::string& name : names) commands.push_back(BuildTrackCommand(def, dir.File(name), "", dir.File("out")));
    // The older output is put there after the commands are built and must survive the failed run.
    test::WriteFile(dir.File("out/fail.out"), "older");
    const auto r = test::RunProcess({"/bin/sh", WriteCommandFile(commands)}, dir.Path());
    // The failing command is the last one; its line ends with a successful rm, so the script's
    // status says nothing about single tracks.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::ReadFile(commands[i].OutputFile), dir.File(names[i]) + "\n") << names[i];
    EXPECT_EQ(test::ReadFile(dir.File("out/fail.out")), "older");
    // Folder entries come in no fixed order, hence the set. A temp file left behind would appear
    // as an extra name.
    std::set<std::string> outputs;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("out"))) outputs.insert(e.path().filename().string());
    EXPECT_EQ(outputs, (std::set<std::string>{"a $(touch pwned).out", "b `touch pwned`.out", "c 'q' \"d\" ;x.out",
                                              "fail.out"}));
    // The search covers the whole test root, not just the folder the script ran in.
    for (const auto& e : std::filesystem::recursive_directory_iterator(test::TestRoot()))
        EXPECT_NE(e.path().filename(), "pwned") << e.path();
}

// A relative cache path would depend on the current folder, so it counts as not set, as does an
// empty one; both lead to .cache under HOME.
TEST(CommandFile, RelativeCacheHomeIsIgnored) {
    test::TempDir dir;
    test::ScopedEnv home("HOME", dir.Path());
    test::ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(CommandFilePath(), dir.File(".cache/vantle-audio-converter/commands.txt"));
    test::ScopedEnv unset("XDG_CACHE_HOME", "");
    EXPECT_EQ(CommandFilePath(), dir.File(".cache/vantle-audio-converter/commands.txt"));
}

TEST(CommandFile, FailureRaisesAndLeavesNoPartialFile) {
    test::TempDir dir;
    test::ScopedEnv cache("XDG_CACHE_HOME", dir.Path());
    // The file's place is taken by a folder that is not empty.
    ASSERT_TRUE(ForceDirectories(dir.File("vantle-audio-converter/commands.txt/keep")));
    // A file cannot be renamed over a folder, so the last step of the write has to fail.
    EXPECT_THROW(WriteCommandFile({}), EInOutError);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.File("vantle-audio-converter")))
        ++entries;
    // The one entry is the folder that was there before; a second would be a partial file left
    // behind.
    EXPECT_EQ(entries, 1);

    // The folder cannot be made: a file has its name.
    test::TempDir other;
    test::ScopedEnv cache2("XDG_CACHE_HOME", other.Path());
    test::WriteFile(other.File("vantle-audio-converter"), "x");
    EXPECT_THROW(WriteCommandFile({}), EInOutError);
}

// The way the run ended is judged before the output is looked at: an existing file does not rescue
// a failed run. Lines of error output follow the reason after a colon.
TEST(JudgeTrack, SuccessNeedsStatusZeroAndTheOutput) {
    test::TempDir dir;
    const std::string made = dir.File("made.mp3");
    test::WriteFile(made, "x");
    const std::string missing = dir.File("missing.mp3");
    using TEnd = TCommandResult::TEnd;
    auto result = [](TEnd end, int status, int signal = 0, std::vector<std::string> tail = {}) {
        TCommandResult r;
        r.End = end;
        r.ExitStatus = status;
        r.Signal = signal;
        r.Program = "enc";
        // The start error is set in every result, so the cases also show that it appears only when
        // the program was not started.
        r.StartError = "No such file or directory";
        r.ErrorTail = std::move(tail);
        return r;
    };
    struct Case {
        const char* name;
        TCommandResult result;
        std::string output;
        bool succeeded;
        std::string reason;
    };
    const Case cases[] = {
        {"status 0 and output", result(TEnd::Exited, 0), made, true, ""},
        {"status 0, no output named", result(TEnd::Exited, 0), "", true, ""},
        {"status 0, output missing", result(TEnd::Exited, 0), missing, false,
         "The program did not create \"" + missing + "\""},
        {"non-zero status", result(TEnd::Exited, 3), made, false, "The program ended with exit status 3"},
        {"non-zero status with error lines", result(TEnd::Exited, 2, 0, {"bad input", "giving up"}), made, false,
         "The program ended with exit status 2:\nbad input\ngiving up"},
        {"signal", result(TEnd::Signalled, -1, 9), made, false, "The program was ended by signal 9 (Killed)"},
        {"stopped", result(TEnd::Stopped, -1, 15), made, false, "Stopped"},
        {"not started", result(TEnd::NotStarted, -1), made, false,
         "\"enc\" could not be started: No such file or directory"},
    };
    for (const Case& c : cases) {
        const TTrackVerdict verdict = JudgeTrack(c.result, c.output);
        EXPECT_EQ(verdict.Succeeded, c.succeeded) << c.name;
        EXPECT_EQ(verdict.Reason, c.reason) << c.name;
    }
}

// An output is complete or absent: only a run that ended with 0 and wrote
// something replaces an older file; every other run leaves it as it was.
TEST(JudgeTrack, ATempOutputTakesTheNameOnlyWhenItIsThere) {
    using TEnd = TCommandResult::TEnd;
    // Every end but Exited carries signal 15, so the stopped case shows that "Stopped" wins over
    // the text for a signal.
    auto result = [](TEnd end, int status) {
        TCommandResult r;
        r.End = end;
        r.ExitStatus = status;
        r.Signal = end == TEnd::Exited ? 0 : 15;
        return r;
    };
    const struct {
        const char* name;
        TCommandResult result;
        const char* written;  // nullptr: no temp file
        bool succeeded;
        std::string reason;
    } cases[] = {
        {"status 0 and output", result(TEnd::Exited, 0), "new", true, ""},
        {"status 0, nothing written", result(TEnd::Exited, 0), nullptr, false, "The program did not create \"{out}\""},
        {"status 0, an empty file", result(TEnd::Exited, 0), "", false, "The program wrote nothing for \"{out}\""},
        {"failed half way", result(TEnd::Exited, 1), "par", false, "The program ended with exit status 1"},
        {"stopped", result(TEnd::Stopped, -1), "par", false, "Stopped"},
        {"ended by a signal", result(TEnd::Signalled, -1), "par", false, "The program was ended by signal 15 (Terminated)"},
    };
    // This form of JudgeTrack takes the command and also acts on files: it moves a good temp file
    // to the output's name. Judging the same command twice would therefore not give the same
    // answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const TTrackCommand command{"enc", dir.File("a.mp3"), dir.File(".a.k3x9zq.mp3")};
        // An older output exists in each case, so a check of the output's name alone would wrongly
        // pass a run that wrote nothing.
        test::WriteFile(command.OutputFile, "older");
        if (c.written) test::WriteFile(command.TempFile, c.written);
        const TTrackVerdict verdict = JudgeTrack(c.result, command);
        std::string reason = c.reason;
        if (const auto at = reason.find("{out}"); at != std::string::npos) reason.replace(at, 5, command.OutputFile);
        EXPECT_EQ(verdict.Succeeded, c.succeeded);
        EXPECT_EQ(verdict.Reason, reason);
        EXPECT_EQ(test::ReadFile(command.OutputFile), c.succeeded ? c.written : "older");
        // Gone in each case: moved after success, removed after failure, or absent from the start.
        EXPECT_FALSE(std::filesystem::exists(command.TempFile));
    }
}

TEST(FindProgram, PathsMustBeExecutableFilesAndBareNamesComeFromPath) {
    test::TempDir dir;
    const std::string tool = dir.File("my tool");
    test::WriteFile(tool, "#!/bin/sh\n");
    const std::string plain = dir.File("plain.txt");
    test::WriteFile(plain, "text");
    ::chmod(tool.c_str(), 0755);
    // A path that contains a slash is checked directly and comes back unchanged, blanks included.
    EXPECT_EQ(FindProgram(tool), tool);
    EXPECT_EQ(FindProgram(plain), "");        // not executable
    // A folder usually has its execute bits set, so the permission test alone would accept it.
    EXPECT_EQ(FindProgram(dir.Path()), "");   // a folder
    EXPECT_EQ(FindProgram(dir.File("missing")), "");
    EXPECT_EQ(FindProgram(""), "");
    // The first entry does not exist; the search must go on to the next one.
    test::ScopedEnv path("PATH", "/nonexistent:" + dir.Path());
    EXPECT_EQ(FindProgram("my tool"), tool);
    EXPECT_EQ(FindProgram("plain.txt"), "");
    EXPECT_EQ(FindProgram("sh"), "");  // not in this PATH
}

// The fraction is cut off, not rounded: 37.9% gives 37. A value above 100 gives no percentage, and
// neither does .5%, where no digit stands before the dot; reading it as 5 would make the progress
// jump.
TEST(PercentInLine, TakesTheLastPercentageOfALine) {
    const struct {
        const char* line;
        std::optional<int> percent;
    } cases[] = {
        {"In:45.2% 00:00:01.00 [00:00:02.00] Out:44.1k", 45},
        {"[ 80%] frame 1200", 80},
        {"100%", 100},
        {"0% then 37.9%", 37},
        {"150% volume", std::nullopt},
        {"% alone, .5% and no number", std::nullopt},
        {"no progress here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentInLine(c.line), c.percent) << c.line;
}

}  // namespace
}  // namespace vac
