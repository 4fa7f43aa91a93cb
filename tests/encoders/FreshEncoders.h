#pragma once
// The tests of this folder share one process: each starts as a fresh process
// would, with no encoder library loaded, no stream open, empty settings and
// the library path the process started with.
#include <gtest/gtest.h>

#include <string>

#include "common/TestUtil.h"
#include "encoders/FhgBinding.h"
#include "encoders/LameBinding.h"
#include "support/ConfigStore.h"

namespace vac::test {

class FreshEncoders : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLameLibrary();
        ResetFhgLibrary();
    }
    void TearDown() override {
        ResetLameLibrary();
        ResetFhgLibrary();
        LameLibraryPath = lamePath_;
    }

private:
    std::string lamePath_ = LameLibraryPath;
    TempDir settings_;
    ScopedEnv user_{"XDG_CONFIG_HOME", settings_.File("config")};
    ScopedEnv machine_{"VAC_MACHINE_DIR", settings_.File("machine")};
};

}  // namespace vac::test
