// Every test process gets a private folder for its settings hives and files,
// removed when the tests end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/TestUtil.h"

namespace vac::test {
namespace {
std::string g_root;
}

const std::string& TestRoot() { return g_root; }

}  // namespace vac::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string base = std::filesystem::temp_directory_path().string() + "/vac-test-XXXXXX";
    if (!::mkdtemp(base.data())) return 2;
    vac::test::g_root = base;
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::setenv("VAC_MACHINE_DIR", (base + "/machine").c_str(), 1);
    const pid_t self = ::getpid();
    const int rc = RUN_ALL_TESTS();
    if (::getpid() == self) {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    return rc;
}
