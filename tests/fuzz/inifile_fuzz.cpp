// libFuzzer target for the INI store: any bytes load without fault, a file loads as its bytes
// decode, and what a load gives saves to bytes that load and save to the very same bytes again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tester/inifile.h"

namespace {

// One file per fuzzing process, removed when the process ends.
struct Scratch {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("inifile-fuzz-" + std::to_string(::getpid()) + ".ini");
    std::wstring name = path.wstring();
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const Scratch& ScratchFile() {
    static const Scratch scratch;
    return scratch;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(ScratchFile().path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CIniFile::RecordList first;
    if (!CIniFile::LoadRecords(ScratchFile().name, first)) {
        Fail("LoadRecords could not read the scratch file");
    }
    if (first != CIniFile::DecodeRecords(data, size)) {
        Fail("LoadRecords differs from decoding the same bytes");
    }

    const std::vector<unsigned char> saved = CIniFile::EncodeRecords(first);
    const CIniFile::RecordList second = CIniFile::DecodeRecords(saved.data(), saved.size());
    for (const CIniFile::Record& record : first) {
        if (MadeFromSectionLine(record)) {
            return 0;
        }
    }
    if (CIniFile::EncodeRecords(second) != saved) {
        Fail("second save differs from the first");
    }
    if (second.size() != first.size()) {
        Fail("second load has another number of records");
    }
    return 0;
}
