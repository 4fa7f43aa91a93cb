#pragma once
// Helpers of the widget tests.
#include <gtest/gtest.h>

#include <QAbstractButton>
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

// Messages a script recorded, as "Caption: text" lines, for readable failures.
std::vector<std::string> MessageTexts(const DialogScript& script);

}  // namespace vac::test
