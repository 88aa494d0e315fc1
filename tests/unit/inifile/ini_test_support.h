#pragma once
// Small helpers shared by the INI store tests: a scratch folder per test and file bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "inifile/inifile.h"

namespace initest {

using Bytes = std::vector<unsigned char>;

// The bytes of 16-bit units, low byte first, built here without the store's own codec.
inline Bytes Le(std::u16string_view units) {
    Bytes bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

inline Bytes ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline CIniFile::Record Rec(const std::wstring& comments, wchar_t mark, const std::wstring& section,
                            const std::wstring& key, const std::wstring& value) {
    CIniFile::Record record;
    record.comments = comments;
    record.commentMark = mark;
    record.section = section;
    record.key = key;
    record.value = value;
    return record;
}

// Wide names as the store takes them (see FilePath in the store): UTF-8 on the disk where
// wchar_t is 32 bits wide.
inline std::filesystem::path ToPath(const std::wstring& name) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::filesystem::path(name);
    } else {
        return std::filesystem::path(std::u32string(name.begin(), name.end()));
    }
}

inline std::wstring FromPath(const std::filesystem::path& path) {
    if constexpr (sizeof(wchar_t) == 2) {
        return path.wstring();
    } else {
        const std::u32string text = path.u32string();
        return std::wstring(text.begin(), text.end());
    }
}

// A fresh folder under the system's temporary folder, removed after the test.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() /
                  ("inifile-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path Path(const std::wstring& name) const { return folder_ / ToPath(name); }
    std::wstring Name(const std::wstring& name) const { return FromPath(Path(name)); }

    // A file with the given content, by its wide name.
    std::wstring FileWith(const Bytes& bytes, const std::wstring& name = L"settings.ini") const {
        WriteBytes(Path(name), bytes);
        return Name(name);
    }

    // Names of everything in the folder, to catch leftover temporary files.
    std::vector<std::wstring> Entries() const {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(FromPath(entry.path().filename()));
        }
        return names;
    }

    std::filesystem::path folder_;
};

}  // namespace initest

// Readable failure output for records.
inline void PrintTo(const CIniFile::Record& r, std::ostream* os) {
    auto show = [os](const std::wstring& text) {
        *os << '"';
        for (const wchar_t c : text) {
            if (c >= 0x20 && c < 0x7F) {
                *os << static_cast<char>(c);
            } else {
                *os << "\\x" << std::hex << static_cast<unsigned long>(c) << std::dec;
            }
        }
        *os << '"';
    };
    *os << "{comments ";
    show(r.comments);
    *os << ", mark ";
    show(std::wstring(1, r.commentMark));
    *os << ", section ";
    show(r.section);
    *os << ", key ";
    show(r.key);
    *os << ", value ";
    show(r.value);
    *os << "}";
}
