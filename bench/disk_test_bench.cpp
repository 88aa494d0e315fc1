// The tester's disk test (CDiskTest: generate, write, read back, regenerate, compare) through the
// drive set on a file-backed port, against plain sequential 64 KiB pwrite/pread of the same area
// of the same file, taking turns; twice: through the page cache, where the test's own work (making
// and comparing the pattern) shows at its largest, and with O_DIRECT, where the device sets the
// pace as a disk behind a USB bridge does. The test runs four ways (file_port.h): one command after
// the other (a port that answers within the call), two in flight on a port thread that sleeps or
// polls while it waits, and two in flight through the kernel's asynchronous I/O. The "commands"
// rows are the time the test spends with a command outstanding, as it reports it; "port's I/O" the
// port thread's time inside pread/pwrite. Each comparison runs on three disks: 512-byte blocks
// below 2^32 (READ/WRITE(10)), 4096-byte blocks (16 blocks a command), and 512-byte blocks with the
// area past block 2^32 (READ/WRITE(16); the image file is the end of a 3 TiB disk). Then the
// pattern's rates, and the peak memory (ru_maxrss) of a process that runs one test of 100 MB and
// one of 2047 MB, the largest, each way.
//
//   disk_test_bench [MiB] [rounds] [cached|direct]   (defaults: 512 MiB, 5 rounds, both and the
//                                                     rest; the median is reported)
//   disk_test_bench --pattern [MiB] [rounds]          the pattern's rates alone

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/file_port.h"
#include "bridge/drive_set.h"
#include "disktest/disk_check.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kStep = 65536;
constexpr std::uint64_t kSlackBytes = 1 << 20;  // room for the 100 blocks behind the area

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Fail(const char* what) {
    std::fprintf(stderr, "disk_test_bench: %s\n", what);
    return 1;
}

std::filesystem::path TempImage(const char* what) {
    return std::filesystem::temp_directory_path() /
           ("disk-test-bench-" + std::string(what) + "-" + std::to_string(::getpid()) + ".img");
}

// A sparse image file that is removed again with this object.
struct Image {
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t bytes = 0;

