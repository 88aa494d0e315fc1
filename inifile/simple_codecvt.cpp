/*
 * Turns little-endian 16-bit units into wide strings and back, with the width of wchar_t settled
 * at compile time. Surrogate pairs are joined and split only where wchar_t is wider than 16 bits.
 * Comparison there goes through the encoder too, so the order follows the units that would be
 * written. No state is kept between calls.
 */
#include "inifile/simple_codecvt.h"

#include <cstdint>

namespace {

constexpr bool kWideIs16Bit = sizeof(wchar_t) == 2;

void PutUnit(std::uint16_t unit, std::vector<unsigned char>& out) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
}

// Goes through Encode so that pair splitting and the U+FFFD substitution have one definition; each
// byte pair is then reassembled low byte first.
std::u16string ToUnits(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    Simple_codecvt::Encode(text, bytes);
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return units;
}

}  // namespace

std::wstring Simple_codecvt::Decode(const unsigned char* data, std::size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = data[2 * i] | (static_cast<std::uint32_t>(data[2 * i + 1]) << 8);
        if constexpr (!kWideIs16Bit) {
            // The bound on i + 1 keeps the look-ahead inside the data; a high surrogate in the
            // last unit falls through and is kept as it is.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
                const std::uint32_t next =
                    data[2 * i + 2] | (static_cast<std::uint32_t>(data[2 * i + 3]) << 8);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) +
                                                        (next - 0xDC00)));
                    // Skips the low surrogate just consumed, which would otherwise be added again
                    // as a character of its own.
                    ++i;
                    continue;
                }
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

void Simple_codecvt::Encode(const std::wstring& text, std::vector<unsigned char>& out) {
    out.reserve(out.size() + 2 * text.size());
    for (const wchar_t c : text) {
        if constexpr (kWideIs16Bit) {
            PutUnit(static_cast<std::uint16_t>(c), out);
        } else {
            const auto code = static_cast<std::uint32_t>(c);
            if (code <= 0xFFFF) {
                PutUnit(static_cast<std::uint16_t>(code), out);
            } else if (code <= 0x10FFFF) {
                // For example, U+1F600 leaves 0xF600 after the subtraction: the top bits 0x3D give
                // 0xD83D, the low ten bits 0x200 give 0xDE00.
                PutUnit(static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)), out);
                PutUnit(static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)), out);
            } else {
                PutUnit(0xFFFD, out);
            }
        }
    }
}

int Simple_codecvt::CompareUnits(const std::wstring& a, const std::wstring& b) {
    if constexpr (kWideIs16Bit) {
        return a.compare(b);
    } else {
        // Code point order and code unit order differ for characters above the surrogates.
        return ToUnits(a).compare(ToUnits(b));
    }
}
