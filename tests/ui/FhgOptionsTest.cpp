// The encoder options dialog over a real user hive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <map>
#include <thread>

#include "UiTestUtil.h"
#include "common/TestUtil.h"
#include "encoders/FormatText.h"
#include "encoders/OutputFormat.h"
#include "encoders/ui/FhgOptions.h"
#include "platform/Registry.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"

namespace vac {
namespace {

std::vector<std::string> Entries(const QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(Ss(box->itemText(i)));
    return out;
}

// Qt emits activated only for a choice made by the user, so it is sent by hand after the index is
// set. A failed assertion here leaves this helper only; the calling test goes on.
void ChooseInFormat(TFormFhgOptions& form, const std::string& text) {
    const int i = form.cbInFormat->findText(Qs(text));
    ASSERT_GE(i, 0) << text;
    form.cbInFormat->setCurrentIndex(i);
    emit form.cbInFormat->activated(i);
}

class FhgOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRegistryPaths();
        key_ = "Software\\Vantle\\Options Test\\" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
        // The machine key can name the encoder libraries to look for, so a leftover there would
        // change which encoders the dialog offers.
        Registry::DeleteKey(HKEY_LOCAL_MACHINE, MakerKey);
    }
    // Empty when nothing is stored under that name, which lets a test tell a missing value from a
    // stored 0.
    std::optional<RegData> Stored(const char* name) { return Registry::ReadValue(HKEY_CURRENT_USER, key_, name); }

    std::string key_;
};

// The list offers every quality the record takes, the range vantle-encode's
// --vbr takes too, and no more.
TEST_F(FhgOptionsTest, VbrQualitiesAreTheRecordsRange) {
    TFormFhgOptions form(nullptr, key_);
    // The qualities start at 0, so there is one more entry than the largest quality, and an
    // entry's index is the quality itself.
    ASSERT_EQ(form.cbVBR->count(), LAME_VBR_QUALITY_MAX + 1);
    for (int q = 0; q <= LAME_VBR_QUALITY_MAX; ++q) EXPECT_EQ(form.cbVBR->itemText(q), QString::number(q));
}

TEST_F(FhgOptionsTest, FirstRunShowsTheDefaults) {
    TFormFhgOptions form(nullptr, key_);
    BE_CONFIG c = BeConfigZero();
    // RestoreSettings fills the record from the registry, or with defaults when nothing is stored,
    // and ShowSettings puts that record into the controls.
    form.RestoreSettings(c);
    form.ShowSettings(c);
    EXPECT_EQ(Ss(form.cbInFormat->currentText()), "44100 Hz - Stereo - 172 kbps");
    EXPECT_EQ(form.OutFormatText(), "44100 Hz - Stereo - 128 kbps");
    EXPECT_TRUE(form.rbModeNormal->isChecked());
    EXPECT_TRUE(form.rbPaddingISO->isChecked());
    EXPECT_EQ(Ss(form.cbVBR->currentText()), "0");
    // Every check box starts off except the two for the tag and its cover, which are checked by
    // name below.
    for (QCheckBox* cb : form.findChildren<QCheckBox*>())
        if (cb != form.cbWriteId3v2 && cb != form.cbEmbedCover) EXPECT_FALSE(cb->isChecked()) << Ss(cb->objectName());
    EXPECT_TRUE(form.WriteId3v2());  // on until the user turns it off
    EXPECT_TRUE(form.EmbedCover());
    EXPECT_EQ(form.CoverMaxSize(), 0u);  // as it is
    EXPECT_TRUE(form.rbLameEnc->isChecked());
    EXPECT_EQ(c.dwMpegVersion, 1u);
    EXPECT_EQ(Entries(form.cbInFormat), InFormatEntries());
    EXPECT_FALSE(Stored("InFormat"));  // nothing is written before the first OK
}

