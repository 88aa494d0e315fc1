/*
 * Converts between wide text and UTF-8 one code point at a time. ToUtf8 joins surrogate pairs
 * where wchar_t has 16 bits and hands each code point to AppendUtf8; FromUtf8 decodes and checks
 * one sequence, then writes it through put. Neither direction reports an error: bad input turns
 * into U+FFFD and the scan goes on behind it.
 */
#include "platform/os/utf8.h"

namespace os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    // The replacement takes the three-byte branch below and comes out as EF BF BD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Where wchar_t is signed the cast extends the sign; the mask brings the unit back to
            // 0..0xFFFF for the surrogate tests.
            c &= 0xFFFF;
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            if (high && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
                    // without its low one keeps its value and is replaced in AppendUtf8.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::wstring FromUtf8(std::string_view bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    const auto put = [&text](char32_t c) {
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            // The reverse of the joining in ToUtf8: 0x1F600 leaves 0xF600, whose upper ten bits
            // 0x3D give D83D and lower ten 0x200 give DE00.
            c -= 0x10000;
            text += static_cast<wchar_t>(0xD800 + (c >> 10));
            text += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            text += static_cast<wchar_t>(c);
        }
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        char32_t c = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            smallest = 0x10000;
        }
        // A lead byte that fits no pattern leaves length at 0 and fails here, as does a sequence
        // cut off by the end of the input, before the loop could read past it.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // C0 80 would decode to 0, below the 0x80 that two bytes must reach, so the overlong form
        // is refused.
        if (valid && (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) valid = false;
        if (!valid) {
            put(kReplacement);
            // Only the lead byte is passed over, so a good character right behind it survives: E2
            // 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        put(c);
        i += static_cast<std::size_t>(length);
    }
    return text;
}

}  // namespace os
