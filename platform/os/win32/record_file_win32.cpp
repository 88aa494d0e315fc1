// Appending records on Windows: an append-only handle, a lock on a byte far beyond any record
// (so that readers of the records are never blocked), one WriteFile, FlushFileBuffers.
#include <windows.h>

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

class Handle {
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() {
        if (m_h != INVALID_HANDLE_VALUE) ::CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

}  // namespace

bool AppendRecordLine(const std::wstring& fileName, const std::string& header, const std::string& line,
                      std::wstring& reason) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file. Others may
    // read and append meanwhile; GENERIC_READ is what the lock needs.
    const Handle file(::CreateFileW(fileName.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        reason = Reason(L"cannot open the file", ::GetLastError());
        return false;
    }
    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt)) {
        reason = Reason(L"cannot lock the file", ::GetLastError());
        return false;
    }
    bool ok = false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        reason = Reason(L"cannot read the file's size", ::GetLastError());
    } else {
        const std::string bytes = size.QuadPart == 0 ? header + line : line;
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            reason = Reason(L"cannot write the file", ::GetLastError());
        } else if (written != bytes.size()) {
            reason = Reason(L"cannot write the whole record", ERROR_DISK_FULL);
        } else if (!::FlushFileBuffers(file.get())) {
            reason = Reason(L"cannot flush the file to the disk", ::GetLastError());
        } else {
            ok = true;
        }
    }
    ::UnlockFileEx(file.get(), 0, 1, 0, &lockAt);
    return ok;
}

}  // namespace os
