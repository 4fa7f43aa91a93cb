/*
 * Turns the text of edit fields into bounded whole numbers, raising an exception for bad text and
 * showing a message for a number out of range.
 */
#include "support/ui/Numeric.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "platform/Exceptions.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"

namespace vac {

namespace {

long long InRange(const QString& text, long long max) {
    const long long v = StrToInt(text);
    if (v < 0 || v > max) {
        MessageDlg("Value out of range", mtError, mbOK);
        return 0;
    }
    return v;
}

}  // namespace

long long StrToInt(const QString& text) {
    bool ok = false;
    // Parsing in 64 bits lets 2147483648 arrive intact, to be refused by the check below.
    const long long v = text.trimmed().toLongLong(&ok, 10);
    // Kept to 32 bits, like the integers the fields were written for.
    if (!ok || v < INT32_MIN || v > INT32_MAX) throw EConvertError("'" + Ss(text) + "' is not a valid integer value");
    return v;
}

TEditByte::TEditByte(QWidget* parent) : QLineEdit(parent) { SetValue(0); }

std::uint8_t TEditByte::Value() const { return static_cast<std::uint8_t>(InRange(text(), 255)); }

void TEditByte::SetValue(std::uint8_t value) { setText(QString::number(value)); }

TEditWord::TEditWord(QWidget* parent) : QLineEdit(parent) { SetValue(0); }

std::uint16_t TEditWord::Value() const {
    // Has to come before InRange, because StrToInt raises on empty text.
    if (text().isEmpty()) return 0;
    return static_cast<std::uint16_t>(InRange(text(), 65535));
}

void TEditWord::SetValue(std::uint16_t value) { setText(QString::number(value)); }

void MakeYearField(TEditWord* field) {
    // The empty choice after the last "|" allows a blank field. "2020" fits; "0999" does not, as
    // the first digit must be 1 to 9.
    static const QRegularExpression kYear(QStringLiteral("[1-9][0-9]{0,3}|"));
    field->setValidator(new QRegularExpressionValidator(kYear, field));
    field->setMaxLength(4);
    // Removes the "0" that the constructor put there, which setText would not check against the
    // validator.
    field->clear();
}

}  // namespace vac
