#pragma once
// Reading a file that other programs append to, rewrite or replace meanwhile, with what tells one
// version of the file from another without reading it all: which file it is, its size and its
// times.

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// One file as the system describes it at one moment.
struct FileStamp {
    // The file's identity: the device and inode (POSIX), the volume serial number and file index
    // (Windows). A file put in place of another (a rename over it, a save through a new file) has
    // another; a file edited in place keeps it.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    // The last write to the content, and the last change to the file at all (the content, or
    // what describes it, such as its write time set back by a program): nanoseconds (POSIX) or
    // 100-nanosecond units (Windows), compared only with one another. The system writes the
    // change time itself; a program can set it back only on Windows, and only on purpose.
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool SameFile(const FileStamp& other) const { return volume == other.volume && index == other.index; }
};

// A file open for reading only. Other readers and writers may have it open at the same time, and
// it may be renamed over, replaced or deleted while it is open here.
class SharedReadFile {
public:
    enum class OpenResult { kOpen, kMissing, kUnreadable };

    SharedReadFile() = default;
    ~SharedReadFile();
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    // kMissing when no file or folder has the name (or a folder on its way is missing);
    // kUnreadable when it exists but cannot be opened for reading, and for anything but a regular
    // file (a folder, a pipe, a device), which is refused without waiting for a writer.
    OpenResult Open(const std::wstring& fileName);
    // What the system says of the open file now.
    bool Stamp(FileStamp& stamp);
    // Up to `length` bytes from `offset`, fewer at the end of the file, into `bytes` (replacing
    // what it held). False when the system fails to read.
    bool ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes);
    void Close();

private:
    std::intptr_t m_handle = -1;   // the system's handle or descriptor; -1 when none
};

}  // namespace os
