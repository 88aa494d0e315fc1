// The whole-file replace keeps what belongs to the file rather than to its content: a symbolic
// link stays a link to the file it names, and the file keeps its owner, group and permissions
// (on Windows its attributes, through ReplaceFileW).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/os/atomic_file.h"
#include "tests/unit/common/whole_files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using whole_files::Read;
using whole_files::Replace;
using whole_files::Write;

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WholeFileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("atomic-file-test-" + std::to_string(random()));
        fs::create_directories(folder_ / "real");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

#if !defined(_WIN32)
TEST_F(WholeFileReplace, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
    const fs::path real = folder_ / "real" / "settings.ini";
    Write(real, "old");
    fs::create_symlink("real/settings.ini", folder_ / "link.ini");
    fs::create_symlink(folder_ / "link.ini", folder_ / "chain.ini");   // absolute, to a link
    fs::create_symlink("real/new.ini", folder_ / "dangling.ini");
    struct Case {
        const char* name;
        const char* through;
        fs::path written;
    } cases[] = {
        {"relative link", "link.ini", real},
        {"link to a link", "chain.ini", real},
        {"link to a missing file", "dangling.ini", folder_ / "real" / "new.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Replace(folder_ / c.through, c.name));
        EXPECT_TRUE(fs::is_symlink(folder_ / c.through));
        EXPECT_EQ(Read(c.written), c.name);
    }
    EXPECT_EQ(fs::read_symlink(folder_ / "link.ini"), "real/settings.ini");
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"chain.ini", "dangling.ini", "link.ini", "real"}));
    EXPECT_EQ(Entries(folder_ / "real"), (std::vector<std::string>{"new.ini", "settings.ini"}));

    // Links that lead round in a circle name no file: nothing is written.
    fs::create_symlink("loop-b.ini", folder_ / "loop-a.ini");
    fs::create_symlink("loop-a.ini", folder_ / "loop-b.ini");
    EXPECT_FALSE(Replace(folder_ / "loop-a.ini", "x"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "loop-a.ini"));
}

TEST_F(WholeFileReplace, KeepsOwnerGroupAndPermissions) {
    const fs::path file = folder_ / "settings.ini";
    Write(file, "old");
    // Only a process that may give files away can make a file someone else's; any other keeps
    // its own, which must stay too.
    const bool mayGiveAway = ::geteuid() == 0;
    const uid_t owner = mayGiveAway ? 4321 : ::geteuid();
    const gid_t group = mayGiveAway ? 4322 : ::getegid();
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02640), 0);

    ASSERT_TRUE(Replace(file, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(Read(file), "new");
}
#endif

#if defined(_WIN32)
bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(WholeFileReplace, KeepsTheAttributesOfTheFileItReplaces) {
    // Wine's ReplaceFileW moves the new file in without the old one's attributes.
    if (UnderWine()) GTEST_SKIP() << "Wine's ReplaceFileW does not carry attributes over";
    const fs::path file = folder_ / "settings.ini";
    Write(file, "old");
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(Replace(file, "new"));
    EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Read(file), "new");
}
#endif

// What both systems do alike: an existing file gets the new content, a missing one is created, a
// read-only one is refused and kept; no temporary file is left either way.
TEST_F(WholeFileReplace, ReplacesCreatesOrRefuses) {
    const fs::path existing = folder_ / "existing.ini";
    const fs::path missing = folder_ / "missing.ini";
    const fs::path readOnly = folder_ / "read-only.ini";
    Write(existing, "old");
    Write(readOnly, "kept");
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#if !defined(_WIN32)
    // The superuser writes to any file: the refusal cannot be seen as one.
    const bool refusalVisible = ::geteuid() != 0;
#else
    const bool refusalVisible = true;
#endif

    EXPECT_TRUE(Replace(existing, "new"));
    EXPECT_EQ(Read(existing), "new");
    EXPECT_TRUE(Replace(missing, "created"));
    EXPECT_EQ(Read(missing), "created");
    if (refusalVisible) {
        EXPECT_FALSE(Replace(readOnly, "new"));
        EXPECT_EQ(Read(readOnly), "kept");
    }
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"existing.ini", "missing.ini", "read-only.ini", "real"}));
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace

namespace {

// A whole read takes a regular file up to the caller's bound and refuses everything else at once:
// a pipe is never waited on.
TEST_F(WholeFileReplace, AWholeReadTakesOnlyARegularFileUpToItsBound) {
    const fs::path file = folder_ / "record.txt";
    Write(file, std::string(100, 'r'));
    fs::create_directories(folder_ / "folder.txt");
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0600), 0);
#endif
    struct Case {
        const char* name;
        std::size_t bound;
        os::WholeFileRead expected;
    } cases[] = {
        {"record.txt", 100, os::WholeFileRead::kRead},
        {"record.txt", 99, os::WholeFileRead::kTooLarge},
        {"none.txt", 100, os::WholeFileRead::kMissing},
        {"none/record.txt", 100, os::WholeFileRead::kMissing},
        {"folder.txt", 100, os::WholeFileRead::kNotRegular},
#if !defined(_WIN32)
        {"pipe.txt", 100, os::WholeFileRead::kNotRegular},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bound));
        std::vector<unsigned char> content{'x'};
        EXPECT_EQ(os::ReadRegularFile(folder_ / c.name, c.bound, content), c.expected);
        EXPECT_EQ(content.size(), c.expected == os::WholeFileRead::kRead ? 100u : 1u);
        EXPECT_EQ(os::ReadWholeFile(folder_ / c.name, content), c.expected == os::WholeFileRead::kRead ||
                                                                     c.expected == os::WholeFileRead::kTooLarge);
    }
}

}  // namespace
