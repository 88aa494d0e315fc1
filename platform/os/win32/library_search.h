#pragma once
// Keeping the current directory out of library loading on Windows, in its steps, so that the
// Windows tests can also take the path of a system without the safe search flags (SetDefault-
// DllDirectories and the LOAD_LIBRARY_SEARCH_* flags of LoadLibraryExW came with Windows 8 and
// an update to Windows 7), which Wine never takes.

#include <windows.h>

#include <string>

namespace os::win32 {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// The system's SetDefaultDllDirectories, or null where it has none.
SetDefaultDllDirectoriesFn SystemSetDefaultDllDirectories();

// With setDefault: the process's searches by name look only in the program's folder, the system
// folder and folders added on purpose. Without: the current directory is taken out of the
// standard search order (SetDllDirectoryW with an empty text).
void RestrictDefaultSearch(SetDefaultDllDirectoriesFn setDefault);

// Loads the library at an absolute path on a system without the search flags: its dependencies
// are searched for from its own folder on, with the current directory taken out first.
HMODULE LoadWithoutSearchFlags(const std::wstring& path);

}  // namespace os::win32
