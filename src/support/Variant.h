#pragma once
// A tagged value as the settings routines take and return it. The tag decides
// how a value is read from and written to the settings store.
#include <cstdint>
#include <string>

namespace vac {

enum class VarType {
    Empty,     // no value: never read or written
    Null,
    SmallInt,  // 16-bit integer
    Integer,   // 32-bit integer
    Byte,
    Single,
    Double,
    Currency,  // fixed point, 4 decimal places, held as value * 10000
    Date,      // days since 1899-12-30 as a double
    String,
    Boolean,
};

class Variant {
public:
    Variant() = default;
    Variant(int v) : type_(VarType::Integer), int_(v) {}
    Variant(std::int16_t v) : type_(VarType::SmallInt), int_(v) {}
    Variant(std::uint8_t v) : type_(VarType::Byte), int_(v) {}
    Variant(float v) : type_(VarType::Single), real_(v) {}
    Variant(double v) : type_(VarType::Double), real_(v) {}
    Variant(bool v) : type_(VarType::Boolean), int_(v ? 1 : 0) {}
    Variant(std::string v) : type_(VarType::String), text_(std::move(v)) {}
    Variant(const char* v) : type_(VarType::String), text_(v) {}

    static Variant Null() { Variant v; v.type_ = VarType::Null; return v; }
    static Variant Date(double days) { Variant v(days); v.type_ = VarType::Date; return v; }
    // `scaled` is the amount times 10000.
    static Variant Currency(std::int64_t scaled) { Variant v; v.type_ = VarType::Currency; v.int_ = scaled; return v; }

    VarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::Empty; }

    // Integer kinds and Boolean give their value, Currency its scaled value,
    // the real kinds their value truncated, String its number when it is one.
    std::int64_t AsInt64() const;
    int AsInt() const { return static_cast<int>(AsInt64()); }
    double AsDouble() const;
    bool AsBool() const { return type_ == VarType::String ? text_ == "1" || text_ == "True" || text_ == "true" : AsInt64() != 0 || AsDouble() != 0.0; }
    std::int64_t CurrencyScaled() const { return type_ == VarType::Currency ? int_ : static_cast<std::int64_t>(AsDouble() * 10000.0); }
    std::string AsString() const;

    bool operator==(const Variant& other) const = default;

private:
    VarType type_ = VarType::Empty;
    std::int64_t int_ = 0;
    double real_ = 0.0;
    std::string text_;
};

}  // namespace vac