    Image(std::filesystem::path at, std::uint64_t size, bool direct)
        : path(std::move(at)), bytes(size) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0),
                    0600);
        if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Image() {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// Seconds of one round, write and read apart.
struct Pair {
    double write = 0, read = 0;
    double Both() const { return write + read; }
};

// What one way took in each round.
struct Rounds {
    std::vector<Pair> rounds;
    std::vector<double> Writes() const {
        std::vector<double> v;
        for (const Pair& p : rounds) v.push_back(p.write);
        return v;
    }
    std::vector<double> Reads() const {
        std::vector<double> v;
        for (const Pair& p : rounds) v.push_back(p.read);
        return v;
    }
};

// The disk the image file stands for.
struct Geometry {
    const char* name;
    std::uint32_t blockLength;
    std::uint64_t blocksBefore;   // blocks of the disk before the image file's first
};
constexpr Geometry kGeometries[] = {
    {"512-byte blocks, READ/WRITE(10)", 512, 0},
    {"4096-byte blocks, READ/WRITE(10)", 4096, 0},
    {"512-byte blocks past 2^32 (3 TiB), READ/WRITE(16)", 512, (3ull << 31) - (1ull << 22)},
};

double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One disk test's figures: its phases by the progress reports, the time inside its commands as it
// measures it, the processor time of the thread that runs it, and, through the asynchronous
// port, the port thread's time inside pread/pwrite and its processor time.
struct TestRun {
    Pair whole, commands, portIo;
    double testProcessor = 0, portProcessor = 0;
    double portIdle = 0;                    // the port thread waiting with no command queued
    double threadSlept = 0, callerSlept = 0;   // times the port thread and AwaitRequest fell asleep
};

// One disk test of sizeMb on the image, through the file port that completes each command within
// its call (one command after the other) or through the one that completes them on its own thread
// (two in flight).
template <class Port>
bool RunDiskTestOn(Port& port, const Geometry& geometry, int sizeMb, CTestPattern& pattern, TestRun* run) {
    CBridgeDriveSet set(port);
    set.SetIdentify("b719");
    if (set.Search() != 1) return false;
    CDiskTest test(set);
    const DriveCapacity capacity = test.ReadCapacity();
    if (!capacity.Usable() || capacity.blockLength != geometry.blockLength) return false;

    const Clock::time_point start = Clock::now();
    const double processor = ThreadSeconds();
    Clock::time_point written = start;
    test.SetProgress([&](DiskTestPhase phase, std::uint64_t, std::uint64_t) {
        if (phase == DiskTestPhase::kWrite) written = Clock::now();
    });
    const DiskTestResult result = test.Run(capacity, sizeMb, pattern);
    const Clock::time_point end = Clock::now();
    if (run != nullptr) {
        run->testProcessor = ThreadSeconds() - processor;
        run->whole = {Seconds(start, written), Seconds(written, end)};
        run->commands = {static_cast<double>(result.writeMicroseconds) / 1e6,
                         static_cast<double>(result.readMicroseconds) / 1e6};
    }
    return result.Passed();
}

// How the disk test's commands reach the file.
enum class Way { kOneAtATime, kTwoInFlight, kTwoInFlightPolling, kTwoInFlightKernel };
constexpr int kWays = 4;
constexpr unsigned kPollMicroseconds = 50;

bool RunDiskTest(const Image& image, const Geometry& geometry, int sizeMb, CTestPattern& pattern, Way way,
                 TestRun* run = nullptr) {
    if (way == Way::kOneAtATime) {
        FilePort port(image.fd, image.bytes, geometry.blockLength, geometry.blocksBefore);
        return RunDiskTestOn(port, geometry, sizeMb, pattern, run);
    }
    if (way == Way::kTwoInFlightKernel) {
        AioFilePort port(image.fd, image.bytes, geometry.blockLength, geometry.blocksBefore);
        return port.Usable() && RunDiskTestOn(port, geometry, sizeMb, pattern, run);
    }
    AsyncFilePort port(image.fd, image.bytes, geometry.blockLength, geometry.blocksBefore,
                       way == Way::kTwoInFlightPolling ? kPollMicroseconds : 0);
    const AsyncFilePort::Spent before = port.TimeSpent();
    if (!RunDiskTestOn(port, geometry, sizeMb, pattern, run)) return false;
    if (run != nullptr) {
        const AsyncFilePort::Spent after = port.TimeSpent();
        run->portIo = {after.writing - before.writing, after.reading - before.reading};
        run->portProcessor = after.processor - before.processor;
        run->portIdle = after.idle - before.idle;
        run->threadSlept = static_cast<double>(after.threadSlept - before.threadSlept);
        run->callerSlept = static_cast<double>(after.callerSlept - before.callerSlept);
    }
    return true;
}

// The same area as the disk test, with one 64 KiB buffer, as plain file I/O.
struct PlainIo {
    const Image& image;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint8_t* buffer;

    bool Write() const {
        for (std::uint64_t done = 0; done < length; done += kStep)
            if (::pwrite(image.fd, buffer, kStep, static_cast<off_t>(offset + done)) != kStep)
                return false;
        return true;
    }
    bool Read() const {
        for (std::uint64_t done = 0; done < length; done += kStep)
            if (::pread(image.fd, buffer, kStep, static_cast<off_t>(offset + done)) != kStep)
                return false;
        return true;
    }
};

// One way's rounds on one image.
struct WayRounds {
    Rounds whole, commands, portIo;
    std::vector<double> processor, portProcessor, portIdle, threadSlept, callerSlept;
};

// Every way's rounds on one image.
struct Comparison {
    WayRounds test[kWays];   // by Way
    Rounds plain;
    std::vector<double> plainProcessor;
};

// `rounds` of each way on one image, all taking turns going first.
bool Compare(bool direct, const Geometry& geometry, int sizeMb, int rounds, Comparison& c) {
    const std::uint64_t length = std::uint64_t{static_cast<unsigned>(sizeMb)} << 20;
    Image image(TempImage(direct ? "direct" : "cached"), length + kSlackBytes, direct);
    if (image.fd < 0) return false;
    const std::uint32_t block = geometry.blockLength;
    const std::uint64_t lastInFile = image.bytes / block - 1;
    const std::uint64_t areaOffset = (lastInFile - length / block - kDiskTestTailBlocks) * block;

    // O_DIRECT needs an aligned buffer; the disk test aligns its own.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, kStep)), &std::free);
    if (!buffer) return false;
    // Data as incompressible as the test's, in case the storage below compresses.
    CTestPattern(2).Fill(buffer.get(), kStep);
    const PlainIo io{image, areaOffset, length, buffer.get()};
    // Warm-up: the sparse image gets its blocks once, before anything is timed.
    if (!io.Write()) return false;

    CTestPattern pattern(1);
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn <= kWays; ++turn) {
            const int which = (r + turn) % (kWays + 1);
            if (which < kWays) {
                TestRun run;
                if (!RunDiskTest(image, geometry, sizeMb, pattern, static_cast<Way>(which), &run)) return false;
                WayRounds& way = c.test[which];
                way.whole.rounds.push_back(run.whole);
                way.commands.rounds.push_back(run.commands);
                way.portIo.rounds.push_back(run.portIo);
                way.processor.push_back(run.testProcessor);
                way.portProcessor.push_back(run.portProcessor);
                way.portIdle.push_back(run.portIdle);
                way.threadSlept.push_back(run.threadSlept);
                way.callerSlept.push_back(run.callerSlept);
            } else {
                const Clock::time_point t = Clock::now();
                const double processor = ThreadSeconds();
                if (!io.Write()) return false;
                const Clock::time_point written = Clock::now();
                if (!io.Read()) return false;
                c.plainProcessor.push_back(ThreadSeconds() - processor);
                c.plain.rounds.push_back({Seconds(t, written), Seconds(written, Clock::now())});
            }
        }
    }
    return true;
}

