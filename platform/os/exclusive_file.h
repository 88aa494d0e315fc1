#pragma once
// A file written from the start, which nobody else may open while it is open here: an existing
// file is cut to length zero, a missing one is created, and both reading and writing are allowed.
// Failures carry the cause numbers that the class library's file exception gives them, which are
// what trace lines about files have always shown.

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

enum class FileCause : unsigned {
    kNone = 0,
    kGeneric = 1,
    kFileNotFound = 2,
    kBadPath = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidFile = 6,
    kRemoveCurrentDir = 7,
    kDirectoryFull = 8,
    kBadSeek = 9,
    kHardIo = 10,
    kSharingViolation = 11,
    kLockViolation = 12,
    kDiskFull = 13,
    kEndOfFile = 14,
};

class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();   // closes the file
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // Opens the file as described above. False, with Cause(), when it cannot be opened: a file
    // someone else has open (kSharingViolation) is then left as it was. On POSIX systems, which
    // have no sharing modes, "someone else" is whoever holds an flock() on it, as this class does.
    bool Create(const std::wstring& fileName);
    // Writes all the bytes at the current position; false, with Cause(), when not all were.
    bool Write(const void* data, std::size_t size);
    void Close();

    bool IsOpen() const { return m_file != kNoFile; }
    FileCause Cause() const { return m_cause; }

private:
    static constexpr std::intptr_t kNoFile = -1;
    std::intptr_t m_file = kNoFile;   // the system's handle or descriptor
    FileCause m_cause = FileCause::kNone;
};

namespace detail {
// The cause for a system error code: GetLastError() on Windows, errno elsewhere.
FileCause FileCauseOf(std::uint32_t systemError);
}  // namespace detail

}  // namespace os
