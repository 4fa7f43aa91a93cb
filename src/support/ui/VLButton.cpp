/*
 * Draws a push button with the widget style and gives it a one-pixel shift while the left mouse
 * button holds it down. The mouse handlers move the widget first and then pass the event to
 * QAbstractButton, which tracks the down state and emits the click. MouseDown and MouseUp share
 * the shift flag and the shifted position, so a press is undone at most once.
 */
#include "support/ui/VLButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "ui/Form.h"
#include "ui/Glyphs.h"

namespace vac {

TVLButton::TVLButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(20, 20));
    setCursor(Qt::PointingHandCursor);
}

void TVLButton::SetPicture(const QIcon& picture) {
    setIcon(picture);
    updateGeometry();
}

void TVLButton::SetHint(const QString& hint) {
    setToolTip(hint);
    setAccessibleName(hint);
}

// Text adds 20 pixels of margin and, beside an icon, a 6 pixel gap: a 20 pixel icon with 50 pixels
// of text gives 20 + 56 + 20 = 96. The width never falls below the height.
QSize TVLButton::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + (icon().isNull() ? 0 : 6);
    const int w = (icon().isNull() ? 0 : iconSize().width()) + textWidth + 20;
    const int h = std::max(iconSize().height(), fm.height()) + 10;
    return {std::max(w, h), h};
}

void TVLButton::MouseDown() {
    if (shifted_) return;
    move(pos() + QPoint(1, 1));
    shifted_ = true;
    // Pressed at (10, 10) this holds (11, 11); if the button is at (40, 10) on release, MouseUp
    // leaves it there.
    shiftedTo_ = pos();
}

void TVLButton::MouseUp() {
    if (!shifted_) return;
    shifted_ = false;
    // A layout that placed the button meanwhile has the last word.
    if (pos() == shiftedTo_) move(pos() - QPoint(1, 1));
}

void TVLButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) MouseDown();
    QAbstractButton::mousePressEvent(event);
}

void TVLButton::mouseReleaseEvent(QMouseEvent* event) {
    // Moved back before the base class runs, since that emits clicked() and its slots may run
    // long.
    if (event->button() == Qt::LeftButton) MouseUp();
    QAbstractButton::mouseReleaseEvent(event);
}

void TVLButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Shows the button down briefly and then clicks; no mouse event is involved, so the button
        // does not shift.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TVLButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    // initFrom knows nothing of the button's down state, so it is added here.
    if (isDown()) option.state |= QStyle::State_Sunken;
    else option.state |= QStyle::State_Raised;
    option.text = text();
    option.icon = icon();
    option.iconSize = iconSize();
    p.drawControl(QStyle::CE_PushButton, option);
    // The style's own focus mark is faint in many themes: a frame in the
    // highlight colour shows where the keyboard is.
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on its path, so the inset keeps the whole stroke inside the
        // widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 2, 2);
    }
}

TVLButton* MakeDialogButton(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap icon,
                            const char* hint, int minWidth) {
    auto* b = Named(new TVLButton(parent), name);
    b->setText(QString::fromUtf8(caption));
    b->SetPicture(StandardGlyph(icon, b));
    // A null hint leaves both tooltip and accessible name unset.
    if (hint) b->SetHint(QString::fromUtf8(hint));
    b->setMinimumWidth(minWidth);
    return b;
}

}  // namespace vac
