// The disk test's pattern generator: the known answers of its reference definitions, full 32-bit
// words, low byte first, and the same sequence again from a saved state.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "disktest/pattern.h"

namespace {

std::vector<std::uint8_t> Filled(CTestPattern& pattern, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    pattern.Fill(bytes.data(), bytes.size());
    return bytes;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t count) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(from);
    return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

TEST(TestPattern, KnownAnswers) {
    // The published output of the generator's reference code from the state 1, 2, 3, 4.
    CTestPattern pattern;
    pattern.SetState({1, 2, 3, 4});
    const std::uint64_t published[] = {11520, 0, 1509978240, 1215971899390074240ULL,
                                       1216172134540287360ULL, 607988272756665600ULL};
    for (const std::uint64_t value : published) EXPECT_EQ(pattern.Next(), value);

    // Seeding: SplitMix64 from 0 (its published first value 0xE220A8397B1DCDAF, the next three
    // from its reference definition).
    pattern.Seed(0);
    EXPECT_EQ(pattern.GetState(), (CTestPattern::State{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                                       0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL}));

    // Seed 42, low byte first: the first two values and those on both sides of the first 64 KiB
    // boundary, computed from the two reference definitions.
    pattern.Seed(42);
    const std::vector<std::uint8_t> bytes = Filled(pattern, 2 * 65536);
    EXPECT_EQ(Slice(bytes, 0, 16), (std::vector<std::uint8_t>{0x16, 0xc7, 0x2e, 0x0c, 0x2e, 0x0b,
                                                               0x78, 0x15, 0x7e, 0x3a, 0x11, 0x6d,
                                                               0x86, 0xd9, 0x04, 0x61}));
    EXPECT_EQ(Slice(bytes, 65528, 16), (std::vector<std::uint8_t>{0x67, 0x6e, 0xcb, 0x1e, 0x90, 0xc0,
                                                                   0x47, 0x13, 0x9b, 0x42, 0xf9,
                                                                   0x4a, 0x0a, 0x64, 0xf5, 0x1d}));

    // A value that does not fit whole gives its low bytes.
    pattern.Seed(42);
    EXPECT_EQ(Filled(pattern, 12), Slice(bytes, 0, 12));
    EXPECT_EQ(pattern.Next(), 0xAE17533239E499A1ULL);
}

// Every bit of every 32-bit word takes both values, the top 17 included (rand() on Windows leaves
// them 0); both halves of the 64-bit values are looked at.
TEST(TestPattern, WordsUseAll32Bits) {
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}}) {
        SCOPED_TRACE(seed);
        CTestPattern pattern(seed);
        const std::vector<std::uint8_t> bytes = Filled(pattern, 4 * 4096);
        for (std::size_t half = 0; half < 2; ++half) {
            std::uint32_t any = 0, all = ~0u;
            for (std::size_t i = 4 * half; i < bytes.size(); i += 8) {
                const std::uint32_t word = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                           (std::uint32_t{bytes[i + 3]} << 24);
                any |= word;
                all &= word;
            }
            EXPECT_EQ(any, 0xFFFFFFFFu);
            EXPECT_EQ(all, 0u);
        }
    }
}

TEST(TestPattern, SavedStateRegeneratesTheSequence) {
    CTestPattern pattern(0x0123456789ABCDEFULL);
    pattern.Next();
    const CTestPattern::State saved = pattern.GetState();
    const CTestPattern copy = pattern;
    const std::vector<std::uint8_t> first = Filled(pattern, 65536);
    const std::vector<std::uint8_t> second = Filled(pattern, 65536);
    EXPECT_NE(first, second);

    pattern.SetState(saved);
    std::vector<std::uint8_t> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(Filled(pattern, 2 * 65536), whole);

    CTestPattern again = copy;
    EXPECT_EQ(Filled(again, 65536), first);

    CTestPattern one(1), two(2);
    EXPECT_NE(Filled(one, 64), Filled(two, 64));
}

}  // namespace
