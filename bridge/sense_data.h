#pragma once
// The sense data a device returns with CHECK CONDITION, reduced to what decides what to do next:
// the sense key and the additional sense code with its qualifier.

#include <cstddef>
#include <cstdint>

// Sense data, fixed (70h/71h) or descriptor (72h/73h) format.
struct SenseSummary {
    bool valid = false;
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};
SenseSummary ParseSense(const std::uint8_t* sense, std::size_t length);

inline constexpr std::uint8_t kSenseKeyNotReady = 0x02;
inline constexpr std::uint8_t kSenseKeyUnitAttention = 0x06;
