// vantle-audio-converter: the window program.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/LameMP3Encoder.h"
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

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (a logout, Ctrl+C in the terminal) close the window as
// its Close button does, so the list and the settings are kept.
void CatchTermination() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vac;
    // Without a display Qt would abort with a message about plugins; say what is wrong instead.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "vantle-audio-converter: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
                     "set).\nStart it from a desktop session, or convert on the command line with vantle-encode.\n");
        return 1;
    }
    CatchTermination();
    SetMainThread();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantle-audio-converter"));
    QApplication::setDesktopFileName(QStringLiteral("vantle-audio-converter"));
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
        QSocketNotifier terminate(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&terminate, &QSocketNotifier::activated, &window, [&window] {
            char buf[16];
            while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
            }
            window.Close();
        });
        window.show();
        rc = QApplication::exec();
    }
    return rc;
}
