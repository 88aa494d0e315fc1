// The maker's USB library: finds the attached enclosures that carry the identify text and keeps
// them between calls. It searches the physical drives with a bridge drive set, as Tessaro and
// Flammo do, so it finds whatever the physical-drive port offers (the emulated enclosures while
// BRIDGE_EMULATOR is set): fixed disks whose INQUIRY bytes from 36 on carry the identify text.

#if !defined(KXLIB_STATIC)
#define KXLIB_BUILDING 1
#endif
#include "platform/maker/kxlib.h"

#include <mutex>

#include "bridge/drive_set.h"
#include "emulator/exports.h"

namespace {

std::mutex g_mutex;

// The targets: the drives of the last search, open until the next search or reset. Made on first
// use and never destroyed, so that no call during the process's exit finds it gone.
CBridgeDriveSet& Targets() {
    static CBridgeDriveSet* const targets = new CBridgeDriveSet;
    return *targets;
}

}  // namespace

KXLIB_API int KX_CDECL KXSetIdentifyStr(const char* identify) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Targets().SetIdentify(identify);
}

// Each search counts afresh: the drives held are closed and the physical drives searched again.
KXLIB_API unsigned char KX_CDECL KXSearchTarget(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    CBridgeDriveSet& targets = Targets();
    targets.CloseAll();
    return static_cast<unsigned char>(targets.Search());
}

KXLIB_API unsigned char KX_CDECL KXGetTargetNum(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<unsigned char>(Targets().GetCount());
}

KXLIB_API int KX_CDECL KXResetDllVar(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Targets().CloseAll();
    return 1;
}

namespace {
const emu::Export kMakerExports[] = {
    {"KXSetIdentifyStr", reinterpret_cast<os::RawProc>(&KXSetIdentifyStr)},
    {"KXSearchTarget", reinterpret_cast<os::RawProc>(&KXSearchTarget)},
    {"KXGetTargetNum", reinterpret_cast<os::RawProc>(&KXGetTargetNum)},
    {"KXResetDllVar", reinterpret_cast<os::RawProc>(&KXResetDllVar)},
};
}  // namespace

namespace emu {
std::span<const Export> MakerExports() { return kMakerExports; }
}  // namespace emu
