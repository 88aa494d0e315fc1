// A file written from the start that nobody else may open meanwhile, and the cause numbers of the
// ways its open fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/os/exclusive_file.h"

namespace {

namespace fs = std::filesystem;
using os::FileCause;

// Binary mode hands the bytes back unconverted. A file that does not open reads as an empty
// string, so a comparison with non-empty text also proves that it opened.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest builds a new fixture for each test, so each gets a randomly numbered folder and no
// files from the test before.
class ExclusiveFileTest : public ::testing::Test {
protected:
    ExclusiveFileTest() {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("exclusive-file-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~ExclusiveFileTest() override {
        // With an error code the removal reports failure instead of throwing, which would end the
        // program from a destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path Path(const std::string& name) const { return folder_ / name; }
    std::wstring Name(const std::string& name) const { return Path(name).wstring(); }

    fs::path folder_;
};

TEST_F(ExclusiveFileTest, CreatesOrCutsTheFileToWhatIsWritten) {
    // The temporary stream closes at the end of this statement, before Create runs. Its 100 bytes
    // outlast the 4 written later, so a file that was not cut would still show a tail of x.
    std::ofstream(Path("old.dat"), std::ios::binary) << std::string(100, 'x');
    for (const char* name : {"old.dat", "new.dat"}) {
        SCOPED_TRACE(name);
        os::ExclusiveFile file;
        ASSERT_TRUE(file.Create(Name(name)));
        EXPECT_EQ(file.Cause(), FileCause::kNone);
        EXPECT_TRUE(file.Write("dump", 4));
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadText(Path(name)), "dump");
    }
}

TEST_F(ExclusiveFileTest, NobodyElseOpensItMeanwhileAndAFailedOpenLeavesItAsItWas) {
    os::ExclusiveFile first;
    ASSERT_TRUE(first.Create(Name("held.dat")));
    ASSERT_TRUE(first.Write("first", 5));

    os::ExclusiveFile second;
    EXPECT_FALSE(second.Create(Name("held.dat")));
    EXPECT_EQ(second.Cause(), FileCause::kSharingViolation);
    EXPECT_FALSE(second.IsOpen());
    // An object whose open failed must refuse the write, not pass it on to the file the first one
    // holds.
    EXPECT_FALSE(second.Write("second", 6));

    first.Close();
    // Create cuts an existing file, so this text surviving shows that the refused open failed
    // before any cutting.
    EXPECT_EQ(ReadText(Path("held.dat")), "first");
    // A failed Create does not spoil the object: the same one succeeds once the holder has closed.
    EXPECT_TRUE(second.Create(Name("held.dat")));
}

TEST_F(ExclusiveFileTest, AFailedOpenGivesItsCause) {
    fs::create_directories(Path("folder"));
    struct Case {
        std::string name;
        FileCause cause;
    };
    // The first name lies in a folder that does not exist; the second is itself an existing
    // folder.
    for (const Case& c : {Case{"missing/file.dat", FileCause::kBadPath},
                          Case{"folder", FileCause::kAccessDenied}}) {
        SCOPED_TRACE(c.name);
        os::ExclusiveFile file;
        EXPECT_FALSE(file.Create(Name(c.name)));
        EXPECT_EQ(file.Cause(), c.cause);
    }
    EXPECT_FALSE(fs::exists(Path("missing")));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
}

}  // namespace
