// The commands that fill, edit, empty, save and load the track list.
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <algorithm>

#include "app/LameMP3Encoder.h"
#include "encoders/ui/FhgOptions.h"
#include "platform/FileSystem.h"
#include "support/StringFunc.h"
#include "tags/ui/AudioFileInfo.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/Dialogs.h"

namespace vac {

void TFormVantShell::AddTrack(const std::string& path) {
    try {
        TM3UData track("", "", "", "", false, "", options_->OutFormatText(), options_->EncoderDescription(), "", path,
                       false);
        lbOriginals->Add(path, track);
    } catch (const Exception&) {
    }
}

void TFormVantShell::DeleteTrack(int index) {
    try {
        lbOriginals->Delete(index);
    } catch (const Exception&) {
    }
}

void TFormVantShell::pbFolderClick() {
    try {
        TFileDialog dialog(TFileDialog::Open);
        dialog.InitialDir = AddFolder;
        dialog.DefaultExt = "wav";
        dialog.Filter = "Wave Files|*.wav|MP3 Files|*.mp3|Windows Media Audio|*.wma";
        dialog.Title = "Add Wave Files";
        dialog.FileName = "";
        dialog.AllowMultiSelect = true;
        if (!dialog.Execute(this)) return;
        AddFolder = TFileInfo::FolderOf(dialog.FileName);
        for (const std::string& file : dialog.Files) AddTrack(file);
    } catch (const Exception&) {
    }
}

void TFormVantShell::OpenDialogTypeChange(TFileDialog& dialog) {
    switch (dialog.FilterIndex) {
        case 1: dialog.FileName = "*.wav"; dialog.DefaultExt = "wav"; break;
        case 2: dialog.FileName = "*.mp3"; dialog.DefaultExt = "mp3"; break;
        case 3: dialog.FileName = "*.wma"; dialog.DefaultExt = "wma"; break;
        default: dialog.FileName = "*"; break;
    }
}

void TFormVantShell::AddDropped(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!DirectoryExists(path)) {
            AddTrack(path);
            continue;
        }
        std::vector<QString> found;
        QDirIterator it(Qs(path), {QStringLiteral("*.wav")}, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
        while (it.hasNext()) found.push_back(it.next());
        std::sort(found.begin(), found.end(),
                  [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
        for (const QString& f : found) AddTrack(Ss(f));
    }
}

void TFormVantShell::pbRemoveClick() {
    if (runner_.Running()) return;  // the batch owns the list's tracks until it ends
    const int i = lbOriginals->ItemIndex();
    if (i >= 0 && i < lbOriginals->Count()) DeleteTrack(i);
}

void TFormVantShell::miRemoveClick() { pbRemoveClick(); }

void TFormVantShell::pbRemoveAllClick() {
    if (runner_.Running()) return;
    while (lbOriginals->Count() > 0) DeleteTrack(0);
}

void TFormVantShell::miRemoveAllClick() { pbRemoveAllClick(); }

void TFormVantShell::lbOriginalsDblClick() {
    if (runner_.Running()) return;
    try {
        const int i = lbOriginals->ItemIndex();
        if (lbOriginals->Count() == 0 || i < 0 || i >= lbOriginals->Count()) return;
        std::vector<int> selected;
        for (int j = 0; j < lbOriginals->Count(); ++j)
            if (lbOriginals->Selected(j)) selected.push_back(j);
        TM3UData* focused = lbOriginals->GetData(i);
        BE_CONFIG settings = BeConfigZero();
        options_->ReadSettings(settings);
        focused->SetSettings(settings);
        CenterOver(audioFileInfo_);
        if (selected.size() < 2) {
            audioFileInfo_->EditRecord(*focused, false);
            return;
        }
        if (!audioFileInfo_->EditRecord(*focused, true)) return;
        for (int j : selected)
            if (j != i) lbOriginals->GetData(j)->AssignFrom(*focused, true);
    } catch (const Exception&) {
    }
}

void TFormVantShell::lbOriginalsEnter() {
    const int i = lbOriginals->ItemIndex();
    if (lbOriginals->Count() == 0 || i <= 0 || i >= lbOriginals->Count()) return;
    lblOutputFolder->setText(Qs(lbOriginals->GetData(i)->GetPath()));
}

void TFormVantShell::miSaveClick() {
    try {
        lbOriginals->SaveToFile(SessionFile);
    } catch (const Exception& e) {
        ShowMessageBox(e.Message());
    }
}

void TFormVantShell::miSaveAsClick() {
    try {
        TFileDialog dialog(TFileDialog::Save);
        dialog.InitialDir = SaveFolder;
        dialog.DefaultExt = "m3u";
        dialog.Filter = "MP3 List File|*.m3u";
        dialog.Title = "Save Session";
        dialog.FileName = "*.m3u";
        // The replace question is ours, with the file's name in it.
        dialog.OverwritePrompt = false;
        if (!dialog.Execute(this)) return;
        std::string name = dialog.FileName;
        if (TFileInfo::FileNameOf(name).find('.') == std::string::npos) name += ".m3u";
        SaveFolder = TFileInfo::FolderOf(name);
        if (FileExists(name) &&
            MessageDlg("The file \"" + name + "\" already exists\n\rDo you want to replace the file?", mtConfirmation,
                       mbOK | mbCancel) != mrOk)
            return;
        SessionFile = name;
        SaveSettings();
    } catch (const Exception&) {
    }
}

void TFormVantShell::miLoadClick() {
    if (runner_.Running()) return;
    try {
        TFileDialog dialog(TFileDialog::Open);
        dialog.InitialDir = LoadFolder;
        dialog.DefaultExt = "m3u";
        dialog.Filter = "MP3 List File|*.m3u";
        dialog.Title = "Load Session";
        if (!dialog.Execute(this) || !FileExists(dialog.FileName)) return;
        const std::string file = dialog.FileName;
        LoadSettings();
        LoadFolder = TFileInfo::FolderOf(file);
        SessionFile = file;
        lbOriginals->LoadFromFile(file);
    } catch (const Exception&) {
    }
}

}  // namespace vac
