/*
 * Checks the format rules on hand-made bytes, with no files involved: MPEG frame headers decoded
 * from 32-bit words, ID3v2 tag sizes from ten-byte headers, and RIFF chunk lookup. The first two
 * are mostly tables of input and expected result. The RIFF walk tests build an image in memory by
 * appending chunks, then search it through a read callback that fails beyond the image and counts
 * its calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "format/Bytes.h"
#include "format/Id3v2Size.h"
#include "format/MpegHeader.h"
#include "format/Riff.h"

namespace vac::format {
namespace {

TEST(MpegHeaderTest, DecodesFieldsAndFrameLengths) {
    struct Case {
        std::uint32_t h;
        int version, layer, bitRate, sampleRate, samplesPerFrame;
        std::uint32_t frameLength;
        bool usable;
    };
    const Case cases[] = {
        {0xFFFB9000, 1, 3, 128, 44100, 1152, 417, true},  // MPEG-1 III
        {0xFFFB9200, 1, 3, 128, 44100, 1152, 418, true},  // padding
        {0xFFFDA000, 1, 2, 192, 44100, 1152, 626, true},  // MPEG-1 II
        {0xFFFF9000, 1, 1, 288, 44100, 384, 312, true},   // MPEG-1 I: 4-byte slots
        {0xFFFFE200, 1, 1, 448, 44100, 384, 488, true},   // layer I padding is a slot
        {0xFFF38000, 2, 3, 64, 22050, 576, 208, true},    // MPEG-2 III: half the samples
        {0xFFF5E400, 2, 2, 160, 24000, 1152, 960, true},  // MPEG-2 II
        {0xFFF7E400, 2, 1, 256, 24000, 384, 512, true},   // MPEG-2 I
        {0xFFE32800, 3, 3, 16, 8000, 576, 144, true},     // MPEG-2.5 III
        {0xFFE31200, 3, 3, 8, 11025, 576, 53, true},
        {0xFFFB0000, 1, 3, 0, 44100, 1152, 0, true},      // free format: no length to give
        {0xFFFB0200, 1, 3, 0, 44100, 1152, 0, true},      // not even with padding
        {0xFFFBF000, 1, 3, 0, 44100, 1152, 0, false},     // bad bit-rate index
        {0xFFFB9C00, 1, 3, 128, 0, 1152, 0, false},       // reserved sample rate
        {0xFFFB9002, 1, 3, 128, 44100, 1152, 417, false}, // reserved emphasis
        {0xFFEB9000, 0, 3, 0, 0, 0, 0, false},            // reserved version
        {0xFFF99000, 1, 0, 0, 44100, 0, 0, false},        // reserved layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.h);
        const MpegHeader m = DecodeMpegHeader(c.h);
        EXPECT_EQ(m.version, c.version);
        EXPECT_EQ(m.layer, c.layer);
        EXPECT_EQ(m.bitRate, c.bitRate);
        EXPECT_EQ(m.sampleRate, c.sampleRate);
        EXPECT_EQ(m.samplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(m.frameLength, c.frameLength);
        EXPECT_EQ(m.Usable(), c.usable);
    }

    // The byte overload reads the first byte as the highest. The lowest bit of 0xFA is clear,
    // which means a CRC is present, so protection is true; the top two bits of 0xC0 give mode 3.
    const std::uint8_t bytes[4] = {0xFF, 0xFA, 0x90, 0xC0};  // CRC, single channel
    const MpegHeader m = DecodeMpegHeader(bytes);
    EXPECT_TRUE(m.protection);
    EXPECT_EQ(m.mode, 3);
    // Sync takes eleven set bits, and 0xFFC3 has only ten before the first clear one.
    EXPECT_FALSE(HasMpegSync(0xFFC39000));

    const std::array<std::uint32_t, 9> rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    EXPECT_EQ(kMpegRatesAscending, rates);
}

TEST(Id3v2SizeTest, WholeTagFromTheHeader) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> h;
        std::uint64_t size;
    };
    // Size bytes carry seven bits apiece, so 2, 1 is 2 * 128 + 1 = 257, and the ten header bytes
    // come on top. Flag 0x10 adds a ten-byte footer in version 4 only. A result of 0 means there
    // is no valid tag header.
    const Case cases[] = {
        {"2.4", {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}, 10 + 257},
        {"2.4 with footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 1}, 10 + 257 + 10},
        {"2.3 knows no footer", {'I', 'D', '3', 3, 0, 0x10, 0, 0, 2, 1}, 10 + 257},
        {"largest", {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
        {"size not sync-safe", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, 0},
        {"version 0xFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 1}, 0},
        {"revision 0xFF", {'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 1}, 0},
        {"no ID3", {'I', 'D', '2', 3, 0, 0, 0, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Id3v2TagSize(c.h.data()), c.size) << c.what;

    // The values sit at the edges of the seven-bit groups: 127 fills one byte, 128 becomes 0, 0,
    // 1, 0, and 0x0FFFFFFF is the largest that fits.
    for (const std::uint32_t v : {0u, 127u, 128u, 257u, 0x0FFFFFFFu}) {
        std::uint8_t b[4];
        PutSyncSafe32(b, v);
        EXPECT_EQ((b[0] | b[1] | b[2] | b[3]) & 0x80, 0) << v;
        EXPECT_EQ(SyncSafe32(b), v);
    }
}

class RiffWalkTest : public ::testing::Test {
protected:
    // The declared size and the bytes really appended are independent, so a test can make a header
    // that lies about its body. The array bound of 5 admits a four-character literal with its
    // terminator, which isn't copied.
    void Chunk(const char (&id)[5], std::uint32_t size, std::size_t bodyBytes) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + 8 + bodyBytes);
        std::memcpy(bytes_.data() + at, id, 4);
        PutLe32(bytes_.data() + at + 4, size);
    }
    std::optional<format::Chunk> Find(std::uint64_t end, const char (&id)[5]) {
        reads_ = 0;
        const auto readAt = [this](std::uint64_t pos, void* buf, std::size_t n) {
            ++reads_;
            // The position is tested first because the unsigned subtraction would wrap if it lay
            // past the end; adding pos and n instead could overflow.
            if (pos > bytes_.size() || bytes_.size() - pos < n) return false;
            std::memcpy(buf, bytes_.data() + pos, n);
            return true;
        };
        return FindChunk(readAt, 12, end, FourCC(id));
    }

    // Twelve zero bytes fill the place of the form header, as the walk starts at offset 12.
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(12);
    int reads_ = 0;
};

TEST_F(RiffWalkTest, StepsOverThePadByteOfAnOddChunk) {
    Chunk("fmt ", 3, 4);  // three bytes and the pad
    Chunk("data", 4, 4);
    // The first body covers 20 to 22 and its pad is 23, so the next header is at 24 and its data
    // at 32.
    const auto data = Find(bytes_.size(), "data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->offset, 24u);
    EXPECT_EQ(data->dataOffset, 32u);
    EXPECT_EQ(data->size, 4u);
}

TEST_F(RiffWalkTest, StopsAtTheEndOfTheForm) {
    Chunk("fmt ", 4, 4);
    Chunk("data", 4, 4);
    EXPECT_FALSE(Find(24, "data"));  // the data chunk lies behind the form
    EXPECT_FALSE(Find(31, "data"));  // no room for its header
    // The header ends exactly at 32. It is found although its four-byte body lies beyond that end:
    // only the header has to fit.
    EXPECT_TRUE(Find(32, "data"));
    EXPECT_FALSE(Find(bytes_.size(), "LIST"));
    bytes_.resize(30);  // the file ends inside the data chunk's header
    // With no limit from the end argument, the failed header read is what stops the walk.
    EXPECT_FALSE(Find(UINT64_MAX, "data"));
}

TEST_F(RiffWalkTest, AHugeSizeEndsTheWalkInsteadOfWrapping) {
    // 12 + 8 + 0xFFFFFFF8 is 12 again in 32 bits: the walk would find this chunk forever.
    Chunk("junk", 0xFFFFFFF8u, 0);
    Chunk("data", 4, 4);
    EXPECT_FALSE(Find(UINT64_MAX, "data"));
    EXPECT_EQ(reads_, 2);  // the junk header, then a read past the file
    // Here the end is 32, and the next position, 0x10000000C, is already past it, so no second
    // read is made.
    EXPECT_FALSE(Find(bytes_.size(), "data"));
    EXPECT_EQ(reads_, 1);
}

// The outer tag and the type at offset 8 must both match. The size field is zero here and doesn't
// affect the answer.
TEST(RiffFormTest, KnowsItsType) {
    const std::uint8_t wave[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const std::uint8_t rifx[12] = {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_TRUE(IsRiffForm(wave, "WAVE"));
    EXPECT_FALSE(IsRiffForm(wave, "AVI "));
    EXPECT_FALSE(IsRiffForm(rifx, "WAVE"));
}

}  // namespace
}  // namespace vac::format
