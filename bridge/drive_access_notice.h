#pragma once
// What a dialog logs, once, when its search was refused a drive (CBridgeDriveSet::SearchWasDenied):
// without it an operator of a program started without administrator rights would read only that
// no enclosure is attached.

inline constexpr wchar_t kDriveAccessDeniedLine[] =
    L"Access to a drive was denied: run the program as an administrator to reach the enclosure.";
