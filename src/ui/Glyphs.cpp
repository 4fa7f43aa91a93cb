/*
 * Draws the program's icons as vector shapes at the moment of painting. An icon engine holds the
 * glyph to draw and a widget to take colours from. Its paint reads that widget's palette, works
 * out a set of inks, fits a 24 by 24 grid into the target square and passes both to the drawing
 * routine; the pixmap calls end in the same paint. The line colour is picked by a luminance
 * contrast test, so a disabled glyph differs from an enabled one and still shows on the button.
 * Standard dialog pictures are mapped to these glyphs first, and the style supplies those that
 * have none.
 */
#include "ui/Glyphs.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace vac {

namespace {

// Relative luminance from 0 for black to 1 for white; the three weights add up to 1. ContrastRatio
// is built on it.
double Luminance(const QColor& c) {
    // Undoes the sRGB gamma of one channel, with a straight segment near black and a power curve
    // above it. A channel of 0.5 comes out at about 0.214.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Mixes channel by channel: t = 0 gives a, t = 1 gives b. The result is opaque, because no alpha
// is passed on.
QColor Blend(const QColor& a, const QColor& b, double t) {
    const QColor x = a.toRgb(), y = b.toRgb();
    return QColor::fromRgbF(static_cast<float>(x.redF() + (y.redF() - x.redF()) * t),
                            static_cast<float>(x.greenF() + (y.greenF() - x.greenF()) * t),
                            static_cast<float>(x.blueF() + (y.blueF() - x.blueF()) * t));
}

// The colours of one drawing, worked out by the engine's paint. Draw takes its colours from here
// alone, so a new glyph needs no knowledge of palettes or icon modes.
struct Ink {
    QColor line;
    QColor face;     // the button behind the glyph
    QColor accent;   // Play's green, Stop's red; the line colour when disabled
    bool enabled;
};

// The glyphs are drawn on a 24 x 24 grid.
void Draw(QPainter& p, TGlyph glyph, const Ink& ink) {
    // Widths are in grid units and scale with the icon: 1.8 becomes 3.6 pixels on a 48 pixel icon.
    const auto pen = [&](double width) {
        p.setPen(QPen(ink.line, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    const auto poly = [](std::initializer_list<QPointF> points) { return QPolygonF(QList<QPointF>(points)); };
    // The mark is turned into an outline and centred by that outline's bounding box, not by font
    // metrics, so it sits in the middle whatever the default font is. It leaves the painter
    // without a pen, so a stroke drawn after it must set one again; both callers use it last.
    const auto question = [&](QPointF centre, double size) {
        QFont font;
        font.setBold(true);
        font.setPixelSize(static_cast<int>(size));
        QPainterPath path;
        path.addText(0, 0, font, QStringLiteral("?"));
        path.translate(centre - path.boundingRect().center());
        p.setPen(Qt::NoPen);
        p.setBrush(ink.line);
        p.drawPath(path);
    };
    // Leaves its translucent brush set. Add draws only lines after it, which a brush does not
    // affect; a closed shape there would be filled.
    const auto folder = [&] {
        QPainterPath path;
        path.moveTo(3, 6);
        path.lineTo(9, 6);
        path.lineTo(11, 8);
        path.lineTo(21, 8);
        path.lineTo(21, 19);
        path.lineTo(3, 19);
        path.closeSubpath();
        pen(1.8);
        QColor fill = ink.line;
        fill.setAlphaF(0.18f);
        p.setBrush(fill);
        p.drawPath(path);
    };
    // Outlined glyphs such as External rely on this to stay hollow; a case that wants a fill sets
    // its own brush.
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case TGlyph::Play:
            pen(1.6);
            p.setBrush(ink.accent);
            p.drawPolygon(poly({{7, 4.5}, {19.5, 12}, {7, 19.5}}));
            break;
        case TGlyph::Decode:
            // Without a pen the tips stay sharp, and the two triangles meet exactly at x = 12.
            p.setPen(Qt::NoPen);
            p.setBrush(ink.line);
            p.drawPolygon(poly({{12, 5}, {3, 12}, {12, 19}}));
            p.drawPolygon(poly({{21, 5}, {12, 12}, {21, 19}}));
            break;
        case TGlyph::External:
            pen(1.8);
            p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
            p.drawLine(QPointF(3, 8), QPointF(21, 8));
            p.drawPolyline(poly({{7, 11}, {10, 13.5}, {7, 16}}));
            p.drawLine(QPointF(12, 16), QPointF(17, 16));
            break;
        case TGlyph::Stop:
            pen(1.6);
            p.setBrush(ink.accent);
            p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 1.5, 1.5);
            break;
        case TGlyph::Add:
            folder();
            pen(2.2);
            p.drawLine(QPointF(12, 10.5), QPointF(12, 17));
            p.drawLine(QPointF(8.75, 13.75), QPointF(15.25, 13.75));
            break;
        case TGlyph::Folder:
            folder();
            break;
        case TGlyph::Open: {
            // The back of the folder is an open line that stops at (18, 10), where the slanted
            // front, drawn afterwards, closes the picture.
            pen(1.8);
            p.drawPolyline(poly({{3, 18}, {3, 5}, {9, 5}, {11, 7}, {18, 7}, {18, 10}}));
            QColor fill = ink.line;
            fill.setAlphaF(0.18f);
            p.setBrush(fill);
            p.drawPolygon(poly({{3, 19}, {6.5, 10}, {22, 10}, {18.5, 19}}));
            break;
        }
        case TGlyph::Options:
            pen(1.8);
            for (double y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(3.5, y), QPointF(20.5, y));
            // Filling the knobs with the button's face hides the lines behind them, so the lines
            // have to be drawn first.
            p.setBrush(ink.face);
            p.drawEllipse(QPointF(9, 6), 2.4, 2.4);
            p.drawEllipse(QPointF(16, 12), 2.4, 2.4);
            p.drawEllipse(QPointF(11, 18), 2.4, 2.4);
            break;
        case TGlyph::Remove:
            pen(1.8);
            p.drawLine(QPointF(3.5, 6), QPointF(17, 6));
            p.drawLine(QPointF(3.5, 11), QPointF(17, 11));
            p.drawLine(QPointF(3.5, 16), QPointF(10, 16));
            pen(2.2);
            p.drawLine(QPointF(14, 14), QPointF(20.5, 20.5));
            p.drawLine(QPointF(20.5, 14), QPointF(14, 20.5));
            break;
        case TGlyph::RemoveAll:
            pen(1.8);
            p.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
            p.drawPolyline(poly({{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}}));
            p.drawPolyline(poly({{5.5, 6}, {7, 20.5}, {17, 20.5}, {18.5, 6}}));
            p.drawLine(QPointF(10, 9.5), QPointF(10, 17));
            p.drawLine(QPointF(14, 9.5), QPointF(14, 17));
            break;
        case TGlyph::Help:
            pen(1.8);
            p.drawEllipse(QPointF(12, 12), 9, 9);
            question({12, 12.3}, 14);
            break;
        case TGlyph::Close:
            pen(2.6);
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case TGlyph::New:
            pen(1.8);
            p.drawPolygon(poly({{5.5, 2.5}, {14, 2.5}, {18.5, 7}, {18.5, 21.5}, {5.5, 21.5}}));
            p.drawPolyline(poly({{14, 2.5}, {14, 7}, {18.5, 7}}));
            break;
        case TGlyph::Font:
            pen(2.2);
            p.drawPolyline(poly({{5, 20}, {12, 4}, {19, 20}}));
            p.drawLine(QPointF(8, 14), QPointF(16, 14));
            break;
        case TGlyph::Home:
            pen(1.8);
            p.drawPolyline(poly({{2.5, 12}, {12, 3.5}, {21.5, 12}}));
            p.drawPolyline(poly({{5.5, 9.5}, {5.5, 20.5}, {18.5, 20.5}, {18.5, 9.5}}));
            p.drawRect(QRectF(10, 14, 4, 6.5));
            break;
        case TGlyph::Ok:
            // Here the accent is the stroke itself, not a fill, so a transparent accent would make
            // the whole glyph vanish.
            p.setPen(QPen(ink.accent, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(poly({{4.5, 12.5}, {10, 18}, {19.5, 6}}));
            break;
        case TGlyph::Cancel:
            p.setPen(QPen(ink.accent, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case TGlyph::Save:
            pen(1.8);
            p.drawPolygon(poly({{3.5, 3.5}, {17, 3.5}, {20.5, 7}, {20.5, 20.5}, {3.5, 20.5}}));
            p.drawRect(QRectF(7.5, 3.5, 8, 5.5));
            p.drawRect(QRectF(7, 13, 10, 7.5));
            break;
        case TGlyph::Support: {
            pen(1.8);
            // The tail starts at y = 16 inside a bubble that reaches down to 17. Uniting the
            // overlapping shapes gives one outline with no line across the joint.
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(2.5, 3, 19, 14), 3, 3);
            QPainterPath tail;
            tail.addPolygon(poly({{7, 16}, {6, 21.5}, {12.5, 16}}));
            tail.closeSubpath();
            p.drawPath(bubble.united(tail));
            question({12, 10}, 11);
            break;
        }
    }
}

// Keeps no rendered picture, so a changed palette shows at the next painting.
class TGlyphEngine : public QIconEngine {
public:
    TGlyphEngine(TGlyph glyph, const QWidget* colorsOf) : glyph_(glyph), colorsOf_(colorsOf) {}

    // The on/off state is ignored: a checked button shows the same glyph as an unchecked one.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = colorsOf_ ? colorsOf_->palette() : QGuiApplication::palette();
        // The active face decides between the light and the dark accents even for a disabled icon.
        const QColor face = palette.color(QPalette::Active, QPalette::Button);
        const bool dark = face.lightnessF() < 0.5;
        Ink ink;
        ink.enabled = mode != QIcon::Disabled;
        ink.line = GlyphColor(palette, mode);
        ink.face = face;
        // Go green, stop red; strokes of an accent colour keep the line's when disabled.
        const bool go = glyph_ == TGlyph::Play || glyph_ == TGlyph::Ok;
        const bool stroke = glyph_ == TGlyph::Ok || glyph_ == TGlyph::Cancel;
        // Play and Stop use the accent as a fill, so a transparent one leaves just their outline
        // when disabled.
        if (!ink.enabled)
            ink.accent = stroke ? ink.line : QColor(Qt::transparent);
        else if (go)
            ink.accent = dark ? QColor(0x5c, 0xd6, 0x6a) : QColor(0x1e, 0x8e, 0x3e);
        else
            ink.accent = dark ? QColor(0xff, 0x6b, 0x5e) : QColor(0xc6, 0x28, 0x28);
        // The glyph takes the largest centred square: a 32 x 24 rectangle gives side 24, a shift
        // of 4 to the right and a scale of 1.
        const int side = std::min(rect.width(), rect.height());
        // The painter is the caller's, so the transform, hint, pen and brush set from here on must
        // be undone by the restore.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 24.0, side / 24.0);
        Draw(*painter, glyph_, ink);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // The pixmap has size * scale device pixels but is painted in logical units: 24 x 24 at scale
    // 2 gives 48 x 48 pixels, drawn through a 24 x 24 rectangle.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        // A new pixmap's content is undefined, and the glyph covers just part of it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new TGlyphEngine(glyph_, colorsOf_); }
    QString key() const override { return QStringLiteral("vac-glyph"); }

private:
    TGlyph glyph_;
    // Becomes null when the widget is destroyed, so an icon that outlives its button falls back to
    // the application's palette in paint.
    QPointer<const QWidget> colorsOf_;
};

}  // namespace

// The icon takes ownership of the engine.
QIcon GlyphIcon(TGlyph glyph, const QWidget* colorsOf) { return QIcon(new TGlyphEngine(glyph, colorsOf)); }

QIcon StandardGlyph(QStyle::StandardPixmap picture, const QWidget* colorsOf) {
    switch (picture) {
        case QStyle::SP_DialogOkButton: return GlyphIcon(TGlyph::Ok, colorsOf);
        case QStyle::SP_DialogCancelButton: return GlyphIcon(TGlyph::Cancel, colorsOf);
        case QStyle::SP_DialogHelpButton: return GlyphIcon(TGlyph::Help, colorsOf);
        case QStyle::SP_DialogCloseButton: return GlyphIcon(TGlyph::Close, colorsOf);
        case QStyle::SP_DialogSaveButton: return GlyphIcon(TGlyph::Save, colorsOf);
        case QStyle::SP_FileIcon: return GlyphIcon(TGlyph::New, colorsOf);
        case QStyle::SP_DirOpenIcon:
        case QStyle::SP_DialogOpenButton: return GlyphIcon(TGlyph::Open, colorsOf);
        case QStyle::SP_FileDialogNewFolder: return GlyphIcon(TGlyph::Add, colorsOf);
        case QStyle::SP_MediaStop: return GlyphIcon(TGlyph::Stop, colorsOf);
        default: break;
    }
    // The widget's own style comes before the application's, so a style set on one control is
    // respected for pictures that have no glyph.
    const QStyle* style = colorsOf ? colorsOf->style() : QApplication::style();
    return style->standardIcon(picture, nullptr, colorsOf);
}

// The enabled colour comes from the active group, so glyphs do not fade in an inactive window.
// Example: black text on a face of grey 240, with disabled text that is black too, has contrast 1,
// below 1.6, and yields grey 132 (0.55 of the way to 240).
QColor GlyphColor(const QPalette& palette, QIcon::Mode mode) {
    const QColor enabled = palette.color(QPalette::Active, QPalette::ButtonText);
    if (mode != QIcon::Disabled) return enabled;
    const QColor face = palette.color(QPalette::Disabled, QPalette::Button);
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
    // A theme whose disabled colour looks like the enabled one, or vanishes
    // on the button, gets one halfway between.
    if (ContrastRatio(disabled, enabled) < 1.6 || ContrastRatio(disabled, face) < 1.35) return Blend(enabled, face, 0.55);
    return disabled;
}

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero: black and
// white give 1.05 / 0.05 = 21, equal colours give 1.
double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace vac
