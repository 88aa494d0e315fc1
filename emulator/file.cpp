/*
 * Wraps the system's file calls, once for Windows and once for POSIX, behind the same functions. A
 * File owns one handle and passes the offset with each call, so reads and writes do not depend on
 * a shared file position. ReadAt and WriteAt loop because the system may transfer less than asked.
 * The whole-file functions build on these pieces: ReadWholeFile reads chunks through a File, and
 * ReplaceWholeFile goes through WriteNewFile and a rename. CreateSizedFile and ResizeFile differ
 * only in the flag they give SetFileSize.
 */
#include "emulator/file.h"

#include <atomic>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace emu {

File::~File() { Close(); }

// The members' default values mark this object as closed, so the Close in the assignment has
// nothing to release.
File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
#if defined(_WIN32)
        handle_ = other.handle_;
        // The source gives up the handle; otherwise both destructors would close it.
        other.handle_ = nullptr;
#else
        fd_ = other.fd_;
        other.fd_ = -1;
#endif
    }
    return *this;
}

#if defined(_WIN32)

bool File::Open(const std::filesystem::path& path, bool writable) {
    Close();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. It is kept out of handle_,
    // where null alone means closed.
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

void File::Close() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool File::IsOpen() const { return handle_ != nullptr; }

// Returns fewer bytes than asked only at the end of the file. An error gives -1 even if earlier
// passes read something.
std::int64_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        // The 64-bit position goes in as two halves: 5 GiB (0x140000000) gives Offset 0x40000000
        // and OffsetHigh 1.
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t rest = length - done;
        // ReadFile takes a 32-bit count, so a pass is capped at 1 GiB; 2.5 GiB takes passes of 1,
        // 1 and 0.5 GiB.
        const DWORD step = static_cast<DWORD>(rest > 0x40000000u ? 0x40000000u : rest);
        DWORD got = 0;
        if (!ReadFile(handle_, static_cast<char*>(buffer) + done, step, &got, &ov)) {
            // With an OVERLAPPED offset, a read at or past the end fails with this code, which
            // here means no more data.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t rest = length - done;
        const DWORD step = static_cast<DWORD>(rest > 0x40000000u ? 0x40000000u : rest);
        DWORD put = 0;
        // A write that succeeds with no bytes counts as failure, since the loop would otherwise
        // never advance.
        if (!WriteFile(handle_, static_cast<const char*>(data) + done, step, &put, &ov) || put == 0)
            return false;
        done += put;
    }
    return true;
}

#else

bool File::Open(const std::filesystem::path& path, bool writable) {
    Close();
    // O_CLOEXEC keeps the descriptor from passing to programs this process executes.
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    return true;
}

void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool File::IsOpen() const { return fd_ >= 0; }

std::int64_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, length - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) return -1;
        // pread returns 0 at the end of the file, so the caller gets the count so far.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = ::pwrite(fd_, static_cast<const char*>(data) + done, length - done,
                                     static_cast<off_t>(offset + done));
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

#endif

// If the file does not open, content stays as it was; if a later read fails, it holds the part
// read so far.
bool ReadWholeFile(const std::filesystem::path& path, std::string& content) {
    File file;
    if (!file.Open(path, false)) return false;
    content.clear();
    char chunk[4096];
    std::uint64_t offset = 0;
    for (;;) {
        const std::int64_t got = file.ReadAt(offset, chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

namespace {

// The process id separates processes and the atomic counter separates calls within one, so
// concurrent writers do not share a temporary file. It lies in the target's folder, because a
// rename cannot cross file systems.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    std::filesystem::path temp = path;
    temp += ".tmp." + std::to_string(pid) + "." + std::to_string(counter++);
    return temp;
}

bool WriteNewFile(const std::filesystem::path& path, const std::string& content) {
#if defined(_WIN32)
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
                    put == content.size();
    CloseHandle(h);
    return ok;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // The close comes first in the expression so that it also runs after a failed write. Its own
    // result counts, as some file systems report write errors only then.
    return ::close(fd) == 0 && ok;
#endif
}

}  // namespace

// On failure the old file keeps its content and the temporary file is removed.
bool ReplaceWholeFile(const std::filesystem::path& path, const std::string& content) {
    const std::filesystem::path temp = TemporaryBeside(path);
    if (!WriteNewFile(temp, content)) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return false;
    }
#if defined(_WIN32)
    // A reader in another process may hold the old file for a moment; the replace then fails
    // with a sharing violation and succeeds a little later.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        // With 200 tries and 5 ms after each, the wait lasts at least about a second before giving
        // up.
        Sleep(5);
    }
    DeleteFileW(temp.c_str());
    return false;
#else
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
#endif
}

namespace {

bool SetFileSize(const std::filesystem::path& path, std::uint64_t size, bool create) {
#if defined(_WIN32)
    // Set the end of file directly: the C runtime's size change writes zeros all the way.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD ignored = 0;
    // The result is ignored: on a file system without sparse files the size can still be set.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
#else
    // truncate does not create a file, so an empty one is made first. Growing it then adds a range
    // that reads as zeros.
    if (create && !WriteNewFile(path, std::string())) return false;
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

}  // namespace

bool CreateSizedFile(const std::filesystem::path& path, std::uint64_t size) { return SetFileSize(path, size, true); }

bool ResizeFile(const std::filesystem::path& path, std::uint64_t size) { return SetFileSize(path, size, false); }

}  // namespace emu
