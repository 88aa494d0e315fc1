// The program's own folder and full file names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/paths.h"

namespace {

namespace fs = std::filesystem;

// The folder holds this very test program, whose file name the build gives, wherever the
// current folder is (ctest starts the program in its own folder, which would hide a mix-up).
TEST(PathsTest, ProgramFolderHoldsTheRunningProgram) {
    const fs::path started = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    const std::wstring folder = os::ProgramFolder();
    fs::current_path(started);
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), os::kPathSeparator);
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / OS_TEST_PROGRAM_NAME));
}

TEST(PathsTest, FullPathNameFoldsRelativeNamesIntoTheCurrentFolder) {
    const fs::path current = fs::current_path();
    const std::wstring expected = (current / "default.ini").wstring();
    const std::wstring sep(1, os::kPathSeparator);
    EXPECT_EQ(os::FullPathName(L"default.ini"), expected);
    EXPECT_EQ(os::FullPathName(L"." + sep + L"default.ini"), expected);
    EXPECT_EQ(os::FullPathName(L"x" + sep + L".." + sep + L"default.ini"), expected);
    EXPECT_EQ(os::FullPathName(expected), expected);
}

}  // namespace
