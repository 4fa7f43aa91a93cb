#include "batch/BatchRules.h"

namespace vac {

std::string Mp3NameFor(const std::string& source) {
    const std::size_t sep = source.rfind('/');
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    const std::size_t dot = source.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return source + ".mp3";
    return source.substr(0, dot) + ".mp3";
}

std::string FileNamePart(const std::string& path) {
    const std::size_t sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace vac
