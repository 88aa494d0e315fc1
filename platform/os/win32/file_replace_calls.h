#pragma once
// The two system calls that put a new file in place of an old one on Windows, as test seams: a
// test stands in for them to bring about what the system documents but a test machine seldom does
// (ReplaceFileW's partial failures, where the old file is gone and the new one keeps its
// temporary name). Process-wide; meant for tests only.

#include <cstdint>
#include <functional>

namespace os::win32 {

// ReplaceFileW(replaced, replacement, no backup, REPLACEFILE_IGNORE_MERGE_ERRORS): 0 when it
// succeeded, else the error the system reports.
using ReplaceFileCall = std::function<std::uint32_t(const wchar_t* replaced, const wchar_t* replacement)>;
// MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): likewise.
using MoveFileCall = std::function<std::uint32_t(const wchar_t* from, const wchar_t* to)>;

// An empty function puts the system's call back.
void SetReplaceFileStandIn(ReplaceFileCall call);
void SetMoveFileStandIn(MoveFileCall call);

// The system's own calls, whatever stands in: for a stand-in that lets some calls through.
std::uint32_t SystemReplaceFile(const wchar_t* replaced, const wchar_t* replacement);
std::uint32_t SystemMoveFile(const wchar_t* from, const wchar_t* to);

}  // namespace os::win32
