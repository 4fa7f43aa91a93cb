// An installation into a fresh prefix runs from there: the program finds its
// encoder libraries, help pages and machine settings without the build tree.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "AppTestUtil.h"
#include "app/SingleInstance.h"
#include "common/Process.h"

extern char** environ;

namespace vac {
namespace {

namespace fs = std::filesystem;

TEST(InstallTest, AnInstalledProgramFindsItsParts) {
    test::TempDir prefix;
    test::TempDir home;
    const std::string root = prefix.Path() + "/usr";
    const auto install = test::RunProcess({CMAKE_COMMAND, "--install", VAC_BUILD_DIR, "--prefix", root});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    for (const char* file : {"bin/vantle-audio-converter", "bin/vantle-encode", "lib/vantle-audio-converter/lame_enc.dll",
                             "lib/vantle-audio-converter/vlfhgencr.dll", "share/vantle-audio-converter/help/welcome.htm",
                             "share/applications/vantle-audio-converter.desktop",
                             "share/icons/hicolor/scalable/apps/vantle-audio-converter.svg",
                             "etc/vantle-audio-converter/machine.reg"})
        EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
    EXPECT_NE(test::ReadFile(root + "/etc/vantle-audio-converter/machine.reg").find(root + "/lib/vantle-audio-converter"),
              std::string::npos);

    // Nothing of the build tree or the tests' own settings is named.
    test::ScopedEnv machine{"VAC_MACHINE_DIR", ""};
    test::ScopedEnv system{"VAC_SYSTEM_DIR", ""};
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.Path() + "/config"};
    const std::string wav = home.File("a.wav");
    test::WriteBytes(wav, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 8000)));
    const auto encode = test::RunProcess({root + "/bin/vantle-encode", "-o", home.File("out"), wav});
    EXPECT_EQ(encode.exitCode, 0) << encode.err;
    EXPECT_TRUE(FileExists(home.File("out/a.mp3")));
    const auto fhg = test::RunProcess({root + "/bin/vantle-encode", "--encoder", "fhg", "-o", home.File("fhg"), wav});
    EXPECT_EQ(fhg.exitCode, 0) << fhg.err;

    // The window program starts, and closes on SIGTERM keeping its settings.
    WriteRegValue(HKEY_CURRENT_USER, SettingsKey, "Installed", Variant(true));
    const std::string program = root + "/bin/vantle-audio-converter";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // A signal before the window exists ends the program at once; a later
    // start's hand-over is answered only once the window's loop runs.
    const std::string socket = TSingleInstance::SocketPath();
    const bool ready = test::WaitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(30)) &&
                       test::RunProcess({program}).exitCode == 0;
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, SettingsKey, "DstDirectory"));
}

TEST(InstallTest, WithoutADisplayTheProgramSaysSo) {
    test::ScopedEnv platform{"QT_QPA_PLATFORM", ""};
    test::ScopedEnv display{"DISPLAY", ""};
    test::ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
    const auto r = test::RunProcess({std::string(VAC_TEST_BIN_DIR) + "/vantle-audio-converter"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vac
