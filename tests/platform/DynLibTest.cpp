/*
 * Checks that DynamicLibrary loads a module by path, resolves its exports, and refuses missing
 * files, bare names and empty paths.
 */
#include "platform/DynLib.h"

#include <gtest/gtest.h>

namespace vac {
namespace {

TEST(DynLibTest, LoadsByFullPathAndFindsExports) {
    DynamicLibrary lib;
    ASSERT_TRUE(lib.Load(VAC_TEST_MODULE)) << lib.Error();
    auto* answer = reinterpret_cast<int (*)()>(lib.Symbol("TestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.Symbol("NoSuchExport"), nullptr);
    // The answer pointer must not be called from here on, as its code may be unmapped.
    lib.Unload();
    EXPECT_FALSE(lib.Loaded());
    EXPECT_EQ(lib.Symbol("TestModuleAnswer"), nullptr);
}

TEST(DynLibTest, RefusesMissingFilesAndBareNames) {
    DynamicLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/lame_enc.dll"));
    EXPECT_FALSE(lib.Error().empty());
    EXPECT_FALSE(lib.Load("libc.so.6"));  // never searched on the system's path
    EXPECT_FALSE(lib.Load(""));
    EXPECT_FALSE(lib.Loaded());
}

}  // namespace
}  // namespace vac
