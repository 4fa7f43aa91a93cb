// The QApplication of the widget tests lives in a GoogleTest environment, so
// listing the tests needs no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/TestUtil.h"
#include "platform/MainQueue.h"
#include "ui/GuiBridge.h"

namespace {

QtMessageHandler g_standardHandler = nullptr;

// The offscreen platform says so for every window feature it lacks.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_standardHandler)
        g_standardHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Runnable by hand as well as from CTest.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            const std::string dir = vac::test::TestRoot() + "/runtime";
            std::filesystem::create_directories(dir);
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            qputenv("XDG_RUNTIME_DIR", dir.c_str());
        }
        g_standardHandler = qInstallMessageHandler(QuietMessages);
        vac::SetMainThread();
        app_ = std::make_unique<QApplication>(argc_, argv_);
        bridge_ = std::make_unique<vac::TGuiBridge>();
    }
    void TearDown() override {
        bridge_.reset();
        app_.reset();
    }

private:
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<vac::TGuiBridge> bridge_;
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
