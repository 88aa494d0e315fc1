// Rasura.exe driven under Wine as an operator would, against emulated enclosures.

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

using e2e::Emulator;
using e2e::Process;
using e2e::Window;

constexpr int kClearRecord = 1000;
constexpr wchar_t kCaption[] = L"Clear Record of Enclosure";

TEST(RasuraEndToEnd, Smoke) {
    Emulator emu;
    Process rasura = Process::Start(e2e::TargetFile("Rasura"));
    Window dlg = rasura.WaitForDialog(kCaption);
    ASSERT_TRUE(dlg);
    EXPECT_FALSE(dlg.ItemEnabled(kClearRecord));
    EXPECT_FALSE(dlg.Screenshot("main").empty());
    emu.CreateEnclosure("unit1", {.attached = false});
    ASSERT_TRUE(emu.Plug("unit1"));
    EXPECT_TRUE(e2e::WaitUntil([&] { return dlg.ItemEnabled(kClearRecord); }));
    ASSERT_TRUE(dlg.Click(kClearRecord));
    EXPECT_EQ(dlg.AnswerMessageBox(), L"Clear Record OK.");
    dlg.PressKey(VK_RETURN);
    EXPECT_EQ(rasura.WaitForExit(), 0u);
}

}  // namespace
