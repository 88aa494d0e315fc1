// Clear Record through the headless dialog layer against emulated enclosures: the line for each
// situation, the tag sector as the flash holds it afterwards, and the wait on the fake clock.

#include <cstring>

#include "emulator/exports.h"
#include "start_test_fixture.h"

namespace tessaro_test {
namespace {

int g_reads = 0;
bool g_readFails = false;  // the read returns an error and leaves the buffer as it was

extern "C" int CountingRead(BrLetter letter, int address, BrByte* buffer, int length) {
    ++g_reads;
    if (g_readFails) return -1;
    for (const emu::Export& e : emu::VendorExports()) {
        if (std::strcmp(e.name, "BRSerialFlashRead") == 0)
            return reinterpret_cast<BrFn_BRSerialFlashRead*>(e.proc)(letter, address, buffer,
                                                                     length);
    }
    return -1;
}

struct ClearCase {
    const char* name;
    bool unit;
    emu::Settings settings;
    bool readFails;
    ui::CString line;
    bool erased;  // the flash holds 0xFF in the tag sector afterwards
    int reads;
    unsigned long slept;
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearRecordTest : public StartTestFixture, public ::testing::WithParamInterface<ClearCase> {
protected:
    ClearRecordTest() {
        loader.ReplaceExport("BRSerialFlashRead", reinterpret_cast<os::RawProc>(&CountingRead));
        g_reads = 0;
        g_readFails = GetParam().readFails;
    }
    ~ClearRecordTest() override { g_readFails = false; }
};

TEST_P(ClearRecordTest, ErasesTheTagSectorAndSaysClearedOnlyWhenItReadsBackErased) {
    const ClearCase& c = GetParam();
    if (c.unit) Unit("a", c.settings);
    const Bytes before = c.unit ? Flash("a", 0, emu::kFlashSize) : Bytes{};
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_EQ(d.Lines(kLog), c.unit ? Lines{L"Device find"} : Lines{});

    ASSERT_TRUE(d.Click(kClearRecord));
    EXPECT_EQ(d.Lines(kLog), Lines{c.line});
    EXPECT_EQ(g_reads, c.reads);
    EXPECT_EQ(clock.slept, c.slept);
    if (!c.unit) return;
    Bytes expected = before;
    if (c.erased) std::fill(expected.begin() + 0x9000, expected.begin() + 0xA000, 0xFF);
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), expected);
}

emu::Settings WithFault(emu::Fault fault) {
    emu::Settings s;
    s.Set(fault, true);
    return s;
}

const ui::CString kCleared = L"EEPROM Cleared.";
// The wait ends once it has seen the erase run and end: after the sector erase's 60 ms on the fake
// clock. One that gives up makes 552 polls 10 ms apart.
constexpr unsigned long kEraseWait = 60;
constexpr unsigned long kTimedOut = 500 + 501 * 10;
const ui::CString kFail = L"EEPROM Clear fail.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Situations, ClearRecordTest,
    ::testing::Values(
        ClearCase{"Cleared", true, {}, false, kCleared, true, 1, kEraseWait},
        ClearCase{"NoUnit", false, {}, false, L"Insert Device before start test!", false, 0, 0},
        ClearCase{"EraseIgnored", true, WithFault(emu::Fault::EraseNoop), false, kFail, false, 1, kEraseWait},
        // A refused erase never reads busy: the fixed wait's 500 ms.
        ClearCase{"EraseRefused", true, WithFault(emu::Fault::EraseFail), false, kFail, false, 1, 500},
        // The read leaves the buffer as it was: the cleared buffer never passes for erased bytes.
        ClearCase{"ReadFails", true, {}, true, kFail, true, 1, kEraseWait},
        ClearCase{"ReadBackCorrupted", true, WithFault(emu::Fault::CorruptRead), false, kFail, true, 1, kEraseWait},
        // A busy flash reads as erased bytes: after a wait that gave up nothing is read at all.
        ClearCase{"FlashStuckBusy", true, WithFault(emu::Fault::StuckBusy), false, kFail, true, 0,
                  kTimedOut},
        ClearCase{"EraseOutlastsTheWait", true, {.busySectorEraseMs = 60000}, false, kFail, true, 0,
                  kTimedOut}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The erase would go to the first letter listed, which may be either unit.
TEST_F(StartTestFixture, ClearRecordWithTwoUnitsErasesNeither) {
    Unit("a", {.letter = 'E'});
    Unit("b", {.letter = 'F'});
    const Bytes a = Flash("a", 0, emu::kFlashSize);
    const Bytes b = Flash("b", 0, emu::kFlashSize);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_TRUE(d.Click(kClearRecord));
    EXPECT_EQ(d.Lines(kLog),
              Lines{L"More than one enclosure is attached. Please attach only one enclosure and try again."});
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), a);
    EXPECT_EQ(Flash("b", 0, emu::kFlashSize), b);
}

}  // namespace
}  // namespace tessaro_test
