#include <windows.h>

#include <string>

#include "platform/os/module_loader.h"
#include "platform/os/paths.h"
#include "platform/os/win32/library_search.h"

// Flags of LoadLibraryExW and SetDefaultDllDirectories, from their documented values (older SDK
// headers lack them).
namespace {
constexpr DWORD kLoadWithAlteredSearchPath = 0x00000008;
constexpr DWORD kLoadLibrarySearchDllLoadDir = 0x00000100;
constexpr DWORD kLoadLibrarySearchApplicationDir = 0x00000200;
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;
constexpr DWORD kLoadLibrarySearchDefaultDirs = 0x00001000;
}  // namespace

namespace os {

namespace win32 {

SetDefaultDllDirectoriesFn SystemSetDefaultDllDirectories() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

void RestrictDefaultSearch(SetDefaultDllDirectoriesFn setDefault) {
    if (setDefault != nullptr && setDefault(kLoadLibrarySearchDefaultDirs)) return;
    ::SetDllDirectoryW(L"");
}

HMODULE LoadWithoutSearchFlags(const std::wstring& path) {
    ::SetDllDirectoryW(L"");
    return ::LoadLibraryExW(path.c_str(), nullptr, kLoadWithAlteredSearchPath);
}

}  // namespace win32

namespace {

bool IsPlainFileName(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') return false;
    for (const wchar_t* p = name; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/' || *p == L':') return false;
    }
    return true;
}

class Win32ModuleLoader final : public ModuleLoader {
public:
    ModuleHandle FindLoaded(const wchar_t* moduleName) override {
        return ::GetModuleHandleW(moduleName);
    }

    // Loading by bare name would let a library planted in the current directory win; the full
    // path and the search flags keep both the library and its dependencies to the program's
    // folder and the system folder.
    ModuleHandle LoadFromProgramFolder(const wchar_t* fileName) override {
        if (!IsPlainFileName(fileName)) return nullptr;
        std::wstring folder = ProgramFolder();
        if (folder.empty()) return nullptr;
        if (folder.back() != L'\\') folder += L'\\';
        const std::wstring path = folder + fileName;
        HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                          kLoadLibrarySearchDllLoadDir |
                                              kLoadLibrarySearchApplicationDir |
                                              kLoadLibrarySearchSystem32);
        // Systems without the search flags reject them as an invalid parameter; an absolute
        // path with the altered search order, and no current directory, is the safe form there.
        if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
            module = win32::LoadWithoutSearchFlags(path);
        }
        return module;
    }

    RawProc Resolve(ModuleHandle module, const char* exportName) override {
        if (module == nullptr) return nullptr;
        return reinterpret_cast<RawProc>(
            ::GetProcAddress(static_cast<HMODULE>(module), exportName));
    }

    bool Free(ModuleHandle module) override {
        return module != nullptr && ::FreeLibrary(static_cast<HMODULE>(module)) != 0;
    }
};

}  // namespace

ModuleLoader& SystemModuleLoader() {
    static Win32ModuleLoader loader;
    return loader;
}

void RestrictLibrarySearch() { win32::RestrictDefaultSearch(win32::SystemSetDefaultDllDirectories()); }

}  // namespace os
