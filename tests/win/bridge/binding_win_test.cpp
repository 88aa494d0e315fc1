// The binding through the system's module loader, against the test libraries that sit beside
// this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"

namespace {

// The value that the exports called in these tests return in the complete test library, so a call
// that gives it back went through a bound slot into that library.
constexpr int kFullLibraryMark = 100;

struct SlotState {
    int group;
    const char* member;
    bool bound;
};

// Expands once for each entry of BRIDGE_API_SLOTS, so the snapshot follows the table's own list.
// Only the group and the member are used; the member's name is kept to label a failed expectation.
std::vector<SlotState> Slots() {
    std::vector<SlotState> slots;
#define BR_SLOT_STATE(group, member, exportName, signature) \
    slots.push_back({group, #member, BridgeApi.member != nullptr});
    BRIDGE_API_SLOTS(BR_SLOT_STATE)
#undef BR_SLOT_STATE
    return slots;
}

// Keeps the trailing separator, since callers append a file name directly: C:\t\x.exe gives C:\t\.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

class WinBindingTest : public ::testing::Test {
protected:
    std::ostringstream out;
    // The binding has to be configured before LoadBridgeApi runs. Its messages go to `out`, which
    // the tests compare as a whole.
    os::ModuleHandle Bind(const wchar_t* moduleName, const wchar_t* fileName) {
        ConfigureBridgeBinding({moduleName, fileName}, nullptr, &out);
        return LoadBridgeApi();
    }
    // The binding's configuration and BridgeApi are global and outlive the fixture, so both are
    // put back here; otherwise slots bound by one test could still be set in the next. No module
    // is freed.
    void TearDown() override {
        ConfigureBridgeBinding(kTessaroBridgeLibrary);
        BridgeApi = BridgeApiTable{};
    }
};

TEST_F(WinBindingTest, CompleteLibraryBindsEverySlotToItsExports) {
    const os::ModuleHandle module = Bind(L"bridge_test_none", L"bridge_test_full.dll");

    ASSERT_NE(module, nullptr);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(IsBridgeApiBound());
    EXPECT_EQ(module, GetModuleHandleW(L"bridge_test_full.dll"));
    BrByte list[32] = {};
    EXPECT_EQ(BridgeApi.GetDriveList(list, 27), kFullLibraryMark);
    EXPECT_EQ(BridgeApi.BR715HDDStandbyTimerEx("usb", 5), kFullLibraryMark);
    // The Ex slot is filled from the export without the suffix, so both slots hold one address.
    EXPECT_EQ(reinterpret_cast<void*>(BridgeApi.BRGetChipInfoEx),
              reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), "BRGetChipInfo")));
    EXPECT_EQ(BridgeApi.BRGetChipInfoEx, BridgeApi.BRGetChipInfo);
}

struct IncompleteCase {
    const wchar_t* fileName;
    int failingGroup;
    const char* message;
};

class WinIncompleteLibraryTest : public WinBindingTest,
                                 public ::testing::WithParamInterface<IncompleteCase> {};

// Groups are bound in ascending order up to the first that fails. With group 3 failing, groups 1
// and 2 are bound, group 3 lacks one slot, and the groups from 4 on stay null.
TEST_P(WinIncompleteLibraryTest, ReportsTheGroupAndKeepsTheModuleLoaded) {
    const IncompleteCase& c = GetParam();
    EXPECT_EQ(Bind(L"bridge_test_none", c.fileName), nullptr);

    // Comparing the whole output also shows that no later group adds a message of its own.
    EXPECT_EQ(out.str(), std::string(c.message) + "\n");
    EXPECT_NE(GetModuleHandleW(c.fileName), nullptr) << "a module that was loaded stays loaded";
    int unboundInFailingGroup = 0;
    for (const SlotState& slot : Slots()) {
        if (slot.group < c.failingGroup) {
            EXPECT_TRUE(slot.bound) << slot.member;
        }
        if (slot.group > c.failingGroup) {
            EXPECT_FALSE(slot.bound) << slot.member;
        }
        if (slot.group == c.failingGroup && !slot.bound) ++unboundInFailingGroup;
    }
    // Exactly one slot is null, so a missing export does not keep the rest of its group from being
    // bound.
    EXPECT_EQ(unboundInFailingGroup, 1);
    EXPECT_FALSE(IsBridgeApiBound());
}

