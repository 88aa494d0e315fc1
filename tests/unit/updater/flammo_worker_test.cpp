// Burn and Erase EEPROM on the dialog's worker: while one waits for the flash, the dialog shows
// the lines made so far, keeps its inputs disabled, refuses the close box, Esc and Enter, and
// keeps a device change for the run's end.

#include "bridge/bridge_api.h"
#include "flammo_fixture.h"
#include "platform/ui/worker_dialog.h"
#include "tests/unit/common/gate_clock.h"
#include "updater/flammo_dlg.h"

namespace flammo_test {
namespace {

using Lines = std::vector<ui::CString>;
constexpr int kInputs[] = {kBurn, kFileName, kBrowse, kEraseEeprom};

class FlammoWorkerTest : public FlammoTest {
protected:
    FlammoWorkerTest() { SetBridgeClock(&gate); }
    ~FlammoWorkerTest() override { gate.Open(); }
    GateClock gate;
};

TEST_F(FlammoWorkerTest, CommandsRunBesideTheDialogAndADeviceChangeWaitsForTheirEnd) {
    struct Case {
        const char* name;
        int button;
        Lines linesAtGate;
        Lines linesAtEnd;        // without a device change
        bool imageBurnt;
    };
    const Case cases[] = {
        {"Burn", kBurn, {L"Device letter is E", L"Program EEPROM...", L"Program EEPROM completed."},
         {L"Device letter is E", L"Program EEPROM...", L"Program EEPROM completed.",
          L"Verify EEPROM ...", L"Verify EEPROM completed.", L"PASSED."},
         true},
        // Erase EEPROM adds to the log as it is.
        {"Erase EEPROM", kEraseEeprom, {L"Device find", L"Erase EEPROM..."},
         {L"Device find", L"Erase EEPROM...", L"Erase EEPROM completed."}, false},
    };
    const Bytes image = Pattern(kImageBytes);
    const std::wstring file = WriteImageFile("fw.kxb", image);
    for (const Case& c : cases) {
        for (const bool plugged : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (plugged ? " with a unit plugged" : ""));
            for (const char* name : {"a", "b"}) std::filesystem::remove_all(root.Path() / name);
            gate.Reset();
            Create("a");
            EraseFlash("a");
            CFlammoDlg dlg;
            ui::headless::Driver d(dlg);
            GateOpener openGate(gate);
            d.Type(kFileName, file);
            d.SetWaitForCommands(false);
            ASSERT_TRUE(d.Click(c.button));
            ASSERT_TRUE(gate.AwaitWorker());

            d.PumpPosted();
            EXPECT_EQ(d.Lines(kLog), c.linesAtGate);
            for (const int id : kInputs) EXPECT_FALSE(d.Enabled(id)) << id;
            const std::size_t boxes = session.MessageBoxes().size();
            d.Close();
            d.PressEscape();
            d.PressEnter();
            EXPECT_FALSE(d.Ended());
            ASSERT_EQ(session.MessageBoxes().size(), boxes + 3);
            for (std::size_t i = boxes; i < boxes + 3; ++i)
                EXPECT_EQ(session.MessageBoxes()[i].text, ui::kCommandRunningText);
            if (plugged) {
                Create("b");
                d.Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0);
            }

            gate.Open();
            ASSERT_TRUE(d.WaitForCommand());
            // The arrival empties the log as it always does, once the run has made its lines.
            EXPECT_EQ(d.Lines(kLog), plugged ? Lines{L"Device attach"} : c.linesAtEnd);
            for (const int id : kInputs) EXPECT_TRUE(d.Enabled(id)) << id;
            EXPECT_EQ(Slice(Flash("a"), 0, kImageBytes), c.imageBurnt ? image : Bytes(kImageBytes, 0xFF));
        }
    }
}

}  // namespace
}  // namespace flammo_test
