// Appending records on POSIX systems: O_APPEND, an flock() held while the file is open, one
// write, fsync. The file is opened for reading too, to see whether its last line has its line end
// and to read what a pending file holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/os/record_file.h"
#include "platform/os/utf8.h"

namespace os {
namespace {

std::wstring Reason(const char* step, int error) {
    const std::string text = std::string(step) + ": " + std::strerror(error);
    return std::wstring(text.begin(), text.end());
}

// Flushes the folder's entry for a file just created, so that the file itself survives a power cut.
void SyncFolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace detail {

LockedRecordFile::~LockedRecordFile() { Close(); }

void LockedRecordFile::Close() {
    // The lock goes with the descriptor.
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool LockedRecordFile::Open(const std::wstring& fileName, bool create, std::wstring& reason) {
    Close();
    m_name = fileName;
    m_missing = false;
    if (RecordOpenRefused(fileName)) {
        reason = Reason("cannot open the file", EBUSY);
        return false;
    }
    const std::string path = os::ToUtf8(fileName);
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
        m_missing = errno == ENOENT && !create;
        reason = Reason("cannot open the file", errno);
        return false;
    }
    m_handle = fd;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            reason = Reason("cannot lock the file", errno);
            Close();
            return false;
        }
    }
    return true;
}

bool LockedRecordFile::Size(std::uint64_t& size, std::wstring& reason) {
    struct stat info {};
    if (::fstat(static_cast<int>(m_handle), &info) != 0) {
        reason = Reason("cannot read the file's size", errno);
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool LockedRecordFile::Read(std::uint64_t offset, std::size_t length, std::string& bytes, std::wstring& reason) {
    bytes.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), &bytes[done], length - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = Reason("cannot read the file", errno);
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (length > 0 && done == 0) {
        reason = Reason("cannot read the file", EIO);
        return false;
    }
    return true;
}

bool LockedRecordFile::Append(std::uint64_t size, const std::string& bytes, std::wstring& reason) {
    const int fd = static_cast<int>(m_handle);
    // One write for the whole record; a short one (a full disk) is an error, not a reason to write
    // the rest separately.
    const std::optional<std::size_t> limit = RecordWriteLimit();
    const std::size_t toWrite = limit && *limit < bytes.size() ? *limit : bytes.size();
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), toWrite);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        reason = Reason("cannot write the file", errno);
        return false;
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        // Take the part back so that the next record starts on a line of its own.
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(size));
        reason = Reason("cannot write the whole record", ENOSPC);
        return false;
    }
    if (::fsync(fd) != 0) {
        reason = Reason("cannot flush the file to the disk", errno);
        return false;
    }
    if (size == 0) SyncFolderOf(os::ToUtf8(m_name));
    return true;
}

bool LockedRecordFile::Empty(std::wstring& reason) {
    const int fd = static_cast<int>(m_handle);
    if (::ftruncate(fd, 0) != 0 || ::fsync(fd) != 0) {
        reason = Reason("cannot empty the file", errno);
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace os
