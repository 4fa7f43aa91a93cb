/*
 * Prepares the values for the ID3 tags of files and converted tracks, and the lines and notes
 * shown about them. WriteTagFields changes a file on disk, going through a temporary copy when an
 * ID3v2 tag is written too, while TrackId3v2Bytes and TrackId3v1Bytes return bytes for a stream.
 * TrackProperties merges the track's values with the source's fields and feeds both
 * TrackId3v2Bytes and TagsLeftOut. YearOf and TrackNumberOf decide what a text gives wherever a
 * year or number is needed. MakeTagsUtf8 changes its argument, so it has to run before the tags
 * are built.
 */
#include "tags/TrackTag.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "format/TempFile.h"
#include "format/Utf8.h"
#include "platform/FileSystem.h"
#include "tags/Genres.h"
#include "tags/TagText.h"

namespace vac {

namespace {

// "##.#": no leading zero, no trailing zero decimal.
std::string Megabytes(std::int64_t bytes) {
    // Rounds once, to whole tenths: 5,500,000 bytes are 52.45 tenths and give "5.2", 524,288 bytes
    // give ".5", and 1,048,576 give "1".
    const long tenths = std::lround(static_cast<double>(bytes) / 1048576.0 * 10.0);
    if (tenths == 0) return "0";
    std::string text = tenths >= 10 ? std::to_string(tenths / 10) : std::string();
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text;
}

// Days since 1899-12-30 as "d.m.yyyy hh:nn:ss", local time.
std::string DateText(double days) {
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 25569.5 becomes 43200 seconds
    // and prints as "1.1.1970 12:00:00". The count is in local time already, and gmtime_r takes it
    // apart without shifting it by a time zone.
    const std::time_t t = static_cast<std::time_t>(std::llround((days - 25569.0) * 86400.0));
    std::tm tm{};
    // Zero or negative days, and a time gmtime_r can't convert, print as the day the count starts
    // from.
    if (days <= 0 || !gmtime_r(&t, &tm)) return "30.12.1899 00:00:00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%d.%d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    return buf;
}

const char* YesNo(bool v) { return v ? "Yes" : "No"; }

}  // namespace

std::vector<std::string> TagInfoLines(const TMPEGAudio& m) {
    std::vector<std::string> lines = {
        "Length: " + std::to_string(m.FileLength()) + " (" + Megabytes(m.FileLength()) + "MB)",
        "Duration: " + m.DurationTime().Text() + " (" + std::to_string(m.Duration()) + " sec)",
        "Version: " + m.VersionText(),
        "Layer: " + m.LayerText(),
        "Sample rate: " + std::to_string(m.SampleRate()) + "Hz",
        "Bit rate: " + std::to_string(m.BitRate()) + "kbps",
        "Mode: " + m.ModeText(),
        "Volume: " + m.VolumeLabel(),
        std::string("Copyrighted: ") + YesNo(m.Copyright()),
        std::string("Original: ") + YesNo(m.Original()),
        std::string("ErrorProtection: ") + YesNo(m.ErrorProtection()),
        std::string("Padding: ") + (m.Padding() ? "1" : "0"),
        "Selected: " + std::to_string(m.Selected()),
        "Modified: " + DateText(m.FileDateTime()),
        std::string("Valid: ") + YesNo(m.IsValid()),
        "FirstValidHeader: " + std::to_string(m.FirstValidHeader()),
        "Frame size: " + std::to_string(m.FrameLength()),
    };
    std::string header = m.HeaderFrame().empty() ? "none" : m.HeaderFrame();
    if (!m.EncoderName().empty()) header += " (" + m.EncoderName() + ")";
    lines.push_back("Header frame: " + header);
    // A negative sample count leaves out the whole line, delay and padding included; a negative
    // delay leaves out only the brackets.
    if (m.Samples() >= 0) {
        std::string samples = "Samples: " + std::to_string(m.Samples());
        if (m.EncoderDelay() >= 0)
            samples += " (delay " + std::to_string(m.EncoderDelay()) + ", padding " +
                       std::to_string(m.EncoderPadding()) + ")";
        lines.push_back(samples);
    }
    return lines;
}

namespace {

// The fields in a tag object; a file is bound only for a write.
void PutFields(TMPEGAudio& mpeg, const TTagFields& fields) {
    mpeg.SetArtist(fields.Artist);
    mpeg.SetTitle(fields.Title);
    mpeg.SetAlbum(fields.Album);
    mpeg.SetYear(fields.Year);
    mpeg.SetGenre(fields.Genre);
    mpeg.SetTrack(fields.Track);
    mpeg.SetComment(fields.Comment);
}

// WriteTagFields uses this on the file itself, WriteBothTags on its temporary copy. WriteTag's
// result goes back as it is.
int WriteId3v1(const std::string& path, const TTagFields& fields) {
    TMPEGAudio mpeg;
    mpeg.SetFileName(path);
    PutFields(mpeg, fields);
    return mpeg.WriteTag();
}

TTagFields TrackFields(const std::string& artist, const std::string& album, std::uint16_t year,
                       const std::string& name, std::uint8_t track, const std::string& genre,
                       const std::string& comment) {
    TTagFields fields;
    fields.Artist = artist;
    fields.Title = name;
    fields.Album = album;
    // An empty text leaves the year field blank, where "0" would be written as a year.
    fields.Year = year != 0 ? std::to_string(year) : std::string();
    // 255 is the byte every ID3v1 reader takes for "no genre".
    fields.Genre = FindGenre(genre).value_or(255);
    fields.Track = track;
    fields.Comment = comment;
    return fields;
}

// A new ID3v2 tag moves the audio: the file is written anew beside itself
// and replaces the old one only when complete, so a failure or a crash
// leaves the old file as it was.
int WriteBothTags(const std::string& path, const TTagFields& fields, const TId3v2Update& id3v2) {
    if (!FileExists(path)) return -1;
    const std::string real = FollowLinks(path);  // a link keeps pointing at the tagged file
    int err = 0;
    format::TempFile temp = format::TempFile::Beside(real, err);  // removed unless committed
    if (!temp.IsOpen()) return err;
    // From here each step runs only while `err` is 0, and the first failure is what the caller
    // gets. The commit has to stay last: until then the old file is untouched, and leaving early
    // lets `temp` remove the copy.
    err = CopyFileContents(real, temp.Fd());
    // The tag writers go by name; the copy and the commit keep to the descriptor.
    if (err == 0) err = WriteId3v2(temp.Path(), id3v2);
    if (err == 0) err = WriteId3v1(temp.Path(), fields);
    if (err == 0) err = temp.CommitTo(real);
    return err;
}

}  // namespace

namespace {

// The result is a view into the argument, so the string behind it must stay alive. Text of blanks
// alone gives an empty view.
std::string_view Trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// An empty text doesn't count as digits; YearOf and IsTrackText rely on that to refuse "" and
// "3/".
bool AllDigits(std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos; }

// An ID3v2.4 time stamp with more than the year: yyyy-MM, yyyy-MM-dd, yyyy-MM-ddTHH, ... :mm, ... :ss.
bool IsDate(std::string_view t) {
    // A '0' here stands for any digit, the other characters for themselves.
    constexpr std::string_view shape = "0000-00-00T00:00:00";
    // Each part after the year adds three characters, so lengths 7, 10, 13, 16 and 19 pass. The
    // upper limit also keeps shape[i] in range below. Only the shape is tested, not whether the
    // month or day exists.
    if (t.size() > shape.size() || t.size() < 7 || (t.size() - 4) % 3 != 0) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (shape[i] == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != shape[i]) return false;
    return true;
}

// "3" or "3/12".
bool IsTrackText(std::string_view t) {
    // Without a slash `find` gives npos and the first substr is the whole text. "3/12/4" fails
    // because its second part, "12/4", isn't all digits.
    const std::size_t slash = t.find('/');
    return AllDigits(t.substr(0, slash)) && (slash == std::string_view::npos || AllDigits(t.substr(slash + 1)));
}

}  // namespace

// At most four digits reach stoi, so it can't throw and the result fits 16 bits. "20040501" is too
// long for a year and has no date shape, so it gives 0; "0000" gives 0 too and so counts as no
// year.
std::uint16_t YearOf(const std::string& text) {
    const std::string_view t = Trimmed(text);
    std::string_view digits;
    if (AllDigits(t) && t.size() <= 4)
        digits = t;
    else if (IsDate(t))
        digits = t.substr(0, 4);
    else
        return 0;
    return static_cast<std::uint16_t>(std::stoi(std::string(digits)));
}

std::string TagYear(const std::string& text) {
    const std::uint16_t year = YearOf(text);
    return year != 0 ? std::to_string(year) : std::string();
}

// Makes no number, unlike TagYear: the year of a date keeps its leading zeros, and a text that
// isn't a date comes back with its blanks.
std::string YearPart(const std::string& text) {
    const std::string_view t = Trimmed(text);
    return IsDate(t) ? std::string(t.substr(0, 4)) : text;
}

std::uint16_t TrackNumberOf(const std::string& text) {
    unsigned long n = 0;
    // For an empty or blank text the start is npos, which is not below the size, so the loop
    // doesn't run and the result is 0.
    for (std::size_t i = text.find_first_not_of(" \t"); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + static_cast<unsigned long>(text[i] - '0');
        // Tested after each digit, so `n` can't overflow however long the text is.
        if (n > 65535) return 0;
    }
    return static_cast<std::uint16_t>(n);
}

// Exceptions end here as errno values, ENOMEM for lack of memory and EIO for the rest, so callers
// need to look only at the result. Without `id3v2` the ID3v1 tag is written with no temporary
// copy.
int WriteTagFields(const std::string& path, const TTagFields& fields, const TId3v2Update* id3v2) {
    try {
        return id3v2 ? WriteBothTags(path, fields, *id3v2) : WriteId3v1(path, fields);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

std::string TagWriteError(const std::string& path, int rc) {
    std::string text = "Error writing tag to file: " + path;
    // The -1 for a file that isn't there is no errno, so strerror isn't asked and the text ends
    // with the path.
    if (rc > 0) text += " (" + std::string(std::strerror(rc)) + ")";
    return text;
}

// Sets each text member, to an empty string where nothing is given. TrackProperties dereferences
// these optionals without testing them, so none may be left unset.
TId3v2Update TrackId3v2(const std::string& artist, const std::string& album, const std::string& date,
                        const std::string& name, const std::string& track, const std::string& genre,
                        const std::string& comment) {
    TId3v2Update u;
    u.Title = name;
    u.Artist = artist;
    u.Album = album;
    const std::string_view dateText = Trimmed(date);
    // "2004-05-01" stays whole and "0812" becomes "812", while "0000-05-01" gives nothing because
    // its year is 0.
    u.Year = YearOf(date) != 0 && IsDate(dateText) ? std::string(dateText) : TagYear(date);
    const std::string_view trackText = Trimmed(track);
    const std::uint16_t number = TrackNumberOf(track);
    // " 3/12 " gives "3/12", "3 of 12" gives only "3", and "0/12" gives nothing.
    u.Track = number != 0 && IsTrackText(trackText) ? std::string(trackText)
              : number != 0                         ? std::to_string(number)
                                                    : std::string();
    // A reference has to become a name before the lookup, as FindGenre is asked for the name. A
    // genre the table lacks is kept as written unless GenreGiven says it is none.
    const std::string named = GenreText(std::string(Trimmed(genre)));
    const std::optional<std::uint8_t> known = FindGenre(named);
    u.Genre = known ? GenreNames[*known] : GenreGiven(named) ? named : std::string();
    u.Comment = comment;
    return u;
}

// Unset and empty differ in the result: an unset member leaves the file's own value alone, an
// empty one says that the value is now none.
std::optional<TId3v2Update> Id3v2ForEdit(const TTagTexts& loaded, const TTagTexts& edited, bool fileHasId3v2) {
    if (loaded == edited) return std::nullopt;
    TId3v2Update u;
    const auto field = [&](std::optional<std::string>& out, const std::string& was, const std::string& now,
                           const char* nothing = nullptr) {
        if (fileHasId3v2 && was == now) return;
        // Changing the track from "3" to "0" gives an empty text here. `nothing` is tested first
        // because it is null for fields without such a word, and comparing a string with null is
        // undefined.
        out = nothing && now == nothing ? std::string() : now;
    };
    field(u.Artist, loaded.Artist, edited.Artist);
    field(u.Title, loaded.Title, edited.Title);
    field(u.Album, loaded.Album, edited.Album);
    field(u.Year, loaded.Year, edited.Year);
    field(u.Genre, loaded.Genre, edited.Genre, "Unknown");
    field(u.Track, loaded.Track, edited.Track, "0");
    field(u.Comment, loaded.Comment, edited.Comment);
    return u;
}

int WriteTrackTag(const std::string& path, const std::string& artist, const std::string& album, std::uint16_t year,
                  const std::string& name, std::uint8_t track, const std::string& genre, const std::string& comment,
                  const TId3v2Update* id3v2) {
    return WriteTagFields(path, TrackFields(artist, album, year, name, track, genre, comment), id3v2);
}

// Repairs `tags` in place; the notes come in the order of the calls below. A value that is UTF-8
// already is left alone and adds no note.
std::vector<std::string> MakeTagsUtf8(TTrackTags& tags) {
    std::vector<std::string> notes;
    const auto repair = [&notes](std::string& value, const char* what) {
        if (IsUtf8(value)) return;
        value = Utf8OrLatin1(value);
        notes.push_back(std::string("the ") + what + " was not UTF-8 and was read as Latin-1");
    };
    repair(tags.Title, "title");
    repair(tags.Artist, "artist");
    repair(tags.Album, "album");
    repair(tags.Date, "date");
    repair(tags.Year, "year");
    repair(tags.TrackText, "track number");
    repair(tags.Genre, "genre");
    repair(tags.Comment, "comment");
    repair(tags.AlbumArtist, "album artist");
    return notes;
}

namespace {

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters are 0x80 or above and pass
// untouched.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The fields the program writes itself, or that tell of the source's encoding.
bool ProgramsOwn(const std::string& key) {
    // Both comparisons are exact, so the key must be in upper case already. A prefix takes a whole
    // family, such as REPLAYGAIN_TRACK_GAIN; the names below must match in full.
    static const char* const prefixes[] = {"REPLAYGAIN_", "R128_"};
    static const char* const names[] = {"METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME", "ENCODER",
                                        "ENCODING", "ENCODERSETTINGS", "ENCODER_OPTIONS", "ITUNSMPB",
                                        "COMMENT:ITUNSMPB", "ITUNNORM", "COMMENT:ITUNNORM",
                                        "WAVEFORMATEXTENSIBLE_CHANNEL_MASK", "PICTURE"};
    for (const char* p : prefixes)
        if (key.rfind(p, 0) == 0) return true;
    for (const char* n : names)
        if (key == n) return true;
    return false;
}

// {"A ", "B"} gives "A; B", the form in which a track takes several values. TrackProperties
// compares with it to see whether a value was changed.
std::string JoinedTrimmed(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : "; ") + std::string(Trimmed(v));
    return out;
}

// The pointer goes into `fields` and is no longer valid once that list changes. Null means there
// is no field of that name.
const std::vector<std::string>* Find(const TTagProperties& fields, const std::string& key) {
    for (const auto& [name, values] : fields)
        if (name == key) return &values;
    return nullptr;
}

}  // namespace

bool ProgramsOwnField(const std::string& key) { return ProgramsOwn(key); }

// `rest` starts as the source's fields. Each step below moves a field to `out`, drops it in favour
// of the track's value, or leaves it, and what is left in `rest` goes to the end.
TTagProperties TrackProperties(const TTrackTags& t, bool id3v2) {
    TTagProperties rest;
    // Names are put in upper case here, since Find, `take` and `drop` compare exactly.
    for (const auto& [name, values] : t.Source)
        if (!ProgramsOwn(Upper(name)) && !values.empty()) rest.emplace_back(Upper(name), values);
    const TId3v2Update u = TrackId3v2(t.Artist, t.Album, t.Date, t.Title, t.TrackText, t.Genre, t.Comment);
    const std::string trackText = !t.TrackText.empty() ? t.TrackText : t.Track != 0 ? std::to_string(t.Track) : std::string();
    struct Field {
        const char* key;
        std::string value;  // the track's
        std::string tagged; // as ID3v2 holds it
    };
    const Field fields[] = {
        {"ARTIST", t.Artist, *u.Artist},
        {"ALBUM", t.Album, *u.Album},
        {"TITLE", t.Title, *u.Title},
        {"DATE", t.Date.empty() ? t.Year : t.Date, *u.Year},
        {"GENRE", t.Genre, *u.Genre},
        {"TRACKNUMBER", trackText, *u.Track},
        {"COMMENT", t.Comment, *u.Comment},
    };
    TTagProperties out;
    // Moves the first match with all its values. It must return right after the erase, which makes
    // the iterator invalid.
    const auto take = [&rest, &out](const std::string& key) {
        for (auto it = rest.begin(); it != rest.end(); ++it)
            if (it->first == key) {
                out.push_back(std::move(*it));
                rest.erase(it);
                return;
            }
    };
    const auto drop = [&rest](const std::string& key) {
        std::erase_if(rest, [&key](const auto& p) { return p.first == key; });
    };
    for (const Field& f : fields) {
        const std::vector<std::string>* source = Find(rest, f.key);
        // The source's own text, as the track took it (the number of tracks
        // beside the number, each genre by its name).
        std::string sourceText = source ? JoinedTrimmed(*source) : std::string();
        // A source with TRACKNUMBER "3" and TRACKTOTAL "12" is compared as "3/12". If the track
        // says the same, the two fields stay separate as they were.
        if (source && std::string_view(f.key) == "TRACKNUMBER" && sourceText.find('/') == std::string::npos)
            if (const auto* total = Find(rest, "TRACKTOTAL"); total && !total->empty())
                sourceText += "/" + std::string(Trimmed(total->front()));
        // Named one by one, so a source genre of "(17)" counts as unchanged when the track holds
        // the name it stands for.
        std::string genres;
        if (source && std::string_view(f.key) == "GENRE")
            for (const std::string& g : *source) genres += (genres.empty() ? "" : "; ") + GenreText(std::string(Trimmed(g)));
        const std::string value(Trimmed(f.value));
        // A value not given leaves the source's field in force. An unchanged one does too, so two
        // artists stay two values and don't become the single text "A; B".
        if (value.empty() || value == sourceText || (!genres.empty() && value == genres)) {
            take(f.key);
            continue;
        }
        // `source` points into `rest` and must not be used after this.
        drop(f.key);
        // The number of tracks is now in the value itself; a TRACKTOTAL left behind could
        // contradict it.
        if (std::string_view(f.key) == "TRACKNUMBER" && value.find('/') != std::string::npos) drop("TRACKTOTAL");
        const std::string& written = id3v2 ? f.tagged : f.value;
        // A date text such as "spring" has no year for ID3v2, so its form there is empty and no
        // field is written.
        if (!written.empty()) out.emplace_back(f.key, std::vector<std::string>{written});
    }
    // The album artist and the disc: the source's fields stay as they are
    // written while they say what the track says.
    if (const std::string albumArtist(Trimmed(t.AlbumArtist)); !albumArtist.empty()) {
        const std::vector<std::string>* source = Find(rest, "ALBUMARTIST");
        // When both agree the field stays in `rest`, its separate values kept, and is added at the
        // end.
        if (!source || JoinedTrimmed(*source) != albumArtist) {
            drop("ALBUMARTIST");
            out.emplace_back("ALBUMARTIST", std::vector<std::string>{albumArtist});
        }
    }
    if (t.Disc != 0) {
        const std::vector<std::string>* number = Find(rest, "DISCNUMBER");
        const std::string text = number && !number->empty() ? std::string(Trimmed(number->front())) : std::string();
        const std::size_t slash = text.find('/');
        // The total may follow a slash or have a field of its own, and the first that isn't 0
        // counts: with "1/2" the other fields aren't consulted.
        std::uint16_t total = slash != std::string::npos ? TrackNumberOf(text.substr(slash + 1)) : 0;
        for (const char* key : {"DISCTOTAL", "TOTALDISCS"})
            if (const std::vector<std::string>* f = Find(rest, key); total == 0 && f && !f->empty()) total = TrackNumberOf(f->front());
        // If number and total both agree, the source's way of writing them stays. Otherwise all
        // three fields go together, so that no old total is left beside a new number.
        if (TrackNumberOf(text) != t.Disc || total != t.DiscTotal) {
            for (const char* key : {"DISCNUMBER", "DISCTOTAL", "TOTALDISCS"}) drop(key);
            out.emplace_back("DISCNUMBER", std::vector<std::string>{std::to_string(t.Disc)});
            if (t.DiscTotal != 0) out.emplace_back("DISCTOTAL", std::vector<std::string>{std::to_string(t.DiscTotal)});
        }
    }
    out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return out;
}

bool IsVorbisFieldName(const std::string& name) {
    // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or
    // greater than 0x7D.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

// Looks at the fields after TrackProperties has merged them, so one that was replaced or filtered
// out there isn't reported. For the Id3v2 carrier only the unsupported data can give a note.
std::vector<std::string> TagsLeftOut(const TTrackTags& t, TTagCarrier carrier) {
    std::vector<std::string> notes;
    const auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
        return out;
    };
    if (!t.SourceUnsupported.empty())
        notes.push_back("the source's " + list(t.SourceUnsupported) +
                        (t.SourceUnsupported.size() == 1 ? " is left out: no tag of the output holds it"
                                                         : " are left out: no tag of the output holds them"));
    std::vector<std::string> lost;
    if (carrier == TTagCarrier::VorbisComments) {
        for (const auto& [name, values] : TrackProperties(t))
            if (!IsVorbisFieldName(name)) lost.push_back("\"" + name + "\"");
        if (!lost.empty())
            notes.push_back("the field" + std::string(lost.size() == 1 ? " " : "s ") + list(lost) + " cannot be " +
                            (lost.size() == 1 ? "a Vorbis comment name" : "Vorbis comment names") + " and " +
                            (lost.size() == 1 ? "is" : "are") + " left out");
    } else if (carrier == TTagCarrier::Id3v1Only) {
        // In upper case, as TrackProperties gives the names.
        static const char* const held[] = {"ARTIST", "ALBUM", "TITLE", "DATE", "GENRE", "TRACKNUMBER", "COMMENT"};
        // ID3v1's comment is the track's own; the source's stays out of it.
        for (const auto& [name, values] : TrackProperties(t))
            if (std::none_of(std::begin(held), std::end(held), [&n = name](const char* h) { return n == h; }) ||
                (name == "COMMENT" && t.Comment.empty()))
                lost.push_back(name);
        if (!lost.empty())
            notes.push_back("without an ID3v2 tag, " + list(lost) + (lost.size() == 1 ? " is" : " are") + " left out");
        // ID3v1's fields of 30 bytes (the comment 28 with a track number).
        const std::pair<const char*, const std::string*> texts[] = {
            {"artist", &t.Artist}, {"album", &t.Album}, {"title", &t.Title}, {"comment", &t.Comment}};
        for (const auto& [what, text] : texts) {
            // ID3v1.1 takes the last two bytes of the comment for a zero and the track number. A
            // number above 255 has no place there, so the comment keeps all 30, in step with
            // TrackId3v1Bytes.
            const std::size_t room = std::string_view(what) == "comment" && t.Track != 0 && t.Track <= 255 ? 28 : 30;
            // Room is counted in Latin-1 bytes: thirty "é" are 60 bytes of UTF-8 and still fit in
            // 30.
            if (FitLatin1(*text, room) != *text)
                notes.push_back(std::string("the ") + what + " is cut to " + std::to_string(room) +
                                " characters in the ID3v1 tag");
        }
    }
    return notes;
}

std::vector<std::uint8_t> TrackId3v2Bytes(const TTrackTags& t) {
    TTagProperties fields = TrackProperties(t, true);
    // ID3v2 holds the number of tracks in TRCK.
    auto number = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "TRACKNUMBER"; });
    auto total = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "TRACKTOTAL"; });
    // "3" and "12" become "3/12". The total is erased even when the number already has a slash, or
    // it would go out a second time as a field of its own. Neither iterator may be used after the
    // erase.
    if (number != fields.end() && total != fields.end() && number->second.size() == 1 && total->second.size() == 1) {
        if (number->second[0].find('/') == std::string::npos && TrackNumberOf(total->second[0]) != 0)
            number->second[0] += "/" + std::string(Trimmed(total->second[0]));
        fields.erase(total);
    }
    // A value of one text goes as the window's tag has it (the plain
    // comment, in the frames' own order); several values and the other
    // fields through TagLib's mapping.
    TId3v2Update u;
    u.Cover = t.Cover;
    const std::pair<const char*, std::optional<std::string> TId3v2Update::*> plain[] = {
        {"TITLE", &TId3v2Update::Title}, {"ARTIST", &TId3v2Update::Artist}, {"ALBUM", &TId3v2Update::Album},
        {"DATE", &TId3v2Update::Year},   {"GENRE", &TId3v2Update::Genre},   {"TRACKNUMBER", &TId3v2Update::Track},
        {"COMMENT", &TId3v2Update::Comment}};
    // A value moved into `u` is erased from `fields`, so it isn't handed over twice. A field with
    // two values, such as two artists, stays in `fields`, and its member of `u` stays unset.
    for (const auto& [key, member] : plain) {
        const auto it = std::find_if(fields.begin(), fields.end(), [k = key](const auto& f) { return f.first == k; });
        if (it == fields.end() || it->second.size() != 1) continue;
        u.*member = it->second[0];
        fields.erase(it);
    }
    return Id3v2TagBytes(u, fields);
}

std::array<unsigned char, 128> TrackId3v1Bytes(const TTrackTags& t) {
    const std::uint16_t year = YearOf(t.Year);
    // The ID3v1.1 track byte holds 1..255; a larger number is in the ID3v2 tag only.
    const std::uint8_t number = t.Track <= 255 ? static_cast<std::uint8_t>(t.Track) : 0;
    // No file name is set: the object serves only to lay out the fields as the 128 bytes.
    TMPEGAudio mpeg;
    PutFields(mpeg, TrackFields(t.Artist, t.Album, year, t.Title, number, t.Genre, t.Comment));
    return mpeg.TagBytes();
}

}  // namespace vac
