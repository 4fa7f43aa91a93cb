/*
 * Splits paths at the last slash and dot, and cuts text on UTF-8 character boundaries. Both
 * functions that drop an extension rest on ExtensionStart, so they agree on what counts as one.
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
    return sep == 0 ? "/" : path.substr(0, sep);
}

std::size_t ExtensionStart(const std::string& path) {
    const std::size_t sep = path.rfind('/');
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    const std::size_t dot = path.rfind('.');
    // A dot before nameStart belongs to a folder: "a.d/song" has its dot at 1 and nameStart 4, so
    // the result is 8, the full length.
    return dot == std::string::npos || dot <= nameStart ? path.size() : dot;
}

std::string WithoutExtension(const std::string& path) { return path.substr(0, ExtensionStart(path)); }

std::string NameWithoutExtension(const std::string& path) { return FileNamePart(WithoutExtension(path)); }

std::string CutAtCharacter(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out, in range because the size exceeds maxBytes.
    std::size_t end = maxBytes;
    // Back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace vac
