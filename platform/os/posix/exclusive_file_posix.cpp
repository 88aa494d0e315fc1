// A file written from the start with no sharing, on POSIX systems: an flock() held while it is
// open stands in for Windows' share mode 0.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/exclusive_file.h"
#include "platform/os/utf8.h"

namespace os {

namespace detail {

FileCause FileCauseOf(std::uint32_t systemError) {
    switch (static_cast<int>(systemError)) {
    case 0:
        return FileCause::kNone;
    case ENOENT:
        return FileCause::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FileCause::kBadPath;
    case EMFILE:
    case ENFILE:
        return FileCause::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return FileCause::kAccessDenied;
    case EBADF:
        return FileCause::kInvalidFile;
    case ESPIPE:
        return FileCause::kBadSeek;
    case EIO:
        return FileCause::kHardIo;
    case EWOULDBLOCK:
        return FileCause::kSharingViolation;
    case ENOLCK:
        return FileCause::kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileCause::kDiskFull;
    default:
        return FileCause::kGeneric;
    }
}

}  // namespace detail

namespace {

FileCause LastCause() { return detail::FileCauseOf(static_cast<std::uint32_t>(errno)); }

}  // namespace

ExclusiveFile::~ExclusiveFile() { Close(); }

bool ExclusiveFile::Create(const std::wstring& fileName) {
    Close();
    // Not O_TRUNC: a file that someone else holds must be left as it was, so it is cut only
    // once the lock is ours.
    const int fd = ::open(os::ToUtf8(fileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The file itself is created when missing: a missing name is a missing folder.
        m_cause = errno == ENOENT ? FileCause::kBadPath : LastCause();
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        m_cause = LastCause();
        ::close(fd);
        return false;
    }
    m_file = fd;
    m_cause = FileCause::kNone;
    return true;
}

bool ExclusiveFile::Write(const void* data, std::size_t size) {
    if (!IsOpen()) {
        m_cause = FileCause::kInvalidFile;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(m_file), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            m_cause = written < 0 ? LastCause() : FileCause::kDiskFull;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void ExclusiveFile::Close() {
    // Closing the descriptor releases the lock.
    if (IsOpen()) ::close(static_cast<int>(m_file));
    m_file = kNoFile;
}

}  // namespace os
