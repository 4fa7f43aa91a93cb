#pragma once
// The record kept for every track of the track list: tag texts, the track's
// own output folder, the format and encoder lines, two flags the track list
// file stores, a copy of the encoder settings, and the MPEG object through
// which the record stamps its tag into an MP3 file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "encoders/BeConfig.h"
#include "tags/MPEGAudio.h"
#include "tags/SourceTags.h"

namespace vac {

class TM3UData {
public:
    // `name` is stored before `fileName` and so never survives it.
    TM3UData(const std::string& artist, const std::string& album, const std::string& path, const std::string& name,
             bool played, const std::string& year, const std::string& format, const std::string& encoder,
             const std::string& genre, const std::string& fileName, bool relativePath);
    // Every text empty, both flags false, zero settings.
    TM3UData();
    virtual ~TM3UData();
    TM3UData(const TM3UData&) = delete;
    TM3UData& operator=(const TM3UData&) = delete;

    virtual std::string GetArtist() const;
    virtual std::string GetAlbum() const;
    virtual std::string GetPath() const;
    // FileName after its last "/" (all of it without one).
    virtual std::string GetName() const;
    virtual bool GetPlayed() const;
    // The year text: the year of a whole date ("2020" of "2020-05-01"),
    // else the text as it is ("" or "0" for none, or a text that is no year).
    virtual std::string GetYear() const;
    // The year text whole: the date where the track has one.
    virtual std::string GetDate() const;
    // The format and encoder texts the user chose for the track (Audio File
    // Options); both empty for a track that follows Output Options.
    virtual std::string GetFormat() const;
    virtual std::string GetEncoder() const;
    virtual std::string GetGenre() const;
    virtual std::string GetFileName() const;
    virtual std::string GetComment() const;
    virtual bool GetRelativePath() const;
    // The track's own title, else its file name without the extension.
    virtual std::string GetTitle() const;
    // Whether the track has a title of its own.
    virtual bool HasTitle() const;
    // 0 for none.
    virtual std::uint16_t GetTrack() const;
    // The track as text: "3/12" where the track has the number of tracks
    // too, else its number; empty for none.
    virtual std::string GetTrackText() const;
    // The album artist, and the disc's number and the album's number of
    // discs (0 for none); values of the track like the artist.
    virtual std::string GetAlbumArtist() const;
    virtual std::uint16_t GetDisc() const;
    virtual std::uint16_t GetDiscTotal() const;
    // The number of tracks ("12" of "3/12"), 0 for none.
    virtual std::uint16_t GetTrackTotal() const;
    // Kept from the source only (the list file keeps neither): the composer,
    // and whether the album is a compilation.
    virtual std::string GetComposer() const;
    virtual bool GetCompilation() const;
    // Owned by the record; made when first asked for.
    virtual TMPEGAudio* GetMPEGAudio() const;
    // The source's folder below the folder it was added with ("Artist/Album"),
    // empty for a file added by itself: what {folder} of a name pattern gives.
    virtual std::string GetSubFolder() const;

    virtual void SetArtist(const std::string& value);
    virtual void SetAlbum(const std::string& value);
    virtual void SetPath(const std::string& value);
    // Stores only the part after the last "/" into FileName.
    virtual void SetName(const std::string& value);
    virtual void SetPlayed(bool value);
    // The year of the track's date (what GetYear gives) keeps the date.
    // A value shown from the source (see TSourceUse) set to itself stays the
    // source's; so for the other tag values.
    virtual void SetYear(const std::string& value);
    virtual void SetFormat(const std::string& value);
    virtual void SetEncoder(const std::string& value);
    virtual void SetGenre(const std::string& value);
    virtual void SetFileName(const std::string& value);
    virtual void SetComment(const std::string& value);
    virtual void SetRelativePath(bool value);
    virtual void SetSubFolder(const std::string& value);
    // An empty title gives the track the file name's title back.
    virtual void SetTitle(const std::string& value);
    // A number other than the one the track has drops the number of tracks.
    virtual void SetTrack(std::uint16_t value);
    // The number TrackNumberOf gives, and the number of tracks after a "/".
    virtual void SetTrackText(const std::string& value);
    virtual void SetAlbumArtist(const std::string& value);
    // 0 for none.
    virtual void SetDisc(std::uint16_t value);
    virtual void SetDiscTotal(std::uint16_t value);
    virtual void SetComposer(const std::string& value);

