// image_check IMAGE [SEED FIRST_LBA LAST_LBA]
// Reads a disk image after the guest has stopped: blocks FIRST_LBA to LAST_LBA must hold exactly
// the disk test's pattern for SEED, and every other byte must still be zero (the images start
// zero-filled). Without SEED the whole image must be zero. The pattern comes from the tester's own
// generator; where it goes is what the command line says, worked out by the caller, not by the
// code under test. Exit 0 when the image is as expected, 1 at the first byte that is not, 2 when
// the image cannot be read or the arguments are wrong.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "disktest/pattern.h"

namespace {

constexpr std::uint64_t kBlock = 512;
constexpr std::size_t kChunk = 1 << 20;

bool ParseNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 0, first = 1, last = 0;
    const bool withPattern = argc == 5;
    if ((argc != 2 && !withPattern) ||
        (withPattern && (!ParseNumber(argv[2], seed) || !ParseNumber(argv[3], first) || !ParseNumber(argv[4], last) ||
                         first > last))) {
        std::fprintf(stderr, "usage: image_check IMAGE [SEED FIRST_LBA LAST_LBA]\n");
        return 2;
    }
    std::ifstream image(argv[1], std::ios::binary);
    if (!image) {
        std::fprintf(stderr, "image_check: cannot open %s\n", argv[1]);
        return 2;
    }

    CTestPattern pattern(seed);
    const std::uint64_t patternStart = first * kBlock, patternEnd = (last + 1) * kBlock;
    std::vector<char> data(kChunk);
    std::vector<std::uint8_t> expected(kChunk);
    std::uint64_t offset = 0;
    for (;;) {
        image.read(data.data(), static_cast<std::streamsize>(kChunk));
        const auto got = static_cast<std::size_t>(image.gcount());
        if (got == 0) break;
        // What this chunk should hold: zeros, with the pattern where it overlaps the area.
        std::fill(expected.begin(), expected.end(), std::uint8_t{0});
        const std::uint64_t from = std::max(offset, patternStart), to = std::min(offset + got, patternEnd);
        if (withPattern && from < to) pattern.Fill(expected.data() + (from - offset), to - from);
        for (std::size_t i = 0; i < got; ++i) {
            const auto actual = static_cast<std::uint8_t>(data[i]);
            if (actual == expected[i]) continue;
            const std::uint64_t at = offset + i;
            const bool inArea = withPattern && at >= patternStart && at < patternEnd;
            std::printf("image_check: %s: LBA %llu byte %llu is 0x%02X, expected 0x%02X (%s)\n", argv[1],
                        static_cast<unsigned long long>(at / kBlock), static_cast<unsigned long long>(at % kBlock),
                        actual, expected[i], inArea ? "the pattern" : "untouched zero");
            return 1;
        }
        offset += got;
    }
    if (withPattern && offset < patternEnd) {
        std::printf("image_check: %s: ends at byte %llu, before the area's end\n", argv[1],
                    static_cast<unsigned long long>(offset));
        return 1;
    }
    std::printf("image_check: %s: as expected (%llu blocks%s)\n", argv[1], static_cast<unsigned long long>(offset / kBlock),
                withPattern ? ", the pattern where it belongs, zeros elsewhere" : ", all zero");
    return 0;
}
