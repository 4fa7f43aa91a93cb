/*
 * Opens help topics in the viewer and turns the main window's numeric help contexts into topic
 * strings.
 */
#include "app/vlhhctrl.h"

#include "ui/HelpViewer.h"

namespace vac {

void TVLHHCtrl::ShowTopic(QWidget* handle, const std::string& fileAndTopic) { HtmlHelp(handle, fileAndTopic); }

// The result has no file name, so one goes in front of it before ShowTopic gets it.
std::string ShellHelpTopic(int helpContext) {
    switch (helpContext) {
        case 1000: return help::kWelcome;
        case 2000: return help::kButtons;
        case kDecodeHelpContext: return help::kDecode;
        case 3000: return help::kOutputFolder;
        case 5000: return help::kAboutMp3;
        case 6000: return help::kProgress;
        case 7000: return help::kMp3Options;
        default: return help::kWelcome;
    }
}

}  // namespace vac
