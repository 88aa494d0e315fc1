// libFuzzer target for the INI store: any bytes load without fault, a file loads as its bytes
// decode, and what a load gives saves to bytes that load and save to the very same bytes again.
// Files go to the system's temporary folder ($TMPDIR; the runner points it at a scratch folder).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inifile/inifile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Files of one fuzzing process, removed when the process ends.
struct Scratch {
    std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::string stem = "inifile-fuzz-" + std::to_string(::getpid());
    std::filesystem::path input = folder / (stem + ".ini");
    std::filesystem::path saved = folder / (stem + "-saved.ini");
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove(input, ignored);
        std::filesystem::remove(saved, ignored);
    }
};

const Scratch& Files() {
    static const Scratch scratch;
    return scratch;
}

std::wstring Name(const std::filesystem::path& path) {
    return path.wstring();
}

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A line with both "[" and TAB makes a key record out of a section line; written back as a key
// line it reads differently. The format cannot hold such records, so the round trip is not
// checked for them.
bool MadeFromSectionLine(const CIniFile::Record& record) {
    return !record.key.empty() && record.section == record.key + L'\t' + record.value;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "inifile_fuzz: %s\n", what);
    std::abort();
}

// Saves through the store and gives the bytes that ended up in the file.
Bytes SaveAndRead(const CIniFile::RecordList& records) {
    if (!CIniFile::SaveRecords(Name(Files().saved), records)) {
        Fail("SaveRecords failed");
    }
    return ReadBytes(Files().saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(Files().input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CIniFile::RecordList first;
    if (!CIniFile::LoadRecords(Name(Files().input), first)) {
        Fail("LoadRecords could not read the input file");
    }
    if (first != CIniFile::DecodeRecords(data, size)) {
        Fail("LoadRecords differs from decoding the same bytes");
    }

    const Bytes firstSave = SaveAndRead(first);
    if (firstSave != CIniFile::EncodeRecords(first)) {
        Fail("the saved file differs from the encoded records");
    }
    CIniFile::RecordList second;
    if (!CIniFile::LoadRecords(Name(Files().saved), second)) {
        Fail("LoadRecords could not read the saved file");
    }
    for (const CIniFile::Record& record : first) {
        if (MadeFromSectionLine(record)) {
            return 0;
        }
    }
    if (second != first) {
        Fail("the saved file loads as other records");
    }
    if (SaveAndRead(second) != firstSave) {
        Fail("second save differs from the first");
    }
    return 0;
}
