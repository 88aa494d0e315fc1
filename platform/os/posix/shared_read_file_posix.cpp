// Reading a shared file on POSIX systems: one descriptor, fstat and pread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/shared_read_file.h"
#include "platform/os/utf8.h"

namespace os {
namespace {

std::int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

SharedReadFile::~SharedReadFile() { Close(); }

void SharedReadFile::Close() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

SharedReadFile::OpenResult SharedReadFile::Open(const std::wstring& fileName) {
    Close();
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    const int fd = ::open(os::ToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? OpenResult::kMissing : OpenResult::kUnreadable;
    // open() takes a folder for reading too; Windows does not, and a folder has no records. A pipe
    // or a device has none either, and a read from it may never end.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return OpenResult::kUnreadable;
    }
    m_handle = fd;
    return OpenResult::kOpen;
}

bool SharedReadFile::Stamp(FileStamp& stamp) {
    struct stat info {};
    if (m_handle < 0 || ::fstat(static_cast<int>(m_handle), &info) != 0) return false;
    stamp.volume = static_cast<std::uint64_t>(info.st_dev);
    stamp.index = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.modified = Nanoseconds(info.st_mtim);
    stamp.changed = Nanoseconds(info.st_ctim);
    return true;
}

bool SharedReadFile::ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes) {
    bytes.clear();
    if (m_handle < 0) return false;
    bytes.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), bytes.data() + got, length - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return true;
}

}  // namespace os
