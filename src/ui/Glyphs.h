#pragma once
// The glyphs of the tool bar and the button panel, drawn in code at each
// painting from the palette of the control that shows them (its button text
// colour), so they stand out in a light theme and in a dark one alike; a
// disabled control's glyph is drawn dimmer, never like an enabled one.
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QStyle>

class QWidget;

namespace vac {

enum class TGlyph {
    Play,       // Encode
    Decode,     // Decode to WAV
    External,   // an external encoder
    Stop,
    Add,        // add files
    Folder,     // the output folder
    Options,    // the output options
    Remove,     // remove the selected tracks
    RemoveAll,  // clear the list
    Help,
    Close,
    New,        // an empty list
    Open,       // open files
    Font,
    Home,       // the program's pages
    Support,
    Ok,
    Cancel,
    Save,
};

// An icon that draws `glyph` in the colours of `colorsOf`'s palette as it is
// when painted (the application's palette when it is gone or null).
QIcon GlyphIcon(TGlyph glyph, const QWidget* colorsOf);

// The drawn glyph for a standard picture of a dialog's button (OK, Cancel,
// Help, Close, Save, a file, a folder) where there is one, else the style's.
QIcon StandardGlyph(QStyle::StandardPixmap picture, const QWidget* colorsOf);

// The colour a glyph is drawn in for an icon mode: the button text colour,
// or for a disabled control one between it and the button's face.
QColor GlyphColor(const QPalette& palette, QIcon::Mode mode);

// The contrast ratio of two colours (1 to 21), as readability rules measure it.
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace vac
