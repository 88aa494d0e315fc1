#pragma once
// The user-data block: the 512 bytes at serial-flash address 0x8000 from which the bridge takes
// the enclosure's USB identity (vendor and product IDs, and the manufacturer, product and
// serial-number string descriptors). Beside it, the tag section that Start Test checks and Clear
// Record erases.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kUserDataAddress = 0x8000;
inline constexpr std::size_t kUserDataBytes = 512;
// The longest strings whose descriptors still end before the next field, in UTF-16 code units.
inline constexpr std::size_t kMaxManufacturerUnits = 18;
inline constexpr std::size_t kMaxProductUnits = 21;
inline constexpr std::size_t kMaxSerialUnits = 12;

// The sector of the enclosure's RFID tag records; its first 512 bytes are read and compared.
inline constexpr int kTagSectionAddress = 0x9000;
inline constexpr std::size_t kTagSectionBytes = 512;

using UserDataBlock = std::array<std::uint8_t, kUserDataBytes>;

// How many UTF-16 code units the text takes in the flash (a character beyond U+FFFF takes two,
// whatever the width of wchar_t).
std::size_t Utf16Units(const std::wstring& text);

// The bridge's template with the IDs (low byte first) and the three descriptors filled in: length
// byte 2 × units + 2, type 3, then the text in UTF-16LE. Beyond a shorter text the template's
// sample characters stay. The strings must be within the limits above.
UserDataBlock BuildUserDataBlock(std::uint16_t vid, std::uint16_t pid,
                                 const std::wstring& manufacturer, const std::wstring& product,
                                 const std::wstring& serial);
