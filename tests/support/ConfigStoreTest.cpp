/*
 * Checks registry-style settings kept in hive files: what is written under a root, key path and
 * value name must read back, and a missing value or one of another kind must give the caller's
 * default. The fixture deletes the hive folders before a test, so each test writes what it later
 * reads. The key path tests store redirecting values first and then call InitRegistryPaths,
 * because that call fills the path globals from the store. The batch tests count renames of the
 * hive file to see when gathered writes reach the disk.
 */
#include "support/ConfigStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestUtil.h"
#include "platform/FileSystem.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole parent folder goes, so anything left beside the hive file, or a folder
        // standing in its place, is gone too. A path that does not exist is no error for
        // remove_all.
        fs::remove_all(fs::path(Registry::HiveFile(HKEY_CURRENT_USER)).parent_path());
        fs::remove_all(fs::path(Registry::HiveFile(HKEY_LOCAL_MACHINE)).parent_path());
    }
    const std::string key = "Software\\Vantle\\Test";
};

TEST_F(ConfigStoreTest, EveryVariantKindRoundTrips) {
    struct Case {
        Variant written;
        Variant def;
        // Kept apart from the written value because some kinds come back changed: 0.25f is
        // expected as the double 0.25, and Null as 0.
        Variant expected;
    };
    // Each default differs from the expected result, so a read that merely hands back its default
    // fails. Null shows it best: it reads as 0 and not as the default 7, so a written Null counts
    // as present.
    const Case cases[] = {
        {Variant(640), Variant(0), Variant(640)},
        {Variant(-5), Variant(0), Variant(-5)},
        {Variant(std::int16_t{-2}), Variant(std::int16_t{0}), Variant(-2)},
        {Variant(std::uint8_t{200}), Variant(std::uint8_t{0}), Variant(200)},
        {Variant::Null(), Variant(7), Variant(0)},
        {Variant(1.5), Variant(0.0), Variant(1.5)},
        {Variant(0.25f), Variant(0.0f), Variant(0.25)},
        {Variant::Currency(123456), Variant::Currency(0), Variant::Currency(123456)},
        {Variant::Date(44000.5), Variant::Date(0), Variant::Date(44000.5)},
        {Variant("C:\\music\\åäö"), Variant(""), Variant("C:\\music\\åäö")},
        {Variant(true), Variant(false), Variant(true)},
        {Variant(false), Variant(true), Variant(false)},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A name per case, v0 to v11, keeps one case from overwriting another and identifies the
        // failing one.
        const std::string name = "v" + std::to_string(i++);
        EXPECT_TRUE(WriteRegValue(HKEY_CURRENT_USER, key, name, c.written));
        EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, name, c.def), c.expected) << name;
    }
}

TEST_F(ConfigStoreTest, AStoredKindOtherThanTheDefaultsGivesTheDefault) {
    WriteRegValue(HKEY_CURRENT_USER, key, "Text", "123");
    WriteRegValue(HKEY_CURRENT_USER, key, "Number", 123);
    WriteRegValue(HKEY_CURRENT_USER, key, "Real", 1.0);
    // The kind of the default decides what is accepted, and nothing is converted: the text "123"
    // is not parsed for an integer default, nor is the real 1.0 cut to 1 for the default 9 below.
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Text", 5), Variant(5));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Text", false), Variant(false));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Number", "x"), Variant("x"));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Number", 2.5), Variant(2.5));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Real", 9), Variant(9));
    // An empty default is never read.
    EXPECT_TRUE(ReadRegValue(HKEY_CURRENT_USER, key, "Number", Variant()).IsEmpty());
    // Booleans are integers: any non-zero reads as true.
    WriteRegValue(HKEY_CURRENT_USER, key, "Flag", 255);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Flag", false), Variant(true));
    // The number itself is kept as written; only the boolean default above turned 255 into true.
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Flag", 0), Variant(255));
}

