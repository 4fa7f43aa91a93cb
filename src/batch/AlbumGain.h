#pragma once
// Album gain over the tracks of one album in one batch: the tracks with the
// same album tag from the same source folder. Each converted track's file is
// put in place with its own values as soon as it is done; once the album's
// last track has ended, the album values (over the tracks converted) go into
// every converted file of the album, each in place in the room its writer
// left, or through a copy beside it that replaces it whole or not at all.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "encoders/Loudness.h"
#include "encoders/OutputFormat.h"

namespace vac {

// How a track of the batch ended.
enum class TTrackEnd {
    Converted,
    Kept,     // its file was there already and stays, unmeasured
    Failed,   // not converted: refused, or failed on the way
    Stopped,  // the batch was stopped before it was done
};

class TAlbumGain {
public:
    // Groups the tracks by `albumKeys` (one per track: AlbumKeyOf, "" for a
    // track of no album); `names` are how the summary names a track of its
    // album. Forgets an earlier batch.
    void Plan(const std::vector<std::string>& albumKeys, const std::vector<std::string>& albumNames,
              const std::vector<std::string>& names = {});
    // A track put in place: the file, its format, whether that file carries
    // the values (an MP3 only in an ID3v2 tag), and its measure.
    void Converted(std::size_t index, const std::string& file, TOutputKind kind, bool carriesTags,
                   std::shared_ptr<const TLoudnessMeter> meter);
    // A track ended. When it was its album's last, the album values are
    // written, over the tracks converted when some failed; returns what the
    // user should know of that (the tracks the album gain lacks, an album
    // without gain and why, a file that kept its old tags), else "". An album
    // whose files were all there already keeps their values without a word,
    // and so does one of which no file that takes the values was written. An
    // album with a track kept (not measured) or stopped gets no album values.
    std::string Ended(std::size_t index, TTrackEnd end);
    // The album's last track in the batch's order (`index` for a track of no
    // album): what is said of the album goes with it, after every track's own result.
    std::size_t LastTrackOf(std::size_t index) const;

private:
    struct Track {
        std::string file;
        TOutputKind kind = TOutputKind::Mp3;
        bool carriesTags = false;
        std::shared_ptr<const TLoudnessMeter> meter;
    };
    struct Album {
        std::string name;
        std::vector<std::size_t> tracks;
        std::size_t ended = 0;
        std::vector<std::size_t> measured;  // converted, with their measure
        std::vector<std::size_t> failed;
        std::size_t kept = 0;
        std::size_t stopped = 0;
        std::size_t unmeasured = 0;  // converted without a measure
        std::size_t carriers = 0;    // converted, to files that take the album values
    };
    // Writes the album values over `album.measured`; false for silence (no values).
    bool Complete(const Album& album, std::string& note) const;
    std::string LacksNote(const Album& album) const;

    std::vector<std::string> keys_;
    std::vector<std::string> names_;
    std::vector<std::size_t> last_;  // per track: its album's last track
    std::map<std::string, Album> albums_;
    std::map<std::size_t, Track> converted_;
};

// The album a source belongs to in a batch: its folder and its album tag;
// "" when it has no album tag.
std::string AlbumKeyOf(const std::string& source, const std::string& album);

// Writes `values` into `file` (of `format`): in place where the file has
// room for them and each change lies within one 4096-byte block (one write
// each, then a sync), else by a copy beside it that is renamed over it. Either
// way the file is whole with them or unchanged. "" or the reason.
std::string ReplaceWithTexts(const std::string& file, TTaggedFormat format, const TUserTexts& values);

// A copy of `from` made beside `to`, changed by `edit` over its descriptor
// ("" or why not) and put at `to` (over what is there only with `replace`):
// the file at `to` is either as it was or whole with the change. "" or why not.
std::string EditedCopy(const std::string& from, const std::string& to, bool replace,
                       const std::function<std::string(int fd)>& edit);

}  // namespace vac
