// The whole-file replace on Windows against every outcome ReplaceFileW documents. Wine's
// ReplaceFileW and a test machine's disk never fail half way, so a stand-in does what the
// documentation says the system leaves behind for each error, and the save must never delete the
// only copy of the data.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/os/win32/file_replace_calls.h"
#include "tests/unit/common/whole_files.h"

namespace {

namespace fs = std::filesystem;

using whole_files::Read;
using whole_files::Replace;
using whole_files::Write;

std::vector<fs::path> TemporaryFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    return found;
}

// What a stand-in ReplaceFileW leaves behind before it fails with `error`, as the documentation
// describes it for a call without a backup file.
enum class Leaves {
    kBothNamesKept,      // 1175, and any other error: neither file was renamed
    kReplacedGone,       // 1176: the replaced file no longer exists, the replacement keeps its name
    kReplacedMovedAside, // 1177: the replaced file exists under another name, the replacement keeps its name
};

struct Case {
    const char* name;
    std::uint32_t replaceError;   // 0: the system's own ReplaceFileW
    Leaves leaves;
    std::uint32_t moveError;      // 0: the system's own MoveFileExW
    bool saved;
    const char* target;           // the target's content afterwards; null: no file by that name
    bool temporaryKept;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplaceFileOutcomes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("replace-outcome-test-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        os::win32::SetReplaceFileStandIn({});
        os::win32::SetMoveFileStandIn({});
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Fails ReplaceFileW with the case's error after leaving the files as documented.
    void StandIn(const Case& c) {
        if (c.replaceError != 0) {
            os::win32::SetReplaceFileStandIn([this, c](const wchar_t* replaced, const wchar_t*) -> std::uint32_t {
                if (c.leaves == Leaves::kReplacedGone) {
                    EXPECT_TRUE(DeleteFileW(replaced));
                }
                if (c.leaves == Leaves::kReplacedMovedAside) {
                    EXPECT_TRUE(MoveFileW(replaced, (folder_ / "moved-aside").c_str()));
                }
                return c.replaceError;
            });
        }
        if (c.moveError != 0) {
            os::win32::SetMoveFileStandIn([c](const wchar_t*, const wchar_t*) { return c.moveError; });
        }
    }
    fs::path folder_;
};

TEST_P(ReplaceFileOutcomes, TheDataSurvivesEveryOutcome) {
    const Case& c = GetParam();
    const fs::path file = folder_ / "default.ini";
    Write(file, "old");
    StandIn(c);

    EXPECT_EQ(Replace(file, "new"), c.saved);

    if (c.target != nullptr) {
        EXPECT_EQ(Read(file), c.target);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
    const std::vector<fs::path> temporaries = TemporaryFiles(folder_);
    if (c.temporaryKept) {
        ASSERT_EQ(temporaries.size(), 1u);
        EXPECT_EQ(Read(temporaries[0]), "new");
        EXPECT_EQ(os::KeptCopyOf(file), temporaries[0]);
    } else {
        EXPECT_TRUE(temporaries.empty());
        EXPECT_EQ(os::KeptCopyOf(file), fs::path());
    }
    if (c.leaves == Leaves::kReplacedMovedAside) {
        EXPECT_EQ(Read(folder_ / "moved-aside"), "old");
    }
}

constexpr std::uint32_t kAccessDenied = ERROR_ACCESS_DENIED;
constexpr std::uint32_t kSharingViolation = ERROR_SHARING_VIOLATION;

INSTANTIATE_TEST_SUITE_P(
    Documented, ReplaceFileOutcomes,
    ::testing::Values(
        Case{"Replaced", 0, Leaves::kBothNamesKept, 0, true, "new", false},
        // The old file could not be deleted: it is as it was, and the temporary file may go.
        Case{"UnableToRemoveReplaced", ERROR_UNABLE_TO_REMOVE_REPLACED, Leaves::kBothNamesKept, 0, false, "old",
             false},
        // The old file is gone and the new one kept its temporary name: moved into place ...
        Case{"UnableToMoveReplacement", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kReplacedGone, 0, true, "new",
             false},
        // ... and where the move fails too, the temporary file is the only copy and stays.
        Case{"UnableToMoveReplacementNorMoveIt", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kReplacedGone,
             kAccessDenied, false, nullptr, true},
        Case{"UnableToMoveReplacement2", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::kReplacedMovedAside, 0, true,
             "new", false},
        Case{"UnableToMoveReplacement2NorMoveIt", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::kReplacedMovedAside,
             kAccessDenied, false, nullptr, true},
        Case{"AccessDenied", kAccessDenied, Leaves::kBothNamesKept, 0, false, "old", false},
        Case{"SharingViolation", kSharingViolation, Leaves::kBothNamesKept, 0, false, "old", false}),
    [](const auto& test) { return std::string(test.param.name); });

// The kept copy is named until a later replace of the same file ends otherwise, whichever way the
// caller names the file.
TEST_F(ReplaceFileOutcomes, AKeptCopyIsForgottenByTheNextReplaceThatSucceeds) {
    const fs::path file = folder_ / "default.ini";
    Write(file, "old");
    StandIn(Case{"", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::kReplacedGone, kAccessDenied, false, nullptr, true});
    ASSERT_FALSE(Replace(file, "new"));
    const fs::path kept = os::KeptCopyOf(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(os::KeptCopyOf(folder_ / "." / "default.ini"), kept);
    EXPECT_EQ(os::KeptCopyOf(folder_ / "other.ini"), fs::path());

    os::win32::SetReplaceFileStandIn({});
    os::win32::SetMoveFileStandIn({});
    ASSERT_TRUE(Replace(file, "newer"));
    EXPECT_EQ(os::KeptCopyOf(file), fs::path());
    // The kept file is the user's to look at; a later save does not remove it.
    EXPECT_EQ(Read(kept), "new");
}

}  // namespace
