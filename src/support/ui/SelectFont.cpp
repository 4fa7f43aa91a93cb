/*
 * Lets the user choose a list's font, weight and two colours against a live sample, and converts
 * such a look to and from its stored form. Each choice passes through ShowSettings, which updates
 * sample_ and repaints the sample, the boxes and the colour buttons. The buttons carry the current
 * colours and sample_ the font, and ReadSettings collects both. SelectListFont runs the whole
 * round for one list: show its look, run the dialog, apply the result and inform the followers.
 */
#include "support/ui/SelectFont.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr int kHelpContext = 7300;

QToolButton* ColorPanel(QWidget* parent, const char* name, const char* hint) {
    auto* b = Named(new QToolButton(parent), name);
    b->setFixedSize(20, 20);
    b->setToolTip(QString::fromUtf8(hint));
    // The button has no text, so the hint also names it for screen readers.
    b->setAccessibleName(QString::fromUtf8(hint));
    return b;
}

void PaintColorPanel(QToolButton* b, const QColor& color) {
    b->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: 1px solid palette(mid); }")
                         .arg(color.name()));
    // The property is the record of the colour that ShownColor reads back; the style sheet only
    // paints it.
    b->setProperty("color", color);
}

QColor ShownColor(const QToolButton* b) { return b->property("color").value<QColor>(); }

// Text colour and background for every colour group, so a disabled control
// shows the chosen look too.
void Colour(QWidget* w, const QColor& text, const QColor& base) {
    QPalette p = w->palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Button, base);
    w->setPalette(p);
}

// Starts from the widget's own font, so its size survives and only family, bold and italic are
// taken over.
void TakeFamilyAndStyle(QWidget* w, const QFont& from) {
    QFont f = w->font();
    f.setFamily(from.family());
    f.setBold(from.bold());
    f.setItalic(from.italic());
    w->setFont(f);
}

const char* const kSample[] = {
    "Example of text.",
    "ABCDEFGHIJKLMNOPQRSTUVXYZ",
    "abcdefghijklmnopqrstuvz",
    "0123456789",
    "!\"#\u00a4%&/()=?`\u00b4^*",
    "@\u00a3${[]}\\~",
    "",
};

}  // namespace

// Returns the installed spelling of a family, so "arial" finds "Arial", or the system's general
// font when there is no match. The result can therefore be used as a family name without another
// check.
QString ResolveFontFamily(const QString& family) {
    const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // This Windows name stands for the system font here, even if a font of that name is installed.
    if (family.isEmpty() || family.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0) return fallback;
    for (const QString& installed : QFontDatabase::families())
        if (installed.compare(family, Qt::CaseInsensitive) == 0) return installed;
    return fallback;
}

