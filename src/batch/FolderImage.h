#pragma once
// The cover of an album's folder: players that read no embedded picture show
// the cover.jpg beside the files.
#include <string>

#include "tags/CoverArt.h"

namespace vac {

// The name the folder image of `cover` takes: cover.jpg, or cover.png for a
// PNG kept as it is.
std::string FolderImageName(const TCoverArt& cover);

// Writes `cover` as FolderImageName in `folder` through a temp file beside it
// and a rename that replaces nothing, never through a link. A file of that
// name that holds other bytes stays. The note for the summary, empty when
// the image is there (written now or before).
std::string WriteFolderImage(const std::string& folder, const TCoverArt& cover);

}  // namespace vac
