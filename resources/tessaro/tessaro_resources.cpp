/*
 * Supplies the tester's two dialog templates, the About menu text and the icon ids as constant
 * tables, joined in one ResourceSet. CTessaroApp passes its address to the application base, and
 * CTessaroDlg and CAboutDlg name their templates by the ids in tessaro_resources.h. The tables
 * repeat those ids as numbers, so both places must change together.
 */
#include "resources/tessaro/tessaro_resources.h"

#include "resources/common/styles.h"

namespace {
using namespace ui;
using namespace res_styles;

constexpr std::uint32_t kField = kEditText | kEsAutoHScroll;

// 1002 takes no typing: CTessaroDlg fills it with the text of 1003 whenever that changes. The log
// 1006 has no kLbsSort, so its lines keep the order in which they are appended. 1014 to 1016 lose
// kWsVisible and start hidden, but the dialog's message map still has handlers for them.
constexpr ControlTemplate kMainControls[] = {
    {ControlClass::Edit, 1000, nullptr, 33, 22, 69, 14, kField},
    {ControlClass::Edit, 1001, nullptr, 110, 22, 69, 14, kField},
    {ControlClass::Edit, 1002, nullptr, 33, 53, 69, 14, kField | kEsReadOnly},
    {ControlClass::Edit, 1003, nullptr, 110, 53, 69, 14, kField},
    {ControlClass::Button, 1004, L"Start Test", 34, 73, 50, 14, kPushButton},
    {ControlClass::Button, 1005, L"Clear Record", 132, 74, 50, 14, kPushButton},
    {ControlClass::ListBox, 1006, nullptr, 7, 92, 309, 101,
     kListBox | kLbsNoSel | kLbsNoIntegralHeight | kWsVScroll | kWsTabStop},
    {ControlClass::Edit, 1007, nullptr, 187, 22, 69, 14, kField},
    {ControlClass::Static, kNoId, L"VID( hex )", 34, 13, 34, 8, kLText},
    {ControlClass::Static, kNoId, L"PID( hex )", 110, 13, 34, 8, kLText},
    {ControlClass::Static, 1013, L"Manufacturer String", 33, 45, 63, 8, kLText},
    {ControlClass::Static, 1012, L"Product String", 110, 45, 46, 8, kLText},
    {ControlClass::Static, 1010, L"Test File Size( MB )", 187, 13, 61, 8, kLText},
    {ControlClass::Edit, 1008, nullptr, 187, 53, 69, 14, kField},
    {ControlClass::Static, 1011, L"Serial Number", 187, 45, 44, 8, kLText},
    {ControlClass::Button, 1009, L"Auto inc.", 259, 55, 45, 10, kAutoCheckBox},
    {ControlClass::Button, 1014, L"Read Tag", 207, 75, 50, 14, kPushButton & ~kWsVisible},
    {ControlClass::Button, 1015, L"Clear LBA0", 257, 75, 50, 14, kPushButton & ~kWsVisible},
    {ControlClass::Button, 1016, L"DUMP", 266, 7, 50, 14, kPushButton & ~kWsVisible},
    {ControlClass::Button, 1017, L"Load config", 259, 22, 50, 14, kPushButton},
    {ControlClass::Button, 1018, L"Save config", 258, 39, 50, 14, kPushButton},
};

constexpr ControlTemplate kAboutControls[] = {
    {ControlClass::Static, kNoId, nullptr, 11, 17, 20, 20, kIcon, 0, 128},
    {ControlClass::Static, kNoId, L"Tessaro 1.0 版", 40, 10, 119, 8, kLText | kSsNoPrefix},
    {ControlClass::Button, kIdOk, L"確定", 178, 7, 50, 16, kDefPushButton | kWsGroup},
};

// No minimise box; the caption is replaced at start.
constexpr DialogTemplate kDialogs[] = {
    {102, kLangChineseTaiwan, kMainDialogStyle, kWsExAppWindow, 0, 0, 323, 200,
     L"KORVEX NovaDisk test tool V0.8.1", L"MS Shell Dlg", 9, kMainControls},
    {100, kLangChineseTaiwan, kAboutDialogStyle, 0, 0, 0, 235, 55, L"關於 Tessaro", L"MS Shell Dlg",
     9, kAboutControls},
};

constexpr StringEntry kStrings[] = {
    {101, L"關於 Tessaro(&A)..."},
};

constexpr int kIcons[] = {128, 130};

// Being constexpr, the set is complete before the constructor of any global runs, so theApp in
// tessaro_main.cpp can take its address before main starts.
constexpr ResourceSet kResources{kDialogs, kStrings, kIcons};
}  // namespace

const ui::ResourceSet& TessaroResources() { return kResources; }
