#pragma once
// Helpers of the widget tests.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QIcon>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <string>

#include "ui/Dialogs.h"

namespace vac::test {

// The child of `parent` with this object name and type; fails the test when missing.
template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A click with the mouse at the centre of a button.
void Click(QAbstractButton* button);

// Saves `widget` as <build>/gallery/<name>.png; the path, or empty on failure.
std::string SaveToGallery(QWidget* widget, const std::string& name);

// A dark desktop theme's palette: light text on dark faces.
QPalette DarkPalette();

// The application's palette for a scope (a dark theme), then the one before.
class ScopedPalette {
public:
    explicit ScopedPalette(const QPalette& palette);
    ~ScopedPalette();
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

private:
    QPalette previous_;
};

// A glyph's drawn pixels (those nearly opaque) at `size`, in `mode`: how
// many, their mean colour, and the share of them that stand out against
// `face` by a contrast ratio of at least `ratio`.
struct GlyphInk {
    int pixels = 0;
    QColor mean;
    double standingOut = 0;
};
GlyphInk InkOf(const QIcon& icon, QIcon::Mode mode, const QColor& face, double ratio = 3.0, int size = 24);

// Messages a script recorded, as "Caption: text" lines, for readable failures.
std::vector<std::string> MessageTexts(const DialogScript& script);

}  // namespace vac::test