TEST_F(FhgOptionsTest, OutFormatListsPerInFormat) {
    TFormFhgOptions form(nullptr, key_);
    // The output list holds the input's own rate and lower ones. For 44100 Hz that is 24 entries
    // at 44100 and 20 at 22050, which makes 44; for 22050 Hz only the 20 remain.
    const struct {
        const char* in;
        std::size_t count;
        const char* first;
        const char* last;
    } cases[] = {
        {"48000 Hz - Stereo - 182 kbps", 88, "48000 Hz - Stereo - 320 kbps", "16000 Hz - Mono - 32 kbps"},
        {"44100 Hz - Stereo - 172 kbps", 44, "44100 Hz - Stereo - 320 kbps", "22050 Hz - Mono - 32 kbps"},
        {"32000 Hz - Stereo - 125 kbps", 64, "32000 Hz - Stereo - 320 kbps", "16000 Hz - Mono - 32 kbps"},
        {"24000 Hz - Stereo - 93 kbps", 40, "24000 Hz - Stereo - 160 kbps", "16000 Hz - Mono - 32 kbps"},
        {"22050 Hz - Stereo - 86 kbps", 20, "22050 Hz - Stereo - 160 kbps", "22050 Hz - Mono - 32 kbps"},
        {"16000 Hz - Stereo - 62 kbps", 20, "16000 Hz - Stereo - 160 kbps", "16000 Hz - Mono - 32 kbps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        ChooseInFormat(form, c.in);
        const auto entries = Entries(form.cbOutFormat);
        ASSERT_EQ(entries.size(), c.count);
        EXPECT_EQ(entries.front(), c.first);
        EXPECT_EQ(entries.back(), c.last);
        // A new input format refills the output list and selects its first entry, so an earlier
        // output choice is lost.
        EXPECT_EQ(form.OutFormatText(), c.first);
        // MPEG-2 rates never offer what the encoder refuses.
        for (const auto& e : entries) {
            const auto f = ParseFormatText(e);
            // An entry that cannot be parsed ends the test before its fields are read.
            ASSERT_TRUE(f) << e;
            if (f->rate < 32000) {
                EXPECT_LE(f->bitrate, 160u) << e;
            }
        }
    }
    // Fixes where one rate ends and the next begins: indexes 0 to 23 are 44100 Hz, and 24 starts
    // the 22050 Hz entries.
    const auto at44 = OutFormatEntries(44100);
    EXPECT_EQ(at44[23], "44100 Hz - Mono - 32 kbps");
    EXPECT_EQ(at44[24], "22050 Hz - Stereo - 160 kbps");

    // Typed by hand, matching no entry: 44100 Hz.
    form.cbInFormat->lineEdit()->clear();
    // Real key presses, so the box reacts as it does to typing. The loop left the 20 entries for
    // 16000 Hz, so finding 44 shows that the list was filled again.
    QTest::keyClicks(form.cbInFormat->lineEdit(), QStringLiteral("11025 Hz"));
    EXPECT_EQ(Entries(form.cbOutFormat).size(), 44u);
    EXPECT_EQ(form.OutFormatText(), "44100 Hz - Stereo - 320 kbps");
}

TEST_F(FhgOptionsTest, ReadSettingsFromFormatTexts) {
    // The output text gives rate, mode and bit rate, and the input text gives the resample rate.
    // Mono is mode 3, stereo is 1 with the mid/side box on and 0 without it. If either text does
    // not parse, spacing included, the whole record falls back to 44100 Hz, mode 0 and 320 kbps,
    // even with mid/side on.
    const struct {
        const char* out;
        const char* in;
        bool midside;
        std::uint32_t rate;
        std::int32_t mode;
        std::uint32_t bitrate;
        std::uint32_t resample;
    } cases[] = {
        {"22050 Hz - Mono - 64 kbps", "44100 Hz - Stereo - 172 kbps", true, 22050, 3, 64, 44100},
        {"44100 Hz - Stereo - 128 kbps", "44100 Hz - Stereo - 172 kbps", true, 44100, 1, 128, 44100},
        {"44100 Hz - Stereo - 128 kbps", "44100 Hz - Stereo - 172 kbps", false, 44100, 0, 128, 44100},
        {"16000 Hz - Stereo - 48 kbps", "48000 Hz - Stereo - 182 kbps", false, 16000, 0, 48, 48000},
        {"Invalid Format", "44100 Hz - Stereo - 172 kbps", true, 44100, 0, 320, 44100},
        {"44100 Hz - Stereo - 128 kbps", "fast", false, 44100, 0, 320, 44100},
        {"44100Hz-Stereo-128kbps", "44100 Hz - Stereo - 172 kbps", false, 44100, 0, 320, 44100},
        {"44100 Hz - Stereo - x kbps", "44100 Hz - Stereo - 172 kbps", false, 44100, 0, 320, 44100},
    };
    TFormFhgOptions form(nullptr, key_);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " / " + c.in);
        // The input goes in first, because changing it refills the output list and would replace
        // an output text already set.
        SetComboText(form.cbInFormat, Qs(c.in));
        SetComboText(form.cbOutFormat, Qs(c.out));
        form.cbMidside->setChecked(c.midside);
        // A fresh record for each case, so a field that ReadSettings leaves alone cannot pass with
        // the value of the case before.
        BE_CONFIG r = BeConfigZero();
        form.ReadSettings(r);
        EXPECT_EQ(r.dwConfig, 256u);
        EXPECT_EQ(r.dwSampleRate, c.rate);
        EXPECT_EQ(r.nMode, c.mode);
        EXPECT_EQ(r.dwBitrate, c.bitrate);
        EXPECT_EQ(r.dwReSampleRate, c.resample);
    }
}

TEST_F(FhgOptionsTest, ReadSettingsFromChoicesAndCheckBoxes) {
    TFormFhgOptions form(nullptr, key_);
    // Each row pairs one quality with one padding choice, so three rows reach all six radio
    // buttons. The preset numbers do not follow the order of the buttons: fast is 1 and normal is
    // 0.
    const struct {
        QRadioButton* quality;
        std::int32_t preset;
        QRadioButton* padding;
        std::uint32_t psy;
    } choices[] = {{form.rbModeFast, 1, form.rbPaddingISO, 0},
                   {form.rbModeNormal, 0, form.rbPaddingNever, 1},
                   {form.rbModeHigh, 2, form.rbPaddingAlways, 2}};
    for (const auto& c : choices) {
        c.quality->setChecked(true);
        c.padding->setChecked(true);
        BE_CONFIG r = BeConfigZero();
        form.ReadSettings(r);
        EXPECT_EQ(r.nPreset, c.preset);
        EXPECT_EQ(r.dwPsyModel, c.psy);
    }
    for (bool on : {true, false}) {
        // This switches every check box in the dialog, including those that do not belong to the
        // record.
        for (QCheckBox* cb : form.findChildren<QCheckBox*>()) cb->setChecked(on);
        SetComboText(form.cbVBR, QStringLiteral("7"));
        BE_CONFIG r = BeConfigZero();
        form.ReadSettings(r);
        const BE_BOOL b = on ? BE_TRUE : BE_FALSE;
        EXPECT_EQ(r.bPrivate, b);
        EXPECT_EQ(r.bCRC, b);
        EXPECT_EQ(r.bCopyright, b);
        EXPECT_EQ(r.bOriginal, b);
        EXPECT_EQ(r.bEnableVBR, b);
        EXPECT_EQ(r.nVBRQuality, 7);
        // The four reserved bytes hold a yes as 255, unlike the BE_BOOL fields above, which hold
        // BE_TRUE.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.btReserved[i], on ? 255 : 0) << i;
        EXPECT_EQ(r.bWriteVBRHeader, 0);  // not the dialog's
    }
}

TEST_F(FhgOptionsTest, VbrQualityThatIsNotANumberIsReportedAndLaterFieldsKept) {
    TFormFhgOptions form(nullptr, key_);
    form.cbIntensity->setChecked(true);
    form.cbCRC->setChecked(true);
    SetComboText(form.cbVBR, QStringLiteral("high"));
    DialogScript script;
    BE_CONFIG r = BeConfigZero();
    // 9 and 17 mark fields that must not be written. Had the read gone on past the bad quality,
    // the intensity box would have put 255 into btReserved[0].
    r.nVBRQuality = 9;
    r.btReserved[0] = 17;
    form.ReadSettings(r);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "Error setting parameters for Vantle MP3 Encoder.");
    EXPECT_EQ(r.bCRC, BE_TRUE);  // before the error
    EXPECT_EQ(r.nVBRQuality, 9);
    EXPECT_EQ(r.btReserved[0], 17);
}

