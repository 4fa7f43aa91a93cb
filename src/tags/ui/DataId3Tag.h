#pragma once
// The "ID3 Tag Data" window: what the program knows about one MP3 file and
// its tags, with the tag fields to edit (the ID3v2 tag's when the file has
// one, else the ID3v1 tag's); OK writes both tags.
#include <cstdint>
#include <memory>
#include <string>

#include "support/ui/DialogButtons.h"
#include "tags/MPEGAudio.h"
#include "tags/TrackTag.h"
#include "ui/FormHHCtrl.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vac {

class TEditWord;
class TVLButton;

class TFromDataId3Tag : public TOkCancelHelpForm<TFormHHCtrl> {
    Q_OBJECT
public:
    explicit TFromDataId3Tag(QWidget* owner = nullptr);
    ~TFromDataId3Tag() override;

    // Reads the file and shows its information lines and its tag.
    virtual void LoadFile(const std::string& path);
    // LoadFile, then the given values in the fields (a year of 0 shows an
    // empty year; a genre not in the list keeps the file's).
    virtual void FillFields(const std::string& path, const std::string& artist, const std::string& album,
                            std::uint16_t year, const std::string& name, std::uint8_t track, const std::string& genre);
    // A finished track's tag, written the way the batch writes it.
    virtual int WriteTrackTag(const std::string& path, const std::string& artist, const std::string& album,
                              std::uint16_t year, const std::string& name, std::uint8_t track, const std::string& genre,
                              const std::string& comment);
    // Writes what the user changed: nothing when no field changed, else the
    // ID3v1 tag and the changed fields of the ID3v2 tag. A failed write, or a
    // file without MPEG audio, is said; 0 on success.
    virtual int SaveTag();

    bool GetResult() const { return result_; }
    void SetResult(bool value) { result_ = value; }
    void GetHelpTopic(int helpContext, std::string& topic) override;

    const TMPEGAudio& MPEGAudio() const { return *mpeg_; }

    void pbOKClick() override;
    void pbCancelClick() override;
    void pbHelpClick() override;

    QGroupBox* PanelMP3Options;
    QPlainTextEdit* mData;
    QGroupBox* PanelTrackInfo;
    QLabel* lblArtist;
    QLineEdit* dfsArtist;
    QLabel* lblName;
    QLineEdit* dfsName;
    QLabel* lblAlbum;
    QLineEdit* dfsAlbum;
    QLabel* lblGenre;
    QComboBox* cbGenre;
    QLabel* lblYear;
    TEditWord* dfnYear;
    QLabel* lblTrack;
    TEditWord* dfnTrack;
    QGroupBox* PanelComment;
    QPlainTextEdit* mComment;

private:
    // The fields as they are now.
    TTagTexts Texts() const;
    // Selects `name` in the genre list, adding it after the table's names
    // when it is none of them (an ID3v2 genre may be any text).
    void SelectGenre(const std::string& name);

    std::unique_ptr<TMPEGAudio> mpeg_;
    TTagTexts loaded_;  // the fields as LoadFile filled them
    bool result_ = false;
};

// "The file <path> holds no MPEG audio, ...": why the tag window refuses it.
std::string NoAudioText(const std::string& path);
// Shows the tag window for one MP3 file; true when its tag was written. A
// file without MPEG audio is refused with a message.
bool EditTagOfFile(QWidget* parent, const std::string& path);
// Asks for an MP3 file and shows it in the tag window; true when a tag was
// written.
bool EditTagOfChosenFile(QWidget* parent);

}  // namespace vac
