#include "bridge/bridge_api.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <string_view>

#include "platform/os/ansi_text.h"

BridgeApiTable BridgeApi;
unsigned char g_driveList[32];
char g_usbIdList[2048];

std::wstring UsbIdListText() {
    const char* end = std::find(std::begin(g_usbIdList), std::end(g_usbIdList), '\0');
    return os::AnsiToWide(std::string_view(g_usbIdList, static_cast<std::size_t>(end - g_usbIdList)));
}

namespace {

BridgeLibraryNames g_names = kTessaroBridgeLibrary;
os::ModuleLoader* g_loader = nullptr;
std::ostream* g_out = nullptr;
os::Clock* g_clock = nullptr;

constexpr int kGroupCount = 8;

// The message written when a slot of group 1..8 stays unresolved.
constexpr const char* kGroupMessages[kGroupCount] = {
    "BR71x DLL APIs function pointers get fail!",
    "BR71x  DLL APIs Safe Remove function pointers get fail!",
    "BR71x DLL APIs Hardware Reset function pointers get fail!",
    "BR716 DLL APIs function pointers get fail!",
    "BR716 DLL APIs Ex function pointers get fail!",
    "BR715 Ver. C DLL APIs function pointers get fail!",
    "BR715 Ver. C DLL APIs Ex function pointers get fail!",
    "BR715 Ver. C HDD Standby Timer DLL APIs function pointers get fail!",
};

os::ModuleLoader& Loader() { return g_loader != nullptr ? *g_loader : os::SystemModuleLoader(); }
std::ostream& Out() { return g_out != nullptr ? *g_out : std::cout; }
os::Clock& BridgeClock() { return g_clock != nullptr ? *g_clock : os::SystemClock(); }

void WriteLine(const char* text) { Out() << text << '\n' << std::flush; }

// Resolves every slot of one group, in list order, keeping each result; true when all are set.
bool ResolveGroup(os::ModuleLoader& loader, os::ModuleHandle module, int group) {
    bool complete = true;
#define BR_RESOLVE_SLOT(slotGroup, member, exportName, signature)                          \
    if (slotGroup == group) {                                                              \
        BridgeApi.member = reinterpret_cast<BrFn_##member*>(loader.Resolve(module, exportName)); \
        complete = complete && BridgeApi.member != nullptr;                                \
    }
    BRIDGE_API_SLOTS(BR_RESOLVE_SLOT)
#undef BR_RESOLVE_SLOT
    return complete;
}

// Polls the status 10 ms apart from the start. `poll` returns the status call's result: a failed
// call (negative) tells nothing about the flash, and the byte may still hold an old "ready", so that
// poll counts as busy and is no sign of a running command either.
//
// The wait ends early only on proof that the flash has done the command: a poll that saw bit 0
// (busy) set and a later one that sees it clear. A flash that never reads busy proves nothing (the
// command may have ended before the first poll, or the bridge may not have begun it yet, and a busy
// chip reads as erased bytes and drops programming), so then the wait keeps the fixed wait: the
// first 500 ms, then polls 10 ms apart until one reads ready, 502 of them at most, true when it
// was one of the first 500. No sleep follows the poll that ends the wait.
template <typename Poll>
bool WaitForStatus(BrByte* status, Poll poll) {
    constexpr int kPollMs = 10;
    constexpr int kPollsInFirst500Ms = 500 / kPollMs;
    constexpr int kLastPollInTime = kPollsInFirst500Ms + 500;
    constexpr int kLastPoll = kPollsInFirst500Ms + 502;
    os::Clock& clock = BridgeClock();
    bool seenBusy = false;
    for (int pollNumber = 1;; ++pollNumber) {
        const int result = poll();
        const bool answered = result >= 0;
        const bool busyBit = (*status & 0x01) != 0;
        if (answered && busyBit) seenBusy = true;
        if (answered && !busyBit && (seenBusy || pollNumber > kPollsInFirst500Ms))
            return pollNumber <= kLastPollInTime;
        if (pollNumber == kLastPoll) return false;
        clock.SleepMs(kPollMs);
    }
}

}  // namespace

void ConfigureBridgeBinding(const BridgeLibraryNames& names, os::ModuleLoader* loader,
                            std::ostream* out) {
    g_names = names;
    g_loader = loader;
    g_out = out;
}

os::ModuleHandle LoadBridgeApi() {
    // A process binds once; starting from an empty table keeps a repeated binding from
    // mixing in entry points of an earlier one.
    BridgeApi = BridgeApiTable{};
    os::ModuleLoader& loader = Loader();
    os::ModuleHandle module = loader.FindLoaded(g_names.moduleName);
    if (module == nullptr) module = loader.LoadFromProgramFolder(g_names.fileName);
    if (module == nullptr) {
        WriteLine("DLL file loading fail!");
        return nullptr;
    }
    for (int group = 1; group <= kGroupCount; ++group) {
        if (!ResolveGroup(loader, module, group)) {
            // The module stays loaded, as a failed binding leaves it.
            WriteLine(kGroupMessages[group - 1]);
            return nullptr;
        }
    }
    return module;
}

int FreeBridgeApi(os::ModuleHandle module) {
    if (module != nullptr) Loader().Free(module);
    return 1;
}

bool IsBridgeApiBound() {
    bool bound = true;
#define BR_CHECK_SLOT(group, member, exportName, signature) \
    bound = bound && BridgeApi.member != nullptr;
    BRIDGE_API_SLOTS(BR_CHECK_SLOT)
#undef BR_CHECK_SLOT
    return bound;
}

bool WaitFlashReady(BrLetter letter, BrByte* status) {
    BrFn_BRSerialFlashStatus* const readStatus = BridgeApi.BRSerialFlashStatus;
    if (readStatus == nullptr || status == nullptr) return false;
    return WaitForStatus(status, [&] { return readStatus(letter, status, 1); });
}

bool WaitFlashReady(BrUsbId usbId, BrByte* status) {
    BrFn_BRSerialFlashStatusEx* const readStatus = BridgeApi.BRSerialFlashStatusEx;
    if (readStatus == nullptr || status == nullptr) return false;
    return WaitForStatus(status, [&] { return readStatus(usbId, status, 1); });
}

void SetBridgeClock(os::Clock* clock) { g_clock = clock; }
