/*
 * Keeps one track's values together with a bit mask, shown_, that tells which of them were taken
 * from the source's tags for display. TakeSourceTags fills the gaps and sets the bits; a tag
 * setter that brings a different value clears the bit again, and OwnValues leaves out what still
 * has one. Clone and AssignFrom carry the bits along with the values, because a value without its
 * bit counts as the track's own. Seldom used values sit in a block behind seldom_, which the
 * getters read as empty or zero until a setter has something to store.
 */
#include "tracklist/M3UData.h"

#include <exception>

#include "support/StringFunc.h"
#include "tags/Genres.h"
#include "tags/TrackTag.h"

namespace vac {

// The setters are virtual, but during construction they run as this class's versions, so an
// override in a derived class is not reached. shown_ is still 0 here, so the values start as the
// track's own.
TM3UData::TM3UData(const std::string& artist, const std::string& album, const std::string& path,
                   const std::string& name, bool played, const std::string& year, const std::string& format,
                   const std::string& encoder, const std::string& genre, const std::string& fileName,
                   bool relativePath) {
    SetArtist(artist);
    SetAlbum(album);
    SetPath(path);
    SetName(name);
    SetPlayed(played);
    SetYear(year);
    SetFormat(format);
    SetEncoder(encoder);
    SetGenre(genre);
    SetFileName(fileName);
    SetRelativePath(relativePath);
}

TM3UData::TM3UData() : TM3UData("", "", "", "", false, "", "", "", "", "", false) {}

TM3UData::~TM3UData() = default;

std::string TM3UData::GetArtist() const { return artist_; }
std::string TM3UData::GetAlbum() const { return album_; }
std::string TM3UData::GetPath() const { return path_; }
std::string TM3UData::GetName() const { return TFileInfo::FileNameOf(fileName_); }
bool TM3UData::GetPlayed() const { return played_; }
std::string TM3UData::GetYear() const { return YearPart(year_); }
std::string TM3UData::GetDate() const { return year_; }
std::string TM3UData::GetFormat() const { return format_; }
std::string TM3UData::GetEncoder() const { return encoder_; }
std::string TM3UData::GetGenre() const { return genre_; }
std::string TM3UData::GetFileName() const { return fileName_; }
std::string TM3UData::GetComment() const { return comment_; }
bool TM3UData::GetRelativePath() const { return relativePath_; }
std::string TM3UData::GetSubFolder() const { return subFolder_; }
void TM3UData::SetSubFolder(const std::string& value) { subFolder_ = value; }
// The file name's title is worked out on each call and not stored, so it follows a later change of
// the file name. Code that must know whether a title was given has to ask HasTitle, as this result
// does not tell.
std::string TM3UData::GetTitle() const {
    return title_.empty() ? TFileInfo::TitleOf(GetFileName()) : title_;
}
bool TM3UData::HasTitle() const { return !title_.empty(); }
std::uint16_t TM3UData::GetTrack() const { return track_; }
TMPEGAudio* TM3UData::GetMPEGAudio() const {
    if (!mpegAudio_) mpegAudio_ = std::make_unique<TMPEGAudio>();
    return mpegAudio_.get();
}

namespace {

// The values a track can show from its source's tags.
enum : std::uint16_t {
    // Each value is one bit of shown_, so a further one needs the next free power of two, 512. It
    // also needs its place in its setter, in TakeSourceTags, in OwnValues and in the mask of
    // AssignFrom.
    kArtist = 1,
    kAlbum = 2,
    kTitle = 4,
    kYear = 8,
    kGenre = 16,
    kTrack = 32,
    kAlbumArtist = 64,
    kDisc = 128,
    kDiscTotal = 256,
};

}  // namespace

// True means the value is already there as the source's and the setter has nothing to do. False
// has a side effect: the bit is cleared, so the value becomes the track's own and the caller must
// store it. This holds even when the new value is empty.
template <typename T>
bool TM3UData::KeepShown(std::uint16_t bit, const T& now, const T& value) {
    if (Shown(bit) && now == value) return true;
    shown_ &= static_cast<std::uint16_t>(~bit);
    return false;
}

std::string TM3UData::GetTrackText() const {
    if (track_ == 0) return {};
    return trackTotal_ != 0 ? std::to_string(track_) + "/" + std::to_string(trackTotal_) : std::to_string(track_);
}

void TM3UData::SetArtist(const std::string& value) {
    if (!KeepShown(kArtist, artist_, value)) artist_ = value;
}
void TM3UData::SetAlbum(const std::string& value) {
    if (!KeepShown(kAlbum, album_, value)) album_ = value;
}
void TM3UData::SetPath(const std::string& value) { path_ = value; }
void TM3UData::SetName(const std::string& value) { fileName_ = TFileInfo::FileNameOf(value); }
void TM3UData::SetPlayed(bool value) { played_ = value; }
void TM3UData::SetYear(const std::string& value) {
    // Comparing with GetYear too protects a whole date: with "2020-05-01" stored, setting "2020"
    // changes nothing, while "2021" replaces the date by the bare year. The early return also
    // leaves the kYear bit as it is.
    if (value == year_ || value == GetYear()) return;
    shown_ &= static_cast<std::uint16_t>(~kYear);
    year_ = value;
}
void TM3UData::SetFormat(const std::string& value) { format_ = value; }
void TM3UData::SetEncoder(const std::string& value) { encoder_ = value; }
void TM3UData::SetGenre(const std::string& value) {
    if (!KeepShown(kGenre, genre_, value)) genre_ = value;
}
void TM3UData::SetFileName(const std::string& value) { fileName_ = value; }
void TM3UData::SetComment(const std::string& value) { comment_ = value; }
void TM3UData::SetRelativePath(bool value) { relativePath_ = value; }
void TM3UData::SetTitle(const std::string& value) {
    if (!KeepShown(kTitle, title_, value)) title_ = value;
}
void TM3UData::SetTrack(std::uint16_t value) {
    if (KeepShown(kTrack, track_, value)) return;
    // With "3/12" stored, setting 3 keeps the 12, while setting 4 leaves plain "4", since the old
    // total was given along with the old number.
    if (value != track_) trackTotal_ = 0;
    track_ = value;
}
void TM3UData::SetTrackText(const std::string& value) {
    const std::uint16_t number = TrackNumberOf(value);
    const std::size_t slash = value.find('/');
    // A total counts only beside a number: "3/12" gives 3 and 12, but a text whose number is 0
    // gets total 0 whatever follows the slash.
    const std::uint16_t total = number != 0 && slash != std::string::npos ? TrackNumberOf(value.substr(slash + 1)) : 0;
    // Both parts must match for the value to stay the source's. A shown "3" set to "3/12" becomes
    // the track's own because the total differs.
    if (Shown(kTrack) && number == track_ && total == trackTotal_) return;
    shown_ &= static_cast<std::uint16_t>(~kTrack);
    track_ = number;
    trackTotal_ = total;
}

std::string TM3UData::GetAlbumArtist() const { return seldom_ ? seldom_->albumArtist : std::string(); }
std::uint16_t TM3UData::GetDisc() const { return seldom_ ? seldom_->disc : 0; }
std::uint16_t TM3UData::GetDiscTotal() const { return seldom_ ? seldom_->discTotal : 0; }
std::uint16_t TM3UData::GetTrackTotal() const { return trackTotal_; }
std::string TM3UData::GetComposer() const { return seldom_ ? seldom_->composer : std::string(); }
bool TM3UData::GetCompilation() const { return compilation_; }
void TM3UData::SetAlbumArtist(const std::string& value) {
    const std::string now = GetAlbumArtist();
    // KeepShown has to run first, since it clears the bit even when nothing is stored afterwards.
    // An empty value without a block is already what the getter gives, so no block is made for it;
    // with a block it must overwrite the old text.
    if (KeepShown(kAlbumArtist, now, value) || (value.empty() && !seldom_)) return;
    Seldom().albumArtist = value;
}

void TM3UData::SetComposer(const std::string& value) {
    if (!value.empty() || seldom_) Seldom().composer = value;
}
void TM3UData::SetDisc(std::uint16_t value) {
    // The same pattern as the album artist: the bit is settled first, and a 0 creates no block but
    // does replace a number in an existing one.
    if (!KeepShown(kDisc, GetDisc(), value) && (value != 0 || seldom_)) Seldom().disc = value;
}
void TM3UData::SetDiscTotal(std::uint16_t value) {
    if (!KeepShown(kDiscTotal, GetDiscTotal(), value) && (value != 0 || seldom_)) Seldom().discTotal = value;
}

void TM3UData::TakeSourceTags(const TSourceTags& tags, TSourceUse use) {
    // Gathers the bits of the values filled in during this call, so that values the track had
    // before are not marked as the source's.
    std::uint16_t taken = 0;
    // `lacking` is evaluated by the caller before `set` runs, so it describes the track as it was
    // before this value was taken.
    const auto take = [&taken](bool lacking, const std::string& value, std::uint16_t bit, auto set) {
        if (!lacking || value.empty()) return;
        set(value);
        taken |= bit;
    };
    take(GetArtist().empty(), tags.Artist, kArtist, [this](const std::string& v) { SetArtist(v); });
    take(GetAlbum().empty(), tags.Album, kAlbum, [this](const std::string& v) { SetAlbum(v); });
    // HasTitle is asked here because GetTitle falls back to the file name and would make a track
    // without a title look as if it had one.
    take(!HasTitle(), tags.Title, kTitle, [this](const std::string& v) { SetTitle(v); });
    // The whole date: the year is what ID3v1 and the fields show of it.
    const std::string date = !tags.Date.empty() ? tags.Date : tags.Year != 0 ? std::to_string(tags.Year) : std::string();
    // A year of "0" counts as missing, but it is the track's own text. It is read before SetYear
    // replaces it and remembered, so that OwnValues can give "0" back instead of an empty year.
    const bool ownYearZero = GetYear() == "0";
    take(GetYear().empty() || ownYearZero, date, kYear, [this](const std::string& v) { SetYear(v); });
    if (taken & kYear) ownYearZero_ = ownYearZero;
    take(GetGenre().empty(), tags.Genre, kGenre, [this](const std::string& v) { SetGenre(v); });
    const std::string track = !tags.TrackText.empty() ? tags.TrackText : tags.Track != 0 ? std::to_string(tags.Track) : std::string();
    // The number is tested as well as the text, so a track text that yields 0 is not taken.
    // SetTrackText then brings the total along with the number.
    take(GetTrack() == 0 && TrackNumberOf(track) != 0, track, kTrack, [this](const std::string& v) { SetTrackText(v); });
    take(GetAlbumArtist().empty(), tags.AlbumArtist, kAlbumArtist, [this](const std::string& v) { SetAlbumArtist(v); });
    take(GetDisc() == 0 && TrackNumberOf(tags.Disc) != 0, tags.Disc, kDisc,
         [this](const std::string& v) { SetDisc(TrackNumberOf(v)); });
    take(GetDiscTotal() == 0 && TrackNumberOf(tags.DiscTotal) != 0, tags.DiscTotal, kDiscTotal,
         [this](const std::string& v) { SetDiscTotal(TrackNumberOf(v)); });
    // The composer and the compilation flag have no bit in shown_, and OwnValues does not return
    // them. The flag can be switched on here but not off.
    if (GetComposer().empty()) SetComposer(tags.Composer);
    compilation_ = compilation_ || tags.Compilation;
    // This must come after the setters, because each of them clears the bit of the value it
    // stores. With TSourceUse::Own the bits stay clear and the values count as the track's own.
    if (use == TSourceUse::Shown) shown_ |= taken;
}

void TM3UData::SetSourceFields(const TSourceTags& tags) {
    // Skips making a block just to hold two empty lists. If a block exists, the assignments below
    // run even with empty input, so fields from an earlier source do not linger.
    if (!seldom_ && tags.Properties.empty() && tags.Unsupported.empty()) return;
    Seldom().sourceFields = tags.Properties;
    Seldom().sourceUnsupported = tags.Unsupported;
}

const TTagProperties& TM3UData::GetSourceFields() const {
    // The result is a reference, so a track without a block needs an empty object that outlives
    // the call.
    static const TTagProperties none;
    return seldom_ ? seldom_->sourceFields : none;
}

const std::vector<std::string>& TM3UData::GetSourceUnsupported() const {
    static const std::vector<std::string> none;
    return seldom_ ? seldom_->sourceUnsupported : none;
}

TM3UData::TOwnValues TM3UData::OwnValues() const {
    TOwnValues v;
    if (!Shown(kArtist)) v.Artist = artist_;
    if (!Shown(kAlbum)) v.Album = album_;
    if (!Shown(kTitle)) v.Title = title_;
    // For a track whose own year was "0" and whose tags gave "2020-05-01" as shown, GetYear gives
    // "2020" but this gives "0". Other shown values are left at the defaults of TOwnValues, empty
    // or 0.
    v.Year = !Shown(kYear) ? year_ : ownYearZero_ ? "0" : "";
    if (!Shown(kGenre)) v.Genre = genre_;
    if (!Shown(kTrack)) v.Track = GetTrackText();
    if (!Shown(kAlbumArtist)) v.AlbumArtist = GetAlbumArtist();
    if (!Shown(kDisc)) v.Disc = GetDisc();
    if (!Shown(kDiscTotal)) v.DiscTotal = GetDiscTotal();
    return v;
}

// The MPEG object is kept between calls, so it is pointed at `fileName` before any value is set.
// The caller gets no sign of a failure; exceptions not derived from std::exception still pass
// through.
void TM3UData::WriteTag(const std::string& fileName) {
    try {
        TMPEGAudio& mpeg = *GetMPEGAudio();
        mpeg.SetFileName(fileName);
        mpeg.SetArtist(GetArtist());
        mpeg.SetAlbum(GetAlbum());
        mpeg.SetTitle(GetTitle());
        // No year, no genre and no comment that nobody gave.
        mpeg.SetYear(TagYear(GetYear()));
        // A genre text that was given but that FindGenre does not find is set as 255.
        if (GenreGiven(GetGenre())) mpeg.SetGenre(FindGenre(GetGenre()).value_or(255));
        if (!mpeg.HasTag()) mpeg.SetComment("");
        mpeg.WriteTag();
    } catch (const std::exception&) {
        // A tag that cannot be written leaves the track as it is.
    }
}

std::unique_ptr<TM3UData> TM3UData::Clone() const {
    auto clone = std::make_unique<TM3UData>(GetArtist(), GetAlbum(), GetPath(), GetName(), GetPlayed(), GetYear(),
                                            GetFormat(), GetEncoder(), GetGenre(), GetFileName(), GetRelativePath());
    // The constructor got GetYear, which may be just the year of a date, so the whole text is
    // copied over it. Writing the members directly also leaves shown_ alone.
    clone->year_ = year_;
    clone->title_ = title_;
    clone->subFolder_ = subFolder_;
    clone->track_ = track_;
    clone->trackTotal_ = trackTotal_;
    clone->compilation_ = compilation_;
    // The block is copied field by field: settings and the source's fields are left out on purpose
    // of the contract, and the cover follows below through SetCover.
    if (seldom_) {
        clone->Seldom().albumArtist = seldom_->albumArtist;
        clone->Seldom().composer = seldom_->composer;
        clone->Seldom().disc = seldom_->disc;
        clone->Seldom().discTotal = seldom_->discTotal;
    }
    // Copied along with ownYearZero_, so the clone's OwnValues gives the same result as the
    // original's.
    clone->shown_ = shown_;
    clone->ownYearZero_ = ownYearZero_;
    clone->SetCover(GetCoverChoice(), GetCoverFile());
    return clone;
}

// Makes the block when first needed. Callers that may have nothing to store test seldom_ first,
// since calling this costs the memory the block is meant to save.
TM3UData::TSeldom& TM3UData::Seldom() {
    if (!seldom_) seldom_ = std::make_unique<TSeldom>();
    return *seldom_;
}

TM3UData::TCoverChoice TM3UData::GetCoverChoice() const {
    if (!seldom_ || !seldom_->cover) return TCoverChoice::Source;
    return seldom_->cover->empty() ? TCoverChoice::None : TCoverChoice::File;
}

std::string TM3UData::GetCoverFile() const { return seldom_ && seldom_->cover ? *seldom_->cover : std::string(); }

void TM3UData::SetCover(TCoverChoice choice, const std::string& file) {
    // A file choice without a file is no choice.
    if (choice == TCoverChoice::Source || (choice == TCoverChoice::File && file.empty())) {
        if (seldom_) seldom_->cover.reset();
    } else {
        Seldom().cover = choice == TCoverChoice::File ? file : std::string();
    }
}

void TM3UData::Assign(const TM3UData& source) { AssignFrom(source, true); }

void TM3UData::AssignFrom(const TM3UData& source, bool keepFileName) {
    // Lists the values copied in either case; the bits that belong to the file are added below. It
    // must match the assignments in this method, or a value would arrive with the wrong owner.
    std::uint16_t copied = kArtist | kAlbum | kYear | kGenre | kAlbumArtist | kDiscTotal;
    if (!keepFileName) {
        SetName(source.GetName());
        SetFileName(source.GetFileName());
        title_ = source.title_;
        subFolder_ = source.subFolder_;
        track_ = source.track_;
        trackTotal_ = source.trackTotal_;
        // The existing block is written even with 0, so that an old disc number of this record
        // does not survive. The album artist and disc total below follow the same rule.
        if (seldom_ || source.GetDisc() != 0) Seldom().disc = source.GetDisc();
        SetComposer(source.GetComposer());
        SetCover(source.GetCoverChoice(), source.GetCoverFile());
        copied |= kTitle | kTrack | kDisc;
    }
    // The members are written directly, since the setters would clear bits of shown_ that the mask
    // step below is meant to settle.
    artist_ = source.artist_;
    if (seldom_ || !source.GetAlbumArtist().empty()) Seldom().albumArtist = source.GetAlbumArtist();
    if (seldom_ || source.GetDiscTotal() != 0) Seldom().discTotal = source.GetDiscTotal();
    compilation_ = source.compilation_;
    album_ = source.album_;
    year_ = source.year_;
    genre_ = source.genre_;
    // Whose the values are goes with them.
    shown_ = static_cast<std::uint16_t>((shown_ & ~copied) | (source.shown_ & copied));
    ownYearZero_ = source.ownYearZero_;
    SetFormat(source.GetFormat());
    SetEncoder(source.GetEncoder());
    SetPath(source.GetPath());
    SetRelativePath(source.GetRelativePath());
}

void TM3UData::ParseFormat(BE_CONFIG& settings, const std::string& formatText) const {
    auto has = [&formatText](const char* text) { return formatText.find(text) != std::string::npos; };

    static constexpr struct {
        const char* text;
        std::uint32_t rate;
    } kRates[] = {{"48000 Hz", 48000}, {"16000 Hz", 16000}, {"32000 Hz", 32000}, {"24000 Hz", 24000}, {"22050 Hz", 22050}};
    // Stands when no text of the table is found, which is also how "44100 Hz" gets its rate, as
    // the table has no entry for it. The bit rate below falls back to 128 in the same way, and the
    // mode to stereo.
    settings.dwSampleRate = 44100;
    for (const auto& r : kRates)
        if (has(r.text)) {
            settings.dwSampleRate = r.rate;
            break;
        }

    // "320 kbps" must be tried before "32 kbps".
    static constexpr struct {
        const char* text;
        std::uint32_t kbps;
    } kBitrates[] = {{"320 kbps", 320}, {"256 kbps", 256}, {"224 kbps", 224}, {"192 kbps", 192}, {"160 kbps", 160},
                     {"128 kbps", 128}, {"112 kbps", 112}, {"96 kbps", 96},   {"80 kbps", 80},   {"64 kbps", 64},
                     {"56 kbps", 56},   {"48 kbps", 48},   {"40 kbps", 40},   {"32 kbps", 32}};
    settings.dwBitrate = 128;
    for (const auto& b : kBitrates)
        if (has(b.text)) {
            settings.dwBitrate = b.kbps;
            break;
        }

    settings.nMode = has("Mono") ? BE_MP3_MODE_MONO : BE_MP3_MODE_STEREO;
}

void TM3UData::GetSettings(BE_CONFIG& settings) const {
    // A record without settings of its own copies from a zero configuration, so values left in
    // `settings` by an earlier use are overwritten, apart from dwConfig.
    BeConfigCopyKeepKind(settings, seldom_ && seldom_->settings ? *seldom_->settings : BeConfigZero());
}

void TM3UData::SetSettings(const BE_CONFIG& settings) {
    std::optional<BE_CONFIG>& own = Seldom().settings;
    // The optional must hold a value before it is dereferenced below. Starting from zero also
    // fixes the dwConfig the stored copy keeps, as the copy does not take it from `settings`.
    if (!own) own = BeConfigZero();
    BeConfigCopyKeepKind(*own, settings);
}

}  // namespace vac
