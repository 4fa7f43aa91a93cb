// The playlist options dialog and the choices it stores.
#include "tracklist/ui/M3UOptions.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "UiTestUtil.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"

namespace vac {
namespace {

TEST(M3UOptionsTest, InitialStateAndLoadWithNothingStored) {
    TFormM3UOptions form;
    EXPECT_EQ(form.Options(), TM3UPlaylistOptions{});
    EXPECT_TRUE(form.rbRelativePath->isChecked());
    EXPECT_EQ(form.GetFileName(), "default.m3u");

    // Relative paths were on at the start, so turning them off here moves the form away from its
    // defaults. A load that fell back to defaults for a key with nothing stored would then differ
    // from the snapshot taken below.
    form.SetArtist(true);
    form.SetGenre(true);
    form.SetRelativePath(false);
    const TM3UPlaylistOptions before = form.Options();
    form.LoadOptions("Software\\Vantle\\M3UTest\\Nothing");
    EXPECT_EQ(form.Options(), before);
    // Comparing the two states for inequality means exactly one of the radio buttons is checked.
    EXPECT_NE(form.rbAbsolutePath->isChecked(), form.rbRelativePath->isChecked());
}

TEST(M3UOptionsTest, OKStoresTheChoicesAndTheyComeBack) {
    const std::string key = "Software\\Vantle\\M3UTest\\Stored";
    DialogScript script;
    // The answer is queued before the dialog opens, since the click on pbOpenFile happens inside
    // the handler below.
    script.AnswerFile(std::vector<std::string>{"/music/lists/mine.m3u"});
    script.OnModalForm = [](TForm& f) {
        auto& form = dynamic_cast<TFormM3UOptions&>(f);
        test::Click(form.cbAlbum);
        test::Click(form.cbYear);
        test::Click(form.rbAbsolutePath);
        test::Click(form.pbOpenFile);
        test::Click(form.pbOK);
    };
    EXPECT_TRUE(EditM3UOptions(nullptr, key));
    EXPECT_EQ(script.fileDialogs, std::vector<std::string>{"Save Media List"});
    // The path choice is stored inverted: RelativePath = false is written as M3UAbsolutPath =
    // true. The read passes false as its default, so true can only come from the stored value.
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key, "M3UAbsolutPath"));
    EXPECT_TRUE(ReadRegValue(HKEY_CURRENT_USER, key, "M3UAbsolutPath", Variant(false)).AsBool());

    // Starts from the default options and changes just the four fields the handler touched, so a
    // stray change to another field fails the comparison too.
    TM3UPlaylistOptions expected;
    expected.Album = true;
    expected.Year = true;
    expected.RelativePath = false;
    expected.FileName = "/music/lists/mine.m3u";
    TM3UPlaylistOptions stored;
    stored.Load(key);
    EXPECT_EQ(stored, expected) << "the batch reads them without the dialog";

    TFormM3UOptions restarted;
    restarted.LoadOptions(key);
    EXPECT_EQ(restarted.Options(), expected);
    EXPECT_TRUE(restarted.rbAbsolutePath->isChecked());
}

// Artist is clicked before each way out, so there is a change to discard. Both runs use the same
// key, which lets the check at the end cover them together.
TEST(M3UOptionsTest, CancelAndCloseWriteNothing) {
    const std::string key = "Software\\Vantle\\M3UTest\\Cancelled";
    DialogScript script;
    script.OnModalForm = [](TForm& f) {
        auto& form = dynamic_cast<TFormM3UOptions&>(f);
        test::Click(form.cbArtist);
        test::Click(form.pbCancel);
    };
    EXPECT_FALSE(EditM3UOptions(nullptr, key));
    script.OnModalForm = [](TForm& f) {
        test::Click(dynamic_cast<TFormM3UOptions&>(f).cbArtist);
        f.close();
    };
    EXPECT_FALSE(EditM3UOptions(nullptr, key));
    for (const char* name : {"M3UArtist", "M3URelativePath", "M3UFile"})
        EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key, name)) << name;
}

}  // namespace
}  // namespace vac
