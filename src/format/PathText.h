#pragma once
// The parts of a path as text, without asking the disk.
#include <string>

namespace vac {

// The text after the last "/"; the whole path when it has none.
std::string FileNamePart(const std::string& path);
// The text before the last "/": "/" for a name at the root, empty when the
// path has no "/".
std::string FolderPart(const std::string& path);

}  // namespace vac
