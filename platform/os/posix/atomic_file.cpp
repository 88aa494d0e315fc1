// Whole-file read and replace on POSIX systems.
#include "platform/os/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

bool ReadWholeFile(const std::filesystem::path& fileName, std::vector<unsigned char>& content) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (ok) {
        content = std::move(bytes);
    }
    return ok;
}

bool ReplaceWholeFile(const std::filesystem::path& fileName, const unsigned char* data,
                      std::size_t size) {
    // A file that cannot be written in place is not replaced either, as on Windows, where a
    // read-only target refuses the replace.
    if (::access(fileName.c_str(), F_OK) == 0 && ::access(fileName.c_str(), W_OK) != 0) {
        return false;
    }
    // A save that died may have left a file of the name this one picks (process ids come back);
    // such a name is passed over, never reused.
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < detail::kTemporaryNameAttempts; ++attempt) {
        temporary = detail::TemporaryNameFor(fileName, static_cast<unsigned long>(::getpid()));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // The new file takes over the permissions of the one it replaces.
    struct stat old {};
    if (::stat(fileName.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
    }
    bool ok = WriteAll(fd, data, size);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && detail::ReplaceMayProceed(temporary, fileName);
    ok = ok && ::rename(temporary.c_str(), fileName.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolderOf(fileName);
    return true;
}

}  // namespace os
