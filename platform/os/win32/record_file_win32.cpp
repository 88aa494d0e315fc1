// Appending records on Windows: a lock on a byte far beyond any record (so that readers of the
// records are never blocked), held while the file is open, one WriteFile to the end of the file,
// FlushFileBuffers. A write that stops part way is cut off again with the end-of-file
// information, as the POSIX append does.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os/record_file.h"

namespace os {
namespace {

std::wstring Reason(const wchar_t* step, DWORD error) {
    std::wstring text = std::wstring(step) + L": ";
    wchar_t* message = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (n != 0 && message != nullptr) {
        std::wstring m(message, n);
        while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' ')) m.pop_back();
        text += m;
    } else {
        text += L"system error " + std::to_wstring(error);
    }
    if (message != nullptr) ::LocalFree(message);
    return text;
}

// Every appender locks this one byte; it lies far beyond the end of any records file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

bool CutTo(HANDLE file, LARGE_INTEGER size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = size;
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE;
}

}  // namespace

namespace detail {
namespace {

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

LockedRecordFile::~LockedRecordFile() { Close(); }

void LockedRecordFile::Close() {
    if (m_handle == -1) return;
    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(HandleOf(m_handle), 0, 1, 0, &lockAt);
    ::CloseHandle(HandleOf(m_handle));
    m_handle = -1;
}

bool LockedRecordFile::Open(const std::wstring& fileName, bool create, std::wstring& reason) {
    Close();
    m_name = fileName;
    m_missing = false;
    if (RecordOpenRefused(fileName)) {
        reason = Reason(L"cannot open the file", ERROR_SHARING_VIOLATION);
        return false;
    }
    // Others may read and append meanwhile. GENERIC_READ is what the lock needs and what reads the
    // file; FILE_WRITE_DATA lets a part record be cut off again. With it, writes go where the call
    // says, so the record's write says "the end of the file" (see Append).
    const HANDLE file = ::CreateFileW(fileName.c_str(), GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        m_missing = !create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
        reason = Reason(L"cannot open the file", error);
        return false;
    }
    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt)) {
        reason = Reason(L"cannot lock the file", ::GetLastError());
        ::CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool LockedRecordFile::Size(std::uint64_t& size, std::wstring& reason) {
    LARGE_INTEGER value{};
    if (!::GetFileSizeEx(HandleOf(m_handle), &value)) {
        reason = Reason(L"cannot read the file's size", ::GetLastError());
        return false;
    }
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool LockedRecordFile::Read(std::uint64_t offset, std::size_t length, std::string& bytes, std::wstring& reason) {
    bytes.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD step = static_cast<DWORD>(length - done < 0x40000000 ? length - done : 0x40000000);
        DWORD read = 0;
        if (!::ReadFile(HandleOf(m_handle), &bytes[done], step, &read, &position)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            reason = Reason(L"cannot read the file", error);
            return false;
        }
        if (read == 0) break;
        done += read;
    }
    bytes.resize(done);
    if (length > 0 && done == 0) {
        reason = Reason(L"cannot read the file", ERROR_HANDLE_EOF);
        return false;
    }
    return true;
}

bool LockedRecordFile::Append(std::uint64_t size, const std::string& bytes, std::wstring& reason) {
    const HANDLE file = HandleOf(m_handle);
    LARGE_INTEGER before{};
    before.QuadPart = static_cast<LONGLONG>(size);
    const std::optional<std::size_t> limit = RecordWriteLimit();
    const DWORD toWrite = static_cast<DWORD>(limit && *limit < bytes.size() ? *limit : bytes.size());
    // Both offsets all ones: at the end of the file, as an append-only handle would write.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, bytes.data(), toWrite, &written, &atEnd);
    const DWORD writeError = wrote ? ERROR_SUCCESS : ::GetLastError();
    if (!wrote || written != bytes.size()) {
        // A failed write may still have moved part of the record: take back whatever it left,
        // so that the next record starts on a line of its own.
        CutTo(file, before);
        reason = wrote ? Reason(L"cannot write the whole record", ERROR_DISK_FULL)
                       : Reason(L"cannot write the file", writeError);
        return false;
    }
    if (!::FlushFileBuffers(file)) {
        reason = Reason(L"cannot flush the file to the disk", ::GetLastError());
        return false;
    }
    return true;
}

bool LockedRecordFile::Empty(std::wstring& reason) {
    if (!CutTo(HandleOf(m_handle), LARGE_INTEGER{}) || !::FlushFileBuffers(HandleOf(m_handle))) {
        reason = Reason(L"cannot empty the file", ::GetLastError());
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace os
