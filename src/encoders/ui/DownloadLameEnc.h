#pragma once
// The missing-codec window: no encoder library was found. It names the system
// folder where the libraries are expected, tells how to install them, and
// opens that folder.
#include <string>

#include "ui/Form.h"

class QLabel;

namespace vac {

class TVLButton;

class TFormDownloadLameEnc : public TForm {
    Q_OBJECT
public:
    // `detail` is the message that led here (it may name the missing file).
    explicit TFormDownloadLameEnc(QWidget* owner = nullptr, const std::string& detail = {});

    // The folder where the encoder libraries are expected.
    std::string Folder() const { return folder_; }

    virtual void lblLinkClick();

    QLabel* lblNotFound;
    QLabel* lblDetail;
    QLabel* lblFolderCaption;
    QLabel* lblFolder;
    QLabel* lblInstall;
    TVLButton* pbOpenFolder;
    TVLButton* pbClose;

private:
    std::string folder_;
};

// Shows the window modally and frees it: what the message hook opens.
void ShowMissingCodecWindow(const std::string& detail);

}  // namespace vac
