// The disk test inside Start Test, against emulated disks of chosen sizes and faults: its lines,
// and the blocks it changes in the disk image. Every unit's flash reads back one byte wrong, so a
// run whose disk test passes stops at the user-data update and its disk-test lines stay in the log.

#include <algorithm>
#include <optional>

#include "start_test_fixture.h"
#include "tests/unit/common/forwarding_port.h"

namespace tessaro_test {
namespace {

enum class Area { Untouched, Pattern, Any };

struct DiskCase {
    const char* name;
    std::uint64_t blocks;  // the disk's size
    const wchar_t* size;   // the Test File Size field
    std::optional<emu::Fault> fault;
    Lines lines;  // after the tag-section line
    Area area;
    std::uint64_t start = 0;  // the area written, when Area::Pattern
    std::uint32_t count = 0;
    std::uint32_t block = 512;  // the disk's block length
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class StartTestDisk : public StartTestFixture, public ::testing::WithParamInterface<DiskCase> {};

// The last 8 MiB of the disk (or all of it) are compared with what the test must have left there:
// the pattern over the area, and the disk's own bytes everywhere else.
TEST_P(StartTestDisk, LogsItsLinesAndWritesOnlyTheArea) {
    const DiskCase& c = GetParam();
    const std::uint64_t kBlock = c.block;
    emu::Settings settings{.capacity = c.blocks * kBlock, .blockSize = c.block};
    settings.Set(emu::Fault::CorruptRead, true);
    if (c.fault) settings.Set(*c.fault, true);
    Unit("a", settings);
    const std::uint64_t from =
        c.blocks * kBlock - std::min<std::uint64_t>(c.blocks * kBlock, 8 << 20);
    Bytes expected = Disk("a", from);

    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {.fileSize = c.size});
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Checked(c.lines));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");

    if (c.area == Area::Any) return;
    if (c.area == Area::Pattern) {
        const Bytes pattern = PatternBytes(0, std::size_t{c.count} * kBlock);
        std::copy(pattern.begin(), pattern.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.start * kBlock - from));
    }
    EXPECT_TRUE(Disk("a", from) == expected);
}

Lines Passed(const ui::CString& capacity, const ui::CString& size) {
    return Concat(DiskTestLines(capacity, size, L"Write/Read OK."),
                  {L"Address probe: OK.", L"User Data update Fail!"});
}
Lines Refused(const ui::CString& capacity, const ui::CString& size) {
    return {L"Capacity is " + capacity, L"====== Start Test ======  " + Stamp(),
            L"Test Size " + size + L"MB", L"Buffer allocate error!"};
}