TEST_F(FhgOptionsTest, ShowSettings) {
    TFormFhgOptions form(nullptr, key_);
    SetComboText(form.cbInFormat, QStringLiteral("22050 Hz - Stereo - 86 kbps"));
    BE_CONFIG c = BeConfigZero();
    // 5 and 7 are not numbers the dialog writes itself. Such values select the last choice of
    // their group, high quality and always padding.
    c.nPreset = 5;
    c.dwPsyModel = 7;
    c.bCRC = 1;  // any non-zero value is TRUE
    c.bOriginal = BE_TRUE;
    c.nVBRQuality = 4;
    // Byte 0 drives the intensity box, byte 1 mid/side and byte 3 the VBR switch.
    c.btReserved[0] = 255;
    c.btReserved[1] = 1;  // only 255 means yes
    c.btReserved[3] = 255;
    form.ShowSettings(c);
    EXPECT_TRUE(form.rbModeHigh->isChecked());
    EXPECT_TRUE(form.rbPaddingAlways->isChecked());
    EXPECT_TRUE(form.cbCRC->isChecked());
    EXPECT_TRUE(form.cbOriginal->isChecked());
    EXPECT_FALSE(form.cbPrivate->isChecked());
    EXPECT_EQ(Ss(form.cbVBR->currentText()), "4");
    EXPECT_TRUE(form.cbIntensity->isChecked());
    EXPECT_FALSE(form.cbMidside->isChecked());
    EXPECT_TRUE(form.cbVBROn->isChecked());
    EXPECT_EQ(Ss(form.cbInFormat->currentText()), "22050 Hz - Stereo - 86 kbps");  // format boxes untouched
    // The second pass shows that a record also clears an earlier choice, not only sets one.
    c.nPreset = 1;
    c.dwPsyModel = 1;
    form.ShowSettings(c);
    EXPECT_TRUE(form.rbModeFast->isChecked());
    EXPECT_TRUE(form.rbPaddingNever->isChecked());
}

// Sets every control to a non-default value through the dialog run by OK.
void ChangeEverything(TFormFhgOptions& f) {
    // Has to come before the output format, which this call resets.
    ChooseInFormat(f, "48000 Hz - Stereo - 182 kbps");
    SetComboText(f.cbOutFormat, QStringLiteral("24000 Hz - Mono - 96 kbps"));
    f.rbFraunhofer->setChecked(true);
    f.rbModeHigh->setChecked(true);
    f.rbPaddingNever->setChecked(true);
    for (QCheckBox* cb : {f.cbPrivate, f.cbCopyright, f.cbMidside, f.cbVBROn}) cb->setChecked(true);
    f.cbWriteId3v2->setChecked(false);
    f.cbEmbedCover->setChecked(false);
    // Looked up by its text, so the helper does not depend on where the entry stands in the list.
    f.cbCoverSize->setCurrentIndex(f.cbCoverSize->findText(QStringLiteral("At most 500 pixels")));
    f.cbCopyFolderImages->setChecked(true);
    f.cbChannels->setCurrentIndex(2);  // Mono
    SetComboText(f.cbVBR, QStringLiteral("3"));
    // The default depends on the number of cores and may itself be 5, in which case 6 is taken so
    // that the value really changes.
    f.dfnTracksAtOnce->setValue(f.dfnTracksAtOnce->value() == 5 ? 6 : 5);
}

TEST_F(FhgOptionsTest, OkStoresAndANewDialogRestoresThroughTheUserHive) {
    TFormFhgOptions first(nullptr, key_);
    DialogScript script;
    script.OnModalForm = [](TForm& form) {
        auto& f = static_cast<TFormFhgOptions&>(form);
        ChangeEverything(f);
        test::Click(f.pbOK);
    };
    ASSERT_TRUE(first.Execute());
    BE_CONFIG expected = BeConfigZero();
    // The controls keep their values after OK, so reading them again gives the record the second
    // dialog has to reproduce.
    first.ReadSettings(expected);

    // Searches the hive file itself, which proves that the values reached the disk and under which
    // names. In the file each name stands in quotes followed by an equals sign.
    const std::string hive = test::ReadFile(Registry::HiveFile(HKEY_CURRENT_USER));
    for (const char* name : {"InFormat", "OutFormat", "dwSampleRate", "dwReSampleRate", "nMode", "dwBitrate", "nPreset",
                             "dwPsyModel", "nVBRQuality", "dwMpegVersion", "btReserved0", "btReserved1", "btReserved2",
                             "btReserved3", "bPrivate", "bCRC", "bCopyright", "bOriginal", "bWriteVBRHeader",
                             "bEnableVBR", "rbFraunhofer", "rbLameEnc"})
        EXPECT_NE(hive.find(std::string("\"") + name + "\"="), std::string::npos) << name;
    EXPECT_EQ(Stored("OutFormat"), RegData::String("24000 Hz - Mono - 96 kbps"));
    // The output is mono, so the mode is 3 and the mid/side box has no say in it, although its own
    // byte is still stored as 255.
    EXPECT_EQ(Stored("nMode"), RegData::Integer(3));
    EXPECT_EQ(Stored("btReserved1"), RegData::Integer(255));
    EXPECT_EQ(Stored("bPrivate"), RegData::Integer(1));
    EXPECT_EQ(Stored("rbFraunhofer"), RegData::Integer(1));
    EXPECT_EQ(Stored("rbLameEnc"), RegData::Integer(0));
    EXPECT_EQ(Stored("WriteId3v2"), RegData::Integer(0));
    EXPECT_EQ(Stored("EmbedCoverArt"), RegData::Integer(0));
    EXPECT_EQ(Stored("CoverMaxSize"), RegData::Integer(500));
    EXPECT_EQ(Stored("CopyFolderImages"), RegData::Integer(1));
    EXPECT_EQ(Stored("Channels"), RegData::String("mono"));
    EXPECT_EQ(Stored("TracksAtOnce"), RegData::Integer(first.TracksAtOnce()));
    EXPECT_FALSE(Stored("UseLameEnc"));

    TFormFhgOptions second(nullptr, key_);
    BE_CONFIG restored = BeConfigZero();
    second.RestoreSettings(restored);
    BE_CONFIG read = BeConfigZero();
    second.ReadSettings(read);
    // Both records start from BeConfigZero, so comparing every byte also covers fields that the
    // lines below do not name.
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
    EXPECT_EQ(restored.dwSampleRate, 24000u);
    EXPECT_EQ(restored.dwReSampleRate, 48000u);
    EXPECT_EQ(restored.nPreset, 2);
    EXPECT_EQ(restored.bCopyright, BE_TRUE);
    EXPECT_EQ(restored.dwMpegVersion, 0u);  // as the record held it when stored
    EXPECT_EQ(second.OutFormatText(), "24000 Hz - Mono - 96 kbps");
    // 88 entries belong to the 48000 Hz input, so the list was rebuilt for the restored input and
    // the output choice survived that.
    EXPECT_EQ(Entries(second.cbOutFormat).size(), 88u);
    EXPECT_TRUE(second.FhgSelected());
    EXPECT_EQ(second.EncoderType(), vletFraunhofer);
    EXPECT_FALSE(second.WriteId3v2());
    EXPECT_FALSE(second.EmbedCover());
    // The same setting is also read straight from the key, without a dialog.
    EXPECT_FALSE(ReadEmbedCoverArt(key_));
    EXPECT_EQ(second.CoverMaxSize(), 500u);
    EXPECT_TRUE(second.CopyFolderImages());
    EXPECT_EQ(second.Channels(), TChannelChoice::Mono);
    EXPECT_EQ(second.TracksAtOnce(), first.TracksAtOnce());
}

