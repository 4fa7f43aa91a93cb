#pragma once
// The parts of a path as text, without asking the disk.
#include <string>

namespace vac {

// The text after the last "/"; the whole path when it has none.
std::string FileNamePart(const std::string& path);
// The text before the last "/": "/" for a name at the root, empty when the
// path has no "/".
std::string FolderPart(const std::string& path);

// Where the extension of the path's file name begins (the offset of its last
// dot), or the path's length when it has none. A dot that begins the name
// separates nothing, as in ".bashrc": ".flac" is a name without extension,
// never all extension.
std::size_t ExtensionStart(const std::string& path);
// The path without its file name's extension: "a.d/song.wav" gives "a.d/song",
// "a.d/.flac" stays.
std::string WithoutExtension(const std::string& path);
// The file name without its extension: "a/song.wav" gives "song".
std::string NameWithoutExtension(const std::string& path);

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string CutAtCharacter(const std::string& text, std::size_t maxBytes);

}  // namespace vac
