// Appending records on POSIX systems: O_APPEND, an flock() held for the append, one write, fsync.
// The file is opened for reading too, to see whether its last line has its line end.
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

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool AppendRecordLine(const std::wstring& fileName, const std::string& header, const std::string& line,
                      std::wstring& reason) {
    const std::string path = os::ToUtf8(fileName);
    const Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        reason = Reason("cannot open the file", errno);
        return false;
    }
    // Released when the descriptor closes.
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            reason = Reason("cannot lock the file", errno);
            return false;
        }
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        reason = Reason("cannot read the file's size", errno);
        return false;
    }
    const bool isNew = info.st_size == 0;
    char last = 0;
    if (!isNew && ::pread(file.get(), &last, 1, info.st_size - 1) != 1) {
        reason = Reason("cannot read the file", errno);
        return false;
    }
    const std::string bytes =
        std::string(detail::LineEndBefore(static_cast<std::uint64_t>(info.st_size), last)) +
        (isNew ? header + line : line);

    // One write for the whole record; a short one (a full disk) is an error, not a reason to write
    // the rest separately.
    const std::optional<std::size_t> limit = detail::RecordWriteLimit();
    const std::size_t toWrite = limit && *limit < bytes.size() ? *limit : bytes.size();
    ssize_t written;
    do {
        written = ::write(file.get(), bytes.data(), toWrite);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        reason = Reason("cannot write the file", errno);
        return false;
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        // Take the part back so that the next record starts on a line of its own.
        [[maybe_unused]] const int cut = ::ftruncate(file.get(), info.st_size);
        reason = Reason("cannot write the whole record", ENOSPC);
        return false;
    }
    if (::fsync(file.get()) != 0) {
        reason = Reason("cannot flush the file to the disk", errno);
        return false;
    }
    if (isNew) SyncFolderOf(path);
    return true;
}

}  // namespace os