// A size stored by hand shows as one more entry; one out of range keeps covers as they are.
TEST_F(FhgOptionsTest, AStoredCoverSizeIsShownOrIgnored) {
    // The box has six entries of its own. 700 is in range but not among them, so it is added as a
    // seventh; 300 is already there. 5000 and -1 are out of range and read as 0, which leaves the
    // cover's size alone.
    for (const auto& [stored, shown] : {std::pair{700, 700u}, std::pair{5000, 0u}, std::pair{-1, 0u}, std::pair{300, 300u}}) {
        WriteRegValue(HKEY_CURRENT_USER, key_, "CoverMaxSize", Variant(stored));
        TFormFhgOptions form(nullptr, key_);
        BE_CONFIG c = BeConfigZero();
        form.RestoreSettings(c);
        EXPECT_EQ(form.CoverMaxSize(), shown) << stored;
        EXPECT_EQ(form.cbCoverSize->count(), stored == 700 ? 7 : 6) << stored;
    }
}

TEST_F(FhgOptionsTest, TracksAtOnceDefaultsToTheCoresAndAStoredValueIsBroughtIntoRange) {
    {
        TFormFhgOptions form(nullptr, key_);
        BE_CONFIG c = BeConfigZero();
        form.RestoreSettings(c);
        // hardware_concurrency may return 0 when the number is unknown, and the lower limit turns
        // that into one track.
        EXPECT_EQ(form.TracksAtOnce(),
                  std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, TFormFhgOptions::MaxTracksAtOnce));
    }
    // Values outside 1 to 16 move to the nearer end instead of falling back to the default, so 17
    // and 100000 both show as 16, and 0 and -4 as 1.
    const struct {
        int stored;
        int shown;
    } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {7, 7}, {16, 16}, {17, 16}, {100000, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteRegValue(HKEY_CURRENT_USER, key_, "TracksAtOnce", c.stored);
        TFormFhgOptions form(nullptr, key_);
        BE_CONFIG config = BeConfigZero();
        form.RestoreSettings(config);
        EXPECT_EQ(form.TracksAtOnce(), c.shown);
    }
}

TEST_F(FhgOptionsTest, CancelKeepsTheStoredValuesAndTheNextShowingShowsThem) {
    TFormFhgOptions form(nullptr, key_);
    DialogScript script;
    script.OnModalForm = [](TForm& f) { test::Click(static_cast<TFormFhgOptions&>(f).pbOK); };
    // The first OK writes the defaults, so there is a stored state for the cancelled showing to
    // leave untouched.
    ASSERT_TRUE(form.Execute());
    const std::string before = test::ReadFile(Registry::HiveFile(HKEY_CURRENT_USER));

    script.OnModalForm = [](TForm& f) {
        auto& o = static_cast<TFormFhgOptions&>(f);
        ChangeEverything(o);
        test::Click(o.pbCancel);
    };
    EXPECT_FALSE(form.Execute());
    // The whole hive file is compared, so a cancel that wrote any value at all would fail.
    EXPECT_EQ(test::ReadFile(Registry::HiveFile(HKEY_CURRENT_USER)), before);

    std::string out;
    // Starts with the wrong answer, so the check below fails if the handler never ran.
    bool fast = true;
    // Looks without clicking. The same form held the cancelled changes a moment ago, so seeing the
    // defaults means that each showing restores the stored values first.
    script.OnModalForm = [&](TForm& f) {
        auto& o = static_cast<TFormFhgOptions&>(f);
        out = o.OutFormatText();
        fast = o.rbModeFast->isChecked();
    };
    EXPECT_FALSE(form.Execute());  // closed without OK
    EXPECT_EQ(out, "44100 Hz - Stereo - 128 kbps");
    EXPECT_FALSE(fast);
    EXPECT_EQ(test::ReadFile(Registry::HiveFile(HKEY_CURRENT_USER)), before);
}

TEST_F(FhgOptionsTest, StoredOutFormatOutsideTheListIsShownAsStored) {
    // The list stops at 160 kbps for this rate, so the text matches no entry. It is still shown,
    // because replacing it would silently change what the user had stored.
    WriteRegValue(HKEY_CURRENT_USER, key_, "OutFormat", "22050 Hz - Stereo - 256 kbps");
    TFormFhgOptions form(nullptr, key_);
    BE_CONFIG c = BeConfigZero();
    form.RestoreSettings(c);
    EXPECT_EQ(form.OutFormatText(), "22050 Hz - Stereo - 256 kbps");
    EXPECT_EQ(form.cbOutFormat->findText(QStringLiteral("22050 Hz - Stereo - 256 kbps")), -1);
}