// Red sits in the low byte and blue in the third: 0x0080FF is red 255, green 128, blue 0. Bits
// above the third byte are ignored.
QColor FromColorRef(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The reverse of FromColorRef; the top byte stays 0 and any transparency is dropped.
std::uint32_t ToColorRef(const QColor& color) {
    return static_cast<std::uint32_t>(color.red()) | static_cast<std::uint32_t>(color.green()) << 8 |
           static_cast<std::uint32_t>(color.blue()) << 16;
}

// A stored look holds only family, bold and colours, so size and everything else come from base.
TFont LookFont(const TListLook& look, const QFont& base) {
    TFont f;
    f.font = base;
    f.font.setFamily(ResolveFontFamily(Qs(look.FontName)));
    f.font.setBold(look.Bold);
    f.color = FromColorRef(look.FontColor);
    return f;
}

QColor LookColor(const TListLook& look) { return FromColorRef(look.Color); }

// Packs a look for storage. Size and italic have no place in it and are lost, which is why
// LookFont needs a base font.
TListLook LookOf(const TFont& font, const QColor& color) {
    TListLook look;
    look.FontColor = ToColorRef(font.color);
    look.FontName = Ss(font.font.family());
    look.Bold = font.font.bold();
    look.Color = ToColorRef(color);
    return look;
}

TFormSelectFont::TFormSelectFont(QWidget* owner, std::string helpTopic)
    : TOkCancelHelpForm(owner), helpTopic_(std::move(helpTopic)) {
    setObjectName(QStringLiteral("TFormSelectFont"));
    setWindowTitle(QStringLiteral("Font & Color Dialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetHelpFile(ApplicationHelpFile());
    SetHelpContext(this, kHelpContext);
    setAutoFillBackground(true);

    PanelColor = Named(new QGroupBox(this), "PanelColor");
    cbNames = Named(new QComboBox(PanelColor), "cbNames");
    cbNames->addItems(QFontDatabase::families());
    cbNames->setFixedWidth(150);
    cbNames->setMaxVisibleItems(16);
    lblName = BoldLabel(PanelColor, "lblName", QStringLiteral("&Font"));
    lblName->setBuddy(cbNames);
    cbStyles = Named(new QComboBox(PanelColor), "cbStyles");
    // UpdateClick compares with the text "Bold" and ShowSettings selects bold as index 1, so
    // neither the words nor their order can change alone.
    cbStyles->addItems({QStringLiteral("Normal"), QStringLiteral("Bold")});
    cbStyles->setFixedWidth(150);
    lblStyles = BoldLabel(PanelColor, "lblStyles", QStringLiteral("&Style"));
    lblStyles->setBuddy(cbStyles);
    pbBG = ColorPanel(PanelColor, "pbBG", "Background colour");
    Label1 = BoldLabel(PanelColor, "Label1", QStringLiteral("Background Color"));
    Label1->setBuddy(pbBG);
    pbFG = ColorPanel(PanelColor, "pbFG", "Text colour");
    Label2 = BoldLabel(PanelColor, "Label2", QStringLiteral("Foreground Color"));
    Label2->setBuddy(pbFG);

    Panel2 = Named(new QFrame(PanelColor), "Panel2");
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Disables the sample along with its panel, so it takes neither focus nor clicks. Colour sets
    // the disabled palette group too, which keeps the sample in the chosen colours.
    Panel2->setEnabled(false);
    Memo = Named(new QPlainTextEdit(Panel2), "Memo");
    QStringList lines;
    for (const char* line : kSample) lines << QString::fromUtf8(line);
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setFixedSize(230, 130);
    (new QVBoxLayout(Panel2))->addWidget(Memo);

    auto* choices = new QGridLayout;
    choices->addWidget(lblName, 0, 0, 1, 2);
    choices->addWidget(cbNames, 1, 0, 1, 2);
    choices->addWidget(lblStyles, 2, 0, 1, 2);
    choices->addWidget(cbStyles, 3, 0, 1, 2);
    choices->addWidget(pbBG, 4, 0);
    choices->addWidget(Label1, 4, 1);
    choices->addWidget(pbFG, 5, 0);
    choices->addWidget(Label2, 5, 1);
    choices->setRowStretch(6, 1);
    auto* panel = new QHBoxLayout(PanelColor);
    panel->addLayout(choices);
    panel->addWidget(Panel2);

    MakeOkCancelHelp(this, "Use this font and these colours", "Keep the list as it is", "Help on the font and colours");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PanelColor);
    layout->addLayout(MakeButtonRow(*this, {.trailing = OkCancelHelpRow(),
                                            .defaultButton = pbOK,
                                            .centred = true}));
    // Ties the dialog to its layout's size: the user cannot resize it, and it adapts when a chosen
    // font changes the boxes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(pbBG, &QToolButton::clicked, this, [this] { pbBGClick(); });
    connect(pbFG, &QToolButton::clicked, this, [this] { pbFGClick(); });
    // ShowSettings sets the current index of both boxes. The activated signal ignores that, where
    // currentIndexChanged would call UpdateClick again from inside it.
    connect(cbNames, &QComboBox::activated, this, [this] { UpdateClick(); });
    connect(cbStyles, &QComboBox::activated, this, [this] { UpdateClick(); });

    // The default look until ShowSettings gives another.
    TFont font;
    font.font = Memo->font();
    font.font.setFamily(ResolveFontFamily(QStringLiteral("MS Sans Serif")));
    font.color = QColor(0, 255, 0);
    // Must stay last, because it touches the sample, both boxes and both colour buttons.
    ShowSettings(font, Qt::black);
}

void TFormSelectFont::FormActivate() { pbFG->setFocus(); }

// Takes the size from the sample and leaves sample_.color alone.
void TFormSelectFont::SetSampleFont(const QString& family, bool bold) {
    sample_.font = Memo->font();
    sample_.font.setFamily(family);
    sample_.font.setBold(bold);
}

// Makes font and color the dialog's current look. The family is resolved first, so the sample, the
// boxes and the selected entry all name an installed font.
void TFormSelectFont::ShowSettings(const TFont& font, const QColor& color) {
    sample_.color = font.color;
    sampleColor_ = color;
    // Font may be sample_ itself, as pbBGClick passes it. Family and weight are therefore fetched
    // as arguments, before SetSampleFont overwrites sample_.font.
    SetSampleFont(ResolveFontFamily(font.font.family()), font.font.bold());

    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    // The captions stay readable on any background.
    p.setColor(QPalette::WindowText, color.lightness() < 128 ? Qt::white : Qt::black);
    setPalette(p);

    PaintColorPanel(pbFG, font.color);
    PaintColorPanel(pbBG, color);

    Colour(Memo, font.color, color);
    TakeFamilyAndStyle(Memo, sample_.font);

    for (QComboBox* box : {cbNames, cbStyles}) {
        Colour(box, font.color, color);
        TakeFamilyAndStyle(box, sample_.font);
    }
    const QString family = sample_.font.family();
    // A family missing from the box is added, so that the search below finds an entry to select.
    // The match ignores letter case.
    if (cbNames->findText(family, Qt::MatchFixedString) < 0) cbNames->addItem(family);
    cbNames->setCurrentIndex(cbNames->findText(family, Qt::MatchFixedString));
    cbStyles->setCurrentIndex(font.font.bold() ? 1 : 0);
}

// Overwrites only the colours, the family and bold; size, italic and the rest of the caller's font
// stay as passed in.
void TFormSelectFont::ReadSettings(TFont& font, QColor& color) {
    color = ShownColor(pbBG);
    font.color = ShownColor(pbFG);
    font.font.setFamily(sample_.font.family());
    font.font.setBold(sample_.font.bold());
}

bool TFormSelectFont::Execute() {
    confirmed_ = false;
    ShowModal();
    return confirmed_;
}

// Rebuilds the look from what the boxes and colour buttons show, and displays it. A colour must
// therefore be on its button before this is called.
void TFormSelectFont::UpdateClick() {
    TFont font;
    font.color = ShownColor(pbFG);
    font.font = Memo->font();
    font.font.setFamily(cbNames->currentText());
    font.font.setBold(cbStyles->currentText() == QLatin1String("Bold"));
    ShowSettings(font, ShownColor(pbBG));
}

// Returns false on Cancel and leaves chosen untouched, so the callers can simply stop.
bool TFormSelectFont::ChooseColor(const QColor& initial, QColor& chosen) {
    QColorDialog dialog(initial, this);
    dialog.setObjectName(QStringLiteral("ColorDialog"));
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen = dialog.selectedColor();
    return chosen.isValid();
}

void TFormSelectFont::pbBGClick() {
    QColor chosen;
    if (!ChooseColor(ShownColor(pbBG), chosen)) return;
    // Puts the new colour on its button first; UpdateClick then reads it from there together with
    // the boxes.
    ShowSettings(sample_, chosen);
    UpdateClick();
}

void TFormSelectFont::pbFGClick() {
    QColor chosen;
    if (!ChooseColor(ShownColor(pbFG), chosen)) return;
    // A copy, so that sample_ changes only inside ShowSettings, in step with the widgets.
    TFont font = sample_;
    font.color = chosen;
    ShowSettings(font, sampleColor_);
    UpdateClick();
}

void TFormSelectFont::pbOKClick() {
    // Comparing rgb() looks at the visible colour alone, where QColor's own comparison also tells
    // apart equal colours held in different colour models. Equal colours would hide the text, so
    // the dialog stays open.
    if (ShownColor(pbFG).rgb() == ShownColor(pbBG).rgb()) {
        MessageDlg("Can't use the same color for foreground and background", mtError, mbOK);
        return;
    }
    confirmed_ = true;
    Finish(mrOk);
}

void TFormSelectFont::pbCancelClick() {
    confirmed_ = false;
    Finish(mrCancel);
}

void TFormSelectFont::pbHelpClick() { ShowTopic(this, HelpFile() + helpTopic_); }

// Applies a look to the list and passes it on to the widgets that follow the list.
void ApplyListFont(QWidget* list, const TFont& font, const QColor& color, const std::vector<TLookFollower>& followers) {
    // A list takes the name and the style but keeps its own lines.
    TFont look = font;
    look.font.setFamily(ResolveFontFamily(font.font.family()));
    look.font.setUnderline(list->font().underline());
    look.font.setStrikeOut(list->font().strikeOut());
    ApplyFieldLook(list, look, color);
    // Read back from the list after the change, so the followers receive the look it really has,
    // with the family resolved.
    const TFont listFont = ListFont(list);
    const QColor listColor = ListColor(list);
    for (const TLookFollower& follow : followers)
        if (follow) follow(listFont, listColor);
}

TFont ListFont(const QWidget* list) {
    TFont f;
    f.font = list->font();
    f.color = list->palette().color(QPalette::Text);
    return f;
}

QColor ListColor(const QWidget* list) { return list->palette().color(QPalette::Base); }

bool SelectListFont(QWidget* owner, QWidget* list, const std::vector<TLookFollower>& followers) {
    try {
        TFormSelectFont dialog(owner, "::/fontbackground.htm");
        dialog.ShowSettings(ListFont(list), ListColor(list));
        if (!dialog.Execute()) return false;
        // Starts from the list's font because ReadSettings fills in only part of it; the size is
        // kept this way.
        TFont font = ListFont(list);
        QColor color;
        dialog.ReadSettings(font, color);
        ApplyListFont(list, font, color, followers);
        return true;
    } catch (const std::exception&) {
        // An exception gives the same answer as Cancel, so a caller cannot tell the two apart.
        return false;
    }
}

}  // namespace vac
