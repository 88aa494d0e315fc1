#pragma once
// Basic types and the numeric constants of the dialog layer. The numbers are the system's own
// (winuser.h, commdlg.h), defined here once under our names so that program code needs no system
// header and the win32 backend can include <windows.h> without clashes.

#include <cstdint>
#include <string>

namespace ui {

// Opaque handles. In the win32 backend they are the system's handles; in the headless backend
// they point at the backend's in-memory objects. Program code only stores and passes them.
using Hwnd = struct WindowHandle_*;
using Hicon = struct IconHandle_*;
using Hmenu = struct MenuHandle_*;
using Hdc = struct DcHandle_*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;

// Dialog texts are wide strings (UTF-16 in the Windows build).
using CString = std::wstring;

// A queued window message, as the modal loop hands it to PreTranslateMessage.
struct MSG {
    Hwnd hwnd = nullptr;
    unsigned message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

constexpr unsigned LoWord(WPARAM w) { return static_cast<unsigned>(w & 0xFFFF); }
constexpr unsigned HiWord(WPARAM w) { return static_cast<unsigned>((w >> 16) & 0xFFFF); }
constexpr WPARAM MakeWParam(unsigned low, unsigned high) {
    return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}

// Window messages.
inline constexpr unsigned kWmNull = 0x0000;
inline constexpr unsigned kWmDestroy = 0x0002;
inline constexpr unsigned kWmSetFocus = 0x0007;
inline constexpr unsigned kWmSetText = 0x000C;
inline constexpr unsigned kWmGetText = 0x000D;
inline constexpr unsigned kWmGetTextLength = 0x000E;
inline constexpr unsigned kWmPaint = 0x000F;
inline constexpr unsigned kWmClose = 0x0010;
inline constexpr unsigned kWmQueryDragIcon = 0x0037;
inline constexpr unsigned kWmIconEraseBkgnd = 0x0027;
inline constexpr unsigned kWmSetIcon = 0x0080;
inline constexpr unsigned kWmKeyDown = 0x0100;
inline constexpr unsigned kWmKeyUp = 0x0101;
inline constexpr unsigned kWmChar = 0x0102;
inline constexpr unsigned kWmInitDialog = 0x0110;
inline constexpr unsigned kWmCommand = 0x0111;
inline constexpr unsigned kWmSysCommand = 0x0112;
inline constexpr unsigned kWmDeviceChange = 0x0219;
inline constexpr unsigned kWmApp = 0x8000;

// Edit control messages and notifications.
inline constexpr unsigned kEmSetReadOnly = 0x00CF;
inline constexpr unsigned kEmLimitText = 0x00C5;
inline constexpr unsigned kEmGetLimitText = 0x00D5;
inline constexpr unsigned kEnChange = 0x0300;

// Button messages, notifications and check states.
inline constexpr unsigned kBmGetCheck = 0x00F0;
inline constexpr unsigned kBmSetCheck = 0x00F1;
inline constexpr unsigned kBmClick = 0x00F5;
inline constexpr unsigned kBnClicked = 0;
inline constexpr int kBstUnchecked = 0;
inline constexpr int kBstChecked = 1;

// List box messages and results.
inline constexpr unsigned kLbAddString = 0x0180;
inline constexpr unsigned kLbInsertString = 0x0181;
inline constexpr unsigned kLbResetContent = 0x0184;
inline constexpr unsigned kLbGetText = 0x0189;
inline constexpr unsigned kLbGetTextLen = 0x018A;
inline constexpr unsigned kLbGetCount = 0x018B;
inline constexpr int kLbErr = -1;

// Dialog command identifiers and dialog messages.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr unsigned kDmGetDefId = 0x0400;

// Virtual keys the dialog manager acts on.
inline constexpr unsigned kVkBack = 0x08;
inline constexpr unsigned kVkTab = 0x09;
inline constexpr unsigned kVkReturn = 0x0D;
inline constexpr unsigned kVkEscape = 0x1B;

// Window styles.
inline constexpr std::uint32_t kWsOverlapped = 0x00000000;
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsMinimize = 0x20000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsDisabled = 0x08000000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsBorder = 0x00800000;
inline constexpr std::uint32_t kWsVScroll = 0x00200000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsGroup = 0x00020000;
inline constexpr std::uint32_t kWsTabStop = 0x00010000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000;

// Dialog styles.
inline constexpr std::uint32_t kDsSetFont = 0x0040;
inline constexpr std::uint32_t kDsModalFrame = 0x0080;
inline constexpr std::uint32_t kDsShellFont = 0x0048;   // DS_SETFONT | DS_FIXEDSYS

// Control styles.
inline constexpr std::uint32_t kBsPushButton = 0x0000;
inline constexpr std::uint32_t kBsDefPushButton = 0x0001;
inline constexpr std::uint32_t kBsAutoCheckBox = 0x0003;
inline constexpr std::uint32_t kBsTypeMask = 0x000F;
inline constexpr std::uint32_t kEsLeft = 0x0000;
inline constexpr std::uint32_t kEsAutoHScroll = 0x0080;
inline constexpr std::uint32_t kEsReadOnly = 0x0800;
inline constexpr std::uint32_t kSsLeft = 0x0000;
inline constexpr std::uint32_t kSsIcon = 0x0003;
inline constexpr std::uint32_t kLbsNotify = 0x0001;
inline constexpr std::uint32_t kLbsSort = 0x0002;
inline constexpr std::uint32_t kLbsNoIntegralHeight = 0x0100;
inline constexpr std::uint32_t kLbsNoSel = 0x4000;

// Show commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwShow = 5;
inline constexpr int kSwRestore = 9;

// System commands.
inline constexpr unsigned kScMove = 0xF010;
inline constexpr unsigned kScMinimize = 0xF020;
inline constexpr unsigned kScClose = 0xF060;
inline constexpr unsigned kScRestore = 0xF120;

// Menu flags.
inline constexpr unsigned kMfString = 0x0000;
inline constexpr unsigned kMfGrayed = 0x0001;
inline constexpr unsigned kMfSeparator = 0x0800;

// Message box types and results.
inline constexpr unsigned kMbOk = 0x0000;
inline constexpr unsigned kMbOkCancel = 0x0001;
inline constexpr unsigned kMbYesNo = 0x0004;
inline constexpr unsigned kMbIconError = 0x0010;
inline constexpr unsigned kMbIconWarning = 0x0030;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Icon types of WM_SETICON.
inline constexpr WPARAM kIconSmall = 0;
inline constexpr WPARAM kIconBig = 1;

// System metrics.
inline constexpr int kSmCxIcon = 11;
inline constexpr int kSmCyIcon = 12;

// Common file dialog flags.
inline constexpr unsigned kOfnOverwritePrompt = 0x00000002;
inline constexpr unsigned kOfnNoChangeDir = 0x00000008;
inline constexpr unsigned kOfnPathMustExist = 0x00000800;
inline constexpr unsigned kOfnFileMustExist = 0x00001000;
inline constexpr unsigned kOfnCreatePrompt = 0x00002000;

// Device-change events (WM_DEVICECHANGE wParam).
inline constexpr unsigned kDbtDeviceArrival = 0x8000;
inline constexpr unsigned kDbtDeviceRemoveComplete = 0x8004;

// Common controls classes (INITCOMMONCONTROLSEX.dwICC).
inline constexpr std::uint32_t kIccWin95Classes = 0x000000FF;

// Language identifiers of resources.
inline constexpr std::uint16_t kLangChineseTaiwan = 0x0404;
inline constexpr std::uint16_t kLangEnglishUs = 0x0409;

}  // namespace ui