TEST_F(FhgOptionsTest, DetectEncodersFollowsTheLibraryFiles) {
    test::TempDir dir;
    // One letter is enough content: detection goes by the file being there and does not need a
    // working library.
    test::WriteFile(dir.File("fhg.dll"), "x");
    test::WriteFile(dir.File("lame.dll"), "x");
    const struct {
        const char* fhg;
        const char* lame;
        bool fhgShown, lameShown;
    } cases[] = {
        {"fhg.dll", "lame.dll", true, true},
        {"fhg.dll", "none.dll", true, false},
        {"none.dll", "lame.dll", false, true},
        {"none.dll", "none.dll", false, false},
    };
    TFormFhgOptions form(nullptr, key_);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fhg) + " " + c.lame);
        // The machine values give the full path of each library. "none.dll" is never created, so
        // it stands for an encoder that is not installed.
        WriteRegValue(HKEY_LOCAL_MACHINE, MakerKey, "FhgEncoder", dir.File(c.fhg));
        WriteRegValue(HKEY_LOCAL_MACHINE, MakerKey, "LameEnc", dir.File(c.lame));
        // The result is true when at least one encoder was found. The form is reused, so a button
        // hidden in one case has to come back in the next.
        EXPECT_EQ(form.DetectEncoders(), c.fhgShown || c.lameShown);
        EXPECT_EQ(!form.rbFraunhofer->isHidden(), c.fhgShown);
        EXPECT_EQ(!form.rbLameEnc->isHidden(), c.lameShown);
        EXPECT_TRUE(form.rbBladeEnc->isHidden());
    }
    // Without machine values: the system folder's libraries of this build.
    Registry::DeleteKey(HKEY_LOCAL_MACHINE, MakerKey);
    EXPECT_TRUE(form.DetectEncoders());
    EXPECT_FALSE(form.rbFraunhofer->isHidden());
    EXPECT_FALSE(form.rbLameEnc->isHidden());
}

TEST_F(FhgOptionsTest, EncoderChoiceDescriptionAndEnabledOptions) {
    TFormFhgOptions form(nullptr, key_);
    form.show();
    // The clicks below need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    test::Click(form.rbLameEnc);
    EXPECT_EQ(form.EncoderType(), vletLameEnc);
    EXPECT_TRUE(form.LameSelected());
    EXPECT_FALSE(form.BladeSelected());
    EXPECT_EQ(form.EncoderDescription(), "No MP3 Encoder to use");
    // With LAME selected the padding group and the intensity and downmix boxes are greyed out,
    // while mid/side, quality and VBR stay usable. Choosing Fraunhofer brings the first three
    // back.
    EXPECT_FALSE(form.gbPadding->isEnabled());
    EXPECT_FALSE(form.cbIntensity->isEnabled());
    EXPECT_FALSE(form.cbDownmix->isEnabled());
    EXPECT_TRUE(form.cbMidside->isEnabled());
    EXPECT_TRUE(form.gbQuality->isEnabled());
    EXPECT_TRUE(form.cbVBR->isEnabled());

    test::Click(form.rbFraunhofer);
    EXPECT_EQ(form.EncoderType(), vletFraunhofer);
    EXPECT_TRUE(form.gbPadding->isEnabled());
    EXPECT_TRUE(form.cbIntensity->isEnabled());
    EXPECT_TRUE(form.cbDownmix->isEnabled());
    const struct {
        QRadioButton* mode;
        const char* text;
    } modes[] = {{form.rbModeFast, "Fraunhofer MP3 Encoder, Fast Mode"},
                 {form.rbModeNormal, "Fraunhofer MP3 Encoder, Normal Mode"},
                 {form.rbModeHigh, "Fraunhofer MP3 Encoder, High Quality Mode"}};
    // Only the quality buttons change here; the description is worked out from the current choice
    // each time it is asked for.
    for (const auto& m : modes) {
        m.mode->setChecked(true);
        EXPECT_EQ(form.EncoderDescription(), m.text);
    }

    // Selecting an encoder whose button is hidden shows the button again, since a selected but
    // invisible button would leave the user with no visible choice. The Blade type is handled
    // differently: Fraunhofer is selected instead and the Blade button stays hidden.
    form.rbLameEnc->hide();
    form.SetEncoderType(vletLameEnc);
    EXPECT_TRUE(form.LameSelected());
    EXPECT_FALSE(form.rbLameEnc->isHidden());
    form.SetEncoderType(vletBladeEnc);
    EXPECT_TRUE(form.FhgSelected());
    EXPECT_TRUE(form.rbBladeEnc->isHidden());
    form.hide();
}

TEST_F(FhgOptionsTest, ApplyFontColoursTheBoxesAndTheForm) {
    TFormFhgOptions form(nullptr, key_);
    TFont font;
    font.font = QFont(QStringLiteral("DejaVu Sans Mono"));
    font.font.setBold(true);
    // Green, so the white caption checked at the end cannot simply be the font's colour.
    font.color = QColor(0, 255, 0);
    form.ApplyFont(font, Qt::black);
    // The font's colour becomes the text and the second argument the background, for the boxes and
    // for the window behind them.
    for (QComboBox* box : {form.cbInFormat, form.cbOutFormat, form.cbVBR}) {
        EXPECT_EQ(box->palette().color(QPalette::Text), QColor(0, 255, 0));
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::black));
        EXPECT_TRUE(box->font().bold());
        EXPECT_EQ(box->font().family(), QStringLiteral("DejaVu Sans Mono"));
    }
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::black));
    // Captions stay readable on the dark background.
    EXPECT_EQ(form.lblInFormat->palette().color(QPalette::WindowText), QColor(Qt::white));
}

