// The program's folder and full file names on Windows.
#include "platform/os/paths.h"

#include <windows.h>

#include <string>

namespace os {

std::wstring ProgramFolder() {
    // A path longer than MAX_PATH is cut short by the call: grow the buffer until it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    // "C:\Tessaro.exe" keeps the root's separator: "C:" alone would name the drive's current
    // folder instead.
    const bool driveRoot = slash == 2 && path[1] == L':';
    path.resize(driveRoot ? slash + 1 : slash);
    return path;
}

std::wstring FullPathName(const std::wstring& fileName) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(fileName.c_str(), static_cast<DWORD>(full.size()),
                                           full.data(), nullptr);
        if (n == 0) return fileName;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);   // n is the size needed, terminator included
    }
}

}  // namespace os
