#pragma once
// The data the disk test writes: eight xoshiro256++ generators (Blackman and Vigna) side by side,
// all seeded through one SplitMix64 sequence as its authors recommend: generator j takes its four
// state words from SplitMix64's values 4j to 4j+3. The data is a sequence of rounds of 64 bytes;
// round r holds the r-th value of generator 0, then of generator 1, ... of generator 7, each stored
// low byte first. Eight independent generators let the compiler work on them in vector registers
// (and the machine's wider ones are chosen at run time where it has them), several times as fast
// as one generator, which shows on fast disks.
//
// Each value fills two 32-bit words, each a full 32-bit value: the C library's rand() gives 15
// bits on Windows, which would leave the top 17 bits of every word zero and let stuck bits there
// pass.
//
// The data is one byte stream whatever the pieces it is asked for in: filling 100 bytes and then
// 28 gives what filling 128 at once gives. The read-back regenerates exactly what was written from
// a saved state (copy the object, or GetState before and SetState after) and compares as it goes,
// with no second buffer. A dialog seeds once and lets successive tests continue the sequence.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The first byte that differs from the pattern: its offset in what was compared and what the
// pattern holds there.
struct PatternDifference {
    std::size_t offset = 0;
    std::uint8_t expected = 0;

    friend bool operator==(const PatternDifference&, const PatternDifference&) = default;
};

class CTestPattern {
public:
    static constexpr std::size_t kGenerators = 8;
    static constexpr std::size_t kRoundBytes = 8 * kGenerators;

    struct State {
        // Word k of generator j at [k * kGenerators + j]: the state that makes the current round.
        std::array<std::uint64_t, 4 * kGenerators> words{};
        // Bytes of the current round given out already (less than kRoundBytes).
        std::uint32_t used = 0;

        friend bool operator==(const State&, const State&) = default;
    };

    CTestPattern() { Seed(0); }
    explicit CTestPattern(std::uint64_t seed) { Seed(seed); }

    void Seed(std::uint64_t seed);

    // Fills `length` bytes with the next bytes of the sequence.
    void Fill(std::uint8_t* buffer, std::size_t length);
    // Compares `length` bytes with the next bytes of the sequence and moves past them whatever it
    // finds; the first difference, if any.
    std::optional<PatternDifference> Compare(const std::uint8_t* data, std::size_t length);
    // Moves past the next `length` bytes of the sequence.
    void Skip(std::uint64_t length);

    State GetState() const { return m_state; }
    // A state from GetState.
    void SetState(const State& state) { m_state = state; }

    // The code that makes and compares the pattern: the baseline x86-64 code (the compiler's
    // vectors in SSE2 registers), AVX2, or AVX-512 (AVX2's vectors with AVX-512's rotate and
    // three-way logic instructions). The widest the machine has runs unless told otherwise.
    enum class Code { kBaseline, kAvx2, kAvx512 };
    // Chooses `code`, or the widest below it that the machine has, so that a test can check each
    // against the others; returns the code that runs now. The same bytes every way.
    static Code UseCode(Code code);

private:
    State m_state;
};