TEST_F(ConfigStoreTest, MissingKeysAndValuesGiveTheDefault) {
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, "No\\Such\\Key", "Width", 300), Variant(300));
    // Creates the key, so the next read misses on the value name alone and not on the key as
    // above.
    WriteRegValue(HKEY_CURRENT_USER, key, "Other", 1);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Width", 300), Variant(300));
    EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, "No\\Such\\Key", "Width"));
    EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key, "Width"));
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key, "Other"));
    // Lookups ignore letter case in both the key path and the value name.
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, "SOFTWARE\\vantle\\TEST", "OTHER"));
    // Writing an empty value still creates the key.
    WriteRegValue(HKEY_CURRENT_USER, "Software\\Made", "x", Variant());
    EXPECT_TRUE(Registry::KeyExists(HKEY_CURRENT_USER, "Software\\Made"));
    EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, "Software\\Made", "x"));
}

TEST_F(ConfigStoreTest, NamesAndPathsAreNormalised) {
    struct Case {
        std::string key, name, wantKey, wantName;
    };
    const Case cases[] = {
        {"\\Software\\Vantle\\", "\\\\Width", "Software\\Vantle", "Width"},
        {"Software\\Vantle", "Width", "Software\\Vantle", "Width"},
        {"\\\\A\\\\", "\\\\\\N", "\\A\\", "\\N"},
        {"", "\\x", "", "x"},
        {"\\", "", "", ""},
    };
    for (const Case& c : cases) {
        // NormalizeRegPath edits both strings in place, so it gets copies and the failure messages
        // can still show the input.
        std::string k = c.key, n = c.name;
        NormalizeRegPath(k, n);
        EXPECT_EQ(k, c.wantKey) << c.key;
        EXPECT_EQ(n, c.wantName) << c.name;
    }
    WriteRegValue(HKEY_CURRENT_USER, "\\Software\\Vantle\\", "\\\\Width", 5);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, "Software\\Vantle", "Width", 0), Variant(5));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, "software\\VANTLE", "WIDTH", 0), Variant(5));
}

TEST_F(ConfigStoreTest, RootZeroAndUnknownRootsMeanTheCurrentUser) {
    WriteRegValue(HKEY_CURRENT_USER, key, "Width", 11);
    EXPECT_EQ(ReadRegValue(0, key, "Width", 0), Variant(11));
    // A write with a root that is not known lands in the user's hive, the same place root 0 reads
    // from. The machine hive stays empty, hence the default 0 in the last check.
    WriteRegValue(0x12345678u, key, "Height", 12);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Height", 0), Variant(12));
    EXPECT_EQ(ReadRegValue(HKEY_LOCAL_MACHINE, key, "Width", 0), Variant(0));
}

TEST_F(ConfigStoreTest, KeyPathsOnAnEmptyStore) {
    InitRegistryPaths();
    EXPECT_EQ(MakerKey, "Software\\Vantle");
    EXPECT_EQ(FreeStuffKey, "Software\\Vantle\\FreeStuff");
    EXPECT_EQ(ProgramKey, "Software\\Vantle\\Vantle Audio Converter");
    EXPECT_EQ(ExternalEncoderKey, "Software\\Vantle\\Vantle Audio Converter\\External Encoder");
    EXPECT_EQ(ProgramName, "Vantle Audio Converter");
    // This path is spelled SOFTWARE, unlike the others; lookups ignore case, so it still lies
    // under the same key.
    EXPECT_EQ(SettingsKey, "SOFTWARE\\Vantle\\Vantle MP3 Encoder");
    EXPECT_EQ(LameLibraryPath, TVLConstants::GetWindowsFolder() + "/lame_enc.dll");
}