    // Whose values a track takes from its source's tags: its own (a file
    // added to the list), or shown only (a loaded list's track): those the
    // list file does not keep, so the list keeps the user's values and a list
    // that was only loaded stays as it is. Setting a value shown from the
    // source to itself leaves it the source's; any other value is the track's own.
    enum class TSourceUse { Own, Shown };
    // Takes the values of the source's tags that the track does not have yet
    // (the whole date, the number of tracks too); a value the track has is
    // never replaced.
    virtual void TakeSourceTags(const TSourceTags& tags, TSourceUse use = TSourceUse::Own);
    // Every field of the source's tags (TSourceTags::Properties) and what
    // they hold that no field names: what the output's tags carry beside the
    // track's values. Set by the batch as it reads the source; the list's
    // records and the list file do not keep them.
    void SetSourceFields(const TSourceTags& tags);
    const TTagProperties& GetSourceFields() const;
    const std::vector<std::string>& GetSourceUnsupported() const;
    // The values the list file keeps of the track: its own, without those shown from its source.
    struct TOwnValues {
        // Title empty without one; Year the date (GetDate); Track the text (GetTrackText).
        std::string Artist, Album, Title, Year, Genre, Track;
        std::string AlbumArtist;
        std::uint16_t Disc = 0, DiscTotal = 0;
    };
    virtual TOwnValues OwnValues() const;

    // The cover the user chose: none (Source: the source's own picture or the
    // image beside it), an image File, or no cover at all. Like the file
    // name, it belongs to the file: AssignFrom copies it only with FileName.
    enum class TCoverChoice { Source, File, None };
    virtual TCoverChoice GetCoverChoice() const;
    // The image of TCoverChoice::File, else empty.
    virtual std::string GetCoverFile() const;
    virtual void SetCover(TCoverChoice choice, const std::string& file = {});

    // Stamps the record's artist, album, title, year and genre as an ID3v1 tag
    // into `fileName`. Errors are dropped.
    virtual void WriteTag(const std::string& fileName);

    // A new record with the same values but an empty Comment and zero settings.
    virtual std::unique_ptr<TM3UData> Clone() const;
    virtual void Assign(const TM3UData& source);
    // Takes Artist, Album, Year, Format, Encoder, Genre, Path and RelativePath
    // from `source`, and its FileName, Title and Track too unless
    // `keepFileName`: those belong to the file, not to a set of tracks.
    // Comment, Played and Settings stay.
    virtual void AssignFrom(const TM3UData& source, bool keepFileName);
    // Sets dwSampleRate, dwBitrate and nMode of `settings` from a format line
    // such as "44100 Hz - Stereo - 128 kbps"; nothing else is touched.
    virtual void ParseFormat(BE_CONFIG& settings, const std::string& formatText) const;
    // Both copy every field but dwConfig, which the destination keeps.
    virtual void GetSettings(BE_CONFIG& settings) const;
    virtual void SetSettings(const BE_CONFIG& settings);

private:
    std::string artist_;
    std::string album_;
    std::string path_;
    std::string fileName_;
    std::string year_;
    std::string format_;
    std::string encoder_;
    std::string genre_;
    std::string comment_;
    std::string title_;
    std::string subFolder_;
    std::uint16_t track_ = 0;
    std::uint16_t trackTotal_ = 0;  // the 12 of "3/12", or 0
    // The values shown from the source (TSourceUse::Shown), one bit each,
    // and the year the track had of its own then ("" or "0").
    std::uint16_t shown_ = 0;
    bool played_ : 1 = false;
    bool relativePath_ : 1 = false;
    bool ownYearZero_ : 1 = false;
    bool compilation_ : 1 = false;
    bool Shown(std::uint16_t bit) const { return (shown_ & bit) != 0; }
    // Whether setting `now` to `value` keeps a value shown from the source.
    template <typename T>
    bool KeepShown(std::uint16_t bit, const T& now, const T& value);
    // A long track list holds many records: the MPEG object, the settings
    // (zero until set), the cover choice, the album artist, the composer and
    // the disc take memory only where they are used.
    mutable std::unique_ptr<TMPEGAudio> mpegAudio_;
    struct TSeldom {
        std::optional<BE_CONFIG> settings;
        std::optional<std::string> cover;  // none: TCoverChoice::Source; empty: None; else the image
        TTagProperties sourceFields;
        std::vector<std::string> sourceUnsupported;
        std::string albumArtist;
        std::string composer;
        std::uint16_t disc = 0, discTotal = 0;
    };
    std::unique_ptr<TSeldom> seldom_;
    TSeldom& Seldom();
};

}  // namespace vac
