// Opening without changing, and exclusive creation, on Windows.
#include "platform/os/file_access.h"

#include <windows.h>

namespace os {

// Both functions report only whether an open succeeded, closing the handle at once and dropping
// the error code. OPEN_EXISTING here means a missing file gives false and is not created.
bool OpensForReading(const std::wstring& fileName) {
    HANDLE file = ::CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

bool CreateNewFile(const std::wstring& fileName) {
    // CREATE_NEW checks and creates in one step: of two racing callers, only one gets true.
    HANDLE file = ::CreateFileW(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

}  // namespace os
