#include "support/Paths.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace vac {

std::string TrackOutputFolder(const std::string& own, const std::string& fallback, TFolderMaking making) {
    const bool make = making != TFolderMaking::None;
    if (!own.empty() && (!make || DirectoryExists(own) || ForceDirectories(own))) return own;
    if (fallback.empty()) throw EInOutError("No output folder is set", 0);
    const bool makeFallback = making == TFolderMaking::All || (making == TFolderMaking::Own && !own.empty());
    if (makeFallback && !ForceDirectories(fallback) && making == TFolderMaking::All)
        throw EInOutError("Cannot create the output folder " + fallback, 0);
    return fallback;
}

}  // namespace vac
