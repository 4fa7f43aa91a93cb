/*
 * Builds and shows the modal window that reports a missing encoder library, names the folder where
 * the libraries are expected and offers to open it. ShowMissingCodecWindow passes the caller's
 * message to the constructor, where DetailText cuts what the headline already says. The folder is
 * looked up once, at construction, so the label, the button and the error message use the same
 * path.
 */
#include "encoders/ui/DownloadLameEnc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

// The message that led here usually repeats the headline and names the file
// in brackets: show only what it adds.
QString DetailText(const std::string& headline, const std::string& detail) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // message that begins otherwise is shown whole.
    if (detail.rfind(headline, 0) != 0) return Qs(detail);
    QString rest = Qs(detail.substr(headline.size())).trimmed();
    // After the headline, " (lame_enc.dll)" is trimmed, loses its brackets and becomes "Missing
    // file: lame_enc.dll". A message that merely repeats the headline gives an empty text, which
    // hides the label.
    if (rest.startsWith(QLatin1Char('(')) && rest.endsWith(QLatin1Char(')'))) rest = rest.mid(1, rest.size() - 2);
    return rest.isEmpty() ? QString() : QStringLiteral("Missing file: %1").arg(rest);
}

}  // namespace

TFormDownloadLameEnc::TFormDownloadLameEnc(QWidget* owner, const std::string& detail)
    : TForm(owner), folder_(TVLConstants::GetWindowsFolder()) {
    setObjectName(QStringLiteral("TFormDownloadLameEnc"));
    setWindowTitle(QStringLiteral("Missing mp3 CODEC"));
    // setWindowFlags replaces the whole set, so the dialog type, title, system menu and close
    // button all have to be named.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    // The labels and buttons get this window as their parent, and Qt deletes them along with it.
    lblNotFound = Named(new QLabel(QStringLiteral("The program could not find the lame encoder"), this), "lblNotFound");
    QFont bold = lblNotFound->font();
    bold.setBold(true);
    lblNotFound->setFont(bold);
    // Dark red and dark blue read well on the light dialog background.
    lblNotFound->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The headline label has to exist by now, as its text is what DetailText strips from the
    // message.
    lblDetail = Named(new QLabel(DetailText(Ss(lblNotFound->text()), detail), this), "lblDetail");
    lblDetail->setWordWrap(true);
    lblDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblDetail->setVisible(!lblDetail->text().isEmpty());
    lblFolderCaption = Named(new QLabel(QStringLiteral("The encoder libraries (lame_enc.dll, vlfhgenc.dll) are expected in this folder:"), this),
                             "lblFolderCaption");
    lblFolderCaption->setWordWrap(true);
    lblFolder = Named(new QLabel(Qs(folder_), this), "lblFolder");
    lblFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFolder->setStyleSheet(QStringLiteral("color: #0000b0; font-family: monospace;"));
    lblInstall = Named(new QLabel(QStringLiteral(
                           "Install them with the program's install step (cmake --install on the build folder, "
                           "or reinstall the package), then restart the program."),
                       this),
                       "lblInstall");
    lblInstall->setWordWrap(true);

    pbOpenFolder = Named(new TVLButton(this), "pbOpenFolder");
    pbOpenFolder->setText(QStringLiteral("Open the folder"));
    pbOpenFolder->SetPicture(style()->standardIcon(QStyle::SP_DirOpenIcon));
    pbOpenFolder->SetHint(QStringLiteral("Open the folder of the encoder libraries"));
    pbClose = Named(new TVLButton(this), "pbClose");
    pbClose->setText(QStringLiteral("Close"));
    pbClose->SetPicture(style()->standardIcon(QStyle::SP_DialogCloseButton));
    pbClose->SetHint(QStringLiteral("Close this window"));
    pbClose->setMinimumWidth(92);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblNotFound);
    layout->addWidget(lblDetail);
    layout->addSpacing(6);
    layout->addWidget(lblFolderCaption);
    layout->addWidget(lblFolder);
    layout->addWidget(lblInstall);
    layout->addSpacing(6);
    layout->addLayout(MakeButtonRow(*this, {.leading = {{pbOpenFolder, [this] { lblLinkClick(); }}},
                                            .trailing = {{pbClose, [this] { Finish(mrOk); }}},
                                            .defaultButton = pbClose}));
    // Wide enough that the texts wrap into a few lines, then fixed.
    for (QLabel* l : {lblDetail, lblFolderCaption, lblInstall}) l->setMinimumWidth(440);
    // The layout now holds the window at its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormDownloadLameEnc::lblLinkClick() {
    // The path becomes a file URL first, which takes care of characters such as spaces. If the
    // shell refuses, the message names the folder so that it can still be found by hand.
    if (!ShellOpen(QUrl::fromLocalFile(Qs(folder_))))
        MessageDlg("The folder " + folder_ + " could not be opened.", mtError, mbOK);
}

void ShowMissingCodecWindow(const std::string& detail) {
    // The window lives on the stack without an owner, so no parent deletes it as well. ShowModal
    // keeps the caller waiting until it is closed.
    TFormDownloadLameEnc window(nullptr, detail);
    window.ShowModal();
}

}  // namespace vac
