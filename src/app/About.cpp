/*
 * Builds a fixed-size dialog in its constructor: it fills the labels, asks the configuration and
 * registry code for the folders and files in use, and then arranges everything in nested layouts.
 * The paths are read once, when the form is created, and are not refreshed later.
 */
#include "app/About.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/Registry.h"
#include "support/ConfigStore.h"
#include "support/ui/VLButton.h"
#include "ui/ButtonRow.h"
#include "ui/Dialogs.h"
#include "ui/HelpViewer.h"

namespace vac {

TFormAbout::TFormAbout(QWidget* owner) : TForm(owner) {
    setObjectName(QStringLiteral("TFormAbout"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // An empty ProgramName falls back to the built-in title, so the heading is not blank.
    lblProgram = Named(new QLabel(Qs(ProgramName.empty() ? std::string("Vantle Audio Converter") : ProgramName), this),
                       "lblProgram");
    QFont big = lblProgram->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    lblProgram->setFont(big);
    lblVersion = Named(new QLabel(QStringLiteral("Release 4.4.1 (build %1)").arg(QStringLiteral(VAC_VERSION)), this),
                       "lblVersion");
    // The label shows rich text, so the path is escaped: a folder name holding an ampersand or
    // angle bracket would otherwise be read as HTML. The caption goes in as it is and must stay
    // plain text.
    const auto row = [](const char* what, const std::string& where) {
        return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
            .arg(QString::fromUtf8(what), Qs(where).toHtmlEscaped());
    };
    lblPlaces = Named(new QLabel(this), "lblPlaces");
    lblPlaces->setTextFormat(Qt::RichText);
    lblPlaces->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblPlaces->setText(QStringLiteral("<table cellspacing=4>") + row("Help pages", HelpFolder()) +
                       row("Encoder libraries", TVLConstants::GetWindowsFolder()) +
                       row("Your settings", Registry::HiveFile(HKEY_CURRENT_USER)) +
                       row("Machine settings", Registry::HiveFile(HKEY_LOCAL_MACHINE)) + QStringLiteral("</table>"));
    pbOK = Named(new TVLButton(this), "pbOK");
    pbOK->setText(QStringLiteral("OK"));
    pbOK->SetPicture(style()->standardIcon(QStyle::SP_DialogOkButton));
    pbOK->setMinimumWidth(92);

    auto* icon = new QLabel(this);
    icon->setPixmap(windowIcon().pixmap(48, 48));
    auto* head = new QHBoxLayout;
    head->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->addWidget(lblProgram);
    names->addWidget(lblVersion);
    head->addLayout(names, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addSpacing(8);
    layout->addWidget(lblPlaces);
    layout->addLayout(MakeButtonRow(*this, {.trailing = {{pbOK, [this] { Finish(mrOk); }}}}));
    // Ties the window to the size its contents ask for, so a long path widens the dialog and the
    // user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace vac
