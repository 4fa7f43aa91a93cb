#pragma once
// Rules about paths that more than one subsystem applies: where a track's
// output folder is, and how a list file's lines name files from its folder.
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

// The folder of the list file `listFile`, absolute and normal; the folder
// part as written when the current folder is unknown.
std::string ListFolder(const std::string& listFile);

// The file a line of a list in `folder` names: a line that is not absolute
// (and no URL) is taken from the list's folder, as players do, not from the
// current one. Empty lines, absolute paths and URLs stay as they are.
std::string PathFromList(const std::string& line, const std::string& folder);

// `path` as a line of a list in `folder`: relative to the folder ("./" before
// a line that would read as a comment), or absolute and normal with no folder
// or when it has no relative form. URLs and empty text stay as they are, and
// so does a path that cannot be made absolute.
std::string PathForList(const std::string& path, const std::string& folder);

// `path` by its part below `folder` ("Band/First/01 - Intro.mp3") when it
// lies below it, else as it is: how the end of a batch names its files.
std::string PathBelow(const std::string& path, const std::string& folder);

}  // namespace vac
