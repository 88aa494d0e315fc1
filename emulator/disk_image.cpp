/*
 * Maps byte ranges of one large disk onto segment files. SetCapacity works on the files by path,
 * while Open fills segments_, which ReadAt and WriteAt then go through. Both split their range
 * with EachSegment and look up each piece's file with Segment. Neither checks open_: on a closed
 * image a read gives zeros and a write of one byte or more fails.
 */
#include "emulator/disk_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace emu {
namespace fs = std::filesystem;

namespace {

// Rounds up: 8 TiB gives 1, one byte more gives 2, and 0 gives 0.
std::size_t SegmentCount(std::uint64_t capacity) {
    return static_cast<std::size_t>((capacity + kDiskSegmentBytes - 1) / kDiskSegmentBytes);
}

// Calls step(segment, offset in it, offset in the caller's buffer, length) for each segment the
// range touches.
template <typename Step>
bool EachSegment(std::uint64_t offset, std::size_t length, Step step) {
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = offset + done;
        const auto index = static_cast<std::size_t>(at / kDiskSegmentBytes);
        const std::uint64_t within = at % kDiskSegmentBytes;
        // Cuts each piece at the segment's end. 4096 bytes at 8 TiB − 512 become 512 bytes at the
        // end of segment 0, then 3584 at the start of segment 1.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kDiskSegmentBytes - within));
        if (!step(index, within, done, n)) return false;
        done += n;
    }
    return true;
}

}  // namespace

fs::path DiskImage::SegmentPath(const fs::path& dir, std::size_t index) {
    return index == 0 ? dir / "disk.img" : dir / ("disk.img." + std::to_string(index));
}

bool DiskImage::SetCapacity(const fs::path& dir, std::uint64_t capacity) {
    const std::size_t count = SegmentCount(capacity);
    for (std::size_t i = 0; i < count; ++i) {
        // For 20 TiB the shares are 8, 8 and 4 TiB. As i stays below count, the subtraction cannot
        // wrap.
        const std::uint64_t share = std::min(kDiskSegmentBytes, capacity - i * kDiskSegmentBytes);
        const fs::path path = SegmentPath(dir, i);
        std::error_code ec;
        if (!(fs::exists(path, ec) ? ResizeFile(path, share) : CreateSizedFile(path, share))) return false;
    }
    // Segments the disk no longer reaches.
    for (std::size_t i = std::max<std::size_t>(count, 1);; ++i) {
        std::error_code ec;
        // Removing a file that does not exist returns false without an error, so the first gap in
        // the numbering ends the loop with success.
        if (!fs::remove(SegmentPath(dir, i), ec)) return !ec;
    }
}

bool DiskImage::Open(const fs::path& dir, std::uint64_t capacity, bool writable) {
    Close();
    // At least one entry, because segments_[0] decides below whether the disk counts as open.
    segments_.resize(std::max<std::size_t>(SegmentCount(capacity), 1));
    // A segment that does not open reads as zeros and fails a write, like a file cut short.
    for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i].Open(SegmentPath(dir, i), writable);
    open_ = segments_[0].IsOpen();
    if (!open_) segments_.clear();
    return open_;
}

void DiskImage::Close() {
    segments_.clear();
    open_ = false;
}

const File* DiskImage::Segment(std::size_t index) const {
    return index < segments_.size() && segments_[index].IsOpen() ? &segments_[index] : nullptr;
}

bool DiskImage::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    return EachSegment(offset, length, [&](std::size_t index, std::uint64_t within, std::size_t at, std::size_t n) {
        std::int64_t got = 0;
        if (const File* file = Segment(index)) got = file->ReadAt(within, bytes + at, n);
        if (got < 0) return false;
        // Zeroes what the file did not supply: the whole piece without a file, the tail after a
        // short read. The error check must come first, as a negative got would point before the
        // piece.
        std::memset(bytes + at + got, 0, n - static_cast<std::size_t>(got));
        return true;
    });
}

bool DiskImage::WriteAt(std::uint64_t offset, const void* data, std::size_t length) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return EachSegment(offset, length, [&](std::size_t index, std::uint64_t within, std::size_t at, std::size_t n) {
        const File* file = Segment(index);
        return file != nullptr && file->WriteAt(within, bytes + at, n);
    });
}

}  // namespace emu
