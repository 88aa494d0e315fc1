// Opening a file only to learn whether it opens, and creating one only where there is none: an
// existing file is never cut short, whatever is in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/os/file_access.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// A vector keeps NUL bytes like any others, so contents compare by full length.
Bytes ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileAccessTest : public ::testing::Test {
protected:
    FileAccessTest() {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("file-access-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~FileAccessTest() override {
        // The error code keeps a failed clean-up from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Names here are ASCII, the same in either width.
    fs::path Path(const std::string& name) const { return folder_ / name; }
    std::wstring Name(const std::string& name) const { return Path(name).wstring(); }

    fs::path folder_;
};

TEST_F(FileAccessTest, CreatesAMissingFileEmpty) {
    // Also shows that asking does not create the file, or the creation on the next line would be
    // refused.
    EXPECT_FALSE(os::OpensForReading(Name("new.ini")));
    EXPECT_TRUE(os::CreateNewFile(Name("new.ini")));
    ASSERT_TRUE(fs::is_regular_file(Path("new.ini")));
    EXPECT_EQ(fs::file_size(Path("new.ini")), 0u);
    EXPECT_TRUE(os::OpensForReading(Name("new.ini")));
}

TEST_F(FileAccessTest, NeverTouchesAnExistingFile) {
    // Ten bytes, with a NUL after each character as in little-endian UTF-16. The list gives the
    // vector its exact length, where a C string would end at the first NUL.
    const Bytes content{' ', '\0', '[', '\0', 'S', '\0', '\r', '\0', '\n', '\0'};
    {
        // The inner scope closes the stream, so all ten bytes are in the file before CreateNewFile
        // meets it.
        std::ofstream out(Path("settings.ini"), std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    EXPECT_FALSE(os::CreateNewFile(Name("settings.ini")));
    EXPECT_EQ(ReadBytes(Path("settings.ini")), content);
    EXPECT_TRUE(os::OpensForReading(Name("settings.ini")));
    // Read again because the open for reading in between must not alter the content either.
    EXPECT_EQ(ReadBytes(Path("settings.ini")), content);
}

TEST_F(FileAccessTest, FoldersAndMissingFoldersAreNoFiles) {
    fs::create_directory(Path("folder.ini"));
    // POSIX lets a folder be opened read-only, so a successful open alone would not be enough to
    // give false here.
    EXPECT_FALSE(os::OpensForReading(Name("folder.ini")));
    EXPECT_FALSE(os::CreateNewFile(Name("folder.ini")));
    EXPECT_TRUE(fs::is_directory(Path("folder.ini")));

    const std::wstring inMissingFolder = (Path("missing") / "new.ini").wstring();
    EXPECT_FALSE(os::OpensForReading(inMissingFolder));
    EXPECT_FALSE(os::CreateNewFile(inMissingFolder));
    // Neither call may make the parent folder on the way to failing.
    EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(FileAccessTest, NamesBeyondAsciiAreTheSystemsOwn) {
    // Joining an empty name leaves the folder's path with a separator at its end, so the text
    // added here names a file inside the folder.
    const std::wstring name = Name("") + L"Einstellungen \u00e4\u4e2d.ini";
    EXPECT_TRUE(os::CreateNewFile(name));
    // Looks for the same name spelled in UTF-8, where the two characters beyond ASCII take two and
    // three bytes; a file created under a wrongly converted name would not be found.
    EXPECT_TRUE(fs::exists(folder_ / fs::path(u8"Einstellungen \u00e4\u4e2d.ini")));
    EXPECT_TRUE(os::OpensForReading(name));
}

}  // namespace
