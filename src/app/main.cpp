// vantle-audio-converter: the window program.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/EndSignals.h"
#include "app/LameMP3Encoder.h"
#include "app/SingleInstance.h"
#include "encoders/LameBinding.h"
#include "encoders/ui/DownloadLameEnc.h"
#include "platform/MainQueue.h"
#include "support/ConfigStore.h"
#include "ui/Dialogs.h"
#include "ui/GuiBridge.h"

namespace {

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vac;
    // Before anything else: a signal while nothing is open ends the program with 0.
    CatchEndSignals();
    // Without a display Qt would abort with a message about plugins; say what is wrong instead.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "vantle-audio-converter: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
                     "set).\nStart it from a desktop session, or convert on the command line with vantle-encode.\n");
        return 1;
    }
    SetMainThread();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantle-audio-converter"));
    QApplication::setDesktopFileName(QStringLiteral("vantle-audio-converter"));

    // One window per user and settings: a later start hands its files to the
    // first and ends; one that cannot, says why and opens no second window.
    const std::vector<std::string> paths = TSingleInstance::ArgumentPaths(QApplication::arguments().mid(1));
    TSingleInstance instance;
    std::string why;
    switch (instance.Begin(paths, &why)) {
    case TSingleInstance::Start::Listening:
        break;
    case TSingleInstance::Start::HandedOver:
        return 0;
    case TSingleInstance::Start::NoAnswer:
    case TSingleInstance::Start::Refused:
        std::fprintf(stderr, "vantle-audio-converter: %s\n", why.c_str());
        return 1;
    }

    TGuiBridge bridge;
    InstallGuiMessageHook([](const std::string& detail) { ShowMissingCodecWindow(detail); });

    InitRegistryPaths();
    ApplicationTitle() = ProgramName;
    QApplication::setApplicationDisplayName(Qs(ProgramName));
    if (!LoadLameLibrary()) {
        ShowMissingCodecWindow("The LAME encoder library " + LameLibraryFile() + " could not be loaded.");
        ShowMessageBox("You must restart the program to be able to use the encoder plugin!");
    }

    int rc = 0;
    {
        TFormVantShell window;
        window.setProperty("vacMainWindow", true);
        // From here a signal closes the window properly, once the loop runs.
        OnEndSignal(&window, [&window] { window.CloseForSignal(); });
        instance.OnPaths = [&window](const std::vector<std::string>& handed) { window.AddFromOutside(handed); };
        window.show();
        // Its own files first, then what later starts handed over meanwhile.
        std::vector<std::string> first = paths;
        for (std::string& p : instance.TakeWaiting()) first.push_back(std::move(p));
        if (!first.empty()) window.AddFromOutside(first);
        rc = QApplication::exec();
        instance.OnPaths = nullptr;
    }
    return rc;
}
