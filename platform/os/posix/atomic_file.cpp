// Whole-file read and replace on POSIX systems.
#include "platform/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace os {
namespace {

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself durable. Best effort: some file systems refuse to sync a folder.
void SyncFolderOf(const std::filesystem::path& fileName) {
    std::filesystem::path folder = fileName.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a name leads to: symbolic links followed, a relative one from its own folder. None for
// a chain of links that does not end (a loop).
std::optional<std::filesystem::path> FileBehindLinks(std::filesystem::path name) {
    constexpr int kMaxLinks = 40;   // as the system's own limit for a path
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return name;
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(name, error);
        if (error) {
            return std::nullopt;
        }
        name = next.is_absolute() ? next : name.parent_path() / next;
    }
    return std::nullopt;
}

}  // namespace

WholeFileRead ReadRegularFile(const std::filesystem::path& fileName, std::size_t maxBytes,
                              std::vector<unsigned char>& content) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? WholeFileRead::kMissing : WholeFileRead::kFailed;
    }
    struct stat info {};
    WholeFileRead result = WholeFileRead::kRead;
    if (::fstat(fd, &info) != 0) {
        result = WholeFileRead::kFailed;
    } else if (!S_ISREG(info.st_mode)) {
        result = WholeFileRead::kNotRegular;
    } else if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        result = WholeFileRead::kTooLarge;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    while (result == WholeFileRead::kRead) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno != EINTR) {
                result = WholeFileRead::kFailed;
            }
            continue;
        }
        if (got == 0) {
            break;
        }
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            result = WholeFileRead::kTooLarge;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (result == WholeFileRead::kRead) {
        content = std::move(bytes);
    }
    return result;
}

bool ReplaceWholeFile(const std::filesystem::path& fileName, const unsigned char* data,
                      std::size_t size) {
    // A symbolic link stays a link: the file it leads to is the one replaced.
    const std::optional<std::filesystem::path> resolved = FileBehindLinks(fileName);
    if (!resolved) {
        return false;
    }
    const std::filesystem::path& target = *resolved;
    // A file that cannot be written in place is not replaced either, as on Windows, where a
    // read-only target refuses the replace.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        return false;
    }
    // A save that died may have left a file of the name this one picks (process ids come back);
    // such a name is passed over, never reused.
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < detail::kTemporaryNameAttempts; ++attempt) {
        temporary = detail::TemporaryNameFor(target, static_cast<unsigned long>(::getpid()));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // The new file takes over the owner, group and permissions of the one it replaces; where the
    // owner cannot be kept, the old file stays rather than passing to another owner. The mode
    // comes last, as a change of owner clears the set-id bits.
    bool ok = true;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ok = ::fchown(fd, old.st_uid, old.st_gid) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, data, size);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && detail::ReplaceMayProceed(temporary, target);
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolderOf(target);
    return true;
}

}  // namespace os
