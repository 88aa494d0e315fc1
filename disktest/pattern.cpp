#include "disktest/pattern.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// x86-64 machines without AVX2 (and every Windows build: MinGW's GCC does not keep the stack
// aligned for 32-byte registers) run the baseline code, in which the compiler makes the
// four-generator vectors from pairs of SSE2 registers.
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define BS_PATTERN_WIDE_VECTORS 1
#else
#define BS_PATTERN_WIDE_VECTORS 0
#endif

// The helpers below pass vectors by value and are always inlined, even without optimisation: a
// call between the AVX2 code and the baseline code would pass them differently on each side.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#endif
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr std::size_t kGenerators = CTestPattern::kGenerators;
constexpr std::size_t kRoundBytes = CTestPattern::kRoundBytes;

// Four generators' values, one per element.
typedef std::uint64_t Quad __attribute__((vector_size(32)));
constexpr std::size_t kQuads = kGenerators / 4;
static_assert(kGenerators % 4 == 0);

enum class Mode { kFill, kCompare, kSkip };

#define BS_INLINE __attribute__((always_inline)) inline

BS_INLINE Quad Load(const void* from) {
    Quad value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

BS_INLINE void Store(void* to, const Quad& value) {
    std::memcpy(to, &value, sizeof value);
}

BS_INLINE Quad RotateLeft(const Quad& x, int k) {
    return (x << k) | (x >> (64 - k));
}

// Stores are low byte first: the vectors hold little-endian elements on x86, and elsewhere the
// build refuses to go on rather than write another byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the pattern is stored low byte first");

// `rounds` rounds from the state `words`: kFill stores them at `out`, kCompare compares them with
// `in` and stops before the first round that differs, kSkip only moves on. Returns the rounds the
// state moved past.
template <Mode kMode>
BS_INLINE std::uint64_t Rounds(std::uint64_t* words, std::uint8_t* out,
                                                          const std::uint8_t* in, std::uint64_t rounds) {
    Quad s0[kQuads], s1[kQuads], s2[kQuads], s3[kQuads];
    for (std::size_t q = 0; q < kQuads; ++q) {
        s0[q] = Load(words + 0 * kGenerators + 4 * q);
        s1[q] = Load(words + 1 * kGenerators + 4 * q);
        s2[q] = Load(words + 2 * kGenerators + 4 * q);
        s3[q] = Load(words + 3 * kGenerators + 4 * q);
    }
    std::uint64_t r = 0;
    for (; r < rounds; ++r) {
        if constexpr (kMode != Mode::kSkip) {
            Quad differs{};
            for (std::size_t q = 0; q < kQuads; ++q) {
                const Quad value = RotateLeft(s0[q] + s3[q], 23) + s0[q];
                if constexpr (kMode == Mode::kFill)
                    Store(out + 32 * q, value);
                else
                    differs |= value ^ Load(in + 32 * q);
            }
            if constexpr (kMode == Mode::kCompare) {
                if ((differs[0] | differs[1] | differs[2] | differs[3]) != 0) break;
                in += kRoundBytes;
            } else {
                out += kRoundBytes;
            }
        }
        for (std::size_t q = 0; q < kQuads; ++q) {
            const Quad t = s1[q] << 17;
            s2[q] ^= s0[q];
            s3[q] ^= s1[q];
            s1[q] ^= s2[q];
            s0[q] ^= s3[q];
            s2[q] ^= t;
            s3[q] = RotateLeft(s3[q], 45);
        }
    }
    for (std::size_t q = 0; q < kQuads; ++q) {
        Store(words + 0 * kGenerators + 4 * q, s0[q]);
        Store(words + 1 * kGenerators + 4 * q, s1[q]);
        Store(words + 2 * kGenerators + 4 * q, s2[q]);
        Store(words + 3 * kGenerators + 4 * q, s3[q]);
    }
    return r;
}

template <Mode kMode>
std::uint64_t BaselineRounds(std::uint64_t* words, std::uint8_t* out, const std::uint8_t* in,
                             std::uint64_t rounds) {
    return Rounds<kMode>(words, out, in, rounds);
}

#if BS_PATTERN_WIDE_VECTORS
template <Mode kMode>
__attribute__((target("avx2"))) std::uint64_t Avx2Rounds(std::uint64_t* words, std::uint8_t* out,
                                                         const std::uint8_t* in, std::uint64_t rounds) {
    return Rounds<kMode>(words, out, in, rounds);
}

// The same vectors; AVX-512VL gives them a rotate in one instruction (three in AVX2) and XORs of
// three operands, which is what makes this code faster.
template <Mode kMode>
__attribute__((target("avx2,avx512f,avx512vl"))) std::uint64_t Avx512Rounds(std::uint64_t* words,
                                                                            std::uint8_t* out,
                                                                            const std::uint8_t* in,
                                                                            std::uint64_t rounds) {
    return Rounds<kMode>(words, out, in, rounds);
}

CTestPattern::Code WidestCode() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return CTestPattern::Code::kAvx512;
    if (__builtin_cpu_supports("avx2")) return CTestPattern::Code::kAvx2;
    return CTestPattern::Code::kBaseline;
}

