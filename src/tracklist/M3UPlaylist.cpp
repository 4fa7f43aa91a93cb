/*
 * Turns a list of tracks into the text of an M3U playlist and writes it out, under options kept in
 * the user's registry-style settings. SavePlaylist has PlaylistText build the whole text in
 * memory, which takes each path from PlaylistTrackLine, and hands the result over in a single
 * replacement of the file. The options travel separately through Load and Save, which share the
 * value names below, so a name changed there loses the choice already stored.
 */
#include "tracklist/M3UPlaylist.h"

#include <cstring>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "support/ConfigStore.h"
#include "support/Paths.h"

namespace vac {

namespace {

// Value names as stored; "M3UAbsolutPath" keeps the spelling stored files have.
constexpr const char* kArtist = "M3UArtist";
constexpr const char* kAlbum = "M3UAlbum";
constexpr const char* kYear = "M3UYear";
constexpr const char* kFormat = "M3UFormat";
constexpr const char* kEncoder = "M3UEncoder";
constexpr const char* kGenre = "M3UGenre";
constexpr const char* kRelative = "M3URelativePath";
// Save writes this value but Load does not read it: RelativePath comes from kRelative alone.
constexpr const char* kAbsolute = "M3UAbsolutPath";
constexpr const char* kFile = "M3UFile";

bool ReadBool(const std::string& key, const char* name, bool def) {
    return ReadRegValue(HKEY_CURRENT_USER, key, name, Variant(def)).AsBool();
}

// Each CR or LF becomes one space, so "A\r\nB" comes out as "A  B" with two. A break left in a
// value would end its line early and let the rest pass for a line of its own.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

void TM3UPlaylistOptions::Load(const std::string& key) {
    Artist = ReadBool(key, kArtist, Artist);
    Album = ReadBool(key, kAlbum, Album);
    Year = ReadBool(key, kYear, Year);
    Format = ReadBool(key, kFormat, Format);
    Encoder = ReadBool(key, kEncoder, Encoder);
    Genre = ReadBool(key, kGenre, Genre);
    RelativePath = ReadBool(key, kRelative, RelativePath);
    FileName = ReadRegValue(HKEY_CURRENT_USER, key, kFile, Variant(FileName)).AsString();
}

bool TM3UPlaylistOptions::Save(const std::string& key, std::string* error) const {
    // Stands before the first write so that all of them fall within the batch; Commit then gives
    // one result for the lot.
    TRegWriteBatch batch;
    WriteRegValue(HKEY_CURRENT_USER, key, kArtist, Artist);
    WriteRegValue(HKEY_CURRENT_USER, key, kAlbum, Album);
    WriteRegValue(HKEY_CURRENT_USER, key, kYear, Year);
    WriteRegValue(HKEY_CURRENT_USER, key, kFormat, Format);
    WriteRegValue(HKEY_CURRENT_USER, key, kEncoder, Encoder);
    WriteRegValue(HKEY_CURRENT_USER, key, kGenre, Genre);
    WriteRegValue(HKEY_CURRENT_USER, key, kRelative, RelativePath);
    WriteRegValue(HKEY_CURRENT_USER, key, kAbsolute, !RelativePath);
    WriteRegValue(HKEY_CURRENT_USER, key, kFile, FileName);
    return batch.Commit(error);
}

std::string PlaylistTrackLine(const std::string& track, const std::string& playlistFile, bool relative) {
    // An empty folder is how PathForList is asked for the absolute path.
    return PathForList(track, relative ? ListFolder(playlistFile) : std::string());
}

std::string PlaylistText(const TM3UList& list, const std::string& playlistFile, const TM3UPlaylistOptions& options) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const TM3UData* data = list.GetData(i);
        auto put = [&out](bool chosen, const char* key, const std::string& value) {
            // An empty value leaves out its whole line, key included.
            if (!chosen || value.empty()) return;
            out += key;
            out += OneLine(value);
            out += "\r\n";
        };
        // An entry without data still gets its path line.
        if (data) {
            put(options.Artist, "#EXTINF:Artist=", data->GetArtist());
            put(options.Album, "#EXTINF:Album=", data->GetAlbum());
            // A year of "0" counts as not set. With Artist and Year chosen, artist "X" and year
            // "0" give "#EXTINF:Artist=X" and then the path.
            put(options.Year && data->GetYear() != "0", "#EXTINF:Year=", data->GetYear());
            put(options.Format, "#EXTINF:Foramt=", data->GetFormat());
            put(options.Encoder, "#EXTINF:Encoder=", data->GetEncoder());
            put(options.Genre, "#EXTINF:Genre=", data->GetGenre());
        }
        out += OneLine(PlaylistTrackLine(list.GetLine(i), playlistFile, options.RelativePath));
        out += "\r\n";
    }
    return out;
}

void SavePlaylist(const TM3UList& list, const std::string& playlistFile, const TM3UPlaylistOptions& options) {
    if (list.Count() == 0) return;
    // It goes into the output folder, where anyone who may write there could have put a link at its name.
    if (const int error = ReplaceOutputFile(playlistFile, PlaylistText(list, playlistFile, options)); error != 0)
        throw EInOutError("Cannot write \"" + playlistFile + "\": " + std::strerror(error), error);
}

}  // namespace vac
