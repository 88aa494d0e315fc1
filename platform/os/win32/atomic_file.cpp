// Whole-file read and replace on Windows.
#include "platform/os/atomic_file.h"

#include <windows.h>

#include <algorithm>

namespace os {
namespace {

bool MoveInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    return MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// An existing file is replaced with ReplaceFileW, which keeps what belongs to the file rather than
// to its content (attributes, security descriptor, creation time, streams), where a move would give
// the file those of the temporary one. A new file, or one that went away meanwhile, is moved in.
bool PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return MoveInPlace(temporary, target);
    }
    // A folder is no file to replace (Wine's ReplaceFileW would put the file in its place).
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
        return true;
    }
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file was moved aside but the new one did not
    // take its name, which is now free.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        return MoveInPlace(temporary, target);
    }
    return false;
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& fileName, std::vector<unsigned char>& content) {
    // FILE_SHARE_DELETE as well, so that a reader never makes another process's replace fail.
    HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    if (ok) {
        content = std::move(bytes);
    }
    return ok;
}

bool ReplaceWholeFile(const std::filesystem::path& fileName, const unsigned char* data,
                      std::size_t size) {
    // A save that died may have left a file of the name this one picks (process ids come back);
    // such a name is passed over, never reused.
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < detail::kTemporaryNameAttempts;
         ++attempt) {
        temporary = detail::TemporaryNameFor(fileName, GetCurrentProcessId());
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < size) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
        DWORD written = 0;
        ok = WriteFile(file, data + done, part, &written, nullptr) && written == part;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && detail::ReplaceMayProceed(temporary, fileName);
    ok = ok && PutInPlace(temporary, fileName);
    if (!ok) {
        DeleteFileW(temporary.c_str());
    }
    return ok;
}

}  // namespace os
