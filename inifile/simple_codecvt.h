#pragma once
// The store's file encoding: 16-bit code units, low byte first, with no byte-order mark written or
// skipped. Characters pass through unconverted, so a settings file written on one system reads the
// same on the other whatever the width of wchar_t.
//
// With a 16-bit wchar_t each character is one code unit. With a 32-bit wchar_t a surrogate pair of
// the file becomes the one character it encodes and such a character is written back as the pair;
// every other unit, an unpaired surrogate included, is one character. Either way the units of a
// file read and written again are the units it had.

#include <cstddef>
#include <string>
#include <vector>

class Simple_codecvt {
public:
    // One character per 16-bit unit (see above); an odd last byte is no unit and is ignored.
    static std::wstring Decode(const unsigned char* data, std::size_t size);

    // Appends the units of `text` to `out`. A character that UTF-16 cannot hold (only possible with
    // a 32-bit wchar_t) is written as U+FFFD.
    static void Encode(const std::wstring& text, std::vector<unsigned char>& out);

    // Orders two texts as sequences of 16-bit code units, as they stand in the file: negative,
    // zero or positive like wcscmp.
    static int CompareUnits(const std::wstring& a, const std::wstring& b);
};
