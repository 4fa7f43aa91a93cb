/*
 * Checks the encoder settings record at byte level as well as by field. Copying must take over
 * everything but the kind in dwConfig, a true flag must be stored as all ones, and a zero record
 * must have no stray byte set. The numeric values of the encoder choices are pinned too.
 */
#include "encoders/BeConfig.h"

#include <gtest/gtest.h>

namespace {

TEST(BeConfigTest, CopyKeepsTheDestinationsKind) {
    BE_CONFIG src = BeConfigZero();
    src.dwConfig = BE_CONFIG_LAME;
    src.dwSampleRate = 44100;
    src.nMode = BE_MP3_MODE_MONO;
    src.bCRC = BE_TRUE;
    src.btReserved[BE_RESERVED_DOWNMIX] = BE_RESERVED_YES;
    src.btReserved[247] = 9;

    BE_CONFIG dst = BeConfigZero();
    dst.dwConfig = 7;
    BeConfigCopyKeepKind(dst, src);
    EXPECT_EQ(dst.dwConfig, 7u);
    EXPECT_EQ(dst.dwSampleRate, 44100u);
    EXPECT_EQ(dst.nMode, BE_MP3_MODE_MONO);
    EXPECT_EQ(dst.btReserved[BE_RESERVED_DOWNMIX], 255);
    EXPECT_EQ(dst.btReserved[247], 9);
    // Starting at offset 4 leaves out dwConfig, the one field meant to differ.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&dst) + 4, reinterpret_cast<const char*>(&src) + 4, 328), 0);
}

TEST(BeConfigTest, TrueIsAllBitsAndAnyNonZeroReadsTrue) {
    BE_CONFIG c = BeConfigZero();
    c.bPrivate = BeBool(true);
    std::uint32_t raw;
    std::memcpy(&raw, reinterpret_cast<const char*>(&c) + 48, 4);
    EXPECT_EQ(raw, 0xFFFFFFFFu);
    EXPECT_FALSE(BeIsTrue(c.bCRC));
    // 0x100 has a zero low byte, so a check of that byte alone would fail here.
    for (BE_BOOL v : {1, 2, -1, 0x100}) EXPECT_TRUE(BeIsTrue(v));
}

TEST(BeConfigTest, ZeroRecordIsZeroAndEncoderChoiceOrder) {
    const BE_CONFIG c = BeConfigZero();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
    for (std::size_t i = 0; i < sizeof c; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(vac::vletFraunhofer, 0);
    EXPECT_EQ(vac::vletLameEnc, 1);
    EXPECT_EQ(vac::vletBladeEnc, 2);
}

}  // namespace
