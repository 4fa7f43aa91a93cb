/*
 * Cuts at the last slash, so "a/b/" gives an empty name and the folder "a/b".
 */
#include "format/PathText.h"

namespace vac {

std::string FileNamePart(const std::string& path) {
    const std::size_t sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string FolderPart(const std::string& path) {
    const std::size_t sep = path.rfind('/');
    if (sep == std::string::npos) return {};
    // Cutting at 0 would look like no slash.
    return sep == 0 ? "/" : path.substr(0, sep);
}

}  // namespace vac
