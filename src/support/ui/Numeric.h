#pragma once
// Numeric edit fields holding an unsigned byte or word as decimal text.
#include <QLineEdit>
#include <cstdint>

namespace vac {

class TEditByte : public QLineEdit {
    Q_OBJECT
public:
    explicit TEditByte(QWidget* parent = nullptr);
    // Text that is not an integer raises EConvertError; a number outside
    // 0..255 shows "Value out of range" and reads as 0.
    virtual std::uint8_t Value() const;
    virtual void SetValue(std::uint8_t value);
};

class TEditWord : public QLineEdit {
    Q_OBJECT
public:
    explicit TEditWord(QWidget* parent = nullptr);
    // As TEditByte for 0..65535; an empty text reads as 0.
    virtual std::uint16_t Value() const;
    virtual void SetValue(std::uint16_t value);
};

// Makes `field` a year field: empty (no year) or a whole number from 1 to
// 9999; nothing else can be typed.
void MakeYearField(TEditWord* field);

// The text as an integer, with optional blanks around it; EConvertError
// ("'x' is not a valid integer value") otherwise.
long long StrToInt(const QString& text);

}  // namespace vac
