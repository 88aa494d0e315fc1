// The hexadecimal fields (VID, PID, serial number): only hex digits and backspace pass as typed
// characters; the plain fields take everything; text set by the program is never filtered.

#include "tessaro_fixture.h"
#include "tester/tessarodlg.h"

namespace tessaro_test {
namespace {

struct CharCase {
    ui::WPARAM code;
    bool consumed;   // what PreTranslateMessage of a hex field returns
};

void PrintTo(const CharCase& c, std::ostream* os) { *os << "0x" << std::hex << c.code; }

const CharCase kCharCases[] = {
    {'0', false}, {'7', false}, {'9', false}, {'a', false}, {'f', false}, {'A', false},
    {'F', false}, {0x08, false},   // backspace
    {'/', true},  {':', true},  {'@', true},  {'G', true},  {'`', true},  {'g', true},
    {'x', true},  {'-', true},  {' ', true},
    // Enter, Esc, Tab, Ctrl+A, Ctrl+V
    {0x0D, true}, {0x1B, true}, {0x09, true}, {0x01, true}, {0x16, true},
    // DEL, e with acute, Arabic-Indic one, fullwidth A
    {0x7F, true}, {0xE9, true}, {0x0661, true}, {0xFF21, true},
    {0x10041, true},   // "A" with higher bits set is no "A"
};

class TessaroHexCharTest : public TessaroTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(TessaroHexCharTest, HexFieldsDropEveryOtherCharacterMessage) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    for (const int id : {kVid, kPid, kSerial}) {
        SCOPED_TRACE(id);
        ui::CWnd* field = dlg.GetDlgItem(id);
        ui::MSG msg{field->GetSafeHwnd(), ui::kWmChar, GetParam().code, 0};
        EXPECT_EQ(field->PreTranslateMessage(&msg), GetParam().consumed);
        // Key-down messages (Delete, arrows, Home, End act on them) are never dropped.
        ui::MSG keyDown{field->GetSafeHwnd(), ui::kWmKeyDown, GetParam().code, 0};
        EXPECT_FALSE(field->PreTranslateMessage(&keyDown));
    }
    for (const int id : {kManufacturer, kProduct, kFileSize}) {
        SCOPED_TRACE(id);
        ui::CWnd* field = dlg.GetDlgItem(id);
        ui::MSG msg{field->GetSafeHwnd(), ui::kWmChar, GetParam().code, 0};
        EXPECT_FALSE(field->PreTranslateMessage(&msg));
    }
}

INSTANTIATE_TEST_SUITE_P(Chars, TessaroHexCharTest, ::testing::ValuesIn(kCharCases));

TEST_F(TessaroTest, TypedTextKeepsTheHexDigitsAsTyped) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    for (const int id : {kVid, kPid, kSerial}) {
        SCOPED_TRACE(id);
        dlg.GetDlgItem(id)->SetWindowText(L"");
        d.Type(id, L"g7-Fa\b x1");
        EXPECT_EQ(d.Text(id), L"7F1");
    }
    d.Type(kFileSize, L"-x");
    EXPECT_EQ(d.Text(kFileSize), L"10-x");
}

TEST_F(TessaroTest, TextSetByTheProgramIsNotFiltered) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    dlg.GetDlgItem(kSerial)->SetWindowText(L"XYZ-123 éé");
    EXPECT_EQ(d.Text(kSerial), L"XYZ-123 éé");
}

}  // namespace
}  // namespace tessaro_test
