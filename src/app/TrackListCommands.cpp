// The commands that fill, edit, empty, save and load the track list.
#include <sys/stat.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>

#include "app/LameMP3Encoder.h"
#include "app/SummaryWindow.h"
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

// How long one slice of a hand-over may keep the window from the user.
constexpr std::chrono::milliseconds kSlice{25};
// Up to this many missing files are named in a message box, more in the summary window.
constexpr std::size_t kMessageLines = 5;

}  // namespace

// A hand-over being added: what is left, in order, and what was not there.
struct TFormVantShell::OutsideAdd {
    struct Item {
        std::string path;
        bool found = false;     // a file a folder's walk found: no need to look again
        std::string subFolder;  // its folder below the folder that was added
    };
    std::deque<Item> pending;
    // The folder being walked, on a thread of its own while the window stays
    // with the user: the walk vantle-encode -r makes, which adds files by
    // name (a damaged file with an audio name is better added and refused
    // with its reason than left out without a word) and says what it passes over.
    struct Walk {
        std::string root;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        std::future<TAudioFilesFound> found;
        ~Walk() {
            if (stop) *stop = true;  // a walk given up ends at its next name
        }
        Walk() = default;
        Walk(Walk&&) = default;
        Walk& operator=(Walk&&) = default;
    };
    std::unique_ptr<Walk> walk;
    std::size_t added = 0;
    std::vector<TSummaryLine> missing;
};

void TFormVantShell::OutsideAddDelete::operator()(OutsideAdd* add) const { delete add; }

void TFormVantShell::AddTrack(const std::string& path, const std::string& subFolder) {
    try {
        // No format of its own: the track follows Output Options until the user chooses one for it.
        TM3UData track("", "", "", "", false, "", "", "", "", path, false);
        track.SetSubFolder(subFolder);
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

void TFormVantShell::pbAddFolderClick() {
    try {
        TFileDialog dialog(TFileDialog::Folder, {.Title = "Add a Folder of Audio Files", .InitialDir = AddFolder});
        if (!dialog.Execute(this)) return;
        AddFolder = dialog.FileName;
        AddFromOutside({dialog.FileName});
    } catch (const Exception&) {
    }
}

void TFormVantShell::AddDropped(const std::vector<std::string>& paths) {
    // A library's folder is walked a slice at a time, as a hand-over is: the window stays with the user.
    AddFromOutside(paths);
}

void TFormVantShell::BuildAddingPanel() {
    pnlAdding = Named(new QWidget(StatusBar1), "pnlAdding");
    lblAdding = Named(new QLabel(pnlAdding), "lblAdding");
    pgAdding = Named(new QProgressBar(pnlAdding), "pgAdding");
    pgAdding->setTextVisible(false);
    pgAdding->setFixedWidth(120);
    pbStopAdding = Named(new QPushButton(QStringLiteral("S&top Adding"), pnlAdding), "pbStopAdding");
    pbStopAdding->setToolTip(QStringLiteral("Add no more of the files handed over (Esc)"));
    connect(pbStopAdding, &QPushButton::clicked, this, [this] { pbStopAddingClick(); });
    auto* row = new QHBoxLayout(pnlAdding);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(lblAdding);
    row->addWidget(pgAdding);
    row->addWidget(pbStopAdding);
    StatusBar1->addPermanentWidget(pnlAdding);
    pnlAdding->hide();
    addSlice_ = new QTimer(this);
    addSlice_->setSingleShot(true);
    addSlice_->setInterval(0);
    connect(addSlice_, &QTimer::timeout, this, [this] { AddOutsideSlice(); });
    // Esc stops too, wherever the focus is in the window, but only while adding.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (AddingFromOutside()) pbStopAddingClick();
    });
}

bool TFormVantShell::AddingFromOutside() const { return outside_ != nullptr; }

void TFormVantShell::AddFromOutside(const std::vector<std::string>& paths) {
    if (!outside_) outside_.reset(new OutsideAdd);
    for (const std::string& p : paths) outside_->pending.push_back({p, false, {}});
    if (!addSlice_->isActive()) addSlice_->start();
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // A question open over the window stays in front of it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        modal->raise();
        modal->activateWindow();
    }
}

