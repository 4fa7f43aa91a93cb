#pragma once
// The audio file options dialog: a track's artist, album artist, album,
// title, year, track number, disc number and count, genre and own output folder, each taken over only when its box is
// checked, its own output format through the output options, and its cover
// (shown small; another image or none can be chosen). The name is shown, not
// edited. Every opening shows the tracks' own values; nothing stays from
// before.
#include <functional>
#include <string>
#include <vector>

#include "support/ui/DialogButtons.h"
#include "tracklist/M3UData.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vac {

class TEditWord;
class TVLButton;

class TFormAudioFileInfo : public TOkCancelHelpForm<TFormHHCtrl> {
    Q_OBJECT
public:
    explicit TFormAudioFileInfo(QWidget* owner = nullptr);

    // Edits `record` through the dialog; with OK the checked values (and the
    // format chosen through the output options) reach it, with Cancel nothing
    // does. In multiple mode the name is not shown.
    virtual bool EditRecord(TM3UData& record, bool multi);
    // Edits several tracks at once (the first one's settings go to the MP3
    // options): a field shows the value they share, and is empty, its box
    // unchecked, where they differ. Typing into a field checks its box; with
    // OK every checked field goes to all of them. One track shows its name.
    virtual bool EditRecords(const std::vector<TM3UData*>& records);
    // The same, with the file each track is converted from (its line in the
    // track list, which a list of paths alone gives and the record does not):
    // the source whose cover is shown, as the batch reads it.
    virtual bool EditRecords(const std::vector<TM3UData*>& records, const std::vector<std::string>& sources);
    virtual void ApplyFont(const TFont& font, const QColor& color);

    void pbOKClick() override;
    void pbCancelClick() override;
    void pbHelpClick() override;
    virtual void pbOpenFileClick();
    virtual void pbLameOptionsClick();
    // Asks for an image file: a JPEG or PNG image becomes the tracks' cover.
    virtual void pbCoverFileClick();

    // The key of the output options the options button edits.
    std::string OptionsKey;
    // The record being edited; its values go back with OK.
    const TM3UData& Working() const { return working_; }

    QFrame* panelDSP;
    QCheckBox* cbArtistOn;
    QCheckBox* cbAlbumOn;
    QCheckBox* cbAlbumArtistOn;
    // The disc's number and the number of discs, each with its own box: the
    // tracks of an album share the count, not the number.
    QCheckBox* cbDiscOn;
    QCheckBox* cbDiscTotalOn;
    QCheckBox* cbTitleOn;
    QCheckBox* cbNameOn;
    QCheckBox* cbYearOn;
    QCheckBox* cbTrackOn;
    QCheckBox* cbGenreOn;
    QCheckBox* cbPathOn;
    QLineEdit* dfsArtist;
    QLineEdit* dfsAlbum;
    QLineEdit* dfsAlbumArtist;
    // Empty or 0: none.
    TEditWord* dfnDisc;
    TEditWord* dfnDiscTotal;
    // Empty: no title of its own, the file name without extension is used.
    QLineEdit* dfsTitle;
    QLineEdit* dfsName;
    TEditWord* dfnYear;
    // Empty or 0: no track number.
    TEditWord* dfnTrack;
    QComboBox* cbGenre;
    QLineEdit* dfsPath;
    TVLButton* pbOpenFile;
    TVLButton* pbLameOptions;
    QLabel* imgCover;       // the cover, 96x96, or a text saying there is none
    QLabel* lblCoverFrom;   // where it comes from
    QPushButton* pbCoverFile;
    QPushButton* pbNoCover;
    QPushButton* pbSourceCover;

private:
    bool Edit(const std::vector<TM3UData*>& records, bool multi, const std::vector<std::string>& sources = {});
    void ShowRecords(const std::vector<TM3UData*>& records, bool multi);
    void ShowYear(const std::vector<TM3UData*>& records);
    void ShowTitle(const std::vector<TM3UData*>& records, bool multi);
    // The checked fields go to every record.
    void TakeValues(const std::vector<TM3UData*>& records) const;
    // A field shows `values`' shared value, or stays empty and unchecked.
    void ShowField(QCheckBox* box, const std::vector<std::string>& values, const std::function<void(const std::string&)>& show);
    // The cover as chosen now: the tracks' own until the user chooses.
    void ShowCover(const std::vector<TM3UData*>& records);
    void ChooseCover(TM3UData::TCoverChoice choice, const std::string& file = {});

    TM3UData working_;
    bool ok_ = false;
    bool filling_ = false;       // the fields are being filled, not typed into
    bool formatChosen_ = false;  // the output options were confirmed
    bool coverChosen_ = false;   // a cover button was used: the choice goes to every track
    std::vector<TM3UData*> records_;  // being edited, for the cover they show
    std::vector<std::string> sources_;  // their sources, where given
    TFont font_;
    QColor color_{Qt::black};
};

}  // namespace vac