// The controls of each format's page, in the order of TOutputKind.
std::vector<std::vector<QWidget*>> FormatPages(const TFormFhgOptions& f) {
    // The index of a page equals the number of its TOutputKind, and the tests rely on that when
    // they compare the two. The first control of each list also stands for its page where one is
    // enough. The AAC VBR box is listed only when kAacHasVbr is set.
    return {{f.cbInFormat, f.cbOutFormat, f.rbLameEnc, f.rbModeHigh, f.rbPaddingISO, f.cbMidside, f.cbVBR, f.cbWriteId3v2},
            {f.rbOpusDefaultBitrate, f.rbOpusBitrate, f.dfnOpusBitrate, f.cbOpusMode, f.dfnOpusComplexity},
            {f.dfnVorbisQuality},
            {f.dfnFlacLevel},
            kAacHasVbr ? std::vector<QWidget*>{f.rbAacDefaultBitrate, f.rbAacBitrate, f.dfnAacBitrate, f.cbAacVbr}
                       : std::vector<QWidget*>{f.rbAacDefaultBitrate, f.rbAacBitrate, f.dfnAacBitrate},
            {f.gbAlac}};
}

// The & letters of the controls a person can see, lower case.
std::map<QChar, int> VisibleMnemonics(const TFormFhgOptions& form) {
    std::map<QChar, int> count;
    const auto add = [&count](const QString& text) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        // A letter has to follow the sign, so a text ending in & is not read past its end. Upper
        // and lower case count as the same key.
        if (at >= 0 && at + 1 < text.size()) ++count[text[at + 1].toLower()];
    };
    // A label without a buddy has nothing to pass the focus to, so its letter is no shortcut and
    // is left out.
    for (const QLabel* l : form.findChildren<QLabel*>())
        if (l->isVisibleTo(&form) && l->buddy()) add(l->text());
    for (const QAbstractButton* b : form.findChildren<QAbstractButton*>())
        if (b->isVisibleTo(&form)) add(b->text());
    return count;
}

TEST_F(FhgOptionsTest, EachFormatShowsOnlyItsOwnSettings) {
    TFormFhgOptions form(nullptr, key_);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.cbOutputKind->count(), 6);
    const auto pages = FormatPages(form);
    // Lets pending layout events finish, so the size and place noted next are the settled ones.
    QApplication::processEvents();
    const QSize shownSize = form.size();
    const QPoint shownAt = form.pos();
    for (int kind = 0; kind < 6; ++kind) {
        SCOPED_TRACE(Ss(form.cbOutputKind->itemText(kind)));
        form.cbOutputKind->setCurrentIndex(kind);
        // Each format is checked against all six pages, so a control that shows on a second page
        // is caught as well as one missing from its own.
        for (int page = 0; page < 6; ++page)
            for (QWidget* w : pages[page]) EXPECT_EQ(w->isVisibleTo(&form), page == kind) << Ss(w->objectName());
        for (QWidget* w : {static_cast<QWidget*>(form.cbOutputKind), static_cast<QWidget*>(form.dfnTracksAtOnce),
                           static_cast<QWidget*>(form.pbOK), static_cast<QWidget*>(form.pbHelp)})
            EXPECT_TRUE(w->isVisibleTo(&form)) << Ss(w->objectName());
        // Keyboard reach: the choice and the common field keep their letters on
        // every page, and the new pages have no letter twice.
        const auto letters = VisibleMnemonics(form);
        // at() throws when the letter is missing, which fails the test just as a count other than
        // 1 does.
        EXPECT_EQ(letters.at(QLatin1Char('u')), 1);
        EXPECT_EQ(letters.at(QLatin1Char('r')), 1);
        // The MP3 page, number 0, is left out of the rule that no letter occurs twice.
        if (kind != 0)
            for (const auto& [letter, n] : letters) EXPECT_EQ(n, 1) << Ss(QString(letter));
        QApplication::processEvents();
        // The dialog holds still: the size and the place of the largest page whatever is chosen.
        EXPECT_EQ(form.size(), shownSize);
        EXPECT_EQ(form.pos(), shownAt);
        // The position is turned into form coordinates first, because each control reports its
        // place within its own parent.
        for (QWidget* w : pages[kind])
            EXPECT_TRUE(form.rect().contains(QRect(w->mapTo(&form, QPoint()), w->size()))) << Ss(w->objectName());
    }
    form.hide();
}

// Rows added to a page, or beside the pages and shown for one format only,
// change nothing of that: the dialog is measured with every format.
TEST_F(FhgOptionsTest, OneSizeForEveryFormatWhateverRowsTheFormatsShow) {
    TFormFhgOptions form(nullptr, key_);
    // A small page grows past the largest one, and a row of its own shows for FLAC alone.
    auto* flacGrid = qobject_cast<QGridLayout*>(form.gbFlac->layout());
    ASSERT_NE(flacGrid, nullptr);
    // Each label goes to the current row count, which is one past the last row, so nothing already
    // in the grid is covered.
    for (int i = 0; i < 30; ++i)
        flacGrid->addWidget(new QLabel(QStringLiteral("Row %1").arg(i), form.gbFlac), flacGrid->rowCount(), 0);
    auto* flacOnly = new QLabel(QStringLiteral("Bit depth: the source's"), &form);
    // Goes into the form's own layout, outside the pages, so its height counts for the dialog as a
    // whole.
    qobject_cast<QBoxLayout*>(form.layout())->insertWidget(1, flacOnly);
    const auto follow = [&] { flacOnly->setVisible(form.cbOutputKind->currentIndex() == static_cast<int>(TOutputKind::Flac)); };
    QObject::connect(form.cbOutputKind, &QComboBox::currentIndexChanged, &form, follow);
    // currentIndexChanged comes only with a change, so the starting state has to be set once by
    // hand.
    follow();
    std::vector<QSize> sizes;
    for (const TOutputKind kind : {TOutputKind::Mp3, TOutputKind::Opus, TOutputKind::Vorbis, TOutputKind::Flac,
                                   TOutputKind::Aac, TOutputKind::Alac}) {
        TOutputFormat f;
        f.Kind = kind;
        WriteOutputFormat(key_, f);  // the showing restores it
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Confirms that showing the form read the format just stored; otherwise the sizes below
        // could all belong to one and the same page.
        EXPECT_EQ(form.cbOutputKind->currentIndex(), static_cast<int>(kind));
        QApplication::processEvents();
        // Collected for all six formats and compared at the end, so the order in which they were
        // shown does not matter.
        sizes.push_back(form.size());
        // Every control of the page shown is whole.
        EXPECT_GE(form.height(), form.layout()->totalSizeHint().height());
        EXPECT_GE(form.width(), form.layout()->totalSizeHint().width());
        form.hide();
    }
    for (const QSize& s : sizes) EXPECT_EQ(s, sizes.front());
}

