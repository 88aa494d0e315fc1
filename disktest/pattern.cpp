#include "disktest/pattern.h"

namespace {

inline std::uint64_t RotateLeft(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

// Written byte by byte so that the order is the same on any machine; compilers make one store of
// it.
inline void PutLe64(std::uint8_t* p, std::uint64_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
    p[4] = static_cast<std::uint8_t>(value >> 32);
    p[5] = static_cast<std::uint8_t>(value >> 40);
    p[6] = static_cast<std::uint8_t>(value >> 48);
    p[7] = static_cast<std::uint8_t>(value >> 56);
}

}  // namespace

void CTestPattern::Seed(std::uint64_t seed) {
    for (std::uint64_t& word : m_state) {
        std::uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        word = z ^ (z >> 31);
    }
}

std::uint64_t CTestPattern::Next() {
    std::uint64_t* s = m_state.data();
    const std::uint64_t result = RotateLeft(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = RotateLeft(s[3], 45);
    return result;
}

void CTestPattern::Fill(std::uint8_t* buffer, std::size_t length) {
    std::uint8_t* out = buffer;
    for (std::size_t values = length / 8; values > 0; --values, out += 8) PutLe64(out, Next());
    const std::size_t rest = length % 8;
    if (rest > 0) {
        std::uint8_t last[8];
        PutLe64(last, Next());
        for (std::size_t i = 0; i < rest; ++i) out[i] = last[i];
    }
}
