#pragma once
// Whole-file reading and replacing for small files that must never be left half written.
//
// ReplaceWholeFile writes the new content to a temporary file in the target's own folder, flushes
// it to the disk and then puts it in place of the target in one step (a rename), so that a reader,
// a crash or a power cut sees either the complete old content or the complete new one. What
// belongs to the file rather than to its content stays: on POSIX systems a symbolic link stays a
// link (the file it leads to is replaced) and the file keeps its owner, group and permissions; on
// Windows the file keeps its attributes and security descriptor (ReplaceFileW).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace os {

// What ReadRegularFile found.
enum class WholeFileRead {
    kRead,
    kMissing,      // no file has the name (or a folder on its way is missing)
    kNotRegular,   // a folder, a pipe, a device: nothing a program reads whole, and a pipe may never end
    kTooLarge,     // more than the caller's bound
    kFailed,       // it could not be opened or read
};

// Reads the whole file when it is a regular file of at most `maxBytes` bytes, without ever waiting
// for a writer (a pipe is refused before anything is read). Other readers and writers may have the
// file open at the same time, and the file may be replaced while it is open here. `content` is
// changed only on kRead.
WholeFileRead ReadRegularFile(const std::filesystem::path& fileName, std::size_t maxBytes,
                              std::vector<unsigned char>& content);

// The bound ReadWholeFile reads to: far above any settings or record file the programs keep.
inline constexpr std::size_t kWholeFileLimit = std::size_t{64} << 20;

// ReadRegularFile with kWholeFileLimit: false for anything but a whole read, `content` then left
// as it was.
bool ReadWholeFile(const std::filesystem::path& fileName, std::vector<unsigned char>& content);

// Makes `content` the whole content of the file, creating the file when it is missing. True only
// when every write, the flush and the final replace succeeded; on false the target is as it was
// before the call and no temporary file is left behind, with one exception that only the system
// brings about: it took the old file away during the replace and the new one could not be put in
// its place either (Windows' ReplaceFileW, see KeptCopyOf). False too where the owner cannot be
// kept (a file of another user that this process may write but not give away) and for links that
// lead round in a circle.
bool ReplaceWholeFile(const std::filesystem::path& fileName, const unsigned char* data,
                      std::size_t size);

// Where the new content of a file waits after a replace that lost the old file: the system took
// the old file away, the new one could not take its name, and the temporary file is kept because
// it holds the only copy of the data. Its full name, or empty when the last replace of this file
// (named as the caller named it, made full from the current folder) did not end so. Callers that
// report a failed save tell the user where the data is from here.
std::filesystem::path KeptCopyOf(const std::filesystem::path& fileName);

// Test seam for the moment between writing the temporary file and replacing the target. The hook
// gets the names of the temporary file and of the target; returning false makes the replace fail
// at that point, as a crash or a failing rename would. An empty hook (the default) does nothing.
// Process-wide; meant for tests only.
using ReplaceFaultHook =
    std::function<bool(const std::filesystem::path& temporary, const std::filesystem::path& target)>;
void SetReplaceFaultHook(ReplaceFaultHook hook);

namespace detail {
// Asks the hook, if one is set. Shared by the per-OS implementations.
bool ReplaceMayProceed(const std::filesystem::path& temporary, const std::filesystem::path& target);
// A name in the target's folder that no other save of this process uses at the same time: the
// target's name, then ".~", the process id, "-", a number counting up per process, and ".tmp".
std::filesystem::path TemporaryNameFor(const std::filesystem::path& target, unsigned long processId);
// How many names a save tries when the ones it picks exist already.
inline constexpr int kTemporaryNameAttempts = 100;
// What the last replace of `target` left: the temporary file it kept (see KeptCopyOf), or none
// (an empty name).
void NoteKeptCopy(const std::filesystem::path& target, const std::filesystem::path& kept);
}  // namespace detail

}  // namespace os
