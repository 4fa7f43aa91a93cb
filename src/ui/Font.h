#pragma once
// A font with its colour, as the font and colour settings hand it to windows.
#include <QColor>
#include <QFont>

namespace vac {

struct TFont {
    QFont font;
    QColor color{Qt::black};
};

}  // namespace vac
