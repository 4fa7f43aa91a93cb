// A run that fails at any point leaves an older file of the target's name
// byte for byte as it was, and no temporary file.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Mp3Tools.h"
#include "common/TestUtil.h"
#include "encoders/EncodeChain.h"
#include "encoders/MMLame.h"

namespace vac {
namespace {

namespace fs = std::filesystem;

// The real LAME sink, made to fail at one point of the stream.
class FailingLame : public TMMLameEnc {
public:
    int failAtChunk = -1;  // the encode call that fails
    bool failAtHeader = false;

protected:
    std::uint32_t EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) override {
        if (calls_++ == failAtChunk) throw Exception("Unable to encode data");
        return TMMLameEnc::EncodeSamples(samples, count, out);
    }
    void OutputClosed() override {
        TMMLameEnc::OutputClosed();
        if (failAtHeader) throw Exception("Unable to write the VBR header");
    }

private:
    int calls_ = 0;
};

TEST(SafeOutputTest, AFailureAnywhereLeavesTheOlderFileAsItWas) {
    struct Case {
        const char* point;
        unsigned bits;  // of the source
        std::uint32_t bitrate;
        int failAtChunk;
        bool failAtHeader;
    };
    const Case cases[] = {
        {"before the encoder opens", 8, 128, -1, false},  // 8-bit samples: refused before the file is made
        {"when it opens", 16, 8, -1, false},              // 8 kbit/s at 44.1 kHz: the library refuses
        {"in the middle of the stream", 16, 128, 5, false},
        {"at the VBR header", 16, 128, -1, true},
    };
    test::TempDir dir;
    const std::string target = dir.File("song.mp3");
    const std::string older = "an older song, byte for byte";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const std::string wav = dir.File("song.wav");
        test::WriteBytes(wav, test::PcmWav({c.bits, 2, 44100}, test::MakePcm({c.bits, 2, 44100}, 44100)));
        test::WriteFile(target, older);
        test::EncodeChain<FailingLame> chain;
        BE_CONFIG settings = chain.sink.Config();
        settings.dwBitrate = c.bitrate;
        chain.sink.ApplySettings(settings);
        chain.sink.failAtChunk = c.failAtChunk;
        chain.sink.failAtHeader = c.failAtHeader;
        try {
            chain.Run(wav, target);
        } catch (const Exception&) {
            // the failures before the stream runs are raised by the start
        }
        EXPECT_EQ(test::ReadFile(target), older);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"song.mp3", "song.wav"}));
    }
}

TEST(SafeOutputTest, AFinishedFileReplacesTheOlderOneOnlyWhenCommitted) {
    test::TempDir dir;
    const std::string wav = dir.File("song.wav");
    const std::string target = dir.File("song.mp3");
    test::WriteBytes(wav, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 22050)));
    test::WriteFile(target, "older");
    test::EncodeChain<TMMLameEnc> chain;
    chain.sink.CommitOnClose = false;
    ASSERT_TRUE(chain.Run(wav, target));
    ASSERT_TRUE(chain.sink.OutputPending());
    const std::string pending = chain.sink.OutputPath();
    EXPECT_EQ(fs::path(pending).parent_path(), fs::path(target).parent_path());
    EXPECT_EQ(test::ReadFile(target), "older");  // not yet
    chain.sink.CommitOutput();
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_GT(test::DecodeFile(target, true).Frames(), 20000u);

    // Discarded: the older file stays.
    test::WriteFile(target, "older");
    ASSERT_TRUE(chain.Run(wav, target));
    chain.sink.DiscardOutput();
    EXPECT_EQ(test::ReadFile(target), "older");
    EXPECT_FALSE(fs::exists(chain.sink.OutputPath()));
}

// Where what is there must stay, a file that took the name after it was
// chosen is kept: the output waits for another name and takes it whole.
TEST(SafeOutputTest, ACommitThatMustNotReplaceKeepsAFileThatTookTheName) {
    test::TempDir dir;
    const std::string wav = dir.File("song.wav");
    const std::string target = dir.File("song.mp3");
    const std::string next = dir.File("song (2).mp3");
    test::WriteBytes(wav, test::PcmWav({16, 2, 44100}, test::MakePcm({16, 2, 44100}, 22050)));
    test::EncodeChain<TMMLameEnc> chain;
    chain.sink.CommitOnClose = false;
    ASSERT_TRUE(chain.Run(wav, target));
    test::WriteFile(target, "theirs");
    EXPECT_FALSE(chain.sink.CommitOutput(false));
    EXPECT_TRUE(chain.sink.OutputPending());
    EXPECT_EQ(test::ReadFile(target), "theirs");
    chain.sink.SetFileName(next);
    EXPECT_TRUE(chain.sink.CommitOutput(false));
    EXPECT_FALSE(chain.sink.OutputPending());
    EXPECT_EQ(test::ReadFile(target), "theirs");
    EXPECT_GT(test::DecodeFile(next, true).Frames(), 20000u);
    EXPECT_EQ(test::HiddenFiles(dir.Path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vac
