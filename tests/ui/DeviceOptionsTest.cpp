// The output options' settings for a device: FLAC's bit depth and the
// highest sample rate, kept in the user hive.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "UiTestUtil.h"
#include "common/TestUtil.h"
#include "encoders/OutputFormat.h"
#include "encoders/ui/FhgOptions.h"
#include "platform/Registry.h"
#include "support/ConfigStore.h"

namespace vac {
namespace {

// Each test gets a registry key of its own, named after it. The key is deleted at the start, so
// neither another test nor an earlier run can leave values behind.
class DeviceOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRegistryPaths();
        key_ = "Software\\Vantle\\Device Options Test\\" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
    }
    std::string key_;
};

TEST_F(DeviceOptionsTest, EveryChoiceIsKeptAndShownAgain) {
    // Entry 0 of either box means the source's own value and is stored as 0. Entry 1 of the depth
    // box is 16 bits, and entries 1 and 2 of the rate box are 48000 and 44100.
    const struct {
        int bits, rate;  // the boxes' entries
        int flacBits;
        std::uint32_t maxRate;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 16, 48000}, {1, 2, 16, 44100}, {0, 2, 0, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flacBits + c.maxRate);
        TFormFhgOptions form(nullptr, key_);
        DialogScript script;
        // Plays the user while Execute runs. FLAC is chosen first because the depth box is hidden
        // for the other formats.
        script.OnModalForm = [&c](TForm& f) {
            auto& o = static_cast<TFormFhgOptions&>(f);
            o.cbOutputKind->setCurrentIndex(static_cast<int>(TOutputKind::Flac));
            EXPECT_TRUE(o.cbFlacBits->isVisibleTo(&o));
            EXPECT_TRUE(o.cbMaxRate->isEnabled());
            o.cbFlacBits->setCurrentIndex(c.bits);
            o.cbMaxRate->setCurrentIndex(c.rate);
            test::Click(o.pbOK);
        };
        ASSERT_TRUE(form.Execute());
        const TOutputFormat stored = ReadOutputFormat(key_);
        EXPECT_EQ(stored.FlacBits, c.flacBits);
        EXPECT_EQ(stored.MaxRate, c.maxRate);
        // Read past ReadOutputFormat, to fix the stored name and type as well as the meaning.
        EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, key_, "MaxRate"), RegData::Integer(c.maxRate));
        // A second form has only the registry to go by, so its boxes show what was really kept.
        TFormFhgOptions again(nullptr, key_);
        BE_CONFIG config = BeConfigZero();
        again.RestoreSettings(config);
        EXPECT_EQ(again.cbFlacBits->currentIndex(), c.bits);
        EXPECT_EQ(again.cbMaxRate->currentIndex(), c.rate);
    }
}

TEST_F(DeviceOptionsTest, TheDepthIsFlacsAndOpusSaysTheRateChangesNothing) {
    TFormFhgOptions form(nullptr, key_);
    for (const TOutputKind kind : {TOutputKind::Mp3, TOutputKind::Opus, TOutputKind::Vorbis, TOutputKind::Flac}) {
        form.cbOutputKind->setCurrentIndex(static_cast<int>(kind));
        EXPECT_EQ(form.cbFlacBits->isVisibleTo(&form), kind == TOutputKind::Flac);
        EXPECT_EQ(form.cbMaxRate->isEnabled(), kind != TOutputKind::Opus);
        EXPECT_EQ(form.lblOpusRateNote->isVisibleTo(&form), kind == TOutputKind::Opus);
    }
}

TEST_F(DeviceOptionsTest, ValuesEditedOutOfRangeReadAsTheSource) {
    // 24 bits and 96000 Hz are not among the choices, so each reads as 0, the source's own value.
    WriteRegValue(HKEY_CURRENT_USER, key_, "FlacBits", Variant(24));
    WriteRegValue(HKEY_CURRENT_USER, key_, "MaxRate", Variant(96000));
    WriteRegValue(HKEY_CURRENT_USER, key_, "FlacLevel", Variant(7));
    const TOutputFormat f = ReadOutputFormat(key_);
    EXPECT_EQ(f.FlacBits, 0);
    EXPECT_EQ(f.MaxRate, 0u);
    EXPECT_EQ(f.FlacLevel, 7);  // the others stay
}

TEST(RateAtMostTest, ASourceAboveTheLimitGoesToItOrTo44100) {
    // A limit of 0 means none, and a rate at or under the limit stays. Above a limit of 48000,
    // 96000 and 192000 go to 48000, while 88200 and 176400 go to 44100, which divides them evenly.
    // Under a limit of 44100 a rate above it goes to 44100.
    const struct {
        std::uint32_t rate, limit, expected;
    } cases[] = {{96000, 0, 96000},     {96000, 48000, 48000}, {96000, 44100, 44100}, {88200, 48000, 44100},
                 {176400, 48000, 44100}, {192000, 48000, 48000}, {48000, 44100, 44100}, {32000, 44100, 32000},
                 {44100, 48000, 44100}};
    for (const auto& c : cases) EXPECT_EQ(RateAtMost(c.rate, c.limit), c.expected) << c.rate << " " << c.limit;
}

}  // namespace
}  // namespace vac
