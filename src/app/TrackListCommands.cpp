// The commands that fill, edit, empty, save and load the track list.
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <algorithm>

#include "app/LameMP3Encoder.h"
#include "encoders/ui/FhgOptions.h"
#include "engine/AudioFiles.h"
#include "platform/FileSystem.h"
#include "support/StringFunc.h"
#include "tags/SourceTags.h"
#include "tags/ui/AudioFileInfo.h"
#include "tracklist/ui/M3UListBox.h"
#include "ui/Dialogs.h"

namespace vac {

namespace {

constexpr const char* kListFilter = "MP3 List File|*.m3u";

// A folder adds its audio files by name, as the Add dialog shows them: a look
// into every file of a large folder would cost far more, and a damaged file
// with an audio name is better added and refused with its reason than left
// out without a word.
QStringList AudioNamePatterns() {
    QStringList patterns;
    for (const TAudioFileKind& kind : AudioFileKinds())
        for (const std::string& ext : kind.extensions) patterns << QStringLiteral("*.") + Qs(ext);
    return patterns;
}

}  // namespace

void TFormVantShell::AddTrack(const std::string& path) {
    try {
        TM3UData track("", "", "", "", false, "", options_->OutFormatText(), options_->EncoderDescription(), "", path,
                       false);
        track.TakeSourceTags(ReadSourceTags(path));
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
        // Every kind at once first; no default extension, which would favour one of them.
        TFileDialog dialog(TFileDialog::Open, {.Title = "Add Audio Files",
                                               .InitialDir = AddFolder,
                                               .Filter = AudioFileFilter(),
                                               .AllowMultiSelect = true});
        if (!dialog.Execute(this)) return;
        AddFolder = TFileInfo::FolderOf(dialog.FileName);
        for (const std::string& file : dialog.Files) AddTrack(file);
    } catch (const Exception&) {
    }
}

void TFormVantShell::AddDropped(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!DirectoryExists(path)) {
            AddTrack(path);
            continue;
        }
        std::vector<QString> found;
        QDirIterator it(Qs(path), AudioNamePatterns(), QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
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
        TM3UData* focused = lbOriginals->GetData(i);
        // The focused track first: its settings are what the MP3 options show.
        std::vector<TM3UData*> records{focused};
        for (int j = 0; j < lbOriginals->Count(); ++j)
            if (j != i && lbOriginals->Selected(j)) records.push_back(lbOriginals->GetData(j));
        if (!lbOriginals->Selected(i) && records.size() > 1) records.erase(records.begin());
        BE_CONFIG settings = BeConfigZero();
        options_->ReadSettings(settings);
        records.front()->SetSettings(settings);
        CenterOver(audioFileInfo_);
        audioFileInfo_->EditRecords(records);
        UpdateFolderLabel();
    } catch (const Exception&) {
    }
}

void TFormVantShell::lbOriginalsEnter() { UpdateFolderLabel(); }

void TFormVantShell::miSaveClick() {
    // An unchanged list is not rewritten; a missing file is made.
    if (!lbOriginals->Modified() && FileExists(SessionFile)) return;
    try {
        lbOriginals->SaveToFile(SessionFile);
    } catch (const Exception& e) {
        MessageDlg("The track list could not be saved. " + e.Message(), mtError, mbOK);
    }
}

void TFormVantShell::miSaveAsClick() {
    try {
        // The replace question is ours, with the file's name in it.
        TFileDialog dialog(TFileDialog::Save, {.Title = "Save Session",
                                               .InitialDir = SaveFolder,
                                               .Filter = kListFilter,
                                               .DefaultExt = "m3u",
                                               .FileName = "*.m3u",
                                               .OverwritePrompt = false});
        if (!dialog.Execute(this)) return;
        std::string name = dialog.FileName;
        if (TFileInfo::FileNameOf(name).find('.') == std::string::npos) name += ".m3u";
        SaveFolder = TFileInfo::FolderOf(name);
        if (FileExists(name) &&
            MessageDlg("The file \"" + name + "\" already exists\n\rDo you want to replace the file?", mtConfirmation,
                       mbOK | mbCancel) != mrOk)
            return;
        // The list goes on in the new file only once it is there.
        try {
            lbOriginals->SaveToFile(name);
        } catch (const Exception& e) {
            MessageDlg("The track list could not be saved. " + e.Message(), mtError, mbOK);
            return;
        }
        SessionFile = name;
        if (std::string error; !StoreSettings(&error))
            MessageDlg("The settings could not be saved. " + error, mtError, mbOK);
    } catch (const Exception&) {
    }
}

void TFormVantShell::miLoadClick() {
    if (runner_.Running()) return;
    try {
        TFileDialog dialog(TFileDialog::Open,
                           {.Title = "Load Session", .InitialDir = LoadFolder, .Filter = kListFilter, .DefaultExt = "m3u"});
        if (!dialog.Execute(this) || !FileExists(dialog.FileName)) return;
        const std::string file = dialog.FileName;
        LoadFolder = TFileInfo::FolderOf(file);
        // Read first: a file that cannot be read changes nothing.
        TM3UList read;
        try {
            read.LoadFromFile(file);
        } catch (const Exception& e) {
            MessageDlg(e.Message() + "\n\nThe track list is as it was.", mtError, mbOK);
            return;
        }
        if (lbOriginals->Modified()) {
            const int answer = MessageDlg("Save the changes to the track list \"" + SessionFile + "\"?",
                                          mtConfirmation, mbYes | mbNo | mbCancel);
            if (answer != mrYes && answer != mrNo) return;
            if (answer == mrYes) {
                try {
                    lbOriginals->SaveToFile(SessionFile);
                } catch (const Exception& e) {
                    MessageDlg("The track list could not be saved. " + e.Message(), mtError, mbOK);
                    return;
                }
            }
        }
        lbOriginals->Assign(read);
        SessionFile = file;
        UpdateFolderLabel();
    } catch (const Exception&) {
    }
}

}  // namespace vac
