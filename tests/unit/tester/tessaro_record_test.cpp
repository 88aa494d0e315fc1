// The record Start Test leaves in results.csv, byte for byte, and the guard against a serial
// number that passed before.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/station.h"
#include "platform/os/utf8.h"
#include "platform/os/steady_clock.h"
#include "platform/os/wall_clock.h"
#include "records/csv.h"
#include "records/unit_record.h"
#include "start_test_fixture.h"

namespace tessaro_test {
namespace {

constexpr char kHeader[] =
    "Time,Station,Program,Enclosure,VID,PID,Manufacturer,Product,Serial,Test size (MB),Write (MB/s),"
    "Read (MB/s),Image file,Image SHA-256,Verdict,Reason,First wrong LBA\r\n";

// Every reading is 1 ms after the one before: each 64 KiB command of the disk test takes 1 ms, so
// a 1 MB test writes and reads at 62.5 MB/s.
class TickingClock final : public os::SteadyClock {
public:
    std::uint64_t NowUs() override { return now += 1000; }
    std::uint64_t now = 0;
};

std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RecordCase {
    const char* name;
    Identity id;
    std::optional<emu::Fault> fault;
    std::string fields;   // from the enclosure's identifier on
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class StartTestRecord : public StartTestFixture, public ::testing::WithParamInterface<RecordCase> {
protected:
    StartTestRecord() { os::SetSteadyClock(&steady); }
    ~StartTestRecord() override { os::SetSteadyClock(nullptr); }

    // Time, station and program, as every record of these tests begins.
    static std::string Start() {
        return os::ToUtf8(os::LocalTimeIso8601(kStartTime)) + "," +
               os::ToUtf8(os::ComputerName()) + ",Tessaro 1.0.0.1,";
    }
    fs::path Results() const { return Work() / "results.csv"; }

    TickingClock steady;
};

TEST_P(StartTestRecord, OneLineForTheRun) {
    const RecordCase& c = GetParam();
    Unit();
    if (c.fault) {
        emu::Enclosure unit = root.Load("a");
        unit.settings().Set(*c.fault, true);
        ASSERT_TRUE(unit.Save());
    }
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, c.id);
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(Text(Results()), std::string(kHeader) + Start() + c.fields + "\r\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Runs, StartTestRecord,
    ::testing::Values(
        RecordCase{"Passed", {}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,NOVADISK,NOVADISK,1234567890AB,1,62.5,62.5,,,PASS,,"},
        // The serial as written to the unit: upper case.
        RecordCase{"SerialWrittenInUpperCase", {.serial = L"abc123"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,NOVADISK,NOVADISK,ABC123,1,62.5,62.5,,,PASS,,"},
        // VID and PID as parsed: lower case, without "0x".
        RecordCase{"IdsAsParsed", {.vid = L"0x6B2D", .pid = L"72AF"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,72af,NOVADISK,NOVADISK,1234567890AB,1,62.5,62.5,,,PASS,,"},
        // What went to the unit: the four digits ParseHexWord took.
        RecordCase{"IdsWithTextAfterTheFourDigits", {.vid = L"6b2d-7206", .pid = L"7206zz"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,NOVADISK,NOVADISK,1234567890AB,1,62.5,62.5,,,PASS,,"},
        // A refused ID as it was entered, so that the record shows what to correct.
        RecordCase{"RefusedIdAsEntered", {.vid = L"0X6B2"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,0X6B2,,,,,,,,,,FAIL,\"VID ERROR, must has number.\","},
        // Texts a spreadsheet would run, from any field, are stored as text.
        RecordCase{"FormulasStoredAsText", {.manufacturer = L"=cmd|'/C calc'!A0", .product = L"@SUM(A1)"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,'=cmd|'/C calc'!A0,'@SUM(A1),1234567890AB,1,62.5,62.5,,,"
                   "PASS,,"},
        RecordCase{"RefusedVidAsFormula", {.vid = L"=1+1"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,'=1+1,,,,,,,,,,FAIL,\"VID ERROR, must has number.\","},
        RecordCase{"RefusedSizeTextAsFormula", {.fileSize = L"-0"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,,,,'-0,,,,,FAIL,\"File Size ERROR, must has number.\","},
        RecordCase{"FieldsThatNeedQuotes", {.product = L"NOVA, \"X\""}, {},
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,\"NOVA, \"\"X\"\"\",\"NOVA, \"\"X\"\"\",1234567890AB,1,"
                   "62.5,62.5,,,PASS,,"},
        RecordCase{"RefusedVid", {.vid = L"0000"}, {},
                   "usb\\vid_6b2d&pid_7206\\a,0000,,,,,,,,,,FAIL,\"VID ERROR, must has number.\","},
        // The middle byte of each read-back is flipped: the first wrong block is 64 blocks into the
        // area, which starts at 8191 - 2048 - 100.
        RecordCase{"DiskReadsBackOtherData", {}, emu::Fault::DiskCorrupt,
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,NOVADISK,NOVADISK,1234567890AB,1,62.5,62.5,,,FAIL,"
                   "Write/Read ERROR!,6107"},
        // The tag records stay: the run fails with Clear Record's line.
        RecordCase{"TagRecordsNotCleared", {}, emu::Fault::EraseFail,
                   "usb\\vid_6b2d&pid_7206\\a,6b2d,7206,NOVADISK,NOVADISK,1234567890AB,1,62.5,62.5,,,FAIL,"
                   "EEPROM Clear fail.,"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(StartTestFixture, NoEnclosureNoRecord) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Lines{L"Insert Device before start test!"});
    EXPECT_FALSE(fs::exists(Work() / "results.csv"));
}

// A folder where the file would be stands for any record that cannot be written: the run's lines
// and its outcome stay as they are, with one line more, which says where the record went.
TEST_F(StartTestFixture, ARecordThatCannotBeWrittenAddsOneLogLine) {
    const emu::Enclosure unit = Unit();
    for (const bool pendingToo : {false, true}) {
        SCOPED_TRACE(pendingToo ? "neither file" : "results.csv");
        ASSERT_TRUE(unit.FillTagRecords());   // what the run before cleared
        fs::remove_all(Work() / "results.csv");
        fs::remove_all(Work() / "results.pending.csv");
        fs::create_directories(Work() / "results.csv");
        if (pendingToo) fs::create_directories(Work() / "results.pending.csv");
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        SetFields(dlg, {});
        ASSERT_TRUE(d.Click(kStartTest));
        const Lines lines = d.Lines(kLog);
        ASSERT_EQ(lines.size(), kPassedLines.size() + 1);
        EXPECT_EQ(Lines(lines.begin(), lines.end() - 1), kPassedLines);
        EXPECT_EQ(lines.back().rfind(pendingToo ? L"Result not recorded in results.csv (cannot open the file: "
                                                : L"Result recorded in results.pending.csv, not yet in results.csv "
                                                  L"(cannot open the file: ",
                                     0),
                  0u);
        EXPECT_EQ(d.Text(kSerial), L"1234567890AC");
        if (!pendingToo) {
            std::ifstream in(Work() / "results.pending.csv", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.rfind(records::UnitRecordHeader(), 0), 0u);
            EXPECT_NE(text.find(",1234567890AB,"), std::string::npos);
        }
    }
}

class DuplicateGuard : public StartTestFixture {
protected:
    // Tests unit "a" with these settings, then unit "b" in its place with the same serial number;
    // the lines of the second run.
    Lines TestTwoUnitsWithOneSerial(const Bytes& settings) {
        WriteBytes(DefaultFile(), settings);
        Unit("a");
        {
            CTessaroDlg dlg;
            ui::headless::Driver d(dlg);
            SetFields(dlg, {});
            EXPECT_TRUE(d.Click(kStartTest));
            EXPECT_EQ(d.Lines(kLog), kPassedLines);
        }
        emu::Enclosure first = root.Load("a");
        first.settings().attached = false;
        EXPECT_TRUE(first.Save());
        Unit("b");
        diskBefore = Disk("b");
        flashBefore = Flash("b", 0, emu::kFlashSize);
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        SetFields(dlg, {});
        EXPECT_TRUE(d.Click(kStartTest));
        return d.Lines(kLog);
    }

    Bytes diskBefore;
    Bytes flashBefore;
};

TEST_F(DuplicateGuard, WhenOnRefusesASerialThatPassedBeforeWritingAnything) {
    const Lines lines = TestTwoUnitsWithOneSerial(IniBytes({u" [SECT]", u" RefuseDuplicateSerial\tYES"}));
    const std::wstring date = os::LocalTimeIso8601(kStartTime).substr(0, 10);
    EXPECT_EQ(lines, Checked({L"Serial Number 1234567890AB passed on " + date + L" already (results.csv)."}));
    EXPECT_EQ(Disk("b"), diskBefore);
    EXPECT_EQ(Flash("b", 0, emu::kFlashSize), flashBefore);
}

// One dialog asks results.csv at every Start Test: a pass of its own and one another program
// appended meanwhile are both refused at the next.
TEST_F(DuplicateGuard, OneDialogSeesItsOwnPassAndOnesAppendedMeanwhile) {
    WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" RefuseDuplicateSerial\tYES"}));
    const emu::Enclosure unit = Unit("a");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    ASSERT_TRUE(d.Click(kStartTest));
    ASSERT_EQ(d.Lines(kLog), kPassedLines);

    records::UnitRecord other = records::NewUnitRecord(L"Tessaro");
    other.time = L"2026-11-30T10:00:00+01:00";
    other.serial = L"ABCDEF012345";
    other.verdict = records::kPass;
    std::wstring reason;
    ASSERT_EQ(records::AppendUnitRecord((Work() / "results.csv").wstring(), other, reason), records::RecordPlace::kFile);

    const std::wstring date = os::LocalTimeIso8601(kStartTime).substr(0, 10);
    struct Case {
        const wchar_t* serial;
        std::wstring line;
    } const cases[] = {
        {L"abcdef012345", L"Serial Number ABCDEF012345 passed on 2026-11-30 already (results.csv)."},
        {L"1234567890AB", L"Serial Number 1234567890AB passed on " + date + L" already (results.csv)."},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(unit.FillTagRecords());   // what the run before cleared
        const Bytes disk = Disk("a");
        Identity id;
        id.serial = c.serial;
        SetFields(dlg, id);
        ASSERT_TRUE(d.Click(kStartTest));
        EXPECT_EQ(d.Lines(kLog), Checked({c.line}));
        EXPECT_EQ(Disk("a"), disk);
    }
}

TEST_F(DuplicateGuard, OffByDefault) {
    EXPECT_EQ(TestTwoUnitsWithOneSerial({}), kPassedLines);
}

// The key is kept by a save where the file has it, and a file without it is saved as before.
TEST_F(DuplicateGuard, TheSettingIsKeptBySave) {
    WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" RefuseDuplicateSerial\tYES"}));
    {
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        d.Close();
    }
    EXPECT_EQ(ReadBytes(DefaultFile()),
              IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t10", u" SerialNum\t1234567890AB",
                        u" Product\tNOVADISK", u" Manufacturer\tNOVADISK", u" PID\t7206", u" VID\t6b2d",
                        u" RefuseDuplicateSerial\tYES"}));
}

}  // namespace
}  // namespace tessaro_test
