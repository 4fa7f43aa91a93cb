/*
 * Translates between genre names and their numbers, which are positions in GenreNames, so the
 * order of that table must not change. GenreText turns a stored tag value into words for display,
 * while FindGenre turns text into a number; both use Reference to take apart the "(n)" form.
 * GenreIndex is the strict lookup with a fallback, and GenreGiven tells whether a text names a
 * genre at all.
 */
#include "tags/Genres.h"

#include <string_view>
#include <utility>

namespace vac {

// Spelled as the tag readers of the time spell them, typos included.
const std::array<const char*, GenreCount> GenreNames = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
    "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progessive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House",
    "Dance Hall",
};

// Matches the exact spelling, letter case included. Any other name gives 17, "Rock", so a caller
// that must tell an unknown genre from Rock needs FindGenre.
std::uint8_t GenreIndex(const std::string& name) {
    for (int i = 0; i < GenreCount; ++i)
        if (name == GenreNames[i]) return static_cast<std::uint8_t>(i);
    return 17;
}

namespace {

std::string_view Trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

// The number n of a reference "(n)" or "(n)Text" at the start of `t`, and what follows it.
std::optional<std::pair<int, std::string_view>> Reference(std::string_view t) {
    if (!t.starts_with('(')) return std::nullopt;
    // At most four digits are taken, which keeps stoi within range; "(12345)" is no reference
    // because a digit stands where the ")" should be.
    std::size_t digits = 0;
    while (1 + digits < t.size() && digits < 4 && t[1 + digits] >= '0' && t[1 + digits] <= '9') ++digits;
    if (digits == 0 || 1 + digits >= t.size() || t[1 + digits] != ')') return std::nullopt;
    // "(17)Hard" gives 17 and "Hard". The second part is a view into the caller's text and must
    // not outlive it.
    return std::pair{std::stoi(std::string(t.substr(1, digits))), t.substr(2 + digits)};
}

}  // namespace

// "(17)" and "17" give "Rock", and "(4)Eurodisco" gives "Eurodisco". A number past the table, or
// any other text, comes back unchanged. Spaces are not trimmed here, so " 17" stays as it is.
std::string GenreText(const std::string& text) {
    std::string_view t = text;
    int index = -1;
    if (const auto ref = Reference(t)) {
        if (!ref->second.empty()) return std::string(ref->second);  // the refinement says it in words
        index = ref->first;
    } else if (!t.empty() && t.size() <= 4 && t.find_first_not_of("0123456789") == std::string_view::npos) {
        index = std::stoi(std::string(t));
    }
    return index >= 0 && index < GenreCount ? GenreNames[static_cast<std::size_t>(index)] : text;
}

std::optional<std::uint8_t> FindGenre(const std::string& text) {
    std::string_view t = Trimmed(text);
    if (const auto ref = Reference(t)) {
        // Here a valid number wins over the words after it, the reverse of GenreText. If the
        // number is past the table, the words are tried instead: "(999)Jazz" gives 8.
        if (ref->first < GenreCount) return static_cast<std::uint8_t>(ref->first);
        t = Trimmed(ref->second);
    }
    if (!t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string_view::npos) {
        const int n = std::stoi(std::string(t));
        if (n < GenreCount) return static_cast<std::uint8_t>(n);
        // A bare number past the table ends the search, as no genre name consists of digits alone.
        return std::nullopt;
    }
    // Empty text reaches this loop too and matches nothing, since no name is empty.
    for (int i = 0; i < GenreCount; ++i)
        if (SameIgnoringCase(t, GenreNames[static_cast<std::size_t>(i)])) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

bool GenreGiven(const std::string& text) {
    const std::string_view t = Trimmed(text);
    // Blank text and "Unknown" in any letter case count as no genre.
    return !t.empty() && !SameIgnoringCase(t, "Unknown");
}

}  // namespace vac
