// Reading a shared file on Windows: a handle that lets others read, write, rename and delete, the
// file's information from the handle, and reads at an offset.
#include "platform/os/shared_read_file.h"

#include <windows.h>

namespace os {
namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::int64_t Units(LARGE_INTEGER time) { return static_cast<std::int64_t>(time.QuadPart); }

}  // namespace

SharedReadFile::~SharedReadFile() { Close(); }

void SharedReadFile::Close() {
    if (m_handle != -1) ::CloseHandle(Handle(m_handle));
    m_handle = -1;
}

SharedReadFile::OpenResult SharedReadFile::Open(const std::wstring& fileName) {
    Close();
    // FILE_SHARE_DELETE as well, so that a reader never makes another program's save fail.
    HANDLE file = ::CreateFileW(fileName.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OpenResult::kMissing
                                                                              : OpenResult::kUnreadable;
    }
    // A pipe, a console or a device holds no records, and a read from it may never end.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return OpenResult::kUnreadable;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return OpenResult::kOpen;
}

bool SharedReadFile::Stamp(FileStamp& stamp) {
    if (m_handle == -1) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(Handle(m_handle), &info) ||
        !::GetFileInformationByHandleEx(Handle(m_handle), FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = Units(basic.LastWriteTime);
    stamp.changed = Units(basic.ChangeTime);
    return true;
}

bool SharedReadFile::ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes) {
    bytes.clear();
    if (m_handle == -1) return false;
    bytes.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const std::uint64_t at = offset + got;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t want = length - got;
        const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD read = 0;
        if (!::ReadFile(Handle(m_handle), bytes.data() + got, chunk, &read, &position)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            bytes.clear();
            return false;
        }
        if (read == 0) break;
        got += read;
    }
    bytes.resize(got);
    return true;
}

}  // namespace os
