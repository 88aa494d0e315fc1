// image_check IMAGE [SEED FIRST_LBA LAST_LBA [BLOCK_LENGTH]]
// Reads a disk image after the guest has stopped: blocks FIRST_LBA to LAST_LBA (of BLOCK_LENGTH
// bytes, 512 unless given) must hold exactly the disk test's pattern for SEED, and every other byte
// must still be zero (the images start zero-filled and sparse). Without SEED the whole image must be
// zero. The pattern comes from the tester's own generator; where it goes is what the command line
// says, worked out by the caller, not by the code under test. Only the parts of the file that hold
// data are read (SEEK_DATA/SEEK_HOLE): a hole reads as zeros, so a 3 TiB image with a few written
// extents is checked in moments. Exit 0 when the image is as expected, 1 at the first byte that is
// not, 2 when the image cannot be read or the arguments are wrong.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disktest/pattern.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;

bool ParseNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

// Compares the image with what it should hold, range by range in rising order, so that the pattern
// is generated once from the area's first byte on.
class Checker {
public:
    Checker(const char* name, std::uint64_t seed, std::uint64_t patternStart, std::uint64_t patternEnd,
            std::uint64_t blockLength)
        : name_(name), pattern_(seed), start_(patternStart), end_(patternEnd), block_(blockLength),
          expected_(kChunk) {}

    // `actual` holds the bytes at offset..offset+length; null for a hole, which reads as zeros.
    bool Check(std::uint64_t offset, const std::uint8_t* actual, std::size_t length) {
        std::fill(expected_.begin(), expected_.begin() + static_cast<std::ptrdiff_t>(length), std::uint8_t{0});
        const std::uint64_t from = std::max(offset, start_), to = std::min(offset + length, end_);
        if (from < to) pattern_.Fill(expected_.data() + (from - offset), to - from);
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t got = actual != nullptr ? actual[i] : 0;
            if (got == expected_[i]) continue;
            const std::uint64_t at = offset + i;
            const bool inArea = at >= start_ && at < end_;
            std::printf("image_check: %s: LBA %llu byte %llu is 0x%02X, expected 0x%02X (%s)\n", name_,
                        static_cast<unsigned long long>(at / block_), static_cast<unsigned long long>(at % block_),
                        got, expected_[i], inArea ? "the pattern" : "untouched zero");
            return false;
        }
        return true;
    }

    // A hole: only the part that overlaps the area needs a look (the rest is zero as it should be).
    bool CheckHole(std::uint64_t offset, std::uint64_t length) {
        const std::uint64_t from = std::max(offset, start_), to = std::min(offset + length, end_);
        for (std::uint64_t at = from; at < to; at += kChunk)
            if (!Check(at, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at)))) return false;
        return true;
    }

private:
    const char* name_;
    CTestPattern pattern_;
    std::uint64_t start_, end_, block_;
    std::vector<std::uint8_t> expected_;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 0, first = 1, last = 0, blockLength = 512;
    const bool withPattern = argc == 5 || argc == 6;
    if ((argc != 2 && !withPattern) ||
        (withPattern && (!ParseNumber(argv[2], seed) || !ParseNumber(argv[3], first) || !ParseNumber(argv[4], last) ||
                         first > last || (argc == 6 && (!ParseNumber(argv[5], blockLength) || blockLength == 0))))) {
        std::fprintf(stderr, "usage: image_check IMAGE [SEED FIRST_LBA LAST_LBA [BLOCK_LENGTH]]\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const off_t size = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        std::fprintf(stderr, "image_check: cannot open %s\n", argv[1]);
        return 2;
    }
    const auto fileEnd = static_cast<std::uint64_t>(size);
    const std::uint64_t patternStart = withPattern ? first * blockLength : fileEnd;
    const std::uint64_t patternEnd = withPattern ? (last + 1) * blockLength : fileEnd;
    Checker checker(argv[1], seed, patternStart, patternEnd, blockLength);

    std::vector<std::uint8_t> data(kChunk);
    std::uint64_t offset = 0, dataBytes = 0;
    while (offset < fileEnd) {
        // The next extent with data, and the hole before it.
        off_t dataAt = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
        if (dataAt < 0 && errno != ENXIO) dataAt = static_cast<off_t>(offset);   // no SEEK_DATA: read it all
        const std::uint64_t extent = dataAt < 0 ? fileEnd : static_cast<std::uint64_t>(dataAt);
        if (!checker.CheckHole(offset, extent - offset)) return 1;
        if (extent >= fileEnd) break;
        off_t holeAt = ::lseek(fd, static_cast<off_t>(extent), SEEK_HOLE);
        const std::uint64_t extentEnd = holeAt < 0 ? fileEnd : static_cast<std::uint64_t>(holeAt);
        for (offset = extent; offset < extentEnd;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, extentEnd - offset));
            const ssize_t got = ::pread(fd, data.data(), want, static_cast<off_t>(offset));
            if (got <= 0) {
                std::fprintf(stderr, "image_check: cannot read %s at %llu\n", argv[1],
                             static_cast<unsigned long long>(offset));
                return 2;
            }
            if (!checker.Check(offset, data.data(), static_cast<std::size_t>(got))) return 1;
            offset += static_cast<std::uint64_t>(got);
            dataBytes += static_cast<std::uint64_t>(got);
        }
    }
    ::close(fd);
    if (withPattern && fileEnd < patternEnd) {
        std::printf("image_check: %s: ends at byte %llu, before the area's end\n", argv[1],
                    static_cast<unsigned long long>(fileEnd));
        return 1;
    }
    std::printf("image_check: %s: as expected (%llu blocks of %llu bytes, %llu bytes of data read%s)\n", argv[1],
                static_cast<unsigned long long>(fileEnd / blockLength), static_cast<unsigned long long>(blockLength),
                static_cast<unsigned long long>(dataBytes),
                withPattern ? ", the pattern where it belongs, zeros elsewhere" : ", all zero");
    return 0;
}
