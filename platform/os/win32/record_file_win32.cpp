// Appending records on Windows: a lock on a byte far beyond any record (so that readers of the
// records are never blocked), one WriteFile to the end of the file, FlushFileBuffers. A write that
// stops part way is cut off again with the end-of-file information, as the POSIX append does.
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

bool ReadByteAt(HANDLE file, LONGLONG offset, char& byte) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(file, &byte, 1, &read, &at)) return false;
    if (read == 1) return true;
    ::SetLastError(ERROR_HANDLE_EOF);
    return false;
}

void CutTo(HANDLE file, LARGE_INTEGER size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = size;
    ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

}  // namespace

bool AppendRecordLine(const std::wstring& fileName, const std::string& header, const std::string& line,
                      std::wstring& reason) {
    // Others may read and append meanwhile. GENERIC_READ is what the lock needs and what reads the
    // last byte; FILE_WRITE_DATA lets a part record be cut off again. With it, writes go where the
    // call says, so the record's write says "the end of the file" (see below).
    const Handle file(::CreateFileW(fileName.c_str(), GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_DATA,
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
    } else if (char last = 0; size.QuadPart > 0 && !ReadByteAt(file.get(), size.QuadPart - 1, last)) {
        reason = Reason(L"cannot read the file", ::GetLastError());
    } else {
        const std::string bytes =
            std::string(detail::LineEndBefore(static_cast<std::uint64_t>(size.QuadPart), last)) +
            (size.QuadPart == 0 ? header + line : line);
        const std::optional<std::size_t> limit = detail::RecordWriteLimit();
        const DWORD toWrite = static_cast<DWORD>(limit && *limit < bytes.size() ? *limit : bytes.size());
        // Both offsets all ones: at the end of the file, as an append-only handle would write.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        const BOOL wrote = ::WriteFile(file.get(), bytes.data(), toWrite, &written, &atEnd);
        const DWORD writeError = wrote ? ERROR_SUCCESS : ::GetLastError();
        if (!wrote || written != bytes.size()) {
            // A failed write may still have moved part of the record: take back whatever it left,
            // so that the next record starts on a line of its own.
            CutTo(file.get(), size);
            reason = wrote ? Reason(L"cannot write the whole record", ERROR_DISK_FULL)
                           : Reason(L"cannot write the file", writeError);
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