// Medians, and for write and read together the range of the rounds' own ratios (each round's
// time over the plain I/O's of the same round).
void PrintRow(const char* name, int sizeMb, const Rounds& times, const Rounds& plain) {
    const double pw = Median(plain.Writes()), pr = Median(plain.Reads());
    const double w = Median(times.Writes()), r = Median(times.Reads());
    std::vector<double> ratios;
    for (std::size_t i = 0; i < times.rounds.size(); ++i) ratios.push_back(times.rounds[i].Both() / plain.rounds[i].Both());
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-16s %6.0f MiB/s %6.3f %6.0f MiB/s %6.3f %6.3f  %5.3f-%5.3f\n", name, sizeMb / w, w / pw,
                sizeMb / r, r / pr, (w + r) / (pw + pr), *low, *high);
}

void PrintComparison(const char* title, int sizeMb, const Comparison& c) {
    std::printf("%s\n", title);
    static const char* const names[kWays] = {"one at a time", "two, sleeping", "two, polling", "two, kernel AIO"};
    for (int way = 0; way < kWays; ++way) {
        const WayRounds& w = c.test[way];
        PrintRow(names[way], sizeMb, w.whole, c.plain);
        PrintRow("  commands", sizeMb, w.commands, c.plain);
        if (way == 1 || way == 2) PrintRow("  port's I/O", sizeMb, w.portIo, c.plain);
    }
    PrintRow("plain", sizeMb, c.plain, c.plain);
    std::printf("  processor time, median: test thread %.3f s, %.3f s, %.3f s, %.3f s; port thread %.3f s, %.3f s; "
                "plain %.3f s\n",
                Median(c.test[0].processor), Median(c.test[1].processor), Median(c.test[2].processor),
                Median(c.test[3].processor), Median(c.test[1].portProcessor), Median(c.test[2].portProcessor),
                Median(c.plainProcessor));
    // Of the port thread's time beside its pread/pwrite: waiting for a command, and the rest
    // (taking it, handing the answer back, waking the caller).
    for (int way = 1; way < 3; ++way) {
        const WayRounds& w = c.test[way];
        std::vector<double> handing;
        for (std::size_t i = 0; i < w.whole.rounds.size(); ++i)
            handing.push_back(w.whole.rounds[i].Both() - w.portIo.rounds[i].Both() - w.portIdle[i]);
        std::printf("  %s: port thread waiting for a command %.3f s, handing over %.3f s (plain %.3f s); "
                    "fell asleep %.0f times, the caller %.0f times (of %llu commands)\n",
                    names[way], Median(w.portIdle), Median(handing), Median(c.plain.Writes()) + Median(c.plain.Reads()),
                    Median(w.threadSlept), Median(w.callerSlept),
                    static_cast<unsigned long long>(2 * ((std::uint64_t{static_cast<unsigned>(sizeMb)} << 20) / kStep)));
    }
}

