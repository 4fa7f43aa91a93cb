// The drawn glyphs of the tool bar and the button panel, in a light and a
// dark theme, enabled and disabled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include "UiTestUtil.h"
#include "ui/Glyphs.h"

namespace vac {
namespace {

constexpr TGlyph kEvery[] = {TGlyph::Play,   TGlyph::Decode,    TGlyph::External, TGlyph::Stop,  TGlyph::Add,
                             TGlyph::Folder, TGlyph::Options,   TGlyph::Remove,   TGlyph::RemoveAll,
                             TGlyph::Help,   TGlyph::Close,     TGlyph::New,      TGlyph::Open,  TGlyph::Font,
                             TGlyph::Home,   TGlyph::Support,   TGlyph::Ok,       TGlyph::Cancel, TGlyph::Save};

// Seen on the button's face in either theme, and a disabled one seen too but
// never like an enabled one.
TEST(GlyphsTest, EveryGlyphStandsOutInALightAndADarkThemeAndDisabledLooksDisabled) {
    const struct {
        const char* name;
        QPalette palette;
    } themes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", test::DarkPalette()}};
    for (const auto& theme : themes) {
        test::ScopedPalette scoped(theme.palette);
        const QColor face = theme.palette.color(QPalette::Active, QPalette::Button);
        const QColor disabledFace = theme.palette.color(QPalette::Disabled, QPalette::Button);
        for (const TGlyph glyph : kEvery) {
            SCOPED_TRACE(std::string(theme.name) + " glyph " + std::to_string(static_cast<int>(glyph)));
            const QIcon icon = GlyphIcon(glyph, nullptr);
            const test::GlyphInk on = test::InkOf(icon, QIcon::Normal, face);
            EXPECT_GE(on.pixels, 20);
            EXPECT_GE(on.standingOut, 0.8);
            const test::GlyphInk off = test::InkOf(icon, QIcon::Disabled, disabledFace, 1.3);
            EXPECT_GE(off.pixels, 20);
            EXPECT_GE(off.standingOut, 0.8);
            EXPECT_GE(ContrastRatio(on.mean, off.mean), 1.4);
        }
    }
}

// The same icon takes the colours of the moment it is painted: the theme may
// change while the window is open, and a control's own palette counts.
TEST(GlyphsTest, AnIconFollowsThePaletteWhenItIsPainted) {
    const QIcon icon = GlyphIcon(TGlyph::Stop, nullptr);
    const QPalette light = QApplication::style()->standardPalette();
    const QColor lightFace = light.color(QPalette::Button);
    {
        test::ScopedPalette scoped(light);
        EXPECT_LT(test::InkOf(icon, QIcon::Normal, lightFace).mean.lightnessF(), 0.5f);
    }
    const QPalette dark = test::DarkPalette();
    test::ScopedPalette scoped(dark);
    EXPECT_GE(test::InkOf(icon, QIcon::Normal, dark.color(QPalette::Button)).standingOut, 0.8);
    EXPECT_GT(test::InkOf(icon, QIcon::Normal, lightFace).mean.lightnessF(), 0.5f);

    QWidget control;
    control.setPalette(light);
    const QIcon own = GlyphIcon(TGlyph::Stop, &control);
    EXPECT_GE(test::InkOf(own, QIcon::Normal, lightFace).standingOut, 0.8);
}

// A dialog's OK, Cancel and Help are drawn too; a picture without a glyph
// is the style's.
TEST(GlyphsTest, DialogButtonPicturesAreDrawnWhereThereIsAGlyph) {
    const QPalette dark = test::DarkPalette();
    test::ScopedPalette scoped(dark);
    for (const auto picture : {QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton, QStyle::SP_DialogHelpButton,
                               QStyle::SP_DialogSaveButton, QStyle::SP_DirOpenIcon, QStyle::SP_FileIcon}) {
        SCOPED_TRACE(picture);
        EXPECT_GE(test::InkOf(StandardGlyph(picture, nullptr), QIcon::Normal, dark.color(QPalette::Button)).standingOut, 0.8);
    }
    EXPECT_FALSE(StandardGlyph(QStyle::SP_DriveHDIcon, nullptr).isNull());
}

TEST(GlyphsTest, ContrastRatioIsTheReadabilityMeasure) {
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-6);
    EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::gray, Qt::gray), 1.0, 1e-6);
}

// A theme whose disabled text is the enabled one (or its face) still gets a
// disabled glyph between the two.
TEST(GlyphsTest, AThemeWithoutADistinctDisabledColourGetsOneBetween) {
    QPalette p = test::DarkPalette();
    p.setColor(QPalette::Disabled, QPalette::ButtonText, p.color(QPalette::Active, QPalette::ButtonText));
    const QColor enabled = GlyphColor(p, QIcon::Normal);
    const QColor disabled = GlyphColor(p, QIcon::Disabled);
    EXPECT_GE(ContrastRatio(enabled, disabled), 1.6);
    EXPECT_GE(ContrastRatio(disabled, p.color(QPalette::Disabled, QPalette::Button)), 1.35);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, p.color(QPalette::Disabled, QPalette::Button));
    EXPECT_GE(ContrastRatio(GlyphColor(p, QIcon::Disabled), p.color(QPalette::Disabled, QPalette::Button)), 1.35);
}

}  // namespace
}  // namespace vac
