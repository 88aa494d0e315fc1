#pragma once
// Writes 8-bit RGB images as PNG files (stored, uncompressed deflate blocks: no zlib needed).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace e2e {

// rgb holds width * height * 3 bytes, rows top to bottom. False when the file cannot be written.
bool WritePng(const std::filesystem::path& path, unsigned width, unsigned height, const std::vector<std::uint8_t>& rgb);

}  // namespace e2e
