#pragma once
// The ID3v1 genre table every genre list of the program shows.
#include <array>
#include <cstdint>
#include <string>

namespace vac {

constexpr int GenreCount = 126;
extern const std::array<const char*, GenreCount> GenreNames;

// Index of `name` in the table, compared exactly (letter case included);
// 17 ("Rock") for any other text.
std::uint8_t GenreIndex(const std::string& name);

}  // namespace vac
