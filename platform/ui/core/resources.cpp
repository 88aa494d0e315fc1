/*
 * Keeps the current resource set in one atomic pointer and finds dialogs, controls and strings by
 * id. Searches are linear, the first match wins, and a missing set or id gives null or an empty
 * string.
 */
#include "platform/ui/resources.h"

#include <atomic>

namespace ui {
namespace {
std::atomic<const ResourceSet*> g_resources{nullptr};
}

// Returns the previous set. The set must outlive its use, as FindDialogTemplate returns pointers
// into it.
const ResourceSet* SetResources(const ResourceSet* resources) {
    return g_resources.exchange(resources);
}

const ResourceSet* CurrentResources() { return g_resources.load(); }

const DialogTemplate* FindDialogTemplate(int id) {
    const ResourceSet* set = CurrentResources();
    if (set == nullptr) return nullptr;
    for (const DialogTemplate& d : set->dialogs) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

const ControlTemplate* FindControlTemplate(const DialogTemplate& dialog, int controlId) {
    for (const ControlTemplate& c : dialog.controls) {
        if (c.id == controlId) return &c;
    }
    return nullptr;
}

CString LoadString(int id) {
    const ResourceSet* set = CurrentResources();
    if (set == nullptr) return {};
    for (const StringEntry& s : set->strings) {
        if (s.id == id) return s.text;
    }
    return {};
}

}  // namespace ui
