// Saving never leaves a settings file half written, and a failed save says so.
#include "ini_test_support.h"

#include "platform/os/atomic_file.h"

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

}  // namespace
