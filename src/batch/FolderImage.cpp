/*
 * Puts an album's cover into its folder as an image file without overwriting anything.
 * WriteFolderImage looks for the name first, then writes a temp file and commits it as new. Holds
 * decides at both points whether a file already there has the same bytes, which counts as success.
 */
#include "batch/FolderImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "format/FdIo.h"
#include "format/TempFile.h"

namespace vac {

namespace {

// Whether the regular file `path` (not a link) holds exactly `bytes`.
bool Holds(const std::string& path, const TCoverBytes& bytes) {
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO of that name from blocking
    // the open until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool same = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size()) {
        std::vector<std::uint8_t> data(bytes.size());
        same = format::ReadAll(fd, data.data(), data.size()) && data == bytes.Vector();
    }
    ::close(fd);
    return same;
}

}  // namespace

std::string FolderImageName(const TCoverArt& cover) { return cover.Mime == "image/png" ? "cover.png" : "cover.jpg"; }

std::string WriteFolderImage(const std::string& folder, const TCoverArt& cover) {
    const std::string path = (folder.empty() ? "." : folder) + "/" + FolderImageName(cover);
    const std::string kept = path + " is there already and stays (the folder image was not written)";
    struct stat st {};
    // lstat also sees a dangling link, so the name counts as taken and the note is returned.
    if (::lstat(path.c_str(), &st) == 0) return Holds(path, cover.Data) ? std::string() : kept;
    int error = 0;
    format::TempFile temp = format::TempFile::Beside(path, error, ".part", 0666);
    if (!temp.IsOpen() || !format::WriteAll(temp.Fd(), cover.Data.data(), cover.Data.size()))
        return path + " could not be written (" + std::strerror(temp.IsOpen() ? errno : error) + ")";
    error = temp.CommitNew(path);
    if (error == EEXIST) return Holds(path, cover.Data) ? std::string() : kept;  // came meanwhile
    if (error != 0) return path + " could not be written (" + std::strerror(error) + ")";
    return {};
}

}  // namespace vac
