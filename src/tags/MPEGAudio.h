#pragma once
// What the program knows about one MP3 file: its first confirmed MPEG audio
// frame header, the "Xing" or "Info" header frame with the encoder's delay
// and padding, the playing time, the ID3v2 tag at the start and the ID3v1
// tag at the end. ID3v1 tags are also written and removed here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tags/Genres.h"
#include "tags/Id3v2.h"

namespace vac {

class TMPEGFileReader;

// One decoded frame header.
struct TMPEGHeader {
    std::uint8_t Version = 0;  // 0 none, 1 MPEG-1, 2 MPEG-2, 3 MPEG 2.5
    std::uint8_t Layer = 0;    // 0 none, 1..3
    std::int32_t SampleRate = 0;
    std::int32_t BitRate = 0;  // kbit/s; 0 for free format or a bad index
    std::uint8_t Mode = 0;     // channel mode as coded
    bool Copyright = false;
    bool Original = false;
    bool ErrorProtection = false;  // a CRC follows the header
    bool Padding = false;
    std::uint32_t FrameLength = 0;  // bytes, 0 when unknown
};

// Decodes the header word `h` (the four header bytes, big-endian). False when
// the sync bits are missing; a reserved version leaves every field cleared.
bool DecodeMPEGHeader(std::uint32_t h, TMPEGHeader& out);

// Samples per frame: 384 for layer I, 1152 for layer II and MPEG-1 layer III,
// 576 for layer III of MPEG-2 and 2.5; 0 for no layer.
int SamplesPerFrame(int version, int layer);

// A playing time split for display; Hours keeps counting past 23.
struct TDurationTime {
    unsigned Hours = 0;
    unsigned Minutes = 0;
    unsigned Seconds = 0;
    std::string Text() const;  // hh:nn:ss
};

class TMPEGAudio {
public:
    static constexpr int TextLength = 30;  // ID3v1 title, artist, album, comment
    static constexpr int YearLength = 4;

    TMPEGAudio();
    TMPEGAudio(const TMPEGAudio&) = delete;
    TMPEGAudio& operator=(const TMPEGAudio&) = delete;
    virtual ~TMPEGAudio() = default;

    // Binds the file and reads it at once.
    void SetFileName(const std::string& fileName);
    const std::string& GetFileName() const { return fileName_; }

    // Reads the frame header, VBR header and tag of the bound file. 0 when
    // MPEG audio was found (a frame whose following frames line up, or a
    // single frame that ends the audio), -1 when none was or the file is
    // missing, else the errno of the failed open. The ID3v1 tag is read
    // whether or not there is audio.
    int ReadData();
    void ResetData();

    bool IsValid() const;
    // False for a file without MPEG audio (empty, garbage, a WAV file, only a tag).
    bool HasAudio() const { return audioFound_; }
    bool HasTag() const { return header_ == "TAG"; }

    // Texts are UTF-8, cut to what the tag field holds in Latin-1, between
    // characters (see ToLatin1).
    void SetTitle(const std::string& value);
    void SetArtist(const std::string& value);
    void SetAlbum(const std::string& value);
    void SetComment(const std::string& value);
    void SetYear(const std::string& value);
    void SetGenre(std::uint8_t value) { genre_ = value; }
    // A track number other than 0 makes the tag ID3v1.1: the comment keeps
    // 28 bytes of its 30.
    void SetTrack(std::uint8_t value) { track_ = value; }
    void SetDefaultArtist(const std::string& value);
    void SetDefaultTitle(const std::string& value);

    // The default texts stand in while the file has no tag.
    std::string GetArtist() const;
    std::string GetTitle() const;

    // The 128 bytes of the ID3v1 tag the fields make, as WriteTag writes it.
    std::array<unsigned char, 128> TagBytes() const;
    // Writes the tag fields into the file, replacing its ID3v1 tag or adding
    // one, then reads the file again. 0 on success, -1 for a missing file,
    // else an errno; on failure the file is left as it was.
    int WriteTag();
    // Cuts an ID3v1 tag off the file, then reads it again. 0 on success, -1
    // for a missing file, else an errno.
    int RemoveTag();

    std::string GenreText() const;  // "Unknown" above the table
    std::string VersionText() const;
    std::string LayerText() const;
    std::string ModeText() const;
    TDurationTime DurationTime() const;
    // The file's change time as days since 1899-12-30; 0 when unknown.
    double FileDateTime() const;

    const std::string& ValidText(const std::string& yes, const std::string& no) const { return IsValid() ? yes : no; }
    const std::string& CopyrightText(const std::string& yes, const std::string& no) const { return copyright_ ? yes : no; }
    const std::string& OriginalText(const std::string& yes, const std::string& no) const { return original_ ? yes : no; }
    const std::string& ErrorProtectionText(const std::string& yes, const std::string& no) const {
        return errorProtection_ ? yes : no;
    }