TEST_F(FhgOptionsTest, SettingBoxesOfferOnlyWhatTheWritersTake) {
    TFormFhgOptions form(nullptr, key_);
    // The starting value is what a box holds before anything is restored. The Vorbis range begins
    // at -1, so a negative quality is valid there.
    const struct {
        QSpinBox* box;
        int low, high, start;
    } cases[] = {{form.dfnOpusBitrate, 6, 510, 128},
                 {form.dfnOpusComplexity, 0, 10, 10},
                 {form.dfnVorbisQuality, -1, 10, 5},
                 {form.dfnFlacLevel, 0, 8, 5},
                 {form.dfnAacBitrate, 64, 320, 192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Ss(c.box->objectName()));
        EXPECT_EQ(c.box->minimum(), c.low);
        EXPECT_EQ(c.box->maximum(), c.high);
        EXPECT_EQ(c.box->value(), c.start);
    }
    EXPECT_EQ(form.cbOpusMode->count(), 3);
    // A first run is MP3 with each writer's own defaults, the Opus rate by the channels.
    BE_CONFIG config = BeConfigZero();
    form.RestoreSettings(config);
    // With nothing stored the dialog gives exactly a default TOutputFormat, so a change to those
    // defaults has to be made in the dialog too.
    EXPECT_EQ(form.OutputFormat(), TOutputFormat{});
    EXPECT_TRUE(form.rbOpusDefaultBitrate->isChecked());
    EXPECT_FALSE(form.dfnOpusBitrate->isEnabled());
    // While the default button is on, the number in the box is ignored. Choosing the other button
    // enables the box, and its 128 becomes the bit rate.
    test::Click(form.rbOpusBitrate);
    EXPECT_TRUE(form.dfnOpusBitrate->isEnabled());
    EXPECT_EQ(form.OutputFormat().OpusBitrate, 128);
    // AAC the same way; a VBR quality turns the bit rate rows off.
    EXPECT_TRUE(form.rbAacDefaultBitrate->isChecked());
    EXPECT_FALSE(form.dfnAacBitrate->isEnabled());
    test::Click(form.rbAacBitrate);
    EXPECT_TRUE(form.dfnAacBitrate->isEnabled());
    EXPECT_EQ(form.OutputFormat().AacBitrate, 192u);
    EXPECT_EQ(form.cbAacVbr->count(), 6);
    if (kAacHasVbr) {
        // The index of the entry is the VBR quality, and 0 means none. Going back to 0 enables the
        // bit rate again, and the button chosen before is still on.
        form.cbAacVbr->setCurrentIndex(2);
        EXPECT_FALSE(form.dfnAacBitrate->isEnabled());
        EXPECT_FALSE(form.rbAacBitrate->isEnabled());
        EXPECT_EQ(form.OutputFormat().AacVbr, 2);
        form.cbAacVbr->setCurrentIndex(0);
        EXPECT_TRUE(form.dfnAacBitrate->isEnabled());
    }
}

// Chooses `f` the way a person does, through the controls.
void Choose(TFormFhgOptions& form, const TOutputFormat& f) {
    form.cbOutputKind->setCurrentIndex(static_cast<int>(f.Kind));
    // A bit rate of 0 means the writer's own default. The box starts at 6 and cannot hold 0, so
    // the radio button carries it; AAC below does the same, with a box that starts at 64.
    if (f.OpusBitrate == 0) {
        form.rbOpusDefaultBitrate->setChecked(true);
    } else {
        form.rbOpusBitrate->setChecked(true);
        form.dfnOpusBitrate->setValue(f.OpusBitrate);
    }
    form.cbOpusMode->setCurrentIndex(static_cast<int>(f.OpusMode));
    form.dfnOpusComplexity->setValue(f.OpusComplexity);
    form.dfnVorbisQuality->setValue(f.VorbisQuality);
    form.dfnFlacLevel->setValue(f.FlacLevel);
    if (f.AacBitrate == 0) {
        form.rbAacDefaultBitrate->setChecked(true);
    } else {
        form.rbAacBitrate->setChecked(true);
        form.dfnAacBitrate->setValue(static_cast<int>(f.AacBitrate));
    }
    form.cbAacVbr->setCurrentIndex(f.AacVbr);
}

