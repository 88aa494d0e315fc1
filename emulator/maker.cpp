// The maker's USB library: finds the attached enclosures that carry the identify text and keeps
// them between calls. This build counts the emulated enclosures directly: attached, not
// removable, identify text beginning with the text set by KXSetIdentifyStr.

#if !defined(KXLIB_STATIC)
#define KXLIB_BUILDING 1
#endif
#include "platform/maker/kxlib.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/exports.h"
#include "emulator/state.h"

namespace {

constexpr std::size_t kMaxIdentify = 8;
constexpr std::size_t kMaxTargets = 32;

std::mutex g_mutex;
std::string g_identify;
std::vector<std::string> g_targets;   // names of the enclosures found, in the order found

bool Matches(const emu::Settings& settings) {
    return !g_identify.empty() && !settings.removable &&
           settings.identify.compare(0, g_identify.size(), g_identify) == 0;
}

}  // namespace

KXLIB_API int KX_CDECL KXSetIdentifyStr(const char* identify) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_identify.clear();
    if (identify != nullptr)
        for (std::size_t i = 0; i < kMaxIdentify && identify[i] != '\0'; ++i) g_identify += identify[i];
    return static_cast<int>(g_identify.size());
}

// Adds the matching enclosures not yet among the targets (a search without KXResetDllVar keeps
// those already found) and returns the number of targets.
KXLIB_API unsigned char KX_CDECL KXSearchTarget(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const auto store = emu::Store::FromEnvironment()) {
        for (const auto& enclosure : store->Attached()) {
            if (g_targets.size() == kMaxTargets) break;
            const std::string name = enclosure.Name();
            if (Matches(enclosure.settings()) && std::find(g_targets.begin(), g_targets.end(), name) == g_targets.end())
                g_targets.push_back(name);
        }
    }
    return static_cast<unsigned char>(g_targets.size());
}

KXLIB_API unsigned char KX_CDECL KXGetTargetNum(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<unsigned char>(g_targets.size());
}

KXLIB_API int KX_CDECL KXResetDllVar(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_targets.clear();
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