    // The data as read (or as set since).
    const std::string& Header() const { return header_; }
    const std::string& Title() const { return title_; }
    const std::string& Artist() const { return artist_; }
    const std::string& Album() const { return album_; }
    const std::string& Year() const { return year_; }
    const std::string& Comment() const { return comment_; }
    std::uint8_t Genre() const { return genre_; }
    std::uint8_t Track() const { return track_; }
    std::uint32_t Duration() const { return duration_; }  // whole seconds
    std::int64_t FileLength() const { return fileLength_; }
    std::uint8_t Version() const { return version_; }
    std::uint8_t Layer() const { return layer_; }
    std::int32_t SampleRate() const { return sampleRate_; }
    std::int32_t BitRate() const { return bitRate_; }  // -1 with a VBR header
    // kbit/s over the audio frames (the header frame left out) and the time
    // they play, rounded; 0 unless the header frame counts the frames.
    std::int32_t AverageBitRate() const { return averageBitRate_; }
    std::uint8_t Mode() const { return mode_; }
    bool Copyright() const { return copyright_; }
    bool Original() const { return original_; }
    bool ErrorProtection() const { return errorProtection_; }
    bool Padding() const { return padding_; }
    std::uint32_t FrameLength() const { return frameLength_; }  // average with a VBR header
    std::int32_t PackedFileDateTime() const { return fileDateTime_; }  // DOS date and time; 0 = not read
    std::uint16_t FileAttr() const { return fileAttr_; }
    const std::string& VolumeLabel() const { return volumeLabel_; }
    std::uint16_t Selected() const { return selected_; }
    std::int64_t FirstValidHeader() const { return firstValidHeader_; }  // FileLength + 1 when none

    // The header frame that opens the audio: "Xing" (VBR), "Info" (CBR) or
    // empty. It is no audio: its frame count leaves it out.
    const std::string& HeaderFrame() const { return headerFrame_; }
    // The encoder named in the header frame's LAME extension ("LAME3.100"),
    // empty without one.
    const std::string& EncoderName() const { return encoderName_; }
    // Samples the encoder put before and after the audio, from the LAME
    // extension; -1 without one.
    int EncoderDelay() const { return encoderDelay_; }
    int EncoderPadding() const { return encoderPadding_; }
    // The length in sample frames per channel from the header frame (frames
    // times samples per frame, less delay and padding); -1 when not known.
    std::int64_t Samples() const { return samples_; }

    // The ID3v2 tag at the start of the file; null when it has none.
    const TId3v2Tag* Id3v2() const { return id3v2_ ? &*id3v2_ : nullptr; }
    const std::string& DefaultArtist() const { return defaultArtist_; }
    const std::string& DefaultTitle() const { return defaultTitle_; }

private:
    bool DecodeHeader(std::uint32_t h);
    void ResetKeepingFile();
    void ClearHeaderFields();
    // The parts of ReadData.
    void TakeFileFacts(const std::string& name, std::int64_t size, bool writable);
    // Reads the ID3v2 tag and skips every one that opens the file; where the audio starts.
    std::int64_t ReadId3v2Tags(TMPEGFileReader& in, std::int64_t audioEnd);
    // The next header word a player would take, its fields decoded; false at the end.
    bool NextFrameHeader(TMPEGFileReader& in, std::uint32_t& h);
    // The first frame whose stream lines up: 0 when found, else -1.
    int FindAudio(TMPEGFileReader& in, std::int64_t audioEnd);
    void TakeHeaderFrame(TMPEGFileReader& in, std::int64_t first, std::uint32_t h, std::int64_t audioEnd);
    void TakeId3v1Tag(const unsigned char* tag);

    std::string header_;
    std::string title_;
    std::string artist_;
    std::string album_;
    std::string year_;
    std::string comment_;
    std::uint8_t genre_ = 0;
    std::uint8_t track_ = 0;
    std::uint32_t duration_ = 0;
    std::int64_t fileLength_ = 0;
    std::uint8_t version_ = 0;
    std::uint8_t layer_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
    std::int32_t averageBitRate_ = 0;
    std::uint8_t mode_ = 0;
    bool copyright_ = false;
    bool original_ = false;
    bool errorProtection_ = false;
    bool padding_ = false;
    std::uint32_t frameLength_ = 0;
    std::string fileName_;
    std::int32_t fileDateTime_ = 0;
    std::uint16_t fileAttr_ = 0;
    std::string volumeLabel_;
    std::uint16_t selected_ = 0;
    std::int64_t firstValidHeader_ = 0;
    bool audioFound_ = false;
    std::string headerFrame_;
    std::string encoderName_;
    int encoderDelay_ = -1;
    int encoderPadding_ = -1;
    std::int64_t samples_ = -1;
    std::optional<TId3v2Tag> id3v2_;
    std::string defaultArtist_ = "Unknown Artist";
    std::string defaultTitle_ = "Unknown Title";
};

}  // namespace vac
