// What Start Test does after its disk test passed: the speed floor of the settings and the address
// probe. A unit that fails either ends the run with one line after the disk test's own, keeps its
// serial number and its flash (tag records and user data) as they were, and is recorded as FAIL
// with that line as the reason; the disk image is left as the disk test left it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "emulator/state.h"
#include "platform/os/station.h"
#include "platform/os/steady_clock.h"
#include "platform/os/utf8.h"
#include "platform/os/wall_clock.h"
#include "start_test_fixture.h"
#include "tests/unit/common/forwarding_port.h"

namespace tessaro_test {
namespace {

constexpr char kHeader[] =
    "Time,Station,Program,Enclosure,VID,PID,Manufacturer,Product,Serial,Test size (MB),Write (MB/s),"
    "Read (MB/s),Image file,Image SHA-256,Verdict,Reason,First wrong LBA\r\n";
constexpr std::uint64_t kAreaStart = kLastLba - 2148;   // a 1 MB test: 2048 blocks
constexpr std::uint32_t kAreaBlocks = 2048;

// Every reading is 1 ms after the one before: each 64 KiB command takes 1 ms, so a 1 MB test
// writes and reads at 62.5 MB/s.
class TickingClock final : public os::SteadyClock {
public:
    std::uint64_t NowUs() override { return now += 1000; }
    std::uint64_t now = 0;
};

std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StartTestProbeFixture : public StartTestFixture {
protected:
    StartTestProbeFixture() { os::SetSteadyClock(&steady); }
    ~StartTestProbeFixture() override { os::SetSteadyClock(nullptr); }

    // The record of a run of the default identity with a 1 MB test on unit "a", up to the verdict.
    static std::string RecordStart() {
        return os::ToUtf8(os::LocalTimeIso8601(kStartTime)) + "," + os::ToUtf8(os::ComputerName()) +
               ",Tessaro 1.0.0.1,usb\\vid_6b2d&pid_7206\\a,6b2d,7206,NOVADISK,NOVADISK,1234567890AB,1,";
    }
    std::string Results() const { return Text(Work() / "results.csv"); }

    // Where the disk test's blocks went on a unit with these address faults: image block -> the
    // index of the area block whose data it holds.
    static std::map<std::uint64_t, std::uint32_t> AreaImage(const emu::AddressFaults& faults, std::uint64_t blocks) {
        std::map<std::uint64_t, std::uint32_t> image;
        for (std::uint32_t i = 0; i < kAreaBlocks; ++i) {
            const emu::BlockMapping m = emu::MapBlock(faults, kAreaStart + i, blocks);
            if (m.kind == emu::BlockMapping::kBlock) image[m.lba] = i;
        }
        return image;
    }

    // The 4 MiB disk as the disk test leaves it: the marker everywhere, the pattern where the
    // area's writes land.
    static Bytes DiskAfterDiskTest(const emu::AddressFaults& faults) {
        Bytes disk(kDiskBytes, kMarker);
        const Bytes pattern = PatternBytes(0, std::size_t{kAreaBlocks} * 512);
        for (const auto& [block, index] : AreaImage(faults, kDiskBytes / 512))
            std::copy_n(pattern.begin() + std::ptrdiff_t{index} * 512, 512,
                        disk.begin() + static_cast<std::ptrdiff_t>(block * 512));
        return disk;
    }

    TickingClock steady;
};

// ---------------------------------------------------------------------------------------------
// The address probe finds a unit whose writes land elsewhere than their LBA says.

struct ProbeCase {
    const char* name;
    const char* fault;      // as the control tool takes it
    const wchar_t* line;    // the run's last line
    const char* reason;     // as results.csv holds it
    const char* wrongLba;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class StartTestProbe : public StartTestProbeFixture, public ::testing::WithParamInterface<ProbeCase> {};

// The 4 MiB disk (blocks 0 to 8191) is probed at 2048, 4096, the anchor 6144 inside the area
// (6043 to 8090) and its partners 6272, 6400, 6656, 7168 (128 blocks each), and the last block.
TEST_P(StartTestProbe, AFaultEndsTheRunWithItsLineAndLeavesTheUnitAsFound) {
    const ProbeCase& c = GetParam();
    emu::Settings settings;
    ASSERT_TRUE(emu::ParseAddressFault(c.fault, settings.address));
    Unit("a", settings);
    const Bytes flashBefore = Flash("a", 0, emu::kFlashSize);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Checked(Concat(DiskTestPassed(), {c.line})));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flashBefore);
    EXPECT_EQ(Results(), std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL," + c.reason + "," + c.wrongLba +
                             "\r\n");
    EXPECT_TRUE(Disk("a") == DiskAfterDiskTest(settings.address));
}

const wchar_t* const kMeetAt2048 =
    L"Address probe failed: LBA 2048 held the data written to LBA 6144 (128 blocks wrong); addresses wrap at 4096 "
    L"blocks";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, StartTestProbe,
    ::testing::Values(
        // Blocks keep their low 12 bits: the anchor's write lands on block 2048, written before it.
        ProbeCase{"LbaTruncatedTo12Bits", "lba-truncate 12", kMeetAt2048,
                  "Address probe failed: LBA 2048 held the data written to LBA 6144 (128 blocks wrong); "
                  "addresses wrap at 4096 blocks", "2048"},
        // Writes past 4096 blocks wrap: the same blocks meet.
        ProbeCase{"WrapsAt4096Blocks", "fake-capacity 4096 wrap", kMeetAt2048,
                  "Address probe failed: LBA 2048 held the data written to LBA 6144 (128 blocks wrong); "
                  "addresses wrap at 4096 blocks", "2048"},
        // Bit 12, set in every block of the area, stuck at 1: block 2048's write goes to 6144.
        ProbeCase{"AddressBit12StuckAt1", "address-bit 12 1", kMeetAt2048,
                  "Address probe failed: LBA 2048 held the data written to LBA 6144 (128 blocks wrong); "
                  "addresses wrap at 4096 blocks", "2048"},
        // The last block only is lost and reads zeros; the halving finds the real end.
        ProbeCase{"LastBlockReadsZeros", "fake-capacity 8191 zeros",
                  L"Address probe failed: LBA 8191 held zeros (1 blocks wrong); data held up to LBA 8190",
                  "Address probe failed: LBA 8191 held zeros (1 blocks wrong); data held up to LBA 8190", "8191"},
        // Blocks from 8100 on (not a power of two, past the area) keep their old data.
        ProbeCase{"PastAnOddSizeOldData", "fake-capacity 8100 old",
                  L"Address probe failed: LBA 8191 held its old data (1 blocks wrong); data held up to LBA 8099",
                  "Address probe failed: LBA 8191 held its old data (1 blocks wrong); data held up to LBA 8099",
                  "8191"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A unit of 2^32 + 4096 blocks whose bridge keeps 32 bits of each LBA: the disk test passes (its
// area, past 2^32, lands below it whole) and the probe finds the writes meeting.
TEST_F(StartTestProbeFixture, ABridgeThatTruncatesTo32BitsFailsPastTwoTebibytes) {
    constexpr std::uint64_t kBlocks = (std::uint64_t{1} << 32) + 4096;
    emu::Settings settings{.capacity = kBlocks * 512};
    ASSERT_TRUE(emu::ParseAddressFault("lba-truncate 32", settings.address));
    Unit("a", settings);
    const Bytes flashBefore = Flash("a", 0, emu::kFlashSize);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    const std::wstring line = L"Address probe failed: LBA 2048 held the data written to LBA 4294969344 (128 blocks "
                              L"wrong); addresses wrap at 4294967296 blocks";
    EXPECT_EQ(d.Lines(kLog), Checked(Concat(DiskTestLines(L"4294971391", L"1", L"Write/Read OK."), {line})));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flashBefore);
    EXPECT_EQ(Results(), std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL," + os::ToUtf8(line) + ",2048\r\n");
}

// Pulled out while the probe writes its third region: the run ends with the blocks that keep the
// probe's data named, and the record says so.
class UnplugAtWrite final : public test_ports::ForwardingPort {
public:
    UnplugAtWrite(emu::testing::TempRoot& root, int write) : root_(root), write_(write) {}
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const std::uint8_t op = block.sptd.cdb[0];
        if ((op == 0x2A || op == 0x8A) && ++writes_ == write_) {
            emu::Enclosure unit = root_.Load("a");
            unit.settings().Set(emu::Fault::UnplugMidIo, true);
            EXPECT_TRUE(unit.Save());
        }
        return Inner().IssuePassThrough(drive, block, request);
    }

private:
    emu::testing::TempRoot& root_;
    int write_;
    int writes_ = 0;
};

TEST_F(StartTestProbeFixture, AUnitPulledOutMidProbeNamesTheBlocksNotRestored) {
    Unit();
    const Bytes flashBefore = Flash("a", 0, emu::kFlashSize);
    UnplugAtWrite port(root, 16 + 3);   // the disk test's 16 WRITEs, then the probe's
    CTessaroDlg dlg(port);
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    const wchar_t* const line =
        L"Address probe stopped: no answer at LBA 6144; not restored: LBA 2048-2175, 4096-4223, 6144-6271";
    EXPECT_EQ(d.Lines(kLog), Checked(Concat(DiskTestPassed(), {line})));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flashBefore);
    EXPECT_EQ(Results(), std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL,\"" + os::ToUtf8(line) + "\",\r\n");
}

// ---------------------------------------------------------------------------------------------
// The probe writes a region only once two READs of it have agreed on what it holds. A READ that
// the bridge answers as done without the region's blocks in it (nothing, the previous command's
// data, or a residual) stops the run before that region, or any after it, is written: the disk is
// left holding its user data, the area as the disk test left it.

// Before the probe's n-th READ (counted from 1), the enclosure gets that read fault; the READ must
// be of the LBA the case names.
class ReadFaultAt final : public test_ports::ForwardingPort {
public:
    ReadFaultAt(emu::testing::TempRoot& root, int read, emu::Fault fault, std::uint64_t lba)
        : root_(root), read_(kDiskTestReads + read), fault_(fault), lba_(lba) {}
    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        const auto& cdb = block.sptd.cdb;
        if (cdb[0] == 0x28 && ++reads_ == read_) {
            EXPECT_EQ((std::uint64_t{cdb[2]} << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5], lba_);
            emu::Enclosure unit = root_.Load("a");
            unit.settings().Set(fault_, true);
            EXPECT_TRUE(unit.Save());
        }
        return Inner().IssuePassThrough(drive, block, request);
    }
    bool Reached() const { return reads_ >= read_; }

private:
    static constexpr int kDiskTestReads = 16;   // a 1 MB test in 64 KiB commands
    emu::testing::TempRoot& root_;
    int read_;
    emu::Fault fault_;
    std::uint64_t lba_;
    int reads_ = 0;
};

struct ReadFaultCase {
    const char* name;
    emu::Fault fault;
    int read;              // the probe's READ it hits, from 1
    std::uint64_t lba;     // that READ's first block
    const char* region;    // as the line names it
};

void PrintTo(const ReadFaultCase& c, std::ostream* os) { *os << c.name; }

class StartTestProbeReadFault : public StartTestProbeFixture, public ::testing::WithParamInterface<ReadFaultCase> {};

// The regions' first READs are the probe's READs 1 to 8 (2048, 4096, 6144, 6272, 6400, 6656, 7168,
// 8191), their second READs 9 to 16. Every block of the disk holds user data of its own, so a
// READ that brings another region's blocks brings other bytes.
TEST_P(StartTestProbeReadFault, TheRunStopsBeforeTheRegionIsWrittenAndTheDiskKeepsItsData) {
    const ReadFaultCase& c = GetParam();
    Unit();
    Bytes user(kDiskBytes);
    CTestPattern(0xDA7A).Fill(user.data(), user.size());
    {
        emu::File file;
        ASSERT_TRUE(file.Open(root.Load("a").DiskPath(), true));
        ASSERT_TRUE(file.WriteAt(0, user.data(), user.size()));
    }
    const Bytes flashBefore = Flash("a", 0, emu::kFlashSize);
    ReadFaultAt port(root, c.read, c.fault, c.lba);
    CTessaroDlg dlg(port);
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_TRUE(port.Reached());
    const std::wstring line = L"Address probe stopped: LBA " + os::FromUtf8(c.region) +
                              L" could not be read back reliably; nothing written there";
    EXPECT_EQ(d.Lines(kLog), Checked(Concat(DiskTestPassed(), {line})));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flashBefore);
    EXPECT_EQ(Results(), std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL," + os::ToUtf8(line) + ",\r\n");
    EXPECT_FALSE(root.Load("a").settings().Has(c.fault)) << "the faulted READ was sent";
    // The user data everywhere but in the disk test's area, which holds its pattern.
    const Bytes pattern = PatternBytes(0, std::size_t{kAreaBlocks} * 512);
    std::copy(pattern.begin(), pattern.end(), user.begin() + static_cast<std::ptrdiff_t>(kAreaStart * 512));
    EXPECT_TRUE(Disk("a") == user);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Reads, StartTestProbeReadFault,
    ::testing::Values(
        // Nothing delivered: the buffer keeps the pattern the READ was given.
        ReadFaultCase{"FirstRegionEmpty", emu::Fault::ReadNoData, 1, 2048, "2048-2175"},
        ReadFaultCase{"LaterRegionEmpty", emu::Fault::ReadNoData, 2, 4096, "4096-4223"},
        ReadFaultCase{"LaterRegionSecondReadEmpty", emu::Fault::ReadNoData, 10, 4096, "4096-4223"},
        // The previous command's data: the disk test's last READ (the area's end) for the first
        // region, the region before it for a later one.
        ReadFaultCase{"FirstRegionStale", emu::Fault::ReadStale, 1, 2048, "2048-2175"},
        ReadFaultCase{"LaterRegionStale", emu::Fault::ReadStale, 2, 4096, "4096-4223"},
        ReadFaultCase{"LastBlockStale", emu::Fault::ReadStale, 8, 8191, "8191"},
        ReadFaultCase{"SecondReadStale", emu::Fault::ReadStale, 9, 2048, "2048-2175"},
        // Half the blocks and a residual.
        ReadFaultCase{"FirstRegionShort", emu::Fault::ReadShort, 1, 2048, "2048-2175"},
        ReadFaultCase{"LaterRegionShort", emu::Fault::ReadShort, 2, 4096, "4096-4223"},
        ReadFaultCase{"AreaRegionShort", emu::Fault::ReadShort, 4, 6272, "6272-6399"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A good disk passes the probe and the run goes on; the image holds the disk test's pattern in its
// area and nothing else changed.
TEST_F(StartTestProbeFixture, AGoodDiskPassesAndTheRunGoesOn) {
    emu::Settings settings;
    settings.Set(emu::Fault::CorruptRead, true);   // stops the run at the user-data update
    Unit("a", settings);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog),
              Checked(Concat(DiskChecksPassed(), {L"User Data update Fail!"})));
    EXPECT_TRUE(Disk("a") == DiskAfterDiskTest({}));
    EXPECT_EQ(Results(),
              std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL,User Data update Fail!,\r\n");
}

// ---------------------------------------------------------------------------------------------
// The speed floor: MinWriteMBps and MinReadMBps in [SECT]. The ticking clock makes the 1 MB test
// write and read at 62.5 MB/s.

struct FloorCase {
    const char* name;
    std::vector<std::u16string> keys;   // the settings file's lines after " [SECT]"
    Lines after;                        // the lines after the disk test's
    const char* reason;                 // results.csv: nothing for the user-data update's line
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

class StartTestSpeedFloor : public StartTestProbeFixture, public ::testing::WithParamInterface<FloorCase> {};

TEST_P(StartTestSpeedFloor, ATestBelowTheFloorFailsWithBothFigures) {
    const FloorCase& c = GetParam();
    Bytes file = IniBytes({u" [SECT]"});
    for (const std::u16string& key : c.keys) {
        const Bytes more = IniBytes({key});
        file.insert(file.end(), more.begin(), more.end());
    }
    WriteBytes(DefaultFile(), file);
    emu::Settings settings;
    settings.Set(emu::Fault::CorruptRead, true);   // a unit that passes stops at the user-data update
    Unit("a", settings);
    const Bytes flashBefore = Flash("a", 0, emu::kFlashSize);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Checked(Concat(DiskTestPassed(), c.after)));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    // A unit too slow never reaches the user-data update.
    if (c.reason != nullptr) {
        EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flashBefore);
    }
    const std::string reason = c.reason != nullptr ? c.reason : "User Data update Fail!";
    EXPECT_EQ(Results(), std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL," + reason + ",\r\n");
    EXPECT_TRUE(Disk("a") == DiskAfterDiskTest({}));
}

const Lines kProbedOn{L"Address probe: OK.", L"User Data update Fail!"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, StartTestSpeedFloor,
    ::testing::Values(
        FloorCase{"NoFloor", {}, kProbedOn, nullptr},
        FloorCase{"WriteBelow", {u" MinWriteMBps\t70"},
                  {L"Too slow: write 62.5 MB/s (minimum 70.0), read 62.5 MB/s (minimum 0.0)"},
                  "\"Too slow: write 62.5 MB/s (minimum 70.0), read 62.5 MB/s (minimum 0.0)\""},
        FloorCase{"ReadBelow", {u" MinReadMBps\t62.6"},
                  {L"Too slow: write 62.5 MB/s (minimum 0.0), read 62.5 MB/s (minimum 62.6)"},
                  "\"Too slow: write 62.5 MB/s (minimum 0.0), read 62.5 MB/s (minimum 62.6)\""},
        FloorCase{"BothBelowWithBlanks", {u" MinWriteMBps\t 100 ", u" MinReadMBps\t90.25"},
                  {L"Too slow: write 62.5 MB/s (minimum 100.0), read 62.5 MB/s (minimum 90.2)"},
                  "\"Too slow: write 62.5 MB/s (minimum 100.0), read 62.5 MB/s (minimum 90.2)\""},
        FloorCase{"BothAbove", {u" MinWriteMBps\t60", u" MinReadMBps\t.5"}, kProbedOn, nullptr},
        FloorCase{"EqualIsFastEnough", {u" MinWriteMBps\t62.5", u" MinReadMBps\t62.50"}, kProbedOn, nullptr},
        FloorCase{"ZeroIsOff", {u" MinWriteMBps\t0", u" MinReadMBps\t0.0"}, kProbedOn, nullptr},
        // Not a speed: the run goes on without that floor, and says so.
        FloorCase{"TextIsNotChecked", {u" MinWriteMBps\tfast", u" MinReadMBps\t70"},
                  {L"MinWriteMBps \"fast\" is not a speed in MB/s: not checked.",
                   L"Too slow: write 62.5 MB/s (minimum 0.0), read 62.5 MB/s (minimum 70.0)"},
                  "\"Too slow: write 62.5 MB/s (minimum 0.0), read 62.5 MB/s (minimum 70.0)\""},
        FloorCase{"NegativeOrExponentIsNotChecked", {u" MinWriteMBps\t-5", u" MinReadMBps\t1e3"},
                  Concat({L"MinWriteMBps \"-5\" is not a speed in MB/s: not checked.",
                          L"MinReadMBps \"1e3\" is not a speed in MB/s: not checked."}, kProbedOn),
                  nullptr},
        FloorCase{"CommaOrTwoPointsIsNotChecked", {u" MinWriteMBps\t70,5", u" MinReadMBps\t1.2.3"},
                  Concat({L"MinWriteMBps \"70,5\" is not a speed in MB/s: not checked.",
                          L"MinReadMBps \"1.2.3\" is not a speed in MB/s: not checked."}, kProbedOn),
                  nullptr}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A disk test that failed is not held to the floor: its own line stays the reason.
TEST_F(StartTestProbeFixture, AFailedDiskTestKeepsItsOwnReason) {
    WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" MinWriteMBps\t1000"}));
    emu::Settings settings;
    settings.Set(emu::Fault::DiskCorrupt, true);
    Unit("a", settings);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Checked(DiskTestLines(L"8191", L"1", L"Write/Read ERROR!")));
    EXPECT_EQ(Results(), std::string(kHeader) + RecordStart() + "62.5,62.5,,,FAIL,Write/Read ERROR!,6107\r\n");
}

// The two keys are not shown: Save keeps them, as loaded, where the file had them, and a file
// without them is saved as it always was. Save config writes them into the file chosen too.
TEST_F(StartTestProbeFixture, TheFloorSettingsAreKeptBySaveOnlyWhereTheFileHadThem) {
    const std::initializer_list<std::u16string_view> kFields = {
        u" AutoInc\tYES", u" FileSize\t10", u" SerialNum\t1234567890AB", u" Product\tNOVADISK",
        u" Manufacturer\tNOVADISK", u" PID\t7206", u" VID\t6b2d"};
    auto lines = [&](std::initializer_list<std::u16string_view> before, std::initializer_list<std::u16string_view> after) {
        std::vector<std::u16string_view> all(before);
        all.insert(all.end(), kFields.begin(), kFields.end());
        all.insert(all.end(), after.begin(), after.end());
        Bytes bytes;
        for (const std::u16string_view line : all) {
            const Bytes one = IniBytes({line});
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes loaded;   // default.ini before the start; empty: none
        Bytes closed;   // default.ini after the close box
        Bytes chosen;   // a new file after Save config
    } cases[] = {
        {"both", IniBytes({u" [SECT]", u" MinWriteMBps\t30", u" MinReadMBps\t35.5"}),
         lines({u" [SECT]"}, {u" MinWriteMBps\t30", u" MinReadMBps\t35.5"}),
         lines({u" [SECT]", u" MinReadMBps\t35.5", u" MinWriteMBps\t30"}, {})},
        {"read only, as typed", IniBytes({u" [SECT]", u" MinReadMBps\tfast"}),
         lines({u" [SECT]"}, {u" MinReadMBps\tfast"}), lines({u" [SECT]", u" MinReadMBps\tfast"}, {})},
        // An empty value is no value: it stays where it is and does not go along.
        {"empty values", IniBytes({u" [SECT]", u" MinWriteMBps\t", u" MinReadMBps\t"}),
         lines({u" [SECT]"}, {u" MinWriteMBps\t", u" MinReadMBps\t"}), DefaultSettingsBytes()},
        {"neither", Bytes{}, DefaultSettingsBytes(), DefaultSettingsBytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(DefaultFile());
        fs::remove(Work() / "chosen.ini");
        if (!c.loaded.empty()) WriteBytes(DefaultFile(), c.loaded);
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        session.AnswerFileDialog((Work() / "chosen.ini").wstring());
        ASSERT_TRUE(d.Click(kSaveConfig));
        EXPECT_EQ(ReadBytes(Work() / "chosen.ini"), c.chosen);
        d.Close();
        EXPECT_EQ(ReadBytes(DefaultFile()), c.closed);
    }
}

}  // namespace
}  // namespace tessaro_test
