// Whole-file read and replace on Windows.
#include "platform/os/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/os/test_seam.h"
#include "platform/os/win32/file_replace_calls.h"

namespace os {
namespace win32 {
namespace {

detail::TestSeam<std::uint32_t(const wchar_t*, const wchar_t*)> g_replaceFile;
detail::TestSeam<std::uint32_t(const wchar_t*, const wchar_t*)> g_moveFile;

// A failure that reports no error still is a failure.
std::uint32_t ErrorOfFailedCall() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : error;
}

}  // namespace

void SetReplaceFileStandIn(ReplaceFileCall call) { g_replaceFile.Set(std::move(call)); }
void SetMoveFileStandIn(MoveFileCall call) { g_moveFile.Set(std::move(call)); }

std::uint32_t SystemReplaceFile(const wchar_t* replaced, const wchar_t* replacement) {
    if (ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return 0;
    }
    return ErrorOfFailedCall();
}

std::uint32_t SystemMoveFile(const wchar_t* from, const wchar_t* to) {
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return ErrorOfFailedCall();
}

}  // namespace win32

namespace {

std::uint32_t ReplaceOldFile(const std::filesystem::path& target, const std::filesystem::path& temporary) {
    const win32::ReplaceFileCall standIn = win32::g_replaceFile.Get();
    return standIn ? standIn(target.c_str(), temporary.c_str())
                   : win32::SystemReplaceFile(target.c_str(), temporary.c_str());
}

bool MoveInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    const win32::MoveFileCall standIn = win32::g_moveFile.Get();
    return (standIn ? standIn(temporary.c_str(), target.c_str())
                    : win32::SystemMoveFile(temporary.c_str(), target.c_str())) == 0;
}

// What became of a try to put the temporary file in the target's place.
enum class Placement {
    kDone,
    kFailed,                 // the target is as it was (or missing as it was): the temporary may go
    kOnlyCopyInTemporary,    // the old file is gone from the target's name: the temporary must stay
};

// An existing file is replaced with ReplaceFileW, which keeps what belongs to the file rather than
// to its content (attributes, security descriptor, creation time, streams), where a move would give
// the file those of the temporary one. A new file, or one that went away meanwhile, is moved in.
// ReplaceFileW's failures leave the files in the states its documentation lists, each handled.
Placement PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return MoveInPlace(temporary, target) ? Placement::kDone : Placement::kFailed;
    }
    // A folder is no file to replace (Wine's ReplaceFileW would put the file in its place).
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Placement::kFailed;
    }
    switch (ReplaceOldFile(target, temporary)) {
    case 0:
        return Placement::kDone;
    case ERROR_FILE_NOT_FOUND:
        // The old file went away meanwhile; its name is free.
        return MoveInPlace(temporary, target) ? Placement::kDone : Placement::kFailed;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        // The old file no longer exists and the new one still has its temporary name: once more
        // by a move, and if that fails too the temporary file is all that is left of the data.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file was moved aside under a name of the system's choosing and the new one did
        // not take its name, which is now free: the same.
        return MoveInPlace(temporary, target) ? Placement::kDone : Placement::kOnlyCopyInTemporary;
    default:
        // ERROR_UNABLE_TO_REMOVE_REPLACED and every other error: both files keep their names.
        return Placement::kFailed;
    }
}

}  // namespace

WholeFileRead ReadRegularFile(const std::filesystem::path& fileName, std::size_t maxBytes,
                              std::vector<unsigned char>& content) {
    // FILE_SHARE_DELETE as well, so that a reader never makes another process's replace fail.
    HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return WholeFileRead::kMissing;
        }
        // A folder cannot be opened so.
        const DWORD attributes = GetFileAttributesW(fileName.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? WholeFileRead::kNotRegular
                   : WholeFileRead::kFailed;
    }
    WholeFileRead result = WholeFileRead::kRead;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result = WholeFileRead::kNotRegular;   // a pipe, a console, a device
    } else if (!GetFileSizeEx(file, &size)) {
        result = WholeFileRead::kFailed;
    } else if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        result = WholeFileRead::kTooLarge;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    while (result == WholeFileRead::kRead) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            result = WholeFileRead::kFailed;
            break;
        }
        if (got == 0) {
            break;
        }
        // The file may grow while it is read.
        if (bytes.size() + got > maxBytes) {
            result = WholeFileRead::kTooLarge;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    if (result == WholeFileRead::kRead) {
        content = std::move(bytes);
    }
    return result;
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
    const Placement placement = ok ? PutInPlace(temporary, fileName) : Placement::kFailed;
    if (placement == Placement::kOnlyCopyInTemporary) {
        detail::NoteKeptCopy(fileName, temporary);
        return false;
    }
    detail::NoteKeptCopy(fileName, {});
    if (placement != Placement::kDone) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace os