void TFormVantShell::AddOutsideSlice() {
    if (!outside_) return;
    OutsideAdd& add = *outside_;
    const auto end = std::chrono::steady_clock::now() + kSlice;
    const auto more = [&end] { return std::chrono::steady_clock::now() < end; };
    while (more()) {
        if (add.walk) {
            if (add.walk->found.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
                if (more()) continue;
                break;
            }
            // A folder adds its audio files, sorted, in its place, each with its
            // folder below the one added: {folder} of a name pattern.
            try {
                const TAudioFilesFound found = add.walk->found.get();
                for (const TPassedOver& p : found.passedOver)
                    if (p.lost) add.missing.push_back({p.path, p.reason});
                for (auto it = found.files.rbegin(); it != found.files.rend(); ++it)
                    add.pending.push_front({it->path, true, it->subFolder});
            } catch (const Exception& e) {
                add.missing.push_back({add.walk->root, e.Message()});
            }
            add.walk.reset();
            continue;
        }
        if (add.pending.empty()) break;
        const OutsideAdd::Item item = std::move(add.pending.front());
        add.pending.pop_front();
        struct stat st {};
        if (!item.found && ::stat(item.path.c_str(), &st) != 0) {
            add.missing.push_back({item.path, errno == ENOENT || errno == ENOTDIR ? "not found" : std::strerror(errno)});
        } else if (!item.found && S_ISDIR(st.st_mode)) {
            add.walk = std::make_unique<OutsideAdd::Walk>();
            add.walk->root = item.path;
            // Never the output folder: its files are the last batch's outputs.
            add.walk->found = std::async(std::launch::async, [root = item.path, output = outputFolder_, stop = add.walk->stop] {
                return AudioFilesBelow(root, output, stop.get());
            });
        } else {
            AddTrack(item.path, item.subFolder);
            ++add.added;
        }
    }
    // At a signal's end nobody is there to read what was not found.
    if (add.pending.empty() && !add.walk) return EndOutsideAdd(!endingForSignal_);
    // The list lays its rows out only when the loop is idle, which it is not
    // until the adding ends: without this it shows blank meanwhile.
    lbOriginals->doItemsLayout();
    // Still more: show how far it is, and come back after the events waiting.
    const std::size_t total = add.added + add.missing.size() + add.pending.size();
    lblAdding->setText(QStringLiteral("Adding files: %1 of %2").arg(Qs(GroupedNumber(add.added)), Qs(GroupedNumber(total))));
    pgAdding->setRange(0, static_cast<int>(std::min<std::size_t>(total, INT_MAX)));
    pgAdding->setValue(static_cast<int>(std::min<std::size_t>(add.added + add.missing.size(), INT_MAX)));
    pnlAdding->show();
    addSlice_->start();
}

void TFormVantShell::pbStopAddingClick() { EndOutsideAdd(true); }

void TFormVantShell::EndOutsideAdd(bool report) {
    if (!outside_) return;
    const std::unique_ptr<OutsideAdd, OutsideAddDelete> add = std::move(outside_);
    addSlice_->stop();
    pnlAdding->hide();
    if (!report || add->missing.empty()) return;
    const std::vector<TSummaryLine>& missing = add->missing;
    if (missing.size() <= kMessageLines) {
        std::string text = "These files were not found:";
        for (const TSummaryLine& m : missing) text += "\n" + m.file + (m.text == "not found" ? "" : " (" + m.text + ")");
        MessageDlg(text, mtWarning, mbOK);
        return;
    }
    ShowFileList(this, "Files not added",
                 GroupedNumber(missing.size()) + " of the files handed to the window could not be added", "&Not added:",
                 missing);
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
        // The focused track first: its settings are what the output options show.
        std::vector<TM3UData*> records{focused};
        std::vector<std::string> sources{lbOriginals->GetLine(i)};  // what the batch converts
        for (int j = 0; j < lbOriginals->Count(); ++j)
            if (j != i && lbOriginals->Selected(j)) {
                records.push_back(lbOriginals->GetData(j));
                sources.push_back(lbOriginals->GetLine(j));
            }
        if (!lbOriginals->Selected(i) && records.size() > 1) {
            records.erase(records.begin());
            sources.erase(sources.begin());
        }
        BE_CONFIG settings = BeConfigZero();
        options_->ReadSettings(settings);
        records.front()->SetSettings(settings);
        CenterOver(audioFileInfo_);
        if (audioFileInfo_->EditRecords(records, sources)) {
            std::vector<int> rows;
            for (int j = 0; j < lbOriginals->Count(); ++j)
                if (j == i || lbOriginals->Selected(j)) rows.push_back(j);
            lbOriginals->TracksChanged(rows);
        }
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
        if (ExtensionStart(name) == name.size()) name += ".m3u";  // a name without an extension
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
