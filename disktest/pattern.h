#pragma once
// The data the disk test writes: xoshiro256** (Blackman and Vigna), seeded through SplitMix64 as
// its authors recommend. Each 64-bit value is stored low byte first and fills two 32-bit words,
// each a full 32-bit value: the C library's rand() gives 15 bits on Windows, which would leave the
// top 17 bits of every word zero and let stuck bits there pass. It makes its data two to three
// times as fast as PCG32, which shows on fast disks.
//
// The read-back regenerates exactly what was written from a saved state: copy the object, or
// GetState before and SetState after. A dialog seeds once and lets successive tests continue the
// sequence.

#include <array>
#include <cstddef>
#include <cstdint>

class CTestPattern {
public:
    using State = std::array<std::uint64_t, 4>;

    CTestPattern() { Seed(0); }
    explicit CTestPattern(std::uint64_t seed) { Seed(seed); }

    // The state is the next four SplitMix64 values from `seed`.
    void Seed(std::uint64_t seed);

    std::uint64_t Next();
    // Fills `length` bytes with the next values, each stored low byte first. A value that does not
    // fit whole gives its low bytes; the rest of it is dropped.
    void Fill(std::uint8_t* buffer, std::size_t length);

    State GetState() const { return m_state; }
    // A state from GetState (never all zero).
    void SetState(const State& state) { m_state = state; }

private:
    State m_state;
};
