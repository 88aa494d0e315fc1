/*
 * Builds the constant tables for a main dialog of two warning lines and two buttons and for an
 * About box, and returns them as one ResourceSet. Control, dialog, string and icon ids are bare
 * numbers that must match rasura_resources.h.
 */
#include "resources/rasura/rasura_resources.h"

#include "resources/common/styles.h"

namespace {
using namespace ui;
using namespace res_styles;

// Exit has both kIdOk and the default-button style, so by the Windows dialog rules Enter leaves
// the dialog unless Clear Record has the focus.
constexpr ControlTemplate kMainControls[] = {
    {ControlClass::Button, kIdOk, L"Exit", 198, 69, 50, 16, kDefPushButton},
    {ControlClass::Button, 1000, L"Clear Record", 86, 71, 50, 14, kPushButton},
    {ControlClass::Static, kNoId, L"WARRING !!   Clear Record will clear all TAGs record of Enclosure.",
     14, 14, 227, 12, kLText},
    {ControlClass::Static, kNoId, L"Please make sure you want clear the Record !!", 14, 30, 227, 12,
     kLText},
};

constexpr ControlTemplate kAboutControls[] = {
    {ControlClass::Static, kNoId, nullptr, 11, 17, 20, 20, kIcon, 0, 128},
    {ControlClass::Static, kNoId, L"Rasura 1.0 版", 40, 10, 119, 8, kLText | kSsNoPrefix},
    {ControlClass::Button, kIdOk, L"確定", 178, 7, 50, 16, kDefPushButton | kWsGroup},
};

constexpr DialogTemplate kDialogs[] = {
    {102, kLangChineseTaiwan, kMainDialogStyle, kWsExAppWindow, 0, 0, 255, 93,
     L"Clear Record of Enclosure", L"MS Shell Dlg", 9, kMainControls},
    {100, kLangChineseTaiwan, kAboutDialogStyle, 0, 0, 0, 235, 55, L"關於 Rasura", L"MS Shell Dlg", 9,
     kAboutControls},
};

constexpr StringEntry kStrings[] = {
    {101, L"關於 Rasura(&A)..."},
};

constexpr int kIcons[] = {128};

constexpr ResourceSet kResources{kDialogs, kStrings, kIcons};
}  // namespace

const ui::ResourceSet& RasuraResources() { return kResources; }
