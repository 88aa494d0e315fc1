#pragma once
// The style words the resource compiler gives its dialog statements, spelled out once so the
// templates read like a .rc file.

#include "platform/ui/types.h"

namespace res_styles {
using namespace ui;

inline constexpr int kNoId = -1;   // IDC_STATIC
inline constexpr std::uint32_t kSsNoPrefix = 0x0080;
inline constexpr std::uint32_t kDsFixedSys = 0x0008;

// DIALOGEX of an MFC dialog application: the main dialog shows in the task bar.
inline constexpr std::uint32_t kMainDialogStyle =
    kDsSetFont | kDsModalFrame | kDsFixedSys | kWsPopup | kWsVisible | kWsCaption | kWsSysMenu;
inline constexpr std::uint32_t kAboutDialogStyle =
    kDsSetFont | kDsModalFrame | kDsFixedSys | kWsPopup | kWsCaption | kWsSysMenu;

// DEFPUSHBUTTON, PUSHBUTTON, LTEXT, ICON, EDITTEXT, LISTBOX, AUTOCHECKBOX.
inline constexpr std::uint32_t kDefPushButton = kWsChild | kWsVisible | kWsTabStop | kBsDefPushButton;
inline constexpr std::uint32_t kPushButton = kWsChild | kWsVisible | kWsTabStop | kBsPushButton;
inline constexpr std::uint32_t kLText = kWsChild | kWsVisible | kWsGroup | kSsLeft;
inline constexpr std::uint32_t kIcon = kWsChild | kWsVisible | kSsIcon;
inline constexpr std::uint32_t kEditText = kWsChild | kWsVisible | kWsBorder | kWsTabStop | kEsLeft;
inline constexpr std::uint32_t kListBox = kWsChild | kWsVisible | kWsBorder | kLbsNotify;
inline constexpr std::uint32_t kAutoCheckBox = kWsChild | kWsVisible | kWsTabStop | kBsAutoCheckBox;
}  // namespace res_styles
