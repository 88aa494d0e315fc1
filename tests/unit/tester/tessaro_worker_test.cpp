// Start Test and Clear Record on the dialog's worker: while one runs (held at its first flash
// wait), the dialog refuses what would end it or start another command, keeps a device change for
// the run's end, and shows the lines made so far; the run's lines end as they always did.

#include <functional>

#include "bridge/bridge_api.h"
#include "start_test_fixture.h"
#include "tests/unit/common/gate_clock.h"
#include "platform/ui/worker_dialog.h"

namespace tessaro_test {
namespace {

class TessaroWorkerTest : public StartTestFixture {
protected:
    TessaroWorkerTest() { SetBridgeClock(&gate); }
    ~TessaroWorkerTest() override { gate.Open(); }
    GateClock gate;
};

// The controls an operator could use, all disabled while a command runs.
constexpr int kInputs[] = {kVid, kPid, kManufacturer, kProduct, kFileSize, kSerial, kAutoInc,
                           kStartTest, kClearRecord, kLoadConfig, kSaveConfig};

struct RunCase {
    const char* name;
    int button;
    Lines linesAtGate;   // what the dialog shows while the run waits for the flash
    Lines linesAtEnd;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class TessaroRunTest : public TessaroWorkerTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TessaroRunTest, RefusesTheEndAndOtherCommandsWhileItRuns) {
    const RunCase& c = GetParam();
    Unit("a", {.letter = 'G'});
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    GateOpener openGate(gate);
    SetFields(dlg, {});
    const Bytes settingsBefore = ReadBytes(Work() / "default.ini");
    d.SetWaitForCommands(false);
    ASSERT_TRUE(d.Click(c.button));
    ASSERT_TRUE(gate.AwaitWorker());

    d.PumpPosted();
    EXPECT_EQ(d.Lines(kLog), c.linesAtGate);
    for (const int id : kInputs) EXPECT_FALSE(d.Enabled(id)) << id;

    d.Close();
    d.PressEscape();
    d.PressEnter();
    EXPECT_FALSE(d.Ended());
    ASSERT_EQ(session.MessageBoxes().size(), 3u);
    for (const auto& box : session.MessageBoxes()) EXPECT_EQ(box.text, ui::kCommandRunningText);
    // The refused close box saved nothing.
    EXPECT_EQ(ReadBytes(Work() / "default.ini"), settingsBefore);

    gate.Open();
    ASSERT_TRUE(d.WaitForCommand());
    EXPECT_EQ(d.Lines(kLog), c.linesAtEnd);
    for (const int id : kInputs) EXPECT_TRUE(d.Enabled(id)) << id;
    // The serial number was stepped at the end of a passing run only.
    EXPECT_EQ(d.Text(kSerial), c.button == kStartTest ? L"1234567890AC" : L"1234567890AB");
    d.Close();
    EXPECT_TRUE(d.Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TessaroRunTest,
    ::testing::Values(
        RunCase{"StartTest", kStartTest,
                Concat({L"Device letter is G", L"Tag section: OK."}, DiskChecksPassed()),
                kPassedLines},
        RunCase{"ClearRecord", kClearRecord, {}, {L"EEPROM Cleared."}}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// A device change during Clear Record is acted on once, after the run's own line.
TEST_F(TessaroWorkerTest, ADeviceChangeDuringTheRunIsActedOnAfterIt) {
    struct DeviceCase {
        const char* name;
        std::function<void()> change;
        Lines linesAtEnd;
    };
    const DeviceCase cases[] = {
        {"second unit plugged", [this] { Unit("b"); }, {L"EEPROM Cleared.", L"Device attach"}},
        {"another device", [this] { Unit("z", {.identify = "c123"}); }, {L"EEPROM Cleared."}},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a", "b", "z"}) std::filesystem::remove_all(root.Path() / name);
        gate.Reset();
        Unit("a");
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        GateOpener openGate(gate);
        ASSERT_EQ(d.Lines(kLog), Lines{L"Device find"});
        d.SetWaitForCommands(false);
        ASSERT_TRUE(d.Click(kClearRecord));
        ASSERT_TRUE(gate.AwaitWorker());
        c.change();
        d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0);
        d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0);
        gate.Open();
        ASSERT_TRUE(d.WaitForCommand());
        EXPECT_EQ(d.Lines(kLog), c.linesAtEnd);
        d.PumpPosted();
        EXPECT_EQ(d.Lines(kLog), c.linesAtEnd);
    }
}

}  // namespace
}  // namespace tessaro_test
