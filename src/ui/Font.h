#pragma once
// A font with its colour, as the font and colour settings hand it to windows.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace vac {

struct TFont {
    QFont font;
    QColor color{Qt::black};
};

// Gives a field the list's look: the font's name and style (its size stays),
// its colour as the text colour, `background` behind it.
inline void ApplyFieldLook(QWidget* field, const TFont& font, const QColor& background) {
    QFont f = field->font();
    f.setFamily(font.font.family());
    f.setBold(font.font.bold());
    f.setItalic(font.font.italic());
    f.setUnderline(font.font.underline());
    f.setStrikeOut(font.font.strikeOut());
    field->setFont(f);
    QPalette p = field->palette();
    p.setColor(QPalette::Text, font.color);
    p.setColor(QPalette::Base, background);
    field->setPalette(p);
}

}  // namespace vac
