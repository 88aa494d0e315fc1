// The parts of the whole-file replace that are the same on every OS.
#include "platform/os/atomic_file.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/os/test_seam.h"

namespace os {
namespace {

detail::TestSeam<bool(const std::filesystem::path&, const std::filesystem::path&)> g_replaceFault;

}  // namespace

void SetReplaceFaultHook(ReplaceFaultHook hook) { g_replaceFault.Set(std::move(hook)); }

namespace detail {

bool ReplaceMayProceed(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    const ReplaceFaultHook hook = g_replaceFault.Get();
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
