#pragma once
// The emulated disk's bytes, kept in segment files of 8 TiB each so that no host limit on the size
// of one file applies (ext4 stops a file at 16 TiB − 4 KiB; a disk of 2^36 blocks of 4096 bytes is
// 256 TiB):
//   <enclosure>/disk.img      bytes 0 to 8 TiB − 1
//   <enclosure>/disk.img.1    bytes 8 TiB to 16 TiB − 1, and so on
// Each segment is a sparse file of its share of the capacity. A disk of 8 TiB or less is disk.img
// alone, so a disk image made before segments existed is read as it always was. Bytes a segment
// does not hold (a file cut short, or missing) read as zeros.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "emulator/file.h"

namespace emu {

inline constexpr std::uint64_t kDiskSegmentBytes = std::uint64_t{1} << 43;

class DiskImage {
public:
    // The path of segment `index` of the disk in that enclosure folder.
    static std::filesystem::path SegmentPath(const std::filesystem::path& dir, std::size_t index);
    // Makes the segments hold `capacity` bytes: each file its share (sparse, data below the new
    // size kept), segments beyond the capacity removed.
    static bool SetCapacity(const std::filesystem::path& dir, std::uint64_t capacity);

    bool Open(const std::filesystem::path& dir, std::uint64_t capacity, bool writable);
    void Close();
    bool IsOpen() const { return open_; }

    // Fills `length` bytes from `offset` on (zeros where no segment holds data); false on a
    // system error.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;
    // False on a system error or a segment that cannot be opened for writing.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t length) const;

private:
    const File* Segment(std::size_t index) const;

    std::vector<File> segments_;   // one per segment of the capacity; closed when it did not open
    bool open_ = false;
};

}  // namespace emu
