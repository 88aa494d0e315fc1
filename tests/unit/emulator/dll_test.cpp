// The built DLLs under Wine: every export name is there, undecorated, and the library works on
// an enclosure named by a Windows path.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <string>

#include "bridge/vendor_api.h"
#include "emulator/testing/temp_root.h"

namespace {

// Gives the path of a file in the test program's own directory. If the program's path had no
// separator, npos + 1 would wrap to 0 and leave the bare file name.
std::wstring BesideTest(const wchar_t* file) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// Gives null when the library lacks the name, so callers must check the pointer before calling
// through it.
template <typename Fn>
Fn* Proc(HMODULE module, const char* name) {
    // Through void (*)(): the generic function pointer type that any other converts to and from.
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TEST(EmulatorDll, EveryLibraryExportsEverySlotName) {
    for (const wchar_t* file : {L"BrUsbDll.dll", L"ZERov.dll", L"ZERov2.dll"}) {
        // The altered search path needs a full path; the library's own dependencies are then
        // looked up beside it.
        HMODULE module = LoadLibraryExW(BesideTest(file).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr) << GetLastError();
// Expands to one check for each slot of the list. EXPECT lets the loop go on, so a single run
// names all missing exports.
#define EMU_CHECK_EXPORT(group, member, exportName, signature) \
    EXPECT_NE(GetProcAddress(module, exportName), nullptr) << exportName;
        BRIDGE_API_SLOTS(EMU_CHECK_EXPORT)
#undef EMU_CHECK_EXPORT
        const bool maker = std::wstring(file) == L"ZERov.dll";
        // These four names belong to ZERov.dll alone: the other two libraries must not export
        // them.
        for (const char* kx : {"KXSetIdentifyStr", "KXSearchTarget", "KXGetTargetNum", "KXResetDllVar"})
            EXPECT_EQ(GetProcAddress(module, kx) != nullptr, maker) << kx;
        FreeLibrary(module);
    }
}

TEST(EmulatorDll, DllWorksOnTheEnclosuresOfTheProcessEnvironment) {
    // The root comes first because the library finds its enclosures through the environment of
    // this process.
    emu::testing::TempRoot root;
    root.CreateEnclosure("a", {.letter = 'F'});
    HMODULE module = LoadLibraryExW(BesideTest(L"ZERov.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr);
    auto getDriveList = Proc<BrFn_GetDriveList>(module, "GetDriveList");
    auto search = Proc<unsigned char()>(module, "KXSearchTarget");
    auto setIdentify = Proc<int(const char*)>(module, "KXSetIdentifyStr");
    ASSERT_TRUE(getDriveList && search && setIdentify);
    unsigned char list[32] = {};
    EXPECT_EQ(getDriveList(list, 27), 1);
    EXPECT_EQ(list[0], 'F');
    // The identify string is set before the search, which then finds the one enclosure.
    setIdentify("b719");
    EXPECT_EQ(search(), 1);
    FreeLibrary(module);
}

}  // namespace
#endif
