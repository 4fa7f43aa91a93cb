#include "tracklist/M3UData.h"

#include <exception>

#include "support/StringFunc.h"
#include "tags/Genres.h"
#include "tags/TrackTag.h"

namespace vac {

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
std::string TM3UData::GetYear() const { return year_; }
std::string TM3UData::GetFormat() const { return format_; }
std::string TM3UData::GetEncoder() const { return encoder_; }
std::string TM3UData::GetGenre() const { return genre_; }
std::string TM3UData::GetFileName() const { return fileName_; }
std::string TM3UData::GetComment() const { return comment_; }
bool TM3UData::GetRelativePath() const { return relativePath_; }
std::string TM3UData::GetTitle() const {
    return title_.empty() ? TFileInfo::TitleOf(GetFileName()) : title_;
}
bool TM3UData::HasTitle() const { return !title_.empty(); }
std::uint16_t TM3UData::GetTrack() const { return track_; }
TMPEGAudio* TM3UData::GetMPEGAudio() const {
    if (!mpegAudio_) mpegAudio_ = std::make_unique<TMPEGAudio>();
    return mpegAudio_.get();
}

void TM3UData::SetArtist(const std::string& value) { artist_ = value; }
void TM3UData::SetAlbum(const std::string& value) { album_ = value; }
void TM3UData::SetPath(const std::string& value) { path_ = value; }
void TM3UData::SetName(const std::string& value) { fileName_ = TFileInfo::FileNameOf(value); }
void TM3UData::SetPlayed(bool value) { played_ = value; }
void TM3UData::SetYear(const std::string& value) { year_ = value; }
void TM3UData::SetFormat(const std::string& value) { format_ = value; }
void TM3UData::SetEncoder(const std::string& value) { encoder_ = value; }
void TM3UData::SetGenre(const std::string& value) { genre_ = value; }
void TM3UData::SetFileName(const std::string& value) { fileName_ = value; }
void TM3UData::SetComment(const std::string& value) { comment_ = value; }
void TM3UData::SetRelativePath(bool value) { relativePath_ = value; }
void TM3UData::SetTitle(const std::string& value) { title_ = value; }
void TM3UData::SetTrack(std::uint16_t value) { track_ = value; }

void TM3UData::TakeSourceTags(const TSourceTags& tags) {
    if (GetArtist().empty()) SetArtist(tags.Artist);
    if (GetAlbum().empty()) SetAlbum(tags.Album);
    if (!HasTitle()) SetTitle(tags.Title);
    if ((GetYear().empty() || GetYear() == "0") && tags.Year != 0) SetYear(std::to_string(tags.Year));
    if (GetGenre().empty()) SetGenre(tags.Genre);
    if (GetTrack() == 0) SetTrack(tags.Track);
}

void TM3UData::WriteTag(const std::string& fileName) {
    try {
        TMPEGAudio& mpeg = *GetMPEGAudio();
        mpeg.SetFileName(fileName);
        mpeg.SetArtist(GetArtist());
        mpeg.SetAlbum(GetAlbum());
        mpeg.SetTitle(GetTitle());
        // No year, no genre and no comment that nobody gave.
        mpeg.SetYear(TagYear(GetYear()));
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
    clone->title_ = title_;
    clone->track_ = track_;
    return clone;
}

void TM3UData::Assign(const TM3UData& source) { AssignFrom(source, true); }

void TM3UData::AssignFrom(const TM3UData& source, bool keepFileName) {
    if (!keepFileName) {
        SetName(source.GetName());
        SetFileName(source.GetFileName());
        title_ = source.title_;
        track_ = source.track_;
    }
    SetArtist(source.GetArtist());
    SetAlbum(source.GetAlbum());
    SetYear(source.GetYear());
    SetFormat(source.GetFormat());
    SetEncoder(source.GetEncoder());
    SetGenre(source.GetGenre());
    SetPath(source.GetPath());
    SetRelativePath(source.GetRelativePath());
}

void TM3UData::ParseFormat(BE_CONFIG& settings, const std::string& formatText) const {
    auto has = [&formatText](const char* text) { return formatText.find(text) != std::string::npos; };

    static constexpr struct {
        const char* text;
        std::uint32_t rate;
    } kRates[] = {{"48000 Hz", 48000}, {"16000 Hz", 16000}, {"32000 Hz", 32000}, {"24000 Hz", 24000}, {"22050 Hz", 22050}};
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
    BeConfigCopyKeepKind(settings, settings_ ? *settings_ : BeConfigZero());
}

void TM3UData::SetSettings(const BE_CONFIG& settings) {
    if (!settings_) settings_ = std::make_unique<BE_CONFIG>(BeConfigZero());
    BeConfigCopyKeepKind(*settings_, settings);
}

}  // namespace vac
