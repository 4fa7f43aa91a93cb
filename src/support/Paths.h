#pragma once
// Rules about paths that more than one subsystem applies: where a track's
// output folder is.
#include <string>

namespace vac {

// How far the choice of an output folder goes in making folders.
enum class TFolderMaking {
    None,  // nothing is made: the answer is where the file would go
    Own,   // the own folder; the fallback only in place of an own folder that could
           // not be made, and a failure there is left to the program that writes
    All,   // the own folder, else the fallback; a fallback that cannot be made is an error
};

// The folder a track's output goes to: `own` when it is given and is a folder
// or can be made with its parents (with TFolderMaking::None: when it is
// given), else `fallback`, made with its parents as `making` says. Raises
// EInOutError when the fallback is needed and empty (it would mean the root
// folder) or, with TFolderMaking::All, cannot be made.
std::string TrackOutputFolder(const std::string& own, const std::string& fallback, TFolderMaking making);

}  // namespace vac
