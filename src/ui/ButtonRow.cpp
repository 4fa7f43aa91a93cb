/*
 * Builds a row or column of buttons from a ButtonRow, connects their actions and sets the form's
 * default button; the caller places the layout.
 */
#include "ui/ButtonRow.h"

#include <QAbstractButton>
#include <QBoxLayout>

#include "ui/Form.h"

namespace vac {

QBoxLayout* MakeButtonRow(TForm& form, const ButtonRow& row) {
    auto* layout = new QBoxLayout(row.vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    const auto add = [&](const std::vector<RowButton>& buttons) {
        for (const RowButton& b : buttons) {
            layout->addWidget(b.button);
            // With the form as context, Qt drops the connection when the form goes.
            if (b.onClick) QObject::connect(b.button, &QAbstractButton::clicked, &form, b.onClick);
        }
    };
    add(row.leading);
    layout->addStretch();
    add(row.trailing);
    if (row.centred) layout->addStretch();
    if (row.defaultButton) form.SetDefaultButton(row.defaultButton);
    return layout;
}

}  // namespace vac
