// The parts of the whole-file replace that are the same on every OS.
#include "platform/os/atomic_file.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

namespace os {
namespace {

std::mutex g_hookMutex;
ReplaceFaultHook g_replaceFaultHook;

}  // namespace

void SetReplaceFaultHook(ReplaceFaultHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_replaceFaultHook = std::move(hook);
}

namespace detail {

bool ReplaceMayProceed(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    ReplaceFaultHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_replaceFaultHook;
    }
    return !hook || hook(temporary, target);
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target, unsigned long processId) {
    // The same folder as the target, so that the final rename never crosses a volume.
    static std::atomic<unsigned long> s_sequence{0};
    std::filesystem::path temporary = target;
    temporary += ".~" + std::to_string(processId) + "-" + std::to_string(++s_sequence) + ".tmp";
    return temporary;
}

}  // namespace detail
}  // namespace os
