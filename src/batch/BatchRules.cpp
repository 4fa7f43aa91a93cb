/*
 * Decides what a track's output is called and what goes into it, from the track's tag values and
 * the batch's options. A path is built from the track's folder and a name below it, which comes
 * from the source's own name or from a pattern filled by NameFieldsOf. Format, MP3 settings and
 * encoder are chosen by separate functions that read the same two texts of the track, so they have
 * to agree on what an empty text means. Tags and cover come last: the cover found by TrackCover is
 * handed to StampTrack, which gives the sink everything at once. Problems that need not stop a
 * track are returned as notes or appended to a warning, joined by "; ".
 */
#include "batch/BatchRules.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "encoders/CodecSink.h"
#include "encoders/LossyCopy.h"
#include "platform/FileSystem.h"
#include "support/Paths.h"
#include "tags/CoverArt.h"
#include "tags/CoverScale.h"
#include "tags/Genres.h"
#include "tags/SourceTags.h"
#include "tags/TrackTag.h"

namespace vac {

// With `create` false this only works out the path and no folder is made; with it true a folder
// that cannot be made ends in EInOutError.
std::string PrepareTrackTarget(const TM3UData& track, const std::string& source, const std::string& outputFolder,
                               bool create, const std::string& extension, const std::string& pattern) {
    const std::string folder =
        TrackOutputFolder(track.GetPath(), outputFolder, create ? TFolderMaking::All : TFolderMaking::None);
    const std::string below = TargetBelowFolder(track, source, extension, pattern);
    const std::string target = folder + "/" + below;
    // Only a pattern that puts a slash into the name needs this step; the track's own folder was
    // already left to TrackOutputFolder.
    if (create && below.find('/') != std::string::npos && !ForceDirectories(FolderPart(target)))
        throw EInOutError("Cannot create the folder " + FolderPart(target) + ": " + std::strerror(errno), errno);
    return target;
}

// For the plain name the limit is 255 less the extension: ".flac" leaves 250. Counting at most 200
// of the extension keeps the limit at 55 or more, so the unsigned subtraction cannot wrap round.
std::string TargetBelowFolder(const TM3UData& track, const std::string& source, const std::string& extension,
                              const std::string& pattern, bool severalDiscs) {
    // The plain pattern keeps the source's own name as it always was.
    // A long name gives up its end to the extension, as the pattern's fields do.
    if (pattern.empty() || pattern == kDefaultOutputPattern)
        return CutAtCharacter(NameWithoutExtension(source), 255 - std::min<std::size_t>(extension.size(), 200)) + extension;
    return ExpandOutputPattern(pattern, NameFieldsOf(track, source, severalDiscs), extension.size()) + extension;
}

namespace {

// The compilation flag is asked before the artist: otherwise a compilation without an album artist
// would be split into one album per artist, in the names and in DiscAlbumKeyOf.
std::string AlbumArtistOf(const TM3UData& track) {
    if (!track.GetAlbumArtist().empty()) return track.GetAlbumArtist();
    return track.GetCompilation() ? "Various Artists" : track.GetArtist();
}

}  // namespace

// The line break keeps artist and album apart, as in "Various Artists\nHits". A track without an
// album gets an empty key, which SeveralDiscAlbums passes over, so loose tracks of one artist are
// not taken for an album.
std::string DiscAlbumKeyOf(const TM3UData& track) {
    return track.GetAlbum().empty() ? std::string() : AlbumArtistOf(track) + '\n' + track.GetAlbum();
}

// An album counts when one track states a disc total above 1 or when two tracks have different
// disc numbers. Discs 1, 1, 2 qualify at the third track; 0 and 2 do not, as 0 means no number.
std::set<std::string> SeveralDiscAlbums(const std::vector<const TM3UData*>& tracks) {
    std::map<std::string, std::uint16_t> firstDisc;
    std::set<std::string> several;
    for (const TM3UData* t : tracks) {
        const std::string key = DiscAlbumKeyOf(*t);
        if (key.empty()) continue;
        // Asked before the disc number is, so a track with a total but no number of its own still
        // marks its album.
        if (t->GetDiscTotal() > 1) several.insert(key);
        if (t->GetDisc() == 0) continue;
        // emplace leaves an existing entry alone, so each later disc is compared with the first
        // one seen; one difference is enough.
        const auto [it, fresh] = firstDisc.emplace(key, t->GetDisc());
        if (!fresh && it->second != t->GetDisc()) several.insert(key);
    }
    return several;
}

TNameFields NameFieldsOf(const TM3UData& track, const std::string& source, bool severalDiscs) {
    TNameFields f;
    f.artist = track.GetArtist();
    f.album = track.GetAlbum();
    f.title = TrackTitle(track);
    f.year = TrackYear(track);
    f.genre = GenreGiven(track.GetGenre()) ? track.GetGenre() : std::string();
    f.track = track.GetTrack();
    f.albumartist = AlbumArtistOf(track);
    f.composer = track.GetComposer();
    // Disc 1 of 1 gives 0 here and disc 1 of 2 gives 1. `severalDiscs` brings the number in for an
    // album whose tracks carry no total.
    f.disc = severalDiscs || track.GetDiscTotal() > 1 ? track.GetDisc() : 0;
    f.disctotal = track.GetDiscTotal();
    f.tracktotal = track.GetTrackTotal();
    f.name = NameWithoutExtension(source);
    f.folder = track.GetSubFolder();
    return f;
}

// False also when either file cannot be looked up or the output is not a regular file.
bool OutputUpToDate(const std::string& output, const std::string& source) {
    struct stat out {}, in {};
    if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode) || ::stat(source.c_str(), &in) != 0) return false;
    // Whole seconds are compared with two to spare, since some file systems store times that
    // coarsely: for an output at 1000, a source at 1002 still passes and one at 1003 does not.
    return in.st_mtim.tv_sec <= out.st_mtim.tv_sec + 2;
}

