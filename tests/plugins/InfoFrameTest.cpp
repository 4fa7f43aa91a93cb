// The header frame the encoder libraries write where libmp3lame keeps none,
// held against the one libmp3lame writes where it does: the same tag, field
// for field, but for the sizes that the frame's own size changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/InfoFrame.h"
#include "common/LameSetup.h"
#include "common/Mp3Tools.h"
#include "format/XingHeader.h"

namespace vac::test {
namespace {

struct Stream {
    Bytes mp3;                     // libmp3lame's bytes, its own header frame first
    std::vector<std::uint8_t> own;  // ours for the same stream
    std::size_t theirs = 0;         // the size of libmp3lame's
};

Stream EncodeBoth(const plugin::LameSettings& s) {
    lame_t g = plugin::OpenLame(s);
    EXPECT_NE(g, nullptr);
    Stream out;
    if (!g) return out;
    const auto n = static_cast<std::size_t>(s.inRate) * 13 / 10 + 77;
    const Pcm pcm = Sweep(s.channels, s.inRate, n);
    std::vector<short> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = pcm[i * static_cast<std::size_t>(s.channels)];
        right[i] = s.channels == 2 ? pcm[i * 2 + 1] : 0;
    }
    out.mp3.resize(plugin::WorstCaseMp3Bytes(n, s.inRate, s.outRate) + 16384);
    int w = lame_encode_buffer(g, left.data(), s.channels == 2 ? right.data() : nullptr, static_cast<int>(n),
                               out.mp3.data(), static_cast<int>(out.mp3.size()));
    EXPECT_GE(w, 0);
    w += lame_encode_flush(g, out.mp3.data() + w, static_cast<int>(out.mp3.size()) - w);
    out.mp3.resize(static_cast<std::size_t>(w));
    std::uint8_t frame[4096];
    out.theirs = lame_get_lametag_frame(g, frame, sizeof frame);
    if (out.theirs == 0) {
        lame_close(g);
        return out;
    }
    std::memcpy(out.mp3.data(), frame, out.theirs);
    // Ours sees the audio frames alone, as it does where libmp3lame keeps none.
    plugin::TInfoFrame own(s);
    std::vector<std::uint8_t> front(own.Size());
    EXPECT_EQ(own.Take(out.mp3.data() + out.theirs, out.mp3.size() - out.theirs, front.data()), own.Size());
    out.own = own.Frame(g);
    lame_close(g);
    return out;
}

TEST(InfoFrameTest, TheTagIsLibmp3lamesOwnButForTheFramesSize) {
    struct Case {
        int inRate, outRate, channels, kbps;
    } cases[] = {{44100, 44100, 2, 64},  {44100, 44100, 1, 56},  {48000, 48000, 2, 64},  {32000, 32000, 2, 48},
                 {32000, 32000, 1, 40},  {44100, 44100, 2, 320}, {22050, 22050, 2, 56},  {24000, 24000, 1, 32},
                 {16000, 16000, 2, 40},  {11025, 11025, 2, 32},  {8000, 8000, 1, 24},    {48000, 44100, 2, 128},
                 {96000, 48000, 2, 192}, {44100, 22050, 1, 64}};
    for (const Case& c : cases)
        for (const int quality : {2, 5, 7})
            for (const bool crc : {false, true})
                for (const MPEG_mode mode : {JOINT_STEREO, STEREO}) {
                    plugin::LameSettings s;
                    s.inRate = c.inRate;
                    s.outRate = c.outRate;
                    s.channels = c.channels;
                    s.mode = c.channels == 1 ? MONO : mode;
                    s.quality = quality;
                    s.bitrateKbps = c.kbps;
                    s.crc = crc;
                    s.vbrTag = true;
                    SCOPED_TRACE(testing::Message() << c.inRate << " to " << c.outRate << " Hz, " << c.channels
                                                    << " ch, " << c.kbps << " kbit/s, q" << quality << (crc ? ", CRC" : "")
                                                    << ", mode " << s.mode);
                    // Ours is needed exactly where libmp3lame's own is left out.
                    const Stream st = EncodeBoth(s);
                    ASSERT_EQ(plugin::TInfoFrame::Needed(s), st.theirs == 0);
                    if (st.theirs == 0) continue;
                    ASSERT_GT(st.own.size(), 0u);
                    format::XingHeader ours, theirs;
                    ASSERT_TRUE(format::ReadXingHeader(st.own.data(), st.own.size(), ours));
                    ASSERT_TRUE(format::ReadXingHeader(st.mp3.data(), st.theirs, theirs));
                    ASSERT_TRUE(ours.HasLameTag());
                    EXPECT_EQ(ours.at, theirs.at);
                    EXPECT_EQ(ours.frames, theirs.frames);
                    const auto shorter = static_cast<std::int64_t>(st.theirs - st.own.size());
                    EXPECT_EQ(ours.bytes + shorter, theirs.bytes);
                    // Table, quality and extension alike, but the music length.
                    const std::uint8_t* a = st.own.data() + ours.at + 16;
                    const std::uint8_t* b = st.mp3.data() + theirs.at + 16;
                    const std::size_t tagged = 100 + 4 + format::kLameMusicLengthAt;
                    EXPECT_EQ(Bytes(a, a + tagged), Bytes(b, b + tagged));
                    EXPECT_EQ(format::Be32(a + tagged) + shorter, format::Be32(b + tagged));
                    EXPECT_EQ(Bytes(a + tagged + 4, a + tagged + 6), Bytes(b + tagged + 4, b + tagged + 6));  // music CRC
                    // Both CRCs over what each frame holds.
                    std::vector<std::uint8_t> check = st.own;
                    format::PutLameTagCrc(check.data(), ours.lameAt);
                    EXPECT_EQ(check, st.own);
                    if (crc) {
                        std::vector<std::uint8_t> same(st.mp3.begin(), st.mp3.begin() + static_cast<long>(st.theirs));
                        const std::uint16_t frameCrc = format::MpegFrameCrc(same.data(), ours.at - 4);
                        EXPECT_EQ(same[4] << 8 | same[5], frameCrc);
                        EXPECT_EQ(st.own[4] << 8 | st.own[5], format::MpegFrameCrc(st.own.data(), ours.at - 4));
                    }
                    // Ours is the smallest frame that holds it, with the stream's header else.
                    const format::MpegHeader h = format::DecodeMpegHeader(st.own.data());
                    const format::MpegHeader stream = format::DecodeMpegHeader(st.mp3.data() + st.theirs);
                    EXPECT_EQ(h.frameLength, st.own.size());
                    EXPECT_GE(h.frameLength, format::XingFrameBytes(h));
                    if (h.bitRateIndex > 1) {
                        const int smaller = format::MpegBitRates(h.version, 3)[static_cast<std::size_t>(h.bitRateIndex - 2)];
                        EXPECT_LT(format::MpegFrameLength(h.version, 3, smaller, h.sampleRate, false), format::XingFrameBytes(h));
                    }
                    EXPECT_EQ(format::Be32(st.own.data()) & 0xFFFF0DCF, format::Be32(st.mp3.data() + st.theirs) & 0xFFFF0DCF);
                    EXPECT_FALSE(h.padding);
                    EXPECT_EQ(h.mode, stream.mode);
                }
}

// The table of a constant bit rate for any number of frames, as libmp3lame's
// sums every so many frames make it (and its halving past 400 of them).
TEST(InfoFrameTest, TheTableOfAConstantBitRate) {
    std::uint8_t toc[100];
    plugin::ConstantRateToc(0, 128, toc);
    EXPECT_EQ(toc[50], 0);
    for (const std::uint32_t frames : {1u, 7u, 100u, 399u, 400u, 401u, 1000u, 123457u}) {
        SCOPED_TRACE(frames);
        plugin::ConstantRateToc(frames, 32, toc);
        EXPECT_EQ(toc[0], 0);
        for (int i = 1; i < 100; ++i) {
            EXPECT_LE(toc[i - 1], toc[i]);
            EXPECT_NEAR(toc[i], 256.0 * i / 100, frames < 100 ? 256.0 / frames + 3 : 4);
        }
    }
}

}  // namespace
}  // namespace vac::test
