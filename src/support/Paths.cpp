/*
 * Chooses output folders, making them where asked, and converts file names between absolute paths
 * and the relative lines of a list. Apart from the folder making, the conversions work on the text
 * of the paths.
 */
#include "support/Paths.h"

#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace vac {

namespace fs = std::filesystem;

namespace {

bool IsUrl(const std::string& line) { return line.find("://") != std::string::npos; }

}  // namespace

std::string TrackOutputFolder(const std::string& own, const std::string& fallback, TFolderMaking making) {
    const bool make = making != TFolderMaking::None;
    if (!own.empty() && (!make || DirectoryExists(own) || ForceDirectories(own))) return own;
    if (fallback.empty()) throw EInOutError("No output folder is set", 0);
    // An own folder that is given here could not be made, since None has returned it above. Under
    // Own, an empty own folder leaves the fallback unmade.
    const bool makeFallback = making == TFolderMaking::All || (making == TFolderMaking::Own && !own.empty());
    if (makeFallback && !ForceDirectories(fallback) && making == TFolderMaking::All)
        throw EInOutError("Cannot create the output folder " + fallback, 0);
    return fallback;
}

std::string ListFolder(const std::string& listFile) { return fs::path(AbsolutePath(listFile)).parent_path().string(); }

std::string PathFromList(const std::string& line, const std::string& folder) {
    if (line.empty() || line.front() == '/' || IsUrl(line)) return line;
    // Normalising resolves ".." by text: "../x.mp3" in "/a/b" gives "/a/x.mp3".
    return (fs::path(folder) / line).lexically_normal().string();
}

std::string PathForList(const std::string& path, const std::string& folder) {
    if (path.empty() || IsUrl(path)) return path;
    const fs::path full = AbsolutePath(path);
    if (!full.is_absolute()) return path;
    if (folder.empty()) return full.string();
    const fs::path relative = full.lexically_relative(folder);
    // An empty result means there is no relative form, as when the folder is not absolute.
    if (relative.empty()) return full.string();
    std::string line = relative.string();
    // A reader of the list would skip it as a comment.
    if (line.front() == '#') line = "./" + line;
    return line;
}

std::string PathBelow(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return path;
    const std::string full = fs::path(AbsolutePath(path)).lexically_normal().string();
    std::string top = fs::path(AbsolutePath(folder)).lexically_normal().string();
    // The closing slash keeps "/music" from matching "/music2/a.mp3".
    if (!top.ends_with('/')) top += '/';
    // The size test keeps the folder itself from becoming an empty name.
    return full.starts_with(top) && full.size() > top.size() ? full.substr(top.size()) : path;
}

}  // namespace vac
