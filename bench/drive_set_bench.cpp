// Throughput of CBridgeDriveSet::WriteSectors / ReadSectors on an emulated disk, against plain
// sequential 64 KiB positioned writes and reads of the same disk image. All go through the page
// cache. Three ways:
//   emulated    the drive set on the programs' port, the emulated enclosure answering each command
//               (it checks its settings file before every command)
//   bare port   the drive set on a port that turns READ(10)/WRITE(10) straight into file I/O: what
//               the drive set and its pass-through block cost by themselves
//   plain       pread/pwrite of 64 KiB
//
//   drive_set_bench [MiB] [rounds]      (defaults: 256 MiB, 5 rounds; the median is reported)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/file_port.h"
#include "bridge/drive_set.h"
#include "emulator/file.h"
#include "emulator/state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kStep = 65536;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool PlainWrite(const emu::File& file, const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t done = 0; done < length; done += kStep)
        if (!file.WriteAt(done, data + done, std::min(kStep, length - done))) return false;
    return true;
}

bool PlainRead(const emu::File& file, std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t done = 0; done < length; done += kStep) {
        const std::uint32_t n = std::min(kStep, length - done);
        if (file.ReadAt(done, data + done, n) != static_cast<std::int64_t>(n)) return false;
    }
    return true;
}

int Fail(const char* what) {
    std::fprintf(stderr, "drive_set_bench: %s\n", what);
    return 1;
}

// A BRIDGE_EMULATOR root of its own in the temporary folder, removed at the end.
struct BenchRoot {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("drive-set-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    BenchRoot() {
        std::filesystem::create_directories(path);
        setenv(emu::kRootVariable, path.string().c_str(), 1);
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned mib = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib == 0 || mib > 2048 || rounds <= 0) return Fail("usage: drive_set_bench [MiB 1..2048] [rounds]");
    const std::uint32_t length = mib << 20;

    BenchRoot root;
    std::string error;
    auto created = emu::Store(root.path).Create("bench", {.capacity = std::uint64_t{length} * 2}, &error);
    if (!created) return Fail(error.c_str());
    const emu::Enclosure& enclosure = *created;
    // A settings file written moments ago is re-read on every command (coarse file times); on a
    // station it was written long before. Date it back so that the steady state is measured.
    std::filesystem::last_write_time(enclosure.SettingsPath(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));

    CBridgeDriveSet set;
    set.SetIdentify("b719");
    if (set.Search() != 1) return Fail("the emulated disk was not found");
    emu::File file;
    if (!file.Open(enclosure.DiskPath(), true)) return Fail("cannot open the disk image");

    std::vector<std::uint8_t> data(length), back(length);
    for (std::uint32_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    // Warm-up: the sparse image gets its blocks once, before anything is timed.
    if (!PlainWrite(file, data.data(), length)) return Fail("warm-up write failed");

    const int fd = ::open(enclosure.DiskPath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open the disk image");
    FilePort barePort(fd, std::uint64_t{length} * 2);
    CBridgeDriveSet bare(barePort);
    bare.SetIdentify("b719");
    if (bare.Search() != 1) return Fail("the bare port's drive was not found");

    struct Way {
        const char* name;
        std::function<bool(const std::uint8_t*)> write;
        std::function<bool(std::uint8_t*)> read;
        std::vector<double> writeTimes, readTimes;
    };
    Way ways[] = {
        {"emulated",
         [&](const std::uint8_t* d) { return set.WriteSectors(0, 0, d, length) == 1; },
         [&](std::uint8_t* d) { return set.ReadSectors(0, 0, d, length) == 1; }, {}, {}},
        {"bare port",
         [&](const std::uint8_t* d) { return bare.WriteSectors(0, 0, d, length) == 1; },
         [&](std::uint8_t* d) { return bare.ReadSectors(0, 0, d, length) == 1; }, {}, {}},
        {"plain",
         [&](const std::uint8_t* d) { return PlainWrite(file, d, length); },
         [&](std::uint8_t* d) { return PlainRead(file, d, length); }, {}, {}},
    };
    constexpr int kWays = 3;

    // The ways take turns going first, so that none always finds the caches as another left them.
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < kWays; ++turn) {
            Way& way = ways[(r + turn) % kWays];
            auto t = Clock::now();
            if (!way.write(data.data())) return Fail("a write failed");
            way.writeTimes.push_back(Seconds(t));
            std::memset(back.data(), 0, length);
            t = Clock::now();
            if (!way.read(back.data())) return Fail("a read failed");
            way.readTimes.push_back(Seconds(t));
            if (back != data) return Fail("read back other data");
        }
    }
    set.CloseAll();
    bare.CloseAll();
    ::close(fd);
    file.Close();

    const double mibs = mib;
    const double pw = Median(ways[2].writeTimes), pr = Median(ways[2].readTimes);
    std::printf("%u MiB in 64 KiB steps, median of %d rounds; time relative to plain\n", mib, rounds);
    std::printf("%-10s %12s %8s %12s %8s %8s\n", "", "write", "", "read", "", "both");
    for (const Way& way : ways) {
        const double w = Median(way.writeTimes), rd = Median(way.readTimes);
        std::printf("%-10s %6.0f MiB/s %8.3f %6.0f MiB/s %8.3f %8.3f\n", way.name, mibs / w, w / pw, mibs / rd,
                    rd / pr, (w + rd) / (pw + pr));
    }
    return 0;
}
