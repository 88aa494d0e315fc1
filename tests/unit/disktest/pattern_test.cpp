// The disk test's pattern generator: the known answers of its reference definitions, the same
// bytes whatever pieces they are made, compared or skipped in, full 32-bit words, and the same
// sequence again from a saved state. Every test runs on both the AVX2 code (where the machine has
// it) and the baseline code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disktest/pattern.h"

namespace {

// The definition, written the plain way: SplitMix64 gives generator j its words 4j..4j+3; round r
// is the r-th xoshiro256++ value of generators 0..7, each low byte first.
std::vector<std::uint8_t> Reference(std::uint64_t seed, std::size_t length) {
    std::uint64_t s[8][4];
    for (auto& generator : s) {
        for (std::uint64_t& word : generator) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }
    const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < length) {
        for (auto& g : s) {
            const std::uint64_t value = rotl(g[0] + g[3], 23) + g[0];
            const std::uint64_t t = g[1] << 17;
            g[2] ^= g[0];
            g[3] ^= g[1];
            g[1] ^= g[2];
            g[0] ^= g[3];
            g[2] ^= t;
            g[3] = rotl(g[3], 45);
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    bytes.resize(length);
    return bytes;
}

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

std::uint64_t Le64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Runs each test with the AVX-512 and the AVX2 code (where the machine has them) and with the
// baseline.
class TestPatternCode : public ::testing::TestWithParam<CTestPattern::Code> {
protected:
    void SetUp() override {
        if (CTestPattern::UseCode(GetParam()) != GetParam()) GTEST_SKIP() << "this machine cannot run that code";
    }
    void TearDown() override { CTestPattern::UseCode(CTestPattern::Code::kAvx512); }
};

TEST_P(TestPatternCode, KnownAnswers) {
    // The published xoshiro256++ output of its reference code from the state 1, 2, 3, 4: the
    // first eight bytes of each round are generator 0's.
    CTestPattern pattern;
    CTestPattern::State state = pattern.GetState();
    for (std::size_t k = 0; k < 4; ++k) state.words[k * CTestPattern::kGenerators] = k + 1;
    pattern.SetState(state);
    const std::vector<std::uint8_t> rounds = Filled(pattern, 6 * 64);
    const std::uint64_t published[] = {41943041, 58720359, 3588806011781223, 3591011842654386,
                                       9228616714210784205ULL, 9973669472204895162ULL};
    for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(Le64(rounds, 64 * r), published[r]) << r;

    // Seeding: SplitMix64 from 0 (its published first value 0xE220A8397B1DCDAF, the next four from
    // its reference definition) gives generator 0 its four words, then generator 1 its first.
    pattern.Seed(0);
    const CTestPattern::State seeded = pattern.GetState();
    EXPECT_EQ(seeded.words[0], 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(seeded.words[8], 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(seeded.words[16], 0x06C45D188009454FULL);
    EXPECT_EQ(seeded.words[24], 0xF88BB8A8724C81ECULL);
    EXPECT_EQ(seeded.words[1], 0x1B39896A51A8749BULL);
    EXPECT_EQ(seeded.used, 0u);

    // Seed 42, computed once outside this code base from the definition: the first 16 bytes and
    // those on both sides of the first 64 KiB boundary; seed 20240611, the second round's first.
    pattern.Seed(42);
    const std::vector<std::uint8_t> bytes = Filled(pattern, 2 * 65536);
    EXPECT_EQ(Slice(bytes, 0, 16), (std::vector<std::uint8_t>{0x9f, 0x68, 0x76, 0x44, 0x4f, 0x4d, 0x76, 0xd0,
                                                               0x39, 0x7d, 0xb3, 0xef, 0x83, 0xcb, 0x1d, 0x2e}));
    EXPECT_EQ(Slice(bytes, 65528, 16), (std::vector<std::uint8_t>{0x9e, 0xd6, 0xcc, 0x5f, 0x19, 0x44, 0xfe, 0x11,
                                                                   0x22, 0xa1, 0x8e, 0x65, 0x68, 0xa6, 0x83, 0xf6}));
    pattern.Seed(20240611);
    EXPECT_EQ(Slice(Filled(pattern, 80), 64, 16),
              (std::vector<std::uint8_t>{0x96, 0x78, 0xa1, 0x4b, 0x4a, 0x93, 0x5a, 0x08, 0x45, 0xfb, 0x23, 0x5a,
                                         0xee, 0xf8, 0x35, 0x4a}));
}

// A megabyte and a bit from several seeds, byte for byte against the plain definition above.
TEST_P(TestPatternCode, IsTheDefinition) {
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{7}, ~std::uint64_t{0}}) {
        SCOPED_TRACE(seed);
        CTestPattern pattern(seed);
        const std::size_t length = (1u << 20) + 77;
        EXPECT_EQ(Filled(pattern, length), Reference(seed, length));
    }
}

// Filled, compared or skipped in pieces of any size, the sequence is the one of a single fill.
TEST_P(TestPatternCode, TheSameBytesWhateverThePieces) {
    constexpr std::size_t kLength = 4 * 65536 + 13;
    const std::vector<std::uint8_t> whole = Reference(99, kLength);
    const std::vector<std::uint8_t> next = Slice(Reference(99, kLength + 100), kLength, 100);
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{512}, {4096}, {65536}, {1}, {7}, {63}, {64}, {65}, {100},
                                               {4097}, {3, 0, 61, 130, 1, 65536}}) {
        SCOPED_TRACE(::testing::PrintToString(pieces));
        CTestPattern filling(99), comparing(99), skipping(99);
        std::vector<std::uint8_t> bytes(kLength);
        for (std::size_t at = 0, i = 0; at < kLength; ++i) {
            const std::size_t n = std::min(pieces[i % pieces.size()], kLength - at);
            filling.Fill(bytes.data() + at, n);
            EXPECT_EQ(comparing.Compare(whole.data() + at, n), std::nullopt) << at;
            skipping.Skip(n);
            at += n;
        }
        EXPECT_EQ(bytes, whole);
        EXPECT_EQ(filling.GetState(), comparing.GetState());
        EXPECT_EQ(filling.GetState(), skipping.GetState());
        // And all three go on with the same bytes.
        EXPECT_EQ(Filled(skipping, 100), next);
    }
}

