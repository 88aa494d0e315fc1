/*
 * Fixed tables for the main and About dialogs, gathered into one ResourceSet that FlammoResources
 * hands out by reference. The ids are written as bare numbers and must agree with the constants in
 * flammo_resources.h; no check at compile time ties the two together.
 */
#include "resources/flammo/flammo_resources.h"

#include "resources/common/styles.h"

namespace {
using namespace ui;
using namespace res_styles;

// Exit carries kIdCancel. The list 1003 has kLbsSort, so a sorting add places a line by its text,
// not by its time of arrival. Taking kWsVisible out of 1005 makes that edit start hidden, though
// it still exists under its id.
constexpr ControlTemplate kMainControls[] = {
    {ControlClass::Button, kIdCancel, L"E&xit", 196, 59, 50, 16, kPushButton},
    {ControlClass::Button, 1000, L"Burn", 63, 59, 50, 14, kPushButton},
    {ControlClass::Edit, 1001, nullptr, 15, 29, 176, 14, kEditText | kEsAutoHScroll},
    {ControlClass::Button, 1002, L"&Browse", 196, 29, 50, 14, kPushButton},
    {ControlClass::ListBox, 1003, nullptr, 7, 86, 256, 76,
     kListBox | kLbsSort | kLbsNoIntegralHeight | kWsVScroll | kWsTabStop},
    {ControlClass::Static, kNoId, L"Filename:", 17, 19, 93, 8, kLText},
    {ControlClass::Button, 1004, L"Erase EEPROM", 122, 59, 50, 14, kPushButton},
    {ControlClass::Edit, 1005, nullptr, 15, 73, 177, 14, (kEditText | kEsAutoHScroll) & ~kWsVisible},
};

constexpr ControlTemplate kAboutControls[] = {
    {ControlClass::Static, kNoId, nullptr, 11, 17, 20, 20, kIcon, 0, 128},
    {ControlClass::Static, kNoId, L"Flammo 1.0 版", 40, 10, 119, 8, kLText | kSsNoPrefix},
    {ControlClass::Button, kIdOk, L"確定", 178, 7, 50, 16, kDefPushButton | kWsGroup},
};

constexpr DialogTemplate kDialogs[] = {
    {102, kLangChineseTaiwan, kMainDialogStyle, kWsExAppWindow, 0, 0, 270, 169, L"Flammo",
     L"MS Shell Dlg", 9, kMainControls},
    {100, kLangChineseTaiwan, kAboutDialogStyle, 0, 0, 0, 235, 55, L"關於 Flammo", L"MS Shell Dlg", 9,
     kAboutControls},
};

constexpr StringEntry kStrings[] = {
    {101, L"關於 Flammo(&A)..."},
};

constexpr int kIcons[] = {128, 129};

constexpr ResourceSet kResources{kDialogs, kStrings, kIcons};
}  // namespace

const ui::ResourceSet& FlammoResources() { return kResources; }
