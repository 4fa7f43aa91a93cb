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

// The genre an ID3v2 genre text names: a reference to the table ("17",
// "(17)") gives the table's name, a reference with a refinement ("(4)Eurodisco")
// the refinement; any other text is the genre as it stands.
std::string GenreText(const std::string& text);

// The table index a tag takes for `text`: a name of the table in any letter
// case (blanks around it ignored), its number 0 to 125, or a reference
// "(n)" or "(n)Text" to it. Nothing for an empty text, "Unknown" or any other
// text: ID3v1 has no genre the table lacks.
std::optional<std::uint8_t> FindGenre(const std::string& text);

// Whether `text` names a genre at all: not empty (blanks aside) and not
// "Unknown". A text that does but that FindGenre does not know is worth
// telling the user.
bool GenreGiven(const std::string& text);

}  // namespace vac