constexpr std::uint64_t k4MiB = 8192;  // blocks
constexpr std::uint32_t k1MbStart = 8191 - 2148;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Disks, StartTestDisk,
    ::testing::Values(
        // Blocks capacity - 2148 to capacity - 101: the area ends 100 blocks before the last one.
        DiskCase{"OneMegabyte", k4MiB, L"1", {}, Passed(L"8191", L"1"), Area::Pattern, k1MbStart, 2048},
        DiskCase{"ThreeMegabytes", k4MiB, L"3", {}, Passed(L"8191", L"3"), Area::Pattern,
                 8191 - 6144 - 100, 6144},
        DiskCase{"SmallestDiskForTheArea", 2149, L"1", {}, Passed(L"2148", L"1"), Area::Pattern, 0, 2048},
        DiskCase{"DiskOneBlockTooSmall", 2148, L"1", {},
                 DiskTestLines(L"2147", L"1", L"Disk too small for a 1MB test: nothing written."),
                 Area::Untouched},
        DiskCase{"DigitsBeforeText", k4MiB, L"12abc", {},
                 DiskTestLines(L"8191", L"12", L"Disk too small for a 12MB test: nothing written."),
                 Area::Untouched},
        DiskCase{"LargestSizeOnASmallDisk", k4MiB, L"2047", {},
                 DiskTestLines(L"8191", L"2047", L"Disk too small for a 2047MB test: nothing written."),
                 Area::Untouched},
        DiskCase{"Size2048", k4MiB, L"2048", {}, Refused(L"8191", L"2048"), Area::Untouched},
        DiskCase{"SizeMinusOne", k4MiB, L"-1", {}, Refused(L"8191", L"-1"), Area::Untouched},
        DiskCase{"SizeBeyondInt", k4MiB, L"99999999999", {}, Refused(L"8191", L"2147483647"),
                 Area::Untouched},
        DiskCase{"SizeBelowInt", k4MiB, L"-99999999999", {}, Refused(L"8191", L"-2147483648"),
                 Area::Untouched},
        // One byte of every READ(10) comes back wrong: the end line is still logged.
        DiskCase{"ReadBackMismatch", k4MiB, L"1", emu::Fault::DiskCorrupt,
                 DiskTestLines(L"8191", L"1", L"Write/Read ERROR!"), Area::Pattern, k1MbStart, 2048},
        // The first WRITE(10) stops half way and the unit is gone: writing stops, every read fails.
        DiskCase{"UnitPulledWhileWriting", k4MiB, L"1", emu::Fault::UnplugMidIo,
                 DiskTestLines(L"8191", L"1", L"Write/Read ERROR!"), Area::Any},
        // The capacity as an unsigned number from 2^31 blocks on.
        DiskCase{"TwoToThe31Blocks", (1ull << 31) + 1, L"1", {}, Passed(L"2147483648", L"1"),
                 Area::Pattern, (1u << 31) - 2148, 2048},
        // READ CAPACITY(10) answers 0xFFFFFFFF: (16) gives the real end, and the test runs there
        // in 16-byte commands.
        DiskCase{"TwoTebibytes", 1ull << 32, L"1", {}, Passed(L"4294967295", L"1"), Area::Pattern,
                 (1ull << 32) - 1 - 2148, 2048},
        DiskCase{"ThreeTebibytes", 3ull << 31, L"1", {}, Passed(L"6442450943", L"1"), Area::Pattern,
                 (3ull << 31) - 1 - 2148, 2048},
        // 4096-byte blocks: 1 MB is 256 of them, ending 100 blocks before the last.
        DiskCase{"FourKiBBlocks", 1024, L"1", {}, Passed(L"1023", L"1"), Area::Pattern, 1023 - 356, 256, 4096},
        DiskCase{"ThreeTebibytesInFourKiBBlocks", 3ull << 28, L"2", {}, Passed(L"805306367", L"2"), Area::Pattern,
                 (3ull << 28) - 1 - 612, 512, 4096},
        DiskCase{"FourKiBDiskOneBlockTooSmall", 356, L"1", {},
                 DiskTestLines(L"355", L"1", L"Disk too small for a 1MB test: nothing written."), Area::Untouched, 0, 0,
                 4096}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A READ CAPACITY that fails leaves its answer zeroed, and a disk of capacity 0 is not tested.
TEST_F(StartTestFixture, AFailedReadCapacityShowsCapacityZeroAndStops) {
    Unit();
    const Bytes disk = Disk("a");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    emu::Enclosure unit = root.Load("a");
    unit.settings().Set(emu::Fault::ScsiFail, true);
    ASSERT_TRUE(unit.Save());

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Checked({L"Capacity is 0"}));
    EXPECT_EQ(Disk("a"), disk);
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
}

// The emulated disk's READ CAPACITY answer changed on its way back: a block length the drive set
// cannot use, or fewer bytes than the answer has.
class CapacityAnswerPort final : public test_ports::ForwardingPort {
public:
    std::uint32_t blockLength = 0;   // 0: as the disk answered
    std::uint32_t received = 8;

    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const std::uint32_t error = Inner().IssuePassThrough(drive, block, request);
        if (block.sptd.cdb[0] != 0x25) return error;
        auto* answer = static_cast<std::uint8_t*>(os::DataBufferOf(block));
        if (blockLength != 0)
            for (int i = 0; i < 4; ++i) answer[4 + i] = static_cast<std::uint8_t>(blockLength >> (24 - 8 * i));
        block.sptd.dataTransferLength = received;
        return error;
    }
};

// "Read Capacity ERROR!", then what was wrong with the answer, and nothing written.
TEST_F(StartTestFixture, ACapacityAnswerThatCannotBeUsedIsNamedAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::uint32_t blockLength;
        std::uint32_t received;
        const wchar_t* problem;
    } cases[] = {
        {"block length 520", 520, 8, L"Block length 520 bytes, not 512 or 4096: nothing written."},
        {"block length 2^31", 0x80000000u, 8, L"Block length 2147483648 bytes, not 512 or 4096: nothing written."},
        {"short answer", 0, 4, L"READ CAPACITY(10) answered 4 of 8 bytes: nothing written."},
    };
    std::string previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!previous.empty()) {   // one enclosure at a time
            emu::Enclosure gone = root.Load(previous);
            gone.settings().attached = false;
            ASSERT_TRUE(gone.Save());
        }
        previous = c.name;
        std::replace(previous.begin(), previous.end(), ' ', '-');
        previous.erase(std::remove(previous.begin(), previous.end(), '^'), previous.end());
        Unit(previous);
        const Bytes disk = Disk(previous);
        CapacityAnswerPort port;
        port.blockLength = c.blockLength;
        port.received = c.received;
        CTessaroDlg dlg(port);
        ui::headless::Driver d(dlg);
        SetFields(dlg, {});
        ASSERT_TRUE(d.Click(kStartTest));
        EXPECT_EQ(d.Lines(kLog), Checked({L"Read Capacity ERROR!", c.problem}));
        EXPECT_EQ(Disk(previous), disk);
    }
}

}  // namespace
}  // namespace tessaro_test
