#pragma once
// How outputs are named, for every batch that writes them (the built-in
// encoders and the external ones): the output's name from its source's, and
// when two outputs count as one name.
#include <functional>
#include <string>
#include <unordered_map>

namespace vac {

// The source path with the extension of its file name (ExtensionStart)
// replaced by `extension` (".mp3", ".wav"), or `extension` appended ("take"
// and ".wav" give "take.mp3" and ".wav.mp3").
std::string OutputNameFor(const std::string& source, const std::string& extension);
std::string Mp3NameFor(const std::string& source);

// What two output paths share when they would land on one file: the folder
// as the system resolves it (symbolic links followed, as far as it exists)
// and the file name without regard to letter case, since FAT and exFAT
// sticks, where converted music often goes, cannot hold "Song.mp3" beside
// "song.mp3".
std::string OutputNameKey(const std::string& path);
// The same, each folder resolved once: `resolved` keeps what the system
// said of the folders asked before (a batch asks of one folder many times).
using TResolvedFolders = std::unordered_map<std::string, std::string>;
std::string OutputNameKey(const std::string& path, TResolvedFolders& resolved);

// `target` with " (n)" before its extension: "a/x.mp3", 2 gives "a/x (2).mp3".
std::string NumberedName(const std::string& target, int n);

// `target` when `taken` says no to it, else the first of "name (2).mp3",
// "name (3).mp3" ... that it says no to. The search begins at number `from`
// (1 is `target` itself), for a caller that knows the ones below are taken;
// `number` gets the number found.
std::string FreeOutputName(const std::string& target, const std::function<bool(const std::string& candidate)>& taken,
                           int from = 1, int* number = nullptr);

}  // namespace vac
