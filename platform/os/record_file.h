#pragma once
// Appending records to a file that several programs may append to at the same time, such that a
// crash or a power cut never damages what is already there and no two records mix.

#include <string>

namespace os {

// Appends `line` (bytes, with its own line end) to the file, creating it when missing; a file that
// is new or empty gets `header` first. The append takes a lock that every caller of this function
// takes, in any process, writes header and line with one call, and flushes the file to the disk
// (and, for a new file, its folder) before it returns. False when any step failed; `reason` then
// tells why in a few words, for an operator's log.
bool AppendRecordLine(const std::wstring& fileName, const std::string& header,
                      const std::string& line, std::wstring& reason);

}  // namespace os
