#pragma once
// The ID3v1 genre table every genre list of the program shows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vac {

constexpr int GenreCount = 126;
extern const std::array<const char*, GenreCount> GenreNames;

// Index of `name` in the table, compared exactly (letter case included);
// 17 ("Rock") for any other text.
std::uint8_t GenreIndex(const std::string& name);

// The table index a tag takes for `text`: a name of the table in any letter
// case (blanks around it ignored) or its number 0 to 125. Nothing for an
// empty text, "Unknown" or any other text: a genre the table lacks is no genre.
std::optional<std::uint8_t> FindGenre(const std::string& text);

// Whether `text` names a genre at all: not empty (blanks aside) and not
// "Unknown". A text that does but that FindGenre does not know is worth
// telling the user.
bool GenreGiven(const std::string& text);

}  // namespace vac
