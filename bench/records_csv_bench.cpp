// `bridgetool records --csv` on results.csv files of 10^4, 10^5 and 10^6 records: the peak memory
// (the child's maximum resident set) and the time of the real program, each run checked against
// the figures the records were made with. An empty file (the header only) gives the program's own
// footprint.
//
//   records_csv_bench [rounds] [records...]   (defaults: 3 rounds; 10000 100000 1000000)
//
// Native (Linux): the program runs as a child, measured by wait4.

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/unit_record.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A record of a line of three test stations and a flash station: distinct serials, one run in ten
// a FAIL with one of a few reasons, speeds with one decimal as the programs write them.
records::UnitRecord Record(std::uint64_t n) {
    static const wchar_t* const kStations[] = {L"LINE-1", L"LINE-2", L"LINE-3", L"FLASH-1"};
    static const wchar_t* const kReasons[] = {L"Write/Read ERROR!", L"Tag section: invalid.",
                                              L"Too slow: write 0.6 MB/s (minimum 5.0), read 0.6 MB/s (minimum 0.0)",
                                              L"EEPROM Clear fail."};
    records::UnitRecord r;
    wchar_t text[64];
    std::swprintf(text, 64, L"2026-%02d-%02dT%02d:%02d:%02d+01:00", static_cast<int>(1 + n / 86400 % 12),
                  static_cast<int>(1 + n / 3600 % 28), static_cast<int>(n / 60 % 24), static_cast<int>(n % 60),
                  static_cast<int>(n * 7 % 60));
    r.time = text;
    r.station = kStations[n % 4];
    const bool flash = n % 4 == 3;
    r.program = flash ? L"Flammo 1.0.0.1" : L"Tessaro 1.0.0.1";
    r.identifier = L"USB\\VID_6B2D&PID_7206\\0001";
    r.vid = L"6b2d";
    r.pid = L"7206";
    if (flash) {
        r.imageFile = L"fw-2.1.kxb";
        r.imageSha256 = std::wstring(64, L'a');
    } else {
        r.manufacturer = L"NOVADISK";
        r.product = L"NOVADISK";
        std::swprintf(text, 64, L"%012" PRIX64, 0x100000000000ull + n);
        r.serial = text;
        r.testSizeMb = L"1000";
        std::swprintf(text, 64, L"%.1f", 80.0 + static_cast<double>(n * 37 % 400) / 10);
        r.writeMBps = text;
        std::swprintf(text, 64, L"%.1f", 90.0 + static_cast<double>(n * 53 % 400) / 10);
        r.readMBps = text;
    }
    const bool failed = n % 10 == 9;
    r.verdict = failed ? records::kFail : records::kPass;
    if (failed) r.reason = kReasons[n / 10 % 4];
    return r;
}

struct Run {
    bool ok = false;
    double ms = 0;
    double cpuMs = 0;   // user and system time together
    double peakMb = 0;
    std::string out;
};

// bridgetool records --csv FILE --json as a child, its output through a file.
Run RunTool(const fs::path& file, const fs::path& output) {
    Run run;
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) ::_exit(127);
        ::dup2(fd, 1);
        ::execl(BRIDGETOOL_PATH, "bridgetool", "records", "--csv", file.c_str(), "--json", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024;   // kilobytes on Linux
    const auto ms = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    std::ifstream in(output, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

int Fail(const char* what) {
    std::fprintf(stderr, "records_csv_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::uint64_t> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (counts.empty()) counts = {10000, 100000, 1000000};
    counts.insert(counts.begin(), 0);

    const fs::path folder = fs::temp_directory_path() / ("bs-records-csv-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "results.csv";
    const fs::path output = folder / "out.json";

    std::printf("%10s %10s %12s %12s %12s %14s\n", "records", "file MB", "time ms", "CPU ms", "peak MB",
                "peak / file");
    for (const std::uint64_t count : counts) {
        std::uint64_t serialsPassed = 0;
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << records::UnitRecordHeader();
            for (std::uint64_t n = 0; n < count; ++n) {
                const records::UnitRecord r = Record(n);
                serialsPassed += r.verdict == std::wstring(records::kPass) && !r.serial.empty();
                out << records::UnitRecordLine(r);
            }
            if (!out) return Fail("cannot write results.csv");
        }
        const double fileMb = static_cast<double>(fs::file_size(file)) / 1048576;
        std::vector<double> ms, cpu, peak;
        for (int round = 0; round < rounds; ++round) {
            const Run run = RunTool(file, output);
            if (!run.ok) return Fail("bridgetool records --csv failed");
            // The figures the records were made with.
            const std::string runs = "\"runs\":" + std::to_string(count) + ",";
            const std::string passed = "\"serials_passed\":" + std::to_string(serialsPassed) + ",";
            if (run.out.find(runs) == std::string::npos || run.out.find(passed) == std::string::npos)
                return Fail("the figures differ from the records written");
            ms.push_back(run.ms);
            cpu.push_back(run.cpuMs);
            peak.push_back(run.peakMb);
        }
        std::printf("%10" PRIu64 " %10.1f %12.0f %12.0f %12.1f %14s\n", count, fileMb, Median(ms), Median(cpu),
                    Median(peak),
                    count == 0 ? "-" : std::to_string(Median(peak) / fileMb).substr(0, 5).c_str());
        std::fflush(stdout);
    }
    fs::remove_all(folder);
    return 0;
}
