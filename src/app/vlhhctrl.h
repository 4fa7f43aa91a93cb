#pragma once
// The help binding: opens a topic of the help file in the help viewer, and
// the topics the program's windows name.
#include <string>

class QWidget;

namespace vac {

class TVLHHCtrl {
public:
    // FileAndTopic is a help file name followed by a topic ("x.chm::/welcome.htm").
    static void ShowTopic(QWidget* handle, const std::string& fileAndTopic);
};

// Topics of the main window's help contexts; any other context gives the
// welcome page.
std::string ShellHelpTopic(int helpContext);

// The Decode button's help context.
inline constexpr int kDecodeHelpContext = 2200;

namespace help {
inline constexpr const char* kWelcome = "::/welcome.htm";
inline constexpr const char* kButtons = "::/buttons.htm";
inline constexpr const char* kOutputFolder = "::/outputfolder.htm";
inline constexpr const char* kAboutMp3 = "::/aboutmp3.htm";
inline constexpr const char* kProgress = "::/progress.htm";
inline constexpr const char* kMp3Options = "::/mp3options.htm";
inline constexpr const char* kId3TagEditor = "::/menus/id3_tag_editor.htm";
inline constexpr const char* kAudioFileOptions = "::/audio_file_options.htm";
inline constexpr const char* kExternalEncoder = "::/ExternalEncoder.htm";
inline constexpr const char* kFontBackground = "::/fontbackground.htm";
inline constexpr const char* kM3UOptions = "::/M3UOptions.htm";
inline constexpr const char* kDecode = "::/decode.htm";
}  // namespace help

}  // namespace vac
