#pragma once
// A window's row of command buttons, laid out one way everywhere: the leading
// buttons at the start, a stretch, then the trailing ones (OK, Cancel, Help).
#include <functional>
#include <vector>

class QAbstractButton;
class QBoxLayout;

namespace vac {

class TForm;

struct RowButton {
    QAbstractButton* button;
    std::function<void()> onClick;
};

struct ButtonRow {
    std::vector<RowButton> leading{};
    std::vector<RowButton> trailing{};
    // The button Enter presses; none leaves Enter to the focused control.
    QAbstractButton* defaultButton = nullptr;
    // A stretch after the trailing buttons too, so they sit in the middle.
    bool centred = false;
    // A column, for buttons beside the window's content.
    bool vertical = false;
};

// The row's layout, for the caller to place; each button's click runs its
// action in the form's context.
QBoxLayout* MakeButtonRow(TForm& form, const ButtonRow& row);

}  // namespace vac
