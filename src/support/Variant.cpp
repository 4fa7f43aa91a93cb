/*
 * Converts a tagged value to an integer, a real number or text, reading the one field that its tag
 * fills.
 */
#include "support/Variant.h"

#include <cstdlib>
#include <cstdio>

namespace vac {

std::int64_t Variant::AsInt64() const {
    switch (type_) {
        case VarType::Single:
        case VarType::Double:
        case VarType::Date: return static_cast<std::int64_t>(real_);
        case VarType::String: {
            char* end = nullptr;
            const long long v = std::strtoll(text_.c_str(), &end, 10);
            // The number must reach the end of the text: "12" gives 12, while "12x" and "" give 0.
            return (end && *end == '\0' && !text_.empty()) ? v : 0;
        }
        default: return int_;
    }
}

double Variant::AsDouble() const {
    switch (type_) {
        case VarType::Single:
        case VarType::Double:
        case VarType::Date: return real_;
        case VarType::Currency: return static_cast<double>(int_) / 10000.0;
        // Less strict than AsInt64: the leading number counts, so "12x" gives 12.0.
        case VarType::String: return std::strtod(text_.c_str(), nullptr);
        default: return static_cast<double>(int_);
    }
}

std::string Variant::AsString() const {
    switch (type_) {
        case VarType::Empty:
        case VarType::Null: return {};
        case VarType::String: return text_;
        case VarType::Boolean: return int_ ? "True" : "False";
        case VarType::Single:
        case VarType::Double:
        case VarType::Date:
        case VarType::Currency: {
            char buf[64];
            // Currency goes through AsDouble and so prints as the amount, not the scaled integer:
            // 12500 gives "1.25". Fifteen significant digits keep 0.1 as "0.1".
            std::snprintf(buf, sizeof buf, "%.15g", AsDouble());
            return buf;
        }
        default: return std::to_string(int_);
    }
}

}  // namespace vac
