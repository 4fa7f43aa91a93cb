/*
 * Tests the registry kept as text files, at two levels. `RegistryHive` is the in-memory form, with
 * `Parse` and `Serialize` as its way in and out, and `Registry` applies reads and writes to the
 * hive file on disk. The file tests cover what surrounds that path: damaged, oversized, linked and
 * non-regular files, changes made behind the program's back, and several processes writing at
 * once. Tests in the fixture share one user hive location, which is emptied before each of them.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/TestUtil.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class RegistryTest : public ::testing::Test {
protected:
    // Removes the whole folder and not just the hive, so lock files, `.bad` copies and temp files
    // of an earlier test go too. A test that writes the hive file directly must first create the
    // folder again.
    void SetUp() override { fs::remove_all(fs::path(Registry::HiveFile(HKEY_CURRENT_USER)).parent_path()); }
    std::string UserHive() const { return Registry::HiveFile(HKEY_CURRENT_USER); }
};

TEST_F(RegistryTest, EveryKindRoundTripsThroughTheFile) {
    const std::string key = "Software\\Vantle\\Test";
    // The explicit length of 11 covers nine ordinary characters and two bytes that are not valid
    // UTF-8. One of these strings also has a line break, so both troubles are met together and
    // apart.
    const RegData values[] = {
        RegData::String("plain"),
        RegData::String("quote \" and backslash \\ and C:\\path\\"),
        RegData::String("two\r\nlines"),
        RegData::String("åäö é \xF0\x9F\x8E\xB5"),
        RegData::String(std::string("bad\nutf8 \xFF\xC3", 11)),
        RegData::String(std::string("bad utf8 \xFF\xC3", 11)),
        RegData::String(""),
        RegData::Integer(0),
        RegData::Integer(0xFFFFFFFFu),
        RegData::Binary({0, 1, 2, 0xFE, 0xFF, 0x10, 0x20, 0x30}),
        RegData::Binary({}),
    };
    for (std::size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(Registry::WriteValue(HKEY_CURRENT_USER, key, "v" + std::to_string(i), values[i]));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        auto got = Registry::ReadValue(HKEY_CURRENT_USER, key, "v" + std::to_string(i));
        // Stops at a missing value, since the next line dereferences the result.
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(*got, values[i]) << i;
    }
}

TEST_F(RegistryTest, FileIsReadableByAPerson) {
    Registry::WriteValue(HKEY_CURRENT_USER, "Software\\Vantle", "Width", RegData::Integer(640));
    Registry::WriteValue(HKEY_CURRENT_USER, "Software\\Vantle", "Folder", RegData::String("/home/me/\"mp3\""));
    Registry::WriteValue(HKEY_CURRENT_USER, "Software\\Vantle", "Rate", RegData::Binary({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // The whole file is compared, so the layout itself is fixed here: parent keys get sections of
    // their own, values keep the order of writing, 640 becomes the eight digits 00000280, and
    // quotes inside a string are escaped.
    EXPECT_EQ(ReadFile(UserHive()),
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_CURRENT_USER]\n"
              "\n[HKEY_CURRENT_USER\\Software]\n"
              "\n[HKEY_CURRENT_USER\\Software\\Vantle]\n"
              "\"Width\"=dword:00000280\n"
              "\"Folder\"=\"/home/me/\\\"mp3\\\"\"\n"
              "\"Rate\"=hex:00,00,00,00,00,00,f0,3f\n");
}

TEST_F(RegistryTest, NamesCompareWithoutLetterCase) {
    Registry::WriteValue(HKEY_CURRENT_USER, "SOFTWARE\\Vantle", "Width", RegData::Integer(1));
    Registry::WriteValue(HKEY_CURRENT_USER, "Software\\VANTLE", "WIDTH", RegData::Integer(2));
    Registry::WriteValue(HKEY_CURRENT_USER, "software\\vantle\\Sub", "x", RegData::Integer(3));
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "software\\vantle", "width")->number, 2u);
    // The second write changed the number to 2 but not the name: the spelling used first, `Width`,
    // is the one that stays.
    EXPECT_EQ(Registry::ValueNames(HKEY_CURRENT_USER, "Software\\Vantle"), std::vector<std::string>{"Width"});
    EXPECT_EQ(Registry::SubKeyNames(HKEY_CURRENT_USER, "SOFTWARE\\VANTLE"), std::vector<std::string>{"Sub"});
    EXPECT_TRUE(Registry::KeyExists(HKEY_CURRENT_USER, "SoftWare"));
    // Deleting a key takes its subkeys along but leaves its parent.
    EXPECT_TRUE(Registry::DeleteKey(HKEY_CURRENT_USER, "software\\VANTLE"));
    EXPECT_FALSE(Registry::KeyExists(HKEY_CURRENT_USER, "Software\\Vantle\\Sub"));
    EXPECT_TRUE(Registry::KeyExists(HKEY_CURRENT_USER, "Software"));
}

TEST_F(RegistryTest, ParsesWhatAPersonMightWrite) {
    // Gathers forms the writer need not produce itself: a byte order mark, CRLF line ends, a
    // comment, a hex list continued after a backslash, a dword with fewer than eight digits, and
    // spaces around the equals sign. `"Gone"=-` removes a value set just above it, and a section
    // starting with `[-` removes a whole key, so the order of lines matters.
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "; a comment\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\A]\r\n"
        "@=\"default\"\r\n"
        "\"Long\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\"Gone\"=dword:1\r\n"
        "\"Gone\"=-\r\n"
        "\"Word\" = dword:0000abcd\r\n"
        "[HKEY_CURRENT_USER\\Software\\B]\r\n"
        "\"x\"=\"y\"\r\n"
        "[-HKEY_CURRENT_USER\\Software\\B]\r\n";
    std::string error;
    auto hive = RegistryHive::Parse(text, &error);
    ASSERT_TRUE(hive) << error;
    EXPECT_EQ(hive->FindValue("HKEY_CURRENT_USER\\Software\\A", "")->text, "default");
    EXPECT_EQ(hive->FindValue("HKEY_CURRENT_USER\\Software\\A", "Long")->bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(hive->FindValue("HKEY_CURRENT_USER\\Software\\A", "Gone"), nullptr);
    EXPECT_EQ(hive->FindValue("HKEY_CURRENT_USER\\Software\\A", "word")->number, 0xabcdu);
    EXPECT_FALSE(hive->KeyExists("HKEY_CURRENT_USER\\Software\\B"));
    EXPECT_TRUE(RegistryHive::Parse(""));
}

TEST_F(RegistryTest, RefusesWhatIsNotARegistryFile) {
    // Apart from the first, each text has a good header and a single fault, so a refusal can be
    // put down to that fault. For example, 123456789 has nine digits where a dword holds eight,
    // and `hex:01,` ends in a comma with no continuation.
    const char* bad[] = {
        "hello world\n",
        "Windows Registry Editor Version 5.00\n\"x\"=\"value before any key\"\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"unterminated\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:0g\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\nx=1\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\\\A]\n",
    };
    for (const char* text : bad) EXPECT_FALSE(RegistryHive::Parse(text)) << text;

    // Key paths as deep as the registry allows, and one level deeper.
    auto deepKey = [](std::size_t depth) {
        std::string text = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER";
        // The root counts as the first level, so the loop starts at 1: a depth of 3 gives
        // `HKEY_CURRENT_USER\k\k`.
        for (std::size_t i = 1; i < depth; ++i) text += "\\k";
        return text + "]\n\"x\"=dword:1\n";
    };
    EXPECT_TRUE(RegistryHive::Parse(deepKey(RegistryHive::MaxKeyDepth)));
    EXPECT_FALSE(RegistryHive::Parse(deepKey(RegistryHive::MaxKeyDepth + 1)));
}

TEST_F(RegistryTest, WhatIsWrittenReadsBackTheSame) {
    const char* texts[] = {
        "[\\A]\n\"x\"=dword:1\n",               // a path with an unnamed first part
        "[HKEY_CURRENT_USER\\A]B]\n@=\"v\"\n",  // a bracket inside a name
        "[HKEY_CURRENT_USER\\A]\n\"q\\\"n\"=hex(7):41,00,00,00\n\"z\"=hex(1):41,00,00,00,00,00\n",
        "[HKEY_CURRENT_USER\\A]\n\"k\"=hex(e0000028):03\n\"m\"=hex(ffffffff):04\n",  // kinds past int's range
        "[HKEY_CURRENT_USER\\A\\B]\n[-HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A\\C]\n\"x\"=-\n",
    };
    for (const char* body : texts) {
        SCOPED_TRACE(body);
        auto hive = RegistryHive::Parse(std::string("Windows Registry Editor Version 5.00\n") + body);
        ASSERT_TRUE(hive);
        // The first output is the reference, not the hand-written text, because writing may choose
        // another form for the same content. Reading that output and writing it again must then
        // change nothing.
        const std::string first = hive->Serialize();
        auto again = RegistryHive::Parse(first);
        ASSERT_TRUE(again) << first;
        EXPECT_EQ(again->Serialize(), first);
    }
}

TEST_F(RegistryTest, ManyValuesComeAndGoInOrder) {
    RegistryHive hive;
    const std::string key = "HKEY_CURRENT_USER\\Many";
    for (int i = 0; i < 200; ++i) hive.SetValue(key, "v" + std::to_string(i), RegData::Integer(static_cast<std::uint32_t>(i)));
    // Removes v0, v3 and so on up to v198, which is 67 of the 200 values and leaves 133. The
    // capital V makes deletion go through the comparison that ignores case.
    for (int i = 0; i < 200; i += 3) EXPECT_TRUE(hive.DeleteValue(key, "V" + std::to_string(i)));
    EXPECT_FALSE(hive.DeleteValue(key, "v0"));
    hive.SetValue(key, "v0", RegData::Integer(1000));  // comes back at the end
    hive.SetValue(key, "v1", RegData::Integer(1001));  // keeps its place

    std::vector<std::string> expected;
    // The survivors keep their order, v1, v2, v4, v5 up to v199, and v0 follows as the 134th
    // because it was deleted and set again.
    for (int i = 1; i < 200; ++i)
        if (i % 3 != 0) expected.push_back("v" + std::to_string(i));
    expected.push_back("v0");
    EXPECT_EQ(hive.ValueNames(key), expected);
    // Lookups by name must still find the right entries after so many neighbours were removed: one
    // overwritten, one re-added, one deleted and the last of the original run.
    EXPECT_EQ(hive.FindValue(key, "V1")->number, 1001u);
    EXPECT_EQ(hive.FindValue(key, "v0")->number, 1000u);
    EXPECT_EQ(hive.FindValue(key, "v3"), nullptr);
    EXPECT_EQ(hive.FindValue(key, "v199")->number, 199u);

    auto reread = RegistryHive::Parse(hive.Serialize());
    ASSERT_TRUE(reread);
    // The order of values is part of what the file stores, so it must survive writing and parsing.
    EXPECT_EQ(reread->ValueNames(key), expected);
    EXPECT_EQ(reread->Serialize(), hive.Serialize());
}

TEST_F(RegistryTest, UnparsableHiveIsKeptAsideNotOverwritten) {
    fs::create_directories(fs::path(UserHive()).parent_path());
    WriteFile(UserHive(), "not a registry file\n");
    // A hive that cannot be parsed reads as having no value. Only a write moves it aside.
    EXPECT_FALSE(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x"));
    EXPECT_EQ(ReadFile(UserHive()), "not a registry file\n");  // reading leaves it alone

    ASSERT_TRUE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "x", RegData::Integer(7)));
    EXPECT_EQ(ReadFile(UserHive() + ".bad"), "not a registry file\n");
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->number, 7u);

    WriteFile(UserHive(), "second broken file\n");
    ASSERT_TRUE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "x", RegData::Integer(8)));
    // The first copy keeps its name and content, and the second broken file gets a numbered name,
    // so a later failure never costs the user an earlier copy.
    EXPECT_EQ(ReadFile(UserHive() + ".bad"), "not a registry file\n");
    EXPECT_EQ(ReadFile(UserHive() + ".bad.1"), "second broken file\n");
}

// Runs `fn` in a child process; false when it has not finished within the
// deadline (it is then killed), so a blocking open fails the test instead of
// hanging it.
bool FinishesInTime(const std::function<void()>& fn) {
    const pid_t child = ::fork();
    // The child must leave through `_exit` and not return, or it would carry on with the remaining
    // tests as a second test program. Failures recorded in the child are invisible to the parent,
    // so the exit status carries them over.
    if (child == 0) {
        fn();
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // `WNOHANG` makes each `waitpid` return at once, which lets the deadline apply. Once it has
    // returned the child's id, the child is reaped and must not be waited for again.
    const bool done = test::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10));
    if (!done) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    // A child that died from a signal counts as a failure too, because it has no exit status to
    // read.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RegistryTest, HiveThatIsNoRegularFileIsNeitherReadNorChanged) {
    fs::create_directories(fs::path(UserHive()).parent_path());
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"hive is a FIFO", [&] { ASSERT_EQ(::mkfifo(UserHive().c_str(), 0600), 0); }},
        {"lock is a FIFO", [&] { ASSERT_EQ(::mkfifo((UserHive() + ".lock").c_str(), 0600), 0); }},
        {"hive is a folder", [&] { fs::create_directory(UserHive()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left; `remove_all` copes with a folder as well as with a
        // FIFO.
        fs::remove_all(UserHive());
        fs::remove(UserHive() + ".lock");
        c.make();
        // In the lock case there is no hive at all, so the type recorded here is "not found", and
        // the failed write must not have created one.
        const auto before = fs::status(UserHive()).type();
        // Opening a FIFO can block until another process opens the other end, hence the child
        // process with a deadline.
        EXPECT_TRUE(FinishesInTime([] {
            EXPECT_FALSE(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x"));
            EXPECT_FALSE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "x", RegData::Integer(1)));
        }));
        EXPECT_EQ(fs::status(UserHive()).type(), before);
        EXPECT_FALSE(fs::exists(UserHive() + ".bad"));
        // The failed write says why, naming the file.
        std::string error;
        EXPECT_FALSE(Registry::Modify(HKEY_CURRENT_USER, [](RegistryHive&) { return true; }, &error));
        EXPECT_NE(error.find(UserHive()), std::string::npos) << error;
    }
    fs::remove_all(UserHive());
    fs::remove(UserHive() + ".lock");
}

// A hive kept elsewhere (in a dotfiles folder) behind a link: the link stays.
TEST_F(RegistryTest, AHiveThatIsALinkKeepsItsLink) {
    test::TempDir elsewhere;
    fs::create_directories(fs::path(UserHive()).parent_path());
    const std::string target = elsewhere.File("user.reg");
    WriteFile(target, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"old\"=dword:00000001\n");
    fs::create_symlink(target, UserHive());
    EXPECT_TRUE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "new", RegData::Integer(2)));
    // Renaming a new file onto the link's own path would have replaced the link with a plain file.
    // The write has to land at the link's target.
    EXPECT_TRUE(fs::is_symlink(UserHive()));
    EXPECT_NE(ReadFile(target).find("\"new\"=dword:00000002"), std::string::npos) << ReadFile(target);
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "old")->number, 1u);
    // One that cannot be parsed is kept aside at its own place; the link then names the new file.
    WriteFile(target, "not a hive");
    EXPECT_TRUE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "x", RegData::Integer(3)));
    EXPECT_TRUE(fs::is_symlink(UserHive()));
    // The copy lies beside the target and not beside the link.
    EXPECT_EQ(ReadFile(target + ".bad"), "not a hive");
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->number, 3u);
    for (const auto& e : fs::directory_iterator(elsewhere.Path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(RegistryTest, OversizedHiveIsKeptAsItIs) {
    fs::create_directories(fs::path(UserHive()).parent_path());
    WriteFile(UserHive(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:00000001\n");
    // Shows that the hive is good while small, so the refusals after the resize come from its
    // size.
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->number, 1u);
    // Sparse, so the test costs no disk.
    fs::resize_file(UserHive(), Registry::MaxHiveSize + 1);
    EXPECT_FALSE(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x"));
    EXPECT_FALSE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "y", RegData::Integer(2)));
    // Unlike a hive that cannot be parsed, one byte over the limit means no write and no move
    // aside: size and name stay as they were.
    EXPECT_EQ(fs::file_size(UserHive()), static_cast<std::uintmax_t>(Registry::MaxHiveSize + 1));
    EXPECT_FALSE(fs::exists(UserHive() + ".bad"));
}

TEST_F(RegistryTest, ReadsSeeEveryChangeOfTheFile) {
    fs::create_directories(fs::path(UserHive()).parent_path());
    auto hive = [](const char* value) {
        return std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"") + value + "\"\n";
    };
    WriteFile(UserHive(), hive("one"));
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->text, "one");
    // Both texts have the same length, so a cached copy judged by file size alone would still
    // answer "one".
    WriteFile(UserHive(), hive("two"));  // same size, same file, rewritten in place
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->text, "two");
    ASSERT_TRUE(Registry::WriteValue(HKEY_CURRENT_USER, "A", "x", RegData::String("six")));
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->text, "six");
    const std::string other = UserHive() + ".other";
    WriteFile(other, hive("ten"));
    // This time another file takes over the name, again with the same length, so the change must
    // be noticed without any write to the file read before.
    fs::rename(other, UserHive());
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, "A", "x")->text, "ten");
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kValues = 150;
    // Each writer ends its process itself and never returns, so neither child goes on to fork or
    // to check results.
    auto writer = [](char tag) {
        for (int i = 0; i < kValues; ++i)
            Registry::WriteValue(HKEY_CURRENT_USER, "Software\\Race", std::string(1, tag) + std::to_string(i),
                                 RegData::Integer(static_cast<std::uint32_t>(i)));
        ::_exit(0);
    };
    const pid_t a = ::fork();
    if (a == 0) writer('A');
    const pid_t b = ::fork();
    if (b == 0) writer('B');
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::waitpid(b, &status, 0), b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The tags keep the names apart, A0 to A149 and B0 to B149, so 300 values must remain. If one
    // process wrote back a hive it had read before the other's change, some would be missing.
    EXPECT_EQ(Registry::ValueNames(HKEY_CURRENT_USER, "Software\\Race").size(), 2u * kValues);
}

TEST_F(RegistryTest, WriterKilledMidWriteLeavesAWholeFile) {
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Loops until killed. The names repeat after v399, so the hive stops growing in number
            // while the writes go on.
            for (std::uint32_t i = 0;; ++i)
                Registry::WriteValue(HKEY_CURRENT_USER, "Software\\Kill", "v" + std::to_string(i % 400),
                                     RegData::String(std::string(200, static_cast<char>('a' + i % 26))));
        }
        // Let it get some writes done, a different number each round.
        const std::size_t wanted = 20u + 37u * static_cast<std::size_t>(round);
        // The thresholds are 20, 57, 94, 131 and 168. The hive is kept between rounds, so each one
        // must be higher than the last to make sure the new child has added values.
        ASSERT_TRUE(test::WaitUntil([&] { return Registry::ValueNames(HKEY_CURRENT_USER, "Software\\Kill").size() >= wanted; }));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Parses the file directly, so damage would show as a parse failure and not as a missing
        // value. No value is ever deleted, so the count cannot fall below what was already seen.
        auto hive = RegistryHive::Parse(ReadFile(UserHive()));
        ASSERT_TRUE(hive) << "round " << round;
        EXPECT_GE(hive->ValueNames("HKEY_CURRENT_USER\\Software\\Kill").size(), wanted);
    }
    // The next writer clears the dead writer's temp file.
    Registry::WriteValue(HKEY_CURRENT_USER, "Software\\Kill", "after", RegData::Integer(1));
    // Looks through the whole folder, since any of the five killed children may have left a temp
    // file.
    for (const auto& entry : fs::directory_iterator(fs::path(UserHive()).parent_path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(RegistryTest, RootsLiveInTheirOwnFiles) {
    test::TempDir machine;
    // The machine hive's path follows this variable, so it must be set before the path is asked
    // for.
    test::ScopedEnv env("VAC_MACHINE_DIR", machine.Path());
    EXPECT_EQ(Registry::HiveFile(HKEY_LOCAL_MACHINE), machine.File("machine.reg"));
    // Root 0 and root 0x80000007 share the user hive, whereas `HKEY_CLASSES_ROOT` has a file of
    // its own.
    EXPECT_EQ(Registry::HiveFile(0), UserHive());
    EXPECT_EQ(Registry::HiveFile(0x80000007u), UserHive());
    EXPECT_NE(Registry::HiveFile(HKEY_CLASSES_ROOT), UserHive());
    Registry::WriteValue(HKEY_LOCAL_MACHINE, "Software\\Vantle", "x", RegData::Integer(1));
    EXPECT_TRUE(Registry::ReadValue(HKEY_LOCAL_MACHINE, "Software\\Vantle", "x"));
    EXPECT_FALSE(Registry::ReadValue(HKEY_CURRENT_USER, "Software\\Vantle", "x"));
    EXPECT_NE(ReadFile(machine.File("machine.reg")).find("[HKEY_LOCAL_MACHINE\\Software\\Vantle]"), std::string::npos);
}

}  // namespace
}  // namespace vac
