// A file written from the start with no sharing, on Windows.
#include <windows.h>

#include "platform/os/exclusive_file.h"

namespace os {
namespace {

// Keeps one file open for reading and writing with nobody else let in, and turns Windows error
// codes into portable causes. The handle is stored as an integer in m_file and cast back for each
// system call. Create must succeed before Write can; a failure in either returns false and leaves
// its cause in m_cause. Close, also run by Create and the destructor, gives the handle up.
HANDLE AsHandle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

namespace detail {

// Several system codes share one cause: ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL both give
// kDiskFull. A code not listed gives kGeneric.
FileCause FileCauseOf(std::uint32_t systemError) {
    switch (systemError) {
    case NO_ERROR:
        return FileCause::kNone;
    case ERROR_FILE_NOT_FOUND:
        return FileCause::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
        return FileCause::kBadPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return FileCause::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
        return FileCause::kAccessDenied;
    case ERROR_INVALID_HANDLE:
        return FileCause::kInvalidFile;
    case ERROR_CURRENT_DIRECTORY:
        return FileCause::kRemoveCurrentDir;
    case ERROR_CANNOT_MAKE:
        return FileCause::kDirectoryFull;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
        return FileCause::kBadSeek;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
        return FileCause::kHardIo;
    case ERROR_SHARING_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
        return FileCause::kSharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_DRIVE_LOCKED:
        return FileCause::kLockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        return FileCause::kDiskFull;
    case ERROR_HANDLE_EOF:
        return FileCause::kEndOfFile;
    default:
        return FileCause::kGeneric;
    }
}

}  // namespace detail

ExclusiveFile::~ExclusiveFile() { Close(); }

bool ExclusiveFile::Create(const std::wstring& fileName) {
    // The previous file is given up first, so a failed Create leaves none open.
    Close();
    // Share mode 0: the open fails with a sharing violation, before the file is cut, while
    // anyone has it open, and nobody can open it while it is open here.
    HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // GetLastError has to be read before another system call can replace its value.
        m_cause = detail::FileCauseOf(GetLastError());
        return false;
    }
    m_file = reinterpret_cast<std::intptr_t>(file);
    m_cause = FileCause::kNone;
    return true;
}

bool ExclusiveFile::Write(const void* data, std::size_t size) {
    if (!IsOpen()) {
        m_cause = FileCause::kInvalidFile;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger sizes go in pieces of at most 1 GiB: 2.5 GiB
        // takes 1, 1 and 0.5 when each is written whole.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(AsHandle(m_file), bytes, chunk, &written, nullptr)) {
            m_cause = detail::FileCauseOf(GetLastError());
            return false;
        }
        // Success with no bytes moved would repeat this loop forever, so it ends as a full disk.
        if (written == 0) {
            m_cause = FileCause::kDiskFull;
            return false;
        }
        // Advancing by what was written, not by chunk, lets a short write resume at the first
        // unwritten byte.
        bytes += written;
        size -= written;
    }
    return true;
}

void ExclusiveFile::Close() {
    if (IsOpen()) CloseHandle(AsHandle(m_file));
    // Forgetting the handle keeps a later Close from closing it twice.
    m_file = kNoFile;
}

}  // namespace os
