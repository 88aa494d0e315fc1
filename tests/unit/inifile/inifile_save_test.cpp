// Saving never leaves a settings file half written, and a failed save says so.
#include "ini_test_support.h"

#include <cstdlib>
#include <string>

#include "platform/os/atomic_file.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace {

using namespace initest;

const std::u16string kOld = u" [SECT]\r\n VID\t6b2d\r\n PID\t7206\r\n";

class IniSaveTest : public IniFileTest {
protected:
    void TearDown() override {
        os::SetReplaceFaultHook({});
        IniFileTest::TearDown();
    }
};

// A crash between writing the new content and putting it in place: at that moment the new content
// is complete in a file of its own and the settings file is still the old one; after the failure
// the old file is whole and nothing else is left in the folder.
TEST_F(IniSaveTest, FailureBetweenWritingAndReplacingKeepsTheOldFile) {
    const std::wstring file = FileWith(Le(kOld));
    int calls = 0;
    os::SetReplaceFaultHook([&](const std::filesystem::path& temporary,
                                const std::filesystem::path& target) {
        ++calls;
        EXPECT_EQ(temporary.parent_path(), Path(L"settings.ini").parent_path());
        EXPECT_EQ(ReadBytes(temporary), Le(u" [SECT]\r\n VID\t0001\r\n PID\t7206\r\n"));
        EXPECT_EQ(ReadBytes(target), Le(kOld));
        return false;
    });
    EXPECT_FALSE(CIniFile::WriteValue(L"VID", L"0001", L"SECT", file));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadBytes(file), Le(kOld));
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"settings.ini"});

    os::SetReplaceFaultHook({});
    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"0001", L"SECT", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [SECT]\r\n VID\t0001\r\n PID\t7206\r\n"));
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"settings.ini"});
}

TEST_F(IniSaveTest, FailedSaveIsReportedForEveryChange) {
    const std::wstring file = FileWith(Le(kOld));
    os::SetReplaceFaultHook([](const auto&, const auto&) { return false; });
    EXPECT_FALSE(CIniFile::SaveRecords(file, {}));
    EXPECT_FALSE(CIniFile::CreateEmpty(file));
    EXPECT_FALSE(CIniFile::AppendSection(L"New", file));
    EXPECT_FALSE(CIniFile::RemoveKey(L"VID", L"SECT", file));
    EXPECT_FALSE(CIniFile::SortSectionsAndKeys(file, true));
    EXPECT_EQ(ReadBytes(file), Le(kOld));
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"settings.ini"});
}

TEST_F(IniSaveTest, UnwritablePlaceIsReportedAndCreatesNothing) {
    EXPECT_FALSE(CIniFile::SaveRecords(Name(L"no-such-folder/settings.ini"), {}));
    EXPECT_FALSE(CIniFile::CreateEmpty(Name(L"no-such-folder/settings.ini")));
    // A folder where the file should be: neither read as a file nor replaced.
    std::filesystem::create_directory(Path(L"folder.ini"));
    EXPECT_FALSE(CIniFile::CreateEmpty(Name(L"folder.ini")));
    EXPECT_TRUE(std::filesystem::is_directory(Path(L"folder.ini")));
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"folder.ini"});
}

// A save that died leaves its temporary file behind, and a later process may get the same id and
// so pick the same names. Such names are passed over, and what is found there is left alone.
TEST_F(IniSaveTest, LeftoverTemporaryFilesAreNotReused) {
    const std::wstring file = FileWith(Le(kOld));
    std::filesystem::path used;
    os::SetReplaceFaultHook([&](const std::filesystem::path& temporary, const auto&) {
        used = temporary;
        return true;
    });
    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"0001", L"SECT", file));
    os::SetReplaceFaultHook({});

    // "settings.ini.~<process>-<count>.tmp": take the names of the next three saves.
    const std::wstring name = FromPath(used.filename());
    const std::size_t dash = name.rfind(L'-');
    const std::size_t dot = name.rfind(L'.');
    ASSERT_TRUE(dash != std::wstring::npos && dot != std::wstring::npos && dash < dot) << used;
    const unsigned long count = std::stoul(name.substr(dash + 1, dot - dash - 1));
    std::vector<std::wstring> leftovers;
    for (unsigned long next = count + 1; next <= count + 3; ++next) {
        leftovers.push_back(name.substr(0, dash + 1) + std::to_wstring(next) + L".tmp");
        WriteBytes(Path(leftovers.back()), Le(u"left by a dead save"));
    }

    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"0002", L"SECT", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [SECT]\r\n VID\t0002\r\n PID\t7206\r\n"));
    for (const std::wstring& leftover : leftovers) {
        EXPECT_EQ(ReadBytes(Path(leftover)), Le(u"left by a dead save"));
    }
    EXPECT_EQ(Entries().size(), 4u);
}

#ifndef _WIN32
// A real write error: the new content is larger than the process may write to a file.
TEST_F(IniSaveTest, WriteErrorIsReportedAndKeepsTheOldFile) {
    const std::wstring file = FileWith(Le(kOld));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 256;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = CIniFile::WriteValue(L"Product", std::wstring(1000, L'x'), L"SECT", file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(file), Le(kOld));
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"settings.ini"});
}
#endif

// A process that dies between writing the new content and putting it in place leaves the old file
// whole; the next save is not disturbed by what the dead one left behind.
TEST(IniCrashTest, CrashBetweenWritingAndReplacingLeavesTheOldFileWhole) {
    // The dying save runs in a child process that starts this test again from the top (always so
    // on Windows); it finds the parent's folder through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kFolderVariable = "INIFILE_TEST_CRASH_FOLDER";
    const char* handed = std::getenv(kFolderVariable);
    const bool inChild = handed != nullptr && *handed != '\0';
    std::filesystem::path folder;
    if (inChild) {
        folder = handed;
    } else {
        folder = std::filesystem::temp_directory_path() /
                 ("inifile-crash-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        WriteBytes(folder / "settings.ini", Le(kOld));
        const std::string assignment = std::string(kFolderVariable) + "=" + folder.string();
        static std::string s_environment;  // putenv keeps the very text
        s_environment = assignment;
        ::putenv(s_environment.data());
    }
    const std::wstring file = FromPath(folder / "settings.ini");

    EXPECT_EXIT(
        {
            os::SetReplaceFaultHook([](const auto&, const auto&) -> bool { std::_Exit(3); });
            CIniFile::WriteValue(L"VID", L"0001", L"SECT", file);
        },
        ::testing::ExitedWithCode(3), "");
    static std::string s_cleared = std::string(kFolderVariable) + "=";
    ::putenv(s_cleared.data());

    EXPECT_EQ(ReadBytes(folder / "settings.ini"), Le(kOld));
    EXPECT_EQ(CIniFile::ReadValue(L"VID", L"SECT", file), L"6b2d");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "the settings file and the dead save's temporary file";

    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"0001", L"SECT", file));
    EXPECT_EQ(ReadBytes(folder / "settings.ini"), Le(u" [SECT]\r\n VID\t0001\r\n PID\t7206\r\n"));

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
