#pragma once
// Positioned reads and writes on the enclosure's image files. Several processes (the programs'
// DLLs, the control tool, the tests) use the same files at once, so every access is one small
// positioned system call on a handle that lets the others read, write, rename and delete.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace emu {

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file; false when it does not exist or cannot be opened.
    bool Open(const std::filesystem::path& path, bool writable);
    void Close();
    bool IsOpen() const;

    // Reads up to length bytes at offset; returns the number read (short at the end of the
    // file), or -1 on a system error.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;
    // Writes all bytes at offset; false on a system error.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t length) const;

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The whole content of a small file, or false.
bool ReadWholeFile(const std::filesystem::path& path, std::string& content);
// Replaces a file by writing a temporary file beside it and renaming it over the old one, so a
// reader in another process sees either the old or the new content, never a part.
bool ReplaceWholeFile(const std::filesystem::path& path, const std::string& content);
// Creates (or truncates) a file of the given size; on Linux and under Wine the file is sparse.
bool CreateSizedFile(const std::filesystem::path& path, std::uint64_t size);
// Changes the size of an existing file, keeping its data below the new size.
bool ResizeFile(const std::filesystem::path& path, std::uint64_t size);

}  // namespace emu
