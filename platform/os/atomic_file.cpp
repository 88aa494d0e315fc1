// The parts of the whole-file replace that are the same on every OS.
#include "platform/os/atomic_file.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/os/test_seam.h"

namespace os {
namespace {

detail::TestSeam<bool(const std::filesystem::path&, const std::filesystem::path&)> g_replaceFault;

std::mutex g_keptLock;
std::map<std::filesystem::path, std::filesystem::path>& KeptCopies() {
    static auto* const kept = new std::map<std::filesystem::path, std::filesystem::path>;
    return *kept;
}

// One key per file however the caller names it from the current folder.
std::filesystem::path FullName(const std::filesystem::path& fileName) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(fileName, error);
    return error ? fileName : full.lexically_normal();
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& fileName, std::vector<unsigned char>& content) {
    return ReadRegularFile(fileName, kWholeFileLimit, content) == WholeFileRead::kRead;
}

void SetReplaceFaultHook(ReplaceFaultHook hook) { g_replaceFault.Set(std::move(hook)); }

std::filesystem::path KeptCopyOf(const std::filesystem::path& fileName) {
    const std::filesystem::path key = FullName(fileName);
    std::lock_guard<std::mutex> lock(g_keptLock);
    const auto found = KeptCopies().find(key);
    return found == KeptCopies().end() ? std::filesystem::path() : found->second;
}

namespace detail {

void NoteKeptCopy(const std::filesystem::path& target, const std::filesystem::path& kept) {
    const std::filesystem::path key = FullName(target);
    std::lock_guard<std::mutex> lock(g_keptLock);
    if (kept.empty()) {
        KeptCopies().erase(key);
    } else {
        KeptCopies()[key] = FullName(kept);
    }
}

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
