// vantle-encode run as a real process.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Mp3Tools.h"
#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac {
namespace {

const std::string kProgram = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";

class VantleEncodeTest : public ::testing::Test {
protected:
    std::string Wav(const std::string& name, unsigned channels, std::uint32_t rate, std::size_t frames) {
        const std::string path = dir.File(name);
        test::WriteBytes(path, test::PcmWav({16, channels, rate}, test::ToBytes(test::Sweep(static_cast<int>(channels), static_cast<int>(rate), frames))));
        return path;
    }
    test::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        return test::RunProcess(args, dir.Path());
    }
    test::TempDir dir;
};

TEST_F(VantleEncodeTest, ConvertsEveryGoodFileAndNamesTheBadOnes) {
    Wav("one.wav", 2, 44100, 30000);
    Wav("two.b.wav", 1, 48000, 20000);
    test::WriteFile(dir.File("notes.wav"), "not audio at all");
    const auto r = Run({"-o", "out/deep", "one.wav", "notes.wav", "missing.wav", "two.b.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("notes.wav: not a WAV file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.wav: no such file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "out/deep/one.mp3\nout/deep/two.b.mp3\n");
    EXPECT_EQ(test::DecodeFile(dir.File("out/deep/one.mp3"), false).channels, 2);
    const auto two = test::DecodeFile(dir.File("out/deep/two.b.mp3"), false);
    EXPECT_EQ(two.channels, 1);
    EXPECT_EQ(two.rate, 48000);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/deep/notes.mp3")));
}

TEST_F(VantleEncodeTest, ExitStatusTellsTheOutcome) {
    Wav("a.wav", 2, 44100, 5000);
    EXPECT_EQ(Run({"a.wav"}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("a.mp3")));
    // An input the encoder refuses fails that file, with the reason.
    Wav("low.wav", 2, 22050, 5000);
    const auto refused = Run({"low.wav"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("low.wav: Unsupported Input Format"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("low.mp3")));
    // Usage errors.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-b", "100", "a.wav"}, {"--bogus", "a.wav"}}) {
        const auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--help"), std::string::npos);
    }
}

TEST_F(VantleEncodeTest, HelpExplainsEveryOption) {
    const auto r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"-o DIR", "-b KBPS", "--mode", "--quality", "--vbr", "--crc", "--private", "--copyright",
                               "--original", "--wav", "--encoder", "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(VantleEncodeTest, OptionsReachTheFile) {
    Wav("a.wav", 2, 44100, 20000);
    const auto r = Run({"--mode", "mono", "--crc", "--copyright", "--original", "--private", "-b", "96", "--wav", "a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto chunks = test::TopChunks(test::ReadBytes(dir.File("a.mp3")));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(test::Le16(chunks[0].body, 0), 0x55);
    EXPECT_EQ(test::Le16(chunks[0].body, 2), 1);  // the MP3 inside is mono
    const auto frames = test::WalkFrames(chunks[1].body);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].mode, 3);
    EXPECT_EQ(frames[0].bitrateKbps, 96);
    EXPECT_TRUE(frames[0].crc && frames[0].copyright && frames[0].original && frames[0].privateBit);
}

}  // namespace
}  // namespace vac
