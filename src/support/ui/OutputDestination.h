#pragma once
// The output folder dialog: a folder typed or picked from a folder list (the
// way up to the current folder, then its subfolders) and a box of the
// mounted volumes; the folder can be created with its parents.
#include <QListWidget>
#include <functional>
#include <string>

#include "support/OutputPattern.h"

#include "support/ui/DialogButtons.h"
#include "ui/Font.h"
#include "ui/Form.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace vac {

class TVLButton;

// A folder list: the current folder's ancestors, the folder itself and its
// subfolders (sorted). Activating an entry (double click, Enter) enters it.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);
    const std::string& Directory() const { return directory_; }
    // Raises EInOutError when the folder does not exist.
    void SetDirectory(const std::string& folder);

signals:
    void DirectoryChanged();

private:
    void Fill();
    std::string directory_;
};

class TFormOutputDestination : public TOkCancelHelpForm<TForm> {
    Q_OBJECT
public:
    explicit TFormOutputDestination(QWidget* owner = nullptr);

    virtual void SetFolder(const std::string& folder);
    virtual std::string GetFolder() const;
    virtual void SetFont(const TFont& font, const QColor& color);
    // Runs the dialog; true when OK was pressed.
    virtual bool Execute();

    virtual void lbSelectPathChange();
    virtual void pbCreateFolderClick();
    void pbOKClick() override;
    void pbCancelClick() override;
    void pbHelpClick() override;

    // How outputs are named below the folder, and what becomes of one that is
    // there; a dialog that only picks a folder hides them (ShowNaming false).
    virtual void SetPattern(const std::string& pattern);
    virtual std::string GetPattern() const;
    virtual void SetExisting(TExistingOutput mode);
    virtual TExistingOutput GetExisting() const;
    void ShowNaming(bool shown);
    // The output a pattern gives the focused track, below the folder
    // ("Band/First/01 - Intro.mp3"); empty when the list has no track, and
    // the example is then made up.
    std::function<std::string(const std::string& pattern)> ExampleFor;
    // The extension of the made-up example: the chosen output format's (".flac").
    virtual void SetExampleExtension(const std::string& extension);
    // Shows the example for the pattern as it is now.
    void UpdateExample();

    // OK creates the typed folder (the output folder command); a dialog that
    // only picks a folder turns it off.
    bool CreateOnOK = true;
    bool Confirmed() const { return confirmed_; }

    QFrame* Panel1;
    QFrame* Panel2;
    QLineEdit* dfsPath;
    TDirectoryListBox* lbSelectPath;
    QComboBox* cbDrives;
    TVLButton* pbCreateFolder;
    QGroupBox* gbNames;
    QLineEdit* edPattern;
    QLabel* lblExample;
    QComboBox* cbExisting;

protected:
    void FormActivate() override;

private:
    void BuildNaming();
    void FillDrives();
    void cbDrivesChange();
    bool confirmed_ = false;
    std::string exampleExtension_ = ".mp3";
};

}  // namespace vac
