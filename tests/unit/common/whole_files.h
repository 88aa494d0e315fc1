#pragma once
// Whole small files as text, for the tests of the whole-file replace.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/atomic_file.h"

namespace whole_files {

inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// os::ReplaceWholeFile with the text as the content.
inline bool Replace(const std::filesystem::path& file, const std::string& text) {
    return os::ReplaceWholeFile(file, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace whole_files
