// Opening without changing, and exclusive creation, on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/file_access.h"
#include "platform/os/utf8.h"

namespace os {

bool OpensForReading(const std::wstring& fileName) {
    const int fd = ::open(os::ToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // open() takes a folder for reading too; Windows does not, and neither do we.
    struct stat info {};
    const bool isFile = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return isFile;
}

bool CreateNewFile(const std::wstring& fileName) {
    const int fd = ::open(os::ToUtf8(fileName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace os
