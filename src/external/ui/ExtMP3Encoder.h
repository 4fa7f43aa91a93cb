#pragma once
// The external encoders dialog: definitions of command-line encoders (name,
// program, arguments with "$1" and "$2", output extension), the run mode and
// Replace Spaces, with history lists, all kept under one registry key.
#include <map>
#include <string>

#include "external/CommandRunner.h"
#include "external/ExtCommand.h"
#include "support/ui/DialogButtons.h"
#include "ui/Font.h"
#include "ui/FormHHCtrl.h"

class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace vac {

class TVLButton;

class TFormExtMP3Encoder : public TOkCancelHelpForm<TFormHHCtrl> {
    Q_OBJECT
public:
    // The stored text of a history list never passes this length.
    static constexpr std::size_t MaxHistoryText = 65534;

    // Loads the definitions kept under `key`.
    TFormExtMP3Encoder(QWidget* owner, const std::string& key);

    void GetHelpTopic(int helpContext, std::string& topic) override;

    virtual bool Confirmed() const { return ok_; }
    // The program in quotes, a blank, the arguments and a blank.
    virtual std::string CommandTemplate() const;
    virtual std::string ProgramPath() const;
    virtual std::string ArgumentsText() const;
    virtual std::string OutputExtension() const;
    virtual void ShowHints(bool show);
    virtual void StoreDefinitions(const std::string& key);
    virtual void LoadDefinitions(const std::string& key);
    // The current definition's own key: key + "\" + name.
    virtual void StoreDefinition(const std::string& key);
    // Runs one file through the current definition and waits, keeping the
    // window alive. The source stays where it is.
    virtual TCommandResult ConvertFile(const std::string& source, const std::string& outputBase);
    // Shows the dialog modally; Confirmed afterwards.
    virtual bool Execute();
    virtual TCommandResult RunCommand(const std::string& commandLine);
    virtual std::string ApplySpaceRule(const std::string& text) const;
    virtual void SetHelpContexts();
    virtual void ApplyFont(const TFont& font, const QColor& color);
    const std::string& SubKey() const { return subKey_; }
    void SetSubKey(std::string key) { subKey_ = std::move(key); }
    // 0 background, 1 minimized, 2 normal.
    virtual int RunMode() const;

    // Everything the command of a track needs.
    TExternalDefinition Definition() const;

    virtual void FormCreate();
    virtual void FormHelp();
    virtual void dfsNameExtChange();
    virtual void pbNewClick();
    virtual void pbBrowseClick();
    virtual void pbSaveClick();
    void pbOKClick() override;
    void pbCancelClick() override;
    void pbHelpClick() override;
    virtual void lblReplaceSpacesClick();

    // "a\r\nb\r\n" and back; reading takes lone line feeds too and skips empty lines.
    static std::string JoinHistory(const QStringList& items);
    static QStringList SplitHistory(const std::string& text);

    QLabel* lblName;
    QComboBox* dfsName;
    QLabel* lblProgram;
    QComboBox* dfsProgram;
    QLabel* lblArguments;
    QComboBox* dfsArguments;
    QLabel* lblFileExtension;
    QComboBox* dfsFileExtension;
    QGroupBox* gbRunMode;
    QRadioButton* rbBackground;
    QRadioButton* rbMinimized;
    QRadioButton* rbNormal;
    QCheckBox* cbReplaceSpaces;
    TVLButton* pbNew;
    TVLButton* pbBrowse;
    TVLButton* pbSave;

private:
    void CloseWith(int result);
    void WriteHistory(const std::string& key, const char* name, QComboBox* box);

    std::string subKey_;
    bool ok_ = false;
    std::map<QWidget*, QString> hints_;
};

}  // namespace vac
