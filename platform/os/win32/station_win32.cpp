/*
 * Returns the computer's NetBIOS name, or an empty string when Windows cannot supply it.
 */
#include <windows.h>

#include "platform/os/station.h"

namespace os {

std::wstring ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length)) return {};
    return std::wstring(name, length);
}

}  // namespace os
