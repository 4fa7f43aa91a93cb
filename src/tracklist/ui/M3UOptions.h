#pragma once
// The "M3U Options" dialog: which track values the converted-files playlist
// carries, relative or absolute paths, and a default playlist file name.
#include <string>

#include "support/ui/DialogButtons.h"
#include "tracklist/M3UPlaylist.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vac {

class TVLButton;

class TFormM3UOptions : public TOkCancelHelpForm<TFormHHCtrl> {
    Q_OBJECT
public:
    explicit TFormM3UOptions(QWidget* owner = nullptr);

    bool GetArtist() const;
    void SetArtist(bool value);
    bool GetAlbum() const;
    void SetAlbum(bool value);
    bool GetYear() const;
    void SetYear(bool value);
    bool GetFormat() const;
    void SetFormat(bool value);
    bool GetEncoder() const;
    void SetEncoder(bool value);
    bool GetGenre() const;
    void SetGenre(bool value);
    bool GetRelativePath() const;
    void SetRelativePath(bool value);
    std::string GetFileName() const;
    void SetFileName(const std::string& value);

    // The controls as the Qt-free playlist writer takes them, and back.
    TM3UPlaylistOptions Options() const;
    void ShowOptions(const TM3UPlaylistOptions& options);

    // Shows the dialog; on OK stores the choices under `key` and gives true.
    virtual bool Execute(const std::string& key);
    virtual void SaveOptions(const std::string& key);
    // Stored values replace the controls' states; missing ones keep them.
    virtual void LoadOptions(const std::string& key);
    virtual void ApplyFont(const TFont& font, const QColor& color);

    bool GetResult() const { return result_; }
    void GetHelpTopic(int helpContext, std::string& topic) override;

    void pbOKClick() override;
    void pbCancelClick() override;
    void pbHelpClick() override;
    virtual void pbOpenFileClick();

    QGroupBox* panelDSP;
    QCheckBox* cbArtist;
    QCheckBox* cbAlbum;
    QCheckBox* cbYear;
    QCheckBox* cbFormat;
    QCheckBox* cbEncoder;
    QCheckBox* cbGenre;
    QGroupBox* panelSave;
    QRadioButton* rbRelativePath;
    QRadioButton* rbAbsolutePath;
    QGroupBox* Panel2;
    QLabel* lblFileName;
    QLineEdit* dfsFileName;
    TVLButton* pbOpenFile;

protected:
    void FormActivate() override { result_ = false; }

private:
    bool result_ = false;
};

// Track List > "M3U Options": runs the dialog on the choices stored under
// `key`; true when new choices were stored.
bool EditM3UOptions(QWidget* parent, const std::string& key);

}  // namespace vac
