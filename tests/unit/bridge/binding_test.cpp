/*
 * Checks how a bridge library's exports are bound into the global BridgeApi table, with a fake
 * loader taking the place of the system's. A test describes the modules and exports the loader
 * knows, calls Bind, which configures the binding and then loads it, and compares the table, the
 * loader's log of calls and the printed message. What is expected comes from expanding
 * BRIDGE_API_SLOTS, so a slot added to that list is covered without a change here. Table and
 * configuration outlive a test, so the configuration is set again at the end of each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"

namespace {

// The table member and the export name are kept apart because they can differ: the Ex members of
// group 5 are filled from the same exports as group 4.
struct SlotInfo {
    int group;
    const char* member;
    const char* exportName;
};

// The slots in resolution order, with the address each now holds.
std::vector<SlotInfo> Slots() {
    std::vector<SlotInfo> slots;
#define BR_SLOT_INFO(group, member, exportName, signature) slots.push_back({group, #member, exportName});
    BRIDGE_API_SLOTS(BR_SLOT_INFO)
#undef BR_SLOT_INFO
    return slots;
}

// Expands the same list as Slots(), so index i means the same slot in both. The cast to one
// pointer type lets slots of different signatures be compared in a loop.
std::vector<os::RawProc> SlotValues() {
    std::vector<os::RawProc> values;
#define BR_SLOT_VALUE(group, member, exportName, signature) \
    values.push_back(reinterpret_cast<os::RawProc>(BridgeApi.member));
    BRIDGE_API_SLOTS(BR_SLOT_VALUE)
#undef BR_SLOT_VALUE
    return values;
}

// A module loader whose modules are lists of export names. Exported addresses are distinct
// made-up values that are never called.
class FakeLoader final : public os::ModuleLoader {
public:
    std::map<std::wstring, os::ModuleHandle> loadedModules;  // by module name
    std::map<std::wstring, os::ModuleHandle> files;          // by file name
    // Names in this set resolve to null, yet their lookups are still logged.
    std::set<std::string> missingExports;
    // Names that resolve only this many times (a library whose answer changes between lookups).
    std::map<std::string, int> lookupsAnswered;
    std::vector<std::wstring> filesLoaded;
    std::vector<std::string> lookups;
    std::vector<os::ModuleHandle> freed;

    os::ModuleHandle FindLoaded(const wchar_t* moduleName) override {
        auto it = loadedModules.find(moduleName);
        return it == loadedModules.end() ? nullptr : it->second;
    }
    os::ModuleHandle LoadFromProgramFolder(const wchar_t* fileName) override {
        // Logged before the search, so an attempt to load a file that does not exist is visible
        // too.
        filesLoaded.push_back(fileName);
        auto it = files.find(fileName);
        return it == files.end() ? nullptr : it->second;
    }
    os::RawProc Resolve(os::ModuleHandle module, const char* exportName) override {
        // Logged before the name can be found missing, so the log shows each attempt in order,
        // including those that return null.
        lookups.push_back(exportName);
        if (missingExports.count(exportName) != 0) return nullptr;
        auto limit = lookupsAnswered.find(exportName);
        // The count is tested and then lowered. With a limit of 1 the first lookup sees 1 and
        // resolves, the second sees 0 and returns null.
        if (limit != lookupsAnswered.end() && limit->second-- <= 0) return nullptr;
        return AddressOf(module, exportName);
    }
    bool Free(os::ModuleHandle module) override {
        freed.push_back(module);
        return true;
    }

    static os::RawProc AddressOf(os::ModuleHandle module, const std::string& exportName) {
        // The offset is at most 0xFFFEF * 16 = 0xFFFEF0, less than the 1 << 24 between two fake
        // modules, so an address always shows which module it came from. The same module and name
        // give the same address each time.
        return reinterpret_cast<os::RawProc>(reinterpret_cast<std::uintptr_t>(module) +
                                             std::hash<std::string>{}(exportName) % 0xFFFF0 * 16);
    }
};

// Module n starts at n << 24, for example 0x1000000 for 1. n must not be 0, which would give the
// null handle that stands for a module not found.
os::ModuleHandle FakeModule(std::uintptr_t n) { return reinterpret_cast<os::ModuleHandle>(n << 24); }

class BindingTest : public ::testing::Test {
protected:
    FakeLoader loader;
    std::ostringstream out;

    // Configures before loading, because LoadBridgeApi takes no arguments and works from what was
    // configured. Calling it again in one test binds anew with the same loader, while its log and
    // the printed text go on growing.
    void Bind(const BridgeLibraryNames& names = kRasuraBridgeLibrary) {
        ConfigureBridgeBinding(names, &loader, &out);
        module = LoadBridgeApi();
    }
    // Configures again without this test's loader and stream, which are destroyed along with the
    // fixture.
    void TearDown() override { ConfigureBridgeBinding(kTessaroBridgeLibrary); }

    os::ModuleHandle module = nullptr;
};

TEST_F(BindingTest, CompleteLibraryFillsEverySlotInGroupOrder) {
    loader.files[L"ZERov2.dll"] = FakeModule(1);
    Bind();

    EXPECT_EQ(module, FakeModule(1));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(IsBridgeApiBound());
    std::vector<std::string> expectedLookups;
    for (const SlotInfo& slot : Slots()) expectedLookups.push_back(slot.exportName);
    // Equality of the whole lists proves the order, and that no name was looked up more often than
    // it has slots.
    EXPECT_EQ(loader.lookups, expectedLookups);
    const auto values = SlotValues();
    const auto slots = Slots();
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(values[i], FakeLoader::AddressOf(module, slots[i].exportName)) << slots[i].member;
    }
}

TEST_F(BindingTest, GroupFiveHoldsTheEntryPointsOfGroupFour) {
    loader.files[L"ZERov2.dll"] = FakeModule(1);
    Bind();
    ASSERT_NE(module, nullptr);

    EXPECT_EQ(BridgeApi.BRGetChipInfoEx, BridgeApi.BRGetChipInfo);
    EXPECT_EQ(BridgeApi.BRGetButtonLayoutEx, BridgeApi.BRGetButtonLayout);
    EXPECT_EQ(BridgeApi.BRGetButtonStatusEx, BridgeApi.BRGetButtonStatus);
    EXPECT_EQ(BridgeApi.BRParallelFlashCommandCodeEx, BridgeApi.BRParallelFlashCommandCode);
    EXPECT_EQ(BridgeApi.BRParallelFlashEraseEx, BridgeApi.BRParallelFlashErase);
    EXPECT_EQ(BridgeApi.BRParallelFlashReadEx, BridgeApi.BRParallelFlashRead);
    EXPECT_EQ(BridgeApi.BRParallelFlashProgrammingEx, BridgeApi.BRParallelFlashProgramming);
    EXPECT_EQ(BridgeApi.BRParallelFlahStatusEx, BridgeApi.BRParallelFlahStatus);
    EXPECT_EQ(BridgeApi.BRChange2InRomEx, BridgeApi.BRChange2InRom);
    EXPECT_EQ(BridgeApi.BRGetSATAInfoEx, BridgeApi.BRGetSATAInfo);
    EXPECT_EQ(BridgeApi.BRATAPassThroughEx, BridgeApi.BRATAPassThrough);
    EXPECT_EQ(BridgeApi.BRSMARTReturnStatusEx, BridgeApi.BRSMARTReturnStatus);
    // Without this the comparisons above would also hold for a table of null pointers.
    EXPECT_NE(BridgeApi.BRGetChipInfo, nullptr);
}

TEST_F(BindingTest, AlreadyLoadedModuleIsUsedAndTheFileNotLoaded) {
    // Rasura looks for "BrUsbDll" but would load "ZERov2.dll".
    loader.loadedModules[L"BrUsbDll"] = FakeModule(7);
    loader.files[L"ZERov2.dll"] = FakeModule(2);
    Bind(kRasuraBridgeLibrary);

    EXPECT_EQ(module, FakeModule(7));
    EXPECT_TRUE(loader.filesLoaded.empty());
    // The address belongs to module 7, so the slots were filled from the loaded module and not
    // from the file registered as module 2.
    EXPECT_EQ(BridgeApi.GetDriveList,
              reinterpret_cast<BrFn_GetDriveList*>(FakeLoader::AddressOf(FakeModule(7), "GetDriveList")));
}

TEST_F(BindingTest, EachProgramLoadsItsOwnFile) {
    for (const BridgeLibraryNames& names :
         {kTessaroBridgeLibrary, kFlammoBridgeLibrary, kRasuraBridgeLibrary}) {
        loader.filesLoaded.clear();
        // Only the file of the program under test exists in this round, so binding succeeds only
        // when exactly that name is asked for.
        loader.files = {{names.fileName, FakeModule(3)}};
        Bind(names);
        EXPECT_EQ(module, FakeModule(3));
        EXPECT_EQ(loader.filesLoaded, std::vector<std::wstring>{names.fileName});
    }
}

TEST_F(BindingTest, MissingFileReportsLoadingFailureAndSetsNoSlot) {
    Bind();

    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(out.str(), "DLL file loading fail!\n");
    EXPECT_TRUE(loader.lookups.empty());
    // The table is shared by the whole process, so this must hold even when an earlier test has
    // filled it.
    for (os::RawProc value : SlotValues()) EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(IsBridgeApiBound());
}

TEST_F(BindingTest, RebindingAfterSuccessStartsFromAnEmptyTable) {
    loader.files[L"ZERov2.dll"] = FakeModule(1);
    Bind();
    ASSERT_TRUE(IsBridgeApiBound());
    loader.missingExports = {"BRSafeRemove"};
    Bind();
    // The first Bind filled this slot. The second stops at the group of BRSafeRemove, which comes
    // earlier, so a pointer left here would be one from the first binding.
    EXPECT_EQ(BridgeApi.BR715HDDStandbyTimer, nullptr);
    EXPECT_FALSE(IsBridgeApiBound());
}

// One export that goes missing, the group that has to fail for it, and the message printed,
// without its line end.
struct MissingExportCase {
    std::string missing;
    int lookupsAnswered;  // how many times the name resolves before it goes missing
    int failingGroup;
    std::string message;
};

class MissingExportTest : public BindingTest,
                          public ::testing::WithParamInterface<MissingExportCase> {};

TEST_P(MissingExportTest, FirstIncompleteGroupIsReportedAndLaterGroupsNotAttempted) {
    const MissingExportCase& c = GetParam();
    loader.files[L"ZERov2.dll"] = FakeModule(4);
    // 0 means the name never resolves. BRSMARTReturnStatus uses 1 instead: groups 4 and 5 both
    // look it up, so it has to succeed once for group 4 to be complete and group 5 to be the one
    // that fails.
    if (c.lookupsAnswered == 0) {
        loader.missingExports = {c.missing};
    } else {
        loader.lookupsAnswered[c.missing] = c.lookupsAnswered;
    }
    Bind();

    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(out.str(), c.message + "\n");
    EXPECT_FALSE(IsBridgeApiBound());
    EXPECT_TRUE(loader.freed.empty()) << "a loaded module stays loaded";

    const auto slots = Slots();
    const auto values = SlotValues();
    std::vector<std::string> expectedLookups;
    bool seenMissing = false;
    for (size_t i = 0; i < slots.size(); ++i) {
        const SlotInfo& s = slots[i];
        if (s.group <= c.failingGroup) expectedLookups.push_back(s.exportName);
        // The group is part of the test because the export name alone can match a slot in two
        // groups.
        const bool isTheMissingSlot = s.group == c.failingGroup && s.exportName == c.missing;
        // Null is expected for the missing slot and for the groups after it. Earlier groups, and
        // the other slots of the failing group, keep their addresses, so a failed binding leaves a
        // partly filled table.
        if (s.group > c.failingGroup || isTheMissingSlot) {
            EXPECT_EQ(values[i], nullptr) << s.member;
        } else {
            EXPECT_EQ(values[i], FakeLoader::AddressOf(FakeModule(4), s.exportName)) << s.member;
        }
        seenMissing = seenMissing || isTheMissingSlot;
    }
    // Guards the table of cases: a misspelled name or a wrong group would match no slot, and the
    // loop would then have checked the wrong thing.
    EXPECT_TRUE(seenMissing);
    EXPECT_EQ(loader.lookups, expectedLookups) << "the failing group is resolved in full";
}

// The missing export's name becomes part of the test's name, so it has to be unique among the
// cases and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachGroup, MissingExportTest,
    ::testing::Values(
        MissingExportCase{"GetDriveList", 0, 1, "BR71x DLL APIs function pointers get fail!"},
        MissingExportCase{"ATACBExecuteEx", 0, 1, "BR71x DLL APIs function pointers get fail!"},
        MissingExportCase{"BRSafeRemove", 0, 2,
                          "BR71x  DLL APIs Safe Remove function pointers get fail!"},
        MissingExportCase{"BR719CHWResetEx", 0, 3,
                          "BR71x DLL APIs Hardware Reset function pointers get fail!"},
        MissingExportCase{"BRParallelFlahStatus", 0, 4,
                          "BR716 DLL APIs function pointers get fail!"},
        MissingExportCase{"BRSMARTReturnStatus", 1, 5,
                          "BR716 DLL APIs Ex function pointers get fail!"},
        MissingExportCase{"BRSerialFlashVenderWrCMD", 0, 6,
                          "BR715 Ver. C DLL APIs function pointers get fail!"},
        MissingExportCase{"BRSerialFlashStatusEx", 0, 7,
                          "BR715 Ver. C DLL APIs Ex function pointers get fail!"},
        MissingExportCase{"BR715HDDStandbyTimerEx", 0, 8,
                          "BR715 Ver. C HDD Standby Timer DLL APIs function pointers get fail!"}),
    [](const ::testing::TestParamInfo<MissingExportCase>& param) { return param.param.missing; });

// A null module must not reach the loader's Free, yet the result is 1 as well. The loader is a
// local here, so the binding is configured without it before the test ends.
TEST(BindingFree, ReleasesNonNullModuleAndAlwaysReturnsOne) {
    FakeLoader loader;
    ConfigureBridgeBinding(kTessaroBridgeLibrary, &loader, nullptr);
    EXPECT_EQ(FreeBridgeApi(nullptr), 1);
    EXPECT_TRUE(loader.freed.empty());
    EXPECT_EQ(FreeBridgeApi(FakeModule(5)), 1);
    EXPECT_EQ(loader.freed, std::vector<os::ModuleHandle>{FakeModule(5)});
    ConfigureBridgeBinding(kTessaroBridgeLibrary);
}

}  // namespace
