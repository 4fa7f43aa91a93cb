#pragma once
// The engine's message texts, numbered as resource strings (28000 + n).
#include <string>

namespace vac {

constexpr int kEngineStringBase = 28000;

// The text of string number `id`; an empty text for a number not in the table.
std::string LoadResString(int id);

}  // namespace vac
