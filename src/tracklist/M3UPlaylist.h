#pragma once
// The playlist of converted files, shaped by the playlist options: which
// track values it carries and whether its paths are relative to its folder.
#include <string>

#include "tracklist/M3UList.h"

namespace vac {

struct TM3UPlaylistOptions {
    bool Artist = false;
    bool Album = false;
    bool Year = false;
    bool Format = false;
    bool Encoder = false;
    bool Genre = false;
    bool RelativePath = true;
    std::string FileName = "default.m3u";

    // Reads the stored choices under `key` in the user's settings; a value
    // not stored keeps the field as it is.
    void Load(const std::string& key);
    // Stores every choice, the absolute-path choice as the opposite of the
    // relative one, in one write of the settings file. False, with the
    // reason in `error`, when that fails.
    bool Save(const std::string& key, std::string* error = nullptr) const;

    bool operator==(const TM3UPlaylistOptions&) const = default;
};

// A track path as the playlist at `playlistFile` names it: relative to the
// playlist's folder, or absolute. A relative line that would read as a
// comment ("#...") starts with "./".
std::string PlaylistTrackLine(const std::string& track, const std::string& playlistFile, bool relative);

// The playlist's text: for each track its chosen values as "#EXTINF:Key=value"
// lines (only those that are set), then its path; lines end in CR LF.
std::string PlaylistText(const TM3UList& list, const std::string& playlistFile, const TM3UPlaylistOptions& options);

// Writes the playlist (whole or not at all); an empty list writes nothing.
// A symbolic link at its name is replaced, never written through. Failures
// raise EInOutError.
void SavePlaylist(const TM3UList& list, const std::string& playlistFile, const TM3UPlaylistOptions& options);

}  // namespace vac
