// The installer's part: the machine hive of the build tree and of an
// installed tree names encoder libraries that are there and load.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Process.h"
#include "common/TestUtil.h"
#include "FreshEncoders.h"
#include "encoders/FhgBinding.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

namespace fs = std::filesystem;
// Checks the registry hive files that tell the program where its encoder libraries are: the one in
// the build tree, the ones a CMake install produces, and one rewritten in place by the hive tool.
// Each test parses a machine.reg file into a RegistryHive, looks values up under kKey, and
// compares the paths found there with files on disk or with the expected text. InitRegistryPaths
// runs only after VAC_MACHINE_DIR is set, and before the FhG library is looked up.
const char* const kKey = "HKEY_LOCAL_MACHINE\\Software\\Vantle";

// A parse failure is recorded but doesn't stop the test: the caller gets an empty hive, so later
// lookups report missing names instead of dereferencing an empty optional.
RegistryHive ParseHive(const std::string& file) {
    std::string error;
    auto hive = RegistryHive::Parse(test::ReadFile(file), &error);
    EXPECT_TRUE(hive) << file << ": " << error;
    return hive ? *hive : RegistryHive();
}

// A missing value or one that isn't a string comes back as text such as "(FhgEncoder missing)".
// That is no absolute path, so the caller's checks fail with a readable message.
std::string Named(const RegistryHive& hive, const char* name) {
    const RegData* d = hive.FindValue(kKey, name);
    if (!d || d->type != RegDataType::String) return "(" + std::string(name) + " missing)";
    return d->text;
}

// Both libraries named by absolute paths to the files in `systemDir`, which load.
void ExpectNamesLibrariesIn(const RegistryHive& hive, const std::string& systemDir) {
    for (auto [name, file] : {std::pair{"FhgEncoder", "vlfhgenc.dll"}, std::pair{"LameEnc", "lame_enc.dll"}}) {
        const std::string path = Named(hive, name);
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        // Fatal because fs::equivalent throws for a file that doesn't exist. It leaves only this
        // helper; the calling test goes on.
        ASSERT_TRUE(FileExists(path)) << path;
        EXPECT_TRUE(fs::equivalent(path, fs::path(systemDir) / file)) << path;
        DynamicLibrary lib;
        EXPECT_TRUE(lib.Load(path)) << lib.Error();
    }
}

using MachineHiveTest = test::FreshEncoders;

TEST_F(MachineHiveTest, BuildTreeHiveNamesTheBuiltLibraries) {
    const RegistryHive hive = ParseHive(std::string(VAC_BUILD_MACHINE_DIR) + "/machine.reg");
    ExpectNamesLibrariesIn(hive, VAC_BUILD_SYSTEM_DIR);
    // The program finds the FhG library through it, as it does when run from the build tree.
    test::ScopedEnv machine("VAC_MACHINE_DIR", VAC_BUILD_MACHINE_DIR);
    InitRegistryPaths();
    EXPECT_TRUE(fs::equivalent(FhgLibraryFile(), std::string(VAC_BUILD_SYSTEM_DIR) + "/vlfhgenc.dll"));
    EXPECT_NE(LoadFhgLibrary(), nullptr);
}

TEST_F(MachineHiveTest, InstallNamesTheInstalledLibraries) {
    test::TempDir dir;
    const std::string prefix = dir.File("prefix");
    const auto r = test::RunProcess({VAC_CMAKE, "--install", VAC_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string system = prefix + "/lib/vantle-audio-converter";
    ExpectNamesLibrariesIn(ParseHive(prefix + "/etc/vantle-audio-converter/machine.reg"), system);

    // A staged install names where the files will live, not the stage.
    const std::string stage = dir.File("stage");
    const auto staged = test::RunProcess(
        {VAC_CMAKE, "-E", "env", "DESTDIR=" + stage, VAC_CMAKE, "--install", VAC_BUILD_DIR, "--prefix", "/opt/vac"});
    ASSERT_EQ(staged.exitCode, 0) << staged.out << staged.err;
    const RegistryHive hive = ParseHive(stage + "/opt/vac/etc/vantle-audio-converter/machine.reg");
    // Compared as plain text, since the files lie under the stage and /opt/vac itself need not
    // exist here.
    EXPECT_EQ(Named(hive, "FhgEncoder"), "/opt/vac/lib/vantle-audio-converter/vlfhgenc.dll");
    EXPECT_EQ(Named(hive, "LameEnc"), "/opt/vac/lib/vantle-audio-converter/lame_enc.dll");
    EXPECT_TRUE(FileExists(stage + "/opt/vac/lib/vantle-audio-converter/vlfhgenc.dll"));
}

TEST_F(MachineHiveTest, RewritingKeepsTheOtherMachineSettings) {
    test::TempDir dir;
    test::WriteFile(dir.File("machine.reg"),
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantle]\r\n"
                    "\"FhgEncoder\"=\"/old/place/vlfhgenc.dll\"\r\n"
                    "\"REGISTRY_PATH_MP3_ENCODER\"=\"Software\\\\Vantle\\\\Elsewhere\"\r\n");
    const auto r = test::RunProcess({VAC_MACHINE_HIVE_TOOL, dir.Path(), VAC_BUILD_SYSTEM_DIR});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file spells the key SOFTWARE while kKey says Software, so the lookups below also need
    // key names matched without regard to case.
    const RegistryHive hive = ParseHive(dir.File("machine.reg"));
    ExpectNamesLibrariesIn(hive, VAC_BUILD_SYSTEM_DIR);
    const RegData* kept = hive.FindValue(kKey, "REGISTRY_PATH_MP3_ENCODER");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->text, "Software\\Vantle\\Elsewhere");

    // Without the library directory argument the tool must refuse with exit code 2.
    EXPECT_EQ(test::RunProcess({VAC_MACHINE_HIVE_TOOL, dir.Path()}).exitCode, 2);
}

}  // namespace
}  // namespace vac