TEST_F(ConfigStoreTest, KeyPathsFollowTheirIndirections) {
    // The chain starts in the unnamed top key of the user root. Each value names the key where the
    // next is looked up: maker key, then free stuff key, then the library path.
    WriteRegValue(HKEY_CURRENT_USER, "", "HKEY_VANTLE_PATH", "Software\\Maker");
    WriteRegValue(HKEY_CURRENT_USER, "Software\\Maker", "PROGRAM_FILS_PATH", "Software\\Free");
    WriteRegValue(HKEY_CURRENT_USER, "Software\\Free", "FhgEncoder", "/opt/enc/lame_enc.dll");
    // The program's half of the chain is read from the machine root, though the maker key that
    // leads to it came from the user root.
    WriteRegValue(HKEY_LOCAL_MACHINE, "Software\\Maker", "REGISTRY_PATH_MP3_ENCODER", "Software\\Prog");
    WriteRegValue(HKEY_LOCAL_MACHINE, "Software\\Prog", "VL_MP3_ENCODER_NAME", "My Converter");
    InitRegistryPaths();
    EXPECT_EQ(MakerKey, "Software\\Maker");
    EXPECT_EQ(FreeStuffKey, "Software\\Free");
    EXPECT_EQ(LameLibraryPath, "/opt/enc/lame_enc.dll");
    EXPECT_EQ(ProgramKey, "Software\\Prog");
    EXPECT_EQ(ExternalEncoderKey, "Software\\Prog\\External Encoder");  // built from the value just read
    EXPECT_EQ(ProgramName, "My Converter");

    // An empty maker key makes the derived paths start with a separator, which
    // the routines strip before use.
    WriteRegValue(HKEY_CURRENT_USER, "", "HKEY_VANTLE_PATH", "");
    // The globals keep their earlier values until this second call. The stored empty string counts
    // as a value, so the built-in Software\Vantle does not step in.
    InitRegistryPaths();
    EXPECT_EQ(MakerKey, "");
    EXPECT_EQ(FreeStuffKey, "\\FreeStuff");
    WriteRegValue(HKEY_CURRENT_USER, FreeStuffKey, "FhgEncoder", "/x.dll");
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, "FreeStuff", "FhgEncoder", ""), Variant("/x.dll"));
}

TEST_F(ConfigStoreTest, WindowsFolderIsTheSystemFolder) {
    EXPECT_EQ(TVLConstants::GetWindowsFolder(), SystemFolder());
}

// Many values saved together are one replace of the file, and reads during
// the save see what it gathered.
TEST_F(ConfigStoreTest, ABatchIsOneWriteOfTheFile) {
    const std::string hive = Registry::HiveFile(HKEY_CURRENT_USER);
    // Written before the watch starts, so its own rename is not counted; it also brings back the
    // folder that SetUp removed.
    WriteRegValue(HKEY_CURRENT_USER, key, "Before", 1);
    test::RenameWatch renames(fs::path(hive).parent_path().string(), fs::path(hive).filename().string());
    {
        TRegWriteBatch batch;
        for (int i = 0; i < 16; ++i) WriteRegValue(HKEY_CURRENT_USER, key, "v" + std::to_string(i), i);
        {
            TRegWriteBatch inner;  // joins the outer one
            WriteRegValue(HKEY_CURRENT_USER, key + "\\Sub", "s", "text");
            // The inner commit reports success although nothing is on disk yet; the rename count
            // below is still 0.
            EXPECT_TRUE(inner.Commit());
        }
        EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "v7", 0), Variant(7));
        EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key + "\\Sub", "s"));
        EXPECT_EQ(renames.Count(), 0);
        // Load shows the file's content without the pending values, while ReadRegValue above
        // already sees v7.
        EXPECT_EQ(Registry::Load(HKEY_CURRENT_USER).FindValue(Registry::FullPath(HKEY_CURRENT_USER, key), "v7"), nullptr);
        EXPECT_TRUE(batch.Commit());
    }
    // Sixteen values and the one in the subkey made a single rename.
    EXPECT_EQ(renames.Count(), 1);
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "v15", 0), Variant(15));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key + "\\Sub", "s", ""), Variant("text"));
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, key, "Before", 0), Variant(1));

    // Values stored already as they are cost no write at all.
    {
        // No Commit is called here, so the count after the block also covers what the batch does
        // when it goes out of scope.
        TRegWriteBatch batch;
        WriteRegValue(HKEY_CURRENT_USER, key, "v3", 3);
        WriteRegValue(HKEY_CURRENT_USER, key, "Before", 1);
    }
    EXPECT_EQ(renames.Count(), 1);
}

TEST_F(ConfigStoreTest, AFailedBatchSaysWhy) {
    const std::string hive = Registry::HiveFile(HKEY_CURRENT_USER);
    // A file cannot be renamed over a folder, which makes the commit fail without touching
    // permissions.
    fs::create_directories(hive);  // a folder where the file should be
    TRegWriteBatch batch;
    WriteRegValue(HKEY_CURRENT_USER, key, "x", 1);
    std::string error;
    EXPECT_FALSE(batch.Commit(&error));
    // The message must contain the hive path, so a user can tell which file could not be written.
    EXPECT_NE(error.find(hive), std::string::npos) << error;
    fs::remove_all(hive);
}

}  // namespace
}  // namespace vac