// Seconds of the steady clock and of this thread's processor time: on a loaded machine the second
// leaves out the time other processes had the core.
struct Spent {
    double wall = 0, processor = 0;
};

// Medians of `rounds` runs of `work`.
template <class Work>
Spent Measure(int rounds, Work work) {
    std::vector<double> wall, processor;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point t = Clock::now();
        const double p = ThreadSeconds();
        work();
        processor.push_back(ThreadSeconds() - p);
        wall.push_back(Seconds(t, Clock::now()));
    }
    return {Median(wall), Median(processor)};
}

// The generator the disk test used before, for comparison: one xoshiro256** seeded by
// SplitMix64, each value stored low byte first.
class SingleGenerator {
public:
    explicit SingleGenerator(std::uint64_t seed) {
        for (std::uint64_t& word : s_) {
            std::uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }
    // `length` a multiple of 8.
    __attribute__((noinline)) void Fill(std::uint8_t* out, std::size_t length) {
        for (std::size_t i = 0; i < length; i += 8) {
            const std::uint64_t value = RotateLeft(s_[1] * 5, 7) * 9;
            const std::uint64_t t = s_[1] << 17;
            s_[2] ^= s_[0];
            s_[3] ^= s_[1];
            s_[1] ^= s_[2];
            s_[0] ^= s_[3];
            s_[2] ^= t;
            s_[3] = RotateLeft(s_[3], 45);
            std::memcpy(out + i, &value, 8);
        }
    }

private:
    static std::uint64_t RotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Making the pattern alone, 64 KiB at a time, as the write phase does, and comparing 64 KiB of
// data with it as it is made again, as the read-back does: with the code the machine runs, then
// with each narrower one it has (AVX2, the baseline x86-64 code); and the earlier generator beside
// them, in the same process, with the ratio.
void PrintPatternRates(int sizeMb, int rounds) {
    const std::uint64_t bytes = std::uint64_t{static_cast<unsigned>(sizeMb)} << 20;
    std::vector<std::uint8_t> buffer(kStep);
    SingleGenerator single(1);
    const Spent earlier = Measure(rounds, [&] {
        for (std::uint64_t done = 0; done < bytes; done += kStep) single.Fill(buffer.data(), kStep);
    });
    using Code = CTestPattern::Code;
    const Code widest = CTestPattern::UseCode(Code::kAvx512);
    for (const Code code : {Code::kAvx512, Code::kAvx2, Code::kBaseline}) {
        if (CTestPattern::UseCode(code) != code) continue;
        CTestPattern pattern(1);
        const CTestPattern::State start = pattern.GetState();
        const Spent making = Measure(rounds, [&] {
            for (std::uint64_t done = 0; done < bytes; done += kStep) pattern.Fill(buffer.data(), kStep);
        });
        // The first 64 KiB over and over, the state set back each time, so that every byte is equal.
        pattern.SetState(start);
        pattern.Fill(buffer.data(), kStep);
        bool equal = true;
        const Spent comparing = Measure(rounds, [&] {
            for (std::uint64_t done = 0; done < bytes; done += kStep) {
                pattern.SetState(start);
                equal = !pattern.Compare(buffer.data(), kStep) && equal;
            }
        });
        const char* indent = code == widest ? "" : "  ";
        const char* name = code == Code::kAvx512 ? "AVX-512" : code == Code::kAvx2 ? "AVX2" : "baseline x86-64";
        std::printf("%smaking the pattern alone: %.0f MiB/s (%.0f MiB/s of processor time; %s code), "
                    "%.2f (%.2f) times the earlier generator\n",
                    indent, sizeMb / making.wall, sizeMb / making.processor, name, earlier.wall / making.wall,
                    earlier.processor / making.processor);
        std::printf("%smaking it again and comparing: %.0f MiB/s (%.0f MiB/s of processor time)%s\n", indent,
                    sizeMb / comparing.wall, sizeMb / comparing.processor, equal ? "" : ", NOT EQUAL");
    }
    CTestPattern::UseCode(widest);
    std::printf("  the earlier generator (one xoshiro256**): %.0f MiB/s (%.0f MiB/s of processor time)\n",
                sizeMb / earlier.wall, sizeMb / earlier.processor);
}

// The child: one disk test of sizeMb on a sparse image of its own, through either port.
int PeakChild(int sizeMb, Way way) {
    Image image(TempImage(("peak-" + std::to_string(sizeMb)).c_str()),
                (std::uint64_t{static_cast<unsigned>(sizeMb)} << 20) + kSlackBytes, false);
    if (image.fd < 0) return Fail("cannot make the image");
    CTestPattern pattern(7);
    return RunDiskTest(image, kGeometries[0], sizeMb, pattern, way) ? 0 : Fail("the disk test did not pass");
}

// Peak resident memory of a fresh process running one test of sizeMb, in KiB.
long PeakKiB(int sizeMb, Way way) {
    static const char self[] = "/proc/self/exe";
    const std::string size = std::to_string(sizeMb), which = std::to_string(static_cast<int>(way));
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--peak-child"), const_cast<char*>(size.c_str()),
                    const_cast<char*>(which.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak-child") == 0)
        return PeakChild(std::atoi(argv[2]), static_cast<Way>(std::atoi(argv[3]) % kWays));
    if (argc > 1 && std::strcmp(argv[1], "--pattern") == 0) {
        const int mib = argc > 2 ? std::atoi(argv[2]) : 512;
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
        if (mib <= 0 || rounds <= 0) return Fail("usage: disk_test_bench --pattern [MiB] [rounds]");
        PrintPatternRates(mib, rounds);
        return 0;
    }
    const int mib = argc > 1 ? std::atoi(argv[1]) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    if (mib < kMinDiskTestSizeMb || mib > kMaxDiskTestSizeMb || rounds <= 0 ||
        (!only.empty() && only != "cached" && only != "direct"))
        return Fail("usage: disk_test_bench [MiB 1..2047] [rounds] [cached|direct]");

    std::printf("%d MiB area in 64 KiB commands, median of %d rounds; time relative to plain, and the range of "
                "the rounds' own ratios\n",
                mib, rounds);
    std::printf("  %-16s %12s %6s %12s %6s %6s  %s\n", "", "write", "", "read", "", "both", "rounds");
    for (const bool direct : {false, true}) {
        if (only == (direct ? "cached" : "direct")) continue;
        for (const Geometry& geometry : kGeometries) {
            Comparison comparison;
            if (!Compare(direct, geometry, mib, rounds, comparison))
                return Fail(direct ? "O_DIRECT run failed" : "cached run failed");
            const std::string title = std::string(direct ? "direct I/O (O_DIRECT)" : "page cache") + ", " + geometry.name;
            PrintComparison(title.c_str(), mib, comparison);
            std::fflush(stdout);
        }
    }
    if (!only.empty()) return 0;

    PrintPatternRates(mib, rounds);

    std::printf("peak resident memory of a process running one disk test\n");
    for (const int size : {100, 2047}) {
        const long single = PeakKiB(size, Way::kOneAtATime), thread = PeakKiB(size, Way::kTwoInFlight),
                   kernel = PeakKiB(size, Way::kTwoInFlightKernel);
        if (single < 0 || thread < 0 || kernel < 0) return Fail("the memory run failed");
        std::printf("  %4d MB test: %4.1f MiB one command at a time, %4.1f MiB two in flight (port thread), "
                    "%4.1f MiB (kernel AIO)\n",
                    size, static_cast<double>(single) / 1024.0, static_cast<double>(thread) / 1024.0,
                    static_cast<double>(kernel) / 1024.0);
    }
    return 0;
}
