#include "tester/user_data_block.h"

#include <algorithm>
#include <vector>

#include "inifile/simple_codecvt.h"

namespace {

// The first 128 bytes as the bridge's vendor delivers them; the rest of the block is zero.
constexpr std::uint8_t kTemplate[128] = {
    0x2D, 0x6B, 0x19, 0x47, 0xFF, 0xFF, 0x0A, 0x0B, 0x03, 0x01, 0xFF, 0x00,
    // manufacturer descriptor at 12: "123456789012345678"
    0x26, 0x03, '1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0, '7', 0, '8', 0, '9', 0, '0', 0, '1',
    0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0, '7', 0, '8', 0, 0xFF, 0x00,
    // product descriptor at 52: "987654321098765432109"
    0x2C, 0x03, '9', 0, '8', 0, '7', 0, '6', 0, '5', 0, '4', 0, '3', 0, '2', 0, '1', 0, '0', 0, '9',
    0, '8', 0, '7', 0, '6', 0, '5', 0, '4', 0, '3', 0, '2', 0, '1', 0, '0', 0, '9', 0,
    // serial-number descriptor at 96: "0123456789AB"
    0x1A, 0x03, '0', 0, '1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0, '7', 0, '8', 0, '9', 0, 'A',
    0, 'B', 0, 0x00, 0x00, 0x08, 0xB6, 0x4A, 0x4D};

constexpr std::size_t kManufacturerAt = 12;
constexpr std::size_t kProductAt = 52;
constexpr std::size_t kSerialAt = 96;

std::vector<unsigned char> Utf16Le(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    Simple_codecvt::Encode(text, bytes);
    return bytes;
}

// Length and characters; the type byte after the length is the template's. A text beyond the
// limits would run into the next field; it never runs past the block.
void PutDescriptor(UserDataBlock& block, std::size_t at, const std::wstring& text) {
    const std::vector<unsigned char> bytes = Utf16Le(text);
    block[at] = static_cast<std::uint8_t>(bytes.size() + 2);
    const std::size_t fits = std::min(bytes.size(), block.size() - at - 2);
    std::copy_n(bytes.begin(), fits, block.begin() + static_cast<std::ptrdiff_t>(at + 2));
}

}  // namespace

std::size_t Utf16Units(const std::wstring& text) {
    return Utf16Le(text).size() / 2;
}

UserDataBlock BuildUserDataBlock(std::uint16_t vid, std::uint16_t pid,
                                 const std::wstring& manufacturer, const std::wstring& product,
                                 const std::wstring& serial) {
    UserDataBlock block{};
    std::copy(std::begin(kTemplate), std::end(kTemplate), block.begin());
    block[0] = static_cast<std::uint8_t>(vid & 0xFF);
    block[1] = static_cast<std::uint8_t>(vid >> 8);
    block[2] = static_cast<std::uint8_t>(pid & 0xFF);
    block[3] = static_cast<std::uint8_t>(pid >> 8);
    PutDescriptor(block, kManufacturerAt, manufacturer);
    PutDescriptor(block, kProductAt, product);
    PutDescriptor(block, kSerialAt, serial);
    return block;
}
