// Library loading keeps away from the current directory: from every program's start on, and on a
// system without the safe search flags.
#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/os/win32/library_search.h"
#include "platform/ui/app.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// A temporary folder, the current directory while the object lives, holding copies of the test
// library under the given names.
class PlantedFolder {
public:
    explicit PlantedFolder(std::initializer_list<const wchar_t*> names) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"library_plant_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        for (const wchar_t* name : names) {
            files_.push_back(folder_ + L"\\" + name);
            EXPECT_TRUE(CopyFileW((ProgramFolder() + L"search_plant.dll").c_str(), files_.back().c_str(), FALSE));
        }
        GetCurrentDirectoryW(MAX_PATH, previous_);
        EXPECT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    }
    ~PlantedFolder() {
        SetCurrentDirectoryW(previous_);
        for (const std::wstring& file : files_) {
            if (HMODULE loaded = GetModuleHandleW(file.c_str())) FreeLibrary(loaded);
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW(folder_.c_str());
    }

private:
    std::wstring folder_;
    std::vector<std::wstring> files_;
    wchar_t previous_[MAX_PATH] = {};
};

// A program whose start tries what a vendor library may do at run time: load a library by name.
class LoadingApp : public ui::CWinApp {
public:
    bool InitInstance() override {
        loaded = LoadLibraryW(L"plant_after.dll");
        return false;
    }
    HMODULE loaded = nullptr;
};

TEST(LibrarySearchWin, ProgramStartTakesTheCurrentDirectoryOutOfTheSearch) {
    PlantedFolder plant({L"plant_before.dll", L"plant_after.dll"});
    // The plant is real: before the start, a load by name finds it in the current directory.
    EXPECT_NE(LoadLibraryW(L"plant_before.dll"), nullptr);

    LoadingApp app;
    EXPECT_EQ(ui::RunApplication(), 0);
    EXPECT_EQ(app.loaded, nullptr);

    // The program's folder and the system's still serve.
    EXPECT_NE(LoadLibraryW(L"search_plant.dll"), nullptr);
    EXPECT_NE(LoadLibraryW(L"version.dll"), nullptr);
}

// Wine has the search flags, and it keeps searching the current directory whatever the DLL
// directory says; so this checks what Windows documents to take the current directory out of the
// search: an empty DLL directory in place of one set before.
TEST(LibrarySearchWin, WithoutTheSearchFlagsTheDllDirectoryIsEmptied) {
    const std::wstring library = ProgramFolder() + L"search_plant.dll";
    struct Case {
        const char* name;
        void (*step)(const std::wstring& library);
    } cases[] = {
        {"program start", [](const std::wstring&) { os::win32::RestrictDefaultSearch(nullptr); }},
        {"loading a library",
         [](const std::wstring& path) { EXPECT_NE(os::win32::LoadWithoutSearchFlags(path), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetDllDirectoryW(L"C:\\windows"));
        c.step(library);
        wchar_t directory[MAX_PATH] = L"?";
        EXPECT_EQ(GetDllDirectoryW(MAX_PATH, directory), 0u);
        EXPECT_EQ(directory[0], L'\0');
    }
    SetDllDirectoryW(nullptr);
}

}  // namespace
