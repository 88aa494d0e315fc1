// The duplicate-serial guard's check against results.csv files of 10^4, 10^5 and 10^6 earlier
// records: a full read of the file (FindPassedSerial, what every Start Test did before), the index's
// first lookup (a dialog's first Start Test) and its later ones, each after one record appended
// (the Start Tests after it), and one with nothing appended. Medians of the rounds; every answer is
// checked against the full read's.
//
//   serial_guard_bench [rounds] [records...]   (defaults: 5 rounds; 10000 100000 1000000)
//
// Portable: built natively and for Windows (run it under Wine there).

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/passed_serial_index.h"
#include "records/unit_record.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::wstring Serial(std::uint64_t n) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%012" PRIX64, n);
    return text;
}

// A record as a station writes it, about 133 bytes; nine in ten pass.
records::UnitRecord Record(std::uint64_t n) {
    records::UnitRecord r;
    wchar_t time[40];
    std::swprintf(time, 40, L"2026-%02d-%02dT%02d:%02d:%02d+01:00", static_cast<int>(1 + n / 86400 % 12),
                  static_cast<int>(1 + n / 3600 % 28), static_cast<int>(n / 60 % 24), static_cast<int>(n % 60),
                  static_cast<int>(n * 7 % 60));
    r.time = time;
    r.station = L"LINE-3";
    r.program = L"Tessaro 1.0.0.1";
    r.identifier = L"USB\\VID_6B2D&PID_7206\\0001";
    r.vid = L"6b2d";
    r.pid = L"7206";
    r.manufacturer = L"NOVADISK";
    r.product = L"NOVADISK";
    r.serial = Serial(0x100000000000ull + n);
    r.testSizeMb = L"1000";
    r.writeMBps = L"95.3";
    r.readMBps = L"110.2";
    r.verdict = n % 10 == 9 ? records::kFail : records::kPass;
    if (n % 10 == 9) r.reason = L"Write/Read ERROR!";
    return r;
}

bool Agree(records::PassedSerialIndex& index, const std::wstring& file, const std::wstring& serial,
           records::SerialLookup& answer, double& ms) {
    std::wstring passedOn, fullPassedOn;
    const Clock::time_point start = Clock::now();
    answer = index.Find(serial, passedOn);
    ms = Ms(start);
    const records::SerialLookup full = records::FindPassedSerial(file, serial, fullPassedOn);
    return answer == full && passedOn == (full == records::SerialLookup::kFound ? fullPassedOn : passedOn);
}

int Fail(const char* what) {
    std::fprintf(stderr, "serial_guard_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::uint64_t> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (counts.empty()) counts = {10000, 100000, 1000000};

    const fs::path folder = fs::temp_directory_path() / "bs-serial-guard-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::wstring file = (folder / "results.csv").wstring();

    std::printf("%10s %10s %14s %14s %14s %14s %12s %10s\n", "records", "MB", "full read ms", "first ms",
                "later ms", "unchanged ms", "later bytes", "index MB");
    for (const std::uint64_t count : counts) {
        {
            std::ofstream out(folder / "results.csv", std::ios::binary | std::ios::trunc);
            out << records::UnitRecordHeader();
            for (std::uint64_t n = 0; n < count; ++n) out << records::UnitRecordLine(Record(n));
            if (!out) return Fail("cannot write results.csv");
        }
        fs::remove(folder / "results.pending.csv");
        const double megabytes = static_cast<double>(fs::file_size(folder / "results.csv")) / 1e6;
        // Not in the file: the lookup of a new unit's serial, which has to see every record.
        const std::wstring fresh = Serial(0xF00000000000ull);
        std::vector<double> full, first, later, unchanged;
        std::uint64_t laterBytes = 0;
        double indexMegabytes = 0;
        std::uint64_t next = count;
        for (int round = 0; round < rounds; ++round) {
            std::wstring passedOn;
            Clock::time_point start = Clock::now();
            if (records::FindPassedSerial(file, fresh, passedOn) != records::SerialLookup::kNotFound)
                return Fail("the full read found a serial that is not there");
            full.push_back(Ms(start));

            records::PassedSerialIndex index(file);
            records::SerialLookup answer;
            double ms = 0;
            if (!Agree(index, file, fresh, answer, ms) || answer != records::SerialLookup::kNotFound)
                return Fail("first lookup differs from the full read");
            first.push_back(ms);
            // The Start Tests that follow: the one before appended its record.
            for (int unit = 0; unit < 4; ++unit) {
                std::wstring reason;
                const records::UnitRecord record = Record(next++);
                if (records::AppendUnitRecord(file, record, reason) != records::RecordPlace::kFile)
                    return Fail("cannot append a record");
                if (!Agree(index, file, record.serial, answer, ms) ||
                    answer != (record.verdict == std::wstring(records::kPass) ? records::SerialLookup::kFound
                                                                              : records::SerialLookup::kNotFound))
                    return Fail("later lookup differs from the full read");
                if (index.LastFind().results != records::PassedSerialIndex::Reading::kAppended)
                    return Fail("later lookup read the file whole");
                later.push_back(ms);
                laterBytes = index.LastFind().bytesRead;
            }
            if (!Agree(index, file, fresh, answer, ms)) return Fail("unchanged lookup differs from the full read");
            unchanged.push_back(ms);
            indexMegabytes = static_cast<double>(index.MemoryBytes()) / 1e6;
        }
        std::printf("%10" PRIu64 " %10.1f %14.1f %14.1f %14.3f %14.3f %12" PRIu64 " %10.1f\n", count, megabytes,
                    Median(full), Median(first), Median(later), Median(unchanged), laterBytes, indexMegabytes);
        std::fflush(stdout);
    }
    fs::remove_all(folder);
    return 0;
}
