#pragma once
// Where the program and its files are: the program's own folder and the full name of a file.

#include <filesystem>
#include <string>

namespace os {

// The separator between a folder and a name in this system's file names.
#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
#else
inline constexpr wchar_t kPathSeparator = L'/';
#endif

// The folder that holds the running program's file, without a separator at its end except at a
// root ("C:\", "/"), as the shell's PathRemoveFileSpec leaves it. Long paths are taken whole.
// Empty when the system cannot tell.
std::wstring ProgramFolder();

// The full name of a file named relative to the current folder (or already full), with "." and
// ".." folded away. The name as given when the system cannot make it full.
std::wstring FullPathName(const std::wstring& fileName);

// A file name held as wide text as the standard library's path. Windows takes the wide name as it
// is; with a 32-bit wchar_t the name is Unicode text, which goes to the system as UTF-8 whatever
// the process's locale, and a name that is no valid text throws when it is used.
inline std::filesystem::path PathFromWide(const std::wstring& fileName) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::filesystem::path(fileName);
    } else {
        return std::filesystem::path(std::u32string(fileName.begin(), fileName.end()));
    }
}

}  // namespace os