// stat follows symbolic links, so a link and its target have one id, as do hard links of one file.
std::optional<FileId> FileIdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// `id` is tested first because two missing files would otherwise compare equal, both being empty.
bool SameFile(const std::string& a, const std::string& b) {
    const auto id = FileIdOf(a);
    return id && id == FileIdOf(b);
}

std::string TrackTitle(const TM3UData& track) { return track.GetTitle(); }

// Both texts are needed; with either one empty `settings` stays as the options made it.
void ApplyTrackFormat(BE_CONFIG& settings, const TM3UData& track) {
    if (!track.GetEncoder().empty() && !track.GetFormat().empty()) track.ParseFormat(settings, track.GetFormat());
}

// The rfind from position 0 is a test of the beginning, so text after the encoder's name does not
// matter. Any other name means LAME, even when `connected` is the FhG sink.
EncoderSink ChooseEncoderSink(const TM3UData& track, EncoderSink connected, const std::string& systemFolder) {
    const std::string& encoder = track.GetEncoder();
    if (encoder.empty()) return connected;
    // The encoder the user chose is the one used: only a track that names the
    // FhG encoder goes there, and to LAME when that library is missing.
    if (encoder.rfind("Fraunhofer MP3 Encoder", 0) == 0 && FileExists(systemFolder + "/vlfhgencr.dll"))
        return EncoderSink::Fhg;
    return EncoderSink::Lame;
}

TOutputFormat TrackOutputFormat(const TM3UData& track, const TOutputFormat& options) {
    // Only a track the user gave a format of its own has a format text.
    if (track.GetFormat().empty()) return options;
    // A text that is not recognised here falls through to MP3 and keeps the other fields of the
    // options.
    if (const auto own = ParseOutputFormatText(track.GetFormat())) return *own;
    TOutputFormat mp3 = options;  // an MP3 text: its settings come from ApplyTrackFormat
    mp3.Kind = TOutputKind::Mp3;
    return mp3;
}

// One library is enough, so true does not tell which of the encoders can be used.
bool EncoderLibraryPresent(const std::string& systemFolder) {
    for (const char* name : {"lame_enc.dll", "vlfhgencr.dll", "vlfhgenct.dll"})
        if (FileExists(systemFolder + "/" + name)) return true;
    return false;
}

std::string PlaylistPathFor(const std::string& folder) {
    // A folder removed during the batch makes the write fail and be said; the
    // current folder may hold a playlist of the user's own.
    return folder.empty() ? std::string("playlist.m3u") : folder + "/playlist.m3u";
}

std::string TrackYear(const TM3UData& track) { return TagYear(track.GetYear()); }

std::vector<std::string> TrackTagNotes(const TM3UData& track, bool id3v2) {
    std::vector<std::string> notes;
    const std::string& year = track.GetYear();
    // A year of nothing but blanks and zeros, such as "0000", counts as not given and earns no
    // note.
    if (year.find_first_not_of(" 0") != std::string::npos && TagYear(year).empty())
        notes.push_back("the year \"" + year + "\" is not a year from 1 to 9999, so the tag has none");
    // ID3v2 keeps any genre as its text; ID3v1 knows only the list's.
    if (GenreGiven(track.GetGenre()) && !FindGenre(track.GetGenre()))
        notes.push_back("the genre \"" + track.GetGenre() + "\" is not in the genre list, so the " +
                        (id3v2 ? "ID3v1 tag" : "tag") + " has none");
    return notes;
}

