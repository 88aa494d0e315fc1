#pragma once
// The process-wide binding of the bridge vendor's control library: the table of its 60 entry
// points, the two list buffers it fills, and the wait for the serial flash.

#include <iosfwd>
#include <string>

#include "bridge/vendor_api.h"
#include "platform/os/clock.h"
#include "platform/os/module_loader.h"

// One slot per entry point, null until bound.
struct BridgeApiTable {
#define BR_DECLARE_SLOT(group, member, exportName, signature) BrFn_##member* member = nullptr;
    BRIDGE_API_SLOTS(BR_DECLARE_SLOT)
#undef BR_DECLARE_SLOT
};

extern BridgeApiTable BridgeApi;
extern unsigned char g_driveList[32];   // drive letters of the bridge disks; [0] is the enclosure's
extern char g_usbIdList[2048];          // 8-bit text, begins with the bridge's USB identifier

// The text of g_usbIdList up to its first NUL, never beyond the buffer, from the system's ANSI
// code page: the bridge's identifier as an operator reads it.
std::wstring UsbIdListText();

// Which module a program looks for first, and which file it loads from its own folder otherwise.
struct BridgeLibraryNames {
    const wchar_t* moduleName;
    const wchar_t* fileName;
};
inline constexpr BridgeLibraryNames kTessaroBridgeLibrary{L"BrUsbDll", L"BrUsbDll.dll"};
inline constexpr BridgeLibraryNames kFlammoBridgeLibrary{L"ZERov", L"ZERov.dll"};
inline constexpr BridgeLibraryNames kRasuraBridgeLibrary{L"BrUsbDll", L"ZERov2.dll"};

// Set once by each program before its dialog starts. loader and out default to the system's
// module loader and standard output.
void ConfigureBridgeBinding(const BridgeLibraryNames& names, os::ModuleLoader* loader = nullptr,
                            std::ostream* out = nullptr);

// Binds the library named by ConfigureBridgeBinding; returns its module handle, or null when it
// could not be loaded or a group of entry points is incomplete (the reason goes to the output).
os::ModuleHandle LoadBridgeApi();
// Releases a module handle when it is not null; returns 1 in every case.
int FreeBridgeApi(os::ModuleHandle module);
// True when the last LoadBridgeApi filled every slot. Commands test this before any call.
bool IsBridgeApiBound();

// Waits until the serial flash has finished an erase or a write, polling its status 10 ms apart
// from the start. It ends as soon as a poll has seen bit 0 (busy) set and a later one sees it
// clear. A flash never seen busy waits as long as a fixed wait: 500 ms, then polls 10 ms apart
// until bit 0 is clear, 502 polls at most. A failed status call (a negative result) counts as
// busy but not as a sign of a running command. True when it ended within the first 500 ms plus 500
// polls; a caller must not take the flash's contents for done otherwise.
bool WaitFlashReady(BrLetter letter, BrByte* status);   // polls BRSerialFlashStatus
bool WaitFlashReady(BrUsbId usbId, BrByte* status);     // polls BRSerialFlashStatusEx
// The clock the waits sleep on (the system's unless a test sets another; null restores it).
void SetBridgeClock(os::Clock* clock);