// The first wrong byte exactly, wherever it lies in the rounds, and the pattern moved past all
// that was compared either way.
TEST_P(TestPatternCode, CompareFindsTheFirstWrongByte) {
    struct Case {
        const char* name;
        std::size_t before;  // bytes of the sequence used up before the comparison
        std::size_t length;  // bytes compared
        std::vector<std::size_t> wrong;  // offsets in the compared bytes that are changed
    };
    const Case cases[] = {
        {"NoneWrong", 0, 65536, {}},
        {"NoneWrongMidRound", 5, 1000, {}},
        {"FirstByte", 0, 65536, {0}},
        {"LastByte", 0, 65536, {65535}},
        {"InAMiddleRoundAndLater", 0, 65536, {32768 + 17, 40000, 3}},
        {"InTheRoundInProgress", 40, 65536, {23}},
        {"RightAfterTheRoundInProgress", 40, 65536, {24}},
        {"InTheTail", 40, 1000, {999}},
        {"ShorterThanTheRoundInProgress", 10, 20, {19}},
        {"TailOnly", 0, 30, {29, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> sequence = Reference(5, c.before + c.length);
        std::vector<std::uint8_t> data = Slice(sequence, c.before, c.length);
        std::optional<PatternDifference> expected;
        for (const std::size_t at : c.wrong) {
            data[at] = static_cast<std::uint8_t>(data[at] ^ (1u << (at % 8)));
            if (!expected || at < expected->offset) expected = PatternDifference{at, sequence[c.before + at]};
        }
        CTestPattern pattern(5);
        pattern.Skip(c.before);
        EXPECT_EQ(pattern.Compare(data.data(), data.size()), expected);

        CTestPattern past(5);
        past.Skip(c.before + c.length);
        EXPECT_EQ(pattern.GetState(), past.GetState());
    }
}

// Every bit of every 32-bit word takes both values, the top 17 included (rand() on Windows leaves
// them 0); both halves of the 64-bit values are looked at.
TEST_P(TestPatternCode, WordsUseAll32Bits) {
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

TEST_P(TestPatternCode, SavedStateRegeneratesTheSequence) {
    CTestPattern pattern(0x0123456789ABCDEFULL);
    pattern.Skip(3);  // a state in the middle of a round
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

INSTANTIATE_TEST_SUITE_P(Code, TestPatternCode,
                         ::testing::Values(CTestPattern::Code::kAvx512, CTestPattern::Code::kAvx2,
                                           CTestPattern::Code::kBaseline),
                         [](const ::testing::TestParamInfo<CTestPattern::Code>& param) {
                             return std::string(param.param == CTestPattern::Code::kAvx512 ? "Avx512"
                                                : param.param == CTestPattern::Code::kAvx2 ? "Avx2"
                                                                                           : "Baseline");
                         });

}  // namespace