INSTANTIATE_TEST_SUITE_P(
    EachGroup, WinIncompleteLibraryTest,
    ::testing::Values(
        IncompleteCase{L"bridge_test_no_group1.dll", 1, "BR71x DLL APIs function pointers get fail!"},
        IncompleteCase{L"bridge_test_no_group2.dll", 2,
                       "BR71x  DLL APIs Safe Remove function pointers get fail!"},
        IncompleteCase{L"bridge_test_no_group3.dll", 3,
                       "BR71x DLL APIs Hardware Reset function pointers get fail!"},
        IncompleteCase{L"bridge_test_no_group4.dll", 4, "BR716 DLL APIs function pointers get fail!"},
        IncompleteCase{L"bridge_test_no_group6.dll", 6,
                       "BR715 Ver. C DLL APIs function pointers get fail!"},
        IncompleteCase{L"bridge_test_no_group7.dll", 7,
                       "BR715 Ver. C DLL APIs Ex function pointers get fail!"},
        IncompleteCase{L"bridge_test_no_group8.dll", 8,
                       "BR715 Ver. C HDD Standby Timer DLL APIs function pointers get fail!"}),
    [](const ::testing::TestParamInfo<IncompleteCase>& param) {
        // Test names must be unique within the suite, which holds because each case has a
        // different group number.
        return "Group" + std::to_string(param.param.failingGroup);
    });

// The parameterized test only counts the unbound slot of a group; this one pins down which it is
// in group 2.
TEST_F(WinBindingTest, GroupTwoLibraryLacksSafeRemoveItself) {
    EXPECT_EQ(Bind(L"bridge_test_none", L"bridge_test_no_group2.dll"), nullptr);
    EXPECT_EQ(BridgeApi.BRSafeRemove, nullptr);
    EXPECT_NE(BridgeApi.BRSafeRemoveEx, nullptr);
}

TEST_F(WinBindingTest, MissingFileReportsLoadingFailure) {
    EXPECT_EQ(Bind(L"bridge_test_none", L"bridge_test_absent.dll"), nullptr);
    EXPECT_EQ(out.str(), "DLL file loading fail!\n");
    for (const SlotState& slot : Slots()) EXPECT_FALSE(slot.bound) << slot.member;
}

TEST_F(WinBindingTest, ModuleAlreadyLoadedUnderTheLookedUpNameIsUsed) {
    // Loaded under one name, while the binding's own file does not exist: the binding must
    // take the loaded module and not try the file.
    HMODULE loaded = LoadLibraryW((ProgramFolder() + L"bridge_test_full.dll").c_str());
    ASSERT_NE(loaded, nullptr);

    const os::ModuleHandle module = Bind(L"bridge_test_full", L"bridge_test_absent.dll");

    EXPECT_EQ(module, loaded);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(IsBridgeApiBound());
    // Gives back only the reference taken by LoadLibraryW above. No slot is called after this, as
    // the table may still point into the module until TearDown clears it.
    FreeLibrary(loaded);
}

TEST_F(WinBindingTest, LibraryPlantedInTheCurrentDirectoryIsNotLoaded) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps simultaneous runs apart; CreateDirectoryW fails on a folder that
    // already exists.
    const std::wstring plantDir =
        std::wstring(temp) + L"bridge_plant_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(plantDir.c_str(), nullptr));
    const std::wstring planted = plantDir + L"\\bridge_test_planted.dll";
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"bridge_test_full.dll").c_str(), planted.c_str(), TRUE));
    wchar_t previousDir[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previousDir), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(plantDir.c_str()));

    // This must come before the default-order load below: once that has succeeded, the lookup by
    // module name would find the planted library already loaded.
    const os::ModuleHandle module = Bind(L"bridge_test_planted", L"bridge_test_planted.dll");
    const std::string message = out.str();
    // The plant is real: a load through the default search order would have taken it.
    HMODULE byDefaultSearch = LoadLibraryW(L"bridge_test_planted.dll");

    // The order matters: Windows does not remove a process's current directory, delete a DLL that
    // is still mapped, or remove a folder that is not empty.
    SetCurrentDirectoryW(previousDir);
    if (byDefaultSearch != nullptr) FreeLibrary(byDefaultSearch);
    DeleteFileW(planted.c_str());
    RemoveDirectoryW(plantDir.c_str());

    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(message, "DLL file loading fail!\n");
    EXPECT_NE(byDefaultSearch, nullptr);
}

}  // namespace
