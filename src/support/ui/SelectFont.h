#pragma once
// The font and colour dialog for the track list, and the way the chosen look
// reaches the list and the windows that share it.
#include <QColor>
#include <functional>
#include <string>
#include <vector>

#include "support/ListLook.h"
#include "support/ui/DialogButtons.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace vac {

class TVLButton;

class TFormSelectFont : public TOkCancelHelpForm<TFormHHCtrl> {
    Q_OBJECT
public:
    TFormSelectFont(QWidget* owner, std::string helpTopic);

    virtual std::string GetHelpTopicText() const { return helpTopic_; }
    virtual void SetHelpTopicText(const std::string& topic) { helpTopic_ = topic; }
    // The chosen look: `font` takes the text colour, name and style (its size
    // stays), `color` the background.
    virtual void ReadSettings(TFont& font, QColor& color);
    virtual void ShowSettings(const TFont& font, const QColor& color);
    // Runs the dialog; true when OK was pressed with two different colours.
    virtual bool Execute();

    virtual void UpdateClick();
    virtual void pbBGClick();
    virtual void pbFGClick();
    void pbOKClick() override;
    void pbCancelClick() override;
    void pbHelpClick() override;

    bool Confirmed() const { return confirmed_; }

    QGroupBox* PanelColor;
    QLabel* lblName;
    QComboBox* cbNames;
    QLabel* lblStyles;
    QComboBox* cbStyles;
    QLabel* Label1;
    QToolButton* pbBG;
    QLabel* Label2;
    QToolButton* pbFG;
    QFrame* Panel2;
    QPlainTextEdit* Memo;

protected:
    void FormActivate() override;

private:
    // Opens the colour dialog at `initial`; false on Cancel.
    bool ChooseColor(const QColor& initial, QColor& chosen);
    void SetSampleFont(const QString& family, bool bold);

    std::string helpTopic_;
    bool confirmed_ = false;
    TFont sample_;
    QColor sampleColor_;
};

// A font family as this system has it: "MS Sans Serif" and any family that is
// not installed give the system's default sans-serif family.
QString ResolveFontFamily(const QString& family);

// The stored look as a font and background colour, and back; `base` gives
// the size.
TFont LookFont(const TListLook& look, const QFont& base);
QColor LookColor(const TListLook& look);
TListLook LookOf(const TFont& font, const QColor& color);
QColor FromColorRef(std::uint32_t colorRef);
std::uint32_t ToColorRef(const QColor& color);

// A window that shares the list's look (an options dialog's ApplyFont, the
// progress window's SetColors, ...).
using TLookFollower = std::function<void(const TFont& font, const QColor& color)>;

// Gives `list` the font's colour, name and style (not its size) and the
// background colour, then hands the list's font and colour to each follower.
void ApplyListFont(QWidget* list, const TFont& font, const QColor& color, const std::vector<TLookFollower>& followers);

// The list's font and background colour as ApplyListFont left them.
TFont ListFont(const QWidget* list);
QColor ListColor(const QWidget* list);

// The font command: runs the dialog on the list's look and, on OK, applies
// the choice with ApplyListFont. True when the look changed.
bool SelectListFont(QWidget* owner, QWidget* list, const std::vector<TLookFollower>& followers);

}  // namespace vac
