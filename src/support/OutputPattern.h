#pragma once
// Output names from a pattern of the track's values ("{artist}/{album}/
// {track:02} - {title}"), made so that every file system a converted library
// goes to takes them: a FAT or exFAT stick, NTFS, a network share.
#include <cstdint>
#include <optional>
#include <string>

#include "format/PathText.h"

namespace vac {

// The pattern that names an output after its source, as always.
inline constexpr const char* kDefaultOutputPattern = "{name}";

// The values a pattern's fields take. An empty value becomes a word
// ("Unknown Artist"); an empty `folder` adds no folder.
struct TNameFields {
    std::string artist, album, title, year, genre;
    std::string albumartist;  // already the artist, or "Various Artists", where the album has none
    std::string composer;
    std::uint16_t track = 0;  // 0 for none, which {track} gives as empty
    std::uint16_t disc = 0;   // 0 for none (an album of one disc too): empty, like the numbers below
    std::uint16_t disctotal = 0, tracktotal = 0;
    std::string name;         // the source's file name without its extension
    std::string folder;       // the source's folder below the folder it was added with ("a/b")
};

// Why `pattern` names no file (an unknown field, a brace left open, a bad
// bracket, no name at all, a part "..", "." or of dots and spaces only), or
// "" when it is good. A part in square brackets ("[{disc}-]") is left out
// when a field in it is empty; it holds a field, no "/" and no other bracket.
// There is no way to write a bracket itself: "[" and "]" always mark a part.
std::string OutputPatternProblem(const std::string& pattern);

// Whether the pattern uses a field of the tags (anything but {name} and {folder}).
bool PatternUsesTags(const std::string& pattern);
// Whether the pattern uses {disc}, whose value depends on the album's other tracks.
bool PatternUsesDisc(const std::string& pattern);

// The output's path below its folder, without the extension, from a good
// pattern: "/" in the pattern makes folders, "/" in a value does not. Each
// part is a name every file system takes (SafeNamePart), the last one short
// enough for `extensionBytes` more.
std::string ExpandOutputPattern(const std::string& pattern, const TNameFields& fields, std::size_t extensionBytes = 0);

// `part` as one file or folder name that FAT, exFAT, NTFS and network
// shares take: the characters they refuse (<>:"\|?* and control characters)
// become "_", a trailing dot or space goes, a reserved device name ("CON",
// "lpt1.txt", "COM¹", "CONIN$") gets "_" after its base, and the name is cut, at a character,
// to `maxBytes`. Never empty, never "." or "..".
std::string SafeNamePart(const std::string& part, std::size_t maxBytes = 255);

// What happens when a track's output is there already (not written by this batch).
enum class TExistingOutput {
    Rename,   // the new file gets " (2)": nothing is written over
    Skip,     // the track counts as done and the file stays
    Replace,  // the old file is replaced once the new one is complete
    Newer,    // replaced when the source changed since the file was written, else skipped
    // The output folder's library record decides (batch/LibrarySync): only a
    // file the record says this program wrote is replaced; any other stays.
    Sync,
};
std::optional<TExistingOutput> ParseExistingOutput(const std::string& key);
const char* ExistingOutputKey(TExistingOutput mode);  // "rename", "skip", "replace", "newer", "sync"

}  // namespace vac
