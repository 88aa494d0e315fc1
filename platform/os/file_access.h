#pragma once
// Two file steps that must not change an existing file: opening one only to learn whether it can
// be opened, and creating a file only where there is none.

#include <string>

namespace os {

// True when the file exists and can be opened for reading now; it is closed again at once. Other
// readers and writers may have it open. A folder is not a file that can be opened.
bool OpensForReading(const std::wstring& fileName);

// Creates an empty file of that name when there is none. The system decides in one step whether
// a file exists and creates it (CREATE_NEW on Windows, O_CREAT | O_EXCL elsewhere), so an existing
// file is never opened for writing, cut short or changed, not even one that appears between a
// caller's check and this call. False when a file or folder of that name exists or the file
// cannot be created.
bool CreateNewFile(const std::wstring& fileName);

}  // namespace os