TEST_F(FhgOptionsTest, EachFormatRoundTripsThroughOkAndIsTheTracksFormatText) {
    // Fills the struct by position, so the order of the arguments follows the order of its first
    // six fields.
    const auto make = [](TOutputKind kind, int bitrate, TOpusMode mode, int complexity, int quality, int level) {
        return TOutputFormat{kind, bitrate, mode, complexity, quality, level};
    };
    const auto aac = [](std::uint32_t bitrate, int vbr) {
        TOutputFormat f;
        f.Kind = TOutputKind::Aac;
        f.AacBitrate = bitrate;
        f.AacVbr = vbr;
        return f;
    };
    // Each text names only its own format's settings. The other fields therefore hold their
    // defaults, or parsing the text could not give back the same struct. The MP3 row is the
    // exception: it carries unusual values for the other formats, to show that they are stored
    // although MP3 is chosen.
    const struct {
        TOutputFormat format;
        const char* text;
        const char* encoder;
    } cases[] = {
        {make(TOutputKind::Opus, 96, TOpusMode::ConstrainedVbr, 3, 5, 5), "Opus - 96 kbps - CVBR - complexity 3",
         "Opus writer"},
        {make(TOutputKind::Opus, 0, TOpusMode::Cbr, 0, 5, 5), "Opus - CBR - complexity 0", "Opus writer"},
        {make(TOutputKind::Opus, 510, TOpusMode::Vbr, 10, 5, 5), "Opus - 510 kbps - VBR - complexity 10",
         "Opus writer"},
        {make(TOutputKind::Vorbis, 0, TOpusMode::Vbr, 10, -1, 5), "Ogg Vorbis - quality -1", "Ogg Vorbis writer"},
        {make(TOutputKind::Vorbis, 0, TOpusMode::Vbr, 10, 10, 5), "Ogg Vorbis - quality 10", "Ogg Vorbis writer"},
        {make(TOutputKind::Flac, 0, TOpusMode::Vbr, 10, 5, 0), "FLAC - level 0", "FLAC writer"},
        {make(TOutputKind::Flac, 0, TOpusMode::Vbr, 10, 5, 8), "FLAC - level 8", "FLAC writer"},
        {make(TOutputKind::Mp3, 64, TOpusMode::Cbr, 2, 7, 1), "44100 Hz - Stereo - 128 kbps", "No MP3 Encoder to use"},
        {aac(0, 0), "AAC (M4A)", "AAC writer"},
        {aac(256, 0), "AAC (M4A) - 256 kbit/s", "AAC writer"},
        {aac(64, 0), "AAC (M4A) - 64 kbit/s", "AAC writer"},
        {aac(0, kAacHasVbr ? 4 : 0), kAacHasVbr ? "AAC (M4A) - VBR 4" : "AAC (M4A)", "AAC writer"},
        {make(TOutputKind::Alac, 0, TOpusMode::Vbr, 10, 5, 5), "Apple Lossless (M4A)", "Apple Lossless writer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The key is shared by all cases, so it is emptied each time and every case starts as a
        // first run.
        Registry::DeleteKey(HKEY_CURRENT_USER, key_);
        TFormFhgOptions first(nullptr, key_);
        DialogScript script;
        script.OnModalForm = [&c](TForm& f) {
            auto& o = static_cast<TFormFhgOptions&>(f);
            Choose(o, c.format);
            test::Click(o.pbOK);
        };
        ASSERT_TRUE(first.Execute());
        // Compares the stored format as a whole, which includes the settings of formats that were
        // not chosen.
        EXPECT_EQ(ReadOutputFormat(key_), c.format);
        EXPECT_EQ(first.OutFormatText(), c.text);
        EXPECT_EQ(first.EncoderDescription(), c.encoder);
        const auto parsed = ParseOutputFormatText(first.OutFormatText());
        if (c.format.Kind == TOutputKind::Mp3) {
            EXPECT_FALSE(parsed);  // an MP3 text stays an MP3 format to the batch
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, c.format);
        }
        // The MP3 settings are kept beside the other format's.
        EXPECT_EQ(Stored("OutFormat"), RegData::String("44100 Hz - Stereo - 128 kbps"));

        // The second dialog has seen none of the choices, so its format, text and visible page
        // come from the registry alone.
        TFormFhgOptions second(nullptr, key_);
        BE_CONFIG config = BeConfigZero();
        second.RestoreSettings(config);
        EXPECT_EQ(second.OutputFormat(), c.format);
        EXPECT_EQ(second.OutFormatText(), c.text);
        const auto pages = FormatPages(second);
        for (int page = 0; page < 6; ++page)
            EXPECT_EQ(pages[page].front()->isVisibleTo(&second), page == static_cast<int>(c.format.Kind)) << page;
    }
}

TEST_F(FhgOptionsTest, CancelKeepsTheStoredOutputFormat) {
    const TOutputFormat flac{TOutputKind::Flac, 0, TOpusMode::Vbr, 10, 5, 7};
    // Stored directly and not through a dialog, so the handler can check that the showing picks it
    // up before anything is changed.
    WriteOutputFormat(key_, flac);
    TFormFhgOptions form(nullptr, key_);
    DialogScript script;
    script.OnModalForm = [](TForm& f) {
        auto& o = static_cast<TFormFhgOptions&>(f);
        EXPECT_TRUE(o.gbFlac->isVisibleTo(&o));
        EXPECT_EQ(o.dfnFlacLevel->value(), 7);
        // Fields not given here take their defaults, so the FLAC level changes from 7 as well and
        // the cancel has more than one value to discard.
        Choose(o, TOutputFormat{TOutputKind::Opus, 48});
        test::Click(o.pbCancel);
    };
    EXPECT_FALSE(form.Execute());
    EXPECT_EQ(ReadOutputFormat(key_), flac);
}

}  // namespace
}  // namespace vac

namespace vac {
namespace {

// Runs without the fixture, so it sets up the registry paths and empties its own key itself.
TEST(FhgOptionsKeyboardTest, EnterInAFieldPressesOkAndEscapeCancels) {
    InitRegistryPaths();
    const std::string key = "Software\\Vantle\\Options Test\\Keyboard";
    Registry::DeleteKey(HKEY_CURRENT_USER, key);
    TFormFhgOptions form(nullptr, key);
    DialogScript script;
    script.OnModalForm = [](TForm& f) {
        auto& o = static_cast<TFormFhgOptions&>(f);
        // Both keys go to the edit inside the VBR box, where a user would be typing. They have to
        // pass through it to the form, or they would end in the field.
        o.cbVBR->lineEdit()->setFocus();
        SetComboText(o.cbVBR, QStringLiteral("2"));
        QTest::keyClick(o.cbVBR->lineEdit(), Qt::Key_Escape);
    };
    EXPECT_FALSE(form.Execute());
    // The quality was typed before Escape, so a missing value shows that it was dropped and not
    // stored on the way out.
    EXPECT_FALSE(Registry::ReadValue(HKEY_CURRENT_USER, key, "nVBRQuality"));
    script.OnModalForm = [](TForm& f) {
        auto& o = static_cast<TFormFhgOptions&>(f);
        // Typed again because the cancelled text does not carry over to the next showing.
        SetComboText(o.cbVBR, QStringLiteral("2"));
        QTest::keyClick(o.cbVBR->lineEdit(), Qt::Key_Return);
    };
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(Registry::ReadValue(HKEY_CURRENT_USER, key, "nVBRQuality"), RegData::Integer(2));
}

}  // namespace
}  // namespace vac
