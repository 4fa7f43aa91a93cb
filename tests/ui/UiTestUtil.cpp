/*
 * Drives widgets and measures what they draw, for the widget tests. The click and the screenshot
 * act on a single widget, while the palette scope swaps the palette of the whole application, so a
 * QApplication must exist first. The ink measurement renders an icon off screen and reduces its
 * pixels to a count, a mean colour and a share.
 */
#include "UiTestUtil.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

#include "ui/Glyphs.h"

namespace vac::test {

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    // The assertion above returns from this function only, so after a null button the calling test
    // still runs on.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

std::string SaveToGallery(QWidget* widget, const std::string& name) {
    // A directory that already exists is fine; if it cannot be made, the save below fails and the
    // result is empty.
    QDir().mkpath(QStringLiteral(VAC_GALLERY_DIR));
    const QString path = QStringLiteral(VAC_GALLERY_DIR "/%1.png").arg(QString::fromStdString(name));
    const QPixmap shot = widget->grab();
    if (shot.isNull() || !shot.save(path, "PNG")) return {};
    return path.toStdString();
}

QPalette DarkPalette() {
    QPalette p;
    const QColor face(0x35, 0x35, 0x35), text(0xe6, 0xe6, 0xe6), off(0x80, 0x80, 0x80);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, face);
        p.setColor(group, QPalette::WindowText, disabled ? off : text);
        p.setColor(group, QPalette::Base, QColor(0x24, 0x24, 0x24));
        p.setColor(group, QPalette::AlternateBase, QColor(0x2e, 0x2e, 0x2e));
        p.setColor(group, QPalette::Text, disabled ? off : text);
        p.setColor(group, QPalette::PlaceholderText, off);
        p.setColor(group, QPalette::Button, face);
        p.setColor(group, QPalette::ButtonText, disabled ? off : text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, QColor(0x55, 0x55, 0x55));
        p.setColor(group, QPalette::Midlight, QColor(0x45, 0x45, 0x45));
        p.setColor(group, QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
        p.setColor(group, QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(group, QPalette::Shadow, QColor(0x10, 0x10, 0x10));
        p.setColor(group, QPalette::Highlight, disabled ? QColor(0x50, 0x50, 0x50) : QColor(0x3d, 0x8e, 0xe6));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, QColor(0x20, 0x20, 0x20));
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    }
    return p;
}

// The old palette is copied before the new one is set, so nested scopes must end in reverse order
// to restore it.
ScopedPalette::ScopedPalette(const QPalette& palette) : previous_(QApplication::palette()) {
    QApplication::setPalette(palette);
}
ScopedPalette::~ScopedPalette() { QApplication::setPalette(previous_); }

GlyphInk InkOf(const QIcon& icon, QIcon::Mode mode, const QColor& face, double ratio, int size) {
    // A device pixel ratio of 1.0 keeps the count independent of the screen's scaling.
    const QImage image = icon.pixmap(QSize(size, size), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    GlyphInk ink;
    double r = 0, g = 0, b = 0;
    int standing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Skips soft edges, whose colour would blur the mean: alpha 191 of 255 is dropped, 192
            // counts.
            if (c.alphaF() < 0.75f) continue;
            ++ink.pixels;
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            if (ContrastRatio(c, face) >= ratio) ++standing;
        }
    // With no ink the mean stays an invalid colour and the share 0, and the divisions below never
    // see a zero.
    if (ink.pixels == 0) return ink;
    ink.mean = QColor::fromRgbF(static_cast<float>(r / ink.pixels), static_cast<float>(g / ink.pixels),
                                static_cast<float>(b / ink.pixels));
    // The cast avoids integer division: 30 of 120 pixels give 0.25, not 0.
    ink.standingOut = static_cast<double>(standing) / ink.pixels;
    return ink;
}

std::vector<std::string> MessageTexts(const DialogScript& script) {
    std::vector<std::string> out;
    for (const auto& m : script.messages) out.push_back(m.caption + ": " + m.text);
    return out;
}

}  // namespace vac::test
