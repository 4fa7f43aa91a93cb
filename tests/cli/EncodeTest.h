#pragma once
// vantle-encode run as a real process in a test's own folder. The program
// reads the build tree's machine settings (where the encoder libraries are),
// as it would an installation's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Process.h"
#include "common/TestUtil.h"

namespace vac::test {

inline const std::string kVantleEncode = std::string(VAC_TEST_BIN_DIR) + "/vantle-encode";

class EncodeTest : public ::testing::Test {
protected:
    ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), kVantleEncode);
        return RunProcess(args, dir.Path());
    }
    TempDir dir;
    ScopedEnv machine{"VAC_MACHINE_DIR", std::string(VAC_TEST_BIN_DIR) + "/../etc/vantle-audio-converter"};
};

}  // namespace vac::test