std::atomic<CTestPattern::Code>& CodeInUse() {
    static std::atomic<CTestPattern::Code> code{WidestCode()};
    return code;
}
#endif

template <Mode kMode>
std::uint64_t Run(CTestPattern::State& state, std::uint8_t* out, const std::uint8_t* in, std::uint64_t rounds) {
#if BS_PATTERN_WIDE_VECTORS
    switch (CodeInUse().load(std::memory_order_relaxed)) {
    case CTestPattern::Code::kAvx512:
        return Avx512Rounds<kMode>(state.words.data(), out, in, rounds);
    case CTestPattern::Code::kAvx2:
        return Avx2Rounds<kMode>(state.words.data(), out, in, rounds);
    case CTestPattern::Code::kBaseline:
        break;
    }
#endif
    return BaselineRounds<kMode>(state.words.data(), out, in, rounds);
}

// The bytes of the current round, the state left as it is.
void CurrentRound(const CTestPattern::State& state, std::uint8_t (&round)[kRoundBytes]) {
    CTestPattern::State copy = state;
    Run<Mode::kFill>(copy, round, nullptr, 1);
}

// `count` bytes of `data` against the current round's from byte `from` on; `offset` is where
// `data` lies in what the caller compares.
std::optional<PatternDifference> CompareWithRound(const CTestPattern::State& state, const std::uint8_t* data,
                                                  std::size_t count, std::size_t from, std::size_t offset) {
    std::uint8_t round[kRoundBytes];
    CurrentRound(state, round);
    for (std::size_t i = 0; i < count; ++i)
        if (data[i] != round[from + i]) return PatternDifference{offset + i, round[from + i]};
    return std::nullopt;
}

}  // namespace

CTestPattern::Code CTestPattern::UseCode(Code code) {
#if BS_PATTERN_WIDE_VECTORS
    const Code widest = WidestCode();
    CodeInUse().store(static_cast<int>(code) < static_cast<int>(widest) ? code : widest, std::memory_order_relaxed);
    return CodeInUse().load(std::memory_order_relaxed);
#else
    (void)code;
    return Code::kBaseline;
#endif
}

void CTestPattern::Seed(std::uint64_t seed) {
    for (std::size_t generator = 0; generator < kGenerators; ++generator) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            m_state.words[k * kGenerators + generator] = z ^ (z >> 31);
        }
    }
    m_state.used = 0;
}

void CTestPattern::Skip(std::uint64_t length) {
    const std::uint64_t total = m_state.used + length;
    Run<Mode::kSkip>(m_state, nullptr, nullptr, total / kRoundBytes);
    m_state.used = static_cast<std::uint32_t>(total % kRoundBytes);
}

void CTestPattern::Fill(std::uint8_t* buffer, std::size_t length) {
    std::uint8_t round[kRoundBytes];
    std::size_t done = 0;
    if (m_state.used != 0 && length > 0) {
        done = std::min(length, kRoundBytes - m_state.used);
        CurrentRound(m_state, round);
        std::memcpy(buffer, round + m_state.used, done);
        Skip(done);
    }
    const std::uint64_t rounds = (length - done) / kRoundBytes;
    Run<Mode::kFill>(m_state, buffer + done, nullptr, rounds);
    done += rounds * kRoundBytes;
    if (done < length) {
        CurrentRound(m_state, round);
        std::memcpy(buffer + done, round, length - done);
        Skip(length - done);
    }
}

std::optional<PatternDifference> CTestPattern::Compare(const std::uint8_t* data, std::size_t length) {
    std::optional<PatternDifference> difference;
    std::size_t done = 0;
    if (m_state.used != 0 && length > 0) {
        done = std::min(length, kRoundBytes - m_state.used);
        difference = CompareWithRound(m_state, data, done, m_state.used, 0);
        Skip(done);
    }
    if (!difference) {
        const std::uint64_t rounds = (length - done) / kRoundBytes;
        const std::uint64_t equal = Run<Mode::kCompare>(m_state, nullptr, data + done, rounds);
        done += equal * kRoundBytes;
        if (equal < rounds)
            difference = CompareWithRound(m_state, data + done, kRoundBytes, 0, done);
        else if (done < length)
            difference = CompareWithRound(m_state, data + done, length - done, 0, done);
    }
    Skip(length - done);
    return difference;
}
