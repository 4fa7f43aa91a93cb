/*
 * Drives buttons, captures widgets and formats recorded messages for the widget tests; pictures go
 * to a folder fixed at compile time by VAC_GALLERY_DIR.
 */
#include "UiTestUtil.h"

#include <QDir>
#include <QPixmap>

namespace vac::test {

void Click(QAbstractButton* button) {
    // On null the ASSERT records a failure and returns before the button is used.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

std::string SaveToGallery(QWidget* widget, const std::string& name) {
    QDir().mkpath(QStringLiteral(VAC_GALLERY_DIR));
    const QString path = QStringLiteral(VAC_GALLERY_DIR "/%1.png").arg(QString::fromStdString(name));
    const QPixmap shot = widget->grab();
    if (shot.isNull() || !shot.save(path, "PNG")) return {};
    return path.toStdString();
}

std::vector<std::string> MessageTexts(const DialogScript& script) {
    std::vector<std::string> out;
    for (const auto& m : script.messages) out.push_back(m.caption + ": " + m.text);
    return out;
}

}  // namespace vac::test