TTrackTags TrackTags(const TM3UData& track, bool id3v2) {
    TTrackTags tags;
    tags.Title = TrackTitle(track);
    tags.Artist = track.GetArtist();
    tags.Album = track.GetAlbum();
    tags.Year = TrackYear(track);
    // ID3v2 takes the whole date and track texts ("2004-05-01", "3/12").
    tags.Date = track.GetDate();
    tags.Track = track.GetTrack();
    tags.TrackText = track.GetTrackText();
    tags.Genre = track.GetGenre();
    tags.Comment = track.GetComment();
    tags.AlbumArtist = track.GetAlbumArtist();
    tags.Disc = track.GetDisc();
    tags.DiscTotal = track.GetDiscTotal();
    tags.Id3v2 = id3v2;
    return tags;
}

// The order matters: the texts are made UTF-8 before the source's fields are added, and
// TagsLeftOut runs after that, so it sees those fields too.
void StampTrack(TMMEncoderSink& sink, const TM3UData& track, bool id3v2, std::optional<TCoverArt> cover,
                std::string& warning) {
    TTrackTags tags = TrackTags(track, id3v2);
    for (const std::string& note : MakeTagsUtf8(tags)) warning += (warning.empty() ? "" : "; ") + note;
    tags.Source = track.GetSourceFields();
    tags.SourceUnsupported = track.GetSourceUnsupported();
    // A RIFF/WAVE container carries no tags at all, and says so elsewhere.
    const auto* copy = dynamic_cast<const TMMCopySink*>(&sink);  // an MP3 copy gets ID3 tags
    // A copy sink is judged by the kind it copies: a FLAC copy takes Vorbis comments, an MP3 copy
    // ID3 tags. Any other sink takes comments only if it is a codec sink.
    const bool comments = copy ? copy->Kind() != TOutputKind::Mp3 : dynamic_cast<const TMMCodecSink*>(&sink) != nullptr;
    const TTagCarrier carrier = comments                                ? TTagCarrier::VorbisComments
                                : id3v2                                 ? TTagCarrier::Id3v2
                                                                        : TTagCarrier::Id3v1Only;
    if (carrier == TTagCarrier::VorbisComments || sink.FileType() == ftRAW)
        for (const std::string& note : TagsLeftOut(tags, carrier)) warning += (warning.empty() ? "" : "; ") + note;
    tags.Cover = std::move(cover);
    sink.SetTags(std::move(tags));
}

// A cover that cannot be read or fitted costs the track its picture, not its output: the reason
// goes to `warning` and the result is empty. A chosen file that fails is not replaced by the
// source's own picture.
std::optional<TCoverArt> TrackCover(const TM3UData& track, const std::string& source, bool embed, std::string& warning,
                                    unsigned maxSide, bool sourceMayHoldPicture,
                                    const std::vector<std::uint8_t>* head) {
    const auto note = [&warning](const std::string& problem) {
        warning += (warning.empty() ? "" : "; ") + CoverLeftOut(problem);
    };
    if (!embed || track.GetCoverChoice() == TM3UData::TCoverChoice::None) return std::nullopt;
    std::optional<TCoverArt> cover;
    if (track.GetCoverChoice() == TM3UData::TCoverChoice::File) {
        std::string problem;
        cover = ReadCoverFile(track.GetCoverFile(), problem);
        if (!cover) note(problem);
    } else if (!sourceMayHoldPicture) {
        // Only the image beside it, as the source's own read would have found.
        std::string problem;
        if (const std::string beside = CoverFileBeside(source); !beside.empty()) {
            cover = ReadCoverFile(beside, problem);
            if (!cover) note(problem);
        }
    } else {
        TSourceCover found = ReadSourceCover(source, head);
        for (const std::string& problem : found.LeftOut) note(problem);
        cover = std::move(found.Cover);
    }
    if (!cover || maxSide == 0) return cover;
    std::string problem;
    // When fitting fails the empty result is returned, so a picture that may exceed `maxSide` is
    // not embedded in its place.
    auto fitted = FitCover(*cover, maxSide, problem);
    if (!fitted) note(problem);
    return fitted;
}

}  // namespace vac
