// Each test starts with the library unloaded.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "EncodeChain.h"
#include "FreshEncoders.h"
#include "encoders/LameBinding.h"
#include "encoders/MMLame.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

using LameBindingTest = test::FreshEncoders;

// Keeps the kind of each message beside its text. The destructor restores the earlier hook, and
// the object must not move while the lambda refers to it.
struct Hook {
    std::vector<std::pair<MessageKind, std::string>> shown;
    MessageHookFn old;
    Hook() {
        old = SetMessageHook([this](MessageKind k, const std::string& t) { shown.emplace_back(k, t); });
    }
    ~Hook() { SetMessageHook(old); }
};

TEST_F(LameBindingTest, MissingLibraryIsReportedAndLoadedOnceItIsThere) {
    test::TempDir dir;
    const std::string lib = dir.File("enc/lame_enc.dll");
    // This is a global. The fixture's TearDown puts the starting value back for the next test.
    LameLibraryPath = lib;
    test::WriteBytes(dir.File("in.wav"), test::PcmWav({16, 2, 44100}, test::ToBytes(test::Sweep(2, 44100, 10000))));

    TMMWaveFile source;
    TMMTrigger trigger;
    TMMLameEnc sink;
    trigger.SetInput(&source);
    sink.SetInput(&trigger);
    bool closed = false;
    // Nothing else closes the chain when the source runs out. This handler does, and OnClose then
    // sets the flag the wait below looks for.
    trigger.OnStop = [&](TObject*) { trigger.Close(); };
    trigger.OnClose = [&](TObject*) { closed = true; };
    source.Wave().SetFileName(dir.File("in.wav"));
    sink.SetFileName(dir.File("out.mp3"));
    {
        Hook hook;
        try {
            trigger.Start();
            FAIL() << "no error";
        } catch (const ELameEncError& e) {
            EXPECT_EQ(e.Message(), "You must restart the program!");
        }
        // Read after the failed start and before the hook ends: the user sees one message, besides
        // the exception.
        ASSERT_EQ(hook.shown.size(), 1u);
        EXPECT_EQ(hook.shown[0].first, MessageKind::MissingCodec);
        EXPECT_FALSE(trigger.Opened());
    }
    // The library arrives; the next open finds it.
    ForceDirectories(dir.File("enc"));
    std::filesystem::copy_file(TVLConstants::GetWindowsFolder() + "/lame_enc.dll", lib);
    closed = false;  // the failed start closed the trigger too
    trigger.Start();
    ASSERT_TRUE(ProcessMessagesUntil([&] { return closed; }, std::chrono::seconds(60)));
    EXPECT_EQ(test::DecodeFile(dir.File("out.mp3"), false).channels, 2);
}

TEST_F(LameBindingTest, IncompleteLibraryIsNotLoaded) {
    LameLibraryPath = VAC_INCOMPLETE_LAME;
    EXPECT_FALSE(LoadLameLibrary());
    // Asked twice, because a first failed attempt must not leave a partly loaded library that the
    // second call takes for a good one.
    EXPECT_FALSE(LoadLameLibrary());
    LameLibraryPath = TVLConstants::GetWindowsFolder() + "/lame_enc.dll";
    // A usable path works right away, without a reset in between.
    EXPECT_TRUE(LoadLameLibrary());
    EXPECT_NE(LameLibrary().beWriteVBRHeader, nullptr);
}

TEST_F(LameBindingTest, DefaultPathIsTheSystemFolder) {
    InitRegistryPaths();
    // Nothing names a LAME library here, so the path falls back to the system folder.
    EXPECT_EQ(LameLibraryFile(), SystemFolder() + "/lame_enc.dll");
    EXPECT_TRUE(LoadLameLibrary());
}

}  // namespace
}  // namespace vac
